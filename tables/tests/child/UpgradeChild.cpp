// Runs the upgrade as the management program does, for the tests that stop it part-way.
// Arguments: the program file (its name gives the version), the settings file, the old version
// and the group version it stands for, and optionally "/FAIL=<step>" (a failure right after that
// step) or "/KILL=<step>" (SIGKILL right after it). Exit code 0 when the upgrade ended, 1 with
// its message on standard error when it failed.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "foundation/TIniFileEx.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/FakeUsers.h"

namespace {

AnsiString gStep;
bool gKill = false;

void AfterStep(const char* step) {
    if (gStep != step) return;
    if (gKill) ::raise(SIGKILL);
    throw Exception(AnsiString("stopped after ") + step);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: program settings oldVersion groupVersion [/FAIL=|/KILL=step]\n");
        return 2;
    }
    for (int i = 5; i < argc; ++i) {
        if (std::strncmp(argv[i], "/FAIL=", 6) == 0) gStep = argv[i] + 6;
        if (std::strncmp(argv[i], "/KILL=", 6) == 0) {
            gStep = argv[i] + 6;
            gKill = true;
        }
    }
    testing_support::FakeUsers users;  // root, whoever runs the tests
    users.users["svc"] = 65534;        // as the tests' installation names it
    SetUserDatabase(&users);
    // The management program's title names its registry key.
    platform::SetApplicationTitle(LoadStr(50024));
    SetProgramPathForTesting(argv[1]);
    SetUpgradeVersionForTesting(argv[3], argv[4]);
    SetUpgradeStepHookForTesting(AfterStep);
    IniFileEx = new TIniFileEx(argv[2]);
    int code = 0;
    try {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        tables.Upgrade();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        code = 1;
    }
    delete IniFileEx;
    IniFileEx = nullptr;
    SetUserDatabase(nullptr);
    return code;
}
