// The error-log viewer and the export over a log of 50,000 rows (the largest RowMax that the
// programs set): loading the log the viewer's way (read under the writers' lock, parsed, ordered
// by date descending) and exporting all seven columns with a header into a workbook. The
// desktop is a stand-in that opens nothing; each workbook is removed after its run. Each figure
// is the median of repeated runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/BenchRuns.h"
#include "foundation/Accounts.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tprotocol.h"
#include "manager/FehlerProtocolTable.h"
#include "manager/MSExcelExport.h"
#include "platform/Format.h"
#include "testing/TestRoot.h"

namespace {

constexpr int kRows = 50000;

// Opens nothing; remembers the last workbook.
class Desktop : public TToolRunner {
  public:
    int Run(const std::vector<AnsiString>&, const AnsiString&) override { return 0; }
    void Start(const std::vector<AnsiString>& argv) override { last = argv.at(1); }
    AnsiString last;
};

// A root with a full log: every tenth row an error, every hundredth cut at the row's width.
struct World {
    testing_support::TestRoot root;
    std::string folder = root / "logs";
    Desktop desktop;

    World() {
        std::filesystem::create_directories(folder);
        IniFileEx = new TIniFileEx(root / "prog.ini");
        RegistryEx = new TRegistryEx;
        SetToolRunner(&desktop);
        std::string bytes =
            "\"Numerator\",\"ErrorFlag\",\"Datum\",\"Vorgang\",\"Botschaft\",\"erweitert\","
            "\"Exception\"\r\n";
        for (int i = 0; i < kRows; ++i) {
            const AnsiString when =
                FormatDateTime("dd'/'mm'/'yyyy hh':'nn':'ss", 45000.0 + i / 1440.0);
            const AnsiString message =
                i % 100 == 0 ? AnsiString(300, 'x') : Format("Terminal %d antwortet nicht", i);
            const AnsiString text = Format("\"%s\",\"%s\",\"Abruf\",\"%s\",\"Versuch %d\",\"\"",
                                           i % 10 == 0 ? "*" : " ", when, message, i % 3);
            bytes += ProtokollStream::BuildRow(i, ProtokollStream::CleanText(text), 250);
        }
        testing_support::WriteTextFile(folder + "/PROTOCOL-Bench.CSV", bytes);
    }
    ~World() {
        SetToolRunner(nullptr);
        delete RegistryEx;
        RegistryEx = nullptr;
        delete IniFileEx;
        IniFileEx = nullptr;
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_LoadLog(benchmark::State& state) {
    World& w = TheWorld();
    TFehlerProtocol viewer(w.folder, "Bench");
    viewer.LoadProtocol(nullptr);
    for (auto _ : state) viewer.Reload();
    state.counters["records"] = viewer.ProtocolTable.RecordCount();
}

void BM_ExportLog(benchmark::State& state) {
    World& w = TheWorld();
    TFehlerProtocol viewer(w.folder, "Bench");
    viewer.LoadProtocol(nullptr);
    TMSExcelExport x;
    x.CSVMap = "$Numerator,$ErrorFlag,$Datum,$Process,$Message,$ExtendedMsg,$Exception";
    x.Header = 1;
    x.DateFormat = "dd/mm/yyyy hh:nn:ss";
    double bytes = 0;
    for (auto _ : state) {
        x.Export(viewer.ProtocolTable);
        state.PauseTiming();
        bytes = static_cast<double>(std::filesystem::file_size(w.desktop.last));
        std::filesystem::remove_all(std::filesystem::path(w.desktop.last).parent_path());
        state.ResumeTiming();
    }
    state.counters["records"] = viewer.ProtocolTable.RecordCount();
    state.counters["workbook_kB"] = bytes / 1024;
}

}  // namespace

BENCHMARK(BM_LoadLog)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<9>);
BENCHMARK(BM_ExportLog)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<5>);

BENCHMARK_MAIN();
