// The main window's live messages in a root of its own: what each message of the service's pipe
// does to the logs, the grid, the tray icon, the window and its boxes (through the window's real
// client thread); the popups and the tray icon on the platform's test clock; the reports of a
// local worker thread with their error rows; the refresh of the terminal list (editing, a
// horizontal scroll, files that fail to load); and the "&Fehlerprotokoll ..." item of both modes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataFolders.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Tools.h"
#include "foundation/Tprotocol.h"
#include "manager/DataSetGrid.h"
#include "manager/FehlerProtocolForm.h"
#include "manager/FehlerProtocolTable.h"
#include "manager/QtControls.h"
#include "manager/ServiceClientThreadUnit.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/ServicePipeClient.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Clock.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"
#include "testing/DrivenClock.h"
#include "testing/FileHolder.h"

using widget_testing::LogLines;
using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kA = "00:50:C2:5C:30:01";
constexpr const char* kB = "00:50:C2:5C:30:02";
constexpr const char* kC = "00:50:C2:5C:30:03";
const std::string kId = "00:50:C2:5C:30:00 - ";

// The rows of a log: "flag|process|message|extended" each (none when there is no file).
Lines Rows(const AnsiString& file) {
    if (!std::filesystem::exists(file)) return {};
    platform::MemTable table;
    DefineProtocolTable(table);
    LoadProtocolFile(table, file);
    Lines rows;
    for (table.First(); !table.Eof(); table.Next())
        rows.push_back(table.FieldByName("ErrorFlag").AsString() + "|" +
                       table.FieldByName("Process").AsString() + "|" +
                       table.FieldByName("Message").AsString() + "|" +
                       table.FieldByName("ExtendedMsg").AsString());
    return rows;
}
AnsiString UserLog() {
    return UserDataFolder("Norvale") + "/PROTOCOL.CSV";
}
AnsiString DefaultLog() {
    return ApplicationDataFolder() + "/PROTOCOL.CSV";
}

// A worker of the local kind (neither the client thread nor a client of the loader's server):
// runs its script once on its own thread, then ends.
class ScriptedThread : public TThreadEx {
  public:
    ScriptedThread(TFormEx* owner, const AnsiString& name,
                   std::function<void(ScriptedThread&)> script)
        : TThreadEx(owner, name, 0), script_(std::move(script)) {
        startEndMessages_ = 0;
        Resume();
    }
    using TThreadEx::SyncExceptionMessage;
    using TThreadEx::SyncExceptionMessageMaxErrors;
    using TThreadEx::SyncMessage;
    using TThreadEx::SyncMessageBreak;
    using TThreadEx::SyncNoErrors;

  protected:
    void ExecuteEx() override {
        script_(*this);
        Terminate();
    }

  private:
    std::function<void(ScriptedThread&)> script_;
};

class LiveWindow : public MainFormFixture {
  protected:
    // The window in service mode; its pipe admits this test's account, and the test holds the
    // service's end.
    TMainForm& MakeWithPipe() {
        IniFileEx->Write("Service\\SystemAccount", false);
        IniFileEx->Write("Service\\AccountName", AnsiString(::getpwuid(::geteuid())->pw_name));
        TMainForm& f = Make();
        client = manager_testing::OpenServicePipe();
        EXPECT_TRUE(client);
        return f;
    }
    // Writes a message as the service does, then a mark, and waits until the polling log shows
    // the mark: the window has handled every report of the message.
    void Send(const std::string& message) {
        client->Write(message);
        const std::string mark = "mark " + std::to_string(++marks);
        client->Write("M#" + mark);
        ASSERT_TRUE(WaitUntil([&] {
            const Lines lines = LogLines(*form->PollingRichEdit);
            return !lines.empty() && lines.back() == mark;
        })) << message.substr(0, 30);
    }
    // A log without the marks.
    static Lines Listed(QPlainTextEdit& edit) {
        Lines lines;
        for (const std::string& line : LogLines(edit))
            if (line.rfind("mark ", 0) != 0) lines.push_back(line);
        return lines;
    }
    void ClearLogs() {
        manager::TQtRichEdit(*form->PollingRichEdit).Clear();
        manager::TQtRichEdit(*form->GSMRichEdit).Clear();
    }
    std::string Cursor() {
        return form->Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString();
    }
    int GridRows() { return form->TerminalListeGrid->model()->rowCount(); }

    std::unique_ptr<TNamedPipe> client;
    int marks = 0;
};

}  // namespace

// Each kind of message through the window's client thread, as one table: the lines of both logs,
// and what else it changes.
TEST_F(LiveWindow, EachServiceMessageShowsAsItsKindSays) {
    AddTerminal(kA);
    TMainForm& f = MakeWithPipe();
    ASSERT_TRUE(client);
    ASSERT_TRUE(f.ClientThread);
    EXPECT_EQ(f.TrayImageIndex, 0);
    // The line as listed: its blanks at the end trimmed.
    std::string readError = "!ServiceClient - PipeRead " + EWin32ErrorEx(ERROR_MORE_DATA).Message;
    readError.erase(readError.find_last_not_of(' ') + 1);
    const struct {
        std::string sent;
        Lines polling, gsm;
        std::function<void()> before, after;
    } cases[] = {
        {"A#live", {}, {}, nullptr, [&] { EXPECT_GT(f.LastAliveTime, 0.0); }},
        {"B#", {"----"}, {}, nullptr, nullptr},
        {"B~", {}, {"----"}, nullptr, nullptr},
        {"D#t", {"t"}, {}, nullptr, nullptr},
        {"M#t", {"t"}, {}, nullptr, nullptr},
        {"Q#t", {"t"}, {}, nullptr, nullptr},
        {"M~t", {}, {"t"}, nullptr, nullptr},
        {"E#" + kId + "t", {"!t"}, {}, nullptr, [&] { EXPECT_GT(f.LastMessageTime, 0.0); }},
        {"E~" + kId + "t", {}, {"!t"}, nullptr, nullptr},
        // Shorter than a device id and " - ": an empty error line.
        {"E#00:50:C2:5C:30:00", {"!"}, {}, nullptr, nullptr},
        // Longer than 1000 bytes: the read's error, as the client thread's own.
        {"M#" + std::string(999, 'z'), {readError}, {}, nullptr, nullptr},
        // A terminal that another program wrote meanwhile appears; the cursor stays.
        {"R#efresh",
         {},
         {},
         [&] {
             ASSERT_TRUE(f.Tabellen->TaldoTerminals.Locate("MACAddress", platform::Variant(kA)));
             f.CurrentMacAddress = kA;
             AddTerminal(kB);
             EXPECT_EQ(GridRows(), 1);
         },
         [&] {
             EXPECT_EQ(GridRows(), 2);
             EXPECT_EQ(Cursor(), kA);
             EXPECT_EQ(f.TerminalListeGrid->CurrentRow(), 0);
         }},
        // The service's polling thread gave up: icon 0 at once, the window in front, the box.
        {"X#t",
         {"!t"},
         {},
         [&] {
             f.LastAliveTime = Now();
             f.LastMessageTime = 0;
             f.RefreshTrayIcon();
             EXPECT_EQ(f.TrayImageIndex, 2);
             f.show();
             f.showMinimized();
         },
         [&] {
             EXPECT_EQ(f.TrayImageIndex, 0);
             EXPECT_TRUE(f.isVisible());
             EXPECT_FALSE(f.isMinimized());
             EXPECT_EQ(Boxes(), Lines{"Taldo Downloader - Service-Client|t"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.substr(0, 30));
        ClearLogs();
        if (c.before) c.before();
        Send(c.sent);
        EXPECT_EQ(Listed(*f.PollingRichEdit), c.polling);
        EXPECT_EQ(Listed(*f.GSMRichEdit), c.gsm);
        if (c.after) c.after();
    }
    // The service writes its own error rows; the window writes none.
    EXPECT_EQ(Rows(UserLog()), Lines{});
    EXPECT_EQ(Rows(DefaultLog()), Lines{});
}

// The popups of service errors on the test clock: a text pops up once, again only after more
// than a minute without it; the window comes to the front each time.
TEST_F(LiveWindow, AServiceErrorWithAPopupTextShowsItsBoxOncePerMinute) {
    platform::TestClock clock;
    TMainForm& f = MakeWithPipe();
    ASSERT_TRUE(client);
    const std::string caption = "Taldo Downloader - Meldung von Dienst|";
    const AnsiString arp = LoadStr(50121) + "Zeitüberschreitung";
    const struct {
        int at;  // seconds from the start
        std::string text;
        Lines boxes;  // those shown at this step
    } steps[] = {
        {0, LoadStr(50123), {caption + "Inbetriebnahme nicht möglich"}},
        {20, LoadStr(50123), {}},
        {25, arp, {caption + arp.substr(1)}},
        {80, LoadStr(50123), {}},  // a minute after the last
        {141, LoadStr(50123), {caption + "Inbetriebnahme nicht möglich"}},
        {150, arp, {caption + arp.substr(1)}},
    };
    int now = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        clock.Advance((s.at - now) * 1000);
        now = s.at;
        f.hide();
        const size_t before = Boxes().size();
        Send("E#" + kId + s.text);
        const Lines all = Boxes();
        EXPECT_EQ(Lines(all.begin() + static_cast<long>(before), all.end()), s.boxes);
        EXPECT_EQ(f.isVisible(), !s.boxes.empty());
    }
    // Each is listed as the error it is.
    const Lines listed = Listed(*f.PollingRichEdit);
    ASSERT_EQ(listed.size(), 8u);
    EXPECT_EQ(listed[0], "!@Inbetriebnahme nicht möglich");
    EXPECT_EQ(listed[2], "!@TCP/IP ARP-Cache löschen");
    EXPECT_EQ(listed[3], "!Zeitüberschreitung");
}

// The tray icon on the test clock: alive while "A" came within 30 s, with an error within 30 s
// index 1; without "A" for 30 s index 0, also after errors.
TEST_F(LiveWindow, TheTrayIconFollowsTheServicesSignsOfLifeAndErrors) {
    platform::TestClock clock;
    TMainForm& f = MakeWithPipe();
    ASSERT_TRUE(client);
    const struct {
        int at;
        std::string sent;  // empty: only the timer ticks
        int index;
    } steps[] = {
        {0, "", 0},  // nothing from the service yet
        {1, "A#live", 2},
        {10, "E#" + kId + "Kommunikationsport öffnen", 1},
        {29, "A#live", 1},
        {41, "", 2},  // the error lies 31 s back
        {58, "E#" + kId + "x", 1},
        {60, "", 0},  // the last "A" lies 31 s back
        {61, "A#live", 1},
        {89, "", 2},
    };
    int now = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        clock.Advance((s.at - now) * 1000);
        now = s.at;
        if (!s.sent.empty()) Send(s.sent);
        f.RefreshTimerTimer();
        EXPECT_EQ(f.TrayImageIndex, s.index);
    }
    EXPECT_EQ(Listed(*f.PollingRichEdit)[0], "!Kommunikationsport öffnen");
}

// A local worker's reports: its lines in the polling log, its errors without the device id and
// with their rows in the user's log, its end after too many errors with the row in the default
// log, the icon 0 and the box captioned with its name.
TEST_F(LiveWindow, ALocalWorkersReportsGoToThePollingLogAndItsErrorsIntoTheLogs) {
    TMainForm& f = Make();
    std::shared_ptr<ScriptedThread> worker =
        TThreadEx::Create<ScriptedThread>(&f, "Terminal-Polling", [&](ScriptedThread& t) {
            t.SyncMessage(kId + "Terminal polling ...");
            t.SyncMessageBreak();
            t.SyncExceptionMessage(kId + "Kommunikationsport öffnen\nDetail\nRest\nmehr");
            t.SyncNoErrors("");
            t.SyncExceptionMessageMaxErrors(LoadStr(50014));
        });
    f.LastAliveTime = Now();
    f.RefreshTrayIcon();
    ASSERT_TRUE(WaitUntil([&] { return worker->State() == 2; }));
    EXPECT_EQ(LogLines(*f.PollingRichEdit),
              (Lines{kId + "Terminal polling ...", "----", "!Kommunikationsport öffnen", "!Detail",
                     "!Rest", "!mehr", "!" + LoadStr(50014)}));
    EXPECT_EQ(LogLines(*f.GSMRichEdit), Lines{});
    EXPECT_EQ(Rows(UserLog()), (Lines{"*|Terminal-Polling - " + kId +
                                      "Kommunikationsport öffnen|Detail|Rest, mehr"}));
    EXPECT_EQ(Rows(DefaultLog()), (Lines{"*|Terminal-Polling - Beendet|" + LoadStr(50014) + "|"}));
    EXPECT_EQ(Boxes(), Lines{"Taldo Downloader - Terminal-Polling|" + LoadStr(50014)});
    EXPECT_EQ(f.TrayImageIndex, 0);
    EXPECT_EQ(f.LastMessageTime, 0.0);  // only the service's errors count for the icon
}

// No reload while an edit is open, nor while the grid stays scrolled within 5 minutes of a
// horizontal scroll; scrolled back, or 5 minutes later, it reloads.
TEST_F(LiveWindow, ARefreshWaitsForTheEditAndForAScrolledGrid) {
    AddTerminal(kA, 2, "Lager");
    platform::TestClock clock;
    TMainForm& f = Make();
    f.resize(600, 400);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QScrollBar* bar = f.TerminalListeGrid->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    int terminals = 1;
    // Another program adds a terminal; the refresh shows it or not.
    auto refreshShowsANewRow = [&]() {
        AddTerminal("00:50:C2:5C:40:" + std::to_string(10 + terminals));
        ++terminals;
        f.Refresh();
        return GridRows() == terminals;
    };

    f.TerminalListeGrid->setEnabled(false);  // an edit is open
    EXPECT_FALSE(refreshShowsANewRow());
    f.TerminalListeGrid->setEnabled(true);
    f.Refresh();
    EXPECT_EQ(GridRows(), terminals);

    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    clock.Advance(299 * 1000);
    EXPECT_FALSE(refreshShowsANewRow());
    clock.Advance(2 * 1000);
    EXPECT_TRUE(refreshShowsANewRow());
    EXPECT_EQ(bar->value(), scrolled);   // the reload keeps the operator's place
    EXPECT_TRUE(refreshShowsANewRow());  // which is no scroll of theirs

    bar->setValue(bar->value() + 1);  // scrolled again: 5 minutes more
    clock.Advance(60 * 1000);
    EXPECT_FALSE(refreshShowsANewRow());
    bar->setValue(0);  // back to the left: at once
    EXPECT_TRUE(refreshShowsANewRow());
}

// A refresh whose load fails keeps rows, cursor and the open table; the next good file loads.
TEST_F(LiveWindow, AFailedRefreshKeepsTheListAndTheNextGoodOneLoads) {
    AddTerminal(kA);
    AddTerminal(kB);
    AddTerminal(kC);
    TMainForm& f = Make();
    const std::string file = TableFile();
    const std::string good = testing_support::ReadTextFile(file);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<testing_support::FileHolder>()> spoil;
    } cases[] = {
        {"missing file",
         [&] {
             std::filesystem::remove(file);
             return nullptr;
         }},
        {"file that does not parse",
         [&] {
             testing_support::WriteTextFile(file, good.substr(0, good.size() - 30));
             return nullptr;
         }},
        {"lock file held by another process",
         [&] {
             auto holder = testing_support::FileHolder::Locking(platform::LockFileOf(file));
             EXPECT_TRUE(holder->Opened());
             return holder;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::WriteTextFile(file, good);
        f.CurrentMacAddress = kB;
        f.Refresh();
        std::unique_ptr<testing_support::FileHolder> holder = c.spoil();
        testing_support::OnDrivenClock([&] { f.Refresh(); });
        EXPECT_TRUE(f.Tabellen->TaldoTerminals.Active());
        EXPECT_EQ(GridRows(), 3);
        EXPECT_EQ(Cursor(), kB);
        EXPECT_EQ(f.TerminalListeGrid->CurrentRow(), 1);
        EXPECT_EQ(f.TerminalListeGrid->model()->index(2, 0).data().toString(), kC);

        holder.reset();
        testing_support::WriteTextFile(file, good);
        AddTerminal("00:50:C2:5C:30:00");  // sorts first
        f.Refresh();
        EXPECT_EQ(GridRows(), 4);
        EXPECT_EQ(Cursor(), kB);
        EXPECT_EQ(f.TerminalListeGrid->CurrentRow(), 2);
    }
}

// "&Fehlerprotokoll ..." shows the service's log in service mode and the program's own in local
// mode; a log that is not there is the viewer's error in the application's box.
TEST_F(LiveWindow, TheErrorLogItemOpensTheLogOfTheMode) {
    ProtocolError(nullptr, "Terminal-Polling - Dienst", "d", "", "TaldoDownloadService",
                  AllUserDataFolder("Norvale"));
    ProtocolError(nullptr, "Programm", "p", "", "", UserDataFolder("Norvale"));
    auto shown = [&](TMainForm& f) {
        std::string process;
        widget_testing::OnNextModal([&](QWidget* w) {
            auto* viewer = dynamic_cast<TFehlerProtocolForm*>(w);
            if (viewer) process = viewer->ProcessEdit->text().toStdString();
            w->close();
        });
        EXPECT_TRUE(f.Fehlerprotokoll1->isEnabled());
        f.Fehlerprotokoll1->trigger();
        return process;
    };
    EXPECT_EQ(shown(Make()), "Terminal-Polling - Dienst");
    form.reset();
    EXPECT_EQ(shown(Make({"/RUNLOCAL"})), "Programm");
    form.reset();

    std::filesystem::remove(AllUserDataFolder("Norvale") + "/PROTOCOL-TaldoDownloadService.CSV");
    TMainForm& f = Make();
    f.Fehlerprotokoll1->trigger();
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), "Taldo Downloader|" + LoadStr(1005));
}
