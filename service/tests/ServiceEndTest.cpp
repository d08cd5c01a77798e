// Ends of the service by itself, each with a status of its own and a log row: five generic
// errors of the polling thread (on a driven clock, so that the back-offs between them pass at
// once), and a start whose polling thread ends without a pass.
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
