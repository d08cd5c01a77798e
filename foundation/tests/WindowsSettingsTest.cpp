#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/FileCopy.h"
#include "foundation/Files.h"
#include "foundation/WindowsSettings.h"
#include "platform/Application.h"
#include "platform/WinError.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

using testing_support::RaisedCode;
using testing_support::RaisedMessage;

class FakeIdentity : public TUserDatabase {
  public:
    bool FindUser(const AnsiString&, TUserAccount&) override { return false; }
    bool FindGroup(const AnsiString&, unsigned&) override { return false; }
    unsigned EffectiveUserId() override { return 1000; }
};

void PutDword(const AnsiString& key, const AnsiString& name, uint32_t value) {
    platform::ScopedKey k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, k.out()), 0);
    ASSERT_EQ(RegSetValueEx(k.get(), name, REG_DWORD, &value, 4), 0);
}

class WindowsSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetApplicationTitle("Taldo Test"); }
    void TearDown() override { SetUserDatabase(nullptr); }
    testing_support::TestRoot root_;
    TRegistryEx reg_;
    FakeIdentity user_;
};

TEST_F(WindowsSettingsTest, UserAccountControlIsOnOnlyForEnableLuaOne) {
    EXPECT_FALSE(reg_.IsUacEnabled());
    PutDword(kUacPolicyKey, "Other", 1);
    EXPECT_FALSE(reg_.IsUacEnabled());
    PutDword(kUacPolicyKey, "EnableLUA", 2);
    EXPECT_FALSE(reg_.IsUacEnabled());
    PutDword(kUacPolicyKey, "EnableLUA", 1);
    EXPECT_TRUE(reg_.IsUacEnabled());
}

TEST_F(WindowsSettingsTest, ImagePathGoesIntoTheServiceRecord) {
    EXPECT_EQ(RaisedMessage([&] { reg_.WriteImagePath("TaldoDownloadService", "/x"); }),
              "WriteImagePath failed");
    PutDword(ServiceRegistryKey("TaldoDownloadService"), "Start", 2);
    EXPECT_EQ(RaisedMessage([&] { reg_.WriteImagePath("", "/x"); }), "WriteImagePath failed");
    reg_.WriteImagePath("TaldoDownloadService", "\"/opt/taldo/Serv\" /X");
    platform::ScopedKey k;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey("taldodownloadservice"), KEY_READ,
                           k.out()),
              0);
    EXPECT_EQ(reg_.ReadString(k.get(), "ImagePath"), "\"/opt/taldo/Serv\" /X");
}

TEST_F(WindowsSettingsTest, FlagsAreValuesUnderTheApplicationKey) {
    EXPECT_EQ(reg_.LockWindowsRequired(), 0);
    EXPECT_TRUE(reg_.ValueExists("LockWindowsRequired", HKEY_LOCAL_MACHINE));
    reg_.LockWindowsRequired(1);
    EXPECT_EQ(reg_.LockWindowsRequired(), 1);
    EXPECT_FALSE(reg_.ApplicationRestore());
    EXPECT_FALSE(reg_.ValueExists("Registry\\RestoreAtStartup", HKEY_LOCAL_MACHINE));
    reg_.ApplicationRestore(1);
    EXPECT_TRUE(reg_.ApplicationRestore());
    EXPECT_FALSE(reg_.ApplicationBackup());
    reg_.ApplicationBackup(1);
    EXPECT_TRUE(reg_.ApplicationBackup());

    SetUserDatabase(&user_);
    const AnsiString rights = "'Adminstrator-Rechte' werden benötigt";
    EXPECT_EQ(RaisedMessage([&] { reg_.LockWindowsRequired(0); }), rights);
    EXPECT_EQ(RaisedMessage([&] { reg_.ApplicationBackup(0); }), rights);
    EXPECT_EQ(RaisedMessage([&] { reg_.ApplicationRestore(0); }), rights);
    EXPECT_EQ(reg_.LockWindowsRequired(), 1);
    EXPECT_TRUE(reg_.ApplicationBackup());
}

TEST_F(WindowsSettingsTest, WhatHasNoCounterpartSaysSo) {
    const std::function<void()> calls[] = {
        [&] { reg_.AutoLogin("u", "p"); },
        [&] { reg_.AutoLogin(); },
        [&] { reg_.AutoLoginUserName(); },
        [&] { reg_.AutoLoginOff(); },
        [&] { reg_.RegisterFileExt("tdd", "Taldo", 0); },
        [&] { reg_.FileExtRegistered("tdd"); },
    };
    for (const auto& call : calls) EXPECT_EQ(RaisedCode(call), 50u);
}

// Records the programs started for the desktop.
class DesktopTools : public TToolRunner {
  public:
    int Run(const std::vector<AnsiString>&, const AnsiString&) override { return 1; }
    void Start(const std::vector<AnsiString>& argv) override {
        if (fails) throw EWin32ErrorEx(ERROR_FILE_NOT_FOUND);
        started.push_back(argv);
    }
    std::vector<std::vector<AnsiString>> started;
    bool fails = false;
};

TEST_F(WindowsSettingsTest, TheRegistryEditorIsTheFileManagerOnTheMachineStore) {
    DesktopTools tools;
    SetToolRunner(&tools);
    const AnsiString failed = "Registry editor konnte nicht gestartet werden";
    EXPECT_EQ(RaisedMessage([&] { reg_.ShowRegistryEditor(); }), failed);  // no store yet
    reg_.Write("Allgemein\\Sprache", "DEU", HKEY_LOCAL_MACHINE);
    reg_.ShowRegistryEditor();
    ASSERT_EQ(tools.started.size(), 1u);
    EXPECT_EQ(tools.started[0],
              (std::vector<AnsiString>{"xdg-open", root_ / "etc/taldo-registry"}));
    tools.fails = true;
    EXPECT_EQ(RaisedMessage([&] { reg_.ShowRegistryEditor(); }), failed);
    SetToolRunner(nullptr);
}

TEST_F(WindowsSettingsTest, ExportAndImportOfAKey) {
    reg_.Write("Allgemein\\Sprache", "DEU", HKEY_LOCAL_MACHINE);
    reg_.Write("Service\\Port", 4711, HKEY_LOCAL_MACHINE);
    const AnsiString file = root_ / "Taldo.RLM";
    reg_.Export(file, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(RaisedMessage([&] { reg_.Export(file, HKEY_LOCAL_MACHINE); }),
              "Registry-Backup Datei '" + file + "' existiert bereits");

    reg_.Write("Allgemein\\Sprache", "ENU", HKEY_LOCAL_MACHINE);
    reg_.Write("Neu\\Wert", 1, HKEY_LOCAL_MACHINE);
    reg_.Delete("Service\\Port", HKEY_LOCAL_MACHINE);
    reg_.Import(file, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg_.Read("Allgemein\\Sprache", "", HKEY_LOCAL_MACHINE), "DEU");
    EXPECT_EQ(reg_.Read("Service\\Port", 0, HKEY_LOCAL_MACHINE), 4711);
    EXPECT_FALSE(reg_.ValueExists("Neu\\Wert", HKEY_LOCAL_MACHINE));

    // Any key, also into a key that is missing; the user's store as well.
    const AnsiString other = root_ / "Other.RCU";
    reg_.Write("Fenster\\Breite", 640, HKEY_CURRENT_USER);
    reg_.ExportEx(reg_.ApplicationKey() + "\\Fenster", other, HKEY_CURRENT_USER);
    reg_.ImportEx("Software\\Kopie", other, HKEY_CURRENT_USER);
    platform::ScopedKey copy;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kopie", KEY_READ, copy.out()), 0);
    EXPECT_EQ(reg_.ReadInteger(copy.get(), "Breite"), 640);

    EXPECT_EQ(RaisedMessage([&] { reg_.Import(root_ / "nix.RLM", HKEY_LOCAL_MACHINE); }),
              "Registry-Backup Datei '" + root_ / "nix.RLM" + "' nicht gefunden");
    EXPECT_EQ(
        RaisedCode([&] { reg_.ExportEx("Software\\Nix", root_ / "n.RLM", HKEY_LOCAL_MACHINE); }),
        2u);
    testing_support::WriteTextFile(root_ / "kaputt.RLM", "kein Registry-Backup\n");
    EXPECT_EQ(RaisedCode([&] { reg_.Import(root_ / "kaputt.RLM", HKEY_LOCAL_MACHINE); }), 1010u);
    EXPECT_EQ(reg_.Read("Allgemein\\Sprache", "", HKEY_LOCAL_MACHINE), "DEU");

    SetUserDatabase(&user_);
    EXPECT_EQ(RaisedMessage([&] { reg_.Export(root_ / "y.RLM", HKEY_LOCAL_MACHINE); }),
              "Keine Rechte für Registry-Backup (SeBackupPrivilege)");
    EXPECT_EQ(RaisedMessage([&] { reg_.Import(file, HKEY_LOCAL_MACHINE); }),
              "Keine Rechte für Registry-Restore (SeRestorePrivilege)");
}

// Backups of the application's keys beside the program, in Registry-Backup.
class ApplicationBackupTest : public WindowsSettingsTest {
  protected:
    void SetUp() override {
        WindowsSettingsTest::SetUp();
        folder_ = ApplicationFolder() + "/Registry-Backup";
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override {
        std::filesystem::remove_all(folder_);
        WindowsSettingsTest::TearDown();
    }
    AnsiString File(TRegistryEx::BackupKey member) { return TRegistryEx::BackupFile(member); }
    AnsiString folder_;
};

TEST_F(ApplicationBackupTest, BackupAndRestoreOfTheApplicationKeys) {
    EXPECT_EQ(File(TRegistryEx::bkLocalMachine), folder_ + "/foundation_WindowsSettingsTest.RLM");
    EXPECT_EQ(File(TRegistryEx::bkBdeConfiguration),
              folder_ + "/foundation_WindowsSettingsTest.BDE");
    const TRegistryEx::BackupKeys both{TRegistryEx::bkLocalMachine, TRegistryEx::bkCurrentUser};
    EXPECT_FALSE(reg_.ApplicationRecover(both));
    reg_.Write("Allgemein\\Sprache", "DEU", HKEY_LOCAL_MACHINE);
    reg_.Write("Fenster\\Breite", 640, HKEY_CURRENT_USER);
    reg_.ApplicationRestore(1);
    reg_.ApplicationBackup(both, 0);
    EXPECT_TRUE(reg_.ApplicationBackup());
    EXPECT_FALSE(reg_.ApplicationRestore());
    EXPECT_TRUE(reg_.ApplicationRecover(both));
    EXPECT_FALSE(reg_.ApplicationRecover({TRegistryEx::bkBdeConfiguration}));

    reg_.Write("Allgemein\\Sprache", "ENU", HKEY_LOCAL_MACHINE);
    reg_.Write("Fenster\\Breite", 800, HKEY_CURRENT_USER);
    reg_.ApplicationRestore(both);
    EXPECT_EQ(reg_.Read("Allgemein\\Sprache", "", HKEY_LOCAL_MACHINE), "DEU");
    EXPECT_EQ(reg_.Read("Fenster\\Breite", 0, HKEY_CURRENT_USER), 640);
    EXPECT_FALSE(reg_.ApplicationRestore());
    EXPECT_TRUE(reg_.ApplicationBackup());

    // Without overwrite an existing backup stops the run; the members before it are written.
    std::filesystem::remove(File(TRegistryEx::bkLocalMachine));
    EXPECT_EQ(RaisedMessage([&] { reg_.ApplicationBackup(both, 0); }),
              "Registry-Backup für 'Current User' bereits vorhanden");
    EXPECT_TRUE(FileExistsEx(File(TRegistryEx::bkLocalMachine)));

    // With overwrite a backup is replaced only by a complete new one.
    reg_.Write("Allgemein\\Sprache", "FRA", HKEY_LOCAL_MACHINE);
    const AnsiString bde =
        testing_support::WriteTextFile(File(TRegistryEx::bkBdeConfiguration), "alte Sicherung");
    EXPECT_EQ(RaisedCode([&] {
                  reg_.ApplicationBackup(
                      {TRegistryEx::bkLocalMachine, TRegistryEx::bkBdeConfiguration}, 1);
              }),
              2u);  // there is no database engine key
    EXPECT_EQ(testing_support::ReadTextFile(bde), "alte Sicherung");
    reg_.Write("Allgemein\\Sprache", "ITA", HKEY_LOCAL_MACHINE);
    reg_.ApplicationRestore(TRegistryEx::BackupKeys{TRegistryEx::bkLocalMachine});
    EXPECT_EQ(reg_.Read("Allgemein\\Sprache", "", HKEY_LOCAL_MACHINE), "FRA");

    // A failed restore leaves RestoreAtStartup at 0.
    std::filesystem::remove(File(TRegistryEx::bkCurrentUser));
    reg_.ApplicationRestore(1);
    EXPECT_EQ(RaisedMessage([&] { reg_.ApplicationRestore(both); }),
              "Registry-Backup für 'Current User' nicht gefunden");
    EXPECT_FALSE(reg_.ApplicationRestore());
    std::filesystem::remove(bde);
    EXPECT_EQ(RaisedMessage([&] {
                  reg_.ApplicationRestore(TRegistryEx::BackupKeys{TRegistryEx::bkBdeConfiguration});
              }),
              "Registry-Backup für 'BDE Configuration' nicht gefunden");

    SetUserDatabase(&user_);
    const AnsiString rights = "'Adminstrator-Rechte' werden benötigt";
    EXPECT_EQ(RaisedMessage([&] { reg_.ApplicationBackup(both, 1); }), rights);
    EXPECT_EQ(RaisedMessage([&] { reg_.ApplicationRestore(both); }), rights);
}

}  // namespace
