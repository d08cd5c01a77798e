#include "loader/TCPIPClientThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <system_error>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "foundation/TVerbindungsArt.h"
#include "loader/internal/GprsServer.h"
#include "loader/internal/LoaderParts.h"
#include "platform/Dispatcher.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

using loader_internal::Flag;
using platform::MemTable;

namespace {

constexpr const char* kUnknownId = "UNBEKANNT";
constexpr int kLinkTimeoutMs = 20000;

}  // namespace

TTCPIPClientThread::TTCPIPClientThread(std::shared_ptr<ScLoaderThread> owner,
                                       std::shared_ptr<loader_internal::GprsServer> server,
                                       std::unique_ptr<TServerClientWinSocket> socket)
    : TThreadEx(owner->Owner(), "GSM-Client", 0),
      owner_(std::move(owner)),
      server_(std::move(server)),
      socket_(std::move(socket)),
      deviceId_(kUnknownId) {}

TTCPIPClientThread::~TTCPIPClientThread() = default;

void TTCPIPClientThread::Start(const std::shared_ptr<TTCPIPClientThread>& thread) {
    thread->self_ = thread;
    try {
        std::thread([client = thread]() mutable {
            client->ClientExecute();
            client->ended_ = true;
            const std::shared_ptr<loader_internal::GprsServer> server = client->server_;
            server->Remove(client.get());
            client.reset();
        }).detach();
    } catch (const std::system_error& e) {
        RaiseErrno(e.code().value());
    }
}

void TTCPIPClientThread::NewParameter() {
    parametersChanged_ = 1;
    wake_.Signal();
}

void TTCPIPClientThread::CheckTurn(TDateTime now) {
    if (turning_ && !TurnIdle(now)) wake_.Signal();
}

void TTCPIPClientThread::Terminate() {
    // The abort request first, so the exchange that the shut-down breaks ends as aborted.
    connection_.AbortRequest = KommAbortStop;
    TThreadEx::Terminate();
    socket_->Close();
    wake_.Signal();
}

TerminalTableThread& TTCPIPClientThread::TableSpans() const {
    return server_->TableSpans();
}

AnsiString TTCPIPClientThread::DeviceId() const {
    std::lock_guard lock(idMutex_);
    return deviceId_;
}

// ---- Reports -----------------------------------------------------------------------------------

template <class F>
void TTCPIPClientThread::Report(F&& f) {
    platform::Synchronize([&] {
        if (!server_->ReportsOpen()) return;
        if (TFormEx* form = owner_->Owner()) f(*form);
    });
}

void TTCPIPClientThread::SyncMessage(const AnsiString& text) {
    Report([&](TFormEx& form) { form.Message(Sender(), text); });
}

void TTCPIPClientThread::SyncExceptionMessage(const AnsiString& text) {
    Report([&](TFormEx& form) { form.ExceptionMessage(Sender(), text); });
}

void TTCPIPClientThread::SyncMessageBreak() {
    Report([&](TFormEx& form) { form.MessageBreak(Sender()); });
}

void TTCPIPClientThread::SyncRefresh() {
    Report([](TFormEx& form) { form.Refresh(); });
}

// ---- The connection ----------------------------------------------------------------------------

AnsiString TTCPIPClientThread::RemoteAddress() const {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char text[INET_ADDRSTRLEN] = "";
    if (!socket_->Connected() ||
        getpeername(socket_->SocketHandle(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || !inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
        return "";
    return text;
}

void TTCPIPClientThread::ClientExecute() {
    try {
        try {
            SyncMessageBreak();
            // "Terminal mit IP-Adresse %s connected ..."
            SyncMessage(Format(LoadStr(50124), RemoteAddress()));
            tables_ = std::make_unique<TTabellen>(&TablesMutex);
            try {
                // The thread holds no other terminal's row (its own one from Identify on).
                tables_->KeepOnlyRecord("");
                TableSpans().Open(*tables_);
                parametersChanged_ = 0;
                try {
                    if (!KommOpenAcceptedSocket(connection_, socket_.get()))
                        throw EKommunikation(LoadStr(50074), connection_);
                    const auto closeLine = [this] {
                        KommClose(connection_, 0);
                        if (serving_) server_->Unserve(DeviceId(), this);
                        serving_ = false;
                        SyncRefresh();
                    };
                    try {
                        ServeTerminal();
                    } catch (...) {
                        closeLine();
                        throw;
                    }
                    closeLine();
                } catch (Exception& e) {
                    e.Message = Format("%s - %s", DeviceId(), e.Message);
                    throw;
                }
            } catch (...) {
                tables_.reset();
                throw;
            }
            tables_.reset();
        } catch (const EUserAbort& e) {
            SyncMessage(e.Message);
            Terminate();
        } catch (const ExceptionEx& e) {
            SyncExceptionMessage(e.Message + "\n" + e.ExtendedText);
        } catch (const Exception& e) {
            SyncExceptionMessage(e.Message);
        } catch (const std::exception& e) {
            SyncExceptionMessage(e.what());
        }
        SyncMessageBreak();
        ThreadMessage(LoadStr(50125), this, DeviceId());  // "Terminal disconnected Ok!"
        SyncMessageBreak();
    } catch (...) {
        // A report that failed: there is nobody left to tell.
    }
}

void TTCPIPClientThread::ServeTerminal() {
    if (!KommSetTimeouts(connection_, kLinkTimeoutMs, kLinkTimeoutMs))
        throw EKommunikation(LoadStr(50020), connection_);  // "Kommunikationsport öffnen"
    Identify();
    // Frame variant: short frames for a known terminal of firmware 310 that is due for the
    // automatic update; from 400 on a variant that the link does not serve (status 67).
    const unsigned short version = firmwareVersion_;
    if (known_ && Flag(tables_->TaldoTerminals, "TransmitAutoUpdate") && version == 310)
        connection_.FrameVariant = 0;
    else if (version >= 400)
        connection_.FrameVariant = 2;
    else if (version >= 200)
        connection_.FrameVariant = 1;
    else
        connection_.FrameVariant = 0;

    errorCounter_ = 0;
    lastErrorTime_ = 0.0;
    lastDialogueTime_ = 0.0;
    ReadJobs();
    turning_ = true;
    while (!Terminated()) {
        Turn();
        if (!Terminated() && !WatchLine()) break;  // the terminal hung up
    }
}

void TTCPIPClientThread::Identify() {
    known_ = false;
    AnsiString id;
    uint16_t version = 0;
    if (!KommIdentify(connection_, &id, &version))
        throw EKommunikation(LoadStr(50020), connection_);
    {
        std::lock_guard lock(idMutex_);
        deviceId_ = id;
    }
    firmwareVersion_ = version;
    ThreadMessage(LoadStr(50073), this, id);  // "Terminal polling ..."
    SyncMessageBreak();

    // The terminal's row as the file holds it now, alone; a terminal without one keeps none.
    tables_->KeepOnlyRecord(id);
    TableSpans().Load(*tables_);
    const bool listed = tables_->TaldoTerminals.Locate("MACAddress", platform::Variant(id));
    if (!listed) tables_->KeepOnlyRecord("");
    if (!listed) return;
    // From here on the polling thread keeps off this terminal; a connection of the same
    // terminal that is still open is a stale one.
    if (const auto before = server_->Serve(id, self_.lock(), [this] { return Terminated(); }))
        before->Terminate();
    serving_ = true;
    loader_internal::ChangeRecord(loader_internal::PartsOf(this), [version](MemTable& t) {
        t.FieldByName("VerbindungsArt").SetAsInteger(vaConnectedIn);
        t.FieldByName("FirmwareVersion").SetAsInteger(version);
        loader_internal::AutomaticUpdateRule(t, version);
    });
    known_ = true;
}

void TTCPIPClientThread::Turn() {
    // Whether the thread's copy of its row may have changed (then its job flags are read again).
    bool changed = false;
    try {
        if (parametersChanged_) {
            changed = true;
            ReloadParameters();
            lastErrorTime_ = 0.0;
            ReadJobs();
            return;
        }
        const TDateTime now = Now();
        if (!loader_internal::BackOffHolds(errorCounter_, lastErrorTime_, now)) {
            if (DialogueDue(now)) {
                changed = true;
                const LoaderSettings s = owner_->Settings();
                ProcessTerminal(this, s.TransferFolder, s.UpdateFolder, s.ProtocolFolder,
                                known_ ? 1 : 0, DeviceId(), firmwareVersion_ >= 351);
                lastDialogueTime_ = Now();
                SyncRefresh();
            }
            errorCounter_ = 0;
        }
    } catch (const ETableAccess& e) {
        lastErrorTime_ = Now();
        if (errorCounter_ == 0) errorCounter_ = 1;
        ThreadExceptionMessage(e.Message, this, DeviceId());
    }
    if (changed) ReadJobs();
}

void TTCPIPClientThread::ReadJobs() {
    const MemTable& row = tables_->TaldoTerminals;
    jobs_ = known_ && (Flag(row, "TransmitConfig") || Flag(row, "TransmitUpdate"));
}

// The check of every turn: a job of the row, or the cycle.
bool TTCPIPClientThread::DialogueDue(TDateTime now) const {
    return jobs_ || loader_internal::CycleRunOut(lastDialogueTime_, owner_->PollingCycle(), now);
}

bool TTCPIPClientThread::TurnIdle(TDateTime now) const {
    if (parametersChanged_) return false;
    if (loader_internal::BackOffHolds(errorCounter_, lastErrorTime_, now)) return true;
    return errorCounter_ == 0 && !DialogueDue(now);
}

void TTCPIPClientThread::ReloadParameters() {
    parametersChanged_ = 0;
    // A terminal without a row stands on no record: its copy is loaded and keeps none (a reload
    // that stands on the same record again would fail for it).
    if (known_)
        TableSpans().Reload(*tables_);
    else
        TableSpans().Load(*tables_);
}

bool TTCPIPClientThread::WatchLine() {
    // Only the peer's close and errors count: bytes that arrive wait for the next dialogue. The
    // next turn begins when the server's check, NewParameter or Terminate wakes the thread.
    pollfd p[2] = {{socket_->SocketHandle(), POLLRDHUP, 0}, {wake_.Fd(), POLLIN, 0}};
    const int n = poll(p, 2, -1);
    if (n <= 0) return true;
    if (p[1].revents) wake_.Reset();
    return !(p[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}
