#include "loader/internal/GprsServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "loader/TCPIPClientThread.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/Posix.h"

namespace loader_internal {
namespace {

constexpr int kAcceptPauseMs = 1000;  // after an accept that failed
constexpr std::chrono::milliseconds kTurn{1000};
// Keep-alive: the first probe after 60 s of silence, then every 10 s, 6 unanswered probes.
constexpr int kKeepIdleS = 60;
constexpr int kKeepIntervalS = 10;
constexpr int kKeepCount = 6;

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void KeepAlive(int socket) {
    const int on = 1, idle = kKeepIdleS, interval = kKeepIntervalS, count = kKeepCount;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Errors of accept that concern only the connection at hand (or none was waiting): the next one
// is taken at once. Any other error (out of descriptors or memory) leaves the connection in the
// queue, and the accept is tried again after a pause.
bool Transient(int err) {
    switch (err) {
        case EAGAIN:
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

GprsServer::GprsServer(Factory factory, ErrorReport report)
    : factory_(std::move(factory)), report_(std::move(report)) {}

GprsServer::~GprsServer() {
    try {
        Shutdown();
    } catch (...) {
    }
    {
        std::lock_guard lock(mutex_);
        turnsEnding_ = true;
    }
    turnsEnd_.notify_all();
    if (turns_.joinable()) turns_.join();
}

void GprsServer::StartTurns() {
    if (turns_.joinable()) return;
    try {
        turns_ = std::thread([this] { TurnLoop(); });
    } catch (const std::system_error& e) {
        RaiseErrno(e.code().value());
    }
}

void GprsServer::TurnLoop() {
    std::unique_lock lock(mutex_);
    while (!turnsEnd_.wait_for(lock, kTurn, [this] { return turnsEnding_; })) {
        const TDateTime now = Now();
        for (const auto& client : clients_) client->CheckTurn(now);
    }
}

void GprsServer::SetActive(bool active) {
    if (active == Active()) return;
    if (active)
        Listen();
    else
        Shutdown();
}

void GprsServer::Listen() {
    platform::UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) throw SocketErrorFromErrno("socket");
    const int on = 1;
    if (setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw SocketErrorFromErrno("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (port_ < 0 || port_ > 65535) {
        errno = EINVAL;
        throw SocketErrorFromErrno("bind");
    }
    if (bind(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw SocketErrorFromErrno("bind");
    if (listen(s.Get(), SOMAXCONN) != 0) throw SocketErrorFromErrno("listen");
    stopAccepting_.Reset();
    accepting_ = true;
    acceptFailing_ = false;
    listener_ = std::move(s);
    try {
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error& e) {
        accepting_ = false;
        listener_.Reset();
        RaiseErrno(e.code().value());
    }
}

void GprsServer::StopListening() {
    if (!acceptThread_.joinable()) return;
    stopAccepting_.Signal();
    // The accept thread may wait in a synchronised report.
    WaitUntil([this] { return !accepting_; }, INT64_MAX);
    acceptThread_.join();
    listener_.Reset();
}

bool GprsServer::Shutdown() {
    StopListening();
    for (const auto& client : Clients()) client->Terminate();
    return WaitUntil([this] { return Clients().empty(); }, SteadyMs() + kClientEndWaitMs);
}

void GprsServer::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{listener_.Get(), POLLIN, 0}, {stopAccepting_.Fd(), POLLIN, 0}};
        const int n = poll(p, 2, -1);
        if (stopAccepting_.IsSignalled()) break;
        if (n < 0) continue;  // EINTR
        if (p[0].revents) Accept();
        if (acceptFailing_) {
            pollfd stop{stopAccepting_.Fd(), POLLIN, 0};
            poll(&stop, 1, kAcceptPauseMs);
        }
    }
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
    }
    changed_.notify_all();
}

void GprsServer::Accept() {
    const int fd = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (Transient(err)) return;
        if (!acceptFailing_) {
            acceptFailing_ = true;
            errno = err;
            report_(SocketErrorFromErrno("accept").Message);
        }
        return;
    }
    acceptFailing_ = false;
    KeepAlive(fd);
    auto socket = std::make_unique<TServerClientWinSocket>(fd);
    try {
        std::shared_ptr<TTCPIPClientThread> client = factory_(std::move(socket));
        {
            std::lock_guard lock(mutex_);
            StartTurns();
            clients_.push_back(client);
        }
        try {
            TTCPIPClientThread::Start(client);
        } catch (...) {
            Remove(client.get());
            throw;
        }
    } catch (const Exception& e) {
        report_(e.Message);
    } catch (const std::exception& e) {
        report_(e.what());
    }
}

std::vector<std::shared_ptr<TTCPIPClientThread>> GprsServer::Clients() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

void GprsServer::Remove(const TTCPIPClientThread* client) {
    std::shared_ptr<TTCPIPClientThread> last;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(clients_.begin(), clients_.end(),
                                     [&](const auto& c) { return c.get() == client; });
        if (it != clients_.end()) {
            last = std::move(*it);
            clients_.erase(it);
        }
    }
    changed_.notify_all();
}

bool GprsServer::WaitUntil(const std::function<bool()>& pred, int64_t deadline) {
    while (!pred()) {
        if (SteadyMs() > deadline) return false;
        if (platform::IsMainThread()) {
            platform::WaitAndProcessMessages(10);
        } else {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    return true;
}

bool GprsServer::BeginPoll(const AnsiString& deviceId) {
    std::lock_guard lock(mutex_);
    if (served_.count(deviceId)) return false;
    polled_ = deviceId;
    return true;
}

void GprsServer::EndPoll() {
    {
        std::lock_guard lock(mutex_);
        polled_.clear();
    }
    changed_.notify_all();
}

std::shared_ptr<TTCPIPClientThread> GprsServer::Serve(
    const AnsiString& deviceId, const std::shared_ptr<TTCPIPClientThread>& client,
    const std::function<bool()>& stopped) {
    std::unique_lock lock(mutex_);
    while (polled_ == deviceId && !stopped())
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    std::shared_ptr<TTCPIPClientThread> before = served_[deviceId].lock();
    served_[deviceId] = client;
    marked_.insert(deviceId);
    return before;
}

void GprsServer::Unserve(const AnsiString& deviceId, const TTCPIPClientThread* client) {
    std::lock_guard lock(mutex_);
    const auto it = served_.find(deviceId);
    if (it == served_.end()) return;
    const auto current = it->second.lock();
    if (!current || current.get() == client) served_.erase(it);
}

bool GprsServer::TakeMark(const AnsiString& deviceId) {
    std::lock_guard lock(mutex_);
    return marked_.erase(deviceId) > 0;
}

}  // namespace loader_internal
