#include "foundation/ProgramNames.h"

#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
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
