// The management program's end of the service's messages: TServiceClientThread holds the server
// end of the pipe "TaldoDownloadPipe", admits only the account the service runs under, reads one
// message a pass (kind letter, channel mark, text; at most 1000 bytes) and hands it to its owner
// form through the synchronised reports of TThreadEx: 'A' NoErrors, 'D' MessageDetail,
// 'E' ExceptionMessage, 'R' Refresh, 'X' ExceptionMessageMaxErrors, every other letter ('B' and
// 'M' among them) Message. The texts keep their channel mark ('#' or '~').
//
// Errors of a pass are reported as ExceptionMessage "#ServiceClient - " + the text, and the next
// pass starts over; a client that went away during the read (error 109) is not reported. A pass
// whose pipe could not be made, or whose wait for a client failed, is followed by a pause of
// 1 s of the platform's clock (ended within a slice by Terminate), so a lasting failure is
// reported once a second. An exception raised while reporting ends the thread after
// ExceptionMessageMaxErrors "#" + 50017.
//
// Who may write: "Service\SystemAccount" (default: true when the ini has no
// "Service\AccountName") admits root (LocalSystem); else the account "Service\AccountName"
// (default "TerminalService") in "Service\DomainName" (default empty), and a missing account
// fails the pass with 50117. The account is read when the pipe is made, that is at the first
// pass and after ResetPipe.
//
// Threads: made and started on the main thread by TThreadEx::Create; ResetPipe and Terminate
// from any thread; everything else runs on the thread itself, ExecuteEnd on the main thread.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/TThreadEx.h"
#include "foundation/Tnamedpipe.h"
#include "platform/Text.h"

class TServiceClientThread : public TThreadEx {
  public:
    // Made with TThreadEx::Create<TServiceClientThread>(owner): the thread "Service-Client",
    // not modal, without start and end lines; it starts at once.
    explicit TServiceClientThread(TFormEx* owner);
    ~TServiceClientThread() override;

    // The next pass deletes the pipe, the pass after it makes it again with the account the ini
    // then names.
    void ResetPipe();
    // Deletes the pipe when there is one (the thread's own passes and ExecuteEnd).
    void ClosePipe();

    static const char* const PipeName;  // "TaldoDownloadPipe"
    static const int MessageMax = 1000;

  protected:
    // Deletes the pipe, then the base version.
    void ExecuteEnd() override;
    // One pass: a reset, or making the pipe, or waiting for a client and reading one message.
    void ExecuteEx() override;

  private:
    // The pass without its handlers.
    void Pass(bool& beforeRead);
    void Dispatch(const char* message, int length);

    std::atomic<int> resetRequest_{0};
    std::unique_ptr<TNamedPipe> pipe_;
};

// Who may open the service's pipe, as the ini file names the service's account. Raises 50117
// with the account name and domain as read when that account does not exist. Any thread.
TPipeSecurity ServicePipeSecurity();
