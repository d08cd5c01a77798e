// The main window's terminal grid over 10,000 terminals (offscreen): the table loaded while the
// grid shows it (the model reset and the grid on the cursor's row), the model built and shown in
// a grid (column widths, the visible rows drawn), and a locate of the last terminal that the
// grid follows. Each figure is the median of repeated runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "manager/DataSetGrid.h"
#include "manager/MainUnit.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TestRoot.h"

namespace {

constexpr int kTerminals = 10000;

AnsiString Mac(int i) {
    return Format("00:1B:99:%2.2X:%2.2X:%2.2X", i >> 16, (i >> 8) & 255, i & 255);
}

// A temporary root with a terminal file of 10,000 terminals, loaded into the tables.
struct World {
    testing_support::TestRoot root;
    std::unique_ptr<TTabellen> tables;

    World() {
        std::filesystem::create_directories(root / "opt/taldo");
        std::filesystem::copy_file(
            platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
            root / "opt/taldo/VorgabenV353.TAB");
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadV353");
        tables = std::make_unique<TTabellen>(&TablesMutex);
        tables->OpenTables(true);
        platform::MemTable& t = tables->TaldoTerminals;
        for (int i = 0; i < kTerminals; ++i) {
            t.Insert();
            t.FieldByName("MACAddress").SetAsString(Mac(i));
            t.FieldByName("Bezeichnung").SetAsString(Format("Terminal %d", i));
            t.FieldByName("VerbindungsArt").SetAsInteger(2);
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
        t.TaldoTerminals.Locate("MacAddress", platform::Variant(Mac(kTerminals - 1 - (i++ % 2))));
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
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
