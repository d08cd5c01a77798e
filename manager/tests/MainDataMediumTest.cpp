// The data-medium items of the main window and of the grid's context menu: each runs its mode on
// the grid's current terminal with its boxes and leaves the grid on it; nothing runs while an
// edit is open.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/TIniFileEx.h"
#include "manager/DataSetGrid.h"
#include "manager/FileDialogs.h"
#include "manager/testing/MainFormFixture.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/MountTable.h"

using widget_testing::MainFormFixture;

namespace {

namespace fs = std::filesystem;

// The two terminals' MAC addresses; the stick files carry kA with '-' in place of ':'.
constexpr const char* kA = "00:50:C2:5C:30:00";
constexpr const char* kB = "00:1B:99:12:AB:CD";
// The end of a success box's text for the two USB-stick preparations.
const std::string kOk = " vorbereiten - Ok !";

class MainDataMedium : public MainFormFixture {
  protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        // English beside the native German: the terminals' language file "Language.EN".
        fs::create_directories(platform::LanguageModuleFolder());
        // The terminals are set to language "EN", which makes "Language.EN" appear on the stick;
        // English is loaded from this copied module.
        fs::copy_file(platform::JoinPath(platform::ProgramFolder(), "Taldo.EN.lng"),
                      platform::LanguageModuleFolder() + "/Taldo.EN.lng");
        platform::LanguagePack().Load(platform::LanguageModuleFolder());
        // The update folder named in the ini file supplies NutApp.Bin and MmcLoad.Bin for the
        // software-update and initialization lists.
        testing_support::WriteTextFile(update + "/NutApp.Bin", "firmware");
        testing_support::WriteTextFile(update + "/MmcLoad.Bin", "boot loader");
        IniFileEx->Write("Allgemein\\UpdateVerzeichnis", update);
        fs::create_directories(stick);
        mounts.Add("/", "ext4");
        // The stick is mounted as vfat on a device, beside an ext4 root.
        mounts.Add(stick, "vfat", "/dev/sdb1");
        for (const char* mac : {kA, kB})
            AddTerminal(mac, 2, "", [](platform::MemTable& row) {
                row.FieldByName("Language").SetAsString("EN");
                // Both flags start true here; after the items have run, the test expects them
                // false.
                row.FieldByName("ArchivAktivieren").SetAsBoolean(true);
                row.FieldByName("DownloadProtocol").SetAsBoolean(true);
            });
    }
    void TearDown() override {
        MainFormFixture::TearDown();
        // Reloads the language pack from a folder this fixture never creates, so later tests see
        // no English module.
        platform::LanguagePack().Load(root / "none");
    }

    std::vector<std::string> StickFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(stick)) names.push_back(e.path().filename());
        // Sorted so that the case lists, which are in byte order ("Nut.CFG" before "NutApp.Bin"),
        // compare directly.
        std::sort(names.begin(), names.end());
        return names;
    }
    void EmptyStick() {
        // Run before each case, so each case sees only the files its own item wrote.
        for (const std::string& name : StickFiles()) fs::remove(stick + "/" + name);
    }

    const std::string update = root / "update";
    const std::string stick = root / "media/STICK";
    platform::ScriptedMountTable mounts;
    // Answer queues the folder that the next folder request gets; Requests records the requests
    // made.
    manager::ScriptedFileDialogs dialogs;
};

}  // namespace

TEST_F(MainDataMedium, EachItemPreparesTheCurrentTerminalInItsMode) {
    TMainForm& f = Make({"/QZM"});  // logged in: every item shown
    // Row 1 is terminal kA, as the ASSERT below confirms.
    f.TerminalListeGrid->setCurrentIndex(f.TerminalListeGrid->model()->index(1, 0));
    ASSERT_EQ(f.Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString(), kA);
    const std::string id = "00-50-C2-5C-30-00";
    struct Case {
        QAction* item;
        std::vector<std::string> files;
        // The text before '|' is the caption and the text after it must start the box text; the
        // permanent cases check the caption only.
        std::string box;  // the caption and the start of the text
    } cases[] = {
        {f.KonfigurationSpeichernMenuItem,
         {"Language.EN", "Nut.CFG"},
         "Konfiguration auf Datenträger speichern|Konfiguration auf Datenträger speichern - Ok"},
        {f.PopupKonfigurationSpeichern,
         {"Language.EN", "Nut.CFG"},
         "Konfiguration auf Datenträger speichern|Konfiguration auf Datenträger speichern - Ok"},
        {f.SoftwareUpdateMenuItem,
         {"Language.EN", "Nut.CFG", "NutApp.Bin"},
         "Software-Update auf Datenträger speichern|Software-Update"},
        {f.PopupSoftwareUpdate,
         {"Language.EN", "Nut.CFG", "NutApp.Bin"},
         "Software-Update auf Datenträger speichern|Software-Update"},
        {f.InitialisierungSpeichernMenuItem,
         {"Language.EN", "MmcLoad.Bin", "Nut.CFG", "NutApp.Bin", "NutInit.CFG"},
         "Initialisierung speichern|Initialisierung speichern - Ok"},
        {f.PopupInitialisierungSpeichern,
         {"Language.EN", "MmcLoad.Bin", "Nut.CFG", "NutApp.Bin", "NutInit.CFG"},
         "Initialisierung speichern|Initialisierung speichern - Ok"},
        {f.USBStickfrTerminalDownloadvorbereiten1,
         {id + ".UPL"},
         "USB-Stick für Terminal-Download vorbereiten|USB-Stick für Terminal-Download" + kOk},
        // No FAT attributes here: the permanent stick is refused, the identifier stays.
        {f.PermanenterTerminalDownloadMenuItem,
         {id + ".UPL"},
         "USB-Stick für Terminal-Download vorbereiten|"},
        {f.PopupPermanenterTerminalDownload,
         {id + ".UPL"},
         "USB-Stick für Terminal-Download vorbereiten|"},
        {f.USBStickfrArchivaktivierungvorbereiten1,
         {id + ".ARC", id + ".UPL"},
         "USB-Stick für Terminal-Download vorbereiten|USB-Stick für Terminal-Download" + kOk},
        {f.USBStickfrProtokollDownloadvorbereiten1,
         {id + ".PRO"},
         "Protokoll auf Datenträger speichern|Protokoll auf Datenträger speichern - Ok"},
        // No action of its own.
        {f.PopupTerminalDownload, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item->objectName().toStdString());
        EXPECT_TRUE(c.item->isEnabled());
        EmptyStick();
        const size_t before = Boxes().size();
        // Each item asks for its target folder, so an answer is queued before every trigger.
        dialogs.Answer(stick);
        c.item->trigger();
        EXPECT_EQ(StickFiles(), c.files);
        if (c.box.empty()) {
            // PopupTerminalDownload writes nothing and shows no box.
            EXPECT_EQ(Boxes().size(), before);
            continue;
        }
        ASSERT_GT(Boxes().size(), before);
        // rfind at position 0 is a starts-with check against the full "Taldo Downloader -
        // caption|text".
        EXPECT_EQ(Boxes().back().rfind("Taldo Downloader - " + c.box, 0), 0u) << Boxes().back();
        // The grid stays on the terminal; the order flags went through the file.
        EXPECT_EQ(f.TerminalListeGrid->currentIndex().row(), 1);
        EXPECT_EQ(f.Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString(), kA);
    }
    // Checked after all items have run: the two flags SetUp set true on the current terminal's row
    // are false.
    EXPECT_FALSE(f.Tabellen->TaldoTerminals.FieldByName("ArchivAktivieren").AsBoolean());
    EXPECT_FALSE(f.Tabellen->TaldoTerminals.FieldByName("DownloadProtocol").AsBoolean());
}

// The menus are disabled in edit mode; a handler run all the same leaves the edit alone.
TEST_F(MainDataMedium, NothingIsPreparedWhileAnEditIsOpen) {
    TMainForm& f = Make();
    // An enabled UebernehmenButton marks the open edit.
    f.UebernehmenButton->setEnabled(true);
    dialogs.Answer(stick);
    f.USBStickfrProtokollDownloadvorbereiten1->trigger();
    EXPECT_TRUE(dialogs.Requests().empty());
    EXPECT_TRUE(StickFiles().empty());
    // No folder was asked for, nothing was written and no box appeared.
    EXPECT_TRUE(Boxes().empty());
}
