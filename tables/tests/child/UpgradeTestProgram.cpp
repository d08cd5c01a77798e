// A program of an installation for the upgrade tests, copied under the names of a version's
// programs. Named "TaldoDownloadServ..." it is the service "TaldoDownloadService" and, once it
// runs, writes its program file to run/taldo/<its name>.started; under any other name it waits
// until it is ended (a management program).
#include <unistd.h>

#include <fstream>

#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/ServiceHost.h"

int main(int argc, char** argv) {
    const AnsiString program = platform::ProgramPath();
    const AnsiString name = platform::NameOfPath(program);
    if (name.rfind("TaldoDownloadServ", 0) != 0) {
        for (;;) ::pause();
    }
    std::vector<AnsiString> hostArguments(argv + 1, argv + argc);
    platform::TService service("TaldoDownloadService", "Taldo Downloader");
    service.OnStart = [&](platform::TService*, bool&) {
        std::ofstream(platform::RunFolder() + "/" + name + ".started") << program << "\n";
    };
    return platform::RunServiceProgram(service, hostArguments);
}
