// The terminal tables with 10,000 terminals: load, save, one change the loader's way
// (LockReloadAndEdit, a field, PostAndUnlock), and one the management program's way (an edit in
// memory, then MergeAndUnlock: reload, merge, save). Each figure is the median of repeated runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "foundation/Tools.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TestRoot.h"

namespace {

constexpr int kTerminals = 10000;

// A temporary root with a terminal file of 10,000 terminals.
struct World {
    testing_support::TestRoot root;
    std::unique_ptr<TTabellen> tables;

    World() {
        std::filesystem::create_directories(root / "var/lib");
        std::filesystem::create_directories(root / "opt/taldo");
        std::filesystem::copy_file(
            platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
            root / "opt/taldo/VorgabenV353.TAB");
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV353");
        tables = std::make_unique<TTabellen>(&TablesMutex);
        tables->OpenTables(true);
        platform::MemTable& t = tables->TaldoTerminals;
        for (int i = 0; i < kTerminals; ++i) {
            t.Insert();
            t.FieldByName("MACAddress")
                .SetAsString(
                    Format("00:1B:99:%2.2X:%2.2X:%2.2X", i >> 16, (i >> 8) & 255, i & 255));
            t.FieldByName("Bezeichnung").SetAsString(Format("Terminal %d", i));
            t.FieldByName("LastCompleteDownLoad").SetAsDateTime(45000.5 + i);
            t.Post();
        }
        tables->SaveTable(&t);
    }
    ~World() {
        tables.reset();
        SetProgramPathForTesting("");
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_LoadTable(benchmark::State& state) {
    TTabellen& t = *TheWorld().tables;
    for (auto _ : state) t.LoadTable(&t.TaldoTerminals);
    state.counters["records"] = t.TaldoTerminals.RecordCount();
}

void BM_SaveTable(benchmark::State& state) {
    TTabellen& t = *TheWorld().tables;
    for (auto _ : state) t.SaveTable(&t.TaldoTerminals);
}

void BM_ReloadEditPost(benchmark::State& state) {
    TTabellen& t = *TheWorld().tables;
    int i = 0;
    for (auto _ : state) {
        t.LockReloadAndEdit();
        t.TaldoTerminals.FieldByName("TCPDatenPort").SetAsInteger(8000 + (++i % 1000));
        t.PostAndUnlock();
    }
}

void BM_MergeEditPost(benchmark::State& state) {
    TTabellen& t = *TheWorld().tables;
    int i = 0;
    for (auto _ : state) {
        t.LockAndEdit();
        t.TaldoTerminals.FieldByName("Bezeichnung").SetAsString(Format("Halle %d", ++i));
        t.MergeAndUnlock(t.PendingChange());
    }
}

}  // namespace

BENCHMARK(BM_LoadTable)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveTable)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReloadEditPost)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_MergeEditPost)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
