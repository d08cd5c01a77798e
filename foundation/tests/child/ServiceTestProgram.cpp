// A service on the host for the service tests. Its arguments other than the host's switches are
// its parameters; it writes them and its user id to run/taldo/TaldoTestService.args once it
// runs. "/NOSTOP" makes it refuse every stop (and create run/taldo/TaldoTestService.refused).
#include <unistd.h>

#include <fstream>

#include "platform/Locations.h"
#include "platform/ServiceHost.h"

int main(int argc, char** argv) {
    std::vector<AnsiString> hostArguments;
    AnsiString parameters;
    bool refuseStop = false;
    for (int i = 1; i < argc; ++i) {
        const AnsiString a = argv[i];
        if (SameText(a, "/DETACH") || SameText(a, "/INSTALL") || SameText(a, "/UNINSTALL") ||
            SameText(a, "/SILENT")) {
            hostArguments.push_back(a);
            continue;
        }
        if (SameText(a, "/NOSTOP")) refuseStop = true;
        parameters += (parameters.empty() ? "" : " ") + a;
    }
    platform::TService service("TaldoTestService", "Taldo Test");
    service.OnStart = [&](platform::TService*, bool&) {
        std::ofstream(platform::RunFolder() + "/TaldoTestService.args")
            << parameters << "\nuid=" << ::getuid() << "\n";
    };
    service.OnStop = [&](platform::TService*, bool& stopped) {
        stopped = !refuseStop;
        if (refuseStop) std::ofstream(platform::RunFolder() + "/TaldoTestService.refused");
    };
    return platform::RunServiceProgram(service, hostArguments);
}
