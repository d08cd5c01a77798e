// A process whose threads change records through a table thread is killed with SIGKILL while a
// group of their changes is being saved: the file is the old or the new one, whole, and holds
// every change that a thread had seen saved.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/Format.h"
#include "platform/MemTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/tests/TablesFixture.h"
#include "testing/Processes.h"
#include "testing/TestRoot.h"

using platform::MemTable;
using tables_test::Tables;

namespace {

const std::string kChild = GROUP_SAVE_CHILD;
constexpr int kRecords = 12;

// Waits until the save-th save of the terminal table has begun (its temporary file appears in
// folder), then runs kill. False when stop was set first.
bool OnSave(const std::string& folder, int save, const std::atomic<bool>& stop,
            const std::function<void()>& kill) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) return false;
    int saves = 0;
    alignas(inotify_event) char buffer[4096];
    while (!stop) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len && std::string(e->name).rfind("TaldoTerminalsV353.TAB.tmp", 0) == 0 &&
                ++saves == save) {
                kill();
                ::close(watch);
                return true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    return false;
}

}  // namespace

TEST_F(Tables, KilledDuringAGroupSaveLosesNoChangeItReportedSaved) {
    {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        for (int i = 0; i < kRecords; ++i) AddTerminal(t, Format("00:1B:99:00:02:%2.2X", i));
    }
    const AnsiString file = data + "/TaldoTerminalsV353.TAB";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        testing_support::ProgramProcess child;
        child.Start({kChild, root / "opt/taldo/TaldoDownloadV353", std::to_string(kRecords)},
                    root / ("child-" + std::to_string(round)));
        std::atomic<bool> stop{false}, killed{false};
        std::thread watcher(
            [&] { killed = OnSave(data, 10 * round, stop, [&] { child.Kill(); }); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!killed && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        watcher.join();
        ASSERT_TRUE(killed) << testing_support::ReadTextFile(
            root / ("child-" + std::to_string(round) + ".err"));
        // What the threads had seen saved: the last count of each record.
        std::map<AnsiString, int> reported;
        std::istringstream lines(
            testing_support::ReadTextFile(root / ("child-" + std::to_string(round) + ".out")));
        std::string line;
        while (std::getline(lines, line))
            if (!lines.eof()) {  // a line cut short by the kill is not a report
                const size_t space = line.find(' ');
                reported[line.substr(0, space)] = std::stoi(line.substr(space + 1));
            }
        EXPECT_FALSE(reported.empty());
        TTabellen layout(&TablesMutex);
        layout.TaldoTerminals.Open();
        ASSERT_NO_THROW(layout.TaldoTerminals.LoadFromFile(file));  // whole, at once
        EXPECT_EQ(layout.TaldoTerminals.RecordCount(), kRecords);
        for (const auto& [mac, count] : reported) {
            ASSERT_TRUE(layout.TaldoTerminals.Locate("MACAddress", mac)) << mac;
            EXPECT_GE(layout.TaldoTerminals.FieldByName("Comport").AsInteger(), count) << mac;
        }
    }
}
