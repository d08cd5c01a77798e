// Download throughput of the link: 20 MB in files of 1 MB from the terminal simulator over TCP on
// loopback, with long and with short frames. Reports MB/s (wall clock), its share of the ceiling
// that the quiet wait of 1 ms before each block sets (one block of 1439 or 200 bytes per
// millisecond), and the CPU seconds per MB of the downloading thread (the simulator runs in a
// thread of its own), as the median of repeated runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/BenchRuns.h"
#include "bench/BenchSupport.h"
#include "link/ASYN.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace {

// A quick run downloads one file of 64 kB.
const int kFiles = bench::Quick() ? 1 : 20;
const size_t kFileSize = bench::Quick() ? 64 << 10 : 1 << 20;

struct Terminal {
    testing_support::TestRoot root;
    std::unique_ptr<testing_support::TerminalSimulator> sim;
    int port = 0;

    Terminal() {
        const std::string folder = root / "terminal";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(root / "out");
        std::string bytes(kFileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 11));
        for (int f = 0; f < kFiles; ++f)
            testing_support::WriteTextFile(folder + "/F" + std::to_string(f) + ".VEXU", bytes);
        testing_support::TerminalOptions options;
        options.folder = folder;
        options.keepEvents = false;
        sim = std::make_unique<testing_support::TerminalSimulator>(options);
        port = sim->ListenTcp();
    }
};

void BM_Download20MB(benchmark::State& state) {
    static Terminal terminal;
    const int variant = static_cast<int>(state.range(0));
    double cpu = 0;
    for (auto _ : state) {
        TKommConnection conn;
        KommOpenSocket(conn, "127.0.0.1", terminal.port, nullptr, 0);
        KommSetTimeouts(conn, 3000, 3000);
        conn.FrameVariant = variant;
        const double start = bench::ThreadCpuSeconds();
        for (int f = 0; f < kFiles; ++f) {
            const WideString name = Utf8ToWide("F" + std::to_string(f) + ".VEXU");
            KommDownloadFileSized(conn, name, static_cast<int>(kFileSize), terminal.root / "out",
                                  nullptr, nullptr, 1);
        }
        cpu = bench::ThreadCpuSeconds() - start;
        KommClose(conn, 0);
    }
    const double megabytes = static_cast<double>(kFiles) * kFileSize / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                            static_cast<int64_t>(kFileSize));
    state.counters["cpu_s_per_MB"] = cpu / megabytes;
    state.counters["MB_per_s"] = benchmark::Counter(
        megabytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    const double block = variant ? 1439 : 200;
    state.counters["of_ceiling"] =
        benchmark::Counter(static_cast<double>(kFiles * kFileSize) *
                               static_cast<double>(state.iterations()) / (block * 1000),
                           benchmark::Counter::kIsRate);
    state.SetLabel(variant ? "long frames" : "short frames");
}

BENCHMARK(BM_Download20MB)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::Runs<3>);

}  // namespace

BENCHMARK_MAIN();
