// The polling thread against the terminal simulator over loopback: one dialogue with a terminal
// that has 10 new VEXU files of 100 kB (from "Terminal polling ..." to the refresh after the line
// was closed, without the pass's sleep), the CPU seconds per MB of the loader's side, and the
// time of the dialogue's four record changes (automatic-update flags, FirmwareVersion,
// DownLoadBegin, LastCompleteDownLoad) in tables of 1,000 and 10,000 rows. Medians of repeated
// runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/BenchRuns.h"
#include "bench/BenchSupport.h"
#include "foundation/TIniFileEx.h"
#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/Locations.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace {

constexpr int kFiles = 10;
constexpr size_t kFileSize = 100000;
constexpr const char* kDeviceId = "02:00:00:12:AB:CD";

// Times each dialogue from "Terminal polling ..." to the refresh after the line was closed.
class DialogueForm : public bench::TimingForm {
  public:
    using TimingForm::TimingForm;
    int dialogues = 0;
    void Message(TThreadEx*, const AnsiString& text) override {
        if (text.find("Terminal polling ...") != AnsiString::npos) Begin();
    }
    void ExceptionMessage(TThreadEx*, const AnsiString& text) override {
        std::fprintf(stderr, "loader: %s\n", text.c_str());
    }
    void Refresh() override {
        End();
        ++dialogues;
    }
};

// A root with the program folder, the settings and a terminal table of rows rows: the
// simulator's terminal first, then rows - 1 that are never polled.
struct Setup : bench::LoaderRoot {
    std::unique_ptr<testing_support::TerminalSimulator> sim;
    int port = 0;

    explicit Setup(int rows) {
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
            if (i == 0)
                t.FieldByName("MACAddress").SetAsString(kDeviceId);  // the first row of the table
            else
                t.FieldByName("VerbindungsArt").SetAsInteger(9);
        });
    }
    void Rearm() {
        for (int f = 0; f < kFiles; ++f) sim->SetFileFlag("F" + std::to_string(f) + ".VEXU", 0);
    }
};

void BM_Dialogue(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)));
    DialogueForm form(*setup.sim);
    bench::LoaderRun run(form);
    auto pumpUntil = [&](int dialogues) { run.Pump([&] { return form.dialogues >= dialogues; }); };
    pumpUntil(1);  // tables loaded, first dialogue done
    double cpuPerMb = 0;
    for (auto _ : state) {
        setup.Rearm();
        // Settings pass, table-open pass, then the first row: no walk over the whole table.
        run.loader->NewParameter();
        pumpUntil(form.dialogues + 1);
        cpuPerMb = form.LoaderCpu() / (kFiles * kFileSize / 1e6);
        state.SetIterationTime(form.Seconds());
    }
    state.counters["cpu_s_per_MB"] = cpuPerMb;
}
BENCHMARK(BM_Dialogue)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<5>);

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
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<5>);

}  // namespace

BENCHMARK_MAIN();
