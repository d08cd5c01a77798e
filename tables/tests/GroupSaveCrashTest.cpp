// A process whose threads change records through a table thread is killed with SIGKILL while a
// group of their changes is being saved: the file is the old or the new one, whole, and holds
// every change that a thread had seen saved.
#include <gtest/gtest.h>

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
#include "testing/SaveWatch.h"
#include "testing/TestRoot.h"

using platform::MemTable;
using tables_test::Tables;

namespace {

const std::string kChild = GROUP_SAVE_CHILD;
constexpr int kRecords = 12;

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
        std::atomic<bool> killed{false};
        {
            testing_support::SaveWatch watch(data, "TaldoTerminalsV353.TAB", [&](int n) {
                if (n != 10 * round) return;
                child.Kill();
                killed = true;
            });
            ASSERT_TRUE(watch.Watching());
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!killed && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(killed) << child.Errors();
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
