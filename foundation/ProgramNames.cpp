/*
 * Builds the program file names of a version and finds the settings file and program file of the
 * installed service. ServiceIniFileName prefers the path registered in the machine store and
 * otherwise falls back to the INI in the shared data folder. RegisterSettingsForService first
 * copies that file's values into settings through AdoptServiceSettings, and only then points the
 * store at settings' file. InstalledServiceProgram prefers the image of the registered service and
 * otherwise falls back to ServiceProgramBeside.
 */
#include "foundation/ProgramNames.h"

#include <vector>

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
    // Any failure to open the key, not only a missing one, falls back to the data-folder file, as
    // does a key without the value.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                     "Software\\Dovrane System GmbH\\TaldoDownloadService\\Service", KEY_READ,
                     key.out()) == 0 &&
        registry._ValueExists(key.get(), "IniFilePath"))
        return registry.ReadString(key.get(), "IniFilePath");
    return TIniFileEx::GetIniFileName(nullptr, "TaldoDownload.INI", TIniFileEx::DataFolderLocation,
                                      "Norvale");
}

void AdoptServiceSettings(TIniFileEx& settings) {
    const AnsiString current = ServiceIniFileName();
    // The names are compared as exact text, so the same file spelled another way is read and
    // adopted as if it were another file.
    if (current == settings.FileName || !platform::RegularFileExists(current)) return;
    const TIniFile service(current);
    std::vector<AnsiString> sections, idents;
    service.ReadSections(sections);
    for (const AnsiString& section : sections) {
        service.ReadSection(section, idents);
        // Values are read with an empty default, so an empty value is adopted as empty.
        for (const AnsiString& ident : idents)
            settings.ReadOrAdd(section, ident, service.ReadString(section, ident, ""));
    }
}

void RegisterSettingsForService(TIniFileEx& settings) {
    AdoptServiceSettings(settings);
    // The path is written only after the values are adopted, so the service is never pointed at a
    // file that lacks the values of its old one.
    TRegistryEx().Write("TaldoDownloadService", "Service\\IniFilePath", settings.FileName,
                        HKEY_LOCAL_MACHINE);
}

AnsiString ServiceProgramBeside(const AnsiString& programFolder, const AnsiString& version) {
    // For programFolder "/opt/app/bin" the first candidate is "/opt/app/Service/<ServiceExeName>";
    // when that does not exist, the result is "/opt/app/bin/<ServiceExeName>".
    const AnsiString beside =
        platform::JoinPath(platform::JoinPath(platform::FolderOfPath(programFolder), "Service"),
                           ServiceExeName(version));
    if (platform::RegularFileExists(beside)) return beside;
    return platform::JoinPath(programFolder, ServiceExeName(version));
}

AnsiString InstalledServiceProgram(const AnsiString& programFolder, const AnsiString& version) {
    try {
        AnsiString image;
        // Only the file name part is compared, without regard to case, so a service registered
        // under this name by another version falls back to ServiceProgramBeside.
        if (IsServiceInstalled("TaldoDownloadService", nullptr, &image, nullptr, nullptr) &&
            SameText(platform::NameOfPath(image), ServiceExeName(version)))
            return image;
    } catch (const std::exception&) {
        // A record that cannot be read names no program.
    }
    return ServiceProgramBeside(programFolder, version);
}
