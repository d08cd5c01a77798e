// The service as a process and the pipe of the management program: the reports of a dialogue
// and of a failed open arrive as messages, errors also as log rows; without a pipe server the
// service polls on and only messages are lost, and a server started later gets the next ones.
#include "service/tests/ServiceTestSupport.h"

using namespace service_test;
using loader_test::kDeviceId;

namespace {

class ServicePipe : public ServiceRoot {
  protected:
    void SetUp() override {
        ServiceRoot::SetUp();
        good = MakeTcpTerminal("good", kDeviceId);
        good->files.Add("A.VEXU", 3000, 1735689600);
        AddTcpRow(kDeviceId, good->port);
    }
    std::unique_ptr<Terminal> good;
};

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST_F(ServicePipe, ReportsBecomeMessagesAndErrorsAlsoLogRows) {
    // A second row whose terminal answers with another device id: its open fails.
    const std::string otherRow = "02:00:00:12:AB:CE";
    auto other = MakeTcpTerminal("other", "02:00:00:12:AB:C0");
    AddTcpRow(otherRow, other->port);
    const std::string failure = "E#" + otherRow + " - Kommunikationsport öffnen\n";
    PipeServer pipe;
    const std::string started = WhenOf(Now());
    StartService();
    ASSERT_TRUE(pipe.WaitFor([&](const std::vector<std::string>& m) {
        return std::any_of(m.begin(), m.end(),
                           [&](const std::string& s) { return StartsWith(s, failure); });
    })) << pipe.Dump();
    EXPECT_EQ(StopService(), 0) << service.Errors();
    const std::string stopped = WhenOf(Now());
    ASSERT_TRUE(pipe.WaitForMessage("M#Terminal-Polling beendet.")) << pipe.Dump();

    const auto messages = pipe.Messages();
    EXPECT_EQ(messages.front(), "B#");
    EXPECT_EQ(messages[1], "M#Terminal-Polling gestartet ...");
    for (const char* expected : {"B#", "A#live", "R#efresh", "M#Parameter ...",
                                 "M#02:00:00:12:AB:CD - Terminal polling ..."})
        EXPECT_GE(pipe.Count(expected), 1u) << expected;
    for (const auto& m : messages) {
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m[1], '#') << m;  // the polling thread's channel
        EXPECT_NE(std::string("MDBEXAR").find(m[0]), std::string::npos) << m;
    }
    EXPECT_TRUE(AllFilesArrived(good->files));

    // The error row: process (line 1), message (line 2), extended (line 3 and what follows);
    // empty lines do not count.
    const std::string& error = *std::find_if(messages.begin(), messages.end(),
                                             [&](auto& s) { return StartsWith(s, failure); });
    std::vector<std::string> lines;
    for (size_t p = 2; p <= error.size();) {
        const size_t lf = std::min(error.find('\n', p), error.size());
        if (lf > p) lines.push_back(error.substr(p, lf - p));
        p = lf + 1;
    }
    ASSERT_GE(lines.size(), 3u) << error;
    const auto rows = LogRows(ServiceLog());
    const auto row = std::find_if(rows.begin(), rows.end(), [&](auto& r) {
        return r.size() >= 6 && r[1] == "*" && r[3] == "Terminal-Polling - " + lines[0];
    });
    ASSERT_NE(row, rows.end()) << ServiceLog();
    EXPECT_EQ((*row)[4], lines[1]);
    EXPECT_EQ((*row)[5].compare(0, lines[2].size(), lines[2]), 0) << (*row)[5];
    EXPECT_NE(ServiceLog().find("Dienstende"), std::string::npos);
    // In the foreground the reports went to standard output too, each with the local time and
    // its kind in words; the error's further lines indented.
    const std::string output = service.Output();
    EXPECT_TRUE(HasReport(output, "Meldung: 02:00:00:12:AB:CD - Terminal polling ...")) << output;
    EXPECT_TRUE(HasReport(output, "Fehler: " + error.substr(2))) << output;
    for (const ReportLine& line : ReportLines(output)) {
        EXPECT_GE(line.when, started) << line.text;
        EXPECT_LE(line.when, stopped) << line.text;
        const bool worded = line.text.rfind("Meldung: ", 0) == 0 ||
                            line.text.rfind("Detail: ", 0) == 0 ||
                            line.text.rfind("Fehler: ", 0) == 0;
        EXPECT_TRUE(worded) << line.text;
    }
}

TEST_F(ServicePipe, WithoutAServerOnlyMessagesAreLostAndALaterServerGetsTheNext) {
    StartService();
    // It polls on without anybody reading: the terminal's file arrives.
    ASSERT_TRUE(WaitUntil([&] { return AllFilesArrived(good->files); })) << service.Output();
    {
        PipeServer pipe;
        ASSERT_TRUE(pipe.WaitForMessage("A#live")) << service.Output();
        EXPECT_EQ(pipe.Count("M#Terminal-Polling gestartet ..."), 0u);  // lost, not queued
    }
    // The management program ended and came back: the pipe is opened again.
    PipeServer again;
    EXPECT_TRUE(again.WaitForMessage("A#live", 2));
    EXPECT_EQ(StopService(), 0) << service.Errors();
    EXPECT_TRUE(again.WaitForMessage("M#Terminal-Polling beendet."));
}

}  // namespace
