// The server of terminals that connect in: a TCP listener on all IPv4 addresses of one port
// whose accept thread hands each accepted connection to a new client thread (made by the
// owner's factory, never reused), the list of the live client threads, and the register of the
// device ids that client threads serve, which keeps the polling thread off those terminals.
// Once a second (real time) one thread of the server makes the check of every live client
// thread's turn (TTCPIPClientThread::CheckTurn), so that idle client threads need not wake.
//
// Errors: SetActive(true) raises ESocketError when the port cannot be bound (in use:
// WSAEADDRINUSE). An accept that fails is handed to the error report and retried after a pause.
// Threads: SetPort, SetActive and Shutdown are called by one thread at a time (the loader thread
// in a settings pass, the main thread at the start and the end); a main thread that waits in
// them keeps running the synchronised calls. The list and the register may be used from any
// thread. The error report runs on the accept thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/AbortEvent.h"
#include "platform/Posix.h"
#include "platform/Text.h"
#include "platform/WinSocket.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/TerminalTableThread.h"

class TTCPIPClientThread;

namespace loader_internal {

class GprsServer {
  public:
    // Makes the client thread of an accepted connection (not yet started).
    using Factory =
        std::function<std::shared_ptr<TTCPIPClientThread>(std::unique_ptr<TServerClientWinSocket>)>;
    using ErrorReport = std::function<void(const AnsiString& text)>;

    // How long a shut-down waits for the client threads to end (real time).
    static constexpr int64_t kClientEndWaitMs = 10000;

    GprsServer(Factory factory, ErrorReport report);
    // Shutdown.
    ~GprsServer();
    GprsServer(const GprsServer&) = delete;
    GprsServer& operator=(const GprsServer&) = delete;

    int Port() const { return port_; }
    // Only while inactive.
    void SetPort(int port) { port_ = port; }
    bool Active() const { return listener_.Get() >= 0; }
    // Activating binds and listens (SO_REUSEADDR) and starts accepting; deactivating stops
    // accepting and ends every client connection (Shutdown without closing the reports).
    void SetActive(bool active);
    // Stops accepting, terminates every client thread and waits until they have ended, at most
    // kClientEndWaitMs; false when some are still running.
    bool Shutdown();

    // The live client threads, as a snapshot.
    std::vector<std::shared_ptr<TTCPIPClientThread>> Clients() const;
    // Called by a client thread at the very end of its body.
    void Remove(const TTCPIPClientThread* client);

    // Reports of the client threads reach the owner form only while open; closed (on the main
    // thread) right before the owner learns that the loader ended.
    bool ReportsOpen() const { return reportsOpen_; }
    void CloseReports() { reportsOpen_ = false; }

    // The register. The polling thread takes a device id before it opens that terminal (false:
    // a client thread serves it) and gives it back after the line is closed.
    bool BeginPoll(const AnsiString& deviceId);
    void EndPoll();
    // A client thread serves deviceId from now on (after the polling thread has given it back,
    // or until stopped() holds). Returns the client thread that served it before, if any.
    std::shared_ptr<TTCPIPClientThread> Serve(const AnsiString& deviceId,
                                              const std::shared_ptr<TTCPIPClientThread>& client,
                                              const std::function<bool()>& stopped);
    void Unserve(const AnsiString& deviceId, const TTCPIPClientThread* client);
    // Whether a client thread has set deviceId to kind 8 since the last call for that id (the
    // polling thread's copy of the table may not know it yet).
    bool TakeMark(const AnsiString& deviceId);

    // Where the client threads (and the polling thread while the server is active) load their
    // tables and change their records.
    TerminalTableThread& TableSpans() { return tableSpans_; }

  private:
    void Listen();
    void StopListening();
    void AcceptLoop();
    void Accept();
    // Starts the thread of the once-a-second check unless it runs; raises the Windows error when
    // it cannot be made. Under mutex_.
    void StartTurns();
    void TurnLoop();
    // Waits until pred holds or the deadline (steady clock ms) passed; a main thread keeps
    // running the synchronised calls meanwhile.
    bool WaitUntil(const std::function<bool()>& pred, int64_t deadline);

    Factory factory_;
    ErrorReport report_;
    int port_ = 8001;
    platform::UniqueFd listener_;
    platform::AbortEvent stopAccepting_;
    std::thread acceptThread_;
    std::atomic<bool> accepting_{false};
    bool acceptFailing_ = false;  // accept thread: a failure was reported, none succeeded since
    std::atomic<bool> reportsOpen_{true};

    mutable std::mutex mutex_;  // clients_, the register
    std::condition_variable changed_;
    std::vector<std::shared_ptr<TTCPIPClientThread>> clients_;
    std::map<AnsiString, std::weak_ptr<TTCPIPClientThread>> served_;
    AnsiString polled_;
    std::set<AnsiString> marked_;
    std::condition_variable turnsEnd_;
    bool turnsEnding_ = false;  // under mutex_
    std::thread turns_;         // made under mutex_
    // Each client thread holds the server, so none uses it once the server ends.
    TerminalTableThread tableSpans_{&TablesMutex};
};

}  // namespace loader_internal
