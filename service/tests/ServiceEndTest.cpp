// Ends of the service by itself, each with a status of its own and a log row: five generic
// errors of the polling thread (on a driven clock, so that the back-offs between them pass at
// once), and a start whose polling thread ends without a pass.
#include "platform/Format.h"
#include "service/TaldoDownloadUnit.h"
#include "service/tests/ServiceTestSupport.h"

using namespace service_test;

namespace {

class ServiceEnds : public ServiceRoot {
  protected:
    bool LogHas(const std::string& text) const {
        return ServiceLog().find(text) != std::string::npos;
    }
};

TEST_F(ServiceEnds, FiveGenericErrorsEndTheServiceWithStatus10) {
    // The only row's device id has 16 characters: each pass fails with a generic error.
    AddRow("02:00:00:00:00:1X", nullptr);
    const AnsiString file = data + "/TaldoTerminalsV353.TAB";
    std::string table = testing_support::ReadTextFile(file);
    table.replace(table.find("\"02:00:00:00:00:1X\""), 19, "\"02:00:00:00:00:1\"");
    platform::WriteFileAtomically(file, table);
    PipeServer pipe;
    StartServiceOnDrivenClock();
    EXPECT_EQ(service.Wait(30), ServiceExitTooManyErrors) << service.Errors();
    EXPECT_EQ(pipe.Count("E#Ungültige Geräte-Id"), 5u) << pipe.Dump();
    EXPECT_EQ(pipe.Count("X#*** Abbruch durch zu viele Fehler ***"), 1u);
    EXPECT_TRUE(LogHas("Terminal-Polling - *** Abbruch durch zu viele Fehler ***"));
    EXPECT_TRUE(LogHas("Dienst endet mit Status 10")) << ServiceLog();
    EXPECT_TRUE(LogHas("\"Dienstende\""));
    EXPECT_EQ(platform::QueryServiceStatus(kServiceName).State, platform::SERVICE_STOPPED);
    // The state file tells this end from a requested stop, and holds no process id any more.
    EXPECT_EQ(testing_support::ReadTextFile(platform::ServiceStatePath(kServiceName)),
              "State=stopped\nStatus=10\n");
    EXPECT_TRUE(HasReport(service.Output(), "Fehler: *** Abbruch durch zu viele Fehler ***"))
        << service.Output();
}

// Every row the service writes survives, in order, also across a second start: the rows of
// the errors that end it (written by three of its threads) stay beside its start and end.
TEST_F(ServiceEnds, EveryLogRowOfTwoStartsEndedByErrorsSurvivesInOrder) {
    platform::WriteFileAtomically(data + "/TaldoTerminalsV353.TAB", "garbage line\n");
    const std::string error = "Tabellendatei '" + data +
                              "/TaldoTerminalsV353.TAB', Zeile 1: unbekanntes Feld " +
                              "'garbage line' in der Kopfzeile";
    std::vector<std::string> expected;
    for (int start = 0; start < 2; ++start) {
        StartServiceOnDrivenClock();
        ASSERT_EQ(service.Wait(30), ServiceExitTooManyErrors) << service.Errors();
        expected.push_back("Dienststart");
        for (int e = 0; e < 5; ++e) expected.push_back("Terminal-Polling - " + error);
        expected.insert(expected.end(), {"ScLoaderThread::ExecuteEx-4",
                                         "Terminal-Polling - *** Abbruch durch zu viele Fehler ***",
                                         "Dienstende", "TaldoDownloadService"});
    }
    const auto rows = LogRows(ServiceLog());
    std::vector<std::string> processes;
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_GE(rows[r].size(), 4u) << ServiceLog();
        EXPECT_EQ(rows[r][0], Format("%6.6u", static_cast<int>(r)));
        std::string process = rows[r][3];
        while (!process.empty() && process.back() == ' ') process.pop_back();
        processes.push_back(process);
    }
    EXPECT_EQ(processes, expected) << ServiceLog();
    EXPECT_EQ(IniFileEx->Read("Protocol\\TaldoDownloadService\\RowCurrent", -1),
              static_cast<int>(expected.size()));
}

TEST_F(ServiceEnds, AStartWhosePollingThreadEndsWithoutAPassHasStatus11) {
    // The polling thread cannot make its private folder below the temporary folder.
    const std::string notAFolder = testing_support::WriteTextFile(root / "tmp-file", "x");
    PipeServer pipe;
    StartService({}, {"TMPDIR=" + notAFolder});
    EXPECT_EQ(service.Wait(), ServiceExitLoaderEnded) << service.Errors();
    EXPECT_EQ(pipe.Count("A#live"), 0u) << pipe.Dump();  // no pass
    EXPECT_TRUE(pipe.WaitForMessage("M#Terminal-Polling beendet.")) << pipe.Dump();
    EXPECT_TRUE(LogHas("Dienst endet mit Status 11")) << ServiceLog();
}

}  // namespace
