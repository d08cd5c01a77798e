#include <gtest/gtest.h>

#include <thread>

#include "foundation/StringFunctions.h"

TEST(StringFunctions, PathsAndKeyPaths) {
    struct Case {
        AnsiString s, path, name, ext, withoutExt;
    } cases[] = {
        {"a\\b\\c", "a\\b", "c", "", "a\\b\\c"},
        {"c", "", "c", "", "c"},
        {"a\\", "a", "a\\", "", "a\\"},
        {"", "", "", "", ""},
        {"C:\\x\\prog.exe", "C:\\x", "prog.exe", "exe", "C:\\x\\prog"},
        {"C:\\x.y\\prog", "C:\\x.y", "prog", "", "C:\\x.y\\prog"},
        {"C:\\x\\prog.", "C:\\x", "prog.", "", "C:\\x\\prog."},
        {"prog.tar.gz", "", "prog.tar.gz", "gz", "prog.tar"},
        {"Log\\Fehler.Datei\\RowMax", "Log\\Fehler.Datei", "RowMax", "",
         "Log\\Fehler.Datei\\RowMax"},
        // A trailing backslash makes the whole text the file-name part.
        {"a.b\\", "a.b", "a.b\\", "b\\", "a"},
        // The slash is no separator here.
        {"/var/lib/x.ini", "", "/var/lib/x.ini", "ini", "/var/lib/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(FilePathOf(c.s), c.path);
        EXPECT_EQ(FileNameOf(c.s), c.name);
        EXPECT_EQ(FileExtOf(c.s), c.ext);
        EXPECT_EQ(WithoutFileExt(c.s), c.withoutExt);
    }
}

TEST(StringFunctions, PartsAroundACharacter) {
    struct Case {
        AnsiString s;
        char c;
        AnsiString beforeFirst, afterFirst, beforeLast, afterLast;
    } cases[] = {
        {"12:34:56", ':', "12", "34:56", "12:34", "56"},
        {"abc", ':', "abc", "", "abc", ""},
        {"abc:", ':', "abc", "", "abc", ""},
        {":abc", ':', "", "abc", "", "abc"},
        {"", ':', "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(BeforeFirst(c.s, c.c), c.beforeFirst);
        EXPECT_EQ(AfterFirst(c.s, c.c), c.afterFirst);
        EXPECT_EQ(BeforeLast(c.s, c.c), c.beforeLast);
        EXPECT_EQ(AfterLast(c.s, c.c), c.afterLast);
    }
}

TEST(StringFunctions, CopiesClampToTheText) {
    struct Case {
        AnsiString got, want;
    } cases[] = {
        {LeftOf("abc", 2), "ab"},         {LeftOf("abc", 10), "abc"},
        {LeftOf("abc", 0), ""},           {LeftOf("abc", -1), ""},
        {RightOf("abc", 2), "bc"},        {RightOf("abc", 10), "abc"},
        {RightOf("abc", 0), ""},          {RightOf("abc", -5), ""},
        {MidFrom("abcdef", 3), "cdef"},   {MidFrom("abcdef", 1), "abcdef"},
        {MidFrom("abcdef", 0), "abcdef"}, {MidFrom("abc", 4), ""},
        {MidFrom("abc", 99), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(StringFunctions, SmallHelpers) {
    EXPECT_EQ(QuotedText("C:\\Pro gramme\\x.exe"), "\"C:\\Pro gramme\\x.exe\"");
    EXPECT_EQ(QuotedText("a\"b"), "\"a\"b\"");
    EXPECT_TRUE(EqualsText("Abc", "Abc"));
    EXPECT_FALSE(EqualsText("Abc", "abc"));
    EXPECT_FALSE(EqualsText("Abc", "Abcd"));
    EXPECT_TRUE(EqualsText("", nullptr));
    EXPECT_EQ(ReplaceChar("12:34:56:78:9A:BC", ':', '-'), "12-34-56-78-9A-BC");
    EXPECT_EQ(CutAtNul("ohne"), "ohne");
    EXPECT_EQ(CutAtNul(AnsiString("Wert\0Rest", 9)), "Wert");
    AnsiString s = "ab";
    AnsiString& r = AppendText(s, "cd");
    EXPECT_EQ(&r, &s);
    EXPECT_EQ(s, "abcd");
}

TEST(StringFunctions, TokensSplitLikeStrtok) {
    AnsiString s = ",,eins, zwei,,drei";
    EXPECT_EQ(FirstToken(s, ","), "eins");
    // The delimiter after the first token became a NUL in place.
    EXPECT_EQ(s, AnsiString(",,eins\0 zwei,,drei", 18));
    EXPECT_EQ(NextToken(s, ","), " zwei");
    EXPECT_EQ(NextToken(s, ","), "drei");
    EXPECT_EQ(NextToken(s, ","), "");
    EXPECT_EQ(NextToken(s, ","), "");

    AnsiString only = ";;;";
    EXPECT_EQ(FirstToken(only, ";"), "");
    EXPECT_EQ(NextToken(only, ";"), "");

    // The split keeps its own copy: the caller's string may go away in between.
    {
        AnsiString temp = "a b c";
        EXPECT_EQ(FirstToken(temp, " "), "a");
    }
    AnsiString other = "unused";
    EXPECT_EQ(NextToken(other, " "), "b");
    EXPECT_EQ(NextToken(other, " "), "c");
    EXPECT_EQ(other, "unused");

    // Each thread has its own split.
    AnsiString main = "1 2";
    EXPECT_EQ(FirstToken(main, " "), "1");
    std::thread([] {
        AnsiString t = "x;y";
        EXPECT_EQ(FirstToken(t, ";"), "x");
        EXPECT_EQ(NextToken(t, ";"), "y");
    }).join();
    EXPECT_EQ(NextToken(main, " "), "2");
}
