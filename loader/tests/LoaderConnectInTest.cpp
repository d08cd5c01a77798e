// Terminals that connect in: the loader's server and its client threads end to end against
// simulators that dial in over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "loader/TCPIPClientThread.h"
#include "loader/tests/LoaderTestSupport.h"
#include "platform/Format.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"

using namespace loader_test;
using namespace testing_support;
using platform::MemTable;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kClient = "TTCPIPClientThread";
constexpr const char* kPolling = "ScLoaderThread";

// Holds TablesMutex on a thread of its own until released.
class TablesLockHolder {
  public:
    TablesLockHolder() {
        std::promise<void> taken;
        auto had = taken.get_future();
        thread_ = std::thread([this, &taken] {
            TablesMutex.Access(1000);
            taken.set_value();
            release_.get_future().wait();
            TablesMutex.Release();
        });
        had.wait();
    }
    ~TablesLockHolder() {
        release_.set_value();
        thread_.join();
    }

  private:
    std::promise<void> release_;
    std::thread thread_;
};

class ConnectIn : public LoaderFixture {
  protected:
    void SetUp() override {
        LoaderFixture::SetUp();
        port = FreePort();
        IniFileEx->Write("Gprs\\HostPort", port);
        IniFileEx->Write("Gprs\\ServerAcitve", 1);
    }

    // A terminal that dials in to port (the server's by default), again after its line ended
    // when redial is set.
    std::unique_ptr<Terminal> Dial(const std::string& name, const std::string& deviceId,
                                   uint16_t firmware = 353, int to = 0, bool redial = false) {
        auto t = MakeTerminal(name, deviceId, firmware);
        t->sim->ConnectIn("127.0.0.1", to ? to : port, redial);
        return t;
    }
    // Runs the main thread's queue without moving the clock (the loader stays asleep).
    bool PumpFrozen(const std::function<bool()>& pred) { return Pump(pred, 0); }
    // Until the terminal (long frames) has ended a dialogue (count of them in all).
    static std::function<bool()> Dialogues(const Terminal& t, size_t count = 1) {
        return [&t, count] { return t.sim->EventsOf(kCmdEndTransfer).size() >= count; };
    }
    bool DialoguesOf(const std::vector<std::unique_ptr<Terminal>>& terminals, int command,
                     size_t count = 1) {
        return Pump([&] {
            for (const auto& t : terminals)
                if (t->sim->EventsOf(command).size() < count) return false;
            return true;
        });
    }
    std::string TableFile() { return data + "/TaldoTerminalsV353.TAB"; }

    int port = 0;
};

std::string ReadFile(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(platform::ReadWholeFile(path, bytes)) << path;
    return bytes;
}

}  // namespace

TEST_F(ConnectIn, AKnownTerminalIsServedAtOnceByItsThreadAndNeverPolled) {
    // The row points the polling thread at a terminal on TCP that must never be opened; it is
    // due at once.
    auto decoy = MakeTcpTerminal("decoy", kDeviceId);
    AddTcpRow(kDeviceId, decoy->port,
              [](MemTable& r) { r.FieldByName("TransmitAutoUpdate").SetAsBoolean(true); });
    auto terminal = MakeTerminal("gprs", kDeviceId);
    terminal->files.Add("A.VEXU", 3000, 1735689600);
    terminal->files.Add("B.VEXU", 1500, 1751328000);

    Start();
    // The polling thread's copy of the table is loaded (kind 2) and it sleeps before the row.
    ASSERT_TRUE(PumpUntilReport("Message", "Datenbank öffnen - Ok !"));
    terminal->sim->ConnectIn("127.0.0.1", port);
    ASSERT_TRUE(PumpFrozen(Dialogues(*terminal))) << form.Dump();
    WithRow(kDeviceId, [](MemTable& r) {
        EXPECT_EQ(r.FieldByName("VerbindungsArt").AsInteger(), 8);
        EXPECT_EQ(r.FieldByName("FirmwareVersion").AsInteger(), 353);
        // Not below the programs' own version: the request for the update is cleared.
        EXPECT_FALSE(r.FieldByName("TransmitAutoUpdate").AsBoolean());
    });

    // Now the polling thread walks on: it learns kind 8 before it decides on the row, also once
    // the terminal has hung up.
    const size_t passes = form.Count("NoErrors", "");
    ASSERT_TRUE(Pump([&] { return form.Count("NoErrors", "") >= passes + 3; }));
    terminal->sim->Stop();
    ASSERT_TRUE(PumpUntilReport("Message", "Terminal disconnected Ok!"));
    const size_t later = form.Count("NoErrors", "");
    ASSERT_TRUE(Pump([&] { return form.Count("NoErrors", "") >= later + 3; }));
    Stop();
    EXPECT_EQ(decoy->sim->Connections(), 0);
    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();

    // The reports of the connection come from the client thread, with the reported id.
    const std::string id = kDeviceId;
    const std::vector<std::string> expected = {"Terminal mit IP-Adresse 127.0.0.1 connected ...",
                                               id + " - Terminal polling ...",
                                               id + " - Terminal disconnected Ok!"};
    for (const auto& text : expected) {
        const auto found = form.Find("Message", text);
        ASSERT_EQ(found.size(), 1u) << text << "\n" << form.Dump();
        EXPECT_EQ(found[0].sender, kClient) << text;
    }
    for (const auto& r : form.Find("Message", id + " - ")) EXPECT_EQ(r.sender, kClient) << r.text;
    // Files arrived, were archived, the clock was set.
    for (const auto& [name, bytes] : terminal->files.contents) {
        EXPECT_EQ(ReadFile(transfer + "/" + name), bytes) << name;
        EXPECT_EQ(terminal->sim->FileFlag(name), 1u) << name;
    }
    EXPECT_EQ(terminal->sim->EventsOf(kCmdSetClock).size(), 1u);
}

TEST_F(ConnectIn, ATerminalThatConnectsInBeforeTheFirstPassIsServedWithTheSettings) {
    AddQuietRow(kDeviceId);
    auto terminal = MakeTerminal("gprs", kDeviceId);
    terminal->files.Add("A.VEXU", 2000, 1735689600);
    // The loader waits in its first report of the settings pass (the server listens already)
    // until the terminal's dialogue is over.
    bool dialed = false;
    form.onReport = [&](const Report& r) {
        if (dialed || r.text != "Parameter ...") return;
        dialed = true;
        terminal->sim->ConnectIn("127.0.0.1", port);
        PumpFrozen(Dialogues(*terminal));
    };
    Start();
    ASSERT_TRUE(PumpUntilReport("Message", "Parameter - Ok !")) << form.Dump();
    form.onReport = nullptr;
    EXPECT_EQ(terminal->sim->EventsOf(kCmdEndTransfer).size(), 1u) << form.Dump();
    Stop();
    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();
    EXPECT_EQ(ReadFile(transfer + "/A.VEXU"), terminal->files.contents.at("A.VEXU"));
}

TEST_F(ConnectIn, AnUnlistedTerminalGetsTheReducedDialogueAndLeavesTheTableAlone) {
    // The one row, on which the thread's copy stands, asks for every job.
    const std::string other = "02:00:00:00:00:01";
    AddRow(other, [](MemTable& r) {
        r.FieldByName("VerbindungsArt").SetAsInteger(9);
        for (const char* job : {"TransmitConfig", "ArchivAktivieren", "DownloadProtocol"})
            r.FieldByName(job).SetAsBoolean(true);
    });
    const std::string before = ReadFile(TableFile());
    const std::string id = "02:00:00:99:99:99";
    auto terminal = MakeTerminal("gprs", id);
    terminal->files.Add("A.VEXU", 2000, 1735689600);
    Start();
    terminal->sim->ConnectIn("127.0.0.1", port);
    ASSERT_TRUE(Pump([&] {
        return !terminal->sim->EventsOf(kCmdEndTransfer).empty() && form.Count("Refresh", "") > 0;
    })) << form.Dump();
    EXPECT_EQ(ReadFile(TableFile()), before);
    EXPECT_EQ(ReadFile(transfer + "/A.VEXU"), terminal->files.contents.at("A.VEXU"));
    EXPECT_EQ(terminal->sim->FileFlag("A.VEXU"), 1u);
    // No archive period, no protocol file, no upload, no restart.
    for (int command : {kCmdArchivePeriod, kCmdReadBlock, kCmdUploadBlock, kCmdRestart})
        EXPECT_TRUE(terminal->sim->EventsOf(command).empty()) << command;

    // The operator removes that row: the reload after a settings signal keeps the connection
    // (it has no row of its own to stand on), and the next cycle's dialogue follows.
    {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        ASSERT_TRUE(t.TaldoTerminals.Locate("MACAddress", platform::Variant(other)));
        t.LockAndDelete();
        t.PostAndUnlock();
    }
    loader->NewParameter();
    ASSERT_TRUE(PumpUntilReport("Message", "Parameter - Ok !", 2));
    clock.Advance(61 * 60000);
    ASSERT_TRUE(Pump([&] { return terminal->sim->EventsOf(kCmdEndTransfer).size() >= 2; }))
        << form.Dump();
    Stop();

    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();
    for (const auto& r : form.reports) {
        if (r.sender != kClient || r.kind != "Message") continue;
        if (r.text.find("connected ...") != std::string::npos) continue;
        EXPECT_EQ(r.text.rfind(id + " - ", 0), 0u) << r.text;
    }
}

// Frame variants of terminals that connect in, each its own case.
TEST_F(ConnectIn, FrameVariantByFirmwareAndRow) {
    struct Case {
        const char* id;
        uint16_t firmware;
        bool listed;
        int frames;  // 0 short, 1 long, -1 refused at the first command
    };
    const std::vector<Case> cases = {
        {"02:00:00:00:03:10", 310, true, 0},    // due for the automatic update: short
        {"02:00:00:00:13:10", 310, false, 1},   // not in the table: long
        {"02:00:00:00:03:99", 399, true, 1},    // long
        {"02:00:00:00:04:00", 400, true, -1}};  // a variant the link does not serve
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (const auto& c : cases)
        if (c.listed) AddQuietRow(c.id);
    Start();
    // They dial again should a busy table end a connection before its dialogue.
    for (const auto& c : cases) terminals.push_back(Dial(c.id, c.id, c.firmware, 0, true));
    ASSERT_TRUE(Pump([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            const bool done = cases[i].frames < 0
                                  ? form.Count("Message", std::string(cases[i].id) +
                                                              " - Terminal disconnected") > 0
                                  : !terminals[i]->sim->EventsOf(kCmdSetClock).empty();
            if (!done) return false;
        }
        return true;
    })) << form.Dump();
    Stop();

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        std::set<bool> longFrames;
        for (const auto& e : terminals[i]->sim->Events())
            if (e.command >= 0 && e.command != kCmdIdentify) longFrames.insert(e.longFrame);
        if (c.frames < 0) {
            EXPECT_TRUE(longFrames.empty());  // nothing after identify went out
            const auto errors = form.Find("Error", std::string(c.id) + " - ");
            ASSERT_FALSE(errors.empty()) << form.Dump();
            EXPECT_NE(errors[0].text.find(LoadStr(30067)), std::string::npos) << errors[0].text;
            continue;
        }
        EXPECT_EQ(longFrames, std::set<bool>{c.frames == 1});
        EXPECT_EQ(terminals[i]->sim->EventsOf(kCmdEndTransfer).empty(), c.frames == 0);
    }
}

TEST_F(ConnectIn, AJobFlagSetInTheTableFileRunsAtTheTurnAfterASettingsSignal) {
    AddQuietRow(kDeviceId);
    auto terminal = MakeTerminal("gprs", kDeviceId);
    Start();
    terminal->sim->ConnectIn("127.0.0.1", port);
    ASSERT_TRUE(Pump(Dialogues(*terminal))) << form.Dump();
    EditRow(kDeviceId, [](MemTable& r) {
        r.FieldByName("TransmitConfig").SetAsBoolean(true);
        r.FieldByName("ArchivAktivieren").SetAsBoolean(true);
    });
    EXPECT_TRUE(terminal->sim->EventsOf(kCmdArchivePeriod).empty());
    loader->NewParameter();
    // The thread's copy learns the flags; the job's dialogue (archive period first) follows.
    ASSERT_TRUE(Pump([&] { return !terminal->sim->EventsOf(kCmdArchivePeriod).empty(); }))
        << form.Dump();
    Stop();
    EXPECT_EQ(terminal->sim->EventsOf(kCmdArchivePeriod).size(), 1u);
}

TEST_F(ConnectIn, TheSavesOfClientsThatHoldTheirOwnRowKeepEveryOtherChange) {
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);  // a dialogue every turn
    const std::string a = "02:00:00:00:00:0A", b = "02:00:00:00:00:0B", c = "02:00:00:00:00:0C";
    for (const auto& id : {a, b, c}) AddQuietRow(id);
    Start();
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (const auto& id : {a, b}) terminals.push_back(Dial(id, id));
    ASSERT_TRUE(DialoguesOf(terminals, kCmdEndTransfer)) << form.Dump();

    // Another user changes the row of no connection and a field of a's row that the loader
    // never sets; the clients' saves of their next dialogues keep both.
    EditRow(c, [](MemTable& r) { r.FieldByName("Bezeichnung").SetAsString("Werkstatt"); });
    EditRow(a, [](MemTable& r) { r.FieldByName("Bezeichnung").SetAsString("Halle 2"); });
    ASSERT_TRUE(DialoguesOf(terminals, kCmdEndTransfer, 3)) << form.Dump();
    Stop();
    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();
    WithRow(c, [](MemTable& r) {
        EXPECT_EQ(r.FieldByName("Bezeichnung").AsString(), "Werkstatt");
        EXPECT_EQ(r.FieldByName("VerbindungsArt").AsInteger(), 9);
        EXPECT_EQ(r.RecordCount(), 3);
    });
    WithRow(a, [](MemTable& r) {
        EXPECT_EQ(r.FieldByName("Bezeichnung").AsString(), "Halle 2");
        EXPECT_EQ(r.FieldByName("VerbindungsArt").AsInteger(), 8);
    });
}

TEST_F(ConnectIn, SettingsReachEveryClientAndAPortMoveOrDeactivationEndsTheirConnections) {
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);  // a dialogue every turn
    std::vector<std::unique_ptr<Terminal>> terminals;
    const std::vector<std::string> ids = {"02:00:00:00:00:01", "02:00:00:00:00:02",
                                          "02:00:00:00:00:03"};
    for (const auto& id : ids) AddQuietRow(id);
    Start();
    for (const auto& id : ids) terminals.push_back(Dial(id, id));
    ASSERT_TRUE(DialoguesOf(terminals, kCmdEndTransfer)) << form.Dump();
    ASSERT_EQ(loader->ClientThreads().size(), 3u);

    // A flag set in the table file: each thread acts on it once it has reloaded its copy.
    for (const auto& id : ids)
        EditRow(id, [](MemTable& r) { r.FieldByName("ArchivAktivieren").SetAsBoolean(true); });
    loader->NewParameter();
    ASSERT_TRUE(DialoguesOf(terminals, kCmdArchivePeriod)) << form.Dump();

    // Another port: the old connections end within the settings pass, the new port accepts.
    const int oldPort = port;
    const int newPort = FreePort();
    size_t settings = 0;
    IniFileEx->Write("Gprs\\HostPort", newPort);
    loader->NewParameter();
    ASSERT_TRUE(PumpUntilReport("Message", "Parameter - Ok !", 3)) << form.Dump();
    // All three ended before the settings pass was done.
    size_t ended = 0;
    for (const auto& r : form.reports) {
        if (r.text == "Parameter - Ok !" && ++settings == 3) break;
        ended += r.text.find("Terminal disconnected Ok!") != std::string::npos;
    }
    EXPECT_EQ(ended, 3u) << form.Dump();
    EXPECT_TRUE(loader->ClientThreads().empty());
    EXPECT_FALSE(Listening(oldPort));
    auto late = Dial("late", "02:00:00:00:00:04", 353, newPort);
    ASSERT_TRUE(Pump(Dialogues(*late))) << form.Dump();

    // Deactivated: the connection ends, nothing listens.
    IniFileEx->Write("Gprs\\ServerAcitve", 0);
    loader->NewParameter();
    ASSERT_TRUE(PumpUntilReport("Message", "Parameter - Ok !", 4)) << form.Dump();
    EXPECT_EQ(form.Count("Message", "Terminal disconnected Ok!"), 4u);
    EXPECT_TRUE(loader->ClientThreads().empty());
    EXPECT_FALSE(Listening(newPort));
}

TEST_F(ConnectIn, ARemovedRowEndsItsConnectionAHeldTableOnlyHoldsItBack) {
    const std::string a = "02:00:00:00:00:0A", b = "02:00:00:00:00:0B";
    AddQuietRow(a);
    AddQuietRow(b);
    Start();
    auto ta = Dial("a", a);
    auto tb = Dial("b", b);
    ASSERT_TRUE(Pump([&] { return Dialogues(*ta)() && Dialogues(*tb)(); })) << form.Dump();

    {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        ASSERT_TRUE(t.TaldoTerminals.Locate("MACAddress", platform::Variant(a)));
        t.LockAndDelete();
        t.PostAndUnlock();
    }
    loader->NewParameter();
    ASSERT_TRUE(PumpUntilReport("Message", a + " - Terminal disconnected Ok!")) << form.Dump();
    ASSERT_EQ(form.Find("Error", a + " - ").size(), 1u) << form.Dump();
    EXPECT_EQ(form.Find("Error", a + " - ")[0].text, a + " - " + LoadStr(60705));

    // The table lock held over its 2000 ms: reported with the id; the connection stays.
    ASSERT_TRUE(Pump([&] { return loader->ClientThreads().size() == 1; }));
    const auto clients = loader->ClientThreads();
    EXPECT_EQ(clients[0]->DeviceId(), b);
    {
        TablesLockHolder held;
        clients[0]->NewParameter();
        ASSERT_TRUE(PumpUntilReport("Error", b + " - " + LoadStr(50084))) << form.Dump();
    }
    // Once the lock is free the connection serves on: a job flag reaches its copy.
    EditRow(b, [](MemTable& r) {
        r.FieldByName("TransmitConfig").SetAsBoolean(true);
        r.FieldByName("ArchivAktivieren").SetAsBoolean(true);
    });
    clients[0]->NewParameter();
    ASSERT_TRUE(Pump([&] { return !tb->sim->EventsOf(kCmdArchivePeriod).empty(); })) << form.Dump();
    EXPECT_EQ(form.Count("Message", b + " - Terminal disconnected"), 0u);
    EXPECT_EQ(loader->ClientThreads().size(), 1u);
    EXPECT_EQ(form.Find("Error", b + " - ").size(), 1u) << form.Dump();
}

TEST_F(ConnectIn, AHangUpBetweenDialoguesEndsTheThreadAtOnceAndReconnectsLeaveNoStaleThread) {
    AddQuietRow(kDeviceId);
    Start();
    for (int round = 0; round < 3; ++round) {
        auto terminal = Dial("round" + std::to_string(round), kDeviceId);
        ASSERT_TRUE(Pump(Dialogues(*terminal))) << form.Dump();
        EXPECT_EQ(loader->ClientThreads().size(), 1u);
        terminal->sim->Stop();  // hangs up while its thread waits for the next dialogue
        ASSERT_TRUE(PumpUntilReport("Message", "Terminal disconnected Ok!", round + 1));
        ASSERT_TRUE(Pump([&] { return loader->ClientThreads().empty(); }));
    }
    // A terminal that reconnects while its old connection still looks alive: the stale
    // connection is ended.
    auto first = Dial("first", kDeviceId);
    ASSERT_TRUE(Pump(Dialogues(*first))) << form.Dump();
    auto second = Dial("second", kDeviceId);
    ASSERT_TRUE(PumpUntilReport("Message", "Terminal disconnected Ok!", 4)) << form.Dump();
    ASSERT_TRUE(Pump(Dialogues(*second))) << form.Dump();
    EXPECT_EQ(loader->ClientThreads().size(), 1u);
    Stop();
    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();
}

TEST_F(ConnectIn, TheLoaderEndsOnlyAfterEveryClientThreadInTheMiddleOfADownload) {
    std::vector<std::unique_ptr<Terminal>> terminals;
    std::vector<std::weak_ptr<TTCPIPClientThread>> threads;
    Start();
    for (int i = 0; i < 3; ++i)
        terminals.push_back(DialInAndFallSilent("02:00:00:00:00:0" + std::to_string(i + 1), port));
    ASSERT_TRUE(Pump([&] { return InTheirDownloads(terminals); })) << form.Dump();
    for (const auto& c : loader->ClientThreads()) threads.push_back(c);
    ASSERT_EQ(threads.size(), 3u);

    loader->Terminate();
    ASSERT_TRUE(Pump([&] { return loader->State() == 2; }));
    for (const auto& w : threads) {
        const auto c = w.lock();
        EXPECT_TRUE(!c || c->Ended());
    }
    loader.reset();
    // Once the threads are gone nothing more can arrive: the end of the loader came last.
    ASSERT_TRUE(Pump([&] {
        for (const auto& w : threads)
            if (!w.expired()) return false;
        return true;
    }));
    EXPECT_EQ(form.reports.back().kind, "Ends") << form.Dump();
    EXPECT_EQ(form.Count("Message", "Terminal disconnected Ok!"), 3u) << form.Dump();
}

TEST_F(ConnectIn, APortInUseAtTheStartEndsTheThreadWithoutAPass) {
    PortHolder other(port);
    Start();
    ASSERT_TRUE(Pump([&] { return loader->State() == 2; })) << form.Dump();
    EXPECT_EQ(form.Count("Message", "Parameter ..."), 0u);
    ASSERT_EQ(form.Texts("Error").size(), 1u) << form.Dump();
    EXPECT_NE(form.Texts("Error")[0].find("10048"), std::string::npos) << form.Dump();
    EXPECT_EQ(form.reports.back().kind, "Ends");
}

TEST_F(ConnectIn, APortInUseInASettingsPassIsOneErrorAndPollingGoesOn) {
    IniFileEx->Write("Gprs\\ServerAcitve", 0);
    Start();
    ASSERT_TRUE(PumpUntilReport("Message", "Datenbank öffnen - Ok !"));
    {
        PortHolder other(port);
        IniFileEx->Write("Gprs\\ServerAcitve", 1);
        loader->NewParameter();
        ASSERT_TRUE(PumpUntilReport("Error", "10048")) << form.Dump();
        const size_t passes = form.Count("NoErrors", "");
        ASSERT_TRUE(Pump([&] { return form.Count("NoErrors", "") >= passes + 3; }));
    }
    EXPECT_EQ(form.Texts("Error").size(), 1u) << form.Dump();
    // Once the port is free, the next settings pass opens it.
    loader->NewParameter();
    ASSERT_TRUE(PumpUntilReport("Message", "Parameter - Ok !", 2)) << form.Dump();
    auto terminal = Dial("gprs", kDeviceId);
    ASSERT_TRUE(Pump(Dialogues(*terminal))) << form.Dump();
    Stop();
}

TEST_F(ConnectIn, AnAcceptOutOfDescriptorsIsReportedOnceAndTriedAgain) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
    Start();
    ASSERT_TRUE(PumpUntilReport("Message", "Datenbank öffnen - Ok !"));
    // From here on the loader sleeps (the clock stands): only the server needs descriptors.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(peer, 0);
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    const int lowest = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ::close(lowest);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest);  // no descriptor left for an accepted connection
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const bool reported = PumpFrozen([&] { return !form.Texts("Error").empty(); });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(reported);
    ASSERT_EQ(form.Texts("Error").size(), 1u) << form.Dump();
    EXPECT_NE(form.Texts("Error")[0].find("in API 'accept'"), std::string::npos) << form.Dump();
    EXPECT_EQ(form.Find("Error", "accept")[0].sender, kPolling);
    // With descriptors again the waiting connection is taken.
    ASSERT_TRUE(PumpFrozen([&] { return form.Count("Message", "connected ...") == 1; }));
    ::close(peer);
    ASSERT_TRUE(PumpFrozen([&] { return loader->ClientThreads().empty(); })) << form.Dump();
}
