// The main window's terminal grid over 10,000 terminals (offscreen): the table loaded while the
// grid shows it (the model reset and the grid on the cursor's row), the model built and shown in
// a grid (column widths, the visible rows drawn), and a locate of the last terminal that the
// grid follows; the main window itself: one Refresh (the data source detached, the load that
// keeps its rows on a failure, the locate of the current terminal, attached again), one edit of
// a terminal through the window ("&Ändern", a new name, "&Speichern": the reload, merge and save
// of the table, then the grid and the pages shown again), and 1,000 messages of the service's
// pipe read by the window's client thread into its polling log; the global settings page's
// identifier change (every terminal marked TransmitConfig in one reload-and-merge cycle). Each
// figure is the median of repeated runs.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bench/BenchSupport.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tnamedpipe.h"
#include "manager/DataSetGrid.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "manager/QtControls.h"
#include "manager/ServiceClientThreadUnit.h"
#include "platform/Application.h"
#include "platform/Dispatcher.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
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
    explicit ShownGrid(platform::MemTable& table)
        : model(table, manager::FieldIndexes(table, TerminalGridFields())) {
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

// The main window in service mode over the world's table, shown, standing on a terminal in the
// middle; its pipe admits this process's account, and the bench holds the service's end.
struct Window {
    std::unique_ptr<manager::TMainThreadGlue> glue;
    std::unique_ptr<platform::ScriptedMessageBoxes> boxes;  // after the glue, which sets Qt's
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TNamedPipe> client;

    Window() {
        platform::SetMainThread();
        TheWorld();
        platform::SetApplicationTitle("Taldo Downloader");
        platform::SetApplicationName("Taldo Downloader");
        RegistryEx = new TRegistryEx;
        IniFileEx->Write("Service\\SystemAccount", false);
        IniFileEx->Write("Service\\AccountName", AnsiString(::getpwuid(::geteuid())->pw_name));
        glue = std::make_unique<manager::TMainThreadGlue>();
        boxes = std::make_unique<platform::ScriptedMessageBoxes>();
        form = CreateMainForm({});
        form->ProgrammStartTimer->stop();
        form->RefreshTimer->stop();
        form->CurrentMacAddress = bench::DeviceId(kTerminals / 2);
        form->show();
        QApplication::processEvents();
        for (int tries = 0; !client && tries < 2000; ++tries) {
            try {
                client = std::make_unique<TNamedPipe>(TServiceClientThread::PipeName, 0, nullptr);
            } catch (const Exception&) {
                QApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    ~Window() {
        client.reset();
        form.reset();
        boxes.reset();
        glue.reset();
        delete RegistryEx;
        RegistryEx = nullptr;
    }
    int runs = 0;  // the end mark of each run is its own
    // The last line of the polling log.
    AnsiString LastLine() const {
        manager::TQtRichEdit log(*form->PollingRichEdit);
        return log.LineCount() ? log.Line(log.LineCount() - 1) : AnsiString();
    }
};

std::unique_ptr<Window>& WindowSlot() {
    static std::unique_ptr<Window> window;
    return window;
}
Window& TheWindow() {
    if (!WindowSlot()) WindowSlot() = std::make_unique<Window>();
    return *WindowSlot();
}

void BM_RefreshTheWindow(benchmark::State& state) {
    TMainForm& f = *TheWindow().form;
    for (auto _ : state) {
        f.Refresh();
        QApplication::processEvents();
    }
    state.counters["rows"] = f.TerminalListeGrid->model()->rowCount();
    state.counters["row"] = f.TerminalListeGrid->CurrentRow();
}

void BM_PipeMessagesIntoTheLog(benchmark::State& state) {
    Window& w = TheWindow();
    if (!w.client) {
        state.SkipWithError("no pipe");
        return;
    }
    constexpr int kMessages = 1000;
    for (auto _ : state) {
        const AnsiString end = Format("Ende %d", ++w.runs);
        std::thread writer([&] {
            for (int i = 1; i < kMessages; ++i)
                w.client->Write("M#02:00:00:12:AB:CD - Terminal polling ...");
            w.client->Write("M#" + end);
        });
        while (w.LastLine().find(end) == AnsiString::npos) QApplication::processEvents();
        writer.join();
    }
    state.counters["per_message"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EditPostThroughTheWindow(benchmark::State& state) {
    Window& w = TheWindow();
    TMainForm& f = *w.form;
    int i = 0;
    for (auto _ : state) {
        f.AendernButton->click();
        f.Tabellen->TaldoTerminals.FieldByName("Bezeichnung")
            .SetAsString(Format("Terminal %d", ++i));
        f.UebernehmenButton->click();
        QApplication::processEvents();
    }
    state.counters["rows"] = f.TerminalListeGrid->model()->rowCount();
    state.counters["boxes"] = static_cast<double>(w.boxes->Boxes().size());
}

// The global settings page's identifier change: "&Ändern", the identifier's check box turned
// over, "&Speichern": every terminal marked TransmitConfig in one reload-and-merge cycle with one
// save of the table file, the ini file written and the service told.
void BM_IdentifierChangeThroughTheWindow(benchmark::State& state) {
    Window& w = TheWindow();
    TMainForm& f = *w.form;
    f.PageControl->setCurrentIndex(kGlobalSettingsPage);
    for (auto _ : state) {
        f.AendernButton->click();
        f.USBUploadIdentActiveCheckBox->click();
        f.UebernehmenButton->click();
        QApplication::processEvents();
    }
    f.PageControl->setCurrentIndex(kTerminalListPage);
    state.counters["rows"] = f.TerminalListeGrid->model()->rowCount();
    state.counters["boxes"] = static_cast<double>(w.boxes->Boxes().size());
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
BENCHMARK(BM_RefreshTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EditPostThroughTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_IdentifierChangeThroughTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PipeMessagesIntoTheLog)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WindowSlot().reset();  // its widgets go before the application
    return 0;
}
