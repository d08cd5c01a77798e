// The thread of a terminal that connected in to the loader's server: it identifies the terminal,
// records in the terminal table that this terminal connects in (kind 8, firmware version, the
// automatic-update rule), and then keeps the connection and runs the dialogue with it at once,
// whenever a configuration or update job of its row is pending and once every polling cycle,
// until the line fails, the terminal hangs up or the thread is terminated. Between dialogues it
// watches the socket: a peer that closed or a socket error ends the connection at once; TCP
// keep-alive finds a peer that vanished silently. The check of its turn, once a second, is made
// for it by the server (CheckTurn), which wakes it only when the turn has something to do: a
// reload after NewParameter, the end of a back-off, a job of its row or the cycle's end.
//
// Its copy of the terminal table holds only the terminal's own row (none for a terminal that has
// no row), taken from the server's table thread (tables/TerminalTableThread.h), which loads and
// changes the whole file for all of them: changes of several client threads are saved together.
//
// Reports go to the polling thread's owner form with the client thread itself as sender (its
// class name tells it from the polling thread). A client thread is not in the thread list of
// TThreadEx and has no sign of life (no NoErrors). Each connection gets a thread of its own.
//
// Threads: NewParameter, Terminate and CheckTurn may be called from any thread; the Sync reports
// and ReloadParameters only on the client thread itself.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/TThreadEx.h"
#include "link/ASYN.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/AbortEvent.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "platform/WinSocket.h"
#include "tables/TaldoLoaderTabellenUnit.h"

class TerminalTableThread;
namespace loader_internal {
class GprsServer;
}  // namespace loader_internal

// The sender of the reports is the TThreadEx part, which is private: the thread never runs the
// frame of TThreadEx and is no member of its list.
class TTCPIPClientThread : public LoaderThread, private TThreadEx {
  public:
    // Makes the thread of an accepted connection; Start runs it.
    TTCPIPClientThread(std::shared_ptr<ScLoaderThread> owner,
                       std::shared_ptr<loader_internal::GprsServer> server,
                       std::unique_ptr<TServerClientWinSocket> socket);
    ~TTCPIPClientThread() override;

    // Runs ClientExecute on a thread of its own, which holds the object until it has ended and
    // then leaves the server's list. Raises the Windows error when no thread can be made.
    static void Start(const std::shared_ptr<TTCPIPClientThread>& thread);

    // Any thread: the table is reloaded before the next dialogue (a running one goes on).
    void NewParameter();
    // Any thread, once a second: wakes the thread when its turn at now would do more than find
    // nothing due.
    void CheckTurn(TDateTime now);
    // Any thread: shuts the connection down (a read in progress ends at once) and ends the
    // thread.
    void Terminate() override;
    using TThreadEx::Terminated;
    // The body has ended (set right before the thread leaves the server's list).
    bool Ended() const { return ended_; }

    // The device id the terminal reported ("UNBEKANNT" before).
    AnsiString DeviceId() const;
    // The thread's own tables and connection (the loader routines use them).
    TTabellen* Tables() const { return tables_.get(); }
    TKommConnection& Connection() { return connection_; }
    ScLoaderThread& Loader() const { return *owner_; }
    // Where its table is loaded and its record changed: the server's table thread.
    TerminalTableThread& TableSpans() const;
    // The report sender the owner form sees.
    TThreadEx* Sender() { return this; }

    // Reports on the main thread into the polling thread's owner form, with this thread as
    // sender; dropped once the loader has ended.
    void SyncMessage(const AnsiString& text);
    void SyncExceptionMessage(const AnsiString& text);
    void SyncMessageBreak();
    void SyncRefresh();

  private:
    void ClientExecute();
    // Steps from the link's time-outs to the end of the loop.
    void ServeTerminal();
    void Identify();
    void Turn();
    bool DialogueDue(TDateTime now) const;
    // Whether a turn at now would only find nothing due (without a reload, a dialogue or an
    // error counter to clear).
    bool TurnIdle(TDateTime now) const;
    // Reads the job flags of the row, after every step that may change the thread's copy.
    void ReadJobs();
    void ReloadParameters();
    // Waits up to ms; false when the peer closed the connection or the socket failed.
    bool WatchLine();
    AnsiString RemoteAddress() const;
    template <class F>
    void Report(F&& f);

    std::shared_ptr<ScLoaderThread> owner_;
    std::shared_ptr<loader_internal::GprsServer> server_;
    std::unique_ptr<TServerClientWinSocket> socket_;
    std::weak_ptr<TTCPIPClientThread> self_;
    std::atomic<int> parametersChanged_{0};
    // Written by the thread, read by CheckTurn too.
    std::atomic<uint16_t> errorCounter_{0};
    std::atomic<TDateTime> lastErrorTime_{0.0};
    std::unique_ptr<TTabellen> tables_;
    TKommConnection connection_;
    platform::AbortEvent wake_;
    std::atomic<bool> ended_{false};

    // Locals of the connection.
    mutable std::mutex idMutex_;
    AnsiString deviceId_;  // under idMutex_
    unsigned short firmwareVersion_ = 0;
    bool known_ = false;
    // A configuration or update job is set in the thread's copy of its row (ReadJobs).
    std::atomic<bool> jobs_{false};
    bool serving_ = false;  // deviceId_ is in the server's register
    std::atomic<TDateTime> lastDialogueTime_{0.0};
    // Turns are checked (from the first wait of the loop on).
    std::atomic<bool> turning_{false};
};
