// The service's messages into the management program: 1,000 pipe messages, written by a client
// end as the service writes them, read by the message client thread and handed one by one to a
// recording owner form on the main thread. The figure is the median of repeated runs of the
// whole 1,000, from the first write to the last report.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "bench/BenchRuns.h"
#include "foundation/TIniFileEx.h"
#include "foundation/Tnamedpipe.h"
#include "manager/ServiceClientThreadUnit.h"
#include "manager/testing/RecordingOwner.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "testing/TestRoot.h"

namespace {

constexpr int kMessages = 1000;
const char* const kMessage = "M#02:00:00:12:AB:CD - Terminal polling ...";

// A root whose ini names this process's own account as the service's, the thread and a client
// end connected to it.
struct World {
    testing_support::TestRoot root;
    manager_testing::TRecordingOwner owner;
    std::shared_ptr<TServiceClientThread> thread;
    std::unique_ptr<TNamedPipe> client;

    World() {
        platform::SetMainThread();
        IniFileEx = new TIniFileEx(root / "TaldoDownload.INI");
        IniFileEx->Write("Service\\SystemAccount", false);
        IniFileEx->Write("Service\\AccountName", AnsiString(::getpwuid(::geteuid())->pw_name));
        TThreadEx::Initialize();
        thread = TThreadEx::Create<TServiceClientThread>(&owner);
        manager_testing::PumpUntil([&] {
            try {
                client = std::make_unique<TNamedPipe>(TServiceClientThread::PipeName, 0, nullptr);
            } catch (const Exception&) {
            }
            return client != nullptr;
        });
        if (!client) throw Exception("no pipe");
    }
    ~World() {
        client.reset();
        thread->Delete(10);
        TThreadEx::Finalize();
        delete IniFileEx;
        IniFileEx = nullptr;
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_PipeMessages(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) {
        w.owner.Reports.clear();
        std::thread writer([&] {
            for (int i = 0; i < kMessages; ++i) w.client->Write(kMessage);
        });
        const bool all = w.owner.WaitForReports(kMessages, 60000);
        writer.join();
        if (!all) state.SkipWithError("messages lost");
    }
    state.counters["per_message"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PipeMessages)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<9>);

BENCHMARK_MAIN();
