// End to end in a root of its own: the real service program (in the foreground, a process of its
// own) polls the terminal simulator and reports to the main window in service mode through the
// pipe: the polling lines, the tray icon alive, with errors and silent, the error line without
// the device id, the terminal list after the service's refresh, and the service's error rows in
// the error-log viewer and in their export. Local mode: a terminal that connects in reports into
// the GSM log, its errors also into the user's log.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QColor>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataFolders.h"
#include "foundation/TRegistryEx.h"
#include "loader/tests/LoaderTestSupport.h"
#include "manager/DataSetGrid.h"
#include "manager/FehlerProtocolForm.h"
#include "manager/MSExcelExportDialog.h"
#include "manager/QtControls.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "manager/tests/XlsxReadBack.h"
#include "platform/Clock.h"
#include "platform/Locations.h"
#include "platform/StringTable.h"
#include "testing/Processes.h"
#include "testing/TerminalSimulator.h"

using testing_support::TerminalFault;
using widget_testing::LogLines;
using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kDevice = "02:00:00:12:AB:CD";  // the simulator's
constexpr int kLastDownload = 3;                      // the grid's column "LastCompleteDownLoad"

bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// The first red line, empty when there is none.
std::string FirstError(const Lines& lines) {
    for (const std::string& line : lines)
        if (line.rfind('!', 0) == 0) return line.substr(1);
    return "";
}

class ServiceLive : public MainFormFixture {
  protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        SetTransferFolder();
        // The service reads the window's ini, as the start check registers it.
        RegistryEx->Write("TaldoDownloadService", "Service\\IniFilePath", IniFileEx->FileName,
                          HKEY_LOCAL_MACHINE);
        options.folder = root / "terminal";
        std::filesystem::create_directories(options.folder);
        testing_support::WriteTextFile(options.folder + "/A.VEXU", std::string(3000, 'v'));
        options.deviceId = kDevice;
        terminal = std::make_unique<testing_support::TerminalSimulator>(options);
    }
    void TearDown() override {
        form.reset();
        service.Kill();
        terminal.reset();
        MainFormFixture::TearDown();
    }

    // The window in service mode, the polled terminal in the table, the service started.
    TMainForm& StartAll() {
        const int port = terminal->ListenTcp();
        AddTerminal(kDevice, 2, "Lager", [&](platform::MemTable& row) {
            row.FieldByName("TCPDatenPort").SetAsInteger(port);
            row.FieldByName("TransmitConfig").SetAsBoolean(false);  // no job: only downloads
        });
        TMainForm& f = Make();
        service.Start({platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadServV353")},
                      root / "service");
        return f;
    }
    int StopService() {
        service.Signal(SIGTERM);
        return service.Wait();
    }
    // The text of the terminal's "LastCompleteDownLoad" in the window's grid and in the file.
    std::string GridDownload() {
        return form->TerminalListeGrid->model()
            ->index(0, kLastDownload)
            .data()
            .toString()
            .toStdString();
    }
    std::string FileDownload() {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        platform::MemTable& t = tables.TaldoTerminals;
        return t.RowDisplayText(0, t.FieldByName("LastCompleteDownLoad").Index());
    }

    testing_support::TerminalOptions options;
    std::unique_ptr<testing_support::TerminalSimulator> terminal;
    testing_support::ProgramProcess service;
};

}  // namespace

TEST_F(ServiceLive, TheWindowShowsWhatTheServiceReportsAndWhetherItIsAlive) {
    // Every pass polls the terminal.
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);
    TMainForm& f = StartAll();

    // Polling lines, signs of life, and after the service's refresh the download it wrote.
    const std::string polling = std::string(kDevice) + " - Terminal polling ...";
    ASSERT_TRUE(WaitUntil([&] { return Has(LogLines(*f.PollingRichEdit), polling); }, 30000))
        << service.Output();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string shown = GridDownload();
            return !shown.empty() && shown == FileDownload();
        },
        30000))
        << GridDownload();
    EXPECT_GT(f.LastAliveTime, 0.0);
    EXPECT_EQ(f.LastMessageTime, 0.0) << FirstError(LogLines(*f.PollingRichEdit));
    f.RefreshTimerTimer();
    EXPECT_EQ(f.TrayImageIndex, 2);

    // The terminal refuses a command: an error line without the device id, index 1.
    terminal->SetFault(TerminalFault::Refuse, testing_support::kCmdIdentify);
    ASSERT_TRUE(WaitUntil([&] { return f.LastMessageTime > 0; }, 30000)) << service.Output();
    terminal->ClearFaults();
    EXPECT_EQ(FirstError(LogLines(*f.PollingRichEdit)),
              LoadStr(50020));  // "Kommunikationsport öffnen"
    f.RefreshTimerTimer();
    EXPECT_EQ(f.TrayImageIndex, 1);

    // The service stopped: 30 s later (on the test clock) no sign of life.
    EXPECT_EQ(StopService(), 0) << service.Errors();
    f.RefreshTimerTimer();
    EXPECT_NE(f.TrayImageIndex, 0);
    {
        platform::TestClock later(platform::CurrentClock().UtcMs() + 31000);
        f.RefreshTimerTimer();
        EXPECT_EQ(f.TrayImageIndex, 0);
    }
}

// The service's log seen from the window: "&Fehlerprotokoll ..." shows the rows the service
// wrote for a refused command in red, and the viewer's export holds them.
TEST_F(ServiceLive, TheServicesErrorRowsShowRedInTheViewerAndGoIntoTheExport) {
    terminal->SetFault(TerminalFault::Refuse, testing_support::kCmdIdentify);
    TMainForm& f = StartAll();
    ASSERT_TRUE(WaitUntil([&] { return f.LastMessageTime > 0; }, 30000)) << service.Output();
    EXPECT_EQ(StopService(), 0) << service.Errors();

    testing_support::FakeDesktop desktop;
    std::vector<std::string> errors;  // the processes of the error rows, as the grid shows them
    widget_testing::OnNextModal([&](QWidget* w) {
        auto* viewer = dynamic_cast<TFehlerProtocolForm*>(w);
        ASSERT_NE(viewer, nullptr);
        QAbstractItemModel* m = viewer->FehlerProtokollGrid->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            if (m->index(r, 0).data().toString() != "*") continue;
            errors.push_back(m->index(r, 3).data().toString().toStdString());
            for (int c = 0; c < m->columnCount(); ++c)
                EXPECT_EQ(m->index(r, c).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red))
                    << r << " " << c;
        }
        widget_testing::OnNextModal([](QWidget* e) {
            auto* export_ = dynamic_cast<TMSExcelExportMEMForm*>(e);
            ASSERT_NE(export_, nullptr);
            export_->PrintButton->click();
        });
        viewer->MSExcel1->trigger();
        w->close();
    });
    f.Fehlerprotokoll1->trigger();

    const std::string refused = "Terminal-Polling - " + std::string(kDevice) + " - ";
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& process) {
        return process.rfind(refused, 0) == 0;
    })) << errors.size();
    ASSERT_EQ(desktop.started.size(), 1u);
    const auto book = testing_support::ReadXlsx(desktop.started[0].at(1));
    // The columns by their titles in row 1.
    auto column = [&](const std::string& title) {
        for (char c = 'A'; c <= 'G'; ++c) {
            const auto cell = book.cells.find(std::string(1, c) + "1");
            if (cell != book.cells.end() && cell->second.value == title) return std::string(1, c);
        }
        return std::string("?");
    };
    const std::string flag = column("Fehler"), process = column("Vorgang");
    std::vector<std::string> exported;  // the processes of the rows flagged "*"
    for (int row = 2; book.cells.count(flag + std::to_string(row)); ++row)
        if (book.cells.at(flag + std::to_string(row)).value == "*")
            exported.push_back(book.cells.at(process + std::to_string(row)).value);
    EXPECT_EQ(exported, errors);
}

// Local mode: the lines of a terminal that connects in go to the GSM log, its error also as a
// row "GSM-Polling - ..." in the user's log.
TEST_F(ServiceLive, InLocalModeATerminalThatConnectsInReportsIntoTheGsmLog) {
    const int port = loader_test::FreePort();
    IniFileEx->Write("Gprs\\HostPort", port);
    IniFileEx->Write("Gprs\\ServerAcitve", 1);
    platform::TestClock clock;
    auto pump = [&](const std::function<bool()>& done) {
        return WaitUntil([&] {
            if (clock.Sleepers() > 0) clock.Advance(100);
            return done();
        });
    };
    TMainForm& f = Make({"/RUNLOCAL"});
    terminal->ConnectIn("127.0.0.1", port);
    const std::string polling = std::string(kDevice) + " - Terminal polling ...";
    ASSERT_TRUE(pump([&] { return Has(LogLines(*f.GSMRichEdit), polling); }));
    EXPECT_TRUE(Has(LogLines(*f.GSMRichEdit), "Terminal mit IP-Adresse 127.0.0.1 connected ..."));
    EXPECT_FALSE(Has(LogLines(*f.PollingRichEdit), polling));

    // A second terminal refuses a command: the error in the GSM log and in the user's log.
    testing_support::TerminalOptions other = options;
    other.folder = root / "other";
    other.deviceId = "02:00:00:12:AB:CE";
    std::filesystem::create_directories(other.folder);
    testing_support::TerminalSimulator refusing(other);
    refusing.SetFault(TerminalFault::Refuse, testing_support::kCmdFindFirstWide);
    refusing.ConnectIn("127.0.0.1", port);
    ASSERT_TRUE(pump([&] { return !FirstError(LogLines(*f.GSMRichEdit)).empty(); }));
    const AnsiString log = UserDataFolder("Norvale") + "/PROTOCOL.CSV";
    ASSERT_TRUE(pump([&] {
        return testing_support::ReadTextFile(log).find("GSM-Polling - 02:00:00:12:AB:CE - ") !=
               std::string::npos;
    })) << testing_support::ReadTextFile(log);
    EXPECT_TRUE(FirstError(LogLines(*f.PollingRichEdit)).empty());
}
