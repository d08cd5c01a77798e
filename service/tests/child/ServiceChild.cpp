// The download service on a driven clock, for the tests whose waits would take minutes on the
// real one (the back-offs before five errors end the polling thread): the same entry as the
// program, with a clock that moves on by 100 ms whenever a thread sleeps on it and every other
// thread waits too. The program path names the version (the first argument); the rest are the
// service's arguments.
#include <pthread.h>
#include <signal.h>

#include <vector>

#include "platform/Clock.h"
#include "service/TaldoDownloadUnit.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/ClockDriver.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    SetProgramPathForTesting(argv[1]);
    // The clock's driver must not take the control signals meant for the service thread.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    static platform::TestClock clock(platform::CurrentClock().UtcMs());
    static testing_support::ClockDriverThread driver(clock);  // ends with the process
    const int code = TaldoDownloadServiceMain(std::vector<AnsiString>(argv + 2, argv + argc), {});
    std::fflush(nullptr);
    std::_Exit(code);
}
