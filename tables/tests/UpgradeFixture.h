// An old and a new installation below a test root for the upgrade tests. The programs carry
// versions of their own (the old one stands for a version of a real group), so no process of a
// real installation is ever ended:
//   root/opt/taldo/TaldoDownloadV<new>        the running management program (its folder)
//   root/opt/taldo/TaldoDownloadV<old>        the old management program, in the same folder
//   root/opt/Service/TaldoDownloadServV<new>  the new service program
//   root/old/TaldoDownloadServV<old>          the old service program (its registered image)
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/DataFolders.h"
#include "foundation/DataSets.h"
#include "foundation/PasswordEncryption.h"
#include "foundation/Processes.h"
#include "foundation/ProgramNames.h"
#include "foundation/Services.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/WindowsSettings.h"
#include "platform/Application.h"
#include "platform/Locations.h"
#include "platform/RegistryStore.h"
#include "platform/ServiceHost.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/FakeUsers.h"
#include "testing/Processes.h"
#include "testing/TestRoot.h"

namespace upgrade_test {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

const std::string kTestProgram = UPGRADE_TEST_PROGRAM;
const AnsiString kService = "TaldoDownloadService";

// A copy of the test program under a program's name.
inline std::string PlaceProgram(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(kTestProgram, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
    return path;
}

// Ends the service of the root (whichever program runs it) and waits for its end.
inline void KillService() {
    const int pid = platform::QueryServiceStatus(kService).Pid;
    if (pid <= 0) return;
    testing_support::KillAndWait(pid);
}

// Whether a process of that program file runs (programs of the same name elsewhere, such as
// another test's installation, do not count).
inline bool Runs(const AnsiString& programFile) {
    return ProgramFileProcessExists(programFile, nullptr) != 0;
}

inline std::string FileOrNone(const std::string& path) {
    return fs::exists(path) ? ReadTextFile(path) : std::string("<none>");
}

// Writes a table file of an old layout with the given records: each starts from the insert
// defaults of the current record, then fill sets what the test wants.
template <class Fill>
void WriteOldTable(platform::MemTable TTabellen::*layout, const std::string& file, int records,
                   Fill fill) {
    TTabellen maker(&TablesMutex);
    platform::MemTable& old = maker.*layout;
    maker.TaldoTerminals.Open();
    old.Open();
    for (int i = 0; i < records; ++i) {
        maker.TaldoTerminals.Append();
        fill(maker.TaldoTerminals, i);
        maker.TaldoTerminals.Post();
    }
    CopyDataSet(&old, &maker.TaldoTerminals, 0);
    fs::create_directories(fs::path(file).parent_path());
    old.SaveToFile(file);
}

class Installation {
  public:
    Installation(const std::string& root, const AnsiString& oldVersion,
                 const AnsiString& groupVersion, const AnsiString& newVersion)
        : root_(root), old_(oldVersion), new_(newVersion) {
        fs::create_directories(root + "/var/lib");
        fs::create_directories(root + "/opt/taldo");
        // The services may run as another account: they must reach their run folder.
        fs::create_directories(root + "/run/taldo");
        for (const char* p : {"", "/run", "/opt", "/opt/taldo", "/old"}) {
            fs::create_directories(root + p);
            fs::permissions(root + p, fs::perms(0755));
        }
        fs::permissions(root + "/run/taldo", fs::perms(0777));
        fs::copy_file(platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
                      root + "/opt/taldo/Vorgaben" + newVersion + ".TAB");
        program = root + "/opt/taldo/" + ProgramExeName(newVersion);
        SetProgramPathForTesting(program);
        SetUpgradeVersionForTesting(oldVersion, groupVersion);
        data = AllUserDataFolder("Norvale");
        settings = data + "/TaldoDownload.INI";
        versionFile = data + "/CurrentVersion.INI";
        programVersionFile = root + "/opt/taldo/CurrentVersion.INI";
        users.users["svc"] = 65534;
        SetUserDatabase(&users);
        // The management program's title names its registry key.
        platform::SetApplicationTitle(LoadStr(50024));
        IniFileEx = new TIniFileEx(settings);
    }
    ~Installation() {
        KillService();
        delete IniFileEx;
        IniFileEx = nullptr;
        SetUserDatabase(nullptr);
        SetUpgradeVersionForTesting(old_, "");
        SetProgramPathForTesting("");
    }

    std::string OldServiceProgram() const { return root_ + "/old/" + ServiceExeName(old_); }
    std::string NewServiceProgram() const { return root_ + "/opt/Service/" + ServiceExeName(new_); }
    // Marks that a service program has started (written by the test program).
    std::string Started(const AnsiString& version) const {
        return root_ + "/run/taldo/" + ServiceExeName(version) + ".started";
    }

    // The old service installed and running (as root, or the account), optionally disabled
    // afterwards.
    void InstallOldService(bool disabled = false, const AnsiString& account = "") {
        PlaceProgram(OldServiceProgram());
        ServiceInstallAndStart(OldServiceProgram(), kService, "", account, "", "");
        if (disabled) {
            TRegistryEx reg;
            platform::ScopedKey key;
            ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(kService), KEY_ALL_ACCESS,
                                   key.out()),
                      0);
            reg.WriteInteger(key.get(), "Start", 4);
        }
    }
    std::string OldProgram() const { return root_ + "/opt/taldo/" + ProgramExeName(old_); }
    // The old management program running.
    void StartOldProgram() {
        oldProgram.Start({PlaceProgram(OldProgram())}, root_ + "/old/program");
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] { return ProgramFileProcessExists(OldProgram(), nullptr) != 0; }));
    }
    // The old settings and table in the data folder, and the recorded version.
    void WriteOldDataFiles() {
        WriteTextFile(data + "/" + ProgramExeName(old_) + ".INI",
                      "[Allgemein]\nPollingZyklusProTerminalSek=7\n[Service]\nSystemAccount=1\n");
        WriteOldTable(
            &TTabellen::TaldoTerminalsV340, data + "/TaldoTerminals" + old_ + ".TAB", 2,
            [](platform::MemTable& t, int i) {
                t.FieldByName("MACAddress").SetAsString("00:1B:99:00:00:0" + std::to_string(i));
                t.FieldByName("Bezeichnung").SetAsString("Lager " + std::to_string(i));
            });
        WriteTextFile(versionFile, "[Version]\nCurrent=" + old_ + "\n");
    }

    AnsiString Version(const char* key) const {
        return TIniFileEx(versionFile).ReadString("Version", key, "<none>");
    }
    // The encrypted bytes of the stored service password ("<none>" without a value).
    static std::string StoredPasswordBytes() {
        TRegistryEx reg;
        if (!reg.ValueExists("Service\\AccountPassword", HKEY_LOCAL_MACHINE)) return "<none>";
        unsigned char* bytes = nullptr;
        unsigned long size = 0;
        reg.Read("Service\\AccountPassword", &bytes, &size, HKEY_LOCAL_MACHINE);
        std::unique_ptr<unsigned char[]> owned(bytes);
        return std::string(reinterpret_cast<const char*>(bytes), size);
    }

    testing_support::FakeUsers users;
    testing_support::ProgramProcess oldProgram;
    std::string program, data, settings, versionFile, programVersionFile;

  private:
    std::string root_;
    AnsiString old_, new_;
};

}  // namespace upgrade_test
