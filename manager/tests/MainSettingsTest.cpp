// The global settings page of the main window in a root of its own, with scripted boxes and
// dialogs and the fake user database: loading (the default folders, a stored size that is no
// item), saving in the keys' order, the settings signal to the service (and its refusal) or to
// the local loader, a language change, the upload identifier and the terminals it marks, the
// autostart box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DataFolders.h"
#include "foundation/Files.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Tnamedpipe.h"
#include "loader/ScLoaderThreadUnit.h"
#include "manager/DataSetGrid.h"
#include "manager/FileDialogs.h"
#include "manager/FormTexts.h"
#include "manager/ServiceClientThreadUnit.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Autostart.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"
#include "testing/ClockDriver.h"
#include "testing/FakeUsers.h"

using manager::FromQString;
using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;

namespace {

constexpr const char* kA = "00:50:C2:5C:30:01";
constexpr const char* kB = "00:50:C2:5C:30:02";
constexpr const char* kC = "00:50:C2:5C:30:03";
constexpr unsigned kEnglish = 0x0009;

std::string Text(const QLineEdit* edit) {
    return FromQString(edit->text());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Saves of the terminal file while it lives.
std::atomic<int> gTableSaves{0};
struct TableSaveCounter {
    TableSaveCounter() {
        gTableSaves = 0;
        platform::SetPublishHookForTesting([](const AnsiString& temporary) {
            if (temporary.find("TaldoTerminalsV353.TAB.tmp") != AnsiString::npos) ++gTableSaves;
        });
    }
    ~TableSaveCounter() { platform::SetPublishHookForTesting(nullptr); }
};

class Settings : public MainFormFixture {
  protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        SetUserDatabase(&users);
    }
    void TearDown() override {
        MainFormFixture::TearDown();
        SetUserDatabase(nullptr);
        if (platform::LanguagePack().CurrentLocale() != platform::kNativeLocale)
            platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
    }

    AnsiString Ini(const AnsiString& key) { return IniFileEx->Read(key, "(missing)"); }
    // HKEY_LOCAL_MACHINE "Service\NewParameter" of the service; -1 when missing.
    int NewParameter() {
        if (!RegistryEx->ValueExists("TaldoDownloadService", "Service\\NewParameter",
                                     HKEY_LOCAL_MACHINE))
            return -1;
        return RegistryEx->Read("TaldoDownloadService", "Service\\NewParameter", 0,
                                HKEY_LOCAL_MACHINE, 1);
    }
    void ClearNewParameter() {
        RegistryEx->Delete("TaldoDownloadService", "Service\\NewParameter", HKEY_LOCAL_MACHINE);
    }
    // A field of a terminal as the file holds it.
    platform::Variant InFile(const AnsiString& mac, const AnsiString& field) {
        TTabellen reader(&TablesMutex);
        reader.OpenTables(true);
        reader.LoadTable(&reader.TaldoTerminals);
        if (!reader.TaldoTerminals.Locate("MACAddress", platform::Variant(mac)))
            return platform::Variant("(no record)");
        return reader.TaldoTerminals.FieldByName(field).Value();
    }
    // Sets a field of every row of the table file, as the service would.
    void SetOnEveryRow(const AnsiString& field, const platform::Variant& value) {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        tables.LoadTable(&tables.TaldoTerminals);
        for (tables.TaldoTerminals.First(); !tables.TaldoTerminals.Eof();
             tables.TaldoTerminals.Next()) {
            tables.LockAndEdit();
            tables.TaldoTerminals.FieldByName(field).SetValue(value);
            tables.PostAndUnlock();
        }
    }
    // "&Ändern" on the settings page.
    static void EditPage(TMainForm& f) {
        f.PageControl->setCurrentIndex(kGlobalSettingsPage);
        f.AendernButton->click();
        ASSERT_TRUE(f.UebernehmenButton->isEnabled());
    }
    // The boxes shown since the count before.
    std::vector<std::string> BoxesSince(size_t before) const {
        const std::vector<std::string> all = Boxes();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }

    testing_support::FakeUsers users;
};

// Opens the client end of the service's pipe as the service does, again and again while it is
// not there yet; with untilAdmitted also while it refuses. A refusal gives false.
bool PipeAdmitsMe(bool untilAdmitted) {
    bool admitted = false;
    WaitUntil([&] {
        try {
            TNamedPipe client(TServiceClientThread::PipeName, 0, nullptr);
            admitted = true;
            return true;
        } catch (const EWin32Error& e) {
            return e.ErrorCode == ERROR_ACCESS_DENIED && !untilAdmitted;
        }
    });
    return admitted;
}

}  // namespace

// A fresh installation: the three default folders are made and written into the ini file; the
// page shows the defaults.
TEST_F(Settings, AFreshInstallationMakesTheDefaultFolders) {
    TMainForm& f = Make();
    const std::string transfer = data + "/Downloaded Files";
    const std::string update = data + "/Firmware Update";
    const std::string protocol = data + "/Downloaded Protocols";
    EXPECT_EQ(Ini("Allgemein\\TransferVerzeichnis"), transfer);
    EXPECT_EQ(Ini("Allgemein\\UpdateVerzeichnis"), update);
    EXPECT_EQ(Ini("Allgemein\\ProtocolVerzeichnis"), protocol);
    for (const std::string& folder : {transfer, update, protocol})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_FALSE(std::filesystem::exists(programFolder + "/Firmware Update"));
    EXPECT_EQ(Text(f.TransferFolderEdit), transfer);
    EXPECT_EQ(Text(f.UpdateFolderEdit), update);
    EXPECT_TRUE(f.TransferFolderEdit->isReadOnly());
    EXPECT_TRUE(f.UpdateFolderEdit->isReadOnly());

    EXPECT_EQ(Text(f.PollingZyklusEdit), "1");
    EXPECT_EQ(FromQString(f.PollingZyklusUnitLabel->text()), "[Min.]");
    EXPECT_EQ(Text(f.WarngrenzeEdit), "3");
    EXPECT_EQ(FromQString(f.ProtocolMaxRowBox->currentText()), "1000");
    EXPECT_EQ(f.ProtocolMaxRowBox->count(), 7);
    EXPECT_EQ(Text(f.ProtocolFileSizeEdit), "250,0 kB");
    EXPECT_FALSE(f.GprsServerActiveCheckBox->isChecked());
    EXPECT_EQ(Text(f.GprsServerPortEdit), "8001");
    EXPECT_EQ(Text(f.USBUploadIdentEdit), "++PRESET++");
    EXPECT_EQ(f.USBUploadIdentEdit->maxLength(), 10);
    EXPECT_TRUE(f.USBUploadIdentActiveCheckBox->isChecked());
    EXPECT_FALSE(f.AutoStartCheckBox->isChecked());
    EXPECT_EQ(FromQString(f.AutoStartCheckBox->text()),
              "Programm automatisch\nbei der Anmeldung starten");
    EXPECT_TRUE(Boxes().empty());
    // Read with their defaults, so the file holds them now.
    EXPECT_EQ(Ini("Allgemein\\PollingZyklusProTerminalSek"), "1");
    EXPECT_EQ(Ini("Protocol\\TaldoDownloadService\\RowMax"), "1000");
    EXPECT_EQ(Ini("Allgemein\\USBStickUploadIdent"), "++PRESET++");

    // The sizes of the list's items.
    const std::pair<int, const char*> sizes[] = {
        {0, "125,0 kB"}, {2, "500,0 kB"}, {4, "2.500,0 kB"}, {6, "12.500,0 kB"}};
    for (const auto& [item, size] : sizes) {
        f.ProtocolMaxRowBox->setCurrentIndex(item);
        EXPECT_EQ(Text(f.ProtocolFileSizeEdit), size) << item;
    }
}

// A transfer or update folder the operator chose is neither changed nor made when it is missing;
// the protocol folder is made in any case.
TEST_F(Settings, FoldersTheOperatorChoseAreKeptAndOnlyTheProtocolFolderIsMade) {
    const std::string transfer = root / "gone/transfer";
    const std::string update = root / "gone/update";
    const std::string protocol = root / "protocols";
    IniFileEx->Write("Allgemein\\TransferVerzeichnis", transfer);
    IniFileEx->Write("Allgemein\\UpdateVerzeichnis", update);
    IniFileEx->Write("Allgemein\\ProtocolVerzeichnis", protocol);
    TMainForm& f = Make();
    EXPECT_EQ(Text(f.TransferFolderEdit), transfer);
    EXPECT_EQ(Text(f.UpdateFolderEdit), update);
    EXPECT_FALSE(std::filesystem::exists(root / "gone"));
    EXPECT_TRUE(std::filesystem::is_directory(protocol));
    EXPECT_EQ(Ini("Allgemein\\TransferVerzeichnis"), transfer);
    EXPECT_EQ(Ini("Allgemein\\ProtocolVerzeichnis"), protocol);
    EXPECT_TRUE(Boxes().empty());
}

// A default folder that cannot be made (a file of its name is in the way): the box of
// "Parameter lesen" with the folder's text and the error, the edit empty; the next save writes
// the empty value and the next load tries again.
TEST_F(Settings, ADefaultFolderThatCannotBeMadeIsReportedAndLeftEmpty) {
    const std::string transfer = data + "/Downloaded Files";
    const std::string update = data + "/Firmware Update";
    const std::string protocol = data + "/Downloaded Protocols";
    for (const std::string& blocked : {transfer, update, protocol}) std::ofstream(blocked) << "x";
    TMainForm& f = Make();
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    const std::string caption = "Taldo Downloader - Parameter lesen|";
    EXPECT_EQ(boxes[0].rfind(caption + Format(LoadStr(60695), transfer), 0), 0u) << boxes[0];
    EXPECT_EQ(boxes[1].rfind(caption + Format(LoadStr(50086), update), 0), 0u) << boxes[1];
    EXPECT_EQ(boxes[2].rfind(caption + Format(LoadStr(50086), protocol), 0), 0u) << boxes[2];
    for (const std::string& box : boxes)
        EXPECT_GT(box.size(), caption.size() + Format(LoadStr(50086), update).size()) << box;
    EXPECT_EQ(Text(f.TransferFolderEdit), "");
    EXPECT_EQ(Text(f.UpdateFolderEdit), "");
    f.SaveSettings(false);
    EXPECT_EQ(Ini("Allgemein\\TransferVerzeichnis"), "");
    form.reset();

    std::filesystem::remove(transfer);
    TMainForm& again = Make();
    EXPECT_EQ(Text(again.TransferFolderEdit), transfer);
    EXPECT_TRUE(std::filesystem::is_directory(transfer));
}

// SaveSettings writes the keys in the table's order (a fresh file shows the order in which its
// sections and values were first written) and, without notify, tells nobody.
TEST_F(Settings, SaveSettingsWritesTheKeysInTheirOrder) {
    TMainForm& f = Make();
    ClearNewParameter();
    f.PollingZyklusEdit->setText("15");
    f.GprsServerPortEdit->setText("9000");
    f.USBUploadIdentEdit->setText("ABCDEFGHIJ");
    f.USBUploadIdentActiveCheckBox->setChecked(false);
    f.ProtocolMaxRowBox->setCurrentIndex(3);
    std::filesystem::remove(IniFileEx->FileName);
    f.SaveSettings(false);
    const std::string transfer = data + "/Downloaded Files";
    const std::string update = data + "/Firmware Update";
    EXPECT_EQ(ReadFile(IniFileEx->FileName),
              "[Allgemein]\n"
              "PollingZyklusProTerminalSek=15\n"
              "WarngrenzeFuerDownloadTage=3\n"
              "TransferVerzeichnis=" +
                  transfer +
                  "\n"
                  "UpdateVerzeichnis=" +
                  update +
                  "\n"
                  "USBStickUploadIdent=ABCDEFGHIJ\n"
                  "USBStickUploadIdentActive=0\n"
                  "[Protocol\\TaldoDownloadService]\n"
                  "RowMax=5000\n"
                  "[Gprs]\n"
                  "ServerAcitve=0\n"
                  "HostPort=9000\n"
                  "[Service]\n"
                  "Language=1031\n");
    EXPECT_EQ(NewParameter(), -1);
}

// A stored size that is none of the items: no item is selected, the size field shows its size,
// and every save writes it back unchanged together with the keys after it.
TEST_F(Settings, AStoredSizeThatIsNoItemIsKept) {
    IniFileEx->Write("Protocol\\TaldoDownloadService\\RowMax", 3000);
    TMainForm& f = Make();
    EXPECT_EQ(f.ProtocolMaxRowBox->currentIndex(), -1);
    EXPECT_EQ(Text(f.ProtocolFileSizeEdit), "750,0 kB");
    f.GprsServerPortEdit->setText("8123");
    f.USBUploadIdentEdit->setText("0123456789");
    f.SaveSettings(true);
    EXPECT_EQ(Ini("Protocol\\TaldoDownloadService\\RowMax"), "3000");
    EXPECT_EQ(Ini("Gprs\\HostPort"), "8123");
    EXPECT_EQ(Ini("Service\\Language"), "1031");
    EXPECT_EQ(Ini("Allgemein\\USBStickUploadIdent"), "0123456789");
    EXPECT_EQ(NewParameter(), 1);
    EXPECT_TRUE(Boxes().empty());
    // An item chosen then is what the next save writes.
    f.ProtocolMaxRowBox->setCurrentIndex(1);
    EXPECT_EQ(Text(f.ProtocolFileSizeEdit), "250,0 kB");
    f.SaveSettings(false);
    EXPECT_EQ(Ini("Protocol\\TaldoDownloadService\\RowMax"), "1000");
}

// Service mode: the signal is HKEY_LOCAL_MACHINE "Service\NewParameter" := 1, and the pipe is
// made again with the account the ini names now.
TEST_F(Settings, TheSignalInServiceModeSetsTheValueAndRemakesThePipe) {
    IniFileEx->Write("Service\\SystemAccount", false);
    IniFileEx->Write("Service\\AccountName", "svc");  // another user id: this test is refused
    TMainForm& f = Make();
    if (!f.ClientThread) f.ClientThread = TThreadEx::Create<TServiceClientThread>(&f);
    ClearNewParameter();
    EXPECT_FALSE(PipeAdmitsMe(false));

    IniFileEx->Write("Service\\SystemAccount", true);  // root, as this test runs
    EXPECT_FALSE(PipeAdmitsMe(false));  // the pipe keeps its account until it is made again
    f.SaveSettings(true);
    EXPECT_EQ(NewParameter(), 1);
    EXPECT_TRUE(PipeAdmitsMe(true));
    EXPECT_TRUE(Boxes().empty());
}

// Local mode: the window's own loader re-reads its settings; the service is not told.
TEST_F(Settings, TheSignalInLocalModeMakesTheLoaderReadItsSettings) {
    platform::TestClock clock;
    testing_support::ClockDriverThread driver(clock);
    TMainForm& f = Make({"/RUNLOCAL"});
    std::shared_ptr<ScLoaderThread> loader = f.LoaderThread;
    ASSERT_TRUE(loader);
    const std::string first = data + "/Downloaded Files";
    auto transferFolder = [&] { return loader->Settings().TransferFolder; };
    EXPECT_TRUE(WaitUntil([&] { return transferFolder() == first; }));
    ClearNewParameter();

    const std::string chosen = root / "chosen";
    std::filesystem::create_directories(chosen);
    f.TransferFolderEditAfterDialog(f.TransferFolderEdit, chosen);
    f.SaveSettings(true);
    EXPECT_TRUE(WaitUntil([&] { return transferFolder() == chosen; }));
    EXPECT_EQ(NewParameter(), -1);
    boxes->Answer(IDYES);
    EXPECT_TRUE(CloseForm());
}

// A change of language writes the ini file with the new locale and signals the service, also
// when nothing else changed; the menu item's caption follows the language.
TEST_F(Settings, ALanguageChangeSavesAndSignals) {
    const char* build = std::getenv("TALDO_TEST_BINARY_DIR");
    ASSERT_NE(build, nullptr);
    platform::InstallLanguageModules(std::string(build) + "/manager");
    platform::LanguagePack().Load(platform::LanguageModuleFolder());
    TMainForm& f = Make();
    f.SaveSettings(false);
    ClearNewParameter();
    const std::string before = ReadFile(IniFileEx->FileName);
    platform::LanguagePack().SwitchToLocale(kEnglish);
    EXPECT_TRUE(WaitUntil([&] { return NewParameter() == 1; }));
    EXPECT_EQ(Ini("Service\\Language"), "9");
    std::string expected = before;
    expected.replace(expected.find("Language=1031"), 13, "Language=9");
    EXPECT_EQ(ReadFile(IniFileEx->FileName), expected);
    EXPECT_EQ(FromQString(f.SystemLoginMenuItem->text()), LoadStr(50102));
    EXPECT_EQ(FromQString(f.PollingZyklusLabel->text()), "Polling cycle per 'terminal'");
    EXPECT_TRUE(Boxes().empty());
}

// The signal refused (no administrator, the key not opened to the programs' group): the save
// counts once the ini file is written, so the page returns to browse mode; one box and one log
// row name the value and the error. The same after a terminal's save.
TEST_F(Settings, ARefusedSignalIsReportedOnItsOwnAfterTheIniIsWritten) {
    AddTerminal(kA, 2, "A");
    TMainForm& f = Make();
    ClearNewParameter();
    users.euid = 1000;
    EditPage(f);
    f.PollingZyklusEdit->setText("7");
    f.PopupTimes["@Terminal"] = 1.0;
    f.UebernehmenButton->click();
    EXPECT_EQ(Ini("Allgemein\\PollingZyklusProTerminalSek"), "7");
    EXPECT_EQ(NewParameter(), -1);
    EXPECT_FALSE(f.UebernehmenButton->isEnabled());  // browse mode
    EXPECT_FALSE(f.PollingZyklusEdit->isEnabled());
    EXPECT_TRUE(f.PopupTimes.empty());
    const std::vector<std::string> shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Taldo Downloader - Dienst benachrichtigen|", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("'Service\\NewParameter'"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(SystemMessage(ERROR_ACCESS_DENIED)), std::string::npos) << shown[0];
    const std::string log = ReadFile(ApplicationDataFolder() + "/PROTOCOL.CSV");
    EXPECT_NE(log.find("Dienst benachrichtigen"), std::string::npos) << log;
    EXPECT_NE(log.find("'Service\\NewParameter'"), std::string::npos) << log;

    // A terminal saved: the same box, and the terminal's save stands.
    f.PageControl->setCurrentIndex(kTerminalListPage);
    f.AendernButton->click();
    f.BezeichnungEdit->selectAll();
    QTest::keyClicks(f.BezeichnungEdit, "Lager");  // as the operator types
    f.UebernehmenButton->click();
    EXPECT_FALSE(f.UebernehmenButton->isEnabled());
    EXPECT_EQ(InFile(kA, "Bezeichnung"), platform::Variant("Lager"));
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1], shown[0]);
}

// The identifier through the buttons: checked, exactly 10 characters (else 60949 in the box of
// "&Speichern", and edit mode stays); unchecked, any length up to 10. A changed identifier or
// check box marks every terminal TransmitConfig with one save of the file, on the rows as the
// file holds them now; an unchanged one marks nothing.
TEST_F(Settings, AChangedIdentifierMarksEveryTerminalWithOneSave) {
    AddTerminal(kA, 2, "A");
    AddTerminal(kB, 2, "B");
    AddTerminal(kC, 9, "C");
    SetOnEveryRow("TransmitConfig", false);
    TMainForm& f = Make();
    f.SaveSettings(false);
    f.TerminalListeGrid->setCurrentIndex(f.TerminalListeGrid->model()->index(1, 0));
    f.TerminalListeGridCellClick();
    ASSERT_EQ(f.CurrentMacAddress, kB);

    EditPage(f);
    EXPECT_TRUE(f.USBUploadIdentEdit->isEnabled());
    EXPECT_EQ(f.USBUploadIdentEdit->maxLength(), 10);
    for (const char* ident : {"012345678", ""}) {
        const size_t before = Boxes().size();
        f.USBUploadIdentEdit->setText(ident);
        f.UebernehmenButton->click();
        EXPECT_EQ(
            BoxesSince(before),
            std::vector<std::string>{"Taldo Downloader - Terminal speichern|" + LoadStr(60949)})
            << ident;
        EXPECT_TRUE(f.UebernehmenButton->isEnabled()) << ident;
    }
    // Unchanged: nothing is marked.
    f.USBUploadIdentEdit->setText("++PRESET++");
    {
        TableSaveCounter saves;
        f.UebernehmenButton->click();
        EXPECT_EQ(gTableSaves, 0);
    }
    EXPECT_FALSE(f.UebernehmenButton->isEnabled());
    EXPECT_EQ(InFile(kA, "TransmitConfig"), platform::Variant(false));

    // The service changes a row meanwhile.
    {
        TTabellen service(&TablesMutex);
        service.OpenTables(true);
        service.LoadTable(&service.TaldoTerminals);
        service.TaldoTerminals.Locate("MACAddress", platform::Variant(kC));
        service.LockAndEdit();
        service.TaldoTerminals.FieldByName("FirmwareVersion").SetAsInteger(361);
        service.PostAndUnlock();
    }
    // Only the check box changes; unchecked, any length passes.
    for (const char* ident : {"", "abc", "++PRESET++"}) {
        EditPage(f);
        if (f.USBUploadIdentActiveCheckBox->isChecked()) f.USBUploadIdentActiveCheckBox->click();
        EXPECT_FALSE(f.USBUploadIdentEdit->isEnabled());
        f.USBUploadIdentEdit->setText(ident);
        TableSaveCounter saves;
        f.UebernehmenButton->click();
        EXPECT_EQ(gTableSaves, 1) << ident;
        EXPECT_FALSE(f.UebernehmenButton->isEnabled()) << ident;
        EXPECT_EQ(Ini("Allgemein\\USBStickUploadIdent"), ident);
    }
    EXPECT_EQ(Ini("Allgemein\\USBStickUploadIdentActive"), "0");
    for (const char* mac : {kA, kB, kC})
        EXPECT_EQ(InFile(mac, "TransmitConfig"), platform::Variant(true)) << mac;
    EXPECT_EQ(InFile(kC, "FirmwareVersion"), platform::Variant(361));
    EXPECT_EQ(Boxes().size(), 2u);
    // The window shows the rows as saved and stays on its terminal.
    platform::MemTable& t = f.Tabellen->TaldoTerminals;
    EXPECT_EQ(t.FieldByName("MACAddress").AsString(), kB);
    EXPECT_EQ(f.TerminalListeGrid->CurrentRow(), 1);
    EXPECT_EQ(f.TerminalListeGrid->model()->rowCount(), 3);
    ASSERT_TRUE(t.Locate("MACAddress", platform::Variant(kC)));
    EXPECT_EQ(t.FieldByName("FirmwareVersion").AsInteger(), 361);
    EXPECT_TRUE(t.FieldByName("TransmitConfig").AsBoolean());
}

// The page is disabled in browse mode; its number edits take digits only; "Abbrechen" shows
// the stored values again.
TEST_F(Settings, ThePageIsEditedOnlyInEditModeAndCancelShowsTheStoredValues) {
    TMainForm& f = Make();
    f.PageControl->setCurrentIndex(kGlobalSettingsPage);
    for (QWidget* w : std::initializer_list<QWidget*>{
             f.PollingZyklusEdit, f.TransferFolderEdit, f.ProtocolMaxRowBox,
             f.USBUploadIdentActiveCheckBox, f.USBUploadIdentEdit, f.AutoStartCheckBox})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(f.AendernButton->isEnabled());
    EXPECT_FALSE(f.EinfuegenButton->isEnabled());
    f.AendernButton->click();
    EXPECT_TRUE(f.PollingZyklusEdit->isEnabled());
    f.PollingZyklusEdit->selectAll();
    QTest::keyClicks(f.PollingZyklusEdit, "4x2*,");  // a number edit keeps the digits
    EXPECT_EQ(Text(f.PollingZyklusEdit), "42");
    f.ProtocolMaxRowBox->setCurrentIndex(6);
    f.VerwerfenButton->click();
    EXPECT_EQ(Text(f.PollingZyklusEdit), "1");
    EXPECT_EQ(Text(f.ProtocolFileSizeEdit), "250,0 kB");
    EXPECT_EQ(Ini("Allgemein\\PollingZyklusProTerminalSek"), "1");
    EXPECT_FALSE(f.PollingZyklusEdit->isEnabled());
}

// The random identifier: 10 characters from '0' to 'y'.
TEST_F(Settings, TheRandomIdentifierHasTenCharactersFromZeroToY) {
    TMainForm& f = Make();
    EditPage(f);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        f.USBUploadIdentButton->click();
        const std::string ident = Text(f.USBUploadIdentEdit);
        ASSERT_EQ(ident.size(), 10u) << ident;
        for (char c : ident) EXPECT_TRUE(c >= '0' && c <= 'y') << ident;
        seen.insert(ident);
    }
    EXPECT_GT(seen.size(), 45u);
}

// The identifier's edit, label and button follow its check box, also when "&Ändern" begins.
TEST_F(Settings, TheIdentifierControlsFollowTheirCheckBox) {
    IniFileEx->Write("Allgemein\\USBStickUploadIdentActive", false);
    TMainForm& f = Make();
    EditPage(f);
    auto shown = [&] {
        std::string out;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 f.USBUploadIdentEdit, f.USBUploadIdentLabel, f.USBUploadIdentButton})
            out += w->isEnabled() ? "+" : "-";
        return out;
    };
    EXPECT_EQ(shown(), "---");
    f.USBUploadIdentActiveCheckBox->click();
    EXPECT_EQ(shown(), "+++");
    f.USBUploadIdentActiveCheckBox->click();
    EXPECT_EQ(shown(), "---");
}

// The folder edits take a folder from the dialog only (caption 60689); a cancelled dialog
// leaves them as they were.
TEST_F(Settings, TheFolderEditsTakeTheDialogsFolder) {
    TMainForm& f = Make();
    EditPage(f);
    manager::ScriptedFileDialogs dialogs;
    const std::string chosen = root / "elsewhere";
    dialogs.Answer(chosen);
    f.FolderEditButtonClick(f.UpdateFolderEdit);
    EXPECT_EQ(Text(f.UpdateFolderEdit), chosen);
    const std::string before = Text(f.TransferFolderEdit);
    f.FolderEditButtonClick(f.TransferFolderEdit);  // cancelled
    EXPECT_EQ(Text(f.TransferFolderEdit), before);
    ASSERT_EQ(dialogs.Requests().size(), 2u);
    EXPECT_EQ(dialogs.Requests()[0].Title, LoadStr(60689));
    EXPECT_EQ(dialogs.Requests()[0].InitialDir, data + "/Firmware Update");
    EXPECT_EQ(dialogs.Requests()[1].Title, LoadStr(60689));
    f.UebernehmenButton->click();
    EXPECT_EQ(Ini("Allgemein\\UpdateVerzeichnis"), chosen);
}

// Autostart by an administrator: the session entry is written at once and the box is checked at
// the next start; by anybody else refused, the box unchecked again.
TEST_F(Settings, AutostartIsSetByAnAdministratorOnly) {
    TMainForm& f = Make();
    const AnsiString entry = platform::AutostartEntryPath("Taldo Downloader#Autostart", false);
    EditPage(f);
    f.AutoStartCheckBox->click();
    EXPECT_TRUE(std::filesystem::exists(entry));
    f.VerwerfenButton->click();  // not undone
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(Boxes().empty());
    form.reset();
    EXPECT_TRUE(Make().AutoStartCheckBox->isChecked());
    EditPage(*form);
    form->AutoStartCheckBox->click();
    EXPECT_FALSE(std::filesystem::exists(entry));
    form.reset();

    users.euid = 1000;
    TMainForm& user = Make();
    EXPECT_FALSE(user.AutoStartCheckBox->isChecked());
    EditPage(user);
    user.AutoStartCheckBox->click();
    EXPECT_FALSE(user.AutoStartCheckBox->isChecked());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Taldo Downloader|'Adminstrator-Rechte' werden "
                                                "benötigt"});
}
