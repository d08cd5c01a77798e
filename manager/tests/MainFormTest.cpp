// The main window in a root of its own, with scripted boxes: its skeleton; the command line; the
// start check against the service's records; closing (the questions of both modes, the layout,
// page and terminal that come back at the next start); stored values that no longer fit.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ProgramNames.h"
#include "foundation/TIniFileEx.h"
#include "loader/ScLoaderThreadUnit.h"
#include "manager/DataSetGrid.h"
#include "manager/FormTexts.h"
#include "manager/GridColumnEnableDialog.h"
#include "manager/MelquorAboutDialog.h"
#include "manager/QtControls.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/StringTable.h"
#include "testing/FakeUsers.h"

using widget_testing::MainFormFixture;

namespace {

constexpr const char* kA = "00:50:C2:5C:30:01";
constexpr const char* kB = "00:50:C2:5C:30:02";
constexpr const char* kC = "00:50:C2:5C:30:03";

std::string Text(int id) {
    return LoadStr(id);
}
std::string StartBox(int id) {
    return "Taldo Downloader - Programm starten|" + Text(id);
}

// The items of a menu: their texts, "-" for a separator, "(off)" behind a disabled one (a hidden
// one is disabled too).
std::string Items(const QMenu* menu) {
    std::string out;
    for (const QAction* a : menu->actions()) {
        if (!out.empty()) out += "; ";
        out += a->isSeparator() ? std::string("-") : manager::FromQString(a->text());
        if (!a->isSeparator() && !a->isEnabled()) out += " (off)";
    }
    return out;
}

class MainForm : public MainFormFixture {
  protected:
    // The service's record as an installation writes it: its program and start type.
    void ServiceRecord(const AnsiString& image, int start) {
        TRegistryEx registry;
        void* key = registry._OpenKey("SYSTEM\\CurrentControlSet\\Services\\TaldoDownloadService",
                                      true, HKEY_LOCAL_MACHINE, 1);
        registry.WriteString(key, "ImagePath", "\"" + image + "\"");
        registry.WriteInteger(key, "Start", start);
        registry.WriteInteger(key, "Type", 0x10);
        registry.CloseKey(key);
    }
    void NoServiceRecord() {
        TRegistryEx registry;
        if (registry._KeyExists("SYSTEM\\CurrentControlSet\\Services\\TaldoDownloadService",
                                HKEY_LOCAL_MACHINE))
            registry.DeleteKey("SYSTEM\\CurrentControlSet\\Services\\TaldoDownloadService",
                               HKEY_LOCAL_MACHINE);
    }
    int Stored(const AnsiString& path, int fallback = -100) {
        return RegistryEx->Read(path, fallback, HKEY_CURRENT_USER);
    }
};

}  // namespace

TEST_F(MainForm, TheWindowHoldsItsPagesButtonsMenusAndGrid) {
    AddTerminal(kA, 2, "Lager");
    TMainForm& f = Make();
    EXPECT_EQ(f.windowTitle(), "DE Redavu ZudO - Taldo Download");
    EXPECT_EQ(f.size(), QSize(976, 656));

    std::string pages;
    for (int i = 0; i < f.PageControl->count(); ++i)
        pages += manager::FromQString(f.PageControl->tabText(i)) +
                 (f.PageControl->isTabVisible(i) ? "" : " (hidden)") + "; ";
    EXPECT_EQ(pages,
              "Terminalliste; Parameter I; Parameter II; Parameter III; Parameter IV (hidden); "
              "Parameter V (hidden); Einstellungen (Global); Polling (Kommunikation); "
              "GSM (Kommunikation) (hidden); ");
    EXPECT_EQ(f.PageControl->currentIndex(), kTerminalListPage);

    std::string buttons;
    for (QPushButton* b : {f.EinfuegenButton, f.LoeschenButton, f.AendernButton,
                           f.UebernehmenButton, f.VerwerfenButton, f.CloseButton})
        buttons += manager::FromQString(b->text()) + (b->isEnabled() ? "" : " (off)") + "; ";
    EXPECT_EQ(buttons, "&Neu; &Löschen; &Ändern; &Speichern (off); Abbrechen (off); Schließen; ");
    int cancels = 0;
    QObject::connect(f.VerwerfenButton, &QPushButton::clicked, [&] { ++cancels; });
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QTest::keyClick(&f, Qt::Key_Escape);  // disabled: nothing
    f.VerwerfenButton->setEnabled(true);
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);

    std::string menus;
    for (const QAction* top : f.menuBar()->actions())
        menus += manager::FromQString(top->text()) + ": " + Items(top->menu()) + "\n";
    EXPECT_EQ(menus,
              "&Datei: System Login ...; -; Schliessen  ALT+F4\n"
              "&Bearbeiten: Kopieren; Einfügen (off); Überschreiben (off)\n"
              "&Anzeige: &Fehlerprotokoll ...\n"
              "USB - Stick: USB-Stick für Terminal-Download vorbereiten ...; "
              "USB-Stick für 'permanenten' Terminal-Download vorbereiten ... (off); "
              "USB-Stick für 'Archivaktivierung' vorbereiten ...; "
              "USB-Stick für Protokoll-Download vorbereiten ...; -; "
              "Konfiguration auf Datenträger speichern ...; "
              "Software-Update auf Datenträger speichern ...; "
              "Inbetriebnahme/Neu-Initialisierung auf Datenträger speichern ... (off)\n"
              "&Werkzeuge: Weitere Sprachen installieren ...; "
              "&Dienst installieren u. starten...\n"
              "&Language: German (Germany)\n"
              "&Hilfe: Bedienungsanleitung ...; Operating instructions ...; "
              "Bedieningshandleiding ...; Notice d' utilisation ...; "
              "Manual de instrucciones ...; Istruzioni d'uso ...; -; Info über ...\n");
    EXPECT_EQ(Items(f.GridPopupMenu),
              "USB - Stick; -; Kopieren; Einfügen (off); Überschreiben (off); -; "
              "Spalteneditor ...");
    EXPECT_EQ(Items(f.GridUsbStickMenu),
              "USB-Stick für Terminal-Download vorbereiten ...; "
              "USB-Stick für 'permanenten' Terminal-Download vorbereiten ...; -; "
              "Konfiguration auf Datenträger speichern ...; "
              "Software-Update auf Datenträger speichern ...; "
              "Inbetriebnahme/Neu-Initialisierung auf Datenträger speichern ... (off)");
    EXPECT_EQ(f.KopierenMenuItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Insert));
    EXPECT_EQ(f.EinfuegenMenuItem->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_Insert));
    EXPECT_EQ(f.UeberschreibenMenuItem->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_Delete));

    // The grid: the 18 columns with the fields' labels, the row of the table.
    manager::TQtDBGrid grid(*f.TerminalListeGrid);
    EXPECT_EQ(grid.Name(), "TerminalListeGrid");
    ASSERT_EQ(grid.ColumnCount(), 18);
    std::string titles;
    for (int i = 0; i < grid.ColumnCount(); ++i) titles += grid.Columns(i).TitleCaption() + "; ";
    EXPECT_EQ(titles,
              "Geräte-ID; Bezeichnung; Verbindungsart; Letzter kompletter Datenabruf; "
              "Konfiguration übertragen; Software Update übertragen; Sprache; Timezone [sek.]; "
              "Mit Sommerzeit; Sommerzeit [sek.]; IP-Adresse; Subnet-Maske; Default-Gateway; "
              "TCP-Datenport; min. freier Speicherplatz [Bytes]; Globaler Transferpfad; "
              "Start des letzten Datenabrufs; Transferpath; ");
    const QAbstractItemModel* model = f.TerminalListeGrid->model();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), kA);
    EXPECT_EQ(model->index(0, 1).data().toString(), "Lager");
    EXPECT_EQ(model->index(0, 2).data().toString(), "TCP/IP");
    EXPECT_EQ(f.TerminalListeGrid->CurrentRow(), 0);

    // The logs: read-only, monospace, no wrap, no undo history of the lines.
    for (QPlainTextEdit* log : {f.PollingRichEdit, f.GSMRichEdit}) {
        EXPECT_TRUE(log->isReadOnly());
        EXPECT_FALSE(log->document()->isUndoRedoEnabled());
        EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(log->font().pixelSize(), 12);
    }
    // Service mode: the tray icon where the desktop has a tray (offscreen there is none).
    EXPECT_FALSE(f.RunLocal);
    EXPECT_FALSE(f.LoaderThread);
}

TEST_F(MainForm, TheCommandLineChoosesModeAndLogin) {
    struct Case {
        std::vector<AnsiString> arguments;
        bool local;
        int login;
    };
    const Case cases[] = {
        {{}, false, 0},       {{"/runlocal"}, true, 0},         {{"/RUNLOCALX"}, false, 0},
        {{"/qzm"}, false, 1}, {{"/QZM", "/RunLocal"}, true, 1}, {{"RUNLOCAL", "/QZM2"}, false, 0},
    };
    for (const Case& c : cases) {
        const std::string name = ::testing::PrintToString(c.arguments);
        ServiceLoginEnabled = 0;
        TMainForm& f = Make(c.arguments);
        EXPECT_EQ(f.RunLocal, c.local) << name;
        EXPECT_EQ(static_cast<bool>(f.LoaderThread), c.local) << name;
        EXPECT_EQ(ServiceLoginEnabled, c.login) << name;
        form.reset();
    }
}

// The service is checked only when it has work and is used; what the check finds goes into a
// box, a running service into LastAliveTime; the ini file is registered for the service.
TEST_F(MainForm, TheStartCheckReportsTheServiceAsTheRecordsShowIt) {
    const AnsiString expected = ExpectedServiceImagePath();
    ASSERT_EQ(expected, programFolder + "/TaldoDownloadServV353");
    const AnsiString elsewhere = root / "old/TaldoDownloadServV353";
    struct Case {
        const char* what;
        int kind;          // of the one terminal row
        AnsiString image;  // "" for no record
        int start;         // start type
        std::vector<AnsiString> arguments;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"not installed", 2, "", 0, {}, {StartBox(50101)}},
        {"another program", 2, elsewhere, 3, {}, {StartBox(60997)}},
        {"another program, automatic", 0, elsewhere, 2, {}, {StartBox(60997)}},
        {"the expected program, on demand, stopped", 2, expected, 3, {}, {StartBox(50101)}},
        {"disabled", 2, expected, 4, {}, {}},
        {"disabled elsewhere", 2, elsewhere, 4, {}, {}},
        {"every terminal of kind 9", 9, "", 0, {}, {}},
        {"local mode", 2, "", 0, {"/RUNLOCAL"}, {}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(TableFile());
        AddTerminal(kA, c.kind);
        NoServiceRecord();
        if (!c.image.empty()) ServiceRecord(c.image, c.start);
        TMainForm& f = Make(c.arguments);
        const size_t before = boxes->Boxes().size();
        f.ProgrammStartTimerTimer();
        const std::vector<std::string> all = Boxes();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  c.boxes)
            << c.what;
        EXPECT_EQ(f.LastAliveTime, 0.0) << c.what;
        EXPECT_FALSE(f.ProgrammStartTimer->isActive()) << c.what;
        form.reset();
    }
    // Every start as root registered the program's ini file for the service.
    EXPECT_EQ(ServiceIniFileName(), IniFileEx->FileName);
}

TEST_F(MainForm, WithoutRootTheIniFileIsNotRegisteredAndTheStartSaysSo) {
    testing_support::FakeUsers users;
    users.euid = 1000;
    SetUserDatabase(&users);
    AddTerminal(kA, 9);
    Make().ProgrammStartTimerTimer();
    EXPECT_EQ(Boxes(), std::vector<std::string>{StartBox(60995)});
    EXPECT_EQ(boxes->Boxes().at(0).style & 0xF0, unsigned{MB_ICONINFORMATION});
    EXPECT_FALSE(RegistryEx->ValueExists("TaldoDownloadService", "Service\\IniFilePath",
                                         HKEY_LOCAL_MACHINE));
    form.reset();
    // Once it is registered, the start asks no more.
    users.euid = 0;
    Make().ProgrammStartTimerTimer();
    users.euid = 1000;
    form.reset();
    Make().ProgrammStartTimerTimer();
    EXPECT_EQ(Boxes().size(), 1u);
    SetUserDatabase(nullptr);
}

// Until the program's ini file is registered for the service it starts from the service's own
// settings file: every value the program has not set yet, also one the service writes before the
// registration; a value the program has set stays. Once registered, nothing is taken over.
TEST_F(MainForm, TheIniFileRegisteredForTheServiceStartsFromTheServicesSettings) {
    const std::string files = root / "files";
    std::filesystem::create_directories(files);
    TIniFileEx service(data + "/TaldoDownload.INI");
    service.Write("Allgemein\\TransferVerzeichnis", files);
    service.Write("Allgemein\\PollingZyklusProTerminalSek", 7);
    service.Write("Allgemein\\WarngrenzeFuerDownloadTage", 4);
    service.Write("Protocol\\TaldoDownloadService\\RowCurrent", 5);
    IniFileEx->Write("Allgemein\\WarngrenzeFuerDownloadTage", 9);  // the program's own

    TMainForm& f = Make();
    EXPECT_EQ(manager::FromQString(f.TransferFolderEdit->text()), files);
    EXPECT_EQ(manager::FromQString(f.PollingZyklusEdit->text()), "7");
    EXPECT_EQ(manager::FromQString(f.WarngrenzeEdit->text()), "9");
    service.Write("Protocol\\TaldoDownloadService\\RowCurrent", 6);     // known already
    service.Write("Protocol\\TaldoDownloadService\\ColumnWidth", 300);  // new
    f.ProgrammStartTimerTimer();
    ASSERT_EQ(ServiceIniFileName(), IniFileEx->FileName);
    EXPECT_EQ(IniFileEx->Read("Allgemein\\TransferVerzeichnis", ""), files);
    EXPECT_EQ(IniFileEx->Read("Allgemein\\PollingZyklusProTerminalSek", 0), 7);
    EXPECT_EQ(IniFileEx->Read("Allgemein\\WarngrenzeFuerDownloadTage", 0), 9);
    EXPECT_EQ(IniFileEx->Read("Protocol\\TaldoDownloadService\\RowCurrent", 0), 5);
    EXPECT_EQ(IniFileEx->Read("Protocol\\TaldoDownloadService\\ColumnWidth", 0), 300);
    form.reset();

    service.Write("Allgemein\\USBStickUploadIdent", "SERVICE");
    Make();
    EXPECT_EQ(IniFileEx->Read("Allgemein\\USBStickUploadIdent", ""), "++PRESET++");
}

// Service mode asks only while "&Speichern" is enabled; what the operator left (page, terminal,
// columns, window) is there again at the next start.
TEST_F(MainForm, ClosingKeepsPageTerminalAndLayoutForTheNextStart) {
    AddTerminal(kA, 2, "A");
    AddTerminal(kB, 2, "B");
    AddTerminal(kC, 2, "C");
    TMainForm& f = Make();
    EXPECT_EQ(f.CurrentMacAddress, kA);  // nothing stored: the first row
    f.PageControl->setCurrentIndex(kPollingPage);
    f.TerminalListeGrid->setCurrentIndex(f.TerminalListeGrid->model()->index(1, 0));
    EXPECT_EQ(f.Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString(), kB);
    f.CurrentMacAddress = kB;  // as a click on the row sets it
    {
        manager::TQtDBGrid grid(*f.TerminalListeGrid);
        grid.Columns(1).SetIndex(5);
        grid.FindItemID(7)->SetVisible(false);
        grid.FindItemID(0)->SetWidth(150);
    }
    f.move(40, 30);
    f.resize(900, 600);

    f.UebernehmenButton->setEnabled(true);  // an edit is open
    boxes->Answer(IDNO);
    EXPECT_FALSE(f.close());
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Taldo Downloader - Programm schließen|" + Text(60694)});
    EXPECT_EQ(Stored("Allgemein\\LastActivePageIndex"), kTerminalListPage);  // as read at start
    f.UebernehmenButton->setEnabled(false);
    EXPECT_TRUE(f.close());
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Stored("Allgemein\\LastActivePageIndex"), kPollingPage);
    EXPECT_EQ(RegistryEx->Read("Allgemein\\LastMacAddress", "", HKEY_CURRENT_USER), kB);
    form.reset();

    TMainForm& again = Make();
    EXPECT_EQ(again.PageControl->currentIndex(), kPollingPage);
    EXPECT_EQ(again.CurrentMacAddress, kB);
    EXPECT_EQ(again.Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString(), kB);
    EXPECT_EQ(again.TerminalListeGrid->CurrentRow(), 1);
    manager::TQtDBGrid grid(*again.TerminalListeGrid);
    EXPECT_EQ(grid.Columns(5).ID(), 1);
    EXPECT_FALSE(grid.FindItemID(7)->Visible());
    EXPECT_EQ(grid.FindItemID(0)->Width(), 150);
    EXPECT_EQ(again.size(), QSize(900, 600));
    EXPECT_EQ(again.pos(), QPoint(40, 30));
}

TEST_F(MainForm, ClosingInLocalModeAsksAndEndsTheLoaderOnYes) {
    TMainForm& f = Make({"/RUNLOCAL"});
    std::shared_ptr<ScLoaderThread> loader = f.LoaderThread;
    ASSERT_TRUE(loader);
    boxes->Answer(IDNO);
    EXPECT_FALSE(f.close());
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Taldo Downloader - Programm schließen|" + Text(50088)});
    EXPECT_EQ(loader->State(), 1);
    boxes->Answer(IDYES);
    EXPECT_TRUE(CloseForm());
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(loader->State(), 2);
    EXPECT_EQ(Stored("Allgemein\\LastActivePageIndex"), kTerminalListPage);
}

// A stored page that is out of range or never shown gives the terminal list; a stored column
// order naming columns the grid lacks moves those it has; a stored terminal that no row has gives
// the first row.
TEST_F(MainForm, StoredValuesThatNoLongerFitGiveWayToTheDefaults) {
    AddTerminal(kA);
    AddTerminal(kB);
    const std::pair<int, int> pages[] = {{99, kTerminalListPage},
                                         {-1, kTerminalListPage},
                                         {kParameter4Page, kTerminalListPage},
                                         {kParameter5Page, kTerminalListPage},
                                         {kGsmPage, kTerminalListPage},
                                         {kGlobalSettingsPage, kGlobalSettingsPage}};
    for (const auto& [stored, shown] : pages) {
        RegistryEx->Write("Allgemein\\LastActivePageIndex", stored, HKEY_CURRENT_USER);
        EXPECT_EQ(Make().PageControl->currentIndex(), shown) << stored;
        form.reset();
    }

    RegistryEx->Write("Allgemein\\LastMacAddress", "00:50:C2:5C:30:99", HKEY_CURRENT_USER);
    RegistryEx->Write("Grids\\TerminalListeGrid\\ColumnSequence\\0", 17, HKEY_CURRENT_USER);
    RegistryEx->Write("Grids\\TerminalListeGrid\\ColumnSequence\\1", 99, HKEY_CURRENT_USER);
    RegistryEx->Write("Grids\\TerminalListeGrid\\ColumnSequence\\2", 0, HKEY_CURRENT_USER);
    RegistryEx->Write("Grids\\TerminalListeGrid\\ColumnVisibility\\99", 0, HKEY_CURRENT_USER);
    TMainForm& f = Make();
    EXPECT_EQ(f.CurrentMacAddress, kA);
    EXPECT_EQ(f.TerminalListeGrid->CurrentRow(), 0);
    manager::TQtDBGrid grid(*f.TerminalListeGrid);
    ASSERT_EQ(grid.ColumnCount(), 18);
    EXPECT_EQ(grid.Columns(0).ID(), 17);
    EXPECT_EQ(grid.Columns(2).ID(), 0);
    for (int i = 0; i < grid.ColumnCount(); ++i) EXPECT_TRUE(grid.Columns(i).Visible()) << i;
}

// The window hides into the tray icon when minimised, and a double click on the icon brings it
// back (offscreen there is no tray: the icon is made visible by hand).
TEST_F(MainForm, MinimisedIntoTheTrayAndBackByADoubleClick) {
    TMainForm& f = Make();
    f.TrayIcon->setVisible(true);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.showMinimized();
    EXPECT_TRUE(widget_testing::WaitUntil([&] { return !f.isVisible(); }));
    emit f.TrayIcon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
}

// The about box and the column dialog open over the window; the column dialog works on the
// terminal grid.
TEST_F(MainForm, TheAboutBoxAndTheColumnDialogOpen) {
    TMainForm& f = Make();
    bool about = false;
    widget_testing::OnNextModal([&](QWidget* w) {
        about = dynamic_cast<TMelquorAboutForm*>(w) != nullptr;
        w->close();
    });
    f.Infober1->trigger();
    EXPECT_TRUE(about);
    int rows = 0;
    widget_testing::OnNextModal([&](QWidget* w) {
        auto* form = dynamic_cast<TGridColumnEnableForm*>(w);
        if (form) rows = form->CheckListBox->count();
        w->close();
    });
    f.Spalteneditor1->trigger();
    EXPECT_EQ(rows, 18);
}
