// Errors of the polling pass: the back-off after a link error (also with a clock set back) and
// the end of the thread after five generic errors.
#include "foundation/Tools.h"
#include "loader/tests/LoaderTestSupport.h"
#include "platform/SharedFile.h"

using namespace loader_test;
using platform::MemTable;

namespace {

class LoaderErrors : public LoaderFixture {
  protected:
    // Rows whose device ids the table file holds with 16 characters (a careless edit).
    void AddShortIdRows(std::initializer_list<const char*> ids) {
        for (const char* id : ids) AddRow(std::string(id) + "X", nullptr);
        const AnsiString file = data + "/TaldoTerminalsV353.TAB";
        std::string text;
        ASSERT_TRUE(platform::ReadWholeFile(file, text));
        for (const char* id : ids) {
            const std::string from = "\"" + std::string(id) + "X\"";
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, from.size(), "\"" + std::string(id) + "\"");
        }
        platform::WriteFileAtomically(file, text);
    }
    // The monotonic times of the polls that reached the open.
    std::vector<int64_t> Polls() {
        std::vector<int64_t> times;
        for (const auto& r : form.Find("Message", "Terminal polling ..."))
            times.push_back(r.monotonicMs);
        return times;
    }
};

}  // namespace

TEST_F(LoaderErrors, TenSecondBackOffAfterALinkError) {
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);
    AddTcpRow(kDeviceId, 1);  // nothing listens: the open fails
    Start();
    ASSERT_TRUE(Pump([&] { return Polls().size() >= 3; })) << form.Dump();
    Stop();
    const std::vector<int64_t> polls = Polls();
    for (size_t i = 1; i < polls.size(); ++i) {
        EXPECT_GE(polls[i] - polls[i - 1], 10000);
        EXPECT_LE(polls[i] - polls[i - 1], 11000);
    }
    // Meanwhile the passes only report that nothing is wrong.
    const auto errors = form.Find("Error", "TCP/IP-Verbindung öffnen");
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0].text.rfind(std::string(kDeviceId) + " - TCP/IP-Verbindung öffnen\n", 0),
              0u);
}

TEST_F(LoaderErrors, BackOffEndsWhenTheClockIsSetBack) {
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);
    AddTcpRow(kDeviceId, 1);
    Start();
    ASSERT_TRUE(PumpUntilReport("Error", "")) << form.Dump();
    clock.SetUtcMs(clock.UtcMs() - 3600 * 1000);  // an hour back, as at the end of summer time
    const int64_t setBack = clock.MonotonicMs();
    ASSERT_TRUE(Pump([&] { return Polls().size() >= 2; })) << form.Dump();
    Stop();
    EXPECT_LE(Polls()[1] - setBack, 1000);
}

TEST_F(LoaderErrors, FiveGenericErrorsEndTheThread) {
    AddShortIdRows({"02:00:00:00:00:1"});
    Start();
    ASSERT_TRUE(Pump([&] { return loader->State() == 2; })) << form.Dump();
    EXPECT_EQ(form.Texts("Error"), std::vector<std::string>(5, "Ungültige Geräte-Id"));
    EXPECT_EQ(form.Texts("MaxErrors"),
              std::vector<std::string>{"*** Abbruch durch zu viele Fehler ***"});
    EXPECT_EQ(form.reports.back().kind, "Ends");
    std::string log;
    ASSERT_TRUE(platform::ReadWholeFile(data + "/PROTOCOL-TaldoDownloadService.CSV", log));
    EXPECT_NE(log.find("ScLoaderThread::ExecuteEx-4"), std::string::npos);
}

TEST_F(LoaderErrors, FourGenericErrorsAndAnErrorFreeRowDoNotEnd) {
    AddShortIdRows(
        {"02:00:00:00:00:1", "02:00:00:00:00:2", "02:00:00:00:00:3", "02:00:00:00:00:4"});
    AddRow("02:00:00:00:00:50",
           [](MemTable& r) { r.FieldByName("VerbindungsArt").SetAsInteger(9); });
    Start();
    ASSERT_TRUE(PumpUntilReport("Error", "Ungültige Geräte-Id", 12)) << form.Dump();
    EXPECT_EQ(loader->State(), 1);
    EXPECT_TRUE(form.Texts("MaxErrors").empty());
}

TEST_F(LoaderErrors, ALinkErrorCountsAsOneOfTheFive) {
    AddTcpRow("02:00:00:00:00:01", 1);
    AddShortIdRows(
        {"02:00:00:00:00:1", "02:00:00:00:00:2", "02:00:00:00:00:3", "02:00:00:00:00:4"});
    Start();
    ASSERT_TRUE(Pump([&] { return loader->State() == 2; })) << form.Dump();
    EXPECT_EQ(form.Texts("Error").size(), 5u);
    EXPECT_EQ(form.Texts("MaxErrors").size(), 1u);
}
