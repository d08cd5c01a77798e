// A record change the loader's way right after another program replaced the terminal table file,
// at 10,000, 50,000 and 100,000 rows (or n), in 15 rounds (or r). Per size, in turns within one
// run so that the machine's load falls on all figures alike, the medians of:
// - plain: a plain rewrite of a copy of the table file (read it into room of its size, write it
//   beside, fsync, rename over it). No table holds the copy open, so the rename frees the file it
//   replaces, as the table pays for the file it last held when it lets go of it;
// - after writer: another writer (a terminal table of its own, as the other program holds) has
//   changed another record and saved; then one record change (LockReloadAndEdit, a field,
//   PostAndUnlock), which reads the file again; and its ratio to plain;
// - own last: the same change right after it, when this table wrote the file last; and its
//   ratio to plain.
// Not a test: it asserts nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/TerminalFile.h"
#include "foundation/Tools.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TestRoot.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;
using bench::PlainRewrite;

// The terminal file, a copy of it for the plain rewrite and the other writer's terminal table.
struct World : bench::TerminalFile {
    std::unique_ptr<TTabellen> other;
    AnsiString copy;

    explicit World(int n) : TerminalFile(n) {
        copy = file + ".copy";
        std::filesystem::copy_file(file, copy);
        other = std::make_unique<TTabellen>(&TablesMutex);
        other->OpenTables(true);
    }
    ~World() { other.reset(); }
};

void Measure(int n, int rounds) {
    World world(n);
    std::vector<double> plain, afterWriter, ownLast;
    int value = 1;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        PlainRewrite(world.copy);
        plain.push_back(Ms(start));
        bench::ChangeTheLoadersWay(*world.other, (n / 3 + r) % n,
                                   ++value);  // another record, by the other writer
        start = Clock::now();
        bench::ChangeTheLoadersWay(*world.tables, n / 2, ++value);
        afterWriter.push_back(Ms(start));
        start = Clock::now();
        bench::ChangeTheLoadersWay(*world.tables, n / 2, ++value);
        ownLast.push_back(Ms(start));
    }
    const double plainMs = Median(plain), afterMs = Median(afterWriter), ownMs = Median(ownLast);
    const double mb = static_cast<double>(std::filesystem::file_size(world.file)) / 1e6;
    std::printf("%7d %7.1f %9.2f %15.2f %7.2f %12.2f %7.2f\n", n, mb, plainMs, afterMs,
                afterMs / plainMs, ownMs, ownMs / plainMs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {10000, 50000, 100000};
    if (argc > 1) sizes = {std::max(1, std::atoi(argv[1]))};
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    std::printf("%7s %7s %9s %15s %7s %12s %7s\n", "rows", "file_MB", "plain_ms", "after_writer_ms",
                "x_plain", "own_last_ms", "x_plain");
    for (int n : sizes) Measure(n, rounds);
    return 0;
}
