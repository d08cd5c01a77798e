// The loader's end-to-end fixture: a TALDO_ROOT of its own with the program folder and the
// settings, a driven clock, a form that records every report, helpers for terminal rows, and a
// pump that runs the main thread's queue and moves the clock on whenever the loader sleeps.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TIniFileEx.h"
#include "foundation/TThreadEx.h"
#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/MemTable.h"
#include "platform/TimeZone.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/ClockDriver.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace loader_test {

// One report of the loader as the owner form got it, with the driven clock's times.
struct Report {
    std::string kind;  // Message, Error, MaxErrors, Break, NoErrors, Refresh, Starts, Ends
    std::string text;
    std::string sender;  // the class name of the reporting thread ("" for none)
    int64_t utcMs = 0;
    int64_t monotonicMs = 0;
};

// The owner form of the tests: records the reports (on the main thread, where they arrive).
class RecordingForm : public TFormEx {
  public:
    std::vector<Report> reports;
    // Called with each report as it arrives (the reporting thread waits meanwhile).
    std::function<void(const Report&)> onReport;

    void Refresh() override { Add("Refresh", ""); }
    void Message(TThreadEx* t, const AnsiString& s) override { Add("Message", s, t); }
    void MessageDetail(TThreadEx* t, const AnsiString& s) override { Add("Detail", s, t); }
    void MessageBreak(TThreadEx* t) override { Add("Break", "", t); }
    void ExceptionMessage(TThreadEx* t, const AnsiString& s) override { Add("Error", s, t); }
    void ExceptionMessageMaxErrors(TThreadEx* t, const AnsiString& s) override {
        Add("MaxErrors", s, t);
    }
    void NoErrors(TThreadEx* t) override { Add("NoErrors", "", t); }
    void ThreadStarts(TThreadEx* t) override { Add("Starts", "", t); }
    void ThreadEnds(TThreadEx* t) override { Add("Ends", "", t); }

    // The texts of the reports of one kind, in order.
    std::vector<std::string> Texts(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& r : reports)
            if (r.kind == kind) out.push_back(r.text);
        return out;
    }
    // Reports of kind whose text contains part.
    std::vector<Report> Find(const std::string& kind, const std::string& part) const {
        std::vector<Report> out;
        for (const auto& r : reports)
            if (r.kind == kind && r.text.find(part) != std::string::npos) out.push_back(r);
        return out;
    }
    size_t Count(const std::string& kind, const std::string& part) const {
        return Find(kind, part).size();
    }
    // Every report, one a line (for failure messages).
    std::string Dump() const {
        std::string out;
        for (const auto& r : reports)
            out += std::to_string(r.monotonicMs) + (r.sender == "TTCPIPClientThread" ? " ~" : " ") +
                   r.kind + ": " + r.text + "\n";
        return out;
    }

  private:
    void Add(const char* kind, const AnsiString& text, TThreadEx* sender = nullptr) {
        reports.push_back({kind, text, ThreadClassName(sender), platform::CurrentClock().UtcMs(),
                           platform::MonotonicMs()});
        if (onReport) onReport(reports.back());
    }
};

// An account database that makes the process no administrator (the ARP table stays untouched).
class NoAdministrator : public TUserDatabase {
  public:
    bool FindUser(const AnsiString&, TUserAccount&) override { return false; }
    bool FindGroup(const AnsiString&, unsigned&) override { return false; }
    unsigned EffectiveUserId() override { return 1000; }
};

constexpr const char* kDeviceId = "02:00:00:12:AB:CD";  // the simulator's default
constexpr TDateTime kMinute = 1.0 / (24 * 60);

// The modification time (Unix seconds) a downloaded file must carry: the terminal's seconds
// read as a local wall-clock time.
inline int64_t ExpectedFileTime(uint32_t terminalTime) {
    return platform::LocalDateTimeToUnixTime(UnixTimeToTDateTime(terminalTime));
}

// A folder of terminal files for a simulator, with their contents, times and the times the
// downloaded files must carry (worked out here, on the test's thread: the C library's zone
// conversion is best kept off the simulator's thread).
struct TerminalFiles {
    std::string folder;
    std::map<std::string, std::string> contents;
    std::map<std::string, uint32_t> times;
    std::map<std::string, int64_t> expectedTimes;

    void Add(const std::string& name, size_t size, uint32_t unixTime) {
        std::string bytes;
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((i * 131 + name.size() * 7 + (i >> 9)) % 256));
        const std::string path = testing_support::WriteTextFile(folder + "/" + name, bytes);
        const timespec stamps[2] = {{static_cast<time_t>(unixTime), 0},
                                    {static_cast<time_t>(unixTime), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), stamps, 0);
        contents[name] = bytes;
        times[name] = unixTime;
        expectedTimes[name] = ExpectedFileTime(unixTime);
    }
};

inline int64_t FileMTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

// A port that nothing listens on at the moment.
inline int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ADD_FAILURE() << "no free port";
    ::close(s);
    return ntohs(a.sin_port);
}

// Whether a connection to 127.0.0.1:port is accepted by the kernel (something listens).
inline bool Listening(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A socket that listens on all addresses of port, as another program would.
struct PortHolder {
    explicit PortHolder(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~PortHolder() { ::close(fd); }
    int fd;
};

// A root of its own with the program folder, the settings and the thread framework.
class LoaderRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "opt/taldo");
        std::filesystem::copy_file(
            platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
            root / "opt/taldo/VorgabenV353.TAB");
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV353");
        data = AllUserDataFolder("Norvale");
        IniFileEx = new TIniFileEx(data + "/TaldoDownloadServV353.INI");
        transfer = root / "transfer";
        std::filesystem::create_directories(transfer);
        IniFileEx->Write("Allgemein\\TransferVerzeichnis", transfer);
        SetUserDatabase(&noAdministrator);
        platform::SetMainThread();
        TThreadEx::Initialize();
    }

    void TearDown() override {
        TThreadEx::Finalize();
        platform::ProcessMessages();
        SetUserDatabase(nullptr);
        delete IniFileEx;
        IniFileEx = nullptr;
        SetProgramPathForTesting("");
    }

    // Adds a terminal row: the defaults, then base (the line), then TransmitConfig cleared (a
    // change of a configuration field raises it), then set.
    void AddRow(const AnsiString& mac, const std::function<void(platform::MemTable&)>& set,
                const std::function<void(platform::MemTable&)>& base = nullptr) {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        t.LockAndInsert();
        platform::MemTable& row = t.TaldoTerminals;
        row.FieldByName("MACAddress").SetAsString(mac);
        row.FieldByName("IPAddress").SetAsString("127.0.0.1");
        row.FieldByName("LastCompleteDownLoad").Clear();
        if (base) base(row);
        row.FieldByName("TransmitConfig").SetAsBoolean(false);
        if (set) set(row);
        t.PostAndUnlock();
    }
    // A row of a terminal on TCP at 127.0.0.1:port.
    void AddTcpRow(const AnsiString& mac, int port,
                   const std::function<void(platform::MemTable&)>& set = nullptr) {
        AddRow(mac, set, [&](platform::MemTable& row) {
            row.FieldByName("VerbindungsArt").SetAsInteger(2);
            row.FieldByName("TCPDatenPort").SetAsInteger(port);
        });
    }
    // Reads fields of a row from the table file.
    template <class F>
    void WithRow(const AnsiString& mac, F&& read) {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        ASSERT_TRUE(t.TaldoTerminals.Locate("MACAddress", platform::Variant(mac))) << mac;
        read(t.TaldoTerminals);
    }
    void EditRow(const AnsiString& mac, const std::function<void(platform::MemTable&)>& set) {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        ASSERT_TRUE(t.TaldoTerminals.Locate("MACAddress", platform::Variant(mac))) << mac;
        t.LockReloadAndEdit();
        set(t.TaldoTerminals);
        t.PostAndUnlock();
    }

    // A simulator over TCP with a folder of files.
    struct Terminal {
        TerminalFiles files;
        std::unique_ptr<testing_support::TerminalSimulator> sim;
        int port = 0;
    };
    std::unique_ptr<Terminal> MakeTerminal(const std::string& name, const std::string& deviceId,
                                           uint16_t firmware = 353) {
        auto t = std::make_unique<Terminal>();
        t->files.folder = root / ("terminal-" + name);
        std::filesystem::create_directories(t->files.folder);
        testing_support::TerminalOptions options;
        options.folder = t->files.folder;
        options.deviceId = deviceId;
        options.firmware = firmware;
        t->sim = std::make_unique<testing_support::TerminalSimulator>(options);
        return t;
    }
    std::unique_ptr<Terminal> MakeTcpTerminal(const std::string& name, const std::string& deviceId,
                                              uint16_t firmware = 353) {
        auto t = MakeTerminal(name, deviceId, firmware);
        t->port = t->sim->ListenTcp();
        return t;
    }

    // A row of a terminal that is never polled (until one connects in with its id).
    void AddQuietRow(const AnsiString& mac) {
        AddRow(mac, [](platform::MemTable& r) { r.FieldByName("VerbindungsArt").SetAsInteger(9); });
    }
    // A terminal with such a row that dials in to 127.0.0.1:port and falls silent in the middle
    // of the download of its one file: the thread that serves it waits in a read.
    std::unique_ptr<Terminal> DialInAndFallSilent(const std::string& id, int port) {
        AddQuietRow(id);
        auto t = MakeTerminal(id, id);
        t->files.Add("A.VEXU", 100000, 1735689600);
        for (int command : {testing_support::kCmdReadBlock, testing_support::kCmdReadBlockSized,
                            testing_support::kCmdReadBlockWide})
            t->sim->SetFault(testing_support::TerminalFault::Silence, command);
        t->sim->ConnectIn("127.0.0.1", port);
        return t;
    }
    // Whether each of them has been asked for a block of its file.
    static bool InTheirDownloads(const std::vector<std::unique_ptr<Terminal>>& terminals) {
        for (const auto& t : terminals)
            if (t->sim->EventsOf(testing_support::kCmdReadBlockWide).empty()) return false;
        return true;
    }

    // A terminal over TCP with A.VEXU, B.VEXU and C.VEXU of 40 kB each, and its row: a download
    // long enough to be caught in its middle.
    std::unique_ptr<Terminal> AddThreeFileTerminal() {
        auto t = MakeTcpTerminal("a", kDeviceId);
        for (const char* name : {"A.VEXU", "B.VEXU", "C.VEXU"})
            t->files.Add(name, 40000, 1735689600);
        AddTcpRow(kDeviceId, t->port);
        return t;
    }

    testing_support::TestRoot root;
    NoAdministrator noAdministrator;
    AnsiString data, transfer;
};

// The polling thread with a recording owner form on a driven clock.
class LoaderFixture : public LoaderRoot {
  protected:
    void TearDown() override {
        Stop();
        LoaderRoot::TearDown();
    }

    void Start() { loader = TThreadEx::Create<ScLoaderThread>(&form); }

    // Terminates the loader and pumps until it has ended.
    void Stop() {
        if (!loader) return;
        loader->Terminate();
        EXPECT_TRUE(Pump([&] { return loader->State() == 2; })) << "the loader did not end";
        loader.reset();
    }

    // Runs the main thread's queue until pred holds, the driver's steps step ms long meanwhile
    // (the loader sleeps in slices of 100 ms; 0 holds the clock). False after 30 s of real time.
    bool Pump(const std::function<bool()>& pred, int64_t step = 100) {
        struct Steps {
            testing_support::ClockDriverThread& driver;
            int64_t before = driver.Step();
            ~Steps() { driver.SetStep(before); }
        } steps{driver};
        driver.SetStep(step);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            platform::ProcessMessages();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            platform::WaitAndProcessMessages(1);
        }
    }
    // Pumps until count reports of kind contain part.
    bool PumpUntilReport(const std::string& kind, const std::string& part, size_t count = 1) {
        return Pump([&] { return form.Count(kind, part) >= count; });
    }

    // Pumps until n dialogues have ended: the n-th refresh and the report of its pass's end
    // (NoErrors, or the error of a failed dialogue) have come.
    bool PumpUntilDialogues(size_t n) {
        return Pump([&] {
            size_t refreshes = 0;
            for (const auto& r : form.reports) {
                if (refreshes == n && (r.kind == "NoErrors" || r.kind == "Error")) return true;
                if (r.kind == "Refresh") ++refreshes;
            }
            return false;
        });
    }

    platform::TestClock clock;
    // Moves the clock on whenever a thread sleeps on it and every other thread waits too, also
    // while the test's own table calls wait on the main thread for a lock.
    testing_support::ClockDriverThread driver{clock};
    RecordingForm form;
    std::shared_ptr<ScLoaderThread> loader;
};

}  // namespace loader_test
