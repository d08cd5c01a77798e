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
#include "bench/TerminalFile.h"
#include "foundation/Tools.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/TerminalTableThread.h"
#include "testing/TestRoot.h"

namespace {

constexpr int kRounds = 15;
constexpr int kAtOnce = 100;
constexpr int kAtOnceRounds = 5;

using bench::ChangeTheLoadersWay;
using bench::Clock;
using bench::Median;
using bench::Ms;
using bench::PlainRewrite;
using World = bench::TerminalFile;
const auto Mac = bench::TerminalMac;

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
        ChangeTheLoadersWay(t, n / 2,
                            value);  // the file changed by another program first: read again
        start = Clock::now();
        ChangeTheLoadersWay(t, n / 2, ++value);
        change.push_back(Ms(start));
        if (n == 10000) {
            t.TaldoTerminals.EmptyTable();
            start = Clock::now();
            t.LoadTable(&t.TaldoTerminals);
            load.push_back(Ms(start));
            ChangeTheLoadersWay(t, n / 3, ++value);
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
