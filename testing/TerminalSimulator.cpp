#include "testing/TerminalSimulator.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/Locations.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 200;
constexpr int kInterByteMs = 1000;  // a begun frame is dropped after this long without bytes
constexpr int kWriteMs = 5000;
constexpr int kReconnectMs = 200;
const char* const kProtocolFile = "NutProtocol.TXT";
const char* const kUsbDevices = "devices/pci0000:00/0000:00:14.0/usb1";

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

uint16_t U16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                                 (static_cast<uint8_t>(s[at + 1]) << 8));
}

uint32_t U32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(U16(s, at)) | (static_cast<uint32_t>(U16(s, at + 2)) << 16);
}

void PutU16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(std::string& s, uint32_t v) {
    PutU16(s, v & 0xFFFF);
    PutU16(s, v >> 16);
}

// A NUL-terminated name (ANSI or UTF-16LE) as UTF-8; false when the terminator is missing.
bool DecodeName(const std::string& bytes, bool wide, std::string& name) {
    if (wide) {
        if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
        WideString w;
        for (size_t i = 0; i + 2 <= bytes.size(); i += 2) w += static_cast<char16_t>(U16(bytes, i));
        if (w.back() != 0) return false;
        w.pop_back();
        if (w.find(char16_t(0)) != WideString::npos) return false;
        name = WideToUtf8(w);
    } else {
        if (bytes.empty() || bytes.back() != '\0') return false;
        std::string a = bytes.substr(0, bytes.size() - 1);
        if (a.find('\0') != std::string::npos) return false;
        name = Cp1252ToUtf8(a);
    }
    return true;
}

std::string EncodeName(const std::string& name, bool wide) {
    if (!wide) return Utf8ToCp1252(name);
    std::string bytes;
    for (char16_t c : Utf8ToWide(name)) PutU16(bytes, c);
    return bytes;
}

// Relative path below the folder: "/a/b" and "a\b" -> "a/b"; "" when empty or with . or ..
std::string RelativeName(const std::string& remote) {
    std::string out, part;
    auto flush = [&]() -> bool {
        if (part.empty()) return true;
        if (part == "." || part == "..") return false;
        out += (out.empty() ? "" : "/") + part;
        part.clear();
        return true;
    };
    for (char c : remote) {
        if (c == '/' || c == '\\') {
            if (!flush()) return "";
        } else {
            part += c;
        }
    }
    if (!flush()) return "";
    return out;
}

void WriteSysFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Points `link` at `target`, replacing what was there.
void ReplaceSymlink(const std::string& target, const std::string& link) {
    fs::create_directories(fs::path(link).parent_path());
    const std::string temp = link + ".new";
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) throw SystemError("symlink " + temp);
    if (::rename(temp.c_str(), link.c_str()) != 0) throw SystemError("rename " + link);
}

// In the order of TerminalFault.
const char* const kFaultNotes[] = {
    "fault silence",       "fault garbage", "fault check value", "fault sequence number",
    "fault device number", "fault at",      "fault refusal",     "fault truncated"};

}  // namespace

std::string TerminalEvent::Text() const {
    if (command < 0) return "line " + note;
    std::string t = "cmd=" + std::to_string(command) + " seq=" + std::to_string(sequence) +
                    (longFrame ? " long" : " short") +
                    " payload=" + std::to_string(payload.size()) +
                    " reply=" + std::to_string(reply);
    if (!name.empty())
        t += " name=\"" + name + "\" offset=" + std::to_string(offset) +
             " length=" + std::to_string(length);
    if (command == kCmdSetClock) t += " clock=" + std::to_string(clock);
    if (command == kCmdArchivePeriod)
        t += " from=" + std::to_string(archiveFrom) + " to=" + std::to_string(archiveTo);
    if (!note.empty()) t += " note=\"" + note + "\"";
    return t;
}

TerminalSimulator::TerminalSimulator(TerminalOptions options) : options_(std::move(options)) {
    if (options_.folder.empty() || !fs::is_directory(options_.folder))
        throw std::runtime_error("terminal folder missing: " + options_.folder);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe");
}

TerminalSimulator::~TerminalSimulator() {
    Stop();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

void TerminalSimulator::StartThread(std::function<void()> body) {
    thread_ = std::thread([this, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& e) {
            LineEvent(std::string("stopped: ") + e.what());
        }
    });
}

void TerminalSimulator::Stop() {
    if (thread_.joinable()) {
        stop_ = true;
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
        thread_.join();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    ClosePty();
    RemoveLinks();
}

// ---------------------------------------------------------------------------------------------
// Transports

int TerminalSimulator::ListenTcp(int port) {
    if (kind_ != LineKind::None) throw std::logic_error("terminal line already attached");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) throw SystemError("socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0)
        throw SystemError("listen on 127.0.0.1:" + std::to_string(port));
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    kind_ = LineKind::Tcp;
    StartThread([this] {
        while (!stop_) {
            pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) throw SystemError("poll");
            if (stop_) break;
            if (!(p[0].revents & POLLIN)) continue;
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ServeLine(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    });
    return port_;
}

void TerminalSimulator::ConnectIn(const std::string& host, int port, bool reconnect) {
    if (kind_ != LineKind::None) throw std::logic_error("terminal line already attached");
    kind_ = LineKind::ConnectIn;
    port_ = port;
    StartThread([this, host, port, reconnect] {
        auto pause = [this](int ms) {
            pollfd p{wake_[0], POLLIN, 0};
            ::poll(&p, 1, ms);
        };
        while (!stop_) {
            addrinfo hints{}, *list = nullptr;
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
                pause(kReconnectMs);
                continue;
            }
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int rc = fd < 0 ? -1 : ::connect(fd, list->ai_addr, list->ai_addrlen);
            ::freeaddrinfo(list);
            if (rc != 0 && fd >= 0 && errno == EINPROGRESS) {
                pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
                int err = 0;
                socklen_t len = sizeof err;
                if (::poll(p, 2, kWriteMs) > 0 && (p[0].revents & (POLLOUT | POLLERR)) &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                    rc = 0;
            }
            if (rc != 0) {
                if (fd >= 0) ::close(fd);
                pause(kReconnectMs);
                continue;
            }
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ServeLine(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            if (!reconnect) break;
            pause(kReconnectMs);
        }
    });
}

// Opens a pty, points the dev name at it, and only then closes the one before: whoever sees
// the old line drop finds the new one under the name.
void TerminalSimulator::OpenPty() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) throw SystemError("posix_openpt");
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        throw SystemError("pty");
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        throw SystemError(std::string("open ") + name);
    }
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(slave, TCSANOW, &t);
    try {
        ReplaceSymlink(name, devicePath_);
    } catch (...) {
        ::close(slave);
        ::close(master);
        throw;
    }
    ClosePty();
    master_ = master;
    slave_ = slave;
}

void TerminalSimulator::ClosePty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

void TerminalSimulator::RemoveLinks() {
    std::error_code ec;
    if (!devicePath_.empty()) fs::remove(devicePath_, ec);
    for (const auto& p : madePaths_) fs::remove_all(p, ec);
    madePaths_.clear();
}

std::string TerminalSimulator::AttachComPort(int comNumber) {
    if (kind_ != LineKind::None) throw std::logic_error("terminal line already attached");
    if (comNumber < 1) throw std::invalid_argument("COM number below 1");
    devicePath_ = platform::DevFolder() + "/ttyS" + std::to_string(comNumber - 1);
    OpenPty();
    kind_ = LineKind::Pty;
    StartThread([this] { PtyLoop(); });
    return devicePath_;
}

std::string TerminalSimulator::AttachUsbPort(int ttyIndex, const std::string& serial) {
    if (kind_ != LineKind::None) throw std::logic_error("terminal line already attached");
    std::string number = serial;
    if (number.empty()) {
        const std::string id = options_.deviceId;
        if (id.size() != 17) throw std::invalid_argument("no serial for device id " + id);
        number = "DV" + id.substr(9, 2) + id.substr(12, 2) + id.substr(15, 2);
    }
    const std::string tty = "ttyUSB" + std::to_string(ttyIndex);
    const std::string usb = "1-" + std::to_string(ttyIndex + 1);
    const std::string portPath = std::string(kUsbDevices) + "/" + usb + "/" + usb + ":1.0/" + tty;
    const fs::path sys = platform::SysFolder();
    const fs::path device = sys / kUsbDevices / usb;
    fs::create_directories(sys / portPath / "tty" / tty);
    madePaths_.push_back(device.string());
    WriteSysFile(device / "idVendor", "0403\n");
    WriteSysFile(device / "idProduct", "cdf7\n");
    WriteSysFile(device / "serial", number + "\n");
    WriteSysFile(sys / portPath / "tty" / tty / "dev", "188:" + std::to_string(ttyIndex) + "\n");
    const fs::path busLink = sys / "bus/usb-serial/devices" / tty;
    const fs::path classLink = sys / "class/tty" / tty;
    madePaths_.push_back(busLink.string());
    madePaths_.push_back(classLink.string());
    ReplaceSymlink("../../../" + portPath, busLink.string());
    ReplaceSymlink("../../" + portPath + "/tty/" + tty, classLink.string());

    devicePath_ = platform::DevFolder() + "/" + tty;
    OpenPty();
    kind_ = LineKind::Pty;
    StartThread([this] { PtyLoop(); });
    return devicePath_;
}

void TerminalSimulator::PtyLoop() {
    while (!stop_) {
        ServeLine(master_);
        if (!hangUp_) break;
        // Closing the master flushes what the other side has not read yet: let it read the
        // bytes sent before the drop first (2 s at most).
        for (int waited = 0; waited < 2000 && !stop_; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            int pending = 0;
            if (::ioctl(slave_, TIOCINQ, &pending) != 0 || pending == 0) break;
        }
        // The line dropped: a fresh pty under the same names, as after a re-plug.
        OpenPty();
    }
}

// ---------------------------------------------------------------------------------------------
// One line: cut frames out of the bytes and answer them

void TerminalSimulator::ServeLine(int fd) {
    ++connections_;
    hangUp_ = false;
    LineEvent("connected");
    FrameReader reader;
    auto lastByte = Clock::now();
    char buffer[4096];
    bool open = true;
    while (open && !stop_) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int ready = ::poll(p, 2, kPollMs);
        if (stop_) break;
        if (ready <= 0) {
            if (reader.Pending() &&
                Clock::now() - lastByte > std::chrono::milliseconds(kInterByteMs))
                reader.Reset();
            continue;
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;  // the peer closed
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        lastByte = Clock::now();
        Frame frame;
        for (ssize_t i = 0; i < n && open; ++i)
            if (reader.Feed(static_cast<uint8_t>(buffer[i]), frame))
                // A pty stays attached after a failed write; a socket ends.
                open = Answer(fd, frame) || (kind_ == LineKind::Pty && !hangUp_);
    }
    LineEvent(hangUp_ ? "hang-up" : "closed");
}

bool TerminalSimulator::WriteLine(int fd, const std::string& bytes) {
    size_t count = bytes.size();
    {
        std::lock_guard lock(mutex_);
        if (hangUpAfter_ >= 0) {
            if (static_cast<long>(count) >= hangUpAfter_) {
                count = static_cast<size_t>(hangUpAfter_);
                hangUpAfter_ = -1;
                hangUp_ = true;
            } else {
                hangUpAfter_ -= static_cast<long>(count);
            }
        }
    }
    size_t done = 0;
    while (done < count) {
        ssize_t n = kind_ == LineKind::Pty
                        ? ::write(fd, bytes.data() + done, count - done)
                        : ::send(fd, bytes.data() + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, kWriteMs) <= 0 || stop_) return false;
    }
    return !hangUp_;
}

bool TerminalSimulator::TakeFault(int command, TerminalFault& fault) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->command != -1 && it->command != command) continue;
        fault = it->fault;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return true;
    }
    return false;
}

bool TerminalSimulator::Answer(int fd, const Frame& frame) {
    TerminalEvent event;
    event.command = frame.command;
    event.sequence = frame.sequence;
    event.longFrame = frame.longFrame;
    event.payload = frame.payload;
    uint16_t firmware;
    size_t garbage;
    {
        std::lock_guard lock(mutex_);
        firmware = options_.firmware;
        garbage = options_.garbageLength;
    }
    if (!frame.CheckOk() || frame.device != kFrameDevice || (frame.longFrame && firmware < 200)) {
        event.note = !frame.CheckOk()               ? "wrong check value"
                     : frame.device != kFrameDevice ? "wrong device number"
                                                    : "long frame not understood";
        Record(std::move(event));
        return true;
    }

    TerminalFault fault{};
    const bool faulty = TakeFault(frame.command, fault);
    std::string bytes;
    if (faulty && fault == TerminalFault::Silence) {
    } else if (faulty && fault == TerminalFault::Garbage) {
        for (size_t i = 0; i < garbage; ++i) {
            char c = static_cast<char>((i * 37 + 11) & 0xFF);
            bytes += c == kFrameStart ? 'x' : c;
        }
    } else if (faulty && fault == TerminalFault::IsAlive) {
        bytes =
            "\x02"
            "at";
    } else {
        Reply reply;
        if (faulty && fault == TerminalFault::Refuse) {
            reply.command = 0;
        } else {
            reply = Execute(frame, event);
            const size_t limit = frame.longFrame ? kLongFrameMaxPayload : kShortFrameMaxPayload;
            if (reply.payload.size() > limit) {
                reply = Reply();
                event.note = "reply too long";
            }
        }
        event.reply = reply.command;
        const bool wrongSeq = faulty && fault == TerminalFault::WrongSequence;
        const bool wrongDev = faulty && fault == TerminalFault::WrongDevice;
        bytes = EncodeFrame(frame.longFrame, static_cast<uint8_t>(reply.command),
                            static_cast<uint8_t>(frame.sequence - (wrongSeq ? 1 : 0)),
                            reply.payload, wrongDev ? 2 : kFrameDevice);
        if (faulty && fault == TerminalFault::WrongCheck) bytes.back() ^= 0x01;
        if (faulty && fault == TerminalFault::Truncate) bytes.resize(bytes.size() / 2);
    }
    if (faulty)
        event.note +=
            std::string(event.note.empty() ? "" : "; ") + kFaultNotes[static_cast<int>(fault)];
    Record(std::move(event));
    return bytes.empty() || WriteLine(fd, bytes);
}

// ---------------------------------------------------------------------------------------------
// Commands

TerminalSimulator::Reply TerminalSimulator::Execute(const Frame& frame, TerminalEvent& event) {
    const int cmd = frame.command;
    const std::string& in = frame.payload;
    std::string deviceId;
    uint16_t firmware;
    bool reportVersion;
    {
        std::lock_guard lock(mutex_);
        deviceId = options_.deviceId;
        firmware = options_.firmware;
        reportVersion = options_.reportVersion;
    }
    auto refuse = [&](const char* why) {
        event.note = why;
        return Reply{true, 0, ""};
    };
    Reply ok{true, cmd + 1, ""};

    const bool needs200 =
        cmd == kCmdArchivePeriod || cmd == kCmdEndTransfer || cmd == kCmdPrepareUpload;
    const bool needs351 = cmd == kCmdArchiveWide || cmd == kCmdFindFirstWide ||
                          cmd == kCmdFindNextWide || cmd == kCmdReadBlockWide;
    if ((needs200 && firmware < 200) || (needs351 && firmware < 351))
        return refuse("not served by this firmware");

    switch (cmd) {
        case kCmdSetClock:
            if (in.size() != 4) return refuse("payload length");
            event.clock = U32(in, 0);
            return ok;
        case kCmdReadBlock:
        case kCmdReadBlockSized:
        case kCmdReadBlockWide:
            return ReadBlock(frame, event, cmd == kCmdReadBlockWide);
        case kCmdArchive:
        case kCmdArchiveWide:
            return Archive(frame, event, cmd == kCmdArchiveWide);
        case kCmdFindFirst:
        case kCmdFindNext:
        case kCmdFindFirstWide:
        case kCmdFindNextWide:
            if (!in.empty()) return refuse("payload length");
            return FindEntry(frame, event, cmd == kCmdFindFirst || cmd == kCmdFindFirstWide,
                             cmd >= kCmdFindFirstWide);
        case kCmdUploadBlock:
            return Upload(frame, event);
        case kCmdIdentify: {
            if (!in.empty()) return refuse("payload length");
            PutU16(ok.payload, static_cast<uint32_t>(deviceId.size() + 1));
            ok.payload += deviceId;
            ok.payload += '\0';
            if (reportVersion) PutU16(ok.payload, firmware);
            return ok;
        }
        case kCmdArchivePeriod:
            if (in.size() != 8) return refuse("payload length");
            event.archiveFrom = U32(in, 0);
            event.archiveTo = U32(in, 4);
            return ok;
        case kCmdRestart:
        case kCmdFlashBootloader:
        case kCmdActivateUpload:
        case kCmdEndTransfer:
        case kCmdPrepareUpload:
            if (!in.empty()) return refuse("payload length");
            return ok;
        default:
            return refuse("unknown command");
    }
}

TerminalSimulator::Reply TerminalSimulator::ReadBlock(const Frame& frame, TerminalEvent& event,
                                                      bool wide) {
    const std::string& in = frame.payload;
    Reply refused{true, 0, ""};
    if (in.size() < 8 || in.size() != 8u + U16(in, 6)) {
        event.note = "payload length";
        return refused;
    }
    const uint32_t offset = U32(in, 0);
    size_t wanted = U16(in, 4);
    std::string name;
    if (!DecodeName(in.substr(8), wide, name)) {
        event.note = "name without terminator";
        return refused;
    }
    event.name = name;
    event.offset = offset;
    const std::string relative = FileOf(name);
    const std::string path = options_.folder + "/" + relative;
    std::ifstream file;
    if (!relative.empty() && fs::is_regular_file(path)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        event.note = "file not found";
        return refused;
    }
    const size_t room = (frame.longFrame ? kLongFrameMaxPayload : kShortFrameMaxPayload) - 2;
    wanted = std::min(wanted, room);
    std::string data(wanted, '\0');
    file.seekg(offset);
    if (file) file.read(data.data(), static_cast<std::streamsize>(wanted));
    data.resize(file ? wanted : static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    event.length = static_cast<uint32_t>(data.size());
    Reply reply{true, frame.command + 1, ""};
    PutU16(reply.payload, static_cast<uint32_t>(data.size()));
    reply.payload += data;
    return reply;
}

TerminalSimulator::Reply TerminalSimulator::FindEntry(const Frame& frame, TerminalEvent& event,
                                                      bool first, bool wide) {
    if (first) {
        walk_.clear();
        walkIndex_ = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(options_.folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file(ec) && name != kProtocolFile) walk_.push_back(name);
        }
        std::sort(walk_.begin(), walk_.end());
    }
    Reply reply{true, frame.command + 1, ""};
    while (walkIndex_ < walk_.size()) {
        const std::string name = walk_[walkIndex_++];
        struct stat st {};
        if (::stat((options_.folder + "/" + name).c_str(), &st) != 0) continue;
        const std::string bytes = EncodeName(ListedName(name), wide);
        PutU32(reply.payload, static_cast<uint32_t>(st.st_size));
        PutU32(reply.payload, FileFlag(name));
        PutU32(reply.payload, static_cast<uint32_t>(st.st_mtime));
        PutU16(reply.payload, static_cast<uint32_t>(bytes.size()));
        reply.payload += bytes;
        event.name = name;
        event.length = static_cast<uint32_t>(st.st_size);
        break;
    }
    return reply;
}

TerminalSimulator::Reply TerminalSimulator::Archive(const Frame& frame, TerminalEvent& event,
                                                    bool wide) {
    const std::string& in = frame.payload;
    Reply refused{true, 0, ""};
    std::string name;
    if (in.size() < 2 || in.size() != 2u + U16(in, 0) || !DecodeName(in.substr(2), wide, name)) {
        event.note = "payload length";
        return refused;
    }
    event.name = name;
    const std::string relative = FileOf(name);
    if (relative.empty() || !fs::is_regular_file(options_.folder + "/" + relative)) {
        event.note = "file not found";
        return refused;
    }
    SetFileFlag(relative, 1);
    return Reply{true, frame.command + 1, ""};
}

TerminalSimulator::Reply TerminalSimulator::Upload(const Frame& frame, TerminalEvent& event) {
    const std::string& in = frame.payload;
    Reply refused{true, 0, ""};
    std::string name;
    if (in.size() < 8 || in.size() != 8u + U16(in, 0) + U16(in, 6) ||
        !DecodeName(in.substr(8, U16(in, 0)), false, name)) {
        event.note = "payload length";
        return refused;
    }
    const uint32_t offset = U32(in, 2);
    const std::string data = in.substr(8 + U16(in, 0));
    event.name = name;
    event.offset = offset;
    event.length = static_cast<uint32_t>(data.size());
    const std::string prefix = "/UPDATE/";
    const std::string leaf = name.substr(std::min(name.size(), prefix.size()));
    if (name.compare(0, prefix.size(), prefix) != 0 || RelativeName(leaf) != leaf ||
        leaf.find('/') != std::string::npos) {
        event.note = "not below /UPDATE";
        return refused;
    }
    const std::string folder = options_.folder + "/UPDATE";
    const std::string path = folder + "/" + leaf;
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (offset != 0 && (!exists || static_cast<uint64_t>(st.st_size) < offset)) {
        event.note = "gap in upload";
        return refused;
    }
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0644);
    const bool written = fd >= 0 && ::pwrite(fd, data.data(), data.size(), offset) ==
                                        static_cast<ssize_t>(data.size());
    if (fd >= 0) ::close(fd);
    if (!written) {
        event.note = "write failed";
        return refused;
    }
    return Reply{true, frame.command + 1, ""};
}

// ---------------------------------------------------------------------------------------------
// Settings and the record

void TerminalSimulator::SetFault(TerminalFault fault, int command, int times) {
    if (times == 0) return;
    std::lock_guard lock(mutex_);
    faults_.push_back({fault, command, times});
}

void TerminalSimulator::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    hangUpAfter_ = -1;
}

void TerminalSimulator::SetHangUpAfter(long bytes) {
    std::lock_guard lock(mutex_);
    hangUpAfter_ = bytes;
}

void TerminalSimulator::SetFirmware(uint16_t firmware) {
    std::lock_guard lock(mutex_);
    options_.firmware = firmware;
}

void TerminalSimulator::SetDeviceId(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    options_.deviceId = deviceId;
}

void TerminalSimulator::SetFileFlag(const std::string& name, uint32_t flag) {
    std::lock_guard lock(mutex_);
    flags_[name] = flag;
}

uint32_t TerminalSimulator::FileFlag(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(name);
    return it == flags_.end() ? 0 : it->second;
}

void TerminalSimulator::ListFileAs(const std::string& file, const std::string& listed) {
    std::lock_guard lock(mutex_);
    listedAs_[file] = listed;
}

std::string TerminalSimulator::ListedName(const std::string& file) const {
    std::lock_guard lock(mutex_);
    auto it = listedAs_.find(file);
    return it == listedAs_.end() ? file : it->second;
}

std::string TerminalSimulator::FileOf(const std::string& name) const {
    const std::string relative = RelativeName(name);
    std::lock_guard lock(mutex_);
    for (const auto& [file, listed] : listedAs_)
        if (!relative.empty() && listed.substr(0, listed.find('\0')) == relative) return file;
    return relative;
}

void TerminalSimulator::Record(TerminalEvent event) {
    std::function<void(const TerminalEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
        if (options_.keepEvents) events_.push_back(event);
    }
    eventsChanged_.notify_all();
    if (handler) handler(event);
}

void TerminalSimulator::LineEvent(const std::string& note) {
    TerminalEvent event;
    event.note = note;
    Record(std::move(event));
}

std::vector<TerminalEvent> TerminalSimulator::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<TerminalEvent> TerminalSimulator::EventsOf(int command) const {
    std::lock_guard lock(mutex_);
    std::vector<TerminalEvent> out;
    for (const auto& e : events_)
        if (e.command == command) out.push_back(e);
    return out;
}

void TerminalSimulator::ClearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool TerminalSimulator::WaitForCommand(int command, size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return eventsChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](auto& e) {
                   return e.command == command;
               })) >= count;
    });
}

void TerminalSimulator::SetEventHandler(std::function<void(const TerminalEvent&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

}  // namespace testing_support
