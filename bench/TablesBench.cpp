// Terminal tables of 1,000, 10,000 and 50,000 terminals. Per size, in turns within one run so
// that the machine's load falls on all figures alike, the medians of:
// - plain: a plain rewrite of the table file (read it, write it beside, fsync, rename), the
//   floor of any save;
// - change: one record change the loader's way in one process, one after the other
//   (LockReloadAndEdit, a field, PostAndUnlock), and its ratio to plain;
// - 100 at once: 100 threads of terminals connected in, each keeping its own record, change it
//   at the same moment through the table thread: the time until all are saved, and per change;
// - load: the file read and parsed; save: the file written after one record changed;
// - merge: the management program's change (an edit, then reload, merge and save).
// Not a test: it asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRuns.h"
#include "foundation/Tools.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/TerminalTableThread.h"
#include "testing/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
constexpr int kAtOnce = 100;
constexpr int kAtOnceRounds = 5;

double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

AnsiString Mac(int i) {
    return Format("00:1B:99:%2.2X:%2.2X:%2.2X", i >> 16, (i >> 8) & 255, i & 255);
}

// A temporary root with a terminal file of n terminals.
struct World {
    testing_support::TestRoot root;
    std::unique_ptr<TTabellen> tables;
    AnsiString file;

    explicit World(int n) {
        std::filesystem::create_directories(root / "var/lib");
        std::filesystem::create_directories(root / "opt/taldo");
        std::filesystem::copy_file(
            platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
            root / "opt/taldo/VorgabenV353.TAB");
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV353");
        tables = std::make_unique<TTabellen>(&TablesMutex);
        tables->OpenTables(true);
        platform::MemTable& t = tables->TaldoTerminals;
        for (int i = 0; i < n; ++i) {
            t.Append();
            t.FieldByName("MACAddress").SetAsString(Mac(i));
            t.FieldByName("Bezeichnung").SetAsString(Format("Terminal %d", i));
            t.FieldByName("LastCompleteDownLoad").SetAsDateTime(45000.5 + i);
            t.Post();
        }
        tables->SaveTable(&t);
        file = tables->DataFileName(&t);
    }
    ~World() {
        tables.reset();
        SetProgramPathForTesting("");
    }
};

void PlainRewrite(const AnsiString& file) {
    std::string bytes;
    if (!platform::ReadWholeFile(file, bytes)) std::abort();
    const std::string beside = file + ".plain";
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(beside.c_str(), file.c_str()) != 0)
        std::abort();
}

// The loader's way: reload, edit, post and save under both locks.
void ChangeAlone(TTabellen& t, int i, int value) {
    if (!t.TaldoTerminals.Locate("MACAddress", Mac(i))) std::abort();
    t.LockReloadAndEdit();
    t.TaldoTerminals.FieldByName("TCPDatenPort").SetAsInteger(value);
    t.PostAndUnlock();
}

// kAtOnce threads change their own records at the same moment; the time until all are saved.
class AtOnce {
  public:
    explicit AtOnce(int n) {
        for (int u = 0; u < kAtOnce; ++u) {
            users_.push_back(std::make_unique<TTabellen>(&TablesMutex));
            users_.back()->KeepOnlyRecord(Mac(u * (n / kAtOnce)));
            thread_.Open(*users_.back());
        }
    }
    double Run(int value) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (auto& user : users_)
            threads.emplace_back([&, u = user.get()] {
                ++ready;
                while (!go) std::this_thread::yield();
                try {
                    thread_.ChangeRecord(*u, [value](platform::MemTable& t) {
                        t.FieldByName("Comport").SetAsInteger(value);
                    });
                } catch (const std::exception&) {
                    ++failed;
                }
            });
        while (ready < kAtOnce) std::this_thread::yield();
        const auto start = Clock::now();
        go = true;
        for (auto& t : threads) t.join();
        return Ms(start);
    }

    // Changes refused ("Tabelle in Benutzung") so far.
    std::atomic<int> failed{0};

  private:
    TerminalTableThread thread_{&TablesMutex};
    std::vector<std::unique_ptr<TTabellen>> users_;
};

void Measure(int n) {
    World world(n);
    TTabellen& t = *world.tables;
    std::vector<double> plain, change, load, save, merge, atOnce;
    int value = 1;
    for (int r = 0; r < bench::Rounds(kRounds); ++r) {
        auto start = Clock::now();
        PlainRewrite(world.file);
        plain.push_back(Ms(start));
        ChangeAlone(t, n / 2, value);  // the file changed by another program first: read again
        start = Clock::now();
        ChangeAlone(t, n / 2, ++value);
        change.push_back(Ms(start));
        if (n == 10000) {
            t.TaldoTerminals.EmptyTable();
            start = Clock::now();
            t.LoadTable(&t.TaldoTerminals);
            load.push_back(Ms(start));
            ChangeAlone(t, n / 3, ++value);
            start = Clock::now();
            t.SaveTable(&t.TaldoTerminals);
            save.push_back(Ms(start));
            if (!t.TaldoTerminals.Locate("MACAddress", Mac(n / 4))) std::abort();
            start = Clock::now();
            t.LockAndEdit();
            t.TaldoTerminals.FieldByName("Bezeichnung").SetAsString(Format("Halle %d", ++value));
            t.MergeAndUnlock(t.PendingChange());
            merge.push_back(Ms(start));
        }
    }
    AtOnce group(n);
    for (int r = 0; r < bench::Rounds(kAtOnceRounds); ++r) atOnce.push_back(group.Run(++value));
    const double plainMs = Median(plain), changeMs = Median(change), allMs = Median(atOnce);
    std::printf("%7d %9.2f %9.2f %7.2f %12.1f %12.2f %7d", n, plainMs, changeMs, changeMs / plainMs,
                allMs, allMs / kAtOnce, group.failed.load());
    if (n == 10000) std::printf(" %8.2f %8.2f %8.2f", Median(load), Median(save), Median(merge));
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1000, 10000, 50000};
    if (argc > 1) sizes = {std::atoi(argv[1])};
    std::printf("%7s %9s %9s %7s %12s %12s %7s %8s %8s %8s\n", "rows", "plain_ms", "change_ms",
                "x_plain", "100_all_ms", "100_per_ms", "refused", "load_ms", "save_ms", "merge_ms");
    for (int n : sizes) Measure(n);
    return 0;
}
