// The download service: its idle cost as a process (CPU share and resident memory over
// TALDO_BENCH_IDLE_SECONDS, default 60, after a warm-up of 5 s) with an empty table, with 1,000
// rows of which none is due, and with 200 terminals connected in and idle; pipe messages per
// second from the message form to a server that reads them; and the length of a polling pass
// (an empty table: one alive message and the pass's 1 s sleep) with a server that reads and
// with one that never reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/BenchRuns.h"
#include "bench/BenchSupport.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/TThreadEx.h"
#include "foundation/Tnamedpipe.h"
#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/Dispatcher.h"
#include "platform/Locations.h"
#include "platform/ServiceHost.h"
#include "service/MessageUnit.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/Processes.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

int IdleSeconds() {
    const char* s = std::getenv("TALDO_BENCH_IDLE_SECONDS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 60;
}

// utime + stime of a process in seconds (/proc/<pid>/stat, fields 14 and 15).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A value in kB of /proc/<pid>/status ("VmRSS", "VmHWM").
double StatusKb(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1));
    return 0;
}

// What a service process costs while idle.
struct IdleFigures {
    double cpuPercent = 0, rssKb = 0, peakKb = 0;
    void Report(benchmark::State& state) const {
        state.counters["cpu_percent"] = cpuPercent;
        state.counters["rss_kB"] = rssKb;
        state.counters["peak_rss_kB"] = peakKb;
    }
};

// After a warm-up of 5 s (1 s in a quick run), the service's CPU share over IdleSeconds() and its
// memory then; the service is stopped with SIGTERM afterwards. The span is the iteration's time.
void MeasureIdle(testing_support::ProgramProcess& service, benchmark::State& state,
                 IdleFigures& out) {
    std::this_thread::sleep_for(std::chrono::seconds(bench::Quick() ? 1 : 5));
    const pid_t pid = service.Pid();
    const double cpu0 = CpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds()));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.cpuPercent = 100 * (CpuSeconds(pid) - cpu0) / seconds;
    out.rssKb = StatusKb(pid, "VmRSS");
    out.peakKb = StatusKb(pid, "VmHWM");
    service.Signal(SIGTERM);
    if (service.Wait() != 0) state.SkipWithError("the service did not stop with status 0");
    state.SetIterationTime(seconds);
}

// The service's root (the service reads its own ini file) with rows rows, none of them due.
struct Root : bench::LoaderRoot {
    explicit Root(int rows) {
        // The service reads the settings that the management program registered for it.
        TRegistryEx().Write("TaldoDownloadService", "Service\\IniFilePath", IniFileEx->FileName,
                            HKEY_LOCAL_MACHINE);
        AddRows(rows, [](int, platform::MemTable& t) {
            t.FieldByName("LastCompleteDownLoad").SetAsDateTime(Now());
        });
    }
};

// Starts the service program in the foreground on the root.
void StartService(testing_support::ProgramProcess& service, const Root& root) {
    service.Start(
        {platform::JoinPath(platform::ProgramFolder(), "../service/TaldoDownloadServV353")},
        root.root / "service");
}

// The service process idle for IdleSeconds(): CPU share in per cent and resident memory.
void BM_ServiceIdle(benchmark::State& state) {
    Root setup(static_cast<int>(state.range(0)));
    IdleFigures idle;
    for (auto _ : state) {
        testing_support::ProgramProcess service;
        StartService(service, setup);
        MeasureIdle(service, state, idle);
    }
    idle.Report(state);
}
BENCHMARK(BM_ServiceIdle)
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The service process idle for IdleSeconds() while terminals that connected in stay connected
// (1,000 rows, never polled; the terminals have nothing new). The simulators run in a process
// of their own, so that only the service is measured.
void BM_ServiceIdleConnectedIn(benchmark::State& state) {
    const int terminals = static_cast<int>(state.range(0));
    Root setup(0);
    setup.AddRows(
        1000, [](int, platform::MemTable& t) { t.FieldByName("VerbindungsArt").SetAsInteger(9); });
    const int port = bench::FreePort();
    IniFileEx->Write("Gprs\\HostPort", port);
    IniFileEx->Write("Gprs\\ServerAcitve", 1);
    std::vector<std::string> folders;
    for (int i = 0; i < terminals; ++i) {
        folders.push_back(setup.root / ("t" + std::to_string(i)));
        std::filesystem::create_directories(folders.back());
    }
    IdleFigures idle;
    for (auto _ : state) {
        testing_support::ProgramProcess service;
        StartService(service, setup);
        int control[2];
        if (pipe2(control, O_CLOEXEC) != 0) std::abort();
        const pid_t simulators = fork();
        if (simulators == 0) {
            close(control[1]);
            std::vector<std::unique_ptr<testing_support::TerminalSimulator>> sims;
            for (int i = 0; i < terminals; ++i) {
                testing_support::TerminalOptions options;
                options.folder = folders[static_cast<size_t>(i)];
                options.deviceId = bench::DeviceId(i);
                options.keepEvents = false;
                sims.push_back(std::make_unique<testing_support::TerminalSimulator>(options));
                sims.back()->ConnectIn("127.0.0.1", port, true);
            }
            char c = 0;
            if (read(control[0], &c, 1) < 0) {
            }
            for (auto& sim : sims) sim->Stop();
            _exit(0);
        }
        close(control[0]);
        // Every terminal has had its dialogue (the foreground service echoes its reports).
        auto dialogues = [&] {
            const std::string out = service.Output();
            size_t n = 0;
            for (size_t at = out.find("Terminal polling ..."); at != std::string::npos;
                 at = out.find("Terminal polling ...", at + 1))
                ++n;
            return n;
        };
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (dialogues() < static_cast<size_t>(terminals) && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (dialogues() < static_cast<size_t>(terminals)) {
            std::fprintf(stderr, "%s\n", service.Output().c_str());
            state.SkipWithError("the terminals did not all connect in");
        }
        MeasureIdle(service, state, idle);
        if (write(control[1], "s", 1) != 1) std::abort();
        close(control[1]);
        waitpid(simulators, nullptr, 0);
    }
    idle.Report(state);
}
BENCHMARK(BM_ServiceIdleConnectedIn)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A pipe server that reads every message (reading) or takes the connection and never reads.
class Server {
  public:
    explicit Server(bool reading)
        : pipe_("TaldoDownloadPipe", 1, nullptr), reading_(reading), thread_([this] { Serve(); }) {}
    ~Server() {
        stop_ = true;
        thread_.join();
    }
    long Received() const { return received_; }

  private:
    void Serve() {
        char buffer[2048];
        while (!stop_) {
            try {
                if (!pipe_.Connect() || !reading_) continue;
                if (pipe_.Read(buffer, sizeof buffer) > 0) ++received_;
            } catch (const std::exception&) {
            }
        }
    }
    TNamedPipe pipe_;
    bool reading_;
    std::atomic<bool> stop_{false};
    std::atomic<long> received_{0};
    std::thread thread_;
};

// Messages of a typical report line from the message form to a reading server.
void BM_PipeMessages(benchmark::State& state) {
    testing_support::TestRoot root;
    Server server(true);
    TMessageForm form(nullptr);
    const AnsiString text = "02:00:00:12:AB:CD - Kommunikationsport öffnen - Ok !";
    for (auto _ : state) form.Message(nullptr, text);
    state.SetItemsProcessed(state.iterations());
    while (server.Received() < static_cast<long>(state.iterations()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
BENCHMARK(BM_PipeMessages)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply([](benchmark::internal::Benchmark* b) {
        if (bench::Quick())
            b->Iterations(1);
        else
            b->MinTime(2.0);
    });

// The message form of the polling thread, noting the end of each pass (its alive message).
class PassForm : public TMessageForm {
  public:
    PassForm() : TMessageForm(nullptr) {}
    void NoErrors(TThreadEx* thread) override {
        TMessageForm::NoErrors(thread);
        ends.push_back(Clock::now());
    }
    std::vector<Clock::time_point> ends;
};

// The length of a pass of the polling thread with an empty table (real clock), with a server
// that reads and one that never reads (its buffer filled first).
void BM_PassLength(benchmark::State& state) {
    const bool reading = state.range(0) != 0;
    Root setup(0);
    Server server(reading);
    platform::SetMainThread();
    TThreadEx::Initialize();
    PassForm form;
    if (!reading) {
        // Fill the unread connection until a write has to give up.
        for (int i = 0; i < 100000; ++i) {
            const auto t0 = Clock::now();
            form.Message(nullptr, "Füllung");
            if (Clock::now() - t0 > std::chrono::milliseconds(500)) break;
        }
    }
    auto loader = TThreadEx::Create<ScLoaderThread>(&form);
    auto pumpUntilPasses = [&](size_t passes) {
        while (form.ends.size() < passes) platform::WaitAndProcessMessages(10);
    };
    pumpUntilPasses(3);  // settings and open passes done
    for (auto _ : state) {
        const size_t before = form.ends.size();
        pumpUntilPasses(before + 1);
        state.SetIterationTime(
            std::chrono::duration<double>(form.ends[before] - form.ends[before - 1]).count());
    }
    loader->Terminate();
    while (loader->State() != 2) platform::WaitAndProcessMessages(10);
    TThreadEx::Finalize();
}
BENCHMARK(BM_PassLength)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::Runs<1>);

}  // namespace

BENCHMARK_MAIN();
