// Fuzz entry point: file names and lengths in a terminal's directory replies. A polling thread
// of the loader runs for the whole session against a terminal over TCP (on 127.0.0.1, played
// here) whose directory lists what the input describes; each input is served to one dialogue.
// Whatever the names, nothing may be written outside the transfer folder: after each dialogue
// no new file or folder lies anywhere in the root but directly in the transfer folder (or is the
// empty private folder of a polling thread that started again), and no file outside the transfer
// folder holds the terminal's data.
//
// Input: byte 0 chooses the firmware (its low bits: 353, 300, 250 or 150; names travel as UTF-16
// from 351 on); then up to 8 entries, each a flag byte (bit 0: archived), a size byte (times 23
// bytes; the three largest announce 2^31 - 1, 2^31 and 2^32 - 1 bytes, of which the terminal sends
// no more than 6000), a time byte, the byte count of the name and that many name bytes, sent as
// they stand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/DataFolders.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TThreadEx.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/FileSystem.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/ClockDriver.h"
#include "testing/FastRoot.h"
#include "testing/TerminalFrames.h"

namespace fs = std::filesystem;
using testing_support::Frame;

namespace {

constexpr const char* kDeviceId = "02:00:00:12:AB:CD";
// The bytes of every file the terminal sends: no text of a table, an ini file or a log holds
// them (a NUL, and bytes that are no UTF-8).
const std::string kData("\xFF\x00terminal\xFE\x01", 12);

// What the terminal sends of a file at most, whatever length its directory announced.
constexpr uint32_t kMostSent = 6000;

struct Entry {
    uint32_t size = 0, flag = 0, time = 0;
    std::string name;  // the bytes as sent
};

void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(k)]);
    return v;
}
uint16_t U16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1])
                                                                   << 8);
}

// The terminal: one connection at a time; each dialogue walks the entries set last.
class Terminal {
  public:
    Terminal() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Terminal() {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }

    // The entries and the firmware of the dialogues from the next connection on.
    void Serve(std::vector<Entry> entries, uint16_t firmware) {
        std::lock_guard lock(mutex_);
        next_ = std::move(entries);
        nextFirmware_ = firmware;
        served_ = false;
    }
    // Whether a dialogue with them has ended (listed them all, or failed on the way).
    bool Served() const { return served_; }

  private:
    void Run() {
        while (!stop_) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Connection(fd);
            ::close(fd);
        }
    }

    void Connection(int fd) {
        {
            std::lock_guard lock(mutex_);
            entries_ = next_;
            firmware_ = nextFirmware_;
        }
        walk_ = 0;
        testing_support::FrameReader reader;
        Frame frame;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (!reader.Feed(static_cast<uint8_t>(buffer[i]), frame)) continue;
                const std::string reply = Answer(frame);
                if (::write(fd, reply.data(), reply.size()) < 0) break;
            }
        }
        served_ = true;
    }

    std::string Answer(const Frame& frame) {
        std::string payload;
        int command = frame.command + 1;
        const std::string& in = frame.payload;
        switch (frame.command) {
            case 23:  // identify
                Put16(payload, static_cast<uint32_t>(std::string(kDeviceId).size() + 1));
                payload += kDeviceId;
                payload += '\0';
                Put16(payload, firmware_);
                break;
            case 11:  // find first
            case 37:
                walk_ = 0;
                [[fallthrough]];
            case 13:  // find next
            case 39:
                if (walk_ < entries_.size()) {
                    const Entry& e = entries_[walk_++];
                    Put32(payload, e.size);
                    Put32(payload, e.flag);
                    Put32(payload, e.time);
                    Put16(payload, static_cast<uint32_t>(e.name.size()));
                    payload += e.name;
                }
                break;
            case 7:  // read a block: the data of the entry listed last, whatever the name
            case 15:
            case 41: {
                if (in.size() < 8 || walk_ == 0) {
                    command = 0;
                    break;
                }
                const Entry& e = entries_[walk_ - 1];
                const uint32_t offset = U32(in, 0);
                const size_t room = (frame.longFrame ? testing_support::kLongFrameMaxPayload
                                                     : testing_support::kShortFrameMaxPayload) -
                                    2;
                const uint32_t sent = std::min(e.size, kMostSent);
                const size_t count =
                    offset >= sent ? 0 : std::min<size_t>({U16(in, 4), room, sent - offset});
                Put16(payload, static_cast<uint32_t>(count));
                for (size_t k = 0; k < count; ++k) payload += kData[(offset + k) % kData.size()];
                break;
            }
            default:  // clock, archive, archive period, end of transfer and the rest: done
                break;
        }
        return testing_support::EncodeFrame(frame.longFrame, static_cast<uint8_t>(command),
                                            frame.sequence, payload);
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> served_{false};
    std::mutex mutex_;
    std::vector<Entry> next_;
    uint16_t nextFirmware_ = 353;
    // The serving thread's own.
    std::vector<Entry> entries_;
    uint16_t firmware_ = 353;
    size_t walk_ = 0;
    std::thread thread_;
};

class NoAdministrator : public TUserDatabase {
  public:
    bool FindUser(const AnsiString&, TUserAccount&) override { return false; }
    bool FindGroup(const AnsiString&, unsigned&) override { return false; }
    unsigned EffectiveUserId() override { return 1000; }
};

// The service's owner form: reports are dropped, errors end nothing.
class QuietForm : public TFormEx {
  public:
    void Message(TThreadEx*, const AnsiString&) override {}
    void MessageDetail(TThreadEx*, const AnsiString&) override {}
    void ExceptionMessage(TThreadEx*, const AnsiString&) override {}
    void ExceptionMessageMaxErrors(TThreadEx*, const AnsiString&) override {}
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The service's loader in a root of its own, polling the terminal on every pass. Between
// dialogues the clock stands still and the polling thread sleeps on it.
class Session {
  public:
    Session() {
        // A program of version 150: no firmware served here is older, so no dialogue turns into
        // an update.
        fs::create_directories(root / "opt/taldo");
        std::ofstream(root / "opt/taldo/VorgabenV150.TAB", std::ios::binary)
            << "\"Index\",\"VerbindungsArt\",\"VerbindungsArtAnzeige\"\r\n1,2,\"TCP/IP\"\r\n";
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV150");
        IniFileEx = new TIniFileEx(AllUserDataFolder("Norvale") + "/TaldoDownloadServV150.INI");
        temporary = std::getenv("TMPDIR");
        transfer = root / "transfer";
        fs::create_directories(transfer);
        IniFileEx->Write("Allgemein\\TransferVerzeichnis", AnsiString(transfer));
        IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);
        SetUserDatabase(&users);
        platform::SetMainThread();
        TThreadEx::Initialize();
        {
            TTabellen t(&TablesMutex);
            t.OpenTables(true);
            t.LockAndInsert();
            platform::MemTable& row = t.TaldoTerminals;
            row.FieldByName("MACAddress").SetAsString(kDeviceId);
            row.FieldByName("IPAddress").SetAsString("127.0.0.1");
            row.FieldByName("VerbindungsArt").SetAsInteger(2);
            row.FieldByName("TCPDatenPort").SetAsInteger(terminal.Port());
            row.FieldByName("TransmitConfig").SetAsBoolean(false);
            t.PostAndUnlock();
        }
        loader = TThreadEx::Create<ScLoaderThread>(&form);
        // One dialogue with an ordinary file, then what lies in the root is the known state.
        Dialogue({{{23, 0, 1735689600, std::string("A\0.\0D\0D\0D\0\0\0", 12)}}, 353});
        for (const auto& entry : fs::recursive_directory_iterator(root.Path()))
            if (!Below(entry.path(), transfer)) known.insert(entry.path().string());
    }
    struct Served {
        std::vector<Entry> entries;
        uint16_t firmware;
    };

    // Serves the entries to the next dialogue, waits until it has ended and checks where the
    // files went.
    void Dialogue(const Served& served) {
        terminal.Serve(served.entries, served.firmware);
        driver.SetStep(1000);
        // Five errors in a row end the polling thread (a firmware below the programs' asks for
        // an update that finds no program file): it starts again.
        const bool ended = Pump([&] {
            if (loader->State() == 2) loader = TThreadEx::Create<ScLoaderThread>(&form);
            return terminal.Served();
        });
        // The clock stands still while the files are looked at: the thread ends its pass and
        // sleeps, and no other dialogue begins.
        driver.SetStep(0);
        if (!ended || !Pump([&] { return clock.Sleepers() > 0 || loader->State() == 2; })) {
            std::fprintf(stderr, "no dialogue with the terminal\n");
            std::abort();
        }
        for (const auto& entry : fs::recursive_directory_iterator(root.Path())) {
            const fs::path& path = entry.path();
            if (Below(path, transfer)) {
                if (path.parent_path() != fs::path(transfer) || !entry.is_regular_file()) {
                    std::fprintf(stderr, "not a file directly in the transfer folder: %s\n",
                                 path.c_str());
                    std::abort();
                }
                continue;
            }
            if (!known.empty() && !known.count(path.string()) && !PrivateFolder(entry)) {
                std::fprintf(stderr, "written outside the transfer folder: %s\n", path.c_str());
                std::abort();
            }
            if (entry.is_regular_file() && ReadFile(path).find(kData) != std::string::npos) {
                std::fprintf(stderr, "terminal data outside the transfer folder: %s\n",
                             path.c_str());
                std::abort();
            }
        }
        for (const auto& entry : fs::directory_iterator(transfer)) fs::remove_all(entry.path());
    }

  private:
    // The private folder of a polling thread that started again: a folder directly in the
    // temporary folder (what lies in it is checked like everything else).
    bool PrivateFolder(const fs::directory_entry& entry) const {
        return entry.is_directory() && entry.path().parent_path() == fs::path(temporary) &&
               entry.path().filename().string().rfind("taldo-loader-", 0) == 0;
    }

    static bool Below(const fs::path& path, const fs::path& folder) {
        const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin());
        return end == folder.end() && rest != path.end();
    }

    // Runs the main thread's queue until done holds; false after 8 s of real time.
    bool Pump(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for (;;) {
            platform::ProcessMessages();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            platform::WaitAndProcessMessages(1);
        }
    }

  public:
    testing_support::FastRoot root;
    std::string transfer;
    std::string temporary;

  private:
    NoAdministrator users;
    platform::TestClock clock;
    testing_support::ClockDriverThread driver{clock, 1000};
    Terminal terminal;
    QuietForm form;
    std::shared_ptr<ScLoaderThread> loader;
    std::set<std::string> known;
};

Session::Served Parse(const uint8_t* data, size_t size) {
    static const uint16_t kFirmware[] = {353, 300, 250, 150};
    Session::Served served{{}, kFirmware[size ? data[0] & 3 : 0]};
    size_t at = 1;
    while (at + 4 <= size && served.entries.size() < 8) {
        Entry e;
        e.flag = data[at] & 1 ? 1 : 0;
        // The largest size bytes announce lengths far beyond what the terminal then sends.
        const uint32_t kHuge[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
        e.size = data[at + 1] >= 0xFD ? kHuge[data[at + 1] - 0xFD] : data[at + 1] * 23u;
        e.time = 1735689600u + data[at + 2] * 86400u;
        const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
        e.name.assign(reinterpret_cast<const char*>(data) + at + 4, length);
        at += 4 + length;
        served.entries.push_back(std::move(e));
    }
    return served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // The session and its threads live to the end of the process: at its exit the main thread's
    // own state is gone before any destructor could end them in order.
    static Session* session = [] {
        auto* s = new Session;
        static const std::string root = s->root.Path();
        std::atexit([] { fs::remove_all(root); });
        return s;
    }();
    session->Dialogue(Parse(data, size));
    return 0;
}
