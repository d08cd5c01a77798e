// Lines for the link tests: a TCP connection on 127.0.0.1 or a pseudo terminal as COM port,
// and a terminal played by the test on the far end that answers each request frame.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/ASYN.h"
#include "testing/TerminalFrames.h"

namespace link_test {

using testing_support::Frame;

// A listening socket on 127.0.0.1 with a free port.
class Listener {
  public:
    explicit Listener(int backlog = 4) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            listen(fd_, backlog) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("listen");
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    int Port() const { return port_; }
    int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

  private:
    int fd_;
    int port_;
};

// Opens conn over TCP to a listener of its own; Peer() is the terminal's end.
class TcpLine {
  public:
    explicit TcpLine(TKommConnection& conn, int readTimeoutMs = 300) {
        KommOpenSocket(conn, "127.0.0.1", listener_.Port(), nullptr, 0);
        peer_ = listener_.Accept();
        const int one = 1;
        setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        KommSetTimeouts(conn, readTimeoutMs, 1000);
    }
    ~TcpLine() {
        if (peer_ >= 0) close(peer_);
    }
    int Peer() const { return peer_; }
    // Hands the peer over (to a FakeTerminal).
    int TakePeer() {
        const int fd = peer_;
        peer_ = -1;
        return fd;
    }

  private:
    Listener listener_;
    int peer_ = -1;
};

// A pseudo terminal: the slave is linked as path, the master is the terminal's end.
class Pty {
  public:
    explicit Pty(const std::string& path) : path_(path) {
        int slave = -1;
        char name[256];
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        slave_ = slave;  // held open, so the line survives a close by the PC
        if (symlink(name, path.c_str()) != 0) throw std::runtime_error("symlink " + path);
    }
    ~Pty() {
        unlink(path_.c_str());
        if (master_ >= 0) close(master_);
        close(slave_);
    }
    int TakeMaster() {
        const int fd = master_;
        master_ = -1;
        return fd;
    }
    int Master() const { return master_; }

  private:
    std::string path_;
    int master_ = -1;
    int slave_ = -1;
};

// The reply frame to a request: same variant and sequence number, command + 1.
inline std::string Reply(const Frame& request, const std::string& payload, int command = -1) {
    return testing_support::EncodeFrame(
        request.longFrame, static_cast<uint8_t>(command < 0 ? request.command + 1 : command),
        request.sequence, payload);
}

inline std::string U16(unsigned v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string U32(uint32_t v) {
    return U16(v & 0xFFFF) + U16(v >> 16);
}

// The terminal's end of a line: reads request frames and writes what the responder returns.
class FakeTerminal {
  public:
    using Responder = std::function<std::string(const Frame&)>;

    FakeTerminal(int fd, Responder responder) : fd_(fd), responder_(std::move(responder)) {
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeTerminal() {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = write(stop_, &one, sizeof one);
        thread_.join();
        close(stop_);
        close(fd_);
    }
    std::vector<Frame> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits until n requests have come.
    void WaitForRequests(size_t n) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return requests_.size() >= n; });
    }
    size_t BytesReceived() const { return received_; }

  private:
    void Run() {
        testing_support::FrameReader reader;
        char buffer[4096];
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            received_ += static_cast<size_t>(n);
            for (ssize_t i = 0; i < n; ++i) {
                Frame frame;
                if (!reader.Feed(static_cast<uint8_t>(buffer[i]), frame)) continue;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(frame);
                }
                arrived_.notify_all();
                const std::string reply = responder_(frame);
                size_t done = 0;
                while (done < reply.size()) {
                    const ssize_t w = write(fd_, reply.data() + done, reply.size() - done);
                    if (w <= 0) return;
                    done += static_cast<size_t>(w);
                }
            }
        }
    }

    int fd_;
    int stop_;
    Responder responder_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Frame> requests_;
    std::atomic<size_t> received_{0};
};

// The calling thread's id, for WaitUntilPolling.
inline pid_t ThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Waits until thread tid of this process sits in a poll or a socket's receive: a read or connect
// of the link that waits for the line.
inline void WaitUntilPolling(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (;;) {
        std::ifstream in(path);
        long number = -1;
        if (in >> number && (number == SYS_poll || number == SYS_ppoll || number == SYS_recvfrom))
            return;
        std::this_thread::yield();
    }
}

}  // namespace link_test
