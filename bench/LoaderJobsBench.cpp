// The upload jobs of the polling thread against the terminal simulator over loopback: a
// firmware upload of a 4 MB "NutApp.Bin" and a commissioning that adds a 256 kB "MmcLoad.Bin",
// with long frames (firmware 353) and short frames (firmware 199, which gets the automatic
// update from the version folder). Each run goes from the job's first message to the restart
// report; it reports MB/s of the files uploaded, CPU seconds per MB of the loader's side and the
// progress reports that reached the owner form. Medians of repeated runs.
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

constexpr const char* kDeviceId = "02:00:00:12:AB:CD";
// A quick run uploads files of a sixteenth.
const size_t kFirmwareSize = bench::Quick() ? 256 << 10 : 4 << 20;
const size_t kBootLoaderSize = bench::Quick() ? 16 << 10 : 256 << 10;

// The process is no administrator: a re-initialisation leaves the machine's ARP table alone.
class NoAdministrator : public TUserDatabase {
  public:
    bool FindUser(const AnsiString&, TUserAccount&) override { return false; }
    bool FindGroup(const AnsiString&, unsigned&) override { return false; }
    unsigned EffectiveUserId() override { return 1000; }
};

// Times each job from its first message to the restart report and counts the signs of life in
// between.
class JobForm : public bench::TimingForm {
  public:
    using TimingForm::TimingForm;
    int jobs = 0, progress = 0;
    bool inside = false;

    void Message(TThreadEx*, const AnsiString& text) override {
        if (text.find("Softwareupdate übertragen ...") == AnsiString::npos &&
            text.find("Inbetriebnahme/Neuinitialisierung ...") == AnsiString::npos)
            return;
        Begin();
        progress = 0;
        inside = true;
    }
    void NoErrors(TThreadEx*) override {
        if (inside) ++progress;
    }
    void ExceptionMessage(TThreadEx*, const AnsiString& text) override {
        if (text.find("Warte auf Neustart") == AnsiString::npos) {
            if (text.find("ARP-Cache") == AnsiString::npos)
                std::fprintf(stderr, "loader: %s\n", text.c_str());
            return;
        }
        End();
        inside = false;
        ++jobs;
    }
};

struct Setup : bench::LoaderRoot {
    NoAdministrator noAdministrator;
    std::unique_ptr<testing_support::TerminalSimulator> sim;
    bool commissioning;
    size_t uploaded = 0;  // bytes of the files a job uploads

    Setup(bool commission, bool longFrames) : commissioning(commission) {
        std::filesystem::create_directories(root / "update/V353");
        SetUserDatabase(&noAdministrator);
        IniFileEx->Write("Allgemein\\UpdateVerzeichnis", root / "update");

        std::string firmware(kFirmwareSize, '\0');
        for (size_t i = 0; i < firmware.size(); ++i)
            firmware[i] = static_cast<char>(i * 131 + (i >> 9));
        testing_support::WriteTextFile(root / "update/NutApp.Bin", firmware);
        testing_support::WriteTextFile(root / "update/V353/NutApp.bin", firmware);
        testing_support::WriteTextFile(root / "update/MmcLoad.Bin",
                                       firmware.substr(0, kBootLoaderSize));
        testing_support::WriteTextFile(root / "update/Language.EN", std::string(900, 'x'));
        uploaded = kFirmwareSize + (commission ? kBootLoaderSize : 0);

        const std::string folder = root / "terminal";
        std::filesystem::create_directories(folder);
        testing_support::TerminalOptions options;
        options.folder = folder;
        options.keepEvents = false;
        options.firmware = longFrames ? 353 : 199;
        sim = std::make_unique<testing_support::TerminalSimulator>(options);
        const int port = sim->ListenTcp();

        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        auto& t = tables.TaldoTerminals;
        t.Insert();
        t.FieldByName("MACAddress").SetAsString(kDeviceId);
        t.FieldByName("IPAddress").SetAsString("127.0.0.1");
        t.FieldByName("TCPDatenPort").SetAsInteger(port);
        t.FieldByName("VerbindungsArt").SetAsInteger(2);
        t.FieldByName("TransmitConfig").SetAsBoolean(false);  // a new row asks for it
        t.Post();
        tables.SaveTable(&t);
        Rearm();
    }
    ~Setup() { SetUserDatabase(nullptr); }
    // The job's flag again (a firmware 199 terminal asks for the automatic update anyway).
    void Rearm() {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        tables.TaldoTerminals.Locate("MACAddress", platform::Variant(kDeviceId));
        tables.LockReloadAndEdit();
        auto& t = tables.TaldoTerminals;
        t.FieldByName(commissioning ? "NeuInitialisierung" : "TransmitUpdate").SetAsBoolean(true);
        tables.PostAndUnlock();
    }
};

// Arguments: 0 firmware upload, 1 commissioning; 1 long frames, 0 short frames.
void BM_UploadJob(benchmark::State& state) {
    Setup setup(state.range(0) == 1, state.range(1) == 1);
    JobForm form(*setup.sim);
    bench::LoaderRun run(form);
    double mbPerSecond = 0, cpuPerMb = 0, progress = 0;
    for (auto _ : state) {
        const int jobs = form.jobs;
        // The clock moves on through the pass's second and the back-off after the restart.
        run.Pump([&] { return form.jobs > jobs; });
        const double mb = static_cast<double>(setup.uploaded) / 1e6;
        mbPerSecond = mb / form.Seconds();
        cpuPerMb = form.LoaderCpu() / mb;
        progress = form.progress;
        state.SetIterationTime(form.Seconds());
        setup.Rearm();
    }
    state.counters["MB_per_s"] = mbPerSecond;
    state.counters["cpu_s_per_MB"] = cpuPerMb;
    state.counters["progress_reports"] = progress;
}
BENCHMARK(BM_UploadJob)
    ->ArgNames({"commissioning", "long_frames"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::Runs<3>);

}  // namespace

BENCHMARK_MAIN();
