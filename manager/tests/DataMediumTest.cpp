// The data-medium export on a terminal row of a real table file in a test root. The stick is a
// folder that a scripted mount table names the root of a mounted file system; the folder dialog
// and the boxes are scripted. The system attribute runs against a FAT file system in a
// loop-mounted image where the machine allows it (root, a loop device, mkfs.vfat, vfat in the
// kernel), else against a fake of the attribute interface: the test says which.
#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tools.h"
#include "loader/TerminalConfig.h"
#include "manager/DataMedium.h"
#include "manager/FileDialogs.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/MediumFiles.h"
#include "platform/MessageBox.h"
#include "platform/MountTable.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/Processes.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::Variant;
using testing_support::RaisedMessage;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

const AnsiString kMac = "00:50:C2:5C:30:00";
const std::string kId = "00-50-C2-5C-30-00";
// "++PRESET++" scrambled.
const std::string kPresetScrambled = "\x20\x0A\x35\x60\xDD\x9E\x2E\x10\xE6\x41";

// Builds the expected upload identifier. The text is cut, or padded with NUL bytes, to exactly ten
// bytes, so "ABC" becomes ABC plus seven NULs. It is then scrambled in place with the fixed key
// arguments the tests share.
std::string Scrambled(std::string plain) {
    plain.resize(10, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(plain.data());
    ScrambleBytes(bytes, bytes, 10, 2817, 3, 99);
    return plain;
}

// Reads four bytes from position at as a little-endian number: the loop starts at the highest byte
// and shifts each lower one in, so bytes 01 02 00 00 give 0x0201. bytes.at throws if fewer than
// four bytes remain.
uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// The attribute interface with a fake attribute byte per file, and a folder flush that fails
// on demand; installed while it lives.
class FakeMedium : public platform::MediumFiles {
  public:
    // Installing through SetMediumFiles here and clearing it in the destructor means the code
    // under test sees the fake exactly while this object lives; a second instance would replace
    // it, and either destructor would clear it.
    FakeMedium() { platform::SetMediumFiles(this); }
    ~FakeMedium() override { platform::SetMediumFiles(nullptr); }
    bool GetAttributes(const AnsiString& path, uint32_t& value) override {
        // A missing file gives false with ERROR_FILE_NOT_FOUND as the last error.
        if (!fs::exists(path)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        auto it = attributes.find(path);
        // A file never set reports only the archive attribute, so a fresh file has no system
        // attribute.
        value = it == attributes.end() ? uint32_t{platform::FILE_ATTRIBUTE_ARCHIVE} : it->second;
        return true;
    }
    bool SetAttributes(const AnsiString& path, uint32_t value) override {
        attributes[path] = value;
        return true;
    }
    bool SyncFolder(const AnsiString& folder) override {
        // Each flush is recorded before it can fail, so a test can check which folder was flushed
        // even then; without failSync the base class flush runs.
        syncs.push_back(folder);
        if (!failSync) return MediumFiles::SyncFolder(folder);
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    std::map<AnsiString, uint32_t> attributes;
    std::vector<AnsiString> syncs;
    bool failSync = false;
};

// A FAT file system in an image file, loop-mounted on folder while it lives; Mounted() is false
// when this machine cannot do that.
class VfatImage {
  public:
    VfatImage(const std::string& image, const std::string& folder) : folder_(folder) {
        // Needs root, the loop control device and mkfs.vfat. If any is missing, the constructor
        // returns early and mounted_ stays false, which the test reads as the cue to use the fake.
        if (::geteuid() != 0 || !fs::exists("/dev/loop-control") ||
            !fs::exists("/usr/sbin/mkfs.vfat"))
            return;
        fs::create_directories(folder);
        { std::ofstream(image).close(); }
        // 8 << 20 bytes, an 8 MiB image.
        fs::resize_file(image, 8 << 20);
        // The && runs mount only after mkfs.vfat succeeded, so mounted_ is true only if both did.
        mounted_ = Run({"/usr/sbin/mkfs.vfat", image}) &&
                   Run({"/usr/bin/mount", "-o", "loop", "-t", "vfat", image, folder});
    }
    ~VfatImage() {
        // Unmounts only what this object mounted.
        if (mounted_) Run({"/usr/bin/umount", folder_});
    }
    bool Mounted() const { return mounted_; }

  private:
    bool Run(const std::vector<std::string>& argv) {
        testing_support::ProgramProcess p;
        // Each run gets its own name, built from the folder and a running counter; success means
        // Wait returns 0.
        p.Start(argv, folder_ + ".run" + std::to_string(++runs_));
        return p.Wait(60) == 0;
    }
    std::string folder_;
    bool mounted_ = false;
    int runs_ = 0;
};

class DataMedium : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetUp prepares, in order: the table file and the program path in the test root, the
        // global INI and registry objects, an English language file, the update folder with two
        // firmware files, a mount table, and one terminal row with all three order flags set.
        fs::create_directories(root / "opt/taldo");
        fs::copy_file(platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
                      root / "opt/taldo/VorgabenV353.TAB");
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadV353");
        platform::SetApplicationTitle("Taldo");
        IniFileEx = new TIniFileEx(AllUserDataFolder("Norvale") + "/TaldoDownload.INI");
        RegistryEx = new TRegistryEx;
        // English beside the native German: one language file, "Language.EN".
        WriteTextFile(platform::LanguageModuleFolder() + "/Taldo.EN.lng",
                      ReadTextFile(platform::JoinPath(platform::ProgramFolder(), "Taldo.EN.lng")));
        platform::LanguagePack().Load(platform::LanguageModuleFolder());
        // The operator's files, one in lower case.
        WriteTextFile(update + "/nutapp.bin", "firmware");
        // Only the boot loader is in its final spelling; the firmware is lower case, and the later
        // checks expect it to be found anyway.
        WriteTextFile(update + "/MmcLoad.Bin", "boot loader");
        IniFileEx->Write("Allgemein\\UpdateVerzeichnis", update);
        fs::create_directories(stick);
        mounts.Add("/", "ext4", "/dev/vda");
        // The stick folder is listed as its own mount point with a vfat file system on a device.
        mounts.Add(stick, "vfat", "/dev/sdz1");
        tables.OpenTables(true);
        // The row is inserted through the fixture's tables with only the MAC and language; the
        // flags come from SetFlags, through the file.
        tables.LockAndInsert();
        tables.TaldoTerminals.FieldByName("MACAddress").SetAsString(kMac);
        tables.TaldoTerminals.FieldByName("Language").SetAsString("EN");
        tables.PostAndUnlock();
        SetFlags(
            {{"TransmitConfig", true}, {"ArchivAktivieren", true}, {"DownloadProtocol", true}});
    }
    void TearDown() override {
        // Loading from a folder that does not exist drops the language file loaded in SetUp. The
        // globals are deleted and set to null, so no later test reaches a freed object.
        platform::LanguagePack().Load(root / "none");
        tables.OpenTables(false);
        delete RegistryEx;
        RegistryEx = nullptr;
        delete IniFileEx;
        IniFileEx = nullptr;
        platform::SetApplicationTitle("");
        SetProgramPathForTesting("");
    }

    // Changes the row as the window would, through the file.
    void SetFlags(std::vector<TFieldChange> fields) {
        // One edit, keyed by the row's MAC, is merged into the saved table file.
        tables.ReloadMergeAndSave({TRecordChange{TRecordChange::Kind::Edit, kMac, fields}});
    }
    // A field of the row in the table file.
    Variant FileValue(const char* field) {
        // A second table set on the same mutex reads the row back from the file, so a check sees
        // what was saved rather than the fixture's copy in memory.
        TTabellen other(&TablesMutex);
        other.OpenTables(true);
        EXPECT_TRUE(other.TaldoTerminals.Locate("MACAddress", Variant(kMac)));
        return other.TaldoTerminals.FieldByName(field).Value();
    }
    // The menu item of a mode with the folder chosen in the dialog ("" cancels it).
    bool Click(int mode, const AnsiString& folder) {
        // Without an answer the scripted dialog returns nothing, which is the cancel case; the
        // result is the menu item's own success flag.
        if (!folder.empty()) dialogs.Answer(folder);
        return DataMediumMenuItemClick(mode, tables, nullptr);
    }
    AnsiString Prepare(int mode, const AnsiString& folder) {
        // Calls PrepareDataMedium directly and returns the message it raises, so a refusal is read
        // as text instead of a box.
        return RaisedMessage([&] {
            if (!folder.empty()) dialogs.Answer(folder);
            PrepareDataMedium(mode, tables, nullptr);
        });
    }
    std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        // Sorted, so the expected lists do not depend on the directory order.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> StickFiles() { return Files(stick); }
    void EmptyStick() {
        for (const std::string& name : StickFiles()) fs::remove(stick + "/" + name);
    }
    std::string OnStick(const std::string& name) { return ReadTextFile(stick + "/" + name); }
    std::string LastBox() {
        const auto shown = boxes.Boxes();
        return shown.empty() ? "<none>" : shown.back().caption + " | " + shown.back().text;
    }

    testing_support::TestRoot root;
    const std::string update = root / "update";
    const std::string stick = root / "media/STICK";
    platform::ScriptedMountTable mounts;
    platform::ScriptedMessageBoxes boxes;
    manager::ScriptedFileDialogs dialogs;
    TTabellen tables{&TablesMutex};
};

TEST_F(DataMedium, ScramblingRunsTheKeyOverTheScrambledBytes) {
    const std::string plain = "++PRESET++";
    EXPECT_EQ(Scrambled(plain), kPresetScrambled);
    // Back: the same key sequence over the scrambled bytes.
    std::string back = kPresetScrambled;
    uint16_t key = 2817;
    // The undo shows the scheme. Each byte is XORed with the high byte of a 16-bit key, and the
    // key then advances from the scrambled byte as (key + byte) * 3 + 99, modulo 65536. Since the
    // key depends only on scrambled bytes, the same key sequence runs in both directions.
    for (char& c : back) {
        const auto scrambled = static_cast<unsigned char>(c);
        c = static_cast<char>(scrambled ^ (key >> 8));
        key = static_cast<uint16_t>((key + scrambled) * 3 + 99);
    }
    EXPECT_EQ(back, plain);
}

TEST_F(DataMedium, EachModeWritesItsFilesThenClearsItsOrderFlag) {
    struct Case {
        int mode;
        std::vector<std::string> files;
        const char* flag;  // cleared afterwards; the others stay set
        const char* box;
    } cases[] = {
        {0,
         {"Language.EN", "Nut.CFG"},
         "TransmitConfig",
         "Konfiguration auf Datenträger speichern | "
         "Konfiguration auf Datenträger speichern - Ok !"},
        {1,
         {"Language.EN", "Nut.CFG", "NutApp.Bin"},
         "TransmitConfig",
         "Software-Update auf Datenträger speichern | "
         "Software-Update auf Datenträger speichern - Ok!"},
        {2,
         {"Language.EN", "MmcLoad.Bin", "Nut.CFG", "NutApp.Bin", "NutInit.CFG"},
         "TransmitConfig",
         "Initialisierung speichern | Initialisierung speichern - Ok !"},
        {3,
         {kId + ".UPL"},
         nullptr,
         "USB-Stick für Terminal-Download vorbereiten | "
         "USB-Stick für Terminal-Download vorbereiten - Ok !"},
        {5,
         {kId + ".ARC", kId + ".UPL"},
         "ArchivAktivieren",
         "USB-Stick für Terminal-Download vorbereiten | "
         "USB-Stick für Terminal-Download vorbereiten - Ok !"},
        {6,
         {kId + ".PRO"},
         "DownloadProtocol",
         "Protokoll auf Datenträger speichern | Protokoll auf Datenträger speichern - Ok !"},
    };
    // Mode 3 clears no flag, mode 5 clears ArchivAktivieren, mode 6 DownloadProtocol, and modes 0
    // to 2 TransmitConfig. The stick is emptied and all three flags are set again each time, so
    // every case starts alike.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EmptyStick();
        SetFlags(
            {{"TransmitConfig", true}, {"ArchivAktivieren", true}, {"DownloadProtocol", true}});
        boxes.Answer(IDYES);  // mode 5: also the upload identifier
        // The stick answers the dialog and must then be remembered in the registry, as checked at
        // the end of the loop.
        EXPECT_TRUE(Click(c.mode, stick));
        EXPECT_EQ(LastBox(), "Taldo - " + std::string(c.box));
        EXPECT_EQ(StickFiles(), c.files);
        for (const char* flag : {"TransmitConfig", "ArchivAktivieren", "DownloadProtocol"}) {
            const bool cleared = c.flag && std::string(flag) == c.flag;
            // Checked both in the saved file and in the fixture's own row, so the cleared flag
            // must reach both.
            EXPECT_EQ(FileValue(flag), Variant(!cleared)) << flag;
            EXPECT_EQ(tables.TaldoTerminals.FieldByName(flag).AsBoolean(), !cleared) << flag;
        }
        // Each successful click stores the chosen folder under Configuration\USBStickFilePath for
        // the current user.
        EXPECT_EQ(RegistryEx->Read("Configuration\\USBStickFilePath", "", HKEY_CURRENT_USER),
                  stick);
    }
}

TEST_F(DataMedium, TheConfigurationIsTheLoadersRecordAndTheCopiesAreTheUpdateFolders) {
    platform::TestClock clock;  // one creation time for both records
    // A folder given with a trailing slash is accepted as the stick.
    ASSERT_TRUE(Click(2, stick + "/"));
    TerminalConfig config;
    FillTerminalConfig(config, &tables.TaldoTerminals);
    WriteTerminalConfig(config, root / "Nut.CFG");
    // The configuration on the stick must equal what the loader's own code writes for the same
    // row.
    EXPECT_EQ(OnStick("Nut.CFG"), ReadTextFile(root / "Nut.CFG"));
    // NutInit.CFG is the MAC text followed by one NUL byte.
    EXPECT_EQ(OnStick("NutInit.CFG"), std::string(kMac) + '\0');
    EXPECT_EQ(OnStick("Language.EN"), ReadTextFile(update + "/Language.EN"));
    // Besides equality with the update folder's file, the start is checked, so two missing or
    // empty files cannot match.
    EXPECT_EQ(OnStick("Language.EN").substr(0, 8), "Ready.\r\n");
    EXPECT_EQ(OnStick("NutApp.Bin"), "firmware");  // found as nutapp.bin
    EXPECT_EQ(OnStick("MmcLoad.Bin"), "boot loader");
    // Whatever the last preparation left of these goes first.
    WriteTextFile(stick + "/NutInit.CFG", "old");
    WriteTextFile(stick + "/" + kId + ".ARC", "old");
    ASSERT_TRUE(Click(0, stick));
    // Mode 0 leaves only its two files: the old NutInit.CFG and .ARC are removed.
    EXPECT_EQ(StickFiles(), (std::vector<std::string>{"Language.EN", "Nut.CFG"}));
}

TEST_F(DataMedium, TheUploadIdentifierIsTenScrambledBytes) {
    struct Case {
        const char* ident;
        std::string plain;  // as the configuration record holds it
    } cases[] = {
        {nullptr, "++PRESET++"},  // not set: the default
        {"ABC", std::string("ABC\0\0\0\0\0\0\0", 10)},
        {"Größe1234567",
         "Gr\xF6\xDF"
         "e12345"},
    };
    // The cases share one INI and run in order: the first relies on no identifier being written
    // yet, and later ones overwrite it. "Größe1234567" has twelve characters; the expected ten
    // bytes hold ö and ß as one byte each, so the last two digits are cut.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        if (c.ident) {
            IniFileEx->Write("Allgemein\\USBStickUploadIdent", c.ident);
            // USBStickUploadIdentActive is written as 0 together with the identifier; the expected
            // bytes show the identifier is still used.
            IniFileEx->Write("Allgemein\\USBStickUploadIdentActive", 0);
        }
        // An older, longer file keeps no tail.
        WriteTextFile(stick + "/" + kId + ".UPL", std::string(40, 'x'));
        ASSERT_TRUE(Click(3, stick)) << LastBox();
        EXPECT_EQ(OnStick(kId + ".UPL"), Scrambled(c.plain));
        TerminalConfig config;
        FillTerminalConfig(config, &tables.TaldoTerminals);
        // The loader's configuration record carries the same unscrambled ten bytes at offset 274.
        EXPECT_EQ(config.Bytes().substr(274, 10), c.plain);
    }
    EXPECT_EQ(Scrambled("++PRESET++"), kPresetScrambled);
}

TEST_F(DataMedium, TheArchiveFileHoldsTheLoadersPeriod) {
    // A date of 0.0 counts as open: like an unset value it gives start 0 and end 0x7FFFFFFF. A
    // very late end is capped at 0x7FFFFFFF too.
    const TDateTime open = 0.0;
    struct Case {
        Variant from, to;
        uint32_t start, end;
    } cases[] = {
        {Variant(), Variant(), 0, 0x7FFFFFFF},
        {Variant(open), Variant(open), 0, 0x7FFFFFFF},
        {Variant(EncodeDateTime(2024, 3, 1, 0, 0, 0, 0)),
         Variant(EncodeDateTime(2024, 3, 31, 12, 0, 0, 0)), 1709251200, 1711886400},
        {Variant(EncodeDate(2024, 1, 1)), Variant(EncodeDate(9999, 12, 31)), 1704067200,
         0x7FFFFFFF},
    };
    // With an upload identifier already on the stick, mode 5 asks nothing, so each case shows
    // exactly one box, its success message, as counted below.
    WriteTextFile(stick + "/" + kId + ".UPL", "mine");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        SetFlags({{"ArchivAktivieren", true},
                  {"ArchivAktivierenDateFrom", c.from},
                  {"ArchivAktivierenDateTo", c.to}});
        ASSERT_TRUE(Click(5, stick)) << LastBox();
        const std::string arc = OnStick(kId + ".ARC");
        // The archive file holds two 32-bit little-endian values, start then end, eight bytes in
        // all.
        ASSERT_EQ(arc.size(), 8u);
        EXPECT_EQ(U32(arc, 0), c.start);
        EXPECT_EQ(U32(arc, 4), c.end);
    }
    // An upload identifier on the stick: no question, and it stays.
    EXPECT_EQ(boxes.Boxes().size(), std::size(cases));
    EXPECT_EQ(OnStick(kId + ".UPL"), "mine");

    // A date the terminal cannot take; a row not set for the activation.
    SetFlags({{"ArchivAktivieren", true}, {"ArchivAktivierenDateFrom", EncodeDate(1960, 1, 1)}});
    // An early from date is refused with the conversion message; then a row without the activation
    // flag is refused too.
    EXPECT_EQ(Prepare(5, stick), "Fehler bei der Konvertierung des Datums 'von / bis'");
    SetFlags({{"ArchivAktivieren", false}, {"ArchivAktivierenDateFrom", open}});
    EXPECT_EQ(Prepare(5, stick), "Terminal ist nicht für die Aktivierung des Archivs konfiguriert");
    // After the refused attempts only the identifier file is left; the .ARC the loop wrote is
    // gone.
    EXPECT_EQ(StickFiles(), std::vector<std::string>{kId + ".UPL"});

    // Without an identifier on the stick, "No" writes none.
    fs::remove(stick + "/" + kId + ".UPL");
    SetFlags({{"ArchivAktivieren", true}});
    // Here No answers the question about fetching the data as well; the question is the
    // second-to-last box, and the last is the success message.
    boxes.Answer(IDNO);
    ASSERT_TRUE(Click(5, stick));
    EXPECT_EQ(boxes.Boxes().at(boxes.Boxes().size() - 2).text,
              "Sollen die Daten auch abgerufen werden ?");
    EXPECT_EQ(StickFiles(), std::vector<std::string>{kId + ".ARC"});
}

TEST_F(DataMedium, RefusalsChangeNothing) {
    // The stick already holds an old Nut.CFG that each refusal must leave alone.
    WriteTextFile(stick + "/Nut.CFG", "old");
    const std::string plain = root / "plain";
    fs::create_directories(plain);
    fs::create_directories(stick + "/sub");
    struct Case {
        int mode;
        const char* updateFolder;
        std::string folder;  // chosen in the dialog ("": refused before it opens)
        const char* message;
    } cases[] = {
        {4, "", "", "Verzeichnis für 'Software-Update' nicht eingestellt"},
        {6, "", "", "Verzeichnis für 'Software-Update' nicht eingestellt"},
        {0, "/nowhere", "", "Verzeichnis für 'Software-Update' nicht gefunden"},
        {0, nullptr, plain, "Unterverzeichnisse sind nicht erlaubt"},
        {3, nullptr, stick + "/sub", "Unterverzeichnisse sind nicht erlaubt"},
        {3, nullptr, "/", "Unterverzeichnisse sind nicht erlaubt"},
    };
    // Cases with an empty folder stop before the dialog. The three with a folder open it and are
    // then refused: a plain folder, a sub folder of the mounted stick, and the root "/".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A null updateFolder puts the real update folder back for the case.
        IniFileEx->Write("Allgemein\\UpdateVerzeichnis", c.updateFolder ? c.updateFolder : update);
        EXPECT_EQ(Prepare(c.mode, c.folder), c.message);
    }
    // No folder dialog for a missing update folder.
    EXPECT_EQ(dialogs.Requests().size(), 3u);
    EXPECT_EQ(StickFiles(), (std::vector<std::string>{"Nut.CFG", "sub"}));
    EXPECT_TRUE(Files(plain).empty());
    // No refused attempt stores a folder in the registry, and none clears an order flag in the
    // file.
    EXPECT_EQ(RegistryEx->Read("Configuration\\USBStickFilePath", "", HKEY_CURRENT_USER), "");
    EXPECT_EQ(FileValue("TransmitConfig"), Variant(true));

    // Modes 3 and 5 need no update folder.
    IniFileEx->Write("Allgemein\\UpdateVerzeichnis", "");
    EXPECT_TRUE(Click(3, stick)) << LastBox();
}

TEST_F(DataMedium, AMissingFirmwareFileIsNamedBeforeTheMediumIsTouched) {
    WriteTextFile(stick + "/Nut.CFG", "old");
    struct Case {
        int mode;
        const char* removed;
    } cases[] = {{1, "nutapp.bin"}, {2, "nutapp.bin"}, {2, "MmcLoad.Bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        // Each removed file is put back after its case, so every case misses exactly one file.
        const std::string kept = ReadTextFile(update + "/" + c.removed);
        fs::remove(update + "/" + c.removed);
        // The message uses the spelling NutApp.Bin although the file on disk is lower case.
        const std::string name = c.removed == std::string("nutapp.bin") ? "NutApp.Bin" : c.removed;
        // No folder is answered, yet no dialog opens either: the firmware check comes first, and
        // dialogs.Requests stays empty.
        EXPECT_EQ(Prepare(c.mode, ""), "Datei '" + name +
                                           "' im Verzeichnis für 'Software-Update' nicht "
                                           "gefunden (" +
                                           update + ")");
        WriteTextFile(update + "/" + c.removed, kept);
    }
    EXPECT_TRUE(dialogs.Requests().empty());
    EXPECT_EQ(StickFiles(), std::vector<std::string>{"Nut.CFG"});
    EXPECT_EQ(FileValue("TransmitConfig"), Variant(true));

    // The menu item's box in English names it too.
    fs::remove(update + "/nutapp.bin");
    // Switched for this click only; the native locale is restored right after, so the checks that
    // follow and the shared language pack are back in German.
    platform::LanguagePack().SwitchToLocale(0x0009);
    EXPECT_FALSE(Click(1, stick));
    platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
    EXPECT_EQ(LastBox(),
              "Taldo - Save software update to data medium | File 'NutApp.Bin' not "
              "found in the folder for 'software update' (" +
                  update + ")");
}

TEST_F(DataMedium, ACancelledDialogShowsNothingAndChangesNothing) {
    WriteTextFile(stick + "/Nut.CFG", "old");
    // A remembered stick path becomes the dialog's initial folder.
    RegistryEx->Write("Configuration\\USBStickFilePath", stick, HKEY_CURRENT_USER);
    // Modes 0 through 6 are each cancelled; none shows a box, so a cancel is silent.
    for (int mode = 0; mode <= 6; ++mode) EXPECT_FALSE(Click(mode, ""));
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_EQ(dialogs.Requests().size(), 7u);
    EXPECT_EQ(dialogs.Requests()[0].kind, manager::TFileDialogRequest::Kind::Folder);
    EXPECT_EQ(dialogs.Requests()[0].Title, "Datenträger auswählen - USB-Stick oder MMC-Karte");
    EXPECT_EQ(dialogs.Requests()[0].InitialDir, stick);
    EXPECT_EQ(StickFiles(), std::vector<std::string>{"Nut.CFG"});
    EXPECT_EQ(OnStick("Nut.CFG"), "old");
    for (const char* flag : {"TransmitConfig", "ArchivAktivieren", "DownloadProtocol"})
        EXPECT_EQ(FileValue(flag), Variant(true)) << flag;
}

TEST_F(DataMedium, AMissingLanguageFileTakesTheConfigurationBack) {
    // There is no Language.FR in the update folder.
    SetFlags({{"Language", "FR"}, {"TransmitConfig", true}});
    EXPECT_FALSE(Click(0, stick));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes().back().caption, "Taldo - Konfiguration auf Datenträger speichern");
    // The & 0xF0 keeps the MB_ICON bits of the box style.
    EXPECT_EQ(boxes.Boxes().back().style & 0xF0, unsigned{MB_ICONERROR});
    EXPECT_EQ(
        boxes.Boxes().back().text,
        "Datei 'Language.FR' im Verzeichnis für 'Software-Update' nicht gefunden (" + update + ")");
    // The stick ends empty and the flag stays set in the file.
    EXPECT_TRUE(StickFiles().empty());
    EXPECT_EQ(FileValue("TransmitConfig"), Variant(true));
}

TEST_F(DataMedium, AFailedFlushFailsThePreparationAndKeepsTheFlag) {
    // Installed for the whole test; each flush through the attribute interface fails with
    // ERROR_GEN_FAILURE.
    FakeMedium medium;
    medium.failSync = true;
    for (int mode : {6, 0}) {
        SCOPED_TRACE(mode);
        // Mode 6 runs first, then mode 0. Each returns false with an error box under the mode's
        // own caption.
        EXPECT_FALSE(Click(mode, stick));
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_EQ(boxes.Boxes().back().caption, "Taldo - " + DataMediumCaption(mode));
        EXPECT_EQ(boxes.Boxes().back().style & 0xF0, unsigned{MB_ICONERROR});
        // The flush that went wrong was the one for the stick folder.
        EXPECT_EQ(medium.syncs.back(), stick);
    }
    EXPECT_EQ(FileValue("DownloadProtocol"), Variant(true));
    EXPECT_EQ(FileValue("TransmitConfig"), Variant(true));
    // The request file stays; the configuration went again.
    EXPECT_EQ(StickFiles(), std::vector<std::string>{kId + ".PRO"});
}

TEST_F(DataMedium, WhatTheServiceWroteIntoTheRowMeanwhileStays) {
    {
        // A second table set writes FirmwareVersion into the saved row before the click.
        TTabellen service(&TablesMutex);
        service.OpenTables(true);
        ASSERT_TRUE(service.TaldoTerminals.Locate("MACAddress", Variant(kMac)));
        service.LockReloadAndEdit();
        service.TaldoTerminals.FieldByName("FirmwareVersion").SetAsInteger(215);
        service.PostAndUnlock();
    }
    ASSERT_TRUE(Click(6, stick)) << LastBox();
    // The click's save merges its change into the row, so the other field survives and only
    // DownloadProtocol is cleared.
    EXPECT_EQ(FileValue("FirmwareVersion"), Variant(215));
    EXPECT_EQ(FileValue("DownloadProtocol"), Variant(false));
}

// Modes 4 and 3 on a stick: the system attribute makes a download stick permanent.
TEST_F(DataMedium, APermanentStickCarriesTheSystemAttribute) {
    const std::string fat = root / "media/FAT";
    VfatImage image(root / "fat.img", fat);
    // Only without a mounted image is the fake created and installed.
    std::unique_ptr<FakeMedium> fake;
    if (image.Mounted()) {
        std::printf("system attribute: on a vfat image at %s\n", fat.c_str());
        RecordProperty("attributes", "vfat image");
    } else {
        std::printf("system attribute: on the fake attribute interface (no vfat image here)\n");
        RecordProperty("attributes", "fake");
        fake = std::make_unique<FakeMedium>();
        fs::create_directories(fat);
    }
    // The folder, real image or not, is listed as a vfat mount, so the export accepts it as a
    // stick.
    mounts.Add(fat, "vfat", "/dev/loop9");
    const AnsiString upl = fat + "/" + kId + ".UPL";
    auto system = [&] {
        uint32_t attributes = 0;
        EXPECT_TRUE(platform::Medium().GetAttributes(upl, attributes));
        return (attributes & platform::FILE_ATTRIBUTE_SYSTEM) != 0;
    };

    // Mode 4 writes the default identifier and sets the system attribute on it.
    ASSERT_TRUE(Click(4, fat)) << LastBox();
    EXPECT_TRUE(system());
    EXPECT_EQ(ReadTextFile(upl), kPresetScrambled);

    // Mode 3 on a permanent stick asks whether to switch to one-time download, and No keeps the
    // attribute. Box 0 is mode 4's success, box 1 the question, box 2 mode 3's success.
    boxes.Answer(IDNO);
    ASSERT_TRUE(Click(3, fat)) << LastBox();
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].caption, "Taldo - USB-Stick für Terminal-Download vorbereiten");
    EXPECT_EQ(shown[1].text,
              "Der USB-Stick ist für den 'permanenten' Terminal-Download vorbereitet !\n"
              "Soll jetzt für 'einmaligen' Download konfiguriert werden ?");
    EXPECT_EQ(shown[2].text, "USB-Stick für Terminal-Download vorbereiten - Ok !");
    EXPECT_TRUE(system());

    // Yes clears the attribute, and the next mode 3 asks nothing. The count reaches six: three so
    // far, then the question and a success, then a success alone.
    boxes.Answer(IDYES);
    ASSERT_TRUE(Click(3, fat)) << LastBox();
    EXPECT_FALSE(system());
    ASSERT_TRUE(Click(3, fat)) << LastBox();  // a one-time stick: no question
    EXPECT_EQ(boxes.Boxes().size(), 6u);
}

// On a file system without FAT attributes a permanent stick cannot be made, and there is none
// to undo.
TEST_F(DataMedium, WithoutFatAttributesModeFourFails) {
    struct statfs info {};
    // The file system type is compared with the tmpfs magic; on any other system the test is
    // skipped.
    if (::statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994 /* TMPFS_MAGIC */)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    // The process id keeps parallel runs apart; Remove deletes the folder on every way out of the
    // test, also after a failed assertion.
    const std::string shm = "/dev/shm/taldo-medium-" + std::to_string(::getpid());
    fs::create_directories(shm);
    struct Remove {
        std::string folder;
        ~Remove() { fs::remove_all(folder); }
    } remove{shm};
    mounts.Add(shm, "tmpfs", "tmpfs");

    // Called directly, mode 4 raises ERROR_NOT_SUPPORTED here; through the menu item the same case
    // becomes an error box.
    EXPECT_EQ(testing_support::RaisedCode([&] {
                  dialogs.Answer(shm);
                  PrepareDataMedium(4, tables, nullptr);
              }),
              unsigned{ERROR_NOT_SUPPORTED});
    EXPECT_FALSE(Click(4, shm));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes().back().text.find("nicht unterstützt"), AnsiString::npos);
    EXPECT_EQ(boxes.Boxes().back().style & 0xF0, unsigned{MB_ICONERROR});
    // Mode 3 then succeeds without asking about a permanent stick, so only two boxes exist.
    ASSERT_TRUE(Click(3, shm));
    EXPECT_EQ(LastBox(),
              "Taldo - USB-Stick für Terminal-Download vorbereiten | "
              "USB-Stick für Terminal-Download vorbereiten - Ok !");
    EXPECT_EQ(boxes.Boxes().size(), 2u);
}

}  // namespace
