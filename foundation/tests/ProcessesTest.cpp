#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Processes.h"
#include "platform/Clock.h"
#include "platform/Posix.h"
#include "testing/FakeUsers.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

extern char** environ;

namespace {

using testing_support::RaisedCode;
using testing_support::RaisedMessage;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

// A name that no other test process and no installation uses (at most 15 characters, so that
// it also fits a process's own name).
std::string UniqueName(const char* tag) {
    return "tq" + std::to_string(::getpid()) + tag;
}

void CopyProgram(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

std::string WriteScript(const std::string& path, const std::string& body) {
    WriteTextFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string ProgramFileOf(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Whether a child of this process has ended (it stays to be reaped).
bool HasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// A process this test started; killed and reaped at its end unless the test reaped it.
class Helper {
  public:
    Helper(const std::string& program, const std::vector<std::string>& args, int input = -1) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
        int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        EXPECT_EQ(rc, 0) << program;
    }
    explicit Helper(pid_t pid) : pid_(pid) {}
    ~Helper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap();
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    pid_t Pid() const { return pid_; }
    unsigned long Id() const { return static_cast<unsigned long>(pid_); }
    bool Running() const { return !HasEnded(pid_); }
    // Waits for its end; the signal that ended it, 0 when it exited.
    int Reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

  private:
    pid_t pid_ = -1;
};

using testing_support::FakeUsers;

class Processes : public ::testing::Test {
  protected:
    void SetUp() override { SetUserDatabase(&users_); }
    void TearDown() override { SetUserDatabase(nullptr); }
    // A copy of sleep under a name of this test, running.
    std::unique_ptr<Helper> StartSleeper(const std::string& name) {
        const std::string path = root_ / ("programs/" + name);
        CopyProgram("/bin/sleep", path);
        return std::make_unique<Helper>(path, std::vector<std::string>{name, "1000"});
    }
    testing_support::TestRoot root_;
    FakeUsers users_;
};

TEST_F(Processes, FoundByItsProgramFileWhateverCaseAndFolderAlsoAfterItWasReplaced) {
    const std::string name = UniqueName("Ab");
    const std::string path = root_ / ("deep/folder/" + name);
    CopyProgram("/bin/sleep", path);
    Helper sleeper(path, {name, "1000"});
    unsigned long pid = 0;
    EXPECT_EQ(ProcessExists(UpperCase(name), &pid), 1);
    EXPECT_EQ(pid, sleeper.Id());
    EXPECT_EQ(ProcessExists(LowerCase(name), nullptr), 1);
    EXPECT_EQ(ProcessExists(name + "x", &pid), 0);

    // A new file under the old name: the running process shows its old one as deleted.
    CopyProgram("/bin/true", path + ".neu");
    std::filesystem::rename(path + ".neu", path);
    ASSERT_NE(ProgramFileOf(sleeper.Pid()).find("(deleted)"), std::string::npos);
    pid = 0;
    EXPECT_EQ(ProcessExists(name, &pid), 1);
    EXPECT_EQ(pid, sleeper.Id());
}

TEST_F(Processes, ByItsProgramFileOnlyThatFileCountsAndOnlyItsProcessesEnd) {
    // Two installations with programs of one name; one installation's folder is also reached
    // through a link.
    const std::string name = UniqueName("f");
    const std::string mine = root_ / ("mine/bin/" + name), other = root_ / ("other/bin/" + name);
    CopyProgram("/bin/sleep", mine);
    CopyProgram("/bin/sleep", other);
    std::filesystem::create_directory_symlink(root_ / "mine", root_ / "linked");
    Helper first(mine, {name, "1000"}), second(mine, {name, "1000"}),
        stranger(other, {name, "1000"});

    unsigned long pid = 0;
    EXPECT_EQ(ProgramFileProcessExists(other, &pid), 1);
    EXPECT_EQ(pid, stranger.Id());
    EXPECT_EQ(ProgramFileProcessExists(root_ / ("linked/bin/" + name), nullptr), 1);
    for (const std::string& none : {root_ / ("third/" + name), std::string("mine/bin/") + name,
                                    std::string(name), std::string()})
        EXPECT_EQ(ProgramFileProcessExists(none, &pid), 0) << none;
    // The same comparison for one given process.
    EXPECT_EQ(ProcessRunsProgramFile(first.Id(), root_ / ("linked/bin/" + name)), 1);
    EXPECT_EQ(ProcessRunsProgramFile(first.Id(), other), 0);
    EXPECT_EQ(ProcessRunsProgramFile(stranger.Id(), other), 1);
    EXPECT_EQ(ProcessRunsProgramFile(first.Id(), std::string("mine/bin/") + name), 0);
    EXPECT_EQ(ProcessRunsProgramFile(0, mine), 0);

    // A new file under the old name: its processes still are the installation's.
    CopyProgram("/bin/true", mine + ".neu");
    std::filesystem::rename(mine + ".neu", mine);
    EXPECT_EQ(ProcessRunsProgramFile(first.Id(), mine), 1);
    EXPECT_EQ(TerminateProcessesAndWait(mine, 3, 0xFFFFFFFF), 0u);
    EXPECT_EQ(first.Reap(), SIGKILL);
    EXPECT_EQ(second.Reap(), SIGKILL);
    EXPECT_TRUE(stranger.Running());
    EXPECT_EQ(ProcessExists(name, &pid), 1);
    EXPECT_EQ(pid, stranger.Id());
}

TEST_F(Processes, ANameAProcessOnlyShowsIsNotItsProgramFile) {
    // One carries the name in its arguments, one as its own process name; both run programs of
    // other names.
    const std::string inArgv = UniqueName("v"), inComm = UniqueName("c");
    Helper viaArgv("/bin/sleep", {inArgv, "1000"});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, inComm.c_str());
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    Helper viaComm(child);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(ReadTextFile("/proc/" + std::to_string(child) + "/comm"), inComm + "\n");
    ASSERT_EQ(ReadTextFile("/proc/" + std::to_string(viaArgv.Pid()) + "/cmdline")
                  .substr(0, inArgv.size()),
              inArgv);

    unsigned long pid = 0;
    EXPECT_EQ(ProcessExists(inArgv, &pid), 0);
    EXPECT_EQ(ProcessExists(inComm, &pid), 0);
    EXPECT_EQ(pid, 0u);
}

TEST_F(Processes, ANameWithAFolderPartIsRefused) {
    for (const char* name : {"/bin/sleep", "programs/sleep", "C:\\Programme\\x.exe", "\\x"})
        EXPECT_EQ(RaisedMessage([&] { ProcessExists(name, nullptr); }),
                  "Nur Dateinamen ohne Verzeichnisangabe erlaubt")
            << name;
}

TEST_F(Processes, OnlyRootEndsAProcess) {
    auto sleeper = StartSleeper(UniqueName("n"));
    users_.euid = 1000;
    EXPECT_EQ(RaisedCode([&] { TerminateProcess(sleeper->Id(), 0xFFFFFFFF); }), 1300u);
    EXPECT_EQ(RaisedCode([&] { TerminateProcessAndWait(sleeper->Id(), 3, 0xFFFFFFFF); }), 1300u);
    EXPECT_TRUE(sleeper->Running());

    users_.euid = 0;
    TerminateProcess(sleeper->Id(), 0xFFFFFFFF);
    EXPECT_EQ(sleeper->Reap(), SIGKILL);
}

TEST_F(Processes, TheWaitLooksOnceAtOnceAndThenAfterEachPause) {
    platform::TestClock clock;
    // 0 seconds: one look and no pause (a pause would wait for the test clock forever).
    auto first = StartSleeper(UniqueName("w"));
    TerminateProcessAndWait(first->Id(), 0, 0xFFFFFFFF);
    EXPECT_EQ(first->Reap(), SIGKILL);
    EXPECT_EQ(clock.MonotonicMs(), 0);

    // 3 seconds: it returns at the first look after the process is gone, not after six pauses.
    auto second = StartSleeper(UniqueName("x"));
    // Its end as the wait sees it: the pidfd turns readable a moment before waitid shows it.
    const platform::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, second->Pid(), 0)));
    ASSERT_TRUE(pidfd);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        TerminateProcessAndWait(second->Id(), 3, 0xFFFFFFFF);
        done = true;
    });
    int pauses = 0;
    while (!done) {
        if (clock.Sleepers() > 0) {
            // A pause ends only once the process has really gone (the test clock runs no time).
            pollfd end{pidfd.Get(), POLLIN, 0};
            ::poll(&end, 1, 10000);
            clock.Advance(500);
            ++pauses;
        } else {
            std::this_thread::yield();
        }
    }
    waiter.join();
    EXPECT_LE(pauses, 1);
    pollfd gone{pidfd.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&gone, 1, 0), 1);
    EXPECT_EQ(second->Reap(), SIGKILL);
}

TEST_F(Processes, AProcessThatIsNoLongerTheOneFoundIsNotEnded) {
    // Found while it runs a program of the name; then it runs another program under its id.
    const std::string name = UniqueName("s");
    const std::string path = root_ / ("programs/" + name);
    CopyProgram("/bin/sh", path);
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    Helper shell(path, {name, "-c", "read line; exec /bin/sleep 1000"}, input[0]);
    ::close(input[0]);
    unsigned long pid = 0;
    ASSERT_EQ(ProcessExists(name, &pid), 1);
    ASSERT_EQ(pid, shell.Id());
    ASSERT_EQ(::write(input[1], "\n", 1), 1);
    ::close(input[1]);
    while (ProgramFileOf(shell.Pid()) == path) sched_yield();
    EXPECT_EQ(RaisedCode([&] { TerminateProcess(pid, 0); }), 87u);
    EXPECT_TRUE(shell.Running());

    // Found, then ended by somebody else: nothing is there to end.
    auto sleeper = StartSleeper(UniqueName("e"));
    ASSERT_EQ(ProcessExists(UniqueName("e"), &pid), 1);
    ::kill(sleeper->Pid(), SIGKILL);
    sleeper->Reap();
    EXPECT_EQ(RaisedCode([&] { TerminateProcessAndWait(pid, 0, 0); }), 87u);
}

TEST_F(Processes, ExecuteProgramRunsTheCommandLineAndReturnsTheExitCode) {
    const std::string out = root_ / "args";
    const std::string script =
        WriteScript(root_ / "prog dir/prog", "printf '%s\\n' \"$@\" > '" + out + "'\nexit 7\n");
    std::atomic<int> flag{0};
    EXPECT_EQ(ExecuteProgram(script, "a \"b c\"", &flag, 10), 7);
    EXPECT_EQ(ReadTextFile(out), "a\nb c\n");
    EXPECT_EQ(ExecuteProgram(script, "", &flag, 10), 7);
    EXPECT_EQ(ReadTextFile(out), "\n");

    const std::string missing = root_ / "fehlt";
    EXPECT_EQ(RaisedMessage([&] { ExecuteProgram(missing, "", &flag, 10); }),
              "Programmdatei '" + missing + "' nicht gefunden");
}

class ProgramSearch : public Processes {
  protected:
    void SetUp() override {
        Processes::SetUp();
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        oldFolder_ = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(oldFolder_);
        ::setenv("PATH", oldPath_.c_str(), 1);
        Processes::TearDown();
    }
    // The repair program and loginctl in folder, each writing its arguments to a file of its
    // own in the test root.
    void PlantPrograms(const std::string& folder, const std::string& tag) {
        for (const char* program : {"DBRepairUtility", "loginctl"})
            WriteScript(folder + "/" + program,
                        "printf '%s\\n' \"$@\" > '" + root_ / (tag + "-" + program) + "'\n");
    }
    std::string oldPath_;
    std::filesystem::path oldFolder_;
};

TEST_F(ProgramSearch, AProgramInTheCurrentFolderIsNeverRun) {
    const std::string here = root_ / "here";
    PlantPrograms(here, "planted");
    std::filesystem::create_directories(root_ / "empty");
    std::filesystem::current_path(here);
    ::setenv("PATH", (".::here:" + root_ / "empty").c_str(), 1);
    EXPECT_EQ(RaisedMessage([] { ShowRepairUtility("Fuhrpark"); }), "Programm nicht gefunden");
    EXPECT_EQ(RaisedMessage([] { LockWindows(); }), "Programmdatei '' nicht gefunden");
    EXPECT_FALSE(std::filesystem::exists(root_ / "planted-DBRepairUtility"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "planted-loginctl"));
}

TEST_F(ProgramSearch, TheFirstProgramFileAlongThePathRunsAndIsWaitedFor) {
    const std::string notExecutable = root_ / "a";
    WriteTextFile(notExecutable + "/DBRepairUtility", "kein Programm\n");
    const std::string bin = root_ / "b";
    PlantPrograms(bin, "run");
    ::setenv("PATH", (".:" + notExecutable + ":" + bin + "/").c_str(), 1);
    EXPECT_EQ(SearchProgramInPath("DBRepairUtility"), bin + "/DBRepairUtility");
    ShowRepairUtility("Fuhrpark");
    EXPECT_EQ(ReadTextFile(root_ / "run-DBRepairUtility"), "/ALIAS=Fuhrpark\n");
    LockWindows();
    EXPECT_EQ(ReadTextFile(root_ / "run-loginctl"), "lock-session\n");
}

}  // namespace
