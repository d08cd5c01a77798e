/*
 * Runs the management program's end of the service's message pipe on its own thread. Each
 * ExecuteEx call runs one Pass, and a Pass does one of three things: honours a pending reset by
 * dropping the pipe, makes the pipe with the security ServicePipeSecurity derives from the ini, or
 * waits for a client and reads one message. Dispatch turns the message's first byte into one of
 * the owner's synchronised reports and passes the rest on as text. resetRequest_ is the state
 * shared with other threads, while pipe_ is used by the passes and by ExecuteEnd.
 */
#include "manager/ServiceClientThreadUnit.h"

#include <memory>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/TIniFileEx.h"
#include "platform/Format.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

constexpr unsigned long kFailedPassPauseMs = 1000;
const char* const kErrorPrefix = "#ServiceClient - ";

// Raises string-table text 22000 when the global ini object has not been made, so no caller below
// dereferences a null pointer.
TIniFileEx& Ini() {
    if (!IniFileEx) throw Exception(LoadStr(22000));  // "IniFile-Objekt nicht initialisiert"
    return *IniFileEx;
}

}  // namespace

const char* const TServiceClientThread::PipeName = "TaldoDownloadPipe";

TPipeSecurity ServicePipeSecurity() {
    TIniFileEx& ini = Ini();
    // The system account is the default only when the ini names no account, so an ini holding just
    // AccountName selects that account.
    const bool system =
        ini.Read("Service\\SystemAccount", !ini.ValueExists("Service\\AccountName"));
    // User id 0 (root) admits the system account.
    if (system) return TPipeSecurity{{0}};  // LocalSystem
    const AnsiString name = ini.Read("Service\\AccountName", "TerminalService");
    const AnsiString domain = ini.Read("Service\\DomainName", "");
    const AnsiString full = CreateFullAccountName(name, domain);
    // "Benutzername '%s' in Domäne '%s' nicht gefunden"
    if (!AccountExists(full)) throw Exception(Format(LoadStr(50117), name, domain));
    // The unique_ptr owns the buffer from AllocSidOfAccount, so it is released on the throw below
    // as well as on return.
    std::unique_ptr<unsigned char[]> sid(static_cast<unsigned char*>(AllocSidOfAccount(full)));
    unsigned uid = 0;
    // A SID with no matching user id fails the pass as ERROR_NO_SUCH_USER.
    if (!SidToUserId(sid.get(), uid)) throw EWin32ErrorEx(ERROR_NO_SUCH_USER);
    return TPipeSecurity{{static_cast<uid_t>(uid)}};
}

// startEndMessages_ = 0 suppresses the start and end lines. The members already hold their initial
// values here, so Resume can start the thread at once.
TServiceClientThread::TServiceClientThread(TFormEx* owner) : TThreadEx(owner, "Service-Client", 0) {
    startEndMessages_ = 0;
    Resume();
}

TServiceClientThread::~TServiceClientThread() = default;

void TServiceClientThread::ResetPipe() {
    // Only sets the flag, so the pipe is dropped on the thread that uses it, at its next pass.
    resetRequest_ = 1;
}

void TServiceClientThread::ClosePipe() {
    pipe_.reset();
}

void TServiceClientThread::ExecuteEnd() {
    ClosePipe();
    TThreadEx::ExecuteEnd();
}

// The inner handlers turn a pass's failure into one report. The outer catch-all only sees a report
// that itself threw, and that ends the thread.
void TServiceClientThread::ExecuteEx() {
    bool beforeRead = false;
    try {
        try {
            Pass(beforeRead);
            beforeRead = false;
        } catch (const EWin32ErrorEx& e) {
            // Error 109 (broken pipe) means the client left during the read; it is not reported,
            // and the next pass waits again.
            if (e.ErrorCode != ERROR_BROKEN_PIPE) SyncExceptionMessage(kErrorPrefix + e.Message);
        } catch (const EUserAbort& e) {
            SyncMessage("#" + e.Message);
            // A user abort is shown as an ordinary message and then ends the thread.
            Terminate();
        } catch (const ExceptionEx& e) {
            SyncExceptionMessage(kErrorPrefix + e.Message + "\n" + e.ExtendedText);
        } catch (const Exception& e) {
            SyncExceptionMessage(kErrorPrefix + e.Message);
        }
    } catch (...) {
        // The report itself failed.
        SyncExceptionMessageMaxErrors("#" + LoadStr(50017));  // "*** Abbruch durch zu viele ..."
        Terminate();
        return;
    }
    // A failure of making the pipe or of waiting for a client comes back at once (no account,
    // a run folder the program may not write): the next try waits a second.
    if (beforeRead) Sleep(kFailedPassPauseMs);
}

// beforeRead is set while a failure would come before a message is waited for.
void TServiceClientThread::Pass(bool& beforeRead) {
    // exchange(0) reads and clears the flag in one step, so a ResetPipe arriving after it is seen
    // by the next pass.
    if (resetRequest_.exchange(0)) {
        ClosePipe();
        return;
    }
    beforeRead = true;
    // Making the pipe is a pass of its own, and the account is read anew each time; the next pass
    // then waits for a client.
    if (!pipe_) {
        const TPipeSecurity security = ServicePipeSecurity();
        pipe_ = std::make_unique<TNamedPipe>(PipeName, 1, &security);
        return;
    }
    // A failed wait returns with beforeRead still true, so ExecuteEx pauses a second.
    if (!pipe_->Connect()) return;
    beforeRead = false;
    char message[MessageMax];
    const int length = pipe_->Read(message, MessageMax);
    // A length of 0 or less dispatches nothing.
    if (length > 0) Dispatch(message, length);
}

void TServiceClientThread::Dispatch(const char* message, int length) {
    // Drops the kind letter. Example: a read of "E#oops" (6 bytes) gives kind 'E' and the 5-byte
    // text "#oops", channel mark kept.
    const AnsiString text(message + 1, static_cast<size_t>(length - 1));
    switch (message[0]) {
        case 'A':
            SyncNoErrors("");
            break;
        case 'D':
            SyncMessageDetail(text);
            break;
        case 'E':
            SyncExceptionMessage(text);
            break;
        case 'R':
            SyncRefresh();
            break;
        case 'X':
            SyncExceptionMessageMaxErrors(text);
            break;
        default:  // 'B', 'M' and any other letter
            SyncMessage(text);
    }
}
