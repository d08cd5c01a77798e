// The main window: construction, components and menus, the start check, the single instance,
// closing.
#include "manager/MainUnit.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Processes.h"
#include "foundation/ProgramNames.h"
#include "foundation/Services.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "loader/ScLoaderThreadUnit.h"
#include "manager/ControlTools.h"
#include "manager/DataSetGrid.h"
#include "manager/FormTexts.h"
#include "manager/GridColumnEnableDialog.h"
#include "manager/MainThreadGlue.h"
#include "manager/MelquorAboutDialog.h"
#include "manager/OneInstance.h"
#include "manager/QtControls.h"
#include "manager/RecordBinder.h"
#include "manager/ServiceClientThreadUnit.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"

// Set to 1 by the /QZM argument in the constructor; it is never reset in this file.
int ServiceLoginEnabled = 0;

namespace {

// The same name is used for the registry value of the service's ini path and for the service and
// process queries in ProgrammStartTimerTimer.
constexpr const char* kServiceName = "TaldoDownloadService";
constexpr const char* kInstanceName = "17.08.2006-TaldoDownlaod";
constexpr int kMainWidth = 976;
constexpr int kMainHeight = 656;
constexpr int kNeverPolled = 9;  // VerbindungsArt of a terminal never polled

// Joins the application title, " - " and the loaded string: title "T" and string "S" give "T - S".
AnsiString Caption(int id) {
    return platform::ApplicationTitle() + " - " + LoadStr(id);
}

}  // namespace

// Each argument is upper-cased and compared whole, so "/runlocal" sets RunLocal but "/RUNLOCAL=1"
// sets nothing; unknown arguments are ignored and repeated ones are harmless.
TCommandLine ParseCommandLine(const std::vector<AnsiString>& arguments) {
    TCommandLine line;
    for (const AnsiString& argument : arguments) {
        const AnsiString upper = UpperCase(argument);
        if (upper == "/RUNLOCAL") line.RunLocal = true;
        if (upper == "/QZM") line.ServiceLogin = true;
    }
    return line;
}

// Keeps the stored index only if it names an existing, visible tab. With nine tabs, a stored 2 on
// a visible tab stays 2, while a stored 12, a negative value or the index of a hidden tab gives
// kTerminalListPage.
int StartPageIndex(int stored, const std::vector<bool>& shown) {
    const bool valid = stored >= 0 && stored < static_cast<int>(shown.size()) &&
                       shown[static_cast<size_t>(stored)];
    return valid ? stored : kTerminalListPage;
}

// Column order of the terminal grid; FieldIndexes maps these names to the indexes of
// TaldoTerminals. The function-local static is built on first call and shared afterwards.
const std::vector<AnsiString>& TerminalGridFields() {
    static const std::vector<AnsiString> fields{"MACAddress",
                                                "Bezeichnung",
                                                "VerbindungsArtAnzeige",
                                                "LastCompleteDownLoad",
                                                "TransmitConfig",
                                                "TransmitUpdate",
                                                "Language",
                                                "TimeZone",
                                                "DayLightSaving",
                                                "DayLightSavingsBias",
                                                "IPAddress",
                                                "SubnetMask",
                                                "DefaultGateway",
                                                "TCPDatenPort",
                                                "DiskFreeBytesMin",
                                                "GlobalTransferPath",
                                                "DownLoadBegin",
                                                "TransferPath"};
    return fields;
}

// ---------------------------------------------------------------------------------------------
// Construction

TMainForm::TMainForm(const std::vector<AnsiString>& arguments, QWidget* owner)
    : QMainWindow(owner), TFormEx() {
    // 1. The form resource; Qt's own texts in the language of the program's.
    manager::FollowLanguageWithQtTexts();
    // Runs first because every later step dereferences widgets it creates: PageControl,
    // TerminalListeGrid, TrayIcon and the two timers.
    CreateComponents();

    // 2. Fields.
    const AnsiString title = platform::ApplicationTitle();
    // Created here but only enabled after the tables are open and upgraded.
    OneInstance = std::make_unique<manager::TOneInstance>(kInstanceName);
    OneInstance->Caption = title + " - " + LoadStr(60999);
    OneInstance->Text = title + " - " + LoadStr(60998);
    // The handler throws EUserAbort. If that happens during construction, the catch block below
    // stops the timers, finalizes the threads and rethrows.
    OneInstance->OnAnotherInstance = [this] { OneInstanceAnotherInstance(); };
    OneInstance->OnBringToFront = [this] { BringToFront(); };
    RunLocal = false;
    TintDhcpAddresses = false;
    LastHorzScrollTime = EncodeDate(9999, 12, 31);

    // 3.
    TThreadEx::Initialize();
    try {
        // 4.
        PopupTimes.clear();
        // Seeded from the UTC clock in milliseconds, so each start gets a different sequence.
        Random.seed(static_cast<std::mt19937::result_type>(platform::CurrentClock().UtcMs()));

        // 5.
        HookTerminalGrid();

        // 6. The tables and the upgrade, before the single-instance test.
        Tabellen = std::make_unique<TTabellen>(&TablesMutex);
        // The model below takes its field indexes after Upgrade, so they match the upgraded table
        // layout.
        Tabellen->OpenTables(true);
        Tabellen->Upgrade();
        TerminalModel = std::make_unique<manager::TDataSetModel>(
            Tabellen->TaldoTerminals,
            manager::FieldIndexes(Tabellen->TaldoTerminals, TerminalGridFields()));
        // The grid keeps a raw pointer into TerminalModel; the destructor resets the model before
        // the tables it reads.
        TerminalListeGrid->SetDataSetModel(TerminalModel.get());

        // 7.
        OneInstance->Enable();

        // 8. The service has work when a terminal is polled.
        ServiceNeeded = false;
        // Scans until the first row whose VerbindungsArt is not kNeverPolled. A value that is not
        // an integer, such as a null, also counts as polled. Rows 9, 9, 3 give true at the third
        // row; all 9s or an empty table give false.
        platform::MemTable& terminals = Tabellen->TaldoTerminals;
        const int kind = terminals.FieldByName("VerbindungsArt").Index();
        for (int row = 0; row < terminals.RecordCount() && !ServiceNeeded; ++row) {
            const platform::Variant value = terminals.RowValue(row, kind);
            const auto* number = std::get_if<long long>(&value.Get());
            ServiceNeeded = !number || *number != kNeverPolled;
        }

        // 9. Page and layout.
        std::vector<bool> shown;
        // Visibility is taken after CreateComponents has hidden its pages, so a stored index of a
        // hidden page is rejected.
        for (int i = 0; i < PageControl->count(); ++i)
            shown.push_back(PageControl->isTabVisible(i));
        // The current index is the registry default, so a missing value keeps the page
        // CreateComponents selected.
        PageControl->setCurrentIndex(
            StartPageIndex(RegistryEx->Read("Allgemein\\LastActivePageIndex",
                                            PageControl->currentIndex(), HKEY_CURRENT_USER),
                           shown));
        {
            // The wrappers live only for the two Read calls inside this block.
            manager::TQtForm form(*this);
            RegistryEx->Read(&form, HKEY_CURRENT_USER);
            manager::TQtDBGrid grid(*TerminalListeGrid);
            RegistryEx->Read(&grid, nullptr, HKEY_CURRENT_USER);
        }

        // 10.
        FillLanguageComboBox();
        // 11.
        CurrentMacAddress = RegistryEx->Read("Allgemein\\LastMacAddress", "", HKEY_CURRENT_USER);
        // 12.
        InitAutoStartCheckBox();
        // 13.
        LoadTerminals();
        // 14. Before the ini file is registered for the service, it starts from the service's
        // settings.
        if (!RegistryEx->ValueExists(kServiceName, "Service\\IniFilePath", HKEY_LOCAL_MACHINE))
            AdoptServiceSettings(*IniFileEx);
        LoadSettings();
        EndEdit();
        // 15.
        LoaderThread.reset();
        // Both worker handles are empty before the mode decides which one is created below.
        ClientThread.reset();

        // 16.
        const TCommandLine line = ParseCommandLine(arguments);
        // The command line overrides the false set in step 2.
        RunLocal = line.RunLocal;
        if (line.ServiceLogin) ServiceLoginEnabled = 1;
        // 17.
        UpdateLoginState();

        // 18. The worker thread of the mode.
        if (RunLocal) {
            // Local mode runs the loader thread in-process; the other mode uses the client thread
            // and the tray icon.
            LoaderThread = TThreadEx::Create<ScLoaderThread>(this);
        } else {
            // The icon is shown only where a tray exists; changeEvent hides a minimized window
            // only while the icon is visible, so without a tray the window stays reachable.
            TrayIcon->setVisible(QSystemTrayIcon::isSystemTrayAvailable());
            CreateClientThread();
        }

        // 19.
        RefreshTimer->start();
        // The start check runs once, about 500 ms after start, because its handler stops this
        // timer first.
        ProgrammStartTimer->start();

        // 20.
        CopyBuffer.assign(static_cast<size_t>(Tabellen->TaldoTerminals.FieldCount()),
                          platform::Variant());
        // The buffer holds one empty Variant per terminal field until a copy fills it.
        CopyBufferFilled = false;

        // 21.
        RegisterUsbNotification();

        // 22.
        LastMessageTime = 0;
        // Zero means no message and no sign of life from the service yet; the start check may set
        // LastAliveTime.
        LastAliveTime = 0;
    } catch (...) {
        // No destructor follows a failed construction: the worker ends here.
        RefreshTimer->stop();
        ProgrammStartTimer->stop();
        // Pairs with TThreadEx::Initialize above, since no destructor runs after a throwing
        // constructor.
        TThreadEx::Finalize();
        throw;
    }
}

// The timers stop before the threads are finalized, so no timer handler runs on a half torn-down
// form.
TMainForm::~TMainForm() {
    DropTerminalEdit();
    RefreshTimer->stop();
    ProgrammStartTimer->stop();
    TThreadEx::Finalize();
    // A worker that the process's thread list no longer holds (another window was made and
    // destroyed meanwhile, which starts and ends a list of its own) ends here all the same.
    if (std::shared_ptr<TServiceClientThread> client = ClientThread) client->Delete(20);
    // A local copy keeps the thread object alive for the Delete call even if the member is reset
    // meanwhile.
    if (std::shared_ptr<ScLoaderThread> loader = LoaderThread) loader->Delete(20);
    LoaderThread.reset();
    ClientThread.reset();
    OneInstance.reset();
    TerminalModel.reset();  // the data sources go before their table
    TerminalBinder.reset();
    // Tabellen goes last, after the model and binder that refer to its tables.
    Tabellen.reset();
}

std::unique_ptr<TMainForm> CreateMainForm(const std::vector<AnsiString>& arguments) {
    auto form = std::make_unique<TMainForm>(arguments);
    // FormCreate runs only on a fully constructed form; a constructor that throws leaves no form
    // and no language hook.
    form->FormCreate();
    return form;
}

void TMainForm::CreateComponents() {
    setObjectName("MainForm");
    Texts = new manager::TFormTexts(this);
    Texts->WindowTitle(this, 70500);
    QFont font("Tahoma");
    font.setBold(true);
    setFont(font);
    resize(kMainWidth, kMainHeight);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* row = new QHBoxLayout(central);

    PageControl = new QTabWidget(central);
    PageControl->setObjectName("PageControl");
    row->addWidget(PageControl, 1);
    struct PageDef {
        QWidget** sheet;
        const char* name;
        int text;
    };
    // Array order is tab order: tab i is pages[i], which the page constants such as
    // kTerminalListPage index.
    const PageDef pages[kMainPageCount] = {
        {&TerminalListeSheet, "TerminalListeSheet", 70501},
        {&Parameter1Sheet, "Parameter1Sheet", 70502},
        {&Parameter2Sheet, "Parameter2Sheet", 70503},
        {&Parameter3Sheet, "Parameter3Sheet", 70504},
        {&Parameter4Sheet, "Parameter4Sheet", 70505},
        {&Parameter5Sheet, "Parameter5Sheet", 70506},
        {&GlobalSettingsSheet, "GlobalSettingsSheet", 70507},
        {&PollingSheet, "PollingSheet", 70508},
        {&GSMSheet, "GSMSheet", 70509},
    };
    for (const PageDef& page : pages) {
        *page.sheet = new QWidget;
        (*page.sheet)->setObjectName(page.name);
        Texts->Tab(PageControl, PageControl->addTab(*page.sheet, QString()), page.text);
    }
    // Never shown in this build.
    for (int page : {kParameter4Page, kParameter5Page, kGsmPage})
        PageControl->setTabVisible(page, false);
    PageControl->setCurrentIndex(kTerminalListPage);

    TerminalListeGrid = new manager::TDataSetGridView(TerminalListeSheet);
    TerminalListeGrid->setObjectName("TerminalListeGrid");
    (new QVBoxLayout(TerminalListeSheet))->addWidget(TerminalListeGrid);

    // Builds a read-only, non-wrapping monospace log on a sheet and gives the sheet a layout
    // holding only that edit.
    auto log = [](QWidget* sheet, const char* name) {
        auto* edit = new QPlainTextEdit(sheet);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        // Only the program writes the log: no undo history of every line added and dropped.
        edit->document()->setUndoRedoEnabled(false);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        QFont mono("Lucida Console");
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(12);
        mono.setBold(false);  // not the window's bold
        edit->setFont(mono);
        (new QVBoxLayout(sheet))->addWidget(edit);
        return edit;
    };
    PollingRichEdit = log(PollingSheet, "PollingRichEdit");
    GSMRichEdit = log(GSMSheet, "GSMRichEdit");

    auto* buttons = new QVBoxLayout;
    row->addLayout(buttons);
    // Adds a button to the right-hand column and stores it in the given member, so the Wire calls
    // below find it.
    auto button = [&](QPushButton*& b, const char* name, int text) {
        b = new QPushButton(central);
        b->setObjectName(name);
        Texts->Text(b, text);
        buttons->addWidget(b);
    };
    button(EinfuegenButton, "EinfuegenButton", 70510);
    button(LoeschenButton, "LoeschenButton", 70511);
    button(AendernButton, "AendernButton", 70512);
    buttons->addSpacing(16);
    button(UebernehmenButton, "UebernehmenButton", 70513);
    button(VerwerfenButton, "VerwerfenButton", 70514);
    buttons->addStretch(1);
    button(CloseButton, "CloseButton", 70515);
    // Apply and Discard start disabled; FormCloseQuery asks before closing only while Apply is
    // enabled.
    UebernehmenButton->setEnabled(false);
    VerwerfenButton->setEnabled(false);
    Wire(EinfuegenButton, &TMainForm::EinfuegenButtonClick);
    Wire(LoeschenButton, &TMainForm::LoeschenButtonClick);
    Wire(AendernButton, &TMainForm::AendernButtonClick);
    Wire(UebernehmenButton, &TMainForm::UebernehmenButtonClick);
    Wire(VerwerfenButton, &TMainForm::VerwerfenButtonClick);
    Wire(CloseButton, &TMainForm::CloseButtonClick);
    // Esc clicks "Abbrechen" while it is enabled.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (VerwerfenButton->isEnabled()) VerwerfenButton->click();
    });

    CreateMenus();

    TrayIcon = new QSystemTrayIcon(this);
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only double clicks act; Guarded keeps an exception from leaving the Qt slot.
                if (reason == QSystemTrayIcon::DoubleClick)
                    manager::Guarded([this] { TrayIconDblClick(); });
            });

    RefreshTimer = new QTimer(this);
    // One-second tick: refreshes the tray icon and offers a USB terminal.
    RefreshTimer->setInterval(1000);
    connect(RefreshTimer, &QTimer::timeout, this,
            [this] { manager::Guarded([this] { RefreshTimerTimer(); }); });
    ProgrammStartTimer = new QTimer(this);
    ProgrammStartTimer->setInterval(500);
    connect(ProgrammStartTimer, &QTimer::timeout, this,
            [this] { manager::Guarded([this] { ProgrammStartTimerTimer(); }); });

    connect(PageControl, &QTabWidget::currentChanged, this,
            [this] { manager::Guarded([this] { PageControlChange(); }); });
    connect(TerminalListeGrid, &QAbstractItemView::doubleClicked, this,
            [this] { manager::Guarded([this] { TerminalListeGridDblClick(); }); });
    connect(TerminalListeGrid, &QAbstractItemView::clicked, this,
            [this] { manager::Guarded([this] { TerminalListeGridCellClick(); }); });

    // The parts' own components.
    InitMessages();
    InitTerminalPages();
    InitSettingsPage();
    InitDataMedium();
    InitUsbLanguages();
    InitErrorLog();

    // Centered after resize, so the final size is placed.
    manager::CenterOnScreen(this);
}

void TMainForm::CreateMenus() {
    QMenuBar* bar = menuBar();
    // Creates a menu with its title from the string table and stores it in the given member.
    auto menu = [&](QMenu*& m, QWidget* parent, const char* name, int text) {
        m = new QMenu(parent);
        m->setObjectName(name);
        Texts->Title(m, text);
    };
    // An empty key leaves the action without a shortcut, and a null handler leaves it unconnected.
    auto item = [&](QAction*& a, QMenu* m, const char* name, int text,
                    void (TMainForm::*handler)() = nullptr, const QKeySequence& key = {}) {
        a = m->addAction(QString());
        a->setObjectName(name);
        Texts->Text(a, text);
        if (!key.isEmpty()) a->setShortcut(key);
        if (handler) Wire(a, handler);
    };

    menu(DateiMenu, this, "DateiMenu", 70520);
    item(SystemLoginMenuItem, DateiMenu, "SystemLoginMenuItem", 70521,
         &TMainForm::SystemLoginMenuItemClick);
    DateiMenu->addSeparator();
    item(Schliessen1, DateiMenu, "Schliessen1", 70522);  // Alt+F4 closes the window

    menu(BearbeitenMenu, this, "BearbeitenMenu", 70523);
    item(KopierenMenuItem, BearbeitenMenu, "KopierenMenuItem", 70524,
         &TMainForm::KopierenMenuItemClick, QKeySequence(Qt::CTRL | Qt::Key_Insert));
    item(EinfuegenMenuItem, BearbeitenMenu, "EinfuegenMenuItem", 70525,
         &TMainForm::EinfuegenMenuItemClick, QKeySequence(Qt::SHIFT | Qt::Key_Insert));
    item(UeberschreibenMenuItem, BearbeitenMenu, "UeberschreibenMenuItem", 70526,
         &TMainForm::UeberschreibenMenuItemClick, QKeySequence(Qt::SHIFT | Qt::Key_Delete));

    menu(AnzeigeMenu, this, "AnzeigeMenu", 70527);
    item(Fehlerprotokoll1, AnzeigeMenu, "Fehlerprotokoll1", 70528,
         &TMainForm::Fehlerprotokoll1Click);

    menu(UsbStickMenu, this, "UsbStickMenu", 70529);
    item(USBStickfrTerminalDownloadvorbereiten1, UsbStickMenu,
         "USBStickfrTerminalDownloadvorbereiten1", 70530,
         &TMainForm::USBStickfrTerminalDownloadvorbereiten1Click);
    item(PermanenterTerminalDownloadMenuItem, UsbStickMenu, "PermanenterTerminalDownloadMenuItem",
         70531, &TMainForm::PermanenterTerminalDownloadMenuItemClick);
    item(USBStickfrArchivaktivierungvorbereiten1, UsbStickMenu,
         "USBStickfrArchivaktivierungvorbereiten1", 70532,
         &TMainForm::USBStickfrArchivaktivierungvorbereiten1Click);
    item(USBStickfrProtokollDownloadvorbereiten1, UsbStickMenu,
         "USBStickfrProtokollDownloadvorbereiten1", 70533,
         &TMainForm::USBStickfrProtokollDownloadvorbereiten1Click);
    UsbStickMenu->addSeparator();
    item(KonfigurationSpeichernMenuItem, UsbStickMenu, "KonfigurationSpeichernMenuItem", 70534,
         &TMainForm::KonfigurationSpeichernMenuItemClick);
    item(SoftwareUpdateMenuItem, UsbStickMenu, "SoftwareUpdateMenuItem", 70535,
         &TMainForm::SoftwareUpdateMenuItemClick);
    item(InitialisierungSpeichernMenuItem, UsbStickMenu, "InitialisierungSpeichernMenuItem", 70536,
         &TMainForm::InitialisierungSpeichernMenuItemClick);

    menu(WerkzeugeMenu, this, "WerkzeugeMenu", 70537);
    item(WeitereSpracheninstallieren1, WerkzeugeMenu, "WeitereSpracheninstallieren1", 70538,
         &TMainForm::WeitereSpracheninstallieren1Click);
    item(Servicedeinstallieren1, WerkzeugeMenu, "Servicedeinstallieren1", 70539,
         &TMainForm::Servicedeinstallieren1Click);

    menu(LanguageMenu, this, "LanguageMenu", 70540);  // filled by FormCreate

    menu(HilfeMenu, this, "HilfeMenu", 70541);
    item(ManualDeutschMenuItem, HilfeMenu, "ManualDeutschMenuItem", 70542,
         &TMainForm::ManualDeutschMenuItemClick);
    item(ManualEnglishMenuItem, HilfeMenu, "ManualEnglishMenuItem", 70543,
         &TMainForm::ManualEnglishMenuItemClick);
    item(ManualDutchMenuItem, HilfeMenu, "ManualDutchMenuItem", 70544,
         &TMainForm::ManualDutchMenuItemClick);
    item(ManualFrenchMenuItem, HilfeMenu, "ManualFrenchMenuItem", 70545,
         &TMainForm::ManualFrenchMenuItemClick);
    item(ManualSpainMenuItem, HilfeMenu, "ManualSpainMenuItem", 70546,
         &TMainForm::ManualSpainMenuItemClick);
    item(ManualItalyMenuItem, HilfeMenu, "ManualItalyMenuItem", 70547,
         &TMainForm::ManualItalyMenuItemClick);
    HilfeMenu->addSeparator();
    item(Infober1, HilfeMenu, "Infober1", 70548, &TMainForm::Infober1Click);

    // The menu bar shows the menus in this list's order.
    for (QMenu* m : {DateiMenu, BearbeitenMenu, AnzeigeMenu, UsbStickMenu, WerkzeugeMenu,
                     LanguageMenu, HilfeMenu})
        bar->addMenu(m);

    // The terminal grid's context menu (its items carry no shortcuts of their own: the main
    // menu's answer the keys).
    menu(GridPopupMenu, this, "GridPopupMenu", 70529);
    menu(GridUsbStickMenu, GridPopupMenu, "GridUsbStickMenu", 70529);
    item(PopupTerminalDownload, GridUsbStickMenu, "PopupTerminalDownload", 70530);
    item(PopupPermanenterTerminalDownload, GridUsbStickMenu, "PopupPermanenterTerminalDownload",
         70531, &TMainForm::PermanenterTerminalDownloadMenuItemClick);
    GridUsbStickMenu->addSeparator();
    item(PopupKonfigurationSpeichern, GridUsbStickMenu, "PopupKonfigurationSpeichern", 70534,
         &TMainForm::KonfigurationSpeichernMenuItemClick);
    item(PopupSoftwareUpdate, GridUsbStickMenu, "PopupSoftwareUpdate", 70535,
         &TMainForm::SoftwareUpdateMenuItemClick);
    item(PopupInitialisierungSpeichern, GridUsbStickMenu, "PopupInitialisierungSpeichern", 70536,
         &TMainForm::InitialisierungSpeichernMenuItemClick);
    GridPopupMenu->addMenu(GridUsbStickMenu);
    GridPopupMenu->addSeparator();
    item(PopupKopieren, GridPopupMenu, "PopupKopieren", 70524, &TMainForm::KopierenMenuItemClick);
    item(PopupEinfuegen, GridPopupMenu, "PopupEinfuegen", 70525,
         &TMainForm::EinfuegenMenuItemClick);
    item(PopupUeberschreiben, GridPopupMenu, "PopupUeberschreiben", 70526,
         &TMainForm::UeberschreibenMenuItemClick);
    GridPopupMenu->addSeparator();
    item(Spalteneditor1, GridPopupMenu, "Spalteneditor1", 70549, &TMainForm::Spalteneditor1Click);
    // The click position arrives in viewport coordinates and is mapped to global ones so the popup
    // opens under the cursor.
    TerminalListeGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TerminalListeGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                GridPopupMenu->popup(TerminalListeGrid->viewport()->mapToGlobal(at));
            });
}

// Every action handler runs inside Guarded, so an exception becomes an error box instead of
// leaving the slot; the member pointer is called on this form.
void TMainForm::Wire(QAction* action, void (TMainForm::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { manager::Guarded([this, handler] { (this->*handler)(); }); });
}

void TMainForm::Wire(QPushButton* button, void (TMainForm::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { manager::Guarded([this, handler] { (this->*handler)(); }); });
}

// Must run after CurrentMacAddress is read from the registry. If that address is not found and the
// table has rows, the MACAddress of the record the table is on replaces it; on an empty table the
// stored address stays.
void TMainForm::LoadTerminals() {
    platform::MemTable& terminals = Tabellen->TaldoTerminals;
    Tabellen->LoadTable(&terminals);
    if (!terminals.Locate("MacAddress", platform::Variant(CurrentMacAddress)) &&
        !terminals.IsEmpty())
        CurrentMacAddress = terminals.FieldByName("MACAddress").AsString();
}

void TMainForm::FormCreate() {
    // The language hook is Guarded like the other handlers.
    manager::OnLanguageChanged(this, [this] { manager::Guarded([this] { LanguageChanged(); }); });
    FillLanguageMenu();
}

// ---------------------------------------------------------------------------------------------
// The start check

void TMainForm::ProgrammStartTimerTimer() {
    // Stopped first: the boxes below run nested event loops in which the 500 ms timer would
    // otherwise fire again and re-enter this check.
    ProgrammStartTimer->stop();

    // The ini file the service reads, registered once by an administrator.
    if (!RegistryEx->ValueExists(kServiceName, "Service\\IniFilePath", HKEY_LOCAL_MACHINE)) {
        if (RunningAsAdministrator()) {
            RegisterSettingsForService(*IniFileEx);
            SaveSettings(false);
        } else {
            InfoMessageBox(this, Caption(60999), LoadStr(60995));
        }
    }

    // Local mode, or a table with no polled terminal, needs no service check.
    if (RunLocal || !ServiceNeeded) return;
    int startable = 0, running = 0;
    AnsiString imagePath;
    const AnsiString expected = ExpectedServiceImagePath();
    // Fills startable, imagePath and running for the installed case below.
    const bool installed =
        IsServiceInstalled(kServiceName, &startable, &imagePath, &running, nullptr) != 0;
    // This installation's service program runs, also when it was started by hand in the
    // foreground without being installed.
    const auto ownServiceRuns = [&] {
        const unsigned long pid = RunningServiceProcess(kServiceName);
        return pid != 0 && ProcessRunsProgramFile(pid, expected) != 0;
    };
    // Not installed: a matching running service process counts as alive, otherwise error 50101.
    // Installed and startable: a wrong image path gives 60997, a running service counts as alive,
    // a stopped one gives 50101.
    if (!installed) {
        if (ownServiceRuns())
            LastAliveTime = Now();
        else
            ErrorMessageBox(this, Caption(60999), LoadStr(50101));
    } else if (startable) {
        if (imagePath != expected)
            ErrorMessageBox(this, Caption(60999), LoadStr(60997));
        else if (running)
            LastAliveTime = Now();
        else
            ErrorMessageBox(this, Caption(60999), LoadStr(50101));
    }
    // Disabled, or a start type of the system: nothing to report.
}

void TMainForm::OneInstanceAnotherInstance() {
    throw EUserAbort();
}

void TMainForm::BringToFront() {
    // Clears only the minimized flag and keeps maximized or full screen; show is needed because
    // changeEvent may have hidden the window to the tray.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// ---------------------------------------------------------------------------------------------
// Closing

void TMainForm::FormCloseQuery(bool& canClose) {
    // Local mode always asks; otherwise the form asks only while Apply is enabled. Only an answer
    // of 1 lets the window close.
    if (RunLocal)
        canClose = QueryMessageBox(this, Caption(50087), LoadStr(50088)) == 1;
    else if (UebernehmenButton->isEnabledTo(this))
        canClose = QueryMessageBox(this, Caption(50087), LoadStr(60694)) == 1;
    else
        canClose = true;
    if (!canClose) return;
    // An open edit is not saved. A layout that cannot be written is reported; the window closes
    // all the same.
    manager::Guarded([this] {
        // Guarded so that a failed write shows a box but leaves canClose true.
        RegistryEx->Write("Allgemein\\LastMacAddress", CurrentMacAddress, HKEY_CURRENT_USER);
        RegistryEx->Write("Allgemein\\LastActivePageIndex", PageControl->currentIndex(),
                          HKEY_CURRENT_USER);
        manager::TQtDBGrid grid(*TerminalListeGrid);
        RegistryEx->Write(&grid, nullptr, HKEY_CURRENT_USER);
        manager::TQtForm form(*this);
        RegistryEx->Write(&form, HKEY_CURRENT_USER);
    });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // If FormCloseQuery throws before deciding, canClose keeps true and the window closes.
    bool canClose = true;
    manager::Guarded([&] { FormCloseQuery(canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    // The icon is hidden on close, so it does not stay in the tray.
    if (TrayIcon) TrayIcon->hide();
    if (OnClosed) OnClosed();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimizing while the tray icon shows hides the window. The hide is deferred to the next loop
    // turn so the state change finishes first, and it is checked again in case the window was
    // restored meanwhile.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayIcon &&
        TrayIcon->isVisible())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
}

void TMainForm::CloseButtonClick() {
    close();
}

void TMainForm::Infober1Click() {
    TMelquorAboutDialog(this).Execute();
}

void TMainForm::Spalteneditor1Click() {
    // The grid wrapper lives on the stack across Execute, which uses it through dialog.Grid.
    TGridColumnEnableDialog dialog(this);
    manager::TQtDBGrid grid(*TerminalListeGrid);
    dialog.Grid = &grid;
    dialog.Execute();
}

void TMainForm::RefreshTimerTimer() {
    RefreshTrayIcon();
    OfferUsbTerminal();
}

// ---------------------------------------------------------------------------------------------
// TFormEx

void TMainForm::SetEnabled(bool enabled) {
    // Sets both the TFormEx state and the Qt widget's enabled state.
    TFormEx::SetEnabled(enabled);
    setEnabled(enabled);
}

bool TMainForm::Visible() const {
    return isVisible();
}

void TMainForm::SetFocus() {
    activateWindow();
}
