#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FileSystem.h"
#include "platform/WinError.h"
#include "testing/FileHolder.h"
#include "testing/TestRoot.h"

using namespace platform;
using testing_support::ReadTextFile;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

using Holder = testing_support::FileHolder;

TEST(FileSystem, WildcardMatch) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"DATA.VXU", "*.vxu", true},
        {"data.vxu", "*.VXU", true},
        {"README", "*.*", true},
        {"README", "*.", false},
        {"a.b.c", "*.c", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"äbc", "?BC", true},
        {"Übersicht.txt", "ü*", true},
        {"x", "", false},
        {"", "*", true},
        {"PROTOCOL-A.CSV", "PROTOCOL-*.CSV", true},
        {"PROTOCOL.CSV", "PROTOCOL-*.CSV", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(FileSystem, ListingsAreSortedAndSearchesMatchFilesOnly) {
    TestRoot root;
    AnsiString dir = root / "d";
    for (const char* n : {"b.txt", "A.TXT", "c.dat", ".hidden.txt"})
        WriteTextFile(dir + "/" + n, "x");
    ::mkdir((dir + "/sub.txt").c_str(), 0777);
    std::vector<FileEntry> all;
    ASSERT_TRUE(ListFolder(dir, all));
    std::vector<AnsiString> names;
    for (auto& e : all) names.push_back(e.Name);
    EXPECT_EQ(names,
              (std::vector<AnsiString>{".hidden.txt", "A.TXT", "b.txt", "c.dat", "sub.txt"}));

    std::vector<FileEntry> found;
    ASSERT_TRUE(FindFiles(dir + "/*.TXT", true, found));
    names.clear();
    for (auto& e : found) names.push_back(e.Name);
    EXPECT_EQ(names, (std::vector<AnsiString>{".hidden.txt", "A.TXT", "b.txt"}));
    EXPECT_TRUE(found[0].Attributes & FILE_ATTRIBUTE_HIDDEN);

    ASSERT_TRUE(FindFiles(dir + "/nothing*", true, found));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(FindFiles(root / "missing/*", true, found));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileSystem, AttributesAndTimes) {
    TestRoot root;
    AnsiString f = WriteTextFile(root / "f", "abc");
    ASSERT_TRUE(SetFileAttributes(f, FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributes(f) & FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributes(f, FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(GetFileAttributes(f) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributes(root / "none"), INVALID_FILE_ATTRIBUTES);

    TDateTime local = EncodeDateTime(2011, 7, 1, 12, 34, 56, 0);
    int64_t unix = LocalDateTimeToUnixTime(local);
    EXPECT_EQ(UnixTimeToLocalDateTime(unix), local);
    int fd = OpenFile(f, FileAccess::Write, FileShare::None, OPEN_EXISTING);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SetLastWriteTime(fd, unix));
    CloseFile(fd);
    FileEntry e;
    ASSERT_TRUE(GetFileEntry(f, e));
    EXPECT_EQ(e.ModifiedSeconds, unix);
    EXPECT_EQ(e.Size, 3u);
}

TEST(FileSystem, DispositionsAndLastError) {
    TestRoot root;
    AnsiString f = root / "f";
    int fd = OpenFile(f, FileAccess::Write, FileShare::ReadWrite, OPEN_EXISTING);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenFile(root / "no/f", FileAccess::Write, FileShare::ReadWrite, OPEN_ALWAYS), -1);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    fd = OpenFile(f, FileAccess::Write, FileShare::ReadWrite, OPEN_ALWAYS);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // created
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    CloseFile(fd);
    fd = OpenFile(f, FileAccess::Write, FileShare::ReadWrite, OPEN_ALWAYS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseFile(fd);
    EXPECT_EQ(ReadTextFile(f), "abc");
    EXPECT_EQ(OpenFile(f, FileAccess::Write, FileShare::ReadWrite, CREATE_NEW), -1);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    fd = OpenFile(f, FileAccess::Write, FileShare::ReadWrite, CREATE_ALWAYS);
    CloseFile(fd);
    EXPECT_EQ(ReadTextFile(f), "");
    EXPECT_EQ(OpenFile(root.Path(), FileAccess::Read, FileShare::ReadWrite, OPEN_EXISTING), -1);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileSystem, ShareModesAcrossProcesses) {
    TestRoot root;
    AnsiString f = WriteTextFile(root / "held", "old");
    {
        Holder other(f, FileShare::None);
        ASSERT_TRUE(other.Opened());
        EXPECT_EQ(OpenFile(f, FileAccess::Read, FileShare::ReadWrite, OPEN_EXISTING), -1);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // Truncation waits for the lock: the content survives a refused CREATE_ALWAYS.
        EXPECT_EQ(OpenFile(f, FileAccess::Write, FileShare::None, CREATE_ALWAYS), -1);
        EXPECT_EQ(ReadTextFile(f), "old");
        EXPECT_FALSE(DeleteFile(f));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(RenameFile(f, root / "moved", false));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(CopyFile(WriteTextFile(root / "new", "new"), f, false));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(ReadTextFile(f), "old");
    }
    {
        Holder other(f, FileShare::ReadWrite);
        ASSERT_TRUE(other.Opened());
        int fd = OpenFile(f, FileAccess::Read, FileShare::Read, OPEN_EXISTING);
        EXPECT_GE(fd, 0);
        CloseFile(fd);
        EXPECT_EQ(OpenFile(f, FileAccess::Read, FileShare::None, OPEN_EXISTING), -1);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_TRUE(DeleteFile(f));
    EXPECT_FALSE(DeleteFile(f));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileSystem, RenameAndCopy) {
    TestRoot root;
    AnsiString a = WriteTextFile(root / "a", "A"), b = WriteTextFile(root / "b", "B");
    EXPECT_FALSE(RenameFile(a, b, false));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadTextFile(b), "B");
    ASSERT_TRUE(RenameFile(a, b, true));
    EXPECT_EQ(ReadTextFile(b), "A");
    EXPECT_FALSE(PathExists(a));

    EXPECT_FALSE(CopyFile(b, WriteTextFile(root / "c", "C"), true));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    ASSERT_TRUE(CopyFile(b, root / "c", false));
    EXPECT_EQ(ReadTextFile(root / "c"), "A");
    EXPECT_FALSE(CopyFile(root / "missing", root / "c", false));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFile(b, root / "nofolder/c", false));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    std::vector<FileEntry> entries;
    ASSERT_TRUE(ListFolder(root.Path(), entries));
    for (auto& e : entries) EXPECT_EQ(e.Name.find(".~tmp"), AnsiString::npos) << e.Name;
}
