// A service under the host, for the host's tests: each handler prints its name (and whether it
// runs on the main thread) on standard output. The environment scripts it:
//   HOST_CHILD_FAIL_START=1       OnStart raises
//   HOST_CHILD_STOP_RAISES=1      OnStop raises
//   HOST_CHILD_GOING_DOWN=<path>  the system is going down while that file exists
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/ServiceHost.h"

namespace {

void Print(const char* event) {
    std::printf("%s%s\n", event, platform::IsMainThread() ? " (main thread)" : "");
    std::fflush(stdout);
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

int main(int argc, char** argv) {
    platform::TService service("HostChild", "Host child");
    service.OnStart = [](platform::TService*, bool&) {
        Print("start");
        if (Set("HOST_CHILD_FAIL_START")) throw Exception("Start geht nicht");
    };
    service.OnPause = [](platform::TService*, bool&) { Print("pause"); };
    service.OnContinue = [](platform::TService*, bool&) { Print("continue"); };
    service.OnStop = [](platform::TService*, bool&) {
        Print("stop");
        if (Set("HOST_CHILD_STOP_RAISES")) throw Exception("Stop geht nicht");
    };
    service.OnShutdown = [](platform::TService*) { Print("shutdown"); };
    platform::ServiceProgramOptions options;
    if (Set("HOST_CHILD_GOING_DOWN")) {
        const char* path = std::getenv("HOST_CHILD_GOING_DOWN");
        options.SystemGoingDown = [path] { return ::access(path, F_OK) == 0; };
    }
    return platform::RunServiceProgram(service, std::vector<AnsiString>(argv + 1, argv + argc),
                                       options);
}
