// The management program's main window TMainForm: a QMainWindow that is a root TFormEx, owner of
// the program's one worker thread (the loader in local mode, the service's message client
// otherwise) and of its own terminal tables.
//
// The window (976 x 656, centred): nine pages (terminal list, "Parameter I" to "V", global
// settings, polling log, GSM log; their order gives the saved page index; "Parameter IV", "V"
// and the GSM log are never shown), the six buttons at the right (Esc clicks "Abbrechen",
// "Schließen" closes), the main menu and the terminal grid's context menu with every item, the
// notification-area icon (service mode, where the desktop has a tray), the refresh timer
// (1000 ms) and the start timer (500 ms, once), the single-instance component.
//
// Construction runs the start in its fixed order (tables and upgrade, single instance, saved page
// and layout, saved terminal, command line, the worker thread, the timers); its failures raise
// out of the constructor (a second instance: EUserAbort). Make the window with CreateMainForm,
// which then runs FormCreate as the class library's form creation did.
//
// The implementation is split by concern; each file fills the members of its part:
// - MainUnit.cpp: construction, the window's components and menus, FormCreate, the start check,
//   the single instance, closing, the about box and the column dialog, the destructor;
// - MainMessages.cpp: the worker's reports, the logs, the refresh and the tray icon;
// - MainTerminals.cpp: the terminal list's editing and the parameter pages;
// - MainSettings.cpp: the global settings page and the service login;
// - MainDataMedium.cpp: the data-medium export and the service dialog's menu item;
// - MainUsbLanguages.cpp: USB plug-in detection, the language menu and manuals;
// - MainErrorLog.cpp: the error-log viewer's menu item.
// A member of a part that is not built yet does nothing, and its menu items stay disabled.
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "foundation/TThreadEx.h"
#include "manager/TerminalRules.h"
#include "platform/DateTime.h"
#include "platform/MemTable.h"
#include "platform/Text.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimeEdit;
class QTimer;
class ScLoaderThread;
class TServiceClientThread;
class TTabellen;
struct TErrorRow;
struct TLogEntry;

namespace platform {
struct UsbDeviceEvent;
}  // namespace platform

namespace manager {
class TDataSetGridView;
class TDataSetModel;
class TFormTexts;
class TOneInstance;
class TRecordBinder;
}  // namespace manager

// The service login: 0 at start, 1 while logged in (the start switch "/QZM" or the login
// dialog). Main thread only.
extern int ServiceLoginEnabled;

// The pages in their order; the index is what "Allgemein\LastActivePageIndex" keeps.
enum TMainPage : int {
    kTerminalListPage = 0,
    kParameter1Page,
    kParameter2Page,
    kParameter3Page,
    kParameter4Page,
    kParameter5Page,
    kGlobalSettingsPage,
    kPollingPage,
    kGsmPage,
    kMainPageCount
};

// The switches of the command line: every argument upper-cased and compared whole; others are
// ignored.
struct TCommandLine {
    bool RunLocal = false;      // "/RUNLOCAL"
    bool ServiceLogin = false;  // "/QZM"
};
TCommandLine ParseCommandLine(const std::vector<AnsiString>& arguments);

// The page to show at start: the stored index when it names a page that is shown, else the
// terminal list.
int StartPageIndex(int stored, const std::vector<bool>& shown);

// The fields of the terminal grid's columns, in their order.
const std::vector<AnsiString>& TerminalGridFields();

class TMainForm : public QMainWindow, public TFormEx {
  public:
    // arguments: the command line after the program's name.
    explicit TMainForm(const std::vector<AnsiString>& arguments, QWidget* owner = nullptr);
    ~TMainForm() override;

    // ---- start and end (MainUnit.cpp) ----
    // The form's creation event, after the constructor: the language-changed hook and the
    // "&Language" menu.
    void FormCreate();
    // The start check, 500 ms after the window was built (and again when the first polled
    // terminal is saved). The service counts as running when the service program of this
    // installation (ExpectedServiceImagePath) runs as the service, installed or started by hand.
    void ProgrammStartTimerTimer();
    // The single-instance component's event in a second instance: raises EUserAbort.
    void OneInstanceAnotherInstance();
    // The close question and the saving of the layout.
    void FormCloseQuery(bool& canClose);
    void CloseButtonClick();
    void Infober1Click();
    void Spalteneditor1Click();
    // Every 1000 ms: the tray icon, then the offer of a plugged-in terminal.
    void RefreshTimerTimer();
    // Brings the window to the front (restored, shown, raised, active): the single-instance
    // component's answer to a second instance.
    void BringToFront();

    // Runs when a close was accepted (the program ends its message loop).
    std::function<void()> OnClosed;

    // ---- the worker's reports, logs, refresh, tray icon (MainMessages.cpp) ----
    // The reports as LiveMessages.h decides: a line or separator in the polling or GSM log
    // (time stamp, 60 columns, 100 rows), an error row in the user's log or the default log,
    // the popup with its box, the box of a worker that gave up, LastAliveTime and
    // LastMessageTime of the client thread. Refresh reloads the terminal list unless an edit is
    // open or the grid was scrolled sideways within 5 minutes and still is; a load that fails
    // keeps the list as it was, and the grid keeps its horizontal place.
    void Refresh() override;
    void Message(TThreadEx* thread, const AnsiString& text) override;
    void MessageDetail(TThreadEx* thread, const AnsiString& text) override;
    void MessageBreak(TThreadEx* thread) override;
    void ExceptionMessage(TThreadEx* thread, const AnsiString& text) override;
    void ExceptionMessageMaxErrors(TThreadEx* thread, const AnsiString& text) override;
    void NoErrors(TThreadEx* thread) override;
    void ThreadEnds(TThreadEx* thread) override;
    // The part's components, made with the window.
    void InitMessages();
    // Constructor step 5: the grid's horizontal scrolling is watched.
    void HookTerminalGrid();
    // Constructor step 18 in service mode: the message client thread.
    void CreateClientThread();
    // The tray icon's image by index (0 service silent, 1 errors lately, 2 alive).
    void SetTrayIconIndex(int index);
    // The index of the image the tray icon shows.
    int TrayImageIndex = -1;
    // The icon half of RefreshTimerTimer.
    void RefreshTrayIcon();
    void TrayIconDblClick();

    // ---- terminal list and parameter pages (MainTerminals.cpp) ----
    // Browse mode (grid enabled, pages disabled) and edit mode (grid disabled, pages enabled,
    // "&Speichern" and "Abbrechen" enabled). A terminal is edited in memory under the process's
    // table lock, held from "&Neu", "&Ändern" or "&Löschen" until the save or "Abbrechen"; the
    // save reloads the terminal file and applies only what the operator changed
    // (TTabellen::MergeAndUnlock), so what the service wrote meanwhile stays. Failures show a
    // box captioned with the handler's text and write an exception row into the error log.
    //
    // The controls of "Parameter I" to "V" and the part's items, made with the window.
    void InitTerminalPages();
    // Constructor step 10: the terminal parameter "Language" lists the installed languages; the
    // tables are open from here on, so the pages are bound to the terminal table here too.
    void FillLanguageComboBox();
    void BeginEdit();
    void EndEdit();
    void EinfuegenButtonClick();
    void AendernButtonClick();
    void LoeschenButtonClick();
    void UebernehmenButtonClick();
    void VerwerfenButtonClick();
    void TerminalListeGridDblClick();
    void TerminalListeGridCellClick();
    // The colours of a grid cell by role (row and model column): the row's background by what is
    // pending for the terminal, grey text while the grid is disabled; invalid: the grid's own.
    QVariant TerminalListeGridGetCellParams(int row, int column, int role) const;
    // Before the active page changes (the page being left) and after: the page lock and the
    // buttons of browse mode.
    void PageControlChanging(QWidget* leaving);
    void PageControlChange();
    void KopierenMenuItemClick();
    void EinfuegenMenuItemClick();
    void UeberschreibenMenuItemClick();
    // The check boxes of the orders and the DHCP box (edit state only).
    void SoftwareUpdateCheckBoxClick(const AnsiString& field);  // TransmitUpdate, ArchivAktivieren
    void FirstRunCheckBoxClick();                               // ErstInbetriebnahme
    void NeuInitCheckBoxClick();                                // NeuInitialisierung
    void DhcpCheckBoxClick();                                   // DhcpActive
    // "..." of the transfer folder; "Löschen" of the last download times.
    void Button1Click();
    void LetzterDatenAbrufLoeschenButtonClick();
    // The window goes: an open edit of a terminal is dropped unsaved and its lock released.
    void DropTerminalEdit();
    // The settings signal after a terminal was saved: SaveSettings(true); tests put another in.
    std::function<void(bool notify)> SaveSettingsStep;

    // ---- global settings and service login (MainSettings.cpp) ----
    // The controls of "Einstellungen (Global)" and the part's items, made with the window.
    void InitSettingsPage();
    // Constructor step 12: the autostart box shows whether the program starts with the session.
    void InitAutoStartCheckBox();
    // Fills the page from the ini file; the default folders are made (one level) and written
    // back, a folder that cannot be made is reported (box 50085) and left empty.
    void LoadSettings();
    // Writes the page into the ini file (keys in their fixed order, "Service\Language" the
    // current locale); with notify then NotifySettings. A failing write raises.
    void SaveSettings(bool notify);
    // The settings signal: the local loader re-reads its settings, else the service is told by
    // HKEY_LOCAL_MACHINE "Service\NewParameter" := 1; then the pipe is made again. The settings
    // are saved by then: a refused signal is reported in a box and a log row of its own
    // (72200/72201, naming the registry value and its error) and raises nothing.
    void NotifySettings();
    // The language pack's language-changed event (hooked by FormCreate).
    void LanguageChanged();
    // The size field from the list (or from the stored RowMax when no item is selected).
    void ProtocolMaxRowBoxChange();
    // Sets or removes the autostart entry at once (unless AutoStartCheckBoxTag is set). Refused
    // (no administrator): the box shows the entry's state again, and the error is raised.
    void AutoStartCheckBoxClick();
    // A folder edit's button: the folder dialog, then TransferFolderEditAfterDialog.
    void FolderEditButtonClick(QLineEdit* edit);
    // The chosen folder into the edit (cancelled: empty, the edit keeps its text).
    void TransferFolderEditAfterDialog(QLineEdit* edit, const AnsiString& chosen);
    // 10 characters '0' to 'y' from Random.
    void USBUploadIdentButtonClick();
    // The identifier's edit, label and button enabled exactly when the box is checked.
    void USBUploadIdentActiveCheckBoxClick();
    // The settings branch of "&Ändern", after BeginEdit: no table lock; the identifier's
    // controls as USBUploadIdentActiveCheckBoxClick sets them.
    void SettingsBeginEdit();
    // The settings branch of "&Speichern", before the common end (SaveSettings(true), EndEdit,
    // PopupTimes emptied): 60949 when the identifier is checked and not exactly 10 characters;
    // a changed identifier (text or check box against the ini) marks every terminal
    // TransmitConfig in one reload-and-merge cycle with one save of the table file. Raises on
    // failure; the table and the file are then as they were.
    void SettingsSave();
    // Applies ServiceLoginEnabled: the menu item's caption, TintDhcpAddresses, the controls and
    // items shown only while logged in, and the pages and controls never shown.
    void UpdateLoginState();
    // "System login ...": logs out, or logs in by the password dialog (results 1 and 8).
    void SystemLoginMenuItemClick();

    // ---- data medium and service dialog (MainDataMedium.cpp) ----
    // The part's menu items, made with the window. The items themselves stay enabled; what
    // disables them is their menus (edit mode, an empty table: EndEdit and BeginEdit set the
    // menus' own items), and a handler that runs all the same while an edit is open does
    // nothing.
    void InitDataMedium();
    // PrepareDataMedium (DataMedium.h) of the current terminal with the window as owner.
    bool PrepareDataMedium(int mode);
    void KonfigurationSpeichernMenuItemClick();
    void SoftwareUpdateMenuItemClick();
    void InitialisierungSpeichernMenuItemClick();
    void USBStickfrTerminalDownloadvorbereiten1Click();
    void PermanenterTerminalDownloadMenuItemClick();
    void USBStickfrArchivaktivierungvorbereiten1Click();
    void USBStickfrProtokollDownloadvorbereiten1Click();
    // The service dialog, then LastAliveTime by the service's state (Now while it runs, else
    // 0), the pipe made anew for the account now in the ini, and the tray icon at once.
    void Servicedeinstallieren1Click();

    // ---- USB plug-in detection, languages, manuals (MainUsbLanguages.cpp) ----
    // The part's menu items, made with the window.
    void InitUsbLanguages();
    // An edit of a terminal or of the settings page is open: "&Speichern" is enabled.
    bool EditModeOn() const;
    // Constructor step 21: the USB device events (platform/UsbDevices.h) are watched on the
    // main loop for the window's life, each one handed to WMDeviceChange. A monitor that cannot
    // be made raises (the start fails).
    void RegisterUsbNotification();
    // A USB device event. Only an arrival ("add") counts: its device name "#VID_" vendor
    // "&PID_" product "#" serial, upper-cased, holding "#VID_0403&PID_CDF7#DV" and then six hex
    // digits notes the terminal's device id in NewUsbMacAddress ("5C3..." -> "00:50:C2:",
    // otherwise "00:1B:99:", then the six digits in pairs); anything else is ignored.
    void WMDeviceChange(const platform::UsbDeviceEvent& event);
    // The offer half of RefreshTimerTimer: a noted device id that is not being offered is taken
    // (NewUsbMacAddress emptied), the window comes to the front and stands on that terminal's
    // row, or, when the table has none, asks (50104/50105) and on "Yes" clicks "&Neu" and sets
    // MACAddress and VerbindungsArt 6 in the new record. While an edit is open ("&Speichern"
    // enabled) the noted device waits, untouched, until the window is back in browse mode. A
    // timer tick while the box is open offers another terminal in a box of its own; the same
    // terminal again waits for the box to close.
    void OfferUsbTerminal();
    // FormCreate: "&Language" gets one exclusive checkable item per installed language, the
    // built-in one first, in the pack's order, captioned with its English name, the current one
    // checked; a click on another switches the pack to it (the language-changed event follows).
    // A failure while filling is dropped.
    void FillLanguageMenu();
    // Language modules from every mounted CD (iso9660, udf: the folder "Additional Languages",
    // "*.LNG" in any case, hidden ones too) with the date check, then, when none was copied or
    // the operator asks for more, one from the open-file dialog without it; the boxes 5063 and
    // 5064. The modules go into platform::LanguageModuleFolder(). A failing copy raises (those
    // copied before stay).
    void WeitereSpracheninstallieren1Click();
    // Copies one language module, keeping the source's time; the copy is writable for its
    // owner. With dateCheck and an existing destination: a newer source is copied, one of the
    // same time is not, an older one only when the operator says so (60990/5066). True when it
    // copied; the copy's errors raise.
    bool CopyLanguageFile(const AnsiString& source, const AnsiString& destination, bool dateCheck);
    // The manuals ApplicationFolder() + "/Dokumente/" + the item's file, opened by the desktop
    // (ShellOpenDocument); a missing one raises 74501 with its name and the folder, one that no
    // program opens 74502 with its path.
    void ManualDeutschMenuItemClick();
    void ManualEnglishMenuItemClick();
    void ManualDutchMenuItemClick();
    void ManualFrenchMenuItemClick();
    void ManualSpainMenuItemClick();
    void ManualItalyMenuItemClick();

    // ---- error-log viewer (MainErrorLog.cpp) ----
    // The part's menu item, made with the window.
    void InitErrorLog();
    void Fehlerprotokoll1Click();

    // ---- TFormEx ----
    void* Handle() override { return static_cast<TFormEx*>(this); }
    void SetEnabled(bool enabled) override;
    bool Visible() const override;
    void SetFocus() override;

    // ---- fields ----
    std::shared_ptr<ScLoaderThread> LoaderThread;        // local mode, until it ends
    std::shared_ptr<TServiceClientThread> ClientThread;  // service mode, until it ends
    bool RunLocal = false;
    AnsiString CurrentMacAddress;
    TDateTime LastMessageTime = 0;
    TDateTime LastAliveTime = 0;
    std::map<AnsiString, TDateTime> PopupTimes;  // popup text -> when it was last reported
    std::vector<platform::Variant> CopyBuffer;   // one per field of the terminal table
    bool CopyBufferFilled = false;
    AnsiString NewUsbMacAddress;
    AnsiString OfferedUsbMacAddress;
    bool ServiceNeeded = false;
    TDateTime LastHorzScrollTime = 0;
    bool TintDhcpAddresses = false;
    int AutoStartCheckBoxTag = 0;  // set while the autostart box is filled: no click acts
    int StoredRowMax = 1000;       // "Protocol\TaldoDownloadService\RowMax" as last read
    std::mt19937 Random;           // seeded with the time at start
    std::unique_ptr<TTabellen> Tabellen;

    // ---- components ----
    manager::TFormTexts* Texts;
    QTabWidget* PageControl;
    QWidget* TerminalListeSheet;
    QWidget* Parameter1Sheet;
    QWidget* Parameter2Sheet;
    QWidget* Parameter3Sheet;
    QWidget* Parameter4Sheet;
    QWidget* Parameter5Sheet;
    QWidget* GlobalSettingsSheet;
    QWidget* PollingSheet;
    QWidget* GSMSheet;
    manager::TDataSetGridView* TerminalListeGrid;
    std::unique_ptr<manager::TDataSetModel> TerminalModel;  // the grid's data source
    TTerminalRowFields TerminalRowFields;                   // where the grid's colours read a row
    QPlainTextEdit* PollingRichEdit;
    QPlainTextEdit* GSMRichEdit;

    // The parameter pages (MainTerminals.cpp): each control bound to its field of the current
    // terminal by TerminalBinder; a check box carries its field's label as its own text.
    std::unique_ptr<manager::TRecordBinder> TerminalBinder;  // goes before the tables
    QLabel* ParameterHeads[5];  // "Parameter für " + Bezeichnung, one per page
    // "Parameter I"
    QLineEdit* MACAddressEdit;
    QLineEdit* BezeichnungEdit;
    QComboBox* LanguageComboBox;  // stored value: the language's file extension
    QLineEdit* TimeZoneEdit;
    QCheckBox* DayLightSavingCheckBox;
    QLineEdit* DayLightSavingsBiasEdit;
    QLineEdit* MaxFileAgeSecEdit;
    QLineEdit* DiskFreeBytesMinEdit;
    QCheckBox* CleanUpDownLoadKeyCheckBox;
    QCheckBox* CompanyCardEnabledCheckBox;  // service login only
    QCheckBox* GlobalTransferPathCheckBox;
    QLineEdit* TransferPathEdit;  // read-only
    QPushButton* Button1;         // "..."
    // "Parameter II"
    QLineEdit* LastCompleteDownLoadEdit;
    QLineEdit* DownLoadBeginEdit;
    QPushButton* LetzterDatenAbrufLoeschenButton;  // "Löschen", service login only
    QLineEdit* FirmwareVersionEdit;                // read-only
    QGroupBox* OnlineGroupBox;                     // "wenn Online folgendes senden"
    QCheckBox* DownloadProtocolCheckBox;           // never shown
    QCheckBox* TransmitConfigCheckBox;
    QCheckBox* TransmitUpdateCheckBox;
    QCheckBox* ArchivAktivierenCheckBox;
    QLineEdit* ArchivAktivierenDateFromEdit;  // "Von"
    QLineEdit* ArchivAktivierenDateToEdit;    // "Bis"
    QCheckBox* NeuInitialisierungCheckBox;    // service login only
    QCheckBox* ErstInbetriebnahmeCheckBox;    // service login only
    // "Parameter III"
    QComboBox* VerbindungsArtComboBox;  // the rows of Vorgaben; stored value: VerbindungsArt
    QGroupBox* TcpIpGroupBox;
    QCheckBox* DhcpActiveCheckBox;  // never shown
    QWidget* AddressPanel;          // the address edits and the port
    QLineEdit* IPAddressEdit;
    QLineEdit* SubnetMaskEdit;
    QLineEdit* DefaultGatewayEdit;
    QLineEdit* TCPDatenPortEdit;
    QGroupBox* ComDirectGroupBox;
    QLineEdit* ComportEdit;
    QGroupBox* UsbDirectGroupBox;
    // "Parameter IV" (never shown)
    QGroupBox* GprsGroupBox;
    QLineEdit* GprsAccessPointNameEdit;
    QLineEdit* GprsUserNameEdit;
    QLineEdit* GprsPasswordEdit;
    QLineEdit* GprsDnsServerEdit;
    QLineEdit* GprsHostAddressEdit;
    QLineEdit* GprsHostPortEdit;
    QTimeEdit* AccessTimeFromEdit;
    QTimeEdit* AccessTimeToEdit;
    QCheckBox* GprsRoamingAllowedCheckBox;
    // "Parameter V" (never shown)
    QGroupBox* DisplayGroupBox;
    QCheckBox* DisplayNextDownloadCheckBox;
    QCheckBox* DisplayLastActivityCheckBox;
    QCheckBox* DisplayAmountDayCheckBox;
    QCheckBox* DisplayAmountWeekCheckBox;
    QCheckBox* DisplayAmountMonthCheckBox;
    QCheckBox* DisplayRestSteeringCheckBox;
    QLineEdit* DisplayNextDownloadIntervallEdit;
    QLineEdit* DisplayDurationEdit;

    // "Einstellungen (Global)".
    QLineEdit* PollingZyklusEdit;
    QLabel* PollingZyklusLabel;
    QLabel* PollingZyklusUnitLabel;
    QLineEdit* WarngrenzeEdit;  // never shown
    QLabel* WarngrenzeLabel;
    QLabel* WarngrenzeUnitLabel;
    QLineEdit* TransferFolderEdit;  // read-only: the folder dialog only
    QLabel* TransferFolderLabel;
    QLineEdit* UpdateFolderEdit;
    QLabel* UpdateFolderLabel;
    QComboBox* ProtocolMaxRowBox;
    QLabel* ProtocolMaxRowLabel;
    QLineEdit* ProtocolFileSizeEdit;  // read-only
    QLabel* ProtocolFileSizeLabel;
    QGroupBox* GprsServerGroupBox;  // "  GPRS - Server  ", never shown
    QCheckBox* GprsServerActiveCheckBox;
    QLineEdit* GprsServerPortEdit;  // "Gprs\HostPort"
    QLabel* GprsServerPortLabel;
    QCheckBox* USBUploadIdentActiveCheckBox;
    QLineEdit* USBUploadIdentEdit;
    QLabel* USBUploadIdentLabel;
    QPushButton* USBUploadIdentButton;
    QCheckBox* AutoStartCheckBox;

    QPushButton* EinfuegenButton;    // "&Neu"
    QPushButton* LoeschenButton;     // "&Löschen"
    QPushButton* AendernButton;      // "&Ändern"
    QPushButton* UebernehmenButton;  // "&Speichern"
    QPushButton* VerwerfenButton;    // "Abbrechen" (Esc)
    QPushButton* CloseButton;        // "Schließen"

    QMenu* DateiMenu;
    QAction* SystemLoginMenuItem;
    QAction* Schliessen1;
    QMenu* BearbeitenMenu;
    QAction* KopierenMenuItem;
    QAction* EinfuegenMenuItem;
    QAction* UeberschreibenMenuItem;
    QMenu* AnzeigeMenu;
    QAction* Fehlerprotokoll1;
    QMenu* UsbStickMenu;
    QAction* USBStickfrTerminalDownloadvorbereiten1;
    QAction* PermanenterTerminalDownloadMenuItem;
    QAction* USBStickfrArchivaktivierungvorbereiten1;
    QAction* USBStickfrProtokollDownloadvorbereiten1;
    QAction* KonfigurationSpeichernMenuItem;
    QAction* SoftwareUpdateMenuItem;
    QAction* InitialisierungSpeichernMenuItem;
    QMenu* WerkzeugeMenu;
    QAction* WeitereSpracheninstallieren1;
    QAction* Servicedeinstallieren1;  // "&Dienst installieren u. starten..."
    QMenu* LanguageMenu;
    QMenu* HilfeMenu;
    QAction* ManualDeutschMenuItem;
    QAction* ManualEnglishMenuItem;
    QAction* ManualDutchMenuItem;
    QAction* ManualFrenchMenuItem;
    QAction* ManualSpainMenuItem;
    QAction* ManualItalyMenuItem;
    QAction* Infober1;

    // The terminal grid's context menu.
    QMenu* GridPopupMenu;
    QMenu* GridUsbStickMenu;
    QAction* PopupTerminalDownload;  // no action of its own
    QAction* PopupPermanenterTerminalDownload;
    QAction* PopupKonfigurationSpeichern;
    QAction* PopupSoftwareUpdate;
    QAction* PopupInitialisierungSpeichern;
    QAction* PopupKopieren;
    QAction* PopupEinfuegen;
    QAction* PopupUeberschreiben;
    QAction* Spalteneditor1;

    QSystemTrayIcon* TrayIcon;
    QTimer* RefreshTimer;
    QTimer* ProgrammStartTimer;
    std::unique_ptr<manager::TOneInstance> OneInstance;

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Minimised while the tray icon shows: the window hides into the notification area.
    void changeEvent(QEvent* event) override;

  private:
    // The form resource: pages, grid, logs, buttons, menus, tray icon, timers.
    void CreateComponents();
    void CreateMenus();
    // Connects an action or button to a handler that runs guarded (the application's box).
    void Wire(QAction* action, void (TMainForm::*handler)());
    void Wire(QPushButton* button, void (TMainForm::*handler)());
    // Step 13: load the terminal table and stand on the saved terminal.
    void LoadTerminals();
    // MainMessages.cpp: a line (as error when error is set) or separator in its log; a row of
    // the error log.
    void ListEntry(const TLogEntry& entry, bool error);
    void WriteErrorRow(const TErrorRow& row);

    // ---- terminal editing (MainTerminals.cpp) ----
    // The labels of the bound controls: their fields' display labels, set once bound.
    void BindTerminalPages();
    // The labels, check boxes and connection kinds in the current language.
    void ShowFieldTexts();
    // The failure path of "&Neu", "&Ändern" and "&Löschen": the box and the log row, then
    // "Abbrechen". folder: the log's folder ("" the program's default log).
    void EditFailed(int captionId, const Exception& e, const AnsiString& folder);
    // The address panel's state and tint by DhcpActive.
    void ShowDhcpState();
    // "&Neu", "&Löschen" and "&Ändern" as browse mode has them on the active page.
    void ShowBrowseButtons();
    // Whether a page is one of the five parameter pages.
    bool IsParameterPage(QWidget* page) const;
    std::vector<QLabel*> fieldLabels_;  // label and field name, set by BindTerminalPages
    std::vector<AnsiString> fieldLabelFields_;
    std::vector<std::pair<QCheckBox*, AnsiString>> fieldBoxes_;  // check box and field name
    bool terminalLocked_ = false;   // the table lock of an edit is held
    AnsiString deletedMacAddress_;  // the terminal "&Löschen" removed, until saved or cancelled
    QWidget* rememberedPage_ = nullptr;  // the page lock's page (null: none)
    QWidget* shownPage_ = nullptr;       // the page shown before the last change
    bool restoringPage_ = false;         // the page lock shows the remembered page again
};

// Makes the main window and runs its creation event (FormCreate).
std::unique_ptr<TMainForm> CreateMainForm(const std::vector<AnsiString>& arguments);
