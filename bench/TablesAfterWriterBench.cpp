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

#include "foundation/Tools.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// A temporary root with a terminal file of n terminals, and two users of it.
struct World {
    testing_support::TestRoot root;
    std::unique_ptr<TTabellen> tables;  // this process's table
    std::unique_ptr<TTabellen> other;   // the other writer's
    AnsiString file;
    AnsiString copy;  // the plain rewrite's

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
        copy = file + ".copy";
        std::filesystem::copy_file(file, copy);
        other = std::make_unique<TTabellen>(&TablesMutex);
        other->OpenTables(true);
    }
    ~World() {
        other.reset();
        tables.reset();
        SetProgramPathForTesting("");
    }
};

// The file read into room of its size at once, written beside, flushed and renamed over it.
void PlainRewrite(const AnsiString& file) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) std::abort();
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> bytes(new char[size]);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::read(in, bytes.get() + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(in);
    const std::string beside = file + ".plain";
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.get(), size) != static_cast<ssize_t>(size) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(beside.c_str(), file.c_str()) != 0)
        std::abort();
}

// The loader's way: reload, edit, post and save under both locks.
void Change(TTabellen& t, int i, int value) {
    if (!t.TaldoTerminals.Locate("MACAddress", Mac(i))) std::abort();
    t.LockReloadAndEdit();
    t.TaldoTerminals.FieldByName("TCPDatenPort").SetAsInteger(value);
    t.PostAndUnlock();
}

void Measure(int n, int rounds) {
    World world(n);
    std::vector<double> plain, afterWriter, ownLast;
    int value = 1;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        PlainRewrite(world.copy);
        plain.push_back(Ms(start));
        Change(*world.other, (n / 3 + r) % n, ++value);  // another record, by the other writer
        start = Clock::now();
        Change(*world.tables, n / 2, ++value);
        afterWriter.push_back(Ms(start));
        start = Clock::now();
        Change(*world.tables, n / 2, ++value);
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
