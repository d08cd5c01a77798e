// The global settings page's identifier change over 10,000 terminals (offscreen): the check box
// of the upload identifier turned over and the page saved, which marks every terminal
// TransmitConfig in one reload-and-merge cycle (one load, one save of the table file) and writes
// the ini file. The figure is the median of repeated runs.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QTimer>
#include <memory>

#include "bench/BenchSupport.h"
#include "bench/QtBenchMain.h"
#include "foundation/TRegistryEx.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"

namespace {

constexpr int kTerminals = 10000;

// A root with 10,000 terminals and the main window over them (service mode).
struct World {
    bench::LoaderRoot root;
    std::unique_ptr<manager::TMainThreadGlue> glue;
    std::unique_ptr<platform::ScriptedMessageBoxes> boxes;
    std::unique_ptr<TMainForm> form;

    World() {
        root.AddRows(kTerminals, [](int, platform::MemTable&) {});
        platform::SetApplicationTitle("Taldo Downloader");
        platform::SetApplicationName("Taldo Downloader");
        RegistryEx = new TRegistryEx;
        glue = std::make_unique<manager::TMainThreadGlue>();
        boxes = std::make_unique<platform::ScriptedMessageBoxes>();
        form = CreateMainForm({});
        form->ProgrammStartTimer->stop();
    }
    ~World() {
        form.reset();
        boxes.reset();
        glue.reset();
        delete RegistryEx;
        RegistryEx = nullptr;
    }
};

// Made once, ended before the application.
std::unique_ptr<World> gWorld;

void BM_IdentifierChangeMarksEveryTerminal(benchmark::State& state) {
    if (!gWorld) gWorld = std::make_unique<World>();
    TMainForm& f = *gWorld->form;
    for (auto _ : state) {
        f.USBUploadIdentActiveCheckBox->setChecked(!f.USBUploadIdentActiveCheckBox->isChecked());
        f.SettingsSave();
        f.SaveSettings(false);
    }
    state.counters["terminals"] = f.Tabellen->TaldoTerminals.RecordCount();
}

}  // namespace

BENCHMARK(BM_IdentifierChangeMarksEveryTerminal)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    return bench::RunQtBenchmarks(argc, argv, [] { gWorld.reset(); });
}
