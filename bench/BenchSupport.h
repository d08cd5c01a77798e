// What the benchmarks share: device ids of the rows, a free port, CPU times of the process and of
// the calling thread, its resident memory and open descriptors, a root for the loader (program
// folder with the defaults table, the settings with a transfer folder, terminal rows on demand), an
// owner form that times spans of the loader's work, and the polling thread on a driven clock.
// Thread: the benchmark's main thread (ThreadCpuSeconds: any thread, for itself).
#pragma once

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/TIniFileEx.h"
#include "foundation/TThreadEx.h"
#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Locations.h"
#include "platform/MemTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace bench {

inline double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The resident set now, and the process's peak of it, in kB.
inline double ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}
inline double PeakResidentKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss);
}

// The descriptors the process has open.
inline int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The device id of row i of LoaderRoot::AddRows: "02:01:" and the four bytes of i.
inline std::string DeviceId(int i) {
    char id[18];
    std::snprintf(id, sizeof id, "02:01:%02X:%02X:%02X:%02X", (i >> 24) & 255, (i >> 16) & 255,
                  (i >> 8) & 255, i & 255);
    return id;
}

// A port that nothing listens on at the moment.
inline int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    close(s);
    return ntohs(a.sin_port);
}

// A root of its own with the program folder (version V353 and its defaults table) and the ini
// object with "Allgemein\TransferVerzeichnis" set to root/transfer; undone at its end.
struct LoaderRoot {
    testing_support::TestRoot root;

    LoaderRoot() {
        std::filesystem::create_directories(root / "opt/taldo");
        std::filesystem::create_directories(root / "transfer");
        std::filesystem::copy_file(
            platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
            root / "opt/taldo/VorgabenV353.TAB");
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV353");
        IniFileEx = new TIniFileEx(AllUserDataFolder("Norvale") + "/TaldoDownloadServV353.INI");
        IniFileEx->Write("Allgemein\\TransferVerzeichnis", root / "transfer");
    }
    ~LoaderRoot() {
        delete IniFileEx;
        IniFileEx = nullptr;
        SetProgramPathForTesting("");
    }
    LoaderRoot(const LoaderRoot&) = delete;
    LoaderRoot& operator=(const LoaderRoot&) = delete;

    // Adds n rows to the terminal table file: row i gets the device id DeviceId(i), TCP/IP on
    // 127.0.0.1, no job flag, then fill(i, row) sets the rest.
    void AddRows(int n, const std::function<void(int, platform::MemTable&)>& fill) {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        platform::MemTable& t = tables.TaldoTerminals;
        for (int i = 0; i < n; ++i) {
            t.Insert();
            t.FieldByName("MACAddress").SetAsString(DeviceId(i));
            t.FieldByName("IPAddress").SetAsString("127.0.0.1");
            t.FieldByName("VerbindungsArt").SetAsInteger(2);
            t.FieldByName("TransmitConfig").SetAsBoolean(false);
            fill(i, t);
            t.Post();
        }
        tables.SaveTable(&t);
    }
};

// An owner form that times spans of the loader's work (Begin, End, on the main thread): wall time,
// and the CPU time of the loader's threads: the process's without that of the simulator's thread,
// which notes it at its every event, and without the main thread's (the benchmark's own loop).
class TimingForm : public TFormEx {
  public:
    explicit TimingForm(testing_support::TerminalSimulator& sim) : sim_(sim) {
        sim.SetEventHandler(
            [this](const testing_support::TerminalEvent&) { simCpu_ = ThreadCpuSeconds(); });
    }
    ~TimingForm() override { sim_.SetEventHandler(nullptr); }

    void MessageDetail(TThreadEx*, const AnsiString&) override {}
    double Seconds() const { return std::chrono::duration<double>(end_ - begin_).count(); }
    // The CPU seconds of the loader's threads in the last span.
    double LoaderCpu() const {
        return cpuEnd_ - cpuBegin_ - (simEnd_ - simBegin_) - (mainEnd_ - mainBegin_);
    }

  protected:
    void Begin() {
        begin_ = std::chrono::steady_clock::now();
        cpuBegin_ = ProcessCpuSeconds();
        mainBegin_ = ThreadCpuSeconds();
        simBegin_ = simCpu_;
    }
    void End() {
        end_ = std::chrono::steady_clock::now();
        cpuEnd_ = ProcessCpuSeconds();
        mainEnd_ = ThreadCpuSeconds();
        simEnd_ = simCpu_;
    }

  private:
    testing_support::TerminalSimulator& sim_;
    std::atomic<double> simCpu_{0};
    std::chrono::steady_clock::time_point begin_, end_;
    double cpuBegin_ = 0, cpuEnd_ = 0, simBegin_ = 0, simEnd_ = 0, mainBegin_ = 0, mainEnd_ = 0;
};

// The polling thread on a driven clock, reporting to form; at the object's end the thread is
// ended and the thread framework finalised.
class LoaderRun {
  public:
    explicit LoaderRun(TFormEx& form) {
        platform::SetMainThread();
        TThreadEx::Initialize();
        loader = TThreadEx::Create<ScLoaderThread>(&form);
    }
    ~LoaderRun() {
        loader->Terminate();
        Pump([&] { return loader->State() == 2; });
        TThreadEx::Finalize();
    }
    LoaderRun(const LoaderRun&) = delete;
    LoaderRun& operator=(const LoaderRun&) = delete;

    // Runs the main thread's queue until done(); the clock moves on by 100 ms whenever a thread
    // sleeps on it.
    void Pump(const std::function<bool()>& done) {
        while (!done()) {
            platform::ProcessMessages();
            if (clock.Sleepers() > 0)
                clock.Advance(100);
            else
                platform::WaitAndProcessMessages(1);
        }
    }

    platform::TestClock clock;
    std::shared_ptr<ScLoaderThread> loader;
};

}  // namespace bench
