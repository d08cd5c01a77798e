// One row of the ring log, the writers' way (ProtocolComment: open under the lock, position from
// the ini file, row, counter): into a ring not yet full, into a full ring of 1,000 rows (the
// row before the position is read to see that no later rows lie after it), and into a full ring
// of 50,000 rows whose position is missing (the ring is read whole for its newest row). Each
// figure is the median of repeated runs.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "foundation/TIniFileEx.h"
#include "foundation/Tprotocol.h"
#include "platform/Format.h"
#include "testing/TestRoot.h"

namespace {

const char kKey[] = "Protocol\\Bench\\";

// A root with a log of rows rows (rows of the past, oldest first) in a ring of rowMax.
struct World {
    testing_support::TestRoot root;
    std::string folder = root / "logs";

    World(int rows, int rowMax) {
        std::filesystem::create_directories(folder);
        IniFileEx = new TIniFileEx(root / "prog.ini");
        IniFileEx->Write(AnsiString(kKey) + "RowMax", rowMax);
        IniFileEx->Write(AnsiString(kKey) + "RowCurrent", rows % rowMax);
        std::string bytes =
            "\"Numerator\",\"ErrorFlag\",\"Datum\",\"Vorgang\",\"Botschaft\",\"erweitert\","
            "\"Exception\"\r\n";
        for (int i = 0; i < rows; ++i) {
            const AnsiString when =
                FormatDateTime("dd'/'mm'/'yyyy hh':'nn':'ss", 45000.0 + i / 1440.0);
            const AnsiString text =
                Format("\" \",\"%s\",\"Abruf\",\"Terminal %d antwortet nicht\",\"\",\"\"", when, i);
            bytes += ProtokollStream::BuildRow(i, text, 250);
        }
        testing_support::WriteTextFile(folder + "/PROTOCOL-Bench.CSV", bytes);
    }
    ~World() {
        delete IniFileEx;
        IniFileEx = nullptr;
    }
    void Row() { ProtocolComment(nullptr, "Abruf", "Terminal antwortet", "", "Bench", folder); }
};

void BM_RowIntoARingNotFull(benchmark::State& state) {
    World w(0, 100000);
    for (auto _ : state) w.Row();
}

void BM_RowIntoAFullRing(benchmark::State& state) {
    World w(1000, 1000);
    for (auto _ : state) w.Row();
}

void BM_RowAfterALostPosition(benchmark::State& state) {
    World w(50000, 50000);
    for (auto _ : state) {
        IniFileEx->Delete(AnsiString(kKey) + "RowCurrent");
        w.Row();
    }
}

}  // namespace

BENCHMARK(BM_RowIntoARingNotFull)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RowIntoAFullRing)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RowAfterALostPosition)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
