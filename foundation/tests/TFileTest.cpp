#include <gtest/gtest.h>

#include "foundation/ExceptionEx.h"
#include "foundation/Files.h"
#include "foundation/TFile.h"
#include "platform/FileSystem.h"
#include "platform/WinError.h"
#include "testing/FileHolder.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using testing_support::FileHolder;
using testing_support::RaisedCode;
using testing_support::RaisedMessage;
using testing_support::ReadTextFile;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

TEST(TFile, ExclusiveWriterAppendsAndKeepsOthersOut) {
    TestRoot root;
    AnsiString path = root / "log.csv";
    {
        TFile f(path, 0x11, 4);  // created
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        f << AnsiString("ab");
        // A second opener, in this process or another, gets a sharing violation.
        EXPECT_EQ(RaisedCode([&] { TFile(path, 0x40, 3); }), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(RaisedMessage([&] { f.Open(path, 0x11, 4); }), "Open - Datei bereits geöffnet");
    }
    {
        TFile f(path, 0x11, 4);  // existing: written after its content
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        f.Write(static_cast<unsigned char>('c'));
        f.Write(static_cast<unsigned short>(0x4544));
        f.Write(static_cast<unsigned long>(0x48474746));
        EXPECT_EQ(f.FileSize(), 9);
    }
    EXPECT_EQ(ReadTextFile(path), "abcDEFGGH");

    FileHolder other(path, platform::FileShare::None);
    EXPECT_EQ(RaisedCode([&] { TFile(path, 0x11, 4); }), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(RaisedCode([&] { TFile(path, 0x20, 3); }), ERROR_SHARING_VIOLATION);
    other.Release();

    // Read-only shared for reading; a sharing nibble of 0 shares everything.
    TFile reader(path, 0x20, 3);
    TFile second(path, 0x00, 3);
    EXPECT_EQ(RaisedCode([&] { reader.Write("x", 1); }), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RaisedCode([&] { TFile(root / "missing", 0x20, 3); }), ERROR_FILE_NOT_FOUND);
}

TEST(TFile, ReadsLinesAndEndOfFile) {
    TestRoot root;
    struct Case {
        const char* bytes;
        std::vector<AnsiString> lines;
        bool unix;
    } cases[] = {
        {"ab\r\ncd", {"ab", "cd"}, false},
        {"ab\rcd\n", {"abcd", ""}, false},
        {"ab\nxy\r\nz", {"abxy", "z"}, false},  // LF and CR must both be seen
        {"ab\r\ncd\nef", {"ab\r", "cd", "ef"}, true},
    };
    for (const auto& c : cases) {
        TFile f(WriteTextFile(root / "lines", c.bytes), 0x40, 3);
        std::vector<AnsiString> got;
        while (!f.EndOfFile()) got.push_back(c.unix ? f.ReadLineUnix() : f.ReadLine());
        EXPECT_EQ(got, c.lines) << c.bytes;
    }

    TFile f(WriteTextFile(root / "data", "0123456789"), 0x42, 3);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_FALSE(f.EndOfFile());
    EXPECT_EQ(f.Read(buf, 16), 6);
    EXPECT_EQ(f.LastReadCount(), 6);
    EXPECT_TRUE(f.EndOfFile());
    EXPECT_EQ(f.Seek(TFile::FromEnd, -3), 7);
    EXPECT_FALSE(f.EndOfFile());
    EXPECT_EQ(f.ReadChar(), '7');
    EXPECT_EQ(f.Position(), 8);

    f.Truncate(5);
    EXPECT_EQ(f.FileSize(), 5);
    f.Write("", 0);
    EXPECT_TRUE(f.Written());
    EXPECT_EQ(RaisedMessage([&] { f.Write(buf, 0x90000000UL); }), "Puffer zu gross");
    f.Flush();
    f.Empty();
    EXPECT_EQ(f.FileSize(), 0);
    f.Close();
    EXPECT_EQ(RaisedMessage([&] { f.Close(); }),
              "Close - Datei '" + root / "data" + "' nicht geöffnet");
    EXPECT_EQ(RaisedMessage([&] { f.Read(buf, 1); }),
              "Read - Datei '" + root / "data" + "' nicht geöffnet");
    EXPECT_TRUE(f.Delete());
    EXPECT_FALSE(f.Delete());
}

TEST(TFile, LastWriteTimeDropsMilliseconds) {
    TestRoot root;
    AnsiString path = root / "stamp";
    {
        TFile f(Utf8ToWide(path), 0x11, 2);
        f.LastWriteTime(EncodeDateTime(2011, 7, 1, 12, 0, 0, 750));
    }
    platform::FileEntry e;
    ASSERT_TRUE(platform::GetFileEntry(path, e));
    EXPECT_EQ(platform::UnixTimeToLocalDateTime(e.ModifiedSeconds),
              EncodeDateTime(2011, 7, 1, 12, 0, 0, 0));
    EXPECT_EQ(e.ModifiedNanoseconds, 0);
    TFile closed;
    EXPECT_THROW(closed.LastWriteTime(Now()), EWin32ErrorEx);
}
