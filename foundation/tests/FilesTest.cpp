#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "foundation/DataFolders.h"
#include "foundation/FileCopy.h"
#include "foundation/Files.h"
#include "foundation/TIniFileEx.h"
#include "foundation/Tnamedpipe.h"
#include "foundation/Tprotocol.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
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

namespace {

void SetTime(const std::string& path, int64_t unix) {
    struct timespec times[2] = {{unix, 0}, {unix, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::vector<AnsiString> Names(const AnsiString& folder) {
    std::vector<platform::FileEntry> entries;
    platform::ListFolder(folder, entries);
    std::vector<AnsiString> names;
    for (auto& e : entries) names.push_back(e.Name);
    return names;
}

}  // namespace

TEST(Files, FoldersCreateEmptyAndDelete) {
    TestRoot root;
    EXPECT_EQ(TemporaryDirectory(), root / "tmp");
    EXPECT_EQ(TemporaryFolder(), TemporaryDirectory());

    AnsiString dir = root / "d";
    CreateFolder(dir);
    EXPECT_EQ(RaisedCode([&] { CreateFolder(dir); }), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(RaisedCode([&] { CreateFolder(root / "x/y"); }), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(IsFolderEmpty(dir), 1);
    EXPECT_EQ(RaisedMessage([&] { IsFolderEmpty(root / "missing"); }), "Ordnername ungültig");

    WriteTextFile(dir + "/a", "1");
    WriteTextFile(dir + "/b", "2");
    platform::SetFileAttributes(dir + "/b", platform::FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(IsFolderEmpty(dir), 0);
    EmptyFolder(dir);
    EXPECT_TRUE(platform::FolderExists(dir));
    EXPECT_EQ(IsFolderEmpty(dir), 1);

    // A sub-folder: the files go, the folder cannot be removed.
    WriteTextFile(dir + "/c", "3");
    CreateFolder(dir + "/sub");
    EXPECT_EQ(IsFolderEmpty(dir), 0);
    EXPECT_EQ(RaisedCode([&] { DeleteFolder(dir, false); }), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(Names(dir), std::vector<AnsiString>{"sub"});
    ::rmdir((dir + "/sub").c_str());
    DeleteFolder(dir, false);
    EXPECT_FALSE(platform::PathExists(dir));
}

TEST(Files, CopyFilesAndTheirMessages) {
    TestRoot root;
    AnsiString src = root / "src";
    WriteTextFile(src + "/a.cfg", "A");
    WriteTextFile(src + "/b.CFG", "B");
    WriteTextFile(src + "/c.txt", "C");

    AnsiString msg =
        RaisedMessage<EWin32Error>([&] { CopyFiles(src, root / "none", "*.cfg", 0, 0); });
    EXPECT_EQ(
        msg.rfind("Datei kopieren\n'" + src + "/a.cfg'\nnach\n'" + root / "none/a.cfg" + "'\n", 0),
        0u)
        << msg;

    CopyFiles(src, root / "dst", "*.cfg", 1, 0);
    EXPECT_EQ(Names(root / "dst"), (std::vector<AnsiString>{"a.cfg", "b.CFG"}));
    EXPECT_EQ(RaisedCode([&] { CopyFiles(src, root / "dst", "*.cfg", 1, 1); }), ERROR_FILE_EXISTS);
    msg = RaisedMessage<EWin32Error>([&] { CopyFiles(src, root / "no/deeper", "*", 1, 0); });
    EXPECT_EQ(msg.rfind("Ziel-Verzeichnis erstellen\n'" + root / "no/deeper" + "'\n", 0), 0u)
        << msg;

    FileAttributesInPath(root / "dst", platform::FILE_ATTRIBUTE_READONLY, "a.*");
    EXPECT_TRUE(platform::GetFileAttributes(root / "dst/a.cfg") &
                platform::FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(platform::GetFileAttributes(root / "dst/b.CFG") &
                 platform::FILE_ATTRIBUTE_READONLY);
}

TEST(Files, TimesSizesNewestAndInUse) {
    TestRoot root;
    AnsiString a = WriteTextFile(root / "a.vxu", "aaa"), b = WriteTextFile(root / "b.vxu", "b");
    AnsiString c = WriteTextFile(root / "c.vxu", "c");
    int64_t t = platform::LocalDateTimeToUnixTime(EncodeDateTime(2011, 7, 1, 12, 0, 4, 0));
    SetTime(a, t);
    SetTime(b, t + 1);  // the same 2-second file date: the first one found stays
    SetTime(c, t - 100);
    EXPECT_EQ(FindNewestFile(root.Path(), "*.VXU"), a);
    EXPECT_EQ(FindNewestFile(root.Path(), "*.none"), root.Path() + "/");
    EXPECT_EQ(FileDateTime(b), EncodeDateTime(2011, 7, 1, 12, 0, 4, 0));
    EXPECT_EQ(RaisedCode([&] { FileDateTime(root / "missing"); }), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(FileSize(a), 3);
    AnsiString big = root / "big";
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_EQ(::ftruncate(fd, 5368709120LL), 0);  // sparse
    ::close(fd);
    EXPECT_EQ(FileSize(big), 5368709120LL);

    EXPECT_EQ(IsFileInUse(root / "missing"), 1);
    EXPECT_EQ(IsFileInUse(a), 0);
    {
        FileHolder other(a, platform::FileShare::ReadWrite);
        EXPECT_EQ(IsFileInUse(a), 1);
    }

    EXPECT_EQ(ShortPathName(root / "new.txt"), root / "new.txt");
    EXPECT_FALSE(platform::PathExists(root / "new.txt"));
    EXPECT_EQ(RaisedCode([&] { ShortPathName(root / "no/new.txt"); }), ERROR_PATH_NOT_FOUND);
}

TEST(FileCopy, ExistsDeleteAndDeleteFiles) {
    TestRoot root;
    AnsiString dir = root / "d";
    WriteTextFile(dir + "/.hidden", "h");
    WriteTextFile(dir + "/one.PRO", "1");
    ::mkdir((dir + "/sub.pro").c_str(), 0777);
    EXPECT_EQ(FileExistsEx(dir), 0);
    EXPECT_EQ(FileExistsEx(dir + "/*.pro"), 1);
    EXPECT_EQ(FileExistsEx(dir + "/.hidden"), 1);
    EXPECT_EQ(FileExistsEx(dir + "/sub.pro"), 0);
    EXPECT_EQ(FileExistsEx(root / "none/*"), 0);

    AnsiString missing = dir + "/missing";
    AnsiString msg = RaisedMessage<EWin32Error>([&] { DeleteFileEx(missing); });
    EXPECT_EQ(msg.substr(msg.size() - missing.size() - 10), "\nDatei: '" + missing + "'");

    platform::SetFileAttributes(dir + "/one.PRO", platform::FILE_ATTRIBUTE_READONLY);
    DeleteFileExW(Utf8ToWide(dir + "/one.PRO"));
    EXPECT_FALSE(platform::PathExists(dir + "/one.PRO"));

    EXPECT_EQ(RaisedMessage<EWin32Error>([&] { DeleteFiles(root / "none", "*"); }),
              "Verzeichnis '" + root / "none" + "' nicht gefunden");
    DeleteFiles(dir, "*.nothing");
    WriteTextFile(dir + "/held.pro", "x");
    {
        FileHolder other(dir + "/held.pro", platform::FileShare::None);
        msg = RaisedMessage<EWin32Error>([&] { DeleteFiles(dir, "*.pro"); });
        EXPECT_EQ(msg.rfind("Datei '" + dir + "/held.pro' konnte nicht gelöscht werden\n", 0), 0u)
            << msg;
    }
    DeleteFiles(dir, "*");
    EXPECT_EQ(Names(dir), std::vector<AnsiString>{"sub.pro"});
}

TEST(FileCopy, MoveKeepsTheOldTargetWhenTheMoveFails) {
    TestRoot root;
    AnsiString src = WriteTextFile(root / "src.txt", "new"),
               dst = WriteTextFile(root / "dst.txt", "old");

    EXPECT_EQ(RaisedCode([&] { MoveFileExA(src, dst, 1); }), ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadTextFile(dst), "old");
    EXPECT_EQ(ReadTextFile(src), "new");

    {
        // The source cannot be read: the move fails and the target stays as it was.
        FileHolder other(src, platform::FileShare::None);
        EXPECT_EQ(RaisedCode([&] { MoveFileExA(src, dst, 0); }), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(ReadTextFile(dst), "old");
    }
    MoveFileExA(src, dst, 0);
    EXPECT_EQ(ReadTextFile(dst), "new");
    EXPECT_FALSE(platform::PathExists(src));
    EXPECT_EQ(RaisedCode([&] { MoveFileExA(src, dst, 0); }), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(MoveFileA(dst, root / "renamed.txt"), 1);
    WriteTextFile(root / "other.txt", "o");
    EXPECT_EQ(RaisedCode([&] { MoveFileA(root / "other.txt", root / "renamed.txt"); }),
              ERROR_ALREADY_EXISTS);
}

TEST(FileCopy, MoveAcrossFileSystemsCopiesCompletelyOrNotAtAll) {
    TestRoot root;
    AnsiString shm = "/dev/shm/taldo-move-" + std::to_string(::getpid());
    struct stat a {
    }, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(root.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    AnsiString dst = WriteTextFile(root / "dst.vxu", "old");
    WriteTextFile(shm, "new content");
    {
        // The copy cannot read the source: the old target survives, no temporary file remains.
        FileHolder other(shm, platform::FileShare::None);
        EXPECT_EQ(RaisedCode([&] { MoveFileExW(Utf8ToWide(shm), Utf8ToWide(dst), 0); }),
                  ERROR_SHARING_VIOLATION);
        EXPECT_EQ(ReadTextFile(dst), "old");
        EXPECT_EQ(Names(root.Path()), (std::vector<AnsiString>{"dst.vxu", "home", "tmp"}));
    }
    MoveFileExW(Utf8ToWide(shm), Utf8ToWide(dst), 0);
    EXPECT_EQ(ReadTextFile(dst), "new content");
    EXPECT_FALSE(platform::PathExists(shm));
    EXPECT_EQ(Names(root.Path()), (std::vector<AnsiString>{"dst.vxu", "home", "tmp"}));
}

TEST(DataFolders, CreatedOnceAndOpenedToTheGroup) {
    TestRoot root;
    AnsiString norvale = AllUserDataFolder("Norvale");
    EXPECT_EQ(norvale, root / "var/lib/Norvale");
    struct stat st {};
    ASSERT_EQ(::stat(norvale.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_ISGID | 0070), static_cast<mode_t>(S_ISGID | 0070));
    if (::getxattr(norvale.c_str(), "system.posix_acl_default", nullptr, 0) > 0) {
        // Files made there by a program with a narrow umask are still writable for the group.
        mode_t old = ::umask(022);
        int fd = ::open((norvale + "/f").c_str(), O_WRONLY | O_CREAT, 0666);
        ::umask(old);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::stat((norvale + "/f").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IWGRP);
    }
    // A second call creates nothing and changes nothing.
    ::chmod(norvale.c_str(), 0755);
    EXPECT_EQ(AllUserDataFolder("Norvale"), norvale);
    ASSERT_EQ(::stat(norvale.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_EQ(AllUserDataFolder(""), root / "var/lib/");
    EXPECT_EQ(RaisedMessage([&] { AllUserDataFolder("Other\\Resource"); }),
              "'Ordner für Anwendungsdaten' konnte nicht erzeugt werden\n(" +
                  root / "var/lib/Other/Resource" + ")");
    EXPECT_EQ(AllUserDataFolder("Norvale\\Resource"), root / "var/lib/Norvale/Resource");
    EXPECT_EQ(UserDataFolder("Norvale"), root / "home/.config/Norvale");
    EXPECT_EQ(ApplicationFileName(), "foundation_FilesTest");
    EXPECT_EQ(ApplicationDataFolder(), root / "var/lib/foundation_FilesTest");

    EXPECT_EQ(RaisedCode([] { GrantAccessToLocalUsers(nullptr, SE_FILE_OBJECT, GENERIC_READ); }),
              ERROR_INVALID_PARAMETER);
    AnsiString file = WriteTextFile(root / "f", "x");
    ::chmod(file.c_str(), 0600);
    GrantAccessToLocalUsers(file.c_str(), SE_FILE_OBJECT, GENERIC_READ);  // exactly read
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(DataFolders, SubPathsThatLeaveTheirFolderAreRefused) {
    TestRoot root;
    for (const char* sub : {"..\\..\\..\\x", "Norvale\\..\\..\\x", "..", "Norvale/../../x"}) {
        EXPECT_EQ(RaisedMessage([&] { AllUserDataFolder(sub); }),
                  "Ordnername >" + std::string(sub) + "< ungültig");
        EXPECT_EQ(RaisedMessage([&] { UserDataFolder(sub); }),
                  "Ordnername >" + std::string(sub) + "< ungültig");
    }
    EXPECT_EQ(RaisedMessage([] { AllUserDataFolder(std::string("Norvale\0x", 9)); }),
              "Ordnername >" + std::string("Norvale\0x", 9) + "< ungültig");
    EXPECT_FALSE(platform::PathExists(root / "x"));
    EXPECT_FALSE(platform::PathExists(root / "var/lib/Norvale"));
    // Dots inside a name are no ".." part.
    EXPECT_EQ(AllUserDataFolder("Norvale..x"), root / "var/lib/Norvale..x");
}

// Files and folders that the programs share are never writable by every account, whatever the
// umask of the process that made them.
TEST(DataFolders, ModesWhateverTheUmask) {
    TestRoot root;
    mode_t old = ::umask(0);
    AnsiString norvale = AllUserDataFolder("Norvale"), user = UserDataFolder("Norvale");
    TIniFileEx ini(norvale + "/TaldoDownloadV353.INI");
    ini.Write("Allgemein\\Sprache", "DE");
    IniFileEx = &ini;
    ProtocolComment(nullptr, "p", "m", "", "TaldoDownloadService", norvale);
    IniFileEx = nullptr;
    { TNamedPipe server("TaldoDownloadPipe", 1, nullptr); }
    CreateFolder(user + "/made");
    ::umask(old);
    auto mode = [](const AnsiString& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(mode(norvale) & ~S_ISGID, 0775u);
    EXPECT_EQ(mode(user), 0755u);
    EXPECT_EQ(mode(user + "/made"), 0755u);
    for (const char* name : {"TaldoDownloadV353.INI", "TaldoDownloadV353.INI.lock",
                             "PROTOCOL-TaldoDownloadService.CSV"})
        EXPECT_EQ(mode(norvale + "/" + name), 0664u) << name;
    // The run folder is the programs' group's, like the data folder.
    EXPECT_EQ(mode(platform::RunFolder()), 02775u);
    EXPECT_EQ(mode(root / "run"), 0755u);
}

// A NUL would cut the path, so the call would act on another file: refused with 123, nothing
// touched.
TEST(Files, PathsWithNulAreRefused) {
    TestRoot root;
    AnsiString cut = WriteTextFile(root / "data.vxu", "keep");
    AnsiString bad = cut + std::string(1, '\0') + ".new";
    AnsiString badFolder = root.Path() + std::string(1, '\0') + "x";
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"CreateFolder", [&] { CreateFolder(badFolder); }},
        {"CurrentFolder", [&] { CurrentFolder(badFolder); }},
        {"DeleteFolder", [&] { DeleteFolder(badFolder, true); }},
        {"DeleteFileEx", [&] { DeleteFileEx(bad); }},
        {"MoveFileA", [&] { MoveFileA(cut, bad); }},
        {"CopyFiles", [&] { CopyFiles(root.Path(), badFolder, "*", 1, 0); }},
        {"ShortPathName", [&] { ShortPathName(bad); }},
        {"FileSize", [&] { FileSize(bad); }},
        {"CopyFileExA", [&] { CopyFileExA(cut, bad, 0); }},
        {"MoveFileExA", [&] { MoveFileExA(bad, root / "moved", 0); }},
        {"DeleteFileExW", [&] { DeleteFileExW(Utf8ToWide(bad)); }},
        {"DeleteFiles", [&] { DeleteFiles(badFolder, "*"); }},
    };
    for (const auto& c : cases) EXPECT_EQ(RaisedCode(c.call), ERROR_INVALID_NAME) << c.what;
    EXPECT_EQ(FileExistsEx(bad), 0);
    EXPECT_EQ(IsFileInUse(bad), 1);
    EXPECT_EQ(ReadTextFile(cut), "keep");
    EXPECT_EQ(Names(root.Path()), (std::vector<AnsiString>{"data.vxu", "home", "tmp"}));
}
