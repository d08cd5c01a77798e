// What the table benchmarks share: a terminal table file of n terminals in a temporary root, the
// plain rewrite that is their anchor, the loader's way of changing one record, and the timing
// helpers (milliseconds since a point, the median of a series).
// Thread: the benchmark's main thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Tools.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TestRoot.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The device id of terminal i of a TerminalFile.
inline AnsiString TerminalMac(int i) {
    return Format("00:1B:99:%2.2X:%2.2X:%2.2X", i >> 16, (i >> 8) & 255, i & 255);
}

// A temporary root with a terminal file of n terminals, saved by `tables`.
struct TerminalFile {
    testing_support::TestRoot root;
    std::unique_ptr<TTabellen> tables;
    AnsiString file;

    explicit TerminalFile(int n) {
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
            t.FieldByName("MACAddress").SetAsString(TerminalMac(i));
            t.FieldByName("Bezeichnung").SetAsString(Format("Terminal %d", i));
            t.FieldByName("LastCompleteDownLoad").SetAsDateTime(45000.5 + i);
            t.Post();
        }
        tables->SaveTable(&t);
        file = tables->DataFileName(&t);
    }
    ~TerminalFile() {
        tables.reset();
        SetProgramPathForTesting("");
    }
};

// The anchor: the file read into room of its size at once, written beside, flushed and renamed
// over it.
inline void PlainRewrite(const AnsiString& file) {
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
inline void ChangeTheLoadersWay(TTabellen& t, int i, int value) {
    if (!t.TaldoTerminals.Locate("MACAddress", TerminalMac(i))) std::abort();
    t.LockReloadAndEdit();
    t.TaldoTerminals.FieldByName("TCPDatenPort").SetAsInteger(value);
    t.PostAndUnlock();
}

}  // namespace bench
