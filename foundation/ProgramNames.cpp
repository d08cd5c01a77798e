#include "foundation/ProgramNames.h"

#include "foundation/Services.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/RegistryStore.h"

AnsiString ServiceExeName(const AnsiString& version) {
    return "TaldoDownloadServ" + version;
}

AnsiString ProgramExeName(const AnsiString& version) {
    return "TaldoDownload" + version;
}

AnsiString ServiceIniFileName() {
    TRegistryEx registry;
    platform::ScopedKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                     "Software\\Dovrane System GmbH\\TaldoDownloadService\\Service", KEY_READ,
                     key.out()) == 0 &&
        registry._ValueExists(key.get(), "IniFilePath"))
        return registry.ReadString(key.get(), "IniFilePath");
    return TIniFileEx::GetIniFileName(nullptr, "TaldoDownload.INI", TIniFileEx::DataFolderLocation,
                                      "Norvale");
}

AnsiString ServiceProgramBeside(const AnsiString& programFolder, const AnsiString& version) {
    const AnsiString beside =
        platform::JoinPath(platform::JoinPath(platform::FolderOfPath(programFolder), "Service"),
                           ServiceExeName(version));
    if (platform::RegularFileExists(beside)) return beside;
    return platform::JoinPath(programFolder, ServiceExeName(version));
}

AnsiString InstalledServiceProgram(const AnsiString& programFolder, const AnsiString& version) {
    try {
        AnsiString image;
        if (IsServiceInstalled("TaldoDownloadService", nullptr, &image, nullptr, nullptr) &&
            SameText(platform::NameOfPath(image), ServiceExeName(version)))
            return image;
    } catch (const std::exception&) {
        // A record that cannot be read names no program.
    }
    return ServiceProgramBeside(programFolder, version);
}
