#include <gtest/gtest.h>

#include "foundation/StringFunctions.h"
#include "platform/StringTable.h"
#include "tables/tests/UpgradeFixture.h"
#include "testing/Raised.h"

using namespace upgrade_test;
using platform::MemTable;
using testing_support::RaisedMessage;

namespace {

// The old installation V801 stands for a V352 one; this program is V901.
class Upgrade : public ::testing::Test {
  protected:
    // Opens the tables as the management program does and runs the upgrade.
    static void Run() {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        tables.Upgrade();
    }
    static std::string Message() {
        return RaisedMessage([] { Run(); });
    }
    static AnsiString Setting(const AnsiString& key) {
        return IniFileEx->ReadString(FilePathOf(key), FileNameOf(key), "<none>");
    }

    testing_support::TestRoot root;
    Installation inst{root.Path(), "V801", "V352", "V901"};
};

TEST_F(Upgrade, FreshInstallationRecordsTheVersionAndNothingElse) {
    Run();
    EXPECT_EQ(ReadTextFile(inst.versionFile), "[Version]\nCurrent=V901\n");
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(inst.settings));
    Run();  // current: nothing more
    EXPECT_EQ(ReadTextFile(inst.versionFile), "[Version]\nCurrent=V901\n");
}

TEST_F(Upgrade, OlderVersionIsImportedMigratedAndItsServiceReplaced) {
    inst.WriteOldDataFiles();
    inst.InstallOldService();
    inst.StartOldProgram();
    PlaceProgram(inst.NewServiceProgram());
    const std::string oldSettings = ReadTextFile(inst.data + "/TaldoDownloadV801.INI");
    const std::string oldTable = ReadTextFile(inst.data + "/TaldoTerminalsV801.TAB");
    ASSERT_TRUE(fs::exists(inst.Started("V801")));
    // Programs of the old names in another installation's folder are not this one's.
    testing_support::ProgramProcess strangers[2];
    const char* const names[2] = {"TaldoDownloadV801", "TaldoDownloadServV801"};
    for (int i = 0; i < 2; ++i) {
        const std::string path = root.Path() + "/elsewhere/" + names[i];
        fs::create_directories(root.Path() + "/elsewhere");
        fs::copy_file("/bin/sleep", path);
        fs::permissions(path, fs::perms(0755));
        strangers[i].Start({path, "1000"}, path);
    }

    Run();
    for (auto& stranger : strangers) EXPECT_EQ(stranger.Wait(0), -1) << "ended";
    EXPECT_EQ(inst.Version("Current"), "V901");
    EXPECT_EQ(inst.Version("Last"), "V801");
    EXPECT_EQ(inst.Version("Reinstall"), "<none>");
    EXPECT_EQ(Setting("Allgemein\\PollingZyklusProTerminalSek"), "7");
    // The old programs are gone, the new service runs from the new image.
    EXPECT_EQ(inst.oldProgram.Wait(), 128 + SIGKILL);
    EXPECT_EQ(ProgramFileProcessExists(inst.OldServiceProgram(), nullptr), 0);
    int running = 0;
    AnsiString image;
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, &image, &running, nullptr), 1);
    EXPECT_EQ(image, inst.NewServiceProgram());
    EXPECT_EQ(image, ExpectedServiceImagePath());
    EXPECT_EQ(running, 1);
    EXPECT_TRUE(fs::exists(inst.Started("V901")));
    {
        TRegistryEx reg;
        platform::ScopedKey key;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                               "Software\\Dovrane System GmbH\\TaldoDownloadService\\Service",
                               KEY_READ, key.out()),
                  0);
        EXPECT_EQ(reg.ReadString(key.get(), "IniFilePath"), inst.settings);
    }
    // The old files stay as they were.
    EXPECT_EQ(ReadTextFile(inst.data + "/TaldoDownloadV801.INI"), oldSettings);
    EXPECT_EQ(ReadTextFile(inst.data + "/TaldoTerminalsV801.TAB"), oldTable);

    TTabellen tables(&TablesMutex);
    tables.OpenTables(true);
    EXPECT_EQ(tables.TaldoTerminals.RecordCount(), 2);
    EXPECT_TRUE(tables.TaldoTerminals.Locate("MACAddress", AnsiString("00:1B:99:00:00:01")));
    EXPECT_EQ(tables.TaldoTerminals.FieldByName("Bezeichnung").AsString(), "Lager 1");

    Run();  // current now: nothing changes
    EXPECT_EQ(inst.Version("Last"), "V801");
}

// Each group's layout, folder and files: fields by name, new fields with their insert defaults,
// the TransmitConfig rule.
struct LayoutCase {
    const char* version;
    MemTable TTabellen::*layout;
    bool programFolder;
    const char* firstNewField;  // "" when the layout has every field
};

class UpgradeLayout : public Upgrade, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(UpgradeLayout, OldTableMigrates) {
    const LayoutCase& c = GetParam();
    const std::string folder = c.programFolder ? root.Path() + "/opt/taldo" : inst.data;
    const std::string oldTable = folder + "/TaldoTerminals" + c.version + ".TAB";
    WriteOldTable(c.layout, oldTable, 1, [](MemTable& t, int) {
        t.FieldByName("MACAddress").SetAsString("00:1B:99:12:34:56");
        t.FieldByName("TCPDatenPort").SetAsInteger(9000);
        t.FieldByName("Bezeichnung").SetAsString("Halle");
        t.FieldByName("DisplayDuration").SetAsInteger(9);
        t.FieldByName("DisplayNextDownload").SetAsBoolean(false);
    });
    if (c.layout == &TTabellen::TaldoTerminalsV000) {
        // The field of its own is dropped.
        TTabellen maker(&TablesMutex);
        maker.TaldoTerminalsV000.Open();
        maker.TaldoTerminalsV000.LoadFromFile(oldTable);
        maker.TaldoTerminalsV000.Edit();
        maker.TaldoTerminalsV000.FieldByName("DeleteArchiveUntilFree").SetAsBoolean(true);
        maker.TaldoTerminalsV000.FieldByName("TransmitConfig").SetAsBoolean(false);
        maker.TaldoTerminalsV000.Post();
        maker.TaldoTerminalsV000.SaveToFile(oldTable);
    }
    WriteTextFile(folder + "/TaldoDownload" + c.version + ".INI",
                  "[Allgemein]\nX=" + std::string(c.version) + "\n");
    WriteTextFile(c.programFolder ? inst.programVersionFile : inst.versionFile,
                  std::string("[Version]\nCurrent=") + c.version + "\n");
    const std::string oldBytes = ReadTextFile(oldTable);

    Run();
    EXPECT_EQ(inst.Version("Current"), "V901");
    EXPECT_EQ(inst.Version("Last"), c.version);
    EXPECT_EQ(Setting("Allgemein\\X"), c.version);
    EXPECT_EQ(ReadTextFile(oldTable), oldBytes);
    EXPECT_FALSE(fs::exists(inst.programVersionFile));

    TTabellen tables(&TablesMutex);
    tables.OpenTables(true);
    ASSERT_EQ(tables.TaldoTerminals.RecordCount(), 1);
    MemTable& t = tables.TaldoTerminals;
    EXPECT_EQ(t.FieldByName("MACAddress").AsString(), "00:1B:99:12:34:56");
    EXPECT_EQ(t.FieldByName("TCPDatenPort").AsInteger(), 9000);
    EXPECT_EQ(t.FieldByName("Bezeichnung").AsString(), "Halle");
    EXPECT_TRUE(t.FieldByName("TransmitConfig").AsBoolean());
    const bool hasDuration = AnsiString(c.firstNewField) != "CompanyCardEnabled" &&
                             AnsiString(c.firstNewField) != "DhcpActive" &&
                             AnsiString(c.firstNewField) != "CleanUpDownLoadKey";
    // Fields the layout lacks keep their insert defaults (5 and true).
    EXPECT_EQ(t.FieldByName("DisplayDuration").AsInteger(), hasDuration ? 9 : 5);
    EXPECT_EQ(t.FieldByName("DisplayNextDownload").AsBoolean(), !hasDuration);
    if (*c.firstNewField) {
        EXPECT_EQ(tables.TaldoTerminalsV340.FindField(c.firstNewField) != nullptr, true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, UpgradeLayout,
    ::testing::Values(
        LayoutCase{"V131", &TTabellen::TaldoTerminalsV000, true, "CleanUpDownLoadKey"},
        LayoutCase{"V205", &TTabellen::TaldoTerminalsV200, true, "CompanyCardEnabled"},
        LayoutCase{"V207", &TTabellen::TaldoTerminalsV207, true, "DhcpActive"},
        LayoutCase{"V320", &TTabellen::TaldoTerminalsV207, false, "DhcpActive"},
        LayoutCase{"V332", &TTabellen::TaldoTerminalsV332, false, "DisplayRestSteering"},
        LayoutCase{"V336", &TTabellen::TaldoTerminalsV335, false, "GprsRoamingAllowed"},
        LayoutCase{"V340", &TTabellen::TaldoTerminalsV340, false, ""}),
    [](const auto& info) { return std::string(info.param.version); });

TEST_F(Upgrade, RecordTheTableRefusesLeavesTheTableAndTheVersion) {
    {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        tables.LockAndInsert();
        tables.TaldoTerminals.FieldByName("MACAddress").SetAsString("00:1B:99:00:00:AA");
        tables.PostAndUnlock();
    }
    const std::string table = ReadTextFile(inst.data + "/TaldoTerminalsV901.TAB");
    // V131 required nothing: a record without a device id.
    const std::string oldTable = root.Path() + "/opt/taldo/TaldoTerminalsV131.TAB";
    WriteOldTable(&TTabellen::TaldoTerminalsV000, oldTable, 2, [](MemTable& t, int i) {
        t.FieldByName("MACAddress").SetAsString("00:1B:99:00:00:0" + std::to_string(i));
    });
    {
        TTabellen maker(&TablesMutex);
        maker.TaldoTerminalsV000.Open();
        maker.TaldoTerminalsV000.LoadFromFile(oldTable);
        maker.TaldoTerminalsV000.Last();
        maker.TaldoTerminalsV000.Edit();
        maker.TaldoTerminalsV000.FieldByName("MACAddress").Clear();
        maker.TaldoTerminalsV000.Post();
        maker.TaldoTerminalsV000.SaveToFile(oldTable);
    }
    WriteTextFile(inst.programVersionFile, "[Version]\nCurrent=V131\n");

    TTabellen tables(&TablesMutex);
    tables.OpenTables(true);
    EXPECT_NE(RaisedMessage([&] { tables.Upgrade(); }), "(nothing raised)");
    // Nothing half-copied stays in memory or reaches the file; the next start tries again.
    EXPECT_EQ(tables.TaldoTerminals.RecordCount(), 1);
    EXPECT_TRUE(tables.TaldoTerminals.Locate("MACAddress", AnsiString("00:1B:99:00:00:AA")));
    EXPECT_EQ(ReadTextFile(inst.data + "/TaldoTerminalsV901.TAB"), table);
    EXPECT_EQ(inst.Version("Current"), "<none>");
    EXPECT_EQ(ReadTextFile(inst.programVersionFile), "[Version]\nCurrent=V131\n");
}

TEST_F(Upgrade, UnsupportedVersionTouchesNothingAndIsReportedAtEveryStart) {
    const AnsiString oldService = root.Path() + "/old/TaldoDownloadServV299";
    PlaceProgram(oldService);
    ServiceInstallAndStart(oldService, kService, "", "", "", "");
    const int pid = platform::QueryServiceStatus(kService).Pid;
    WriteTextFile(inst.versionFile, "[Version]\nCurrent=V299\n");
    for (int start = 0; start < 2; ++start)
        EXPECT_EQ(Message(), "Upgrade von Version 'V299' auf Version 'V901' nicht unterstützt");
    EXPECT_EQ(ReadTextFile(inst.versionFile), "[Version]\nCurrent=V299\n");
    EXPECT_EQ(platform::QueryServiceStatus(kService).Pid, pid);
}

TEST_F(Upgrade, NotRootChangesNothing) {
    // An old installation that kept its version in the program folder.
    WriteTextFile(inst.programVersionFile, "[Version]\nCurrent=V801\n");
    inst.WriteOldDataFiles();
    fs::remove(inst.versionFile);
    inst.InstallOldService();
    const int pid = platform::QueryServiceStatus(kService).Pid;
    inst.users.euid = 1000;
    EXPECT_EQ(Message(), "Für ein Software-Upgrade sind Administrator-Rechte erforderlich !");
    EXPECT_FALSE(fs::exists(inst.versionFile));
    EXPECT_EQ(ReadTextFile(inst.programVersionFile), "[Version]\nCurrent=V801\n");
    EXPECT_FALSE(fs::exists(inst.settings));
    EXPECT_EQ(platform::QueryServiceStatus(kService).Pid, pid);

    // Root later: the version was not forgotten.
    inst.users.euid = 0;
    PlaceProgram(inst.NewServiceProgram());
    Run();
    EXPECT_EQ(inst.Version("Last"), "V801");
    EXPECT_FALSE(fs::exists(inst.programVersionFile));
}

TEST_F(Upgrade, DisabledServiceIsRemovedAndNotReinstalled) {
    inst.WriteOldDataFiles();
    inst.InstallOldService(true);
    PlaceProgram(inst.NewServiceProgram());
    Run();
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(inst.Started("V901")));
    EXPECT_FALSE(Runs(inst.OldServiceProgram()));
    EXPECT_EQ(inst.Version("Current"), "V901");
}

// Seen after each step of the upgrade.
std::vector<std::pair<std::string, bool>> gProgramFileSeen;
std::string gProgramVersionFile;

TEST_F(Upgrade, ProgramFolderVersionFileIsDeletedOnlyAfterTheUpgrade) {
    gProgramVersionFile = inst.programVersionFile;
    gProgramFileSeen.clear();
    WriteTextFile(inst.programVersionFile, "[Version]\nCurrent=V207\n");
    WriteTextFile(root.Path() + "/opt/taldo/TaldoDownloadV207.INI", "[Allgemein]\nAlt=1\n");
    SetUpgradeStepHookForTesting([](const char* step) {
        gProgramFileSeen.emplace_back(step, fs::exists(gProgramVersionFile));
    });
    Run();
    SetUpgradeStepHookForTesting(nullptr);
    EXPECT_EQ(Setting("Allgemein\\Alt"), "1");
    EXPECT_FALSE(fs::exists(inst.programVersionFile));
    ASSERT_GE(gProgramFileSeen.size(), 2u);
    for (size_t i = 0; i + 1 < gProgramFileSeen.size(); ++i)
        EXPECT_TRUE(gProgramFileSeen[i].second) << gProgramFileSeen[i].first;
    EXPECT_EQ(gProgramFileSeen.back(), std::make_pair(std::string("version file removed"), false));
}

// ---- the service account's password ----

class UpgradePassword : public Upgrade {
  protected:
    void SetUp() override {
        inst.WriteOldDataFiles();
        PlaceProgram(inst.NewServiceProgram());
    }
    void OldSettings(const std::string& service) {
        WriteTextFile(inst.data + "/TaldoDownloadV801.INI", "[Service]\n" + service);
    }
};

TEST_F(UpgradePassword, StoredPasswordInstallsTheServiceAndStaysAsItIs) {
    OldSettings("SystemAccount=0\nAccountName=svc\n");
    WriteAccountPassword("geheim");
    const std::string stored = Installation::StoredPasswordBytes();
    inst.InstallOldService(false, "svc");
    Run();
    int running = 0;
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, &running, nullptr), 1);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(Installation::StoredPasswordBytes(), stored);
    EXPECT_EQ(Setting("Service\\AccountPassword"), "<none>");
}

TEST_F(UpgradePassword, NoPasswordAnywhereGivesTheMessageAndStoresNothing) {
    OldSettings("SystemAccount=0\nAccountName=svc\n");
    inst.InstallOldService();
    EXPECT_EQ(Message(), LoadStr(60693) + LoadStr(60692));
    EXPECT_EQ(Installation::StoredPasswordBytes(), "<none>");
    EXPECT_EQ(Setting("Service\\AccountPassword"), "<none>");
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 0);
    // The upgrade itself is done, and not tried again.
    EXPECT_EQ(inst.Version("Current"), "V901");
    EXPECT_EQ(inst.Version("Reinstall"), "<none>");
    Run();
}

TEST_F(UpgradePassword, ClearTextPasswordMovesIntoTheStoreAlsoWithoutReinstall) {
    OldSettings("SystemAccount=0\nAccountName=svc\nAccountPassword=klartext\n");
    const std::string oldSettings = ReadTextFile(inst.data + "/TaldoDownloadV801.INI");
    Run();  // no service was installed
    AnsiString password;
    ASSERT_TRUE(ReadAccountPassword(password));
    EXPECT_EQ(password, "klartext");
    EXPECT_EQ(ReadTextFile(inst.settings).find("klartext"), std::string::npos);
    EXPECT_EQ(Setting("Service\\AccountName"), "svc");
    EXPECT_EQ(ReadTextFile(inst.data + "/TaldoDownloadV801.INI"), oldSettings);
    EXPECT_EQ(IsServiceInstalled(kService, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
