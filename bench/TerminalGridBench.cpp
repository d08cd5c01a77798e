// The main window's terminal grid over 10,000 terminals (offscreen): the table loaded while the
// grid shows it (the model reset and the grid on the cursor's row), the model built and shown in
// a grid (column widths, the visible rows drawn), and a locate of the last terminal that the
// grid follows; the main window itself: one Refresh of an unchanged file (the data source
// detached, the load that keeps its rows on a failure and skips the parse, the locate of the
// current terminal, attached again), the Refresh after another program saved the file (read,
// parse and grid) beside its anchor, a plain Qt model reset over the same rows after the same
// read and parse, in turns within one run, and the ratio of the two; one edit of a terminal
// through the window ("&Ändern", a new name, "&Speichern": the reload, merge and save of the
// table, then the grid and the pages shown again), and 1,000 messages of the service's pipe read
// by the window's client thread into its polling log; the global settings page's identifier
// change (every terminal marked TransmitConfig in one reload-and-merge cycle); the resident
// memory before and after 100,000 lines into each of the two logs. Each figure is the median of
// repeated runs (bench/BenchRuns.h: once each with TALDO_BENCH_QUICK).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRuns.h"
#include "bench/BenchSupport.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tnamedpipe.h"
#include "manager/DataSetGrid.h"
#include "manager/FormTexts.h"
#include "manager/LiveMessages.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "manager/QtControls.h"
#include "manager/ServiceClientThreadUnit.h"
#include "platform/Application.h"
#include "platform/Dispatcher.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/SharedFile.h"
#include "tables/TaldoLoaderTabellenUnit.h"

namespace {

constexpr int kTerminals = 10000;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Another program's saves of the terminal file: two versions of its bytes that differ in the
// name of one terminal, written in turns beside the file and renamed over it, so that every save
// is a change that the next load must read and parse.
class OtherWriter {
  public:
    explicit OtherWriter(const AnsiString& file) : file_(file) {
        if (!platform::ReadWholeFile(file, versions_[0])) std::abort();
        versions_[1] = versions_[0];
        const std::string name = "Terminal 4321";
        const size_t at = versions_[1].find(name);
        if (at == std::string::npos) std::abort();
        versions_[1].replace(at, name.size(), "Terminal 432X");
    }
    void Save() {
        const std::string& bytes = versions_[++saves_ % 2];
        const std::string beside = file_ + ".other";
        const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::close(fd) != 0 || ::rename(beside.c_str(), file_.c_str()) != 0)
            std::abort();
    }

  private:
    AnsiString file_;
    std::string versions_[2];
    int saves_ = 0;
};

// The anchor's model: the rows of a table and nothing else, reset around a load.
class PlainModel : public QAbstractTableModel {
  public:
    PlainModel(platform::MemTable& table, std::vector<int> fields)
        : table_(table), fields_(std::move(fields)) {}
    template <class Load>
    void Reset(Load load) {
        beginResetModel();
        load();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : table_.RecordCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(fields_.size());
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (role != Qt::DisplayRole) return QVariant();
        return manager::ToQString(
            table_.RowDisplayText(index.row(), fields_[static_cast<size_t>(index.column())]));
    }

  private:
    platform::MemTable& table_;
    std::vector<int> fields_;
};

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
        Open();
    }
    // The service's end of the pipe, opened once the window's client thread serves it.
    void Open() {
        for (int tries = 0; !client && tries < 2000; ++tries) {
            try {
                client = std::make_unique<TNamedPipe>(TServiceClientThread::PipeName, 0, nullptr);
            } catch (const Exception&) {
                QApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    // A service's end that the client thread reads for good. "&Speichern" has the client thread
    // close the pipe after the next message it reads (the account it admits may have changed),
    // and a message written behind that one is lost: probes are written, the end opened afresh
    // whenever one is refused or lost, until two in a row show in the log.
    void Reconnect() {
        int shown = 0;
        while (shown < 2) {
            if (!client) Open();
            const AnsiString probe = Format("Probe %d", ++probes);
            try {
                client->Write("M#" + probe);
            } catch (const Exception&) {
                client.reset();
                shown = 0;
                continue;
            }
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (LastLine().find(probe) == AnsiString::npos &&
                   std::chrono::steady_clock::now() < limit)
                QApplication::processEvents();
            if (LastLine().find(probe) != AnsiString::npos) {
                ++shown;
            } else {
                client.reset();
                shown = 0;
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
    int probes = 0;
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

// The refresh after the service saved the file (read, parse, grid) beside its anchor, in turns:
// another program saves, the anchor loads the same file into tables of its own inside a plain
// model's reset shown in a plain view of the grid's size; another program saves, the window
// refreshes. The time is the window's median; anchor_ms the anchor's, x_anchor their ratio.
void BM_RefreshAfterAnotherWriter(benchmark::State& state) {
    TMainForm& f = *TheWindow().form;
    OtherWriter other(f.Tabellen->DataFileName(&f.Tabellen->TaldoTerminals));
    TTabellen anchorTables(&TablesMutex);
    anchorTables.OpenTables(true);
    platform::MemTable& rows = anchorTables.TaldoTerminals;
    PlainModel model(rows, manager::FieldIndexes(rows, TerminalGridFields()));
    QTableView view;
    view.resize(f.TerminalListeGrid->size());
    view.setModel(&model);
    view.show();
    QApplication::processEvents();
    const int rounds = bench::Rounds(15);
    std::vector<double> refresh, anchor;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            other.Save();
            auto start = Clock::now();
            model.Reset([&] { anchorTables.LoadTable(&rows); });
            QApplication::processEvents();
            anchor.push_back(Ms(start));
            other.Save();
            start = Clock::now();
            f.Refresh();
            QApplication::processEvents();
            refresh.push_back(Ms(start));
        }
        state.SetIterationTime(Median(refresh) / 1000);
    }
    state.counters["anchor_ms"] = Median(anchor);
    state.counters["x_anchor"] = Median(refresh) / Median(anchor);
    state.counters["rows"] = f.TerminalListeGrid->model()->rowCount();
    state.counters["row"] = f.TerminalListeGrid->CurrentRow();
}

void BM_PipeMessagesIntoTheLog(benchmark::State& state) {
    Window& w = TheWindow();
    w.Reconnect();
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

// The resident memory before and after 100,000 lines into each of the window's two logs, as the
// service's client thread hands them over at its usual pace (each line reaches its log's
// document on its own, a frame after the last), after 1,000 lines that bring each log to its
// limit: before_kB, after_kB and per_line_B.
void BM_LogMemory(benchmark::State& state) {
    TMainForm& f = *TheWindow().form;
    TThreadEx* client = f.ClientThread.get();
    const int lines = bench::Quick() ? 1000 : 100000;
    auto feed = [&](int n) {
        for (int i = 0; i < n; ++i) {
            f.Message(client, Format("#02:00:00:12:AB:CD - Zeile %d", i));
            f.Message(client, Format("~02:00:00:12:AB:CD - Zeile %d", i));
            for (QPlainTextEdit* log : {f.PollingRichEdit, f.GSMRichEdit})
                manager::TQtRichEdit(*log).Flush();
            if (i % 100 == 0) QApplication::processEvents();
        }
        QApplication::processEvents();
    };
    double before = 0, after = 0;
    for (auto _ : state) {
        feed(1000);
        before = bench::ResidentKb();
        feed(lines);
        after = bench::ResidentKb();
    }
    state.counters["before_kB"] = before;
    state.counters["after_kB"] = after;
    state.counters["per_line_B"] = (after - before) * 1024 / (2.0 * lines);
}

}  // namespace

BENCHMARK(BM_LoadIntoTheGrid)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<15>);
BENCHMARK(BM_ModelBuiltAndShown)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<15>);
BENCHMARK(BM_LocateTheLast)
    ->Unit(benchmark::kMicrosecond)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<15>);
BENCHMARK(BM_RefreshTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<15>);
BENCHMARK(BM_RefreshAfterAnotherWriter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<3>);
BENCHMARK(BM_EditPostThroughTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<15>);
BENCHMARK(BM_IdentifierChangeThroughTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<15>);
BENCHMARK(BM_PipeMessagesIntoTheLog)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<9>);
BENCHMARK(BM_LogMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WindowSlot().reset();  // its widgets go before the application
    return 0;
}
