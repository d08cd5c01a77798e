// The link's CPU per MiB against its anchor: files of 1 MiB downloaded from the terminal simulator
// over TCP on loopback (sized, UTF-16 names, as the loader fetches them), with long and with
// short frames, once through the link (KommDownloadFileSized) and once through the minimal C
// loop of LinkLoop.c that does the same exchanges. The two take turns in every round (which
// goes first alternates), so that the machine's load falls on both alike; per frame kind the
// medians of the rounds: CPU seconds per MiB of the downloading thread (user and system; the
// simulator runs in a thread of its own), its user part, MiB/s (wall clock) and its share of
// the ceiling that the quiet wait of 1 ms before each block sets (one block of 1439 or 200 bytes
// per millisecond), and the ratio of the link's CPU median to the loop's.
// Usage: bench_LinkBench [rounds [KiB per file]] (default 5 rounds of 1024 KiB files: 8 files a
// turn with long frames, 2 with short ones). Not a test: it asserts nothing.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LinkLoop.h"
#include "link/ASYN.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxFiles = 8;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double UserSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6;
}

std::string FileName(int f) {
    return "F" + std::to_string(f) + ".VEXU";
}

struct Terminal {
    testing_support::TestRoot root;
    std::unique_ptr<testing_support::TerminalSimulator> sim;
    int port = 0;

    explicit Terminal(size_t fileSize) {
        const std::string folder = root / "terminal";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(root / "out");
        std::string bytes(fileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 11));
        for (int f = 0; f < kMaxFiles; ++f)
            testing_support::WriteTextFile(folder + "/" + FileName(f), bytes);
        testing_support::TerminalOptions options;
        options.folder = folder;
        options.keepEvents = false;
        sim = std::make_unique<testing_support::TerminalSimulator>(options);
        port = sim->ListenTcp();
    }
};

// One turn's figures: CPU and user seconds of this thread, wall seconds.
struct Turn {
    double cpu = 0, user = 0, wall = 0;
};

template <class F>
Turn Measure(F&& download) {
    const double cpu = bench::ThreadCpuSeconds(), user = UserSeconds();
    const auto start = Clock::now();
    download();
    Turn t;
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpu = bench::ThreadCpuSeconds() - cpu;
    t.user = UserSeconds() - user;
    return t;
}

Turn ThroughLink(Terminal& terminal, int variant, int files, size_t fileSize) {
    return Measure([&] {
        TKommConnection conn;
        KommOpenSocket(conn, "127.0.0.1", terminal.port, nullptr, 0);
        KommSetTimeouts(conn, 3000, 3000);
        conn.FrameVariant = variant;
        for (int f = 0; f < files; ++f)
            KommDownloadFileSized(conn, Utf8ToWide(FileName(f)), static_cast<int>(fileSize),
                                  terminal.root / "out", nullptr, nullptr, 1);
        KommClose(conn, 0);
    });
}

Turn ThroughLoop(Terminal& terminal, int variant, int files, size_t fileSize) {
    return Measure([&] {
        link_loop loop{};
        if (link_loop_open(&loop, terminal.port, variant) != 0) std::abort();
        for (int f = 0; f < files; ++f) {
            const std::string path = terminal.root / ("out/" + FileName(f));
            if (link_loop_download(&loop, FileName(f).c_str(), static_cast<unsigned>(fileSize),
                                   path.c_str()) != 0)
                std::abort();
        }
        link_loop_close(&loop);
    });
}

void Compare(Terminal& terminal, int variant, int rounds, size_t fileSize) {
    const int files = variant ? kMaxFiles : kMaxFiles / 4;
    const double mib = static_cast<double>(files) * static_cast<double>(fileSize) / (1 << 20);
    std::vector<double> linkCpu, loopCpu, linkUser, loopUser, linkRate, loopRate;
    for (int r = 0; r < rounds; ++r) {
        Turn link, loop;
        if (r % 2 == 0) {
            link = ThroughLink(terminal, variant, files, fileSize);
            loop = ThroughLoop(terminal, variant, files, fileSize);
        } else {
            loop = ThroughLoop(terminal, variant, files, fileSize);
            link = ThroughLink(terminal, variant, files, fileSize);
        }
        linkCpu.push_back(link.cpu / mib);
        loopCpu.push_back(loop.cpu / mib);
        linkUser.push_back(link.user / mib);
        loopUser.push_back(loop.user / mib);
        linkRate.push_back(mib / link.wall);
        loopRate.push_back(mib / loop.wall);
    }
    const double block = variant ? 1439 : 200;
    const double linkMiBs = Median(linkRate);
    std::printf("%-12s %6d %10.4f %10.4f %7.3f %10.4f %10.4f %9.3f %9.3f %8.3f\n",
                variant ? "long" : "short", rounds, Median(linkCpu), Median(loopCpu),
                Median(linkCpu) / Median(loopCpu), Median(linkUser), Median(loopUser), linkMiBs,
                Median(loopRate), linkMiBs * (1 << 20) / (block * 1000));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> numbers;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') numbers.push_back(std::atol(argv[i]));
    const int rounds = numbers.size() > 0 ? static_cast<int>(std::max(1L, numbers[0])) : 5;
    const size_t fileSize =
        numbers.size() > 1 ? static_cast<size_t>(std::max(1L, numbers[1])) * 1024 : size_t{1} << 20;
    Terminal terminal(fileSize);
    std::printf("%-12s %6s %10s %10s %7s %10s %10s %9s %9s %8s\n", "frames", "rounds", "link_cpu",
                "loop_cpu", "x_loop", "link_user", "loop_user", "link_MiBs", "loop_MiBs",
                "of_ceil");
    std::printf("%-12s %6s %10s %10s %7s %10s %10s %9s %9s %8s\n", "", "", "s/MiB", "s/MiB", "",
                "s/MiB", "s/MiB", "", "", "");
    for (int variant : {1, 0}) Compare(terminal, variant, rounds, fileSize);
    return 0;
}
