// The polling thread against the terminal simulator over loopback: one dialogue with a terminal
// that has 10 new VEXU files of 100 kB (from "Terminal polling ..." to the refresh after the line
// was closed, without the pass's sleep), the CPU seconds per MB of the loader's side, and the
// time of the dialogue's four record changes (automatic-update flags, FirmwareVersion,
// DownLoadBegin, LastCompleteDownLoad) in tables of 1,000 and 10,000 rows. Medians of repeated
// runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>

#include "bench/BenchRoot.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TThreadEx.h"
#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Locations.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 10;
constexpr size_t kFileSize = 100000;
constexpr const char* kDeviceId = "02:00:00:12:AB:CD";

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Notes when a dialogue begins and ends, with the CPU time of the process and of the
// simulator's thread (its events note it) at both moments.
class TimingForm : public TFormEx {
  public:
    explicit TimingForm(const std::atomic<double>& simCpu) : simCpu_(simCpu) {}
    Clock::time_point begin, end;
    double cpuBegin = 0, cpuEnd = 0, simBegin = 0, simEnd = 0;
    int dialogues = 0;
    void Message(TThreadEx*, const AnsiString& text) override {
        if (text.find("Terminal polling ...") == AnsiString::npos) return;
        begin = Clock::now();
        cpuBegin = ProcessCpuSeconds();
        simBegin = simCpu_;
    }
    void MessageDetail(TThreadEx*, const AnsiString&) override {}
    void ExceptionMessage(TThreadEx*, const AnsiString& text) override {
        std::fprintf(stderr, "loader: %s\n", text.c_str());
    }
    void Refresh() override {
        end = Clock::now();
        cpuEnd = ProcessCpuSeconds();
        simEnd = simCpu_;
        ++dialogues;
    }
    // The CPU seconds of the loader's side of the last dialogue.
    double LoaderCpu() const { return cpuEnd - cpuBegin - (simEnd - simBegin); }

  private:
    const std::atomic<double>& simCpu_;
};

// A root with the program folder, the settings and a terminal table of rows rows: the
// simulator's terminal first, then rows - 1 that are never polled.
struct Setup : BenchRoot {
    std::unique_ptr<testing_support::TerminalSimulator> sim;
    int port = 0;

    explicit Setup(int rows) : BenchRoot("TaldoDownloadServV353.INI") {
        IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);

        const std::string folder = root / "terminal";
        std::filesystem::create_directories(folder);
        std::string bytes(kFileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
        for (int f = 0; f < kFiles; ++f)
            testing_support::WriteTextFile(folder + "/F" + std::to_string(f) + ".VEXU", bytes);
        testing_support::TerminalOptions options;
        options.folder = folder;
        options.keepEvents = false;
        options.firmware = 352;  // below the program's own: the update rule changes the row too
        sim = std::make_unique<testing_support::TerminalSimulator>(options);
        port = sim->ListenTcp();

        AddRows(rows, [this](int i, platform::MemTable& t) {
            t.FieldByName("TCPDatenPort").SetAsInteger(port);
            if (i != 0) {
                t.FieldByName("VerbindungsArt").SetAsInteger(9);
                return;
            }
            t.FieldByName("MACAddress").SetAsString(kDeviceId);  // the first row of the table
        });
    }
    void Rearm() {
        for (int f = 0; f < kFiles; ++f) sim->SetFileFlag("F" + std::to_string(f) + ".VEXU", 0);
    }
};

void BM_Dialogue(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)));
    std::atomic<double> simCpu{0};
    setup.sim->SetEventHandler(
        [&](const testing_support::TerminalEvent&) { simCpu = ThreadCpuSeconds(); });
    platform::TestClock clock;
    platform::SetMainThread();
    TThreadEx::Initialize();
    TimingForm form(simCpu);
    auto loader = TThreadEx::Create<ScLoaderThread>(&form);
    // Runs the main thread's queue; the clock moves on whenever the loader sleeps.
    auto pumpUntil = [&](int dialogues) {
        while (form.dialogues < dialogues) {
            platform::ProcessMessages();
            if (clock.Sleepers() > 0)
                clock.Advance(100);
            else
                platform::WaitAndProcessMessages(1);
        }
    };
    pumpUntil(1);  // tables loaded, first dialogue done
    double cpuPerMb = 0;
    for (auto _ : state) {
        setup.Rearm();
        // Settings pass, table-open pass, then the first row: no walk over the whole table.
        loader->NewParameter();
        pumpUntil(form.dialogues + 1);
        cpuPerMb = form.LoaderCpu() / (kFiles * kFileSize / 1e6);
        state.SetIterationTime(std::chrono::duration<double>(form.end - form.begin).count());
    }
    state.counters["cpu_s_per_MB"] = cpuPerMb;
    loader->Terminate();
    while (loader->State() != 2) {
        platform::ProcessMessages();
        if (clock.Sleepers() > 0)
            clock.Advance(100);
        else
            platform::WaitAndProcessMessages(1);
    }
    TThreadEx::Finalize();
    setup.sim->SetEventHandler(nullptr);
}
BENCHMARK(BM_Dialogue)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The four record changes of a dialogue, each a reload, edit, post and save of the table file.
void BM_FourRecordChanges(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)));
    TTabellen tables(&TablesMutex);
    tables.OpenTables(true);
    tables.TaldoTerminals.Locate("MACAddress", platform::Variant(kDeviceId));
    const auto change = [&](const char* field, const platform::Variant& value) {
        tables.LockReloadAndEdit();
        tables.TaldoTerminals.FieldByName(field).SetValue(value);
        tables.PostAndUnlock();
    };
    for (auto _ : state) {
        change("TransmitAutoUpdate", platform::Variant(true));
        change("FirmwareVersion", platform::Variant(352));
        change("DownLoadBegin", platform::Variant(Now()));
        change("LastCompleteDownLoad", platform::Variant(Now()));
    }
}
BENCHMARK(BM_FourRecordChanges)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
