// The main window's terminal grid over 10,000 terminals (offscreen): the table loaded while the
// grid shows it (the model reset and the grid on the cursor's row), the model built and shown in
// a grid (column widths, the visible rows drawn), and a locate of the last terminal that the
// grid follows. Each figure is the median of repeated runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "bench/BenchSupport.h"
#include "bench/QtBenchMain.h"
#include "manager/DataSetGrid.h"
#include "manager/MainUnit.h"
#include "platform/Format.h"
#include "tables/TaldoLoaderTabellenUnit.h"

namespace {

constexpr int kTerminals = 10000;

// A root of its own with a terminal file of 10,000 terminals, loaded into the tables.
struct World {
    bench::LoaderRoot root;
    std::unique_ptr<TTabellen> tables;

    World() {
        root.AddRows(kTerminals, [](int i, platform::MemTable& row) {
            row.FieldByName("Bezeichnung").SetAsString(Format("Terminal %d", i));
            row.FieldByName("LastCompleteDownLoad").SetAsDateTime(45000.5 + i);
        });
        tables = std::make_unique<TTabellen>(&TablesMutex);
        tables->OpenTables(true);
    }
};

World& TheWorld() {
    static World world;
    return world;
}

// A grid as the main window has it, shown.
struct ShownGrid {
    manager::TDataSetModel model;
    manager::TDataSetGridView view;
    explicit ShownGrid(platform::MemTable& table) : model(table, TerminalGridFields()) {
        view.resize(850, 560);
        view.SetDataSetModel(&model);
        view.show();
        QApplication::processEvents();
    }
};

void BM_LoadIntoTheGrid(benchmark::State& state) {
    TTabellen& t = *TheWorld().tables;
    ShownGrid grid(t.TaldoTerminals);
    for (auto _ : state) {
        t.LoadTable(&t.TaldoTerminals);
        QApplication::processEvents();
    }
    state.counters["rows"] = grid.model.rowCount();
}

void BM_ModelBuiltAndShown(benchmark::State& state) {
    TTabellen& t = *TheWorld().tables;
    for (auto _ : state) {
        ShownGrid grid(t.TaldoTerminals);
        benchmark::DoNotOptimize(grid.view.grab());
    }
}

void BM_LocateTheLast(benchmark::State& state) {
    TTabellen& t = *TheWorld().tables;
    ShownGrid grid(t.TaldoTerminals);
    int i = 0;
    for (auto _ : state) {
        t.TaldoTerminals.First();
        t.TaldoTerminals.Locate("MacAddress",
                                platform::Variant(bench::DeviceId(kTerminals - 1 - (i++ % 2))));
        QApplication::processEvents();
    }
    state.counters["row"] = grid.view.CurrentRow();
}

}  // namespace

BENCHMARK(BM_LoadIntoTheGrid)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ModelBuiltAndShown)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LocateTheLast)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    return bench::RunQtBenchmarks(argc, argv);
}
