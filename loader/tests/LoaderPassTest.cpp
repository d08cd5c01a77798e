// The polling pass of ScLoaderThread: its first passes, the walk over the rows and which rows
// are due.
#include <set>

#include "loader/tests/LoaderTestSupport.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"

using namespace loader_test;
using platform::MemTable;
using testing_support::TerminalSimulator;

namespace {

class LoaderPass : public LoaderFixture {};

std::vector<std::string> Kinds(const std::vector<Report>& reports, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < reports.size() && i < count; ++i)
        out.push_back(reports[i].kind + (reports[i].text.empty() ? "" : ":" + reports[i].text));
    return out;
}

}  // namespace

TEST_F(LoaderPass, FirstPassesReadTheSettingsThenOpenTheTables) {
    Start();
    ASSERT_TRUE(Pump([&] { return form.Count("NoErrors", "") >= 4; }));
    const std::vector<std::string> expected = {
        "Starts",
        "Break",
        "Message:Terminal-Polling" + LoadStr(22012),
        "Break",
        "Break",
        "Message:Parameter ...",
        "Message:Parameter - Ok !",
        "Break",
        "NoErrors",
        "Break",
        "Message:Datenbank öffnen ...",
        "Message:Datenbank öffnen - Ok !",
        "Break",
        "NoErrors",
        "NoErrors",  // an empty table: the pass only reports that all is well
        "NoErrors",
    };
    EXPECT_EQ(Kinds(form.reports, expected.size()), expected);
    // The passes come about a second apart.
    EXPECT_EQ(form.reports[15].monotonicMs - form.reports[14].monotonicMs, 1000);
    Stop();
    EXPECT_EQ(form.reports.back().kind, "Ends");
    // Settings read with their defaults written back.
    EXPECT_EQ(IniFileEx->Read("Allgemein\\PollingZyklusProTerminalSek", -1), 60);
    EXPECT_TRUE(IniFileEx->ValueExists("Allgemein\\ProtocolVerzeichnis"));
    std::string log;
    ASSERT_TRUE(platform::ReadWholeFile(data + "/PROTOCOL-TaldoDownloadService.CSV", log));
    EXPECT_NE(log.find("Dienststart"), std::string::npos);
    EXPECT_NE(log.find("Dienstende"), std::string::npos);
    EXPECT_NE(log.find("Benuzter= "), std::string::npos);
}

TEST_F(LoaderPass, WithOneRowEveryPassHandlesThatRow) {
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);  // due again after any time
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    AddTcpRow(kDeviceId, terminal->port);
    Start();
    // Three dialogues to their end: a pass that only began may be stopped before it connects.
    ASSERT_TRUE(PumpUntilDialogues(3)) << form.Dump();
    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();
    EXPECT_GE(form.Count("Message", "Terminal polling ..."), 3u);
    EXPECT_EQ(form.Find("Message", "Terminal polling ...")[0].text,
              std::string(kDeviceId) + " - Terminal polling ...");
    Stop();
    EXPECT_GE(terminal->sim->Connections(), 3);
    // Each dialogue ends with the line closed and a refresh of the owner's view.
    EXPECT_GE(form.Count("Refresh", ""), 3u);
}

// Which rows are due: one table of rows, each its own case, walked once in device-id order.
TEST_F(LoaderPass, DueRowsOfOneWalk) {
    const TDateTime now = Now();
    struct Case {
        const char* mac;
        bool due;
        std::function<void(MemTable&)> set;
    };
    auto last = [](TDateTime t) {
        return [t](MemTable& r) { r.FieldByName("LastCompleteDownLoad").SetAsDateTime(t); };
    };
    auto flag = [now](const char* name, int kind = 2) {
        return [=](MemTable& r) {
            r.FieldByName("LastCompleteDownLoad").SetAsDateTime(now - kMinute);
            r.FieldByName("VerbindungsArt").SetAsInteger(kind);
            r.FieldByName(name).SetAsBoolean(true);
        };
    };
    const std::vector<Case> cases = {
        {"02:00:00:00:00:01", false, last(now - 59 * kMinute)},
        {"02:00:00:00:00:02", true, last(now - 61 * kMinute)},
        {"02:00:00:00:00:03", true, last(now + 60 * kMinute)},  // in the future
        {"02:00:00:00:00:04", true, last(0.0)},
        {"02:00:00:00:00:05", true, [](MemTable&) {}},  // never downloaded (Null)
        {"02:00:00:00:00:06", false, flag("TransmitConfig", 8)},
        {"02:00:00:00:00:07", false, flag("TransmitConfig", 9)},
        {"02:00:00:00:00:08", false, flag("TransmitAutoUpdate")},
        {"02:00:00:00:00:09", true, flag("TransmitConfig")},
        {"02:00:00:00:00:0A", true, flag("TransmitUpdate")},
        {"02:00:00:00:00:0B", true, flag("ArchivAktivieren")},
        {"02:00:00:00:00:0C", true, flag("DownloadProtocol")},
        {"02:00:00:00:00:0D", false, flag("NeuInitialisierung")},
        {"02:00:00:00:00:0E", true, flag("ErstInbetriebnahme", 0)},  // on COM 3
        {"02:00:00:00:00:FF", true, last(now - 61 * kMinute)},       // the last row of the walk
    };
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (const auto& c : cases) {
        if (std::string(c.mac) == "02:00:00:00:00:0E") {
            terminals.push_back(MakeTerminal("commissioning", "00:06:98:30:00:00"));
            terminals.back()->sim->AttachComPort(3);
            AddRow(c.mac, [&](MemTable& r) {
                c.set(r);
                r.FieldByName("Comport").SetAsInteger(3);
            });
            continue;
        }
        terminals.push_back(MakeTcpTerminal(c.mac, c.mac));
        AddTcpRow(c.mac, terminals.back()->port, c.set);
    }
    // A device id of 16 characters and a Null one, written into the table file as a careless
    // edit would leave them (the table cuts longer ids to 17 characters when it loads them).
    AddTcpRow("02:00:00:00:00:F1", 1);
    AddTcpRow("02:00:00:00:00:F2", 1);
    const AnsiString file = data + "/TaldoTerminalsV353.TAB";
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(file, text));
    for (auto [from, to] : {std::pair{"\"02:00:00:00:00:F1\"", ""},
                            {"\"02:00:00:00:00:F2\"", "\"00:00:00:00:00:0\""}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(from).size(), to);
    }
    platform::WriteFileAtomically(file, text);

    Start();
    ASSERT_TRUE(PumpUntilReport("Message", "02:00:00:00:00:FF - Keine VEXU-Dateien vorhanden"))
        << form.Dump();
    const std::vector<std::string> errors = form.Texts("Error");
    Stop();

    std::set<std::string> polled, expected;
    for (const auto& r : form.Find("Message", " - Terminal polling ..."))
        polled.insert(r.text.substr(0, 17));
    for (const auto& c : cases)
        if (c.due) expected.insert(c.mac);
    EXPECT_EQ(polled, expected);
    // The malformed ids fail before any due test, without a device id in front. (The jobs of
    // the due rows fail as well, with their device id: no update folder is set.)
    std::vector<std::string> unnamed;
    for (const std::string& e : errors)
        if (e.rfind("02:00:00:00:00:", 0) != 0) unnamed.push_back(e);
    EXPECT_EQ(unnamed, std::vector<std::string>(2, "Ungültige Geräte-Id"));
}

TEST_F(LoaderPass, NoPollAgainBeforeTheCycleRanOut) {
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    AddTcpRow(kDeviceId, terminal->port);
    Start();
    ASSERT_TRUE(PumpUntilReport("Refresh", ""));
    const int64_t polled = form.Find("Refresh", "")[0].monotonicMs;
    const auto since = [&] { return clock.MonotonicMs() - polled; };
    // Passes half a minute off the cycle's end, a minute each from there on (slices of 6 s).
    ASSERT_TRUE(Pump([&] { return since() >= 30000; }));
    ASSERT_TRUE(Pump([&] { return since() >= 59 * 60000; }, 6000));
    EXPECT_EQ(terminal->sim->Connections(), 1);
    ASSERT_TRUE(Pump([&] { return terminal->sim->Connections() == 2; }, 6000));
    EXPECT_EQ(since(), 60 * 60000 + 30000);
}
