// The link's CPU per MiB against its anchor. Files are downloaded from the terminal simulator over
// TCP on loopback (sized, UTF-16 names, as the loader fetches them), with long and with short
// frames, through the link (KommDownloadFileSized) and through the minimal C loop of LinkLoop.c
// that does the same exchanges, each on a connection and a simulator of its own. The two take
// turns file by file (which goes first alternates), so that the machine's load falls on both
// alike; each pair of turns gives the CPU seconds per MiB of the downloading thread (user and
// system; the simulators run in threads of their own) and their ratio. Per frame kind: the
// medians over all pairs of the rounds of the link's and the loop's CPU, of the ratio, and the
// link's MiB/s (wall clock) with its share of the ceiling that the quiet wait of 1 ms before each
// block sets (one block of 1439 or 200 bytes per millisecond).
// Short turns pair best under a changing load: a round is 8 files of 256 KiB with long frames and
// 8 downloads of the first 64 KiB of a file with short ones (about a fifth and two fifths of a
// second each).
// Usage: bench_LinkBench [rounds [KiB]] (default 10 rounds; KiB sets the long frames' size, the
// short ones take a quarter). Not a test: it asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRuns.h"
#include "bench/BenchSupport.h"
#include "bench/LinkLoop.h"
#include "link/ASYN.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 8;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string FileName(int f) {
    return "F" + std::to_string(f) + ".VEXU";
}

// The terminal's files, and one simulator of them for the link and one for the loop.
struct Terminal {
    testing_support::TestRoot root;
    std::unique_ptr<testing_support::TerminalSimulator> forLink, forLoop;

    explicit Terminal(size_t fileSize) {
        const std::string folder = root / "terminal";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(root / "link");
        std::filesystem::create_directories(root / "loop");
        std::string bytes(fileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 11));
        for (int f = 0; f < kFiles; ++f)
            testing_support::WriteTextFile(folder + "/" + FileName(f), bytes);
        testing_support::TerminalOptions options;
        options.folder = folder;
        options.keepEvents = false;
        forLink = std::make_unique<testing_support::TerminalSimulator>(options);
        forLink->ListenTcp();
        forLoop = std::make_unique<testing_support::TerminalSimulator>(options);
        forLoop->ListenTcp();
    }
};

// The CPU seconds of this thread and the wall seconds that download() takes.
template <class F>
std::pair<double, double> Measure(F&& download) {
    const double cpu = bench::ThreadCpuSeconds();
    const auto start = Clock::now();
    download();
    return {bench::ThreadCpuSeconds() - cpu,
            std::chrono::duration<double>(Clock::now() - start).count()};
}

void Compare(Terminal& terminal, int variant, int rounds, size_t size) {
    TKommConnection conn;
    KommOpenSocket(conn, "127.0.0.1", terminal.forLink->Port(), nullptr, 0);
    KommSetTimeouts(conn, 3000, 3000);
    conn.FrameVariant = variant;
    link_loop loop{};
    if (link_loop_open(&loop, terminal.forLoop->Port(), variant) != 0) std::abort();

    const int files = kFiles;
    const double mib = static_cast<double>(size) / (1 << 20);
    std::vector<double> linkCpu, loopCpu, ratio, linkRate;
    for (int r = 0; r < rounds; ++r) {
        for (int f = 0; f < files; ++f) {
            auto viaLink = [&] {
                return Measure([&] {
                    KommDownloadFileSized(conn, Utf8ToWide(FileName(f)), static_cast<int>(size),
                                          terminal.root / "link", nullptr, nullptr, 1);
                });
            };
            auto viaLoop = [&] {
                const std::string path = terminal.root / ("loop/" + FileName(f));
                return Measure([&] {
                    if (link_loop_download(&loop, FileName(f).c_str(), static_cast<unsigned>(size),
                                           path.c_str()) != 0)
                        std::abort();
                });
            };
            std::pair<double, double> link, anchor;
            if ((r * files + f) % 2 == 0) {
                link = viaLink();
                anchor = viaLoop();
            } else {
                anchor = viaLoop();
                link = viaLink();
            }
            linkCpu.push_back(link.first / mib);
            loopCpu.push_back(anchor.first / mib);
            ratio.push_back(link.first / anchor.first);
            linkRate.push_back(mib / link.second);
        }
    }
    KommClose(conn, 0);
    link_loop_close(&loop);

    const double block = variant ? 1439 : 200;
    const double rate = Median(linkRate);
    std::printf("%-6s %6d %6d %10.4f %10.4f %7.3f %9.3f %8.3f\n", variant ? "long" : "short",
                rounds, static_cast<int>(ratio.size()), Median(linkCpu), Median(loopCpu),
                Median(ratio), rate, rate * (1 << 20) / (block * 1000));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> numbers;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') numbers.push_back(std::atol(argv[i]));
    // A quick run: one round of small files.
    const int rounds =
        numbers.size() > 0 ? static_cast<int>(std::max(1L, numbers[0])) : bench::Rounds(10);
    const long kib = bench::Quick() ? 16 : 256;
    const size_t size =
        static_cast<size_t>(numbers.size() > 1 ? std::max(4L, numbers[1]) : kib) * 1024;
    Terminal terminal(size);
    std::printf("%-6s %6s %6s %10s %10s %7s %9s %8s\n", "frames", "rounds", "pairs", "link_cpu",
                "loop_cpu", "x_loop", "link_MiBs", "of_ceil");
    std::printf("%-6s %6s %6s %10s %10s %7s %9s %8s\n", "", "", "", "s/MiB", "s/MiB", "", "", "");
    Compare(terminal, 1, rounds, size);
    Compare(terminal, 0, rounds, size / 4);
    return 0;
}
