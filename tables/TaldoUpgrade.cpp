// The upgrade of an older installation: TTabellen::Upgrade, ImportIniFile and MigrateTable.
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/DataFolders.h"
#include "foundation/DataSets.h"
#include "foundation/PasswordEncryption.h"
#include "foundation/Processes.h"
#include "foundation/ProgramNames.h"
#include "foundation/Services.h"
#include "foundation/StringFunctions.h"
#include "foundation/TIniFileEx.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"

using platform::MemTable;

namespace {

const char* const kServiceName = "TaldoDownloadService";
const char* const kVersionFile = "CurrentVersion.INI";
const char* const kCurrentKey = "Version\\Current";
const char* const kLastKey = "Version\\Last";
// The reinstall an upgrade decided and has not finished: "1" the service is still to be
// installed, "0" only the clean-up is left. Gone once the upgrade has ended.
const char* const kReinstallKey = "Version\\Reinstall";
const char* const kPasswordKey = "Service\\AccountPassword";
// How long the end of an old program is waited for.
constexpr unsigned short kEndSeconds = 5;
constexpr unsigned long kExitCode = 0xFFFFFFFF;

// The versions of one group share the folder of their files and the layout of their table.
struct VersionGroup {
    std::vector<AnsiString> versions;
    TIniFileEx::StoreLocation location;
    MemTable TTabellen::*layout;
};

const TIniFileEx::StoreLocation kProgramFolder = TIniFileEx::ApplicationFolderLocation;
const TIniFileEx::StoreLocation kDataFolder = TIniFileEx::DataFolderLocation;

const VersionGroup kGroups[] = {
    {{"V100", "V101", "V130", "V131", "V132"}, kProgramFolder, &TTabellen::TaldoTerminalsV000},
    {{"V200", "V203", "V204", "V205", "V206"}, kProgramFolder, &TTabellen::TaldoTerminalsV200},
    {{"V207"}, kProgramFolder, &TTabellen::TaldoTerminalsV207},
    {{"V300", "V301", "V302", "V303", "V310", "V311", "V312", "V320", "V330", "V331"},
     kDataFolder,
     &TTabellen::TaldoTerminalsV207},
    {{"V332"}, kDataFolder, &TTabellen::TaldoTerminalsV332},
    {{"V335", "V336", "V337"}, kDataFolder, &TTabellen::TaldoTerminalsV335},
    {{"V340", "V341", "V350", "V351", "V352"}, kDataFolder, &TTabellen::TaldoTerminalsV340},
};

std::mutex gTestVersionsMutex;
std::map<AnsiString, AnsiString> gTestVersions;
std::atomic<void (*)(const char*)> gStepHook{nullptr};

void Step(const char* name) {
    if (auto hook = gStepHook.load()) hook(name);
}

// The group of a version (compared exactly), or null.
const VersionGroup* GroupOf(AnsiString version) {
    {
        std::lock_guard lock(gTestVersionsMutex);
        auto it = gTestVersions.find(version);
        if (it != gTestVersions.end()) version = it->second;
    }
    for (const VersionGroup& g : kGroups)
        for (const AnsiString& v : g.versions)
            if (v == version) return &g;
    return nullptr;
}

AnsiString FolderOf(TIniFileEx::StoreLocation location) {
    return location == kProgramFolder ? ProgramFileFolder() : AllUserDataFolder("Norvale");
}

AnsiString ProgramFolderVersionFile() {
    return platform::JoinPath(ProgramFileFolder(), kVersionFile);
}

TIniFileEx& Settings() {
    if (!IniFileEx) throw Exception(LoadStr(22000));  // "IniFile-Objekt nicht initialisiert"
    return *IniFileEx;
}

// The value as stored, without writing a default.
AnsiString ValueOf(const TIniFileEx& ini, const AnsiString& key) {
    return ini.ReadString(FilePathOf(key), FileNameOf(key), "");
}

}  // namespace

// The store is written first: a stop in between finds the password in both places and moves it
// again.
void MovePasswordToStore(const AnsiString& fromOldSettings) {
    TIniFileEx& settings = Settings();
    AnsiString password = fromOldSettings;
    if (password.empty()) password = ValueOf(settings, kPasswordKey);
    if (!password.empty()) WriteAccountPassword(password);
    if (settings.ValueExists(kPasswordKey)) settings.Delete(kPasswordKey);
}

AnsiString CurrentServiceExeName() {
    return ServiceExeName(ProgramVersionText());
}

AnsiString ExpectedServiceImagePath() {
    return ServiceProgramBeside(ProgramFileFolder(), ProgramVersionText());
}

AnsiString InstalledServiceImagePath() {
    return InstalledServiceProgram(ProgramFileFolder(), ProgramVersionText());
}

void SetUpgradeVersionForTesting(const AnsiString& version, const AnsiString& asVersion) {
    std::lock_guard lock(gTestVersionsMutex);
    if (asVersion.empty())
        gTestVersions.erase(version);
    else
        gTestVersions[version] = asVersion;
}

void SetUpgradeStepHookForTesting(void (*hook)(const char* step)) {
    gStepHook = hook;
}

void TTabellen::Upgrade() {
    TIniFileEx versions(platform::JoinPath(AllUserDataFolder("Norvale"), kVersionFile));
    const AnsiString current = ProgramVersionText();
    AnsiString installed = ValueOf(versions, kCurrentKey);
    // An older installation's file in the program folder is only read here; it goes once the
    // upgrade has ended, so a stopped upgrade still knows the old version.
    if (installed.empty() && platform::RegularFileExists(ProgramFolderVersionFile()))
        installed = ValueOf(TIniFileEx(ProgramFolderVersionFile()), kCurrentKey);
    if (installed.empty()) {
        versions.Write(kCurrentKey, current);
        return;
    }
    if (installed == current) {
        // An upgrade that was stopped after recording the version ends here.
        if (!versions.ValueExists(kReinstallKey)) return;
        if (!RunningAsAdministrator()) throw Exception(LoadStr(60690));
        FinishUpgrade(versions);
        return;
    }
    if (!RunningAsAdministrator()) throw Exception(LoadStr(60690));
    // Checked before anything is touched: the old service keeps running.
    const VersionGroup* group = GroupOf(installed);
    if (!group) throw Exception(Format(LoadStr(60691), installed, current));

    // Decided once: a repeated run finds the service already removed.
    if (!versions.ValueExists(kReinstallKey)) {
        int disabled = 0;
        const bool reinstall =
            IsServiceInstalled(kServiceName, nullptr, nullptr, nullptr, &disabled) && !disabled;
        versions.Write(kReinstallKey, AnsiString(reinstall ? "1" : "0"));
    }
    Step("reinstall decided");

    // Read while the old service is still registered.
    const AnsiString oldService = InstalledServiceProgram(ProgramFileFolder(), installed);
    try {
        ServiceStopAndUninstall(kServiceName, 0);
    } catch (...) {
    }
    Step("service removed");
    EndOldPrograms(installed, oldService);
    Step("programs ended");

    ImportIniFile(installed, group->location);
    Step("settings imported");
    MigrateTable(&(this->*group->layout), installed, group->location);
    Step("table migrated");
    versions.Write(kLastKey, installed);
    versions.Write(kCurrentKey, current);
    Step("version recorded");
    FinishUpgrade(versions);
}

void TTabellen::EndOldPrograms(const AnsiString& installed, const AnsiString& serviceProgram) {
    try {
        if (ProgramFileProcessExists(serviceProgram, nullptr)) {
            TerminateProcessesAndWait(serviceProgram, kEndSeconds, kExitCode);
            try {
                ServiceStopAndUninstall(kServiceName, 0);
            } catch (...) {
            }
        }
    } catch (...) {
    }
    TerminateProcessesAndWait(platform::JoinPath(ProgramFileFolder(), ProgramExeName(installed)),
                              kEndSeconds, kExitCode);
}

// Installs the service when the upgrade decided so, then removes the program folder's version
// file (when it names the version just upgraded from) and the decision. A failed installation is
// raised after the clean-up: it is not tried again.
void TTabellen::FinishUpgrade(TIniFileEx& versions) {
    std::exception_ptr failure;
    if (ValueOf(versions, kReinstallKey) == "1") {
        try {
            InstallService();
        } catch (const std::exception& e) {
            failure = std::make_exception_ptr(Exception(LoadStr(60693) + e.what()));
        }
        versions.Write(kReinstallKey, AnsiString("0"));
        Step("service installed");
    }
    const AnsiString old = ProgramFolderVersionFile();
    if (platform::RegularFileExists(old) &&
        ValueOf(TIniFileEx(old), kCurrentKey) == ValueOf(versions, kLastKey)) {
        if (!platform::DeleteFile(old)) RaiseLastWin32Error();
    }
    Step("version file removed");
    versions.Delete(kReinstallKey);
    if (failure) std::rethrow_exception(failure);
}

void TTabellen::InstallService() {
    TIniFileEx& settings = Settings();
    const bool system =
        settings.Read("Service\\SystemAccount", !settings.ValueExists("Service\\AccountName"));
    AnsiString account, password;
    if (!system) {
        const AnsiString name = settings.Read("Service\\AccountName", "TerminalService");
        const AnsiString domain = settings.Read("Service\\DomainName", "");
        account = CreateFullAccountName(name, domain);
        // The settings' clear-text password wins; the stored one is only read.
        MovePasswordToStore("");
        ReadAccountPassword(password);
        if (name.empty() || password.empty()) throw Exception(LoadStr(60692));
    }
    RegisterSettingsForService(settings);
    ServiceInstallAndStart(ExpectedServiceImagePath(), kServiceName, LoadStr(50024), account,
                           password, "");
}

void TTabellen::ImportIniFile(const AnsiString& oldVersion, TIniFileEx::StoreLocation location) {
    TIniFileEx& settings = Settings();
    const TIniFileEx old(
        platform::JoinPath(FolderOf(location), ProgramExeName(oldVersion) + ".INI"));
    AnsiString password;
    std::vector<AnsiString> sections, idents;
    old.ReadSections(sections);
    for (const AnsiString& section : sections) {
        old.ReadSection(section, idents);
        for (const AnsiString& ident : idents) {
            const AnsiString value = old.ReadString(section, ident, "");
            if (SameText(section + "\\" + ident, kPasswordKey))
                password = value;
            else
                settings.WriteString(section, ident, value);
        }
    }
    MovePasswordToStore(password);
}

void TTabellen::MigrateTable(MemTable* layout, const AnsiString& oldVersion,
                             TIniFileEx::StoreLocation location) {
    const AnsiString file = location == kProgramFolder
                                ? ProgramFileName(&TaldoTerminals, oldVersion)
                                : DataFileName(&TaldoTerminals, oldVersion);
    if (!platform::RegularFileExists(file)) return;
    try {
        layout->Open();
        layout->EmptyTable();
        layout->LoadFromFile(file);
        TaldoTerminals.EmptyTable();
        CopyDataSet(&TaldoTerminals, layout, 0);
        layout->Close();
    } catch (...) {
        layout->Close();
        // What was copied so far is never saved: the table shows its file again.
        try {
            LoadTable(&TaldoTerminals);
        } catch (...) {
        }
        throw;
    }
    TaldoTerminals.First();
    SaveTable(&TaldoTerminals);
}
