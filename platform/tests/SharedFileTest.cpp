#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"
#include "testing/FastRoot.h"
#include "testing/Processes.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using namespace platform;
using testing_support::FastRoot;
using testing_support::RaisedCode;
using testing_support::ReadTextFile;
using testing_support::RunInChildren;
using testing_support::TestRoot;
using testing_support::WriteTextFile;

namespace {

// The names in a folder that begin with prefix.
std::vector<AnsiString> NamesBeginning(const AnsiString& folder, const AnsiString& prefix) {
    std::vector<FileEntry> entries;
    ListFolder(folder, entries);
    std::vector<AnsiString> names;
    for (const auto& e : entries)
        if (e.Name.compare(0, prefix.size(), prefix) == 0) names.push_back(e.Name);
    return names;
}

mode_t ModeOf(const AnsiString& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void KillSelf(const AnsiString&) {
    ::kill(::getpid(), SIGKILL);
}

class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

}  // namespace

// A process that saves again and again is killed at random moments: the file is always the
// complete old or the complete new content, and the next save clears what the dead left.
TEST(SharedFile, AtomicSaveKilledAtAnyMomentLeavesOldOrNew) {
    FastRoot root;
    AnsiString path = root / "table.dat";
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    WriteFileAtomically(path, a);
    std::mt19937 random(20240611);
    for (int round = 0; round < 25; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            for (int i = 0;; ++i) {
                (void)!::write(progress[1], "x", 1);
                WriteFileAtomically(path, i % 2 ? b : a);
            }
        }
        ::close(progress[1]);
        // Some saves in, then somewhere inside the next one.
        int saves = 1 + static_cast<int>(random() % 3);
        char c;
        for (int i = 0; i < saves; ++i) ASSERT_EQ(::read(progress[0], &c, 1), 1);
        std::atomic<unsigned> spin{static_cast<unsigned>(random() % 2000000)};
        while (spin.fetch_sub(1, std::memory_order_relaxed) > 0) {
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(progress[0]);
        std::string now;
        ASSERT_TRUE(ReadWholeFile(path, now));
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    WriteFileAtomically(path, "done");
    EXPECT_EQ(ReadTextFile(path), "done");
    EXPECT_EQ(NamesBeginning(root.Path(), "table.dat"), std::vector<AnsiString>{"table.dat"});
}

TEST(SharedFile, TemporariesOfDeadProcessesGoAtTheNextSave) {
    TestRoot root;
    AnsiString path = WriteTextFile(root / "Settings.INI", "old");
    AnsiString log = root / "PROTOCOL.CSV";
    // Saves and a creation killed once their temporary file is written, before it takes its
    // place.
    auto codes = RunInChildren(2, [&](int i) {
        SetPublishHookForTesting(KillSelf);
        if (i == 0)
            WriteFileAtomically(path, "new");
        else
            CreateFileWhole(log, "header\r\n");
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{128 + SIGKILL, 128 + SIGKILL}));
    EXPECT_EQ(ReadTextFile(path), "old");
    EXPECT_FALSE(PathExists(log));
    EXPECT_EQ(NamesBeginning(root.Path(), "Settings.INI.tmp").size(), 1u);
    EXPECT_EQ(NamesBeginning(root.Path(), "PROTOCOL.CSV.tmp").size(), 1u);
    // Those of running processes stay: this one's and another's.
    AnsiString mine = TemporaryNameBeside(path);
    AnsiString parents = path + ".tmp" + std::to_string(::getppid()) + "-0";
    WriteTextFile(mine, "in use");
    WriteTextFile(parents, "in use");

    WriteFileAtomically(path, "newer");
    EXPECT_TRUE(CreateFileWhole(log, "header\r\n"));
    EXPECT_FALSE(CreateFileWhole(log, "other\r\n"));
    EXPECT_EQ(ReadTextFile(path), "newer");
    EXPECT_EQ(ReadTextFile(log), "header\r\n");
    EXPECT_EQ(NamesBeginning(root.Path(), "PROTOCOL.CSV"), std::vector<AnsiString>{"PROTOCOL.CSV"});
    std::vector<AnsiString> left = NamesBeginning(root.Path(), "Settings.INI"),
                            expected{"Settings.INI", NameOfPath(parents), NameOfPath(mine)};
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// Two processes add to a counter in a file that every save replaces, under the lock file beside
// it: no addition is lost.
TEST(SharedFile, LockFileSerialisesProcesses) {
    FastRoot root;
    AnsiString counter = root / "counter";
    WriteFileAtomically(counter, "0");
    const int adds = 2000;
    auto codes = RunInChildren(2, [&](int child) {
        for (int i = 0; i < adds; ++i) {
            FileLock lock(LockFileOf(counter), FileLock::Exclusive, child == 0 ? 2000L : -1L);
            if (!lock.Locked()) return 1;
            std::string text;
            if (!ReadWholeFile(counter, text)) return 2;
            WriteFileAtomically(counter, std::to_string(std::stoi(text) + 1));
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(ReadTextFile(counter), std::to_string(2 * adds));
}

TEST(SharedFile, LockWaitsRunOutAndTheLockDiesWithItsHolder) {
    TestRoot root;
    AnsiString lockPath = root / "data.lock";
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        FileLock lock(lockPath, FileLock::Shared);
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(hold[0], &c, 1);  // until killed
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        FileLock shared(lockPath, FileLock::Shared, 0);
        EXPECT_TRUE(shared.Locked());
    }
    for (long wait : {0L, 30L}) {
        SetLastError(0);
        FileLock exclusive(lockPath, FileLock::Exclusive, wait);
        EXPECT_FALSE(exclusive.Locked());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    FileLock exclusive(lockPath, FileLock::Exclusive, 0);
    EXPECT_TRUE(exclusive.Locked());
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
}

// A waiter holds the entry of the lock file while it waits, so a holder that lets the lock go
// and takes it again at once comes after the waiter instead of starving it.
TEST(SharedFile, WaitersAreServedInTurn) {
    TestRoot root;
    AnsiString lockPath = root / "table.lock";
    TestClock clock;
    auto holder = std::make_unique<FileLock>(lockPath, FileLock::Exclusive, 0);
    ASSERT_TRUE(holder->Locked());
    std::atomic<int> waiter{0};  // 1: had the lock, 2: gave up
    std::thread thread([&] {
        FileLock lock(lockPath, FileLock::Exclusive, 10000);
        waiter = lock.Locked() ? 1 : 2;
    });
    clock.WaitForSleepers(1);  // the waiter found the lock taken
    holder.reset();
    FileLock again(lockPath, FileLock::Exclusive, 0);
    EXPECT_FALSE(again.Locked());
    while (waiter == 0) {
        if (clock.Sleepers() > 0) clock.Advance(1);
        std::this_thread::yield();
    }
    thread.join();
    EXPECT_EQ(waiter, 1);
}

TEST(SharedFile, ThreadLockCountsTheTakesOfItsThread) {
    TestRoot root;
    AnsiString lockPath = root / "table.lock";
    auto otherTakes = [&] {
        bool had = false;
        std::thread([&] {
            had = TakeThreadLock(lockPath, 0);
            if (had) ReleaseThreadLock(lockPath);
        }).join();
        return had;
    };
    ASSERT_TRUE(TakeThreadLock(lockPath, 0));
    ASSERT_TRUE(TakeThreadLock(lockPath, 0));
    EXPECT_FALSE(otherTakes());
    ReleaseThreadLock(lockPath);
    EXPECT_FALSE(otherTakes());
    ReleaseThreadLock(lockPath);
    EXPECT_TRUE(otherTakes());
    ReleaseThreadLock(lockPath);  // not held: nothing happens
    // A thread that ends with the lock drops it.
    std::thread([&] { TakeThreadLock(lockPath, 0); }).join();
    EXPECT_TRUE(TakeThreadLock(lockPath, 0));
    ReleaseThreadLock(lockPath);
}

TEST(SharedFile, ModesAreExplicitWhateverTheUmask) {
    TestRoot root;
    Umask open(0);
    AnsiString plain = root / "a/b", shared = root / "shared";
    ASSERT_TRUE(CreateFolders(plain));
    EXPECT_EQ(ModeOf(root / "a"), 0755u);
    EXPECT_EQ(ModeOf(plain), 0755u);
    ASSERT_TRUE(CreateFolders(shared));
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    ASSERT_TRUE(CreateFolders(shared + "/Resource"));
    EXPECT_EQ(ModeOf(shared + "/Resource"), 02775u);

    for (const auto& [folder, mode] : {std::pair{plain, 0644u}, std::pair{shared, 0664u}}) {
        WriteFileAtomically(folder + "/saved", "x");
        CreateFileWhole(folder + "/created", "x");
        FileLock lock(LockFileOf(folder + "/saved"), FileLock::Exclusive);
        int fd = OpenFile(folder + "/opened", FileAccess::Write, FileShare::None, CREATE_NEW);
        ASSERT_GE(fd, 0);
        CloseFile(fd);
        for (const char* name : {"/saved", "/created", "/saved.lock", "/opened"})
            EXPECT_EQ(ModeOf(folder + name), mode) << folder << name;
    }
    // A file keeps its own mode.
    ASSERT_EQ(::chmod((plain + "/saved").c_str(), 0600), 0);
    WriteFileAtomically(plain + "/saved", "y");
    EXPECT_EQ(ModeOf(plain + "/saved"), 0600u);
}

// A NUL would cut the name: the call would act on another file. Refused, nothing touched.
TEST(SharedFile, PathsWithNulAreRefused) {
    TestRoot root;
    AnsiString cut = WriteTextFile(root / "x", "keep"), bad = cut + std::string(1, '\0') + "y";
    std::string bytes;
    std::vector<FileEntry> entries;
    auto refused = [](bool done) { return done ? 0 : GetLastError(); };
    struct Case {
        const char* what;
        std::function<unsigned long()> code;
    } cases[] = {
        {"save", [&] { return RaisedCode([&] { WriteFileAtomically(bad, "new"); }); }},
        {"create", [&] { return RaisedCode([&] { CreateFileWhole(bad, "new"); }); }},
        {"lock", [&] { return RaisedCode([&] { FileLock(bad, FileLock::Exclusive); }); }},
        {"read", [&] { return refused(ReadWholeFile(bad, bytes)); }},
        {"folders", [&] { return refused(CreateFolders(bad + "/sub")); }},
        {"open",
         [&] {
             return refused(OpenFile(bad, FileAccess::Write, FileShare::None, CREATE_ALWAYS) >= 0);
         }},
        {"delete", [&] { return refused(DeleteFile(bad)); }},
        {"rename", [&] { return refused(RenameFile(bad, root / "z", true)); }},
        {"rename to", [&] { return refused(RenameFile(cut, bad, true)); }},
        {"copy", [&] { return refused(CopyFile(cut, bad, false)); }},
        {"attributes", [&] { return refused(SetFileAttributes(bad, FILE_ATTRIBUTE_READONLY)); }},
        {"find", [&] { return refused(FindFiles(bad, true, entries)); }},
        {"list", [&] { return refused(ListFolder(bad, entries)); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code(), ERROR_INVALID_NAME) << c.what;
    EXPECT_FALSE(PathExists(bad));
    EXPECT_EQ(GetFileAttributes(bad), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadTextFile(cut), "keep");
    EXPECT_EQ(ModeOf(cut) & 0200, 0200u);
    EXPECT_EQ(NamesBeginning(root.Path(), "x"), std::vector<AnsiString>{"x"});
    EXPECT_FALSE(PathExists(root / "z"));
}
