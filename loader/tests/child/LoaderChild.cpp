// The polling thread in a process of its own, for the tests that kill it: runs ScLoaderThread
// with the settings of the TALDO_ROOT it inherits until it is killed, and prints its reports.
// Time runs on a driven clock that moves on whenever the loader sleeps and none of its threads
// has work left, so passes follow at once. Arguments: the program path (it names the version) and
// the ini file.
#include <cstdio>
#include <memory>

#include "foundation/TIniFileEx.h"
#include "foundation/TThreadEx.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/ClockDriver.h"

namespace {

class PrintingForm : public TFormEx {
  public:
    void Message(TThreadEx*, const AnsiString& t) override { Print("M", t); }
    void MessageDetail(TThreadEx*, const AnsiString& t) override { Print("D", t); }
    void ExceptionMessage(TThreadEx*, const AnsiString& t) override { Print("E", t); }
    void ExceptionMessageMaxErrors(TThreadEx*, const AnsiString& t) override { Print("X", t); }
    void Refresh() override {}

  private:
    static void Print(const char* kind, const AnsiString& text) {
        std::printf("%s %s\n", kind, text.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: loader_LoaderChild PROGRAM-PATH INI-FILE\n");
        return 2;
    }
    SetProgramPathForTesting(argv[1]);
    IniFileEx = new TIniFileEx(argv[2]);
    platform::TestClock clock(platform::CurrentClock().UtcMs());
    platform::SetMainThread();
    TThreadEx::Initialize();
    PrintingForm form;
    auto loader = TThreadEx::Create<ScLoaderThread>(&form);
    for (;;) {
        platform::ProcessMessages();
        if (!testing_support::AdvanceWhenIdle(clock, 100)) platform::WaitAndProcessMessages(1);
    }
}
