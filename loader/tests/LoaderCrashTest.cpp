// The loader in a child process killed with SIGKILL at the moments that matter: in the middle of
// a file, with a file in place before its archive reply, and while it saves the terminal table.
// After a restart every archived file lies complete in the transfer folder, every other file
// arrives, and every table file loads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "loader/tests/LoaderTestSupport.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "testing/SaveWatch.h"

extern char** environ;

using namespace loader_test;
using namespace testing_support;
using platform::MemTable;

namespace {

bool WaitFor(const std::function<bool()>& pred, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs on the real clock: the test waits for files of the child, whose table locks it meets.
class LoaderCrash : public LoaderRoot {
  protected:
    void SetUp() override {
        LoaderRoot::SetUp();
        terminal = AddThreeFileTerminal();
    }
    void TearDown() override {
        terminal->sim->SetEventHandler(nullptr);
        if (const pid_t pid = child.exchange(0)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        LoaderRoot::TearDown();
    }

    void StartChild() {
        const std::string program =
            platform::JoinPath(platform::ProgramFolder(), "loader_LoaderChild");
        const std::string log = root / ("child-" + std::to_string(++starts) + ".log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const std::string ini = data + "/TaldoDownloadServV353.INI";
        const std::string path = root / "opt/taldo/TaldoDownloadServV353";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                        const_cast<char*>(ini.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        child = pid;
    }
    // Kills the child at once and waits for its end (from any thread).
    void KillChild() {
        if (const pid_t pid = child.exchange(0)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            killed = true;
        }
    }
    // Starts the child, lets kill trigger, and waits until it is dead.
    void RunUntilKilled() {
        killed = false;
        StartChild();
        EXPECT_TRUE(WaitFor([&] { return killed.load(); })) << "the kill point was not reached";
        KillChild();
    }
    // The state after a kill: each archived file complete in the transfer folder.
    void ExpectArchivedFilesComplete() {
        for (const auto& [name, bytes] : terminal->files.contents) {
            if (terminal->sim->FileFlag(name) == 0) continue;
            EXPECT_EQ(ReadTextFile(transfer + "/" + name), bytes) << name;
            EXPECT_EQ(FileMTime(transfer + "/" + name), terminal->files.expectedTimes[name])
                << name;
        }
    }
    // Whether the table file records a complete download.
    bool DownloadCompleted() {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        return tables.TaldoTerminals.Locate("MACAddress", platform::Variant(kDeviceId)) &&
               !tables.TaldoTerminals.FieldByName("LastCompleteDownLoad").IsNull();
    }
    // The private folders of loaders below the temporary folder.
    static std::vector<std::string> LoaderFolders() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(platform::TempFolder()))
            if (e.path().filename().string().rfind("taldo-loader-", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }
    // Restarts the loader and waits until every file is archived, then checks the outcome.
    void RestartAndFinish() {
        terminal->sim->SetEventHandler(nullptr);
        terminal->sim->ClearFaults();
        ExpectArchivedFilesComplete();
        EXPECT_FALSE(LoaderFolders().empty());  // what the killed loaders left
        StartChild();
        const std::string own = "taldo-loader-" + std::to_string(child.load()) + "-";
        // The restart removed them and keeps its own; a save that the kill did not stop may have
        // completed the download already, so the restart's folder is waited for as well.
        const auto onlyOwnFolder = [&] {
            const std::vector<std::string> folders = LoaderFolders();
            return folders.size() == 1 && folders[0].rfind(own, 0) == 0;
        };
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& [name, bytes] : terminal->files.contents)
                if (terminal->sim->FileFlag(name) == 0) return false;
            return DownloadCompleted() && onlyOwnFolder();
        })) << ReadTextFile(root / ("child-" + std::to_string(starts) + ".log"));
        EXPECT_TRUE(onlyOwnFolder()) << LoaderFolders().size();
        KillChild();
        ExpectArchivedFilesComplete();
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        EXPECT_EQ(tables.TaldoTerminals.RecordCount(), 1);
        EXPECT_TRUE(tables.TaldoTerminals.Locate("MACAddress", platform::Variant(kDeviceId)));
        EXPECT_FALSE(tables.TaldoTerminals.FieldByName("LastCompleteDownLoad").IsNull());
    }

    std::unique_ptr<Terminal> terminal;
    std::atomic<pid_t> child{0};
    std::atomic<bool> killed{false};
    int starts = 0;
};

}  // namespace

TEST_F(LoaderCrash, KilledInTheMiddleOfAFile) {
    terminal->sim->SetEventHandler([&](const TerminalEvent& e) {
        if (e.command == kCmdReadBlockWide && e.name == "B.VEXU" && e.offset > 10000) KillChild();
    });
    RunUntilKilled();
    EXPECT_EQ(terminal->sim->FileFlag("A.VEXU"), 1u);
    EXPECT_FALSE(std::filesystem::exists(transfer + "/B.VEXU"));
    RestartAndFinish();
}

TEST_F(LoaderCrash, KilledWithAFileInPlaceBeforeItsArchiveIsDone) {
    // The terminal has not archived B when the loader dies: B is fetched again.
    terminal->sim->SetFault(TerminalFault::Silence, kCmdArchiveWide, -1);
    terminal->sim->SetEventHandler([&](const TerminalEvent& e) {
        if (e.command == kCmdArchiveWide) KillChild();
    });
    RunUntilKilled();
    EXPECT_EQ(terminal->sim->FileFlag("A.VEXU"), 0u);
    EXPECT_EQ(ReadTextFile(transfer + "/A.VEXU"), terminal->files.contents["A.VEXU"]);
    RestartAndFinish();
}

TEST_F(LoaderCrash, KilledBeforeTheArchiveReply) {
    // The terminal has archived B but its reply never arrives.
    terminal->sim->SetEventHandler([&](const TerminalEvent& e) {
        if (e.command == kCmdArchiveWide && e.name == "B.VEXU") KillChild();
    });
    RunUntilKilled();
    EXPECT_EQ(terminal->sim->FileFlag("B.VEXU"), 1u);
    EXPECT_EQ(terminal->sim->FileFlag("C.VEXU"), 0u);
    RestartAndFinish();
}

// Killed as soon as the loader has begun its first, second or third save of the terminal table.
TEST_F(LoaderCrash, KilledDuringATableSave) {
    for (int save = 1; save <= 3; ++save) {
        SCOPED_TRACE(save);
        {
            SaveWatch watch(data, "TaldoTerminalsV353.TAB", [&](int n) {
                if (n == save) KillChild();
            });
            ASSERT_TRUE(watch.Watching());
            RunUntilKilled();
        }
        if (HasFatalFailure()) return;
        TTabellen tables(&TablesMutex);
        EXPECT_NO_THROW(tables.OpenTables(true));
    }
    RestartAndFinish();
}
