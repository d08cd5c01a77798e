#include "foundation/ProgramNames.h"

AnsiString ServiceExeName(const AnsiString& version) {
    return "TaldoDownloadServ" + version;
}

AnsiString ProgramExeName(const AnsiString& version) {
    return "TaldoDownload" + version;
}
