// The terminal list and the parameter pages in a root of their own, with scripted boxes and
// dialogs: the formats and checks before a save, the modes and their buttons, the page lock, the
// key filters, the interlocks, the row colours, delete, copy and paste, the lock held elsewhere,
// and the save's reload and merge against a second TTabellen that changes the file the loader's
// way meanwhile.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DataFolders.h"
#include "manager/DataSetGrid.h"
#include "manager/FileDialogs.h"
#include "manager/FormTexts.h"
#include "manager/RecordBinder.h"
#include "manager/TerminalRules.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Format.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"

using platform::MemTable;
using widget_testing::MainFormFixture;

namespace {

constexpr const char* kA = "00:50:C2:5C:30:01";
constexpr const char* kB = "00:50:C2:5C:30:02";
constexpr const char* kC = "00:50:C2:5C:30:03";

// Builds the text that Boxes() records for one message box: the fixed caption prefix, the loaded
// caption, a "|" and the message. For example, Box(50114, "x") gives "Taldo Downloader - " +
// LoadStr(50114) + "|x", so one comparison checks the caption and the text together.
std::string Box(int captionId, const std::string& text) {
    return "Taldo Downloader - " + LoadStr(captionId) + "|" + text;
}

// Replaces an edit's text as the operator types it.
void Type(QLineEdit* edit, const QString& text) {
    // Selecting everything first makes the typed keys replace the old text instead of appending to
    // it. An empty text is reached with a Delete on that selection, because keyClicks with an
    // empty string sends no key at all.
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

// Helpers that read the state of the form built by Make(), and the state of the table file, so
// that each case can compare what the window shows with what was saved.
class MainTerminals : public MainFormFixture {
  protected:
    // This is the form's in-memory table, the one the edits are bound to, not the file on disk;
    // changes made through it are not stored until a save.
    MemTable& Terminals() { return form->Tabellen->TaldoTerminals; }
    platform::Field& Field(const char* name) { return Terminals().FieldByName(name); }
    // The window in edit mode: grid disabled, "&Speichern" enabled.
    bool Editing() const {
        // Both conditions are checked because an edit of the settings page leaves the terminal
        // table in Browse state, so the dataset state alone cannot tell edit mode.
        return !form->TerminalListeGrid->isEnabled() && form->UebernehmenButton->isEnabled();
    }
    // A field of a terminal as the table file holds it now ("(none)": no such terminal).
    std::string Stored(const AnsiString& mac, const char* field) {
        // A fresh TTabellen on the shared mutex reads the file again on each call, so the result
        // shows what a save wrote, never the form's unsaved copy.
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        if (!tables.TaldoTerminals.Locate("MACAddress", platform::Variant(mac))) return "(none)";
        return tables.TaldoTerminals.FieldByName(field).AsString();
    }
    // The device ids the grid shows, joined by blanks.
    std::string GridRows() {
        // Column 0 of each row holds the device id, so after deleting B from three terminals this
        // returns kA + " " + kC.
        std::string out;
        const QAbstractItemModel* m = form->TerminalListeGrid->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out += (r ? " " : "") + manager::FromQString(m->index(r, 0).data().toString());
        return out;
    }
    void SelectRow(int row) {
        // The click handler is called by hand after the index moves, as a real click would call
        // it, so that the form moves its table to that row.
        form->TerminalListeGrid->setCurrentIndex(form->TerminalListeGrid->model()->index(row, 1));
        form->TerminalListeGridCellClick();
    }
    // No thread holds the table lock: another one has it at once.
    static bool LockIsFree() {
        // The probe runs on another thread, so a hold by the test thread also counts as taken.
        // Access2(100) either gets the lock within its wait or reports false. A successful probe
        // releases the lock at once, so the check leaves the lock as it found it. join() happens
        // before the read, so the flag is read only after the thread has written it.
        std::atomic<bool> available{false};
        std::thread([&] {
            available = TablesMutex.Access2(100);
            if (available) TablesMutex.Release();
        }).join();
        return available;
    }
    std::string LastBox() const {
        // With no box shown the result is an empty string rather than back() on an empty vector,
        // so a failed comparison prints a readable value.
        const std::vector<std::string> all = Boxes();
        return all.empty() ? std::string() : all.back();
    }
};

}  // namespace

TEST(TerminalRules, DeviceIdsAndAddresses) {
    const std::pair<const char*, bool> macs[] = {
        {"00:50:C2:5C:30:00", true},   {"00:50:c2:5c:30:00", false},
        {"00-50-C2-5C-30-00", false},  {"00:50:C2:5C:30:0", false},
        {"00:50:C2:5C:30:000", false}, {"00:1B:99:XX:XX:XX", false},
        {"0050:C2:5C:30:00:", false},  {"", false},
    };
    // The id goes into the failure message, so the failing case is named.
    for (const auto& [mac, valid] : macs) EXPECT_EQ(IsValidMacAddress(mac), valid) << mac;

    const std::pair<const char*, bool> addresses[] = {
        {"192.168.0.1", true},   {"0.0.0.0", true},          {"10.0.0.255", true},
        {"192.168.00.1", false}, {"192.168.0", false},       {"1.2.3.4.5", false},
        {"1..2.3", false},       {"255.255.255.255", false}, {"010.1.1.1", false},
        {"0x0A.1.1.1", false},   {"1.2.3.4 x", false},       {"256.1.1.1", false},
        {" 1.2.3.4", false},     {"1.2.3.4.", false},        {"", false},
        {"10.01.0.1", false},    {".1.2.3", false},          {"1.2.3.1000", false},
        {"1.2.3.-4", false},     {"255.255.255.254", true},
    };
    // The quotes make leading and trailing blanks visible in a failure.
    for (const auto& [address, valid] : addresses)
        EXPECT_EQ(IsValidIpAddress(address), valid) << "'" << address << "'";
}

// TerminalRowColour takes the first rule that matches, in this order: commissioning or
// re-initialisation gives LightBlue, then update gives LightOrange, then configuration gives
// InfoBk, then a missing, zero or too old last download gives LightRed, and otherwise Default. The
// age limit lies between the 9 and 11 days tried here.
TEST(TerminalRules, TheFirstMatchingColourOfARow) {
    // TDateTime counts days, so now - 11 lies eleven whole days before now.
    const TDateTime now = 46000.5;
    struct Case {
        const char* what;
        TTerminalRowFacts facts;
        TTerminalRowColour colour;
    };
    // Keeps each case's facts in field order: commissioning, re-initialisation, update,
    // configuration, whether a download time is set, and the last download time.
    auto facts = [](bool erst, bool neu, bool update, bool config, bool downloaded,
                    TDateTime last) {
        return TTerminalRowFacts{erst, neu, update, config, downloaded, last};
    };
    // "commissioning before all" also has update and configuration set, yet LightBlue wins because
    // that rule is checked first. In the "(0.0)" case the download flag is set, but a time of 0
    // still counts as never downloaded.
    const Case cases[] = {
        {"commissioning before all", facts(true, false, true, true, false, 0),
         TTerminalRowColour::LightBlue},
        {"re-initialisation", facts(false, true, true, false, true, now),
         TTerminalRowColour::LightBlue},
        {"update before configuration", facts(false, false, true, true, false, 0),
         TTerminalRowColour::LightOrange},
        {"configuration before no download", facts(false, false, false, true, false, 0),
         TTerminalRowColour::InfoBk},
        {"never downloaded (Null)", facts(false, false, false, false, false, 0),
         TTerminalRowColour::LightRed},
        {"never downloaded (0.0)", facts(false, false, false, false, true, 0),
         TTerminalRowColour::LightRed},
        {"11 days ago", facts(false, false, false, false, true, now - 11),
         TTerminalRowColour::LightRed},
        {"9 days ago", facts(false, false, false, false, true, now - 9),
         TTerminalRowColour::Default},
    };
    // The same now is passed in, so the age rule does not depend on the clock.
    for (const Case& c : cases) EXPECT_EQ(TerminalRowColour(c.facts, now), c.colour) << c.what;
}

// The grid's rows by the same rule, the text grey while an edit is open; an edit open when the
// window goes is dropped.
TEST_F(MainTerminals, TheGridColoursItsRows) {
    // With TransmitConfig left as AddTerminal sets it, A matches the configuration rule. B has no
    // configuration and no download, so it is red. C, downloaded just now, falls through to
    // Default.
    AddTerminal(kA, 2, "neu");  // configuration pending
    AddTerminal(kB, 2, "nie",
                [](MemTable& row) { row.FieldByName("TransmitConfig").SetAsBoolean(false); });
    AddTerminal(kC, 2, "heute", [](MemTable& row) {
        row.FieldByName("LastCompleteDownLoad").SetAsDateTime(Now());
        row.FieldByName("TransmitConfig").SetAsBoolean(false);
    });
    TMainForm& f = Make();
    const QAbstractItemModel* m = f.TerminalListeGrid->model();
    auto background = [&](int row) { return m->index(row, 3).data(Qt::BackgroundRole); };
    // InfoBk is drawn with the palette's ToolTipBase colour, so the expected value is read from
    // the grid's own palette.
    EXPECT_EQ(background(0).value<QColor>(),
              f.TerminalListeGrid->palette().color(QPalette::ToolTipBase));
    EXPECT_EQ(background(1).value<QColor>(), QColor(0xFF, 0x93, 0x93));
    // Default gives no BackgroundRole value at all, which leaves the view's normal background.
    EXPECT_FALSE(background(2).isValid());
    // In browse mode no foreground is set; once Aendern opens an edit, every row takes the
    // palette's disabled text colour.
    EXPECT_FALSE(m->index(0, 0).data(Qt::ForegroundRole).isValid());
    f.AendernButton->click();
    EXPECT_EQ(m->index(0, 0).data(Qt::ForegroundRole).value<QColor>(),
              f.TerminalListeGrid->palette().color(QPalette::Disabled, QPalette::Text));
    // The window closed with the edit open: the edit is dropped, the lock free.
    form.reset();
    EXPECT_TRUE(LockIsFree());
    // The file still holds the description AddTerminal gave it, so destroying the window posted
    // nothing.
    EXPECT_EQ(Stored(kA, "Bezeichnung"), "neu");
}

// Each case changes a valid record; the box names the first check of the order that fails.
TEST_F(MainTerminals, TheFirstFailingCheckIsReported) {
    AddTerminal(kA, 2, "A");
    // The folder exists, so the "exists" case passes; "fehlt" inside it does not exist and trips
    // the folder check.
    const std::string folder = root / "eigen";
    std::filesystem::create_directories(folder);
    TMainForm& f = Make();
    // Writes straight to the table field, past the edits and their key filters, so values the
    // filters would block can still reach the checks before a save.
    auto set = [&](const char* name, const platform::Variant& v) { Field(name).SetValue(v); };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string message;  // "": saved
    };
    // Cases run in order on one record. A passing case is saved and carries over to later cases,
    // while a failing one is rolled back with Verwerfen. Each case that sets two faults shows
    // which check comes first: an empty required IP address is reported before a bad id, and a bad
    // id before a bad address.
    const Case cases[] = {
        {"an empty address and a bad device id",
         [&] { set("IPAddress", ""), set("MACAddress", "00:50:c2:5c:30:01"); },
         Format(LoadStr(50137), "IP-Adresse")},
        {"a device id in lower case and a bad address",
         [&] { set("MACAddress", "00:50:c2:5c:30:01"), set("IPAddress", "1.2.3"); },
         LoadStr(50136)},
        {"an address with a leading zero", [&] { set("IPAddress", "010.1.1.1"); }, LoadStr(50128)},
        {"the broadcast address as subnet mask", [&] { set("SubnetMask", "255.255.255.255"); },
         LoadStr(50129)},
        {"a gateway of three groups", [&] { set("DefaultGateway", "192.100.0"); }, LoadStr(50130)},
        {"a DNS server with a blank", [&] { set("GprsDnsServer", "80.110.0.66 "); },
         LoadStr(50131)},
        {"port 65536 and no transfer folder",
         [&] { set("TCPDatenPort", 65536), set("GlobalTransferPath", false); }, LoadStr(50132)},
        {"server port 65536", [&] { set("GprsHostPort", 65536); }, LoadStr(50133)},
        {"no transfer folder given",
         [&] { set("GlobalTransferPath", false), set("TransferPath", ""); }, LoadStr(50134)},
        {"a transfer folder that does not exist",
         [&] { set("GlobalTransferPath", false), set("TransferPath", folder + "/fehlt"); },
         LoadStr(50135)},
        {"archive dates the wrong way round",
         [&] {
             set("ArchivAktivieren", true), set("ArchivAktivierenDateFrom", 46010.0);
             set("ArchivAktivierenDateTo", 46000.0);
         },
         LoadStr(50115)},
        {"an empty gateway: a required field", [&] { set("DefaultGateway", ""); },
         Format(LoadStr(50137), "Default-Gateway")},
        {"an empty DNS server, ports 65535",
         [&] {
             set("GprsDnsServer", "");
             set("TCPDatenPort", 65535), set("GprsHostPort", 65535);
         },
         ""},
        {"an own transfer folder that exists",
         [&] { set("GlobalTransferPath", false), set("TransferPath", folder); }, ""},
        {"archive dates in order, Null dates as 0.0",
         [&] {
             set("ArchivAktivieren", true), set("ArchivAktivierenDateFrom", platform::Variant());
             set("ArchivAktivierenDateTo", 46000.0);
         },
         ""},
    };
    for (const Case& c : cases) {
        // The count taken before the case lets a passing case prove it showed no box of its own.
        const size_t before = Boxes().size();
        f.AendernButton->click();
        ASSERT_TRUE(Editing()) << c.what;
        c.change();
        f.UebernehmenButton->click();
        if (c.message.empty()) {
            EXPECT_EQ(Boxes().size(), before) << c.what << ": " << LastBox();
            EXPECT_FALSE(Editing()) << c.what;
        } else {
            // A failed check leaves the window in edit mode so the operator can correct the value;
            // Verwerfen then drops the change before the next case.
            EXPECT_EQ(LastBox(), Box(50114, c.message)) << c.what;
            EXPECT_TRUE(Editing()) << c.what;
            f.VerwerfenButton->click();
        }
    }
    // Only the passing cases reached the file: the own folder, and a Null archive start date saved
    // as 0.0.
    EXPECT_EQ(Stored(kA, "TransferPath"), folder);
    EXPECT_EQ(Stored(kA, "ArchivAktivierenDateFrom"), DateTimeToStr(0.0));
}

TEST_F(MainTerminals, BrowseAndEditModesSetButtonsMenusAndPages) {
    AddTerminal(kA, 2, "A");
    TMainForm& f = Make();
    // One character per button in the order New, Delete, Change, Save, Cancel; "1" means enabled.
    // For example, "11100" is browse mode on the list.
    auto buttons = [&] {
        std::string out;
        for (QPushButton* b : {f.EinfuegenButton, f.LoeschenButton, f.AendernButton,
                               f.UebernehmenButton, f.VerwerfenButton})
            out += b->isEnabled() ? "1" : "0";
        return out;
    };
    EXPECT_EQ(buttons(), "11100");
    EXPECT_FALSE(f.BezeichnungEdit->isEnabled());
    EXPECT_FALSE(f.ErstInbetriebnahmeCheckBox->isEnabled());
    f.PageControl->setCurrentIndex(kGlobalSettingsPage);
    // On the settings page only Aendern stays usable, since it edits the settings; on the polling
    // page every button is off.
    EXPECT_EQ(buttons(), "00100");
    f.PageControl->setCurrentIndex(kPollingPage);
    EXPECT_EQ(buttons(), "00000");
    f.PageControl->setCurrentIndex(kParameter3Page);
    EXPECT_EQ(buttons(), "11100");

    f.AendernButton->click();
    // In edit mode only Save and Cancel are usable, and the id edit stays locked for an existing
    // terminal.
    EXPECT_EQ(buttons(), "00011");
    EXPECT_TRUE(f.BezeichnungEdit->isEnabled());
    EXPECT_FALSE(f.MACAddressEdit->isEnabled());
    EXPECT_FALSE(f.TerminalListeGrid->isEnabled());
    for (QMenu* menu :
         {f.AnzeigeMenu, f.WerkzeugeMenu, f.LanguageMenu, f.UsbStickMenu, f.BearbeitenMenu})
        EXPECT_FALSE(menu->menuAction()->isEnabled()) << manager::FromQString(menu->title());
    EXPECT_FALSE(f.SystemLoginMenuItem->isEnabled());
    EXPECT_EQ(f.PageControl->currentIndex(), kParameter3Page);  // not from the list: stays
    f.VerwerfenButton->click();
    EXPECT_EQ(buttons(), "11100");
    EXPECT_TRUE(f.UsbStickMenu->menuAction()->isEnabled());
    // A data-medium item keeps the state its part gave it.
    EXPECT_TRUE(f.KonfigurationSpeichernMenuItem->isEnabled());
    EXPECT_TRUE(f.KopierenMenuItem->isEnabled());
    EXPECT_FALSE(f.UeberschreibenMenuItem->isEnabled());

    // A double click on the list edits the terminal on "Parameter I".
    f.PageControl->setCurrentIndex(kTerminalListPage);
    // Called directly, as a double click would call it; it both opens the edit and moves to the
    // first parameter page.
    f.TerminalListeGridDblClick();
    EXPECT_TRUE(Editing());
    EXPECT_EQ(f.PageControl->currentIndex(), kParameter1Page);
    EXPECT_EQ(f.ParameterHeads[0]->text(), "Parameter für A");
    f.VerwerfenButton->click();
}

// While a terminal is edited the operator stays on the parameter pages, while the settings are
// edited on their page; in browse mode every page may be shown.
TEST_F(MainTerminals, ThePageLockKeepsAnEditOnItsPages) {
    AddTerminal(kA);
    TMainForm& f = Make();
    f.AendernButton->click();
    ASSERT_EQ(f.PageControl->currentIndex(), kParameter1Page);
    // Each pair is the page asked for and the page shown afterwards. The settings, list and
    // polling pages are refused, and the view stays on the last parameter page it reached.
    const std::pair<int, int> moves[] = {{kParameter2Page, kParameter2Page},
                                         {kGlobalSettingsPage, kParameter2Page},
                                         {kTerminalListPage, kParameter2Page},
                                         {kPollingPage, kParameter2Page},
                                         {kParameter3Page, kParameter3Page}};
    for (const auto& [to, shown] : moves) {
        f.PageControl->setCurrentIndex(to);
        EXPECT_EQ(f.PageControl->currentIndex(), shown) << to;
    }
    f.VerwerfenButton->click();
    f.PageControl->setCurrentIndex(kGlobalSettingsPage);
    f.AendernButton->click();
    EXPECT_TRUE(Editing());
    // An edit of the settings does not put the terminal table into Edit state, which is why
    // Editing() looks at the grid and the buttons.
    EXPECT_TRUE(f.Tabellen->TaldoTerminals.State() == platform::DataSetState::Browse);
    f.PageControl->setCurrentIndex(kParameter1Page);
    EXPECT_EQ(f.PageControl->currentIndex(), kGlobalSettingsPage);
    f.VerwerfenButton->click();
    // After Verwerfen the lock is gone and any page can be chosen.
    for (int page : {kPollingPage, kTerminalListPage, kParameter2Page}) {
        f.PageControl->setCurrentIndex(page);
        EXPECT_EQ(f.PageControl->currentIndex(), page);
    }
}

// Only typed characters are filtered: Tab still moves on, paste reaches the filter as Ctrl+V.
TEST_F(MainTerminals, KeyFiltersOfTheDeviceIdAddressesAndNumbers) {
    TMainForm& f = Make();
    // Focus and key events need a shown, active window, so the test waits for activation before
    // typing.
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    // A new record opens with the id edit focused, the only mode in which that edit is enabled.
    f.EinfuegenButton->click();
    ASSERT_TRUE(f.MACAddressEdit->hasFocus());
    // The filter drops g and z and keeps hex digits and colons, upper-casing b, so "0g0b:1z"
    // becomes "00B:1". The field already holds the same text, so the binder writes on each key.
    Type(f.MACAddressEdit, "0g0b:1z");
    EXPECT_EQ(f.MACAddressEdit->text(), "00B:1");
    EXPECT_EQ(Field("MACAddress").AsString(), "00B:1");
    // The address in the clipboard contains dots; after Ctrl+V the id is unchanged, so the paste
    // is refused as a whole rather than filtered character by character.
    QApplication::clipboard()->setText("10.0.0.9");
    QTest::keyClick(f.MACAddressEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.MACAddressEdit->text(), "00B:1");
    QTest::keyClick(f.MACAddressEdit, Qt::Key_Tab);
    EXPECT_TRUE(f.BezeichnungEdit->hasFocus());
    Type(f.BezeichnungEdit, "Halle g:b");  // no filter
    EXPECT_EQ(Field("Bezeichnung").AsString(), "Halle g:b");

    // The address filter keeps digits and dots only: "1a2.:" gives "12.". A valid address pasted
    // over the selection is taken as a whole.
    Type(f.IPAddressEdit, "1a2.:");
    EXPECT_EQ(f.IPAddressEdit->text(), "12.");
    f.IPAddressEdit->selectAll();
    QTest::keyClick(f.IPAddressEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Field("IPAddress").AsString(), "10.0.0.9");
    // The port edit keeps digits only, so "8.0a01" gives 8001. Backspace drops the last digit, and
    // the integer field follows each key.
    Type(f.TCPDatenPortEdit, "8.0a01");
    EXPECT_EQ(Field("TCPDatenPort").AsInteger(), 8001);
    QTest::keyClick(f.TCPDatenPortEdit, Qt::Key_Backspace);
    EXPECT_EQ(Field("TCPDatenPort").AsInteger(), 800);
    f.VerwerfenButton->click();
}

// The boxes of the orders clear each other in the record being edited, whether the clicked box
// was set or cleared; in browse mode they are disabled.
TEST_F(MainTerminals, TheOrderBoxesClearEachOther) {
    AddTerminal(kA);
    TMainForm& f = Make();
    // The order of the five flags in the before and after strings.
    const char* const fields[] = {"TransmitConfig", "TransmitUpdate", "ErstInbetriebnahme",
                                  "NeuInitialisierung", "ArchivAktivieren"};
    struct Case {
        QCheckBox* box;
        const char* before;  // the five fields, 1 set
        const char* after;
    };
    // Clicking Update in "10110" sets it and clears configuration, commissioning and
    // re-initialisation. Clicking Archive in "11110" keeps Update set. Clicking a set
    // commissioning box clears everything. Setting Configuration clears nothing: "01110" becomes
    // "11110".
    const Case cases[] = {
        {f.TransmitUpdateCheckBox, "10110", "01000"},
        {f.ArchivAktivierenCheckBox, "11110", "01001"},
        {f.ErstInbetriebnahmeCheckBox, "11010", "00100"},
        {f.NeuInitialisierungCheckBox, "11100", "00010"},
        {f.ErstInbetriebnahmeCheckBox, "11110", "00000"},
        {f.TransmitConfigCheckBox, "01110", "11110"},
    };
    // In browse mode these four boxes are disabled.
    for (QCheckBox* box : {f.TransmitUpdateCheckBox, f.ArchivAktivierenCheckBox,
                           f.ErstInbetriebnahmeCheckBox, f.NeuInitialisierungCheckBox})
        EXPECT_FALSE(box->isEnabled());
    for (const Case& c : cases) {
        f.AendernButton->click();
        // The flags are written to the fields and the binder is refreshed, so the boxes show them
        // before the click toggles one of them.
        for (int i = 0; i < 5; ++i) Field(fields[i]).SetAsBoolean(c.before[i] == '1');
        f.TerminalBinder->Refresh();
        c.box->click();
        std::string after;
        for (const char* name : fields) after += Field(name).AsBoolean() ? "1" : "0";
        EXPECT_EQ(after, c.after) << manager::FromQString(c.box->objectName()) << " " << c.before;
        // The configuration box follows its field after the click.
        EXPECT_EQ(f.TransmitConfigCheckBox->isChecked(), c.after[0] == '1');
        f.VerwerfenButton->click();
    }

    // DHCP: the address panel off, the addresses tinted.
    f.TintDhcpAddresses = true;
    f.AendernButton->click();
    f.DhcpActiveCheckBox->click();
    EXPECT_TRUE(Field("DhcpActive").AsBoolean());
    EXPECT_FALSE(f.IPAddressEdit->isEnabled());
    EXPECT_EQ(f.IPAddressEdit->palette().color(QPalette::Base), QColor(0xD5, 0xEA, 0xFF));
    f.DhcpActiveCheckBox->click();
    EXPECT_TRUE(f.IPAddressEdit->isEnabled());
    EXPECT_NE(f.IPAddressEdit->palette().color(QPalette::Base), QColor(0xD5, 0xEA, 0xFF));
    // DHCP is switched back on and saved, so the browse mode look can be checked with DHCP active.
    f.DhcpActiveCheckBox->click();
    f.UebernehmenButton->click();
    // In browse mode, DHCP or not, the address edits are disabled like every other edit and
    // look like them.
    ASSERT_TRUE(Field("DhcpActive").AsBoolean());
    // The port edit, which DHCP does not affect, serves as the model of a plain disabled edit.
    const QColor disabled = f.ComportEdit->palette().color(QPalette::Disabled, QPalette::Base);
    for (QLineEdit* e : {f.IPAddressEdit, f.SubnetMaskEdit, f.DefaultGatewayEdit}) {
        EXPECT_FALSE(e->isEnabled());
        EXPECT_EQ(e->palette().color(QPalette::Disabled, QPalette::Base), disabled)
            << e->objectName().toStdString();
    }
}

// "..." puts the chosen folder in and the global folder off; "Löschen" clears both download
// times.
TEST_F(MainTerminals, TheFolderButtonAndTheClearButton) {
    AddTerminal(kA, 2, "", [](MemTable& row) {
        row.FieldByName("LastCompleteDownLoad").SetAsDateTime(46000.5);
        row.FieldByName("DownLoadBegin").SetAsDateTime(46000.4);
    });
    const std::string chosen = root / "abc";
    std::filesystem::create_directories(chosen);
    TMainForm& f = Make();
    // While this object lives, folder dialogs take their answers from the script. One answer is
    // queued, so the second click finds none and counts as a cancel.
    manager::ScriptedFileDialogs dialogs;
    dialogs.Answer(chosen + "/");
    f.AendernButton->click();
    f.Button1->click();
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Requests()[0].kind, manager::TFileDialogRequest::Kind::Folder);
    EXPECT_EQ(dialogs.Requests()[0].Title, LoadStr(60689));
    // The answer ends in "/", but the edit shows the folder without it, so the trailing separator
    // is dropped.
    EXPECT_EQ(f.TransferPathEdit->text().toStdString(), chosen);
    EXPECT_FALSE(f.GlobalTransferPathCheckBox->isChecked());
    f.Button1->click();  // cancelled: nothing changes
    EXPECT_EQ(Field("TransferPath").AsString(), chosen);
    f.LetzterDatenAbrufLoeschenButton->click();
    EXPECT_EQ(f.LastCompleteDownLoadEdit->text(), "");  // the empty date shows empty
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Stored(kA, "TransferPath"), chosen);
    // Booleans are stored as the words "Ja" and "Nein"; choosing a folder turned the global folder
    // off.
    EXPECT_EQ(Stored(kA, "GlobalTransferPath"), "Nein");
    // The clear button writes 0.0, not Null, to both download times.
    EXPECT_EQ(Stored(kA, "LastCompleteDownLoad"), DateTimeToStr(0.0));
    EXPECT_EQ(Stored(kA, "DownLoadBegin"), DateTimeToStr(0.0));
}

// The empty date (0: never downloaded, no archive period) shows empty in the grid and on
// "Parameter II"; a save keeps the 0 in the table file, and a real date shows as before.
TEST_F(MainTerminals, AnEmptyDateShowsEmptyAndTheFileKeepsIt) {
    const char* const dates[] = {"LastCompleteDownLoad", "DownLoadBegin",
                                 "ArchivAktivierenDateFrom", "ArchivAktivierenDateTo"};
    AddTerminal(kA, 2, "leer", [&](MemTable& row) {
        for (const char* d : dates) row.FieldByName(d).SetAsDateTime(0.0);
    });
    const TDateTime when = 46000.5;
    AddTerminal(kB, 2, "voll", [&](MemTable& row) {
        for (const char* d : dates) row.FieldByName(d).SetAsDateTime(when);
    });
    TMainForm& f = Make();
    const manager::TDataSetModel& model = *f.TerminalModel;
    // The grid column of LastCompleteDownLoad is found through the model's field index rather than
    // by a fixed column number.
    int column = -1;
    for (int c = 0; c < model.columnCount(); ++c)
        if (model.FieldIndex(c) == Field("LastCompleteDownLoad").Index()) column = c;
    ASSERT_GE(column, 0);
    const std::map<std::string, QString> shown = {{kA, ""},
                                                  {kB, manager::ToQString(DateTimeToStr(when))}};
    for (int r = 0; r < model.rowCount(); ++r) {
        const std::string mac = manager::FromQString(model.index(r, 0).data().toString());
        EXPECT_EQ(model.index(r, column).data().toString(), shown.at(mac)) << mac;
    }
    QLineEdit* const edits[] = {f.LastCompleteDownLoadEdit, f.DownLoadBeginEdit,
                                f.ArchivAktivierenDateFromEdit, f.ArchivAktivierenDateToEdit};
    for (const char* mac : {kA, kB}) {
        // Locate moves the form's table, and the bound edits show that terminal's four dates.
        ASSERT_TRUE(Terminals().Locate("MACAddress", platform::Variant(AnsiString(mac))));
        for (QLineEdit* e : edits)
            EXPECT_EQ(e->text(), shown.at(mac)) << e->objectName().toStdString();
    }

    ASSERT_TRUE(Terminals().Locate("MACAddress", platform::Variant(AnsiString(kA))));
    f.AendernButton->click();
    // The 0 dates stay empty in edit mode as well, so a save without touching them writes back 0.
    for (QLineEdit* e : edits) EXPECT_EQ(e->text(), "") << e->objectName().toStdString();
    Type(f.BezeichnungEdit, "anders");
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Stored(kA, "Bezeichnung"), "anders");
    for (const char* d : dates) EXPECT_EQ(Stored(kA, d), DateTimeToStr(0.0)) << d;  // not Null
    for (const char* d : dates) EXPECT_EQ(Stored(kB, d), DateTimeToStr(when)) << d;
}

TEST_F(MainTerminals, ADeleteIsTakenBackByCancelAndSavedBySave) {
    AddTerminal(kA);
    AddTerminal(kB);
    AddTerminal(kC);
    TMainForm& f = Make();
    // Row 1 is B, the middle one of the three terminals.
    SelectRow(1);
    // A delete enters edit mode: the row leaves the grid, but the file keeps it until Save.
    f.LoeschenButton->click();
    EXPECT_TRUE(Editing());
    EXPECT_EQ(GridRows(), std::string(kA) + " " + kC);
    EXPECT_EQ(Stored(kB, "MACAddress"), kB);
    f.VerwerfenButton->click();
    EXPECT_FALSE(Editing());
    EXPECT_EQ(GridRows(), std::string(kA) + " " + kB + " " + kC);
    // Cancel brings B back and keeps it as the current row.
    EXPECT_EQ(f.TerminalListeGrid->CurrentRow(), 1);

    // B is still the current row, so this delete removes B again, and this time the save writes
    // it.
    f.LoeschenButton->click();
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_FALSE(Editing());
    EXPECT_EQ(Stored(kB, "MACAddress"), "(none)");
    EXPECT_EQ(GridRows(), std::string(kA) + " " + kC);
}

// A new terminal of a polled kind makes the service needed: the start check runs again.
TEST_F(MainTerminals, ANewTerminalIsSavedAndArmsTheStartCheck) {
    TMainForm& f = Make();
    EXPECT_FALSE(f.ServiceNeeded);
    // With no terminal there is no row to delete.
    EXPECT_FALSE(f.LoeschenButton->isEnabled());
    f.EinfuegenButton->click();
    EXPECT_EQ(f.PageControl->currentIndex(), kParameter1Page);
    EXPECT_TRUE(f.MACAddressEdit->isEnabled());
    // A new record starts with the placeholder id, which fails the id check until a real id is
    // typed.
    EXPECT_EQ(f.MACAddressEdit->text(), "00:1B:99:XX:XX:XX");
    Type(f.MACAddressEdit, kA);
    Type(f.BezeichnungEdit, "Lager");
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Stored(kA, "Bezeichnung"), "Lager");
    // After the save, the form's current terminal is the one just written.
    EXPECT_EQ(f.CurrentMacAddress, kA);
    EXPECT_TRUE(f.ServiceNeeded);
    EXPECT_TRUE(f.ProgrammStartTimer->isActive());
    EXPECT_TRUE(f.LoeschenButton->isEnabled());
}

// The copy pasted into a new terminal keeps the placeholder id until the operator types one;
// overwriting another terminal keeps that terminal's id.
TEST_F(MainTerminals, CopyPasteAndOverwrite) {
    // AddTerminal gets 0 for A and 2 for B; B's VerbindungsArt reads "0" after the overwrite, so
    // the value came from A.
    AddTerminal(kA, 0, "Vorlage", [](MemTable& row) {
        row.FieldByName("Comport").SetAsInteger(4);
        row.FieldByName("TimeZone").SetAsInteger(-3600);
    });
    AddTerminal(kB, 2, "Ziel");
    TMainForm& f = Make();
    // Paste stays disabled until a copy exists; Kopieren copies the current row, A.
    EXPECT_FALSE(f.EinfuegenMenuItem->isEnabled());
    f.KopierenMenuItem->trigger();
    EXPECT_TRUE(f.EinfuegenMenuItem->isEnabled());
    EXPECT_TRUE(f.PopupUeberschreiben->isEnabled());

    f.EinfuegenMenuItem->trigger();
    EXPECT_TRUE(Editing());
    EXPECT_EQ(Field("MACAddress").AsString(), "00:1B:99:XX:XX:XX");
    EXPECT_EQ(f.BezeichnungEdit->text(), "Vorlage");
    f.UebernehmenButton->click();
    // The pasted copy keeps the placeholder id, so the save fails the id check; after a real id is
    // typed the next save adds no second box.
    EXPECT_EQ(LastBox(), Box(50114, LoadStr(50136)));
    EXPECT_TRUE(Editing());
    Type(f.MACAddressEdit, kC);
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Stored(kC, "Bezeichnung"), "Vorlage");
    EXPECT_EQ(Stored(kC, "Comport"), "4");

    SelectRow(1);  // B
    ASSERT_EQ(Field("MACAddress").AsString(), kB);
    // Overwriting puts the copy's fields into B but leaves B's id as it was.
    f.UeberschreibenMenuItem->trigger();
    EXPECT_EQ(Field("MACAddress").AsString(), kB);
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes().size(), 1u) << LastBox();
    EXPECT_EQ(Stored(kB, "Bezeichnung"), "Vorlage");
    EXPECT_EQ(Stored(kB, "TimeZone"), "-3600");
    EXPECT_EQ(Stored(kB, "VerbindungsArt"), "0");
    // The source terminal A is not changed by either paste.
    EXPECT_EQ(Stored(kA, "Bezeichnung"), "Vorlage");
}

// Another thread of the program holds the table lock beyond 2 s: "&Neu" fails with 50084 in
// its box and log row, and the window is back in browse mode without the lock.
TEST_F(MainTerminals, ALockHeldElsewhereFailsTheEditAndEndsIt) {
    AddTerminal(kA);
    TMainForm& f = Make();
    std::atomic<bool> held{false}, release{false};
    // The holder takes the lock and keeps it until told to let go. The main thread waits for held,
    // so the click is sure to find the lock taken.
    std::thread holder([&] {
        TablesMutex.Access(1000);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        TablesMutex.Release();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The click returns only after the form has given up waiting, so the release that follows
    // comes after the failure.
    f.EinfuegenButton->click();
    release = true;
    holder.join();
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box(50111, LoadStr(50084))});
    EXPECT_FALSE(Editing());
    EXPECT_TRUE(f.EinfuegenButton->isEnabled());
    EXPECT_EQ(GridRows(), kA);
    std::string log;
    // Both the caption and the message text also reach the protocol file in the application data
    // folder.
    platform::ReadWholeFile(ApplicationDataFolder() + "/PROTOCOL.CSV", log);
    EXPECT_NE(log.find(LoadStr(50111)), std::string::npos) << log;
    EXPECT_NE(log.find(LoadStr(50084)), std::string::npos) << log;
    // Once the holder is gone the lock is free, so the failed edit kept no hold of its own.
    EXPECT_TRUE(LockIsFree());
}

// While the operator edits A, a second TTabellen changes the file the loader's way; the save
// keeps all of it and applies only the operator's change.
TEST_F(MainTerminals, TheSaveMergesWithWhatTheFileHoldsNow) {
    AddTerminal(kA, 2, "A");
    AddTerminal(kB, 2, "B");
    TMainForm& f = Make();
    // A second copy of the tables on the same mutex changes the file the way the loader does,
    // while the form keeps its own copy.
    TTabellen other(&TablesMutex);
    other.OpenTables(true);
    // Each call locates the terminal, takes the lock, reloads and edits that row, applies the
    // change, then writes and releases. A failed ASSERT inside the lambda returns only from the
    // lambda.
    auto loader = [&](const AnsiString& mac, const std::function<void(MemTable&)>& change) {
        ASSERT_TRUE(other.TaldoTerminals.Locate("MACAddress", platform::Variant(mac)));
        other.LockReloadAndEdit();
        change(other.TaldoTerminals);
        other.PostAndUnlock();
    };
    const double download = 46001.25;

    f.AendernButton->click();
    Type(f.BezeichnungEdit, "Neu");
    loader(kA, [&](MemTable& t) {
        t.FieldByName("LastCompleteDownLoad").SetAsDateTime(download);
        t.FieldByName("TransmitConfig").SetAsBoolean(false);
    });
    loader(kB, [](MemTable& t) { t.FieldByName("Bezeichnung").SetAsString("B2"); });
    // The operator changed only the description, so that change wins. The loader's download time
    // and cleared TransmitConfig on A are kept, and so is B's new description.
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_FALSE(Editing());
    EXPECT_EQ(Stored(kA, "Bezeichnung"), "Neu");
    EXPECT_EQ(Stored(kA, "LastCompleteDownLoad"), DateTimeToStr(download));
    EXPECT_EQ(Stored(kA, "TransmitConfig"), "Nein");
    EXPECT_EQ(Stored(kB, "Bezeichnung"), "B2");
    // After the save the edit shows the merged record.
    EXPECT_EQ(f.BezeichnungEdit->text(), "Neu");

    // A configuration field of the operator's still sends the configuration.
    f.AendernButton->click();
    // A time zone change counts as a configuration field: the save sets TransmitConfig again even
    // though the loader cleared it meanwhile.
    Type(f.TimeZoneEdit, "7200");
    loader(kA, [](MemTable& t) { t.FieldByName("TransmitConfig").SetAsBoolean(false); });
    f.UebernehmenButton->click();
    EXPECT_EQ(Stored(kA, "TimeZone"), "7200");
    EXPECT_EQ(Stored(kA, "TransmitConfig"), "Ja");

    // A gone meanwhile: 60705, the edit stays for "Abbrechen".
    f.AendernButton->click();
    Type(f.BezeichnungEdit, "weg");
    ASSERT_TRUE(other.TaldoTerminals.Locate("MACAddress", platform::Variant(kA)));
    // The other copy removes A from the file while the form is still editing it.
    other.LockAndDelete();
    other.PostAndUnlock();
    f.UebernehmenButton->click();
    EXPECT_EQ(LastBox(), Box(50114, LoadStr(60705)));
    EXPECT_TRUE(Editing());
    EXPECT_EQ(f.BezeichnungEdit->text(), "weg");
    f.VerwerfenButton->click();
    // After Cancel the grid shows the file as it is now: B only.
    EXPECT_EQ(GridRows(), kB);

    // A new terminal whose id the file got meanwhile: the key error, the edit stays.
    f.EinfuegenButton->click();
    Type(f.MACAddressEdit, kC);
    // The other copy adds kC first, so the form's new record collides with it on the id.
    other.LockAndInsert();
    other.TaldoTerminals.FieldByName("MACAddress").SetAsString(kC);
    other.PostAndUnlock();
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes().size(), 2u);
    // Two boxes in all, the earlier one from the gone terminal; only the caption of the key error
    // is compared, not its text.
    EXPECT_EQ(LastBox().rfind("Taldo Downloader - " + LoadStr(50114) + "|", 0), 0u) << LastBox();
    EXPECT_TRUE(Editing());
    EXPECT_EQ(f.MACAddressEdit->text(), kC);
    f.VerwerfenButton->click();
    // After Cancel the grid shows B and the kC that the other copy inserted.
    EXPECT_EQ(GridRows(), std::string(kB) + " " + kC);
}

// The table file is saved, then the settings signal fails: its own box naming the step, the
// edit ended, the lock free, the pop-up times emptied.
TEST_F(MainTerminals, AStepAfterTheSaveFailsOnItsOwn) {
    AddTerminal(kA, 2, "A");
    TMainForm& f = Make();
    int signalled = 0;
    // The hook replaces the step that signals the settings; it counts its calls, checks that it is
    // asked to notify, and fails.
    f.SaveSettingsStep = [&](bool notify) {
        ++signalled;
        EXPECT_TRUE(notify);
        throw Exception("Zugriff verweigert");
    };
    // One pop-up time is set, to show that the save empties the times even when the later step
    // fails.
    f.PopupTimes["Inbetriebnahme nicht möglich"] = Now();
    f.AendernButton->click();
    Type(f.BezeichnungEdit, "Neu");
    f.UebernehmenButton->click();
    // The box text is message 71220 formatted with the step's name, then a newline and the
    // exception text.
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box(50114, Format(LoadStr(71220), LoadStr(71222)) +
                                                               "\nZugriff verweigert")});
    EXPECT_EQ(signalled, 1);
    EXPECT_FALSE(Editing());
    // The table file was already saved, so the edit ends and Save is disabled despite the failure.
    EXPECT_FALSE(f.UebernehmenButton->isEnabled());
    EXPECT_TRUE(f.PopupTimes.empty());
    EXPECT_EQ(Stored(kA, "Bezeichnung"), "Neu");
    EXPECT_TRUE(LockIsFree());
    std::string log;
    platform::ReadWholeFile(ApplicationDataFolder() + "/PROTOCOL.CSV", log);
    // The log row joins the caption and the step name with " - ".
    EXPECT_NE(log.find(LoadStr(50114) + " - " + LoadStr(71222)), std::string::npos) << log;
}
