// Languages and manuals on the main window: "Weitere Sprachen installieren ..." from the CDs of a
// filled mount table and from the open-file dialog, with its date check and boxes; a module
// installed there survives the next start's install from the program's folder; the menu
// "&Language" and its switch; the six manuals handed to the desktop.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "foundation/Files.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "manager/FileDialogs.h"
#include "manager/FormTexts.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "manager/tests/XlsxReadBack.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/MountTable.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;

namespace {

namespace fs = std::filesystem;

const std::string kFound = "Taldo Downloader - Sprachendatei installieren|";
const std::string kRestart = kFound +
                             "Um die Sprache zu aktivieren, bitte Programm beenden und "
                             "neu starten !";
const std::string kFrench = "#locale=0x040C\n70520=&Fichier\n";

// The text of the exception RaiseLastWin32Error raises.
std::string RaisedText() {
    try {
        RaiseLastWin32Error();
    } catch (const EWin32Error& e) {
        return e.Message;
    }
}

class MainLanguages : public MainFormFixture {
  protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        modules = platform::LanguageModuleFolder();
        fs::create_directories(modules);
        cd = root / "media/cdrom";
        fs::create_directories(cd + "/Additional Languages");
        mounts.Add("/", "ext4");
        mounts.Add(cd, "iso9660", "/dev/sr0");
        // A stick with the same folder is no CD.
        testing_support::WriteTextFile(root / "media/stick/Additional Languages/Taldo.IT.lng",
                                       "#locale=0x0410\n");
        mounts.Add(root / "media/stick", "vfat", "/dev/sdb1");
    }

    // A file with the given content whose last write lies ageSeconds back.
    static void WriteAged(const std::string& path, const std::string& content, int ageSeconds) {
        testing_support::WriteTextFile(path, content);
        fs::last_write_time(path,
                            fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    }
    std::string OnCd(const std::string& name) const { return cd + "/Additional Languages/" + name; }
    std::string Module(const std::string& name) const { return modules + "/" + name; }
    static std::string Older(const std::string& name, const std::string& from,
                             const std::string& to) {
        return "Taldo Downloader - Sprachendatei installieren|" +
               Format(LoadStr(5066), AnsiString(name), AnsiString(from), AnsiString(to));
    }
    static std::string DateOf(const std::string& path) { return DateTimeToStr(FileDateTime(path)); }
    // "Weitere Sprachen installieren ..." as the operator clicks it.
    void Install() { form->WeitereSpracheninstallieren1->trigger(); }

    std::string modules;
    std::string cd;
    platform::ScriptedMountTable mounts;
    manager::ScriptedFileDialogs dialogs;
};

}  // namespace

TEST_F(MainLanguages, ACdModuleOfTheSameTimeIsNeitherCopiedNorCounted) {
    WriteAged(OnCd("Taldo.FR.lng"), kFrench, 600);
    testing_support::WriteTextFile(Module("Taldo.FR.lng"), "installed");
    fs::last_write_time(Module("Taldo.FR.lng"), fs::last_write_time(OnCd("Taldo.FR.lng")));
    Make();

    // Nothing counted: the open-file dialog at once; cancelled, no box at all.
    Install();
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Requests()[0].Title, "Sprachendatei installieren");
    EXPECT_EQ(dialogs.Requests()[0].Filter, "Sprachendatei|*.LNG");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(testing_support::ReadTextFile(Module("Taldo.FR.lng")), "installed");

    // The final box only after a choice, which is copied without the check.
    const std::string chosen =
        testing_support::WriteTextFile(root / "home/Taldo.NL.LNG", "#locale=0x0413\n");
    dialogs.Answer(chosen);
    Install();
    EXPECT_EQ(Boxes(), std::vector<std::string>{kRestart});
    EXPECT_EQ(testing_support::ReadTextFile(Module("Taldo.NL.LNG")), "#locale=0x0413\n");
}

TEST_F(MainLanguages, NewerCdModulesAreCopiedWithTheirTimeAndOlderOnesAskOnce) {
    WriteAged(OnCd("Taldo.FR.lng"), kFrench, 100);            // newer than installed
    WriteAged(OnCd("x.en.lng"), "#locale=0x0009\n", 100);     // lower case, missing there
    WriteAged(OnCd(".hidden.LNG"), "#locale=0x0013\n", 100);  // hidden, missing there
    WriteAged(OnCd("Taldo.ES.LNG"), "cd es", 5000);           // older than installed
    WriteAged(OnCd("Taldo.PL.LNG"), "cd pl", 5000);           // older than installed
    WriteAged(OnCd("readme.txt"), "x", 100);
    WriteAged(Module("Taldo.FR.lng"), "old fr", 3000);
    WriteAged(Module("Taldo.ES.LNG"), "installed es", 3000);
    WriteAged(Module("Taldo.PL.LNG"), "installed pl", 3000);
    const std::string es =
        Older("Taldo.ES.LNG", DateOf(OnCd("Taldo.ES.LNG")), DateOf(Module("Taldo.ES.LNG")));
    const std::string pl =
        Older("Taldo.PL.LNG", DateOf(OnCd("Taldo.PL.LNG")), DateOf(Module("Taldo.PL.LNG")));
    Make();

    boxes->Answer(IDNO);   // keep the installed Spanish module
    boxes->Answer(IDYES);  // take the older Polish one
    boxes->Answer(IDNO);   // no further languages
    Install();
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{es, pl, kFound + Format(LoadStr(5063), 4u), kRestart}));
    EXPECT_TRUE(dialogs.Requests().empty());
    for (const char* name : {"Taldo.FR.lng", "x.en.lng", ".hidden.LNG", "Taldo.PL.LNG"}) {
        EXPECT_EQ(testing_support::ReadTextFile(Module(name)),
                  testing_support::ReadTextFile(OnCd(name)))
            << name;
        EXPECT_EQ(fs::last_write_time(Module(name)), fs::last_write_time(OnCd(name))) << name;
    }
    EXPECT_EQ(testing_support::ReadTextFile(Module("Taldo.ES.LNG")), "installed es");
    EXPECT_FALSE(fs::exists(Module("readme.txt")));
    EXPECT_FALSE(fs::exists(Module("Taldo.IT.lng")));  // the stick's
}

// A CD's files are read-only and may be private: the installed module is readable by every
// account and the next newer one replaces it.
TEST_F(MainLanguages, AModuleFromACdIsReadableByAllAndReplacedByANewerOne) {
    WriteAged(OnCd("Taldo.FR.lng"), kFrench, 3000);
    fs::permissions(OnCd("Taldo.FR.lng"), fs::perms::owner_read);
    Make();
    boxes->Answer(IDNO);
    Install();
    const fs::perms installed = fs::status(Module("Taldo.FR.lng")).permissions();
    EXPECT_NE(installed & fs::perms::others_read, fs::perms::none);
    EXPECT_NE(installed & fs::perms::owner_write, fs::perms::none);

    fs::permissions(OnCd("Taldo.FR.lng"), fs::perms::owner_all);
    WriteAged(OnCd("Taldo.FR.lng"), kFrench + "70521=Connexion\n", 100);
    boxes->Answer(IDNO);
    Install();
    EXPECT_EQ(testing_support::ReadTextFile(Module("Taldo.FR.lng")), kFrench + "70521=Connexion\n");
    EXPECT_EQ(Boxes().size(), 4u);
}

TEST_F(MainLanguages, TheOpenFileDialogCopiesWithoutTheDateCheck) {
    WriteAged(Module("Taldo.FR.lng"), "installed fr", 100);
    const std::string chosen = root / "home/Taldo.FR.lng";
    WriteAged(chosen, kFrench, 5000);
    dialogs.Answer(chosen);
    Make();
    Install();
    EXPECT_EQ(Boxes(), std::vector<std::string>{kRestart});
    EXPECT_EQ(testing_support::ReadTextFile(Module("Taldo.FR.lng")), kFrench);
}

// What the operator installed stays when the next start installs the program's own modules:
// those only fill in missing or older ones.
TEST_F(MainLanguages, AnInstalledModuleSurvivesTheNextStart) {
    WriteAged(programFolder + "/Taldo.FR.lng", "#locale=0x040C\n70520=programme\n", 3000);
    EXPECT_EQ(platform::InstallLanguageModules(programFolder), 1);  // the first start
    WriteAged(OnCd("Taldo.FR.lng"), kFrench, 100);
    WriteAged(OnCd("Taldo.PL.lng"), "#locale=0x0415\n", 100);
    Make();
    boxes->Answer(IDNO);
    Install();
    ASSERT_EQ(testing_support::ReadTextFile(Module("Taldo.FR.lng")), kFrench);

    EXPECT_EQ(platform::InstallLanguageModules(programFolder), 0);  // the next start
    EXPECT_EQ(testing_support::ReadTextFile(Module("Taldo.FR.lng")), kFrench);
    EXPECT_TRUE(fs::exists(Module("Taldo.PL.lng")));
}

// A copy that fails is reported; what was copied before stays.
TEST_F(MainLanguages, ACopyThatFailsIsReportedAndTheCopiesBeforeStay) {
    WriteAged(OnCd("a.en.lng"), "#locale=0x0009\n", 100);
    WriteAged(OnCd("b.fr.lng"), kFrench, 100);
    fs::create_directories(Module("b.fr.lng"));  // cannot be replaced
    Make();
    Install();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].rfind("Taldo Downloader|", 0), 0u) << Boxes()[0];
    EXPECT_EQ(testing_support::ReadTextFile(Module("a.en.lng")), "#locale=0x0009\n");
    EXPECT_TRUE(dialogs.Requests().empty());
}

// Root is held to the folder's mode as another account would be.
TEST_F(MainLanguages, AReadOnlyModuleFolderRaises) {
    WriteAged(OnCd("Taldo.FR.lng"), kFrench, 100);
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_exec |
                               fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(root.Path(), readable | fs::perms::owner_write);
    fs::permissions(modules, readable);
    Make();
    struct AsAnotherAccount {
        bool root = ::geteuid() == 0;
        AsAnotherAccount() {
            if (root) setfsgid(65534), setfsuid(65534);
        }
        ~AsAnotherAccount() {
            if (root) setfsuid(0), setfsgid(0);
        }
    };
    {
        AsAnotherAccount other;
        Install();
    }
    fs::permissions(modules, fs::perms::owner_all);
    SetLastError(5);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Taldo Downloader|" + RaisedText()});
    EXPECT_FALSE(fs::exists(Module("Taldo.FR.lng")));
}

// The button texts Qt gives a question box now.
std::string QtButtons() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    std::string texts;
    for (auto which : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
        texts += manager::FromQString(box.button(which)->text()) + ";";
    return texts;
}

TEST_F(MainLanguages, TheLanguageMenuListsTheBuiltInLanguageAndTheModulesAndSwitches) {
    fs::copy_file(platform::JoinPath(platform::ProgramFolder(), "Taldo.EN.lng"),
                  Module("Taldo.EN.lng"));
    testing_support::WriteTextFile(Module("Taldo.FR.lng"), kFrench);
    testing_support::WriteTextFile(Module("Taldo.XX.lng"), "not a module");
    platform::LanguagePack().Load(modules);
    TMainForm& f = Make();
    std::string items;
    for (const QAction* item : f.LanguageMenu->actions())
        items += manager::FromQString(item->text()) + (item->isChecked() ? " (x)" : "") + "; ";
    EXPECT_EQ(items, "German (Germany) (x); English; French (France); ");
    EXPECT_EQ(QtButtons(), "&Ja;&Nein;Abbrechen;");

    // The switch retranslates the window and Qt's own texts and saves the settings with the
    // language, signalled to the service.
    RegistryEx->Delete("TaldoDownloadService", "Service\\NewParameter", HKEY_LOCAL_MACHINE);
    QAction* german = f.LanguageMenu->actions()[0];
    QAction* english = f.LanguageMenu->actions()[1];
    QAction* french = f.LanguageMenu->actions()[2];
    english->trigger();
    EXPECT_EQ(platform::LanguagePack().CurrentLocale(), 0x0009u);
    EXPECT_TRUE(english->isChecked());
    EXPECT_FALSE(german->isChecked());
    EXPECT_TRUE(WaitUntil([&] { return f.DateiMenu->title() == "&File"; }));
    EXPECT_EQ(f.SystemLoginMenuItem->text(), "System login ...");
    EXPECT_EQ(QtButtons(), "&Yes;&No;Cancel;");
    EXPECT_EQ(IniFileEx->Read("Service\\Language", 0), 0x0009);
    EXPECT_EQ(
        RegistryEx->Read("TaldoDownloadService", "Service\\NewParameter", 0, HKEY_LOCAL_MACHINE, 1),
        1);
    french->trigger();
    EXPECT_TRUE(WaitUntil([&] { return f.DateiMenu->title() == "&Fichier"; }));
    EXPECT_TRUE(french->isChecked());
    EXPECT_EQ(QtButtons(), "&Oui;&Non;Annuler;");

    // And back to the built-in language.
    german->trigger();
    EXPECT_EQ(platform::LanguagePack().CurrentLocale(), platform::kNativeLocale);
    EXPECT_TRUE(WaitUntil([&] { return f.DateiMenu->title() == "&Datei"; }));
    EXPECT_TRUE(german->isChecked());
    EXPECT_EQ(QtButtons(), "&Ja;&Nein;Abbrechen;");
    EXPECT_EQ(IniFileEx->Read("Service\\Language", 0), static_cast<int>(platform::kNativeLocale));
    EXPECT_TRUE(Boxes().empty());
    form.reset();

    // Made again in the pack's current language: that item checked.
    platform::LanguagePack().SwitchToLocale(0x040C);
    TMainForm& again = Make();
    EXPECT_TRUE(again.LanguageMenu->actions()[2]->isChecked());
    platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
}

TEST_F(MainLanguages, EachManualGoesToTheDesktopAndAMissingOneIsNamed) {
    const std::vector<std::pair<QAction * TMainForm::*, std::string>> manuals = {
        {&TMainForm::ManualDeutschMenuItem, "20080814_BA_Downloadteminal_d.pdf"},
        {&TMainForm::ManualEnglishMenuItem, "20080814_BA_Downloadteminal_en.pdf"},
        {&TMainForm::ManualDutchMenuItem, "20080814_BA_Downloadteminal_nl.pdf"},
        {&TMainForm::ManualFrenchMenuItem, "20080814_BA_Downloadteminal_fr.pdf"},
        {&TMainForm::ManualSpainMenuItem, "20080814_BA_Downloadteminal_es.pdf"},
        {&TMainForm::ManualItalyMenuItem, "20080814_BA_Downloadteminal_it.pdf"},
    };
    // The program's folder is the fixture's.
    const std::string documents = platform::JoinPath(platform::ProgramFolder(), "Dokumente");
    struct Remove {
        std::vector<std::string> files;
        ~Remove() {
            for (const std::string& f : files) fs::remove(f);
        }
    } remove;
    for (const auto& [item, file] : manuals)
        remove.files.push_back(testing_support::WriteTextFile(documents + "/" + file, "%PDF"));
    fs::copy_file(platform::JoinPath(platform::ProgramFolder(), "Taldo.EN.lng"),
                  Module("Taldo.EN.lng"));
    platform::LanguagePack().Load(modules);
    TMainForm& f = Make();
    {
        testing_support::FakeDesktop desktop;
        for (const auto& [item, file] : manuals) {
            (f.*item)->trigger();
            ASSERT_FALSE(desktop.started.empty());
            EXPECT_EQ(desktop.started.back(),
                      (std::vector<AnsiString>{"xdg-open", documents + "/" + file}));
        }
        EXPECT_EQ(desktop.started.size(), 6u);
        EXPECT_TRUE(Boxes().empty());

        // A missing manual: its name and the folder, in the language shown.
        fs::remove(documents + "/20080814_BA_Downloadteminal_it.pdf");
        f.ManualItalyMenuItem->trigger();
        EXPECT_EQ(desktop.started.size(), 6u);
        platform::LanguagePack().SwitchToLocale(0x0009);
        f.ManualItalyMenuItem->trigger();
        platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
        EXPECT_EQ(Boxes(),
                  (std::vector<std::string>{
                      "Taldo Downloader|Die Bedienungsanleitung "
                      "'20080814_BA_Downloadteminal_it.pdf' wurde nicht gefunden.\nDie "
                      "Bedienungsanleitungen werden im Ordner '" +
                          documents + "' erwartet.",
                      "Taldo Downloader|The operating instructions "
                      "'20080814_BA_Downloadteminal_it.pdf' were not found.\nThe operating "
                      "instructions are expected in the folder '" +
                          documents + "'."}));
    }

    // A desktop without xdg-open: the real start fails, and the box names the file.
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", (root / "no-tools").c_str(), 1);
    f.ManualDeutschMenuItem->trigger();
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(Boxes().size(), 3u);
    EXPECT_EQ(Boxes().back(),
              "Taldo Downloader|Für die Bedienungsanleitung '" + documents +
                  "/20080814_BA_Downloadteminal_d.pdf' ist kein Programm zum Öffnen "
                  "eingerichtet (xdg-open).");
}
