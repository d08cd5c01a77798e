// Terminals that connect in: 200 and 1,000 simulated terminals dial in to the loader's server at
// once; each is a known row of a terminal table of 10,000 rows and has five new VEXU files of
// 50 kB. Reported, as medians of three runs: the time until every file has arrived and been
// archived, files missing in the transfer folder, connections ended (and how many reports of a
// held table there were), the loader process's peak RSS, its RSS and descriptors per connected
// terminal, and the idle CPU of the loader's threads (without the benchmark's main thread) over
// 10 s while all stay connected with nothing due.
//
// Each run is a process of its own (the peak RSS is the process's), and the simulators run in
// a further process, so that only the loader's side is measured. The descriptor limit is raised
// to its hard limit. Not a test: it asserts nothing.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRuns.h"
#include "bench/BenchSupport.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TThreadEx.h"
#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/Dispatcher.h"
#include "platform/Locations.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kRows = 10000;
constexpr int kFiles = 5;
constexpr size_t kFileSize = 50000;
constexpr int kRuns = 3;
constexpr int kIdleSeconds = 10;
constexpr int kLimitSeconds = 900;

struct Figures {
    double seconds = 0;       // go until the last file was archived
    double filesMissing = 0;  // in the transfer folder at the end
    double ended = 0;         // connections that ended while the files came
    double heldTable = 0;     // reports of "Tabelle in Benutzung" by the client threads
    double peakRssMb = 0;
    double rssPerTerminalKb = 0;
    double fdsPerTerminal = 0;
    double idleCpuPercent = 0;  // of one core
};

using bench::OpenDescriptors;
using bench::ProcessCpuSeconds;
using bench::ResidentKb;

using bench::DeviceId;
using bench::FreePort;

// Counts what the loader reports.
class CountingForm : public TFormEx {
  public:
    int archived = 0, ended = 0, heldTable = 0;
    bool settled = false;
    void Message(TThreadEx*, const AnsiString& text) override {
        // "<id> - Dateiname=<name> - Ok !" once the file is archived.
        if (text.find("Dateiname=") != AnsiString::npos && text.ends_with(" - Ok !")) ++archived;
        if (text.find("Terminal disconnected Ok!") != AnsiString::npos) ++ended;
        if (text.find("Datenbank öffnen - Ok !") != AnsiString::npos) settled = true;
    }
    void MessageDetail(TThreadEx*, const AnsiString&) override {}
    void ExceptionMessage(TThreadEx*, const AnsiString& text) override {
        if (text.find("Tabelle in Benutzung") != AnsiString::npos) ++heldTable;
    }
};

// The simulators' process: waits for the go, dials in with every terminal (again after a
// line ended), and stops at the second byte.
[[noreturn]] void RunTerminals(int control, const std::vector<std::string>& folders, int port) {
    std::vector<std::unique_ptr<testing_support::TerminalSimulator>> sims;
    for (size_t i = 0; i < folders.size(); ++i) {
        testing_support::TerminalOptions options;
        options.folder = folders[i];
        options.deviceId = DeviceId(static_cast<int>(i));
        options.keepEvents = false;
        sims.push_back(std::make_unique<testing_support::TerminalSimulator>(options));
    }
    char c = 0;
    if (read(control, &c, 1) == 1)
        for (auto& sim : sims) sim->ConnectIn("127.0.0.1", port, true);
    if (read(control, &c, 1) != 1) {
    }
    for (auto& sim : sims) sim->Stop();
    _exit(0);
}

// Runs the main thread's queue until pred holds or seconds passed; false then.
template <class Pred>
bool PumpUntil(Pred pred, double seconds) {
    const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (SteadyClock::now() > end) return false;
        platform::WaitAndProcessMessages(20);
    }
    return true;
}

Figures Run(int terminals) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    bench::LoaderRoot bench;
    const testing_support::TestRoot& root = bench.root;
    const int port = FreePort();
    IniFileEx->Write("Gprs\\HostPort", port);
    IniFileEx->Write("Gprs\\ServerAcitve", 1);
    // Never polled: the rows become kind 8 as their terminals connect in.
    bench.AddRows(kRows, [](int, platform::MemTable& row) {
        row.FieldByName("VerbindungsArt").SetAsInteger(9);
    });
    // Five files for each terminal, named after it (one transfer folder for all), as links of
    // one file.
    std::string bytes(kFileSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    const std::string source = testing_support::WriteTextFile(root / "file.bin", bytes);
    std::vector<std::string> folders;
    for (int i = 0; i < terminals; ++i) {
        folders.push_back(root / ("t" + std::to_string(i)));
        std::filesystem::create_directories(folders.back());
        for (int f = 0; f < kFiles; ++f)
            std::filesystem::create_hard_link(source, folders.back() + "/T" + std::to_string(i) +
                                                          "F" + std::to_string(f) + ".VEXU");
    }

    int control[2];
    if (pipe2(control, O_CLOEXEC) != 0) std::abort();
    const pid_t simulators = fork();
    if (simulators == 0) {
        close(control[1]);
        RunTerminals(control[0], folders, port);
    }
    close(control[0]);

    platform::SetMainThread();
    TThreadEx::Initialize();
    CountingForm form;
    const double rssBefore = ResidentKb();
    auto loader = TThreadEx::Create<ScLoaderThread>(&form);
    PumpUntil([&] { return form.settled; }, 30);
    const int fdsBefore = OpenDescriptors();

    Figures out;
    const auto go = SteadyClock::now();
    if (write(control[1], "g", 1) != 1) std::abort();
    const int expected = terminals * kFiles;
    PumpUntil([&] { return form.archived >= expected; }, kLimitSeconds);
    out.seconds = std::chrono::duration<double>(SteadyClock::now() - go).count();
    out.ended = form.ended;
    out.heldTable = form.heldTable;
    // All connected, nothing due: memory, descriptors and CPU of the loader's side.
    PumpUntil([&] { return static_cast<int>(loader->ClientThreads().size()) == terminals; }, 60);
    PumpUntil([] { return false; }, 2);
    out.rssPerTerminalKb = (ResidentKb() - rssBefore) / terminals;
    out.fdsPerTerminal = static_cast<double>(OpenDescriptors() - fdsBefore) / terminals;
    const double cpu = ProcessCpuSeconds(), main = bench::ThreadCpuSeconds();
    const int idle = bench::Quick() ? 1 : kIdleSeconds;
    PumpUntil([] { return false; }, idle);
    out.idleCpuPercent =
        (ProcessCpuSeconds() - cpu - (bench::ThreadCpuSeconds() - main)) / idle * 100.0;

    loader->Terminate();
    PumpUntil([&] { return loader->State() == 2; }, 120);
    if (write(control[1], "s", 1) != 1) std::abort();
    waitpid(simulators, nullptr, 0);
    TThreadEx::Finalize();

    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(root / "transfer"))
        files += e.is_regular_file() && e.file_size() == kFileSize;
    out.filesMissing = expected - files;
    out.peakRssMb = bench::PeakResidentKb() / 1024.0;
    return out;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {200, 1000};
    if (argc > 1) sizes = {std::atoi(argv[1])};
    signal(SIGPIPE, SIG_IGN);
    std::printf("%-9s %9s %8s %6s %10s %10s %12s %9s %9s\n", "terminals", "all_s", "missing",
                "ended", "held_tab", "peak_MB", "rss_KB/term", "fds/term", "idle_cpu%");
    for (int n : sizes) {
        std::vector<Figures> runs;
        for (int r = 0; r < bench::Rounds(kRuns); ++r) {
            int result[2];
            if (pipe(result) != 0) return 1;
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                close(result[0]);
                const Figures f = Run(n);
                if (write(result[1], &f, sizeof f) != sizeof f) _exit(1);
                _exit(0);
            }
            close(result[1]);
            Figures f;
            const bool got = read(result[0], &f, sizeof f) == sizeof f;
            close(result[0]);
            waitpid(child, nullptr, 0);
            if (got) runs.push_back(f);
        }
        if (runs.empty()) continue;
        auto median = [&](double Figures::*field) {
            std::vector<double> v;
            for (const auto& f : runs) v.push_back(f.*field);
            return Median(v);
        };
        std::printf("%-9d %9.2f %8.0f %6.0f %10.0f %10.1f %12.0f %9.2f %9.2f\n", n,
                    median(&Figures::seconds), median(&Figures::filesMissing),
                    median(&Figures::ended), median(&Figures::heldTable),
                    median(&Figures::peakRssMb), median(&Figures::rssPerTerminalKb),
                    median(&Figures::fdsPerTerminal), median(&Figures::idleCpuPercent));
        std::fflush(stdout);
    }
    return 0;
}
