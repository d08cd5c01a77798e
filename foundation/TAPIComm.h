// The modem line. This system never opens or dials a modem line; only the end of a call is kept
// (a null telephony layer): deleting a line hangs up whatever it holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/Text.h"

class TThreadEx;

// A failure of the telephony layer; Code is the LINEERR_ code (0 when none).
class ETAPILine : public Exception {
  public:
    explicit ETAPILine(const AnsiString& text);
    // Message: "<text> - lineError <name of code> (<code in hex>)".
    ETAPILine(const AnsiString& text, int code);
    int Code;
};

// The name of a LINEERR_ code ("LINEERR_NOERROR" for 0).
AnsiString LineErrorName(int code);

// Deleted on the thread that owns the line (the main thread when there is a worker thread,
// whose end it waits for); ReplyId may be set from the worker thread.
class TAPILine {
  public:
    TAPILine() = default;
    // Hangs up (HangupCall) and releases everything, whatever state the line is in; then ends
    // the worker thread (TThreadEx::Delete, 10 s). Never raises.
    virtual ~TAPILine();
    TAPILine(const TAPILine&) = delete;
    TAPILine& operator=(const TAPILine&) = delete;

    // Drops and releases the call and closes the line; reports instead of raising.
    void HangupCall();
    // Waits until the worker thread reports the completion of request (ReplyId), looking every
    // 100 ms (platform clock); the completion of another request is dropped. Raises ETAPILine
    // "WaitForLineReply -Timeout" after seconds.
    void WaitForLineReply(uint32_t request, unsigned long seconds);

    // Receives the progress texts of the line. A descendant that wants the reports of the
    // hang-up calls HangupCall in its own destructor (the base destructor reaches only its own).
    virtual void ProgressMessage(const AnsiString& text);

    // The request whose completion the worker thread reported last; 0 = none.
    std::atomic<uint32_t> ReplyId{0};
    // The worker thread of the line ("TAPI-Thread"), if any.
    std::shared_ptr<TThreadEx> Thread;
    uintptr_t CallHandle = 0;
    uintptr_t LineHandle = 0;
    int DataHandle = -1;
    AnsiString RemoteParty;

  protected:
    void Report(const AnsiString& text);
};
