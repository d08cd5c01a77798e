// The message form of the service: the owner form of the polling thread. Every report of the
// loader threads arrives here on the main thread and becomes one PipeMessage in the named pipe
// "TaldoDownloadPipe", whose server end the management program holds: a kind letter ('M'
// message, 'D' detail, 'B' separator, 'E' error, 'X' too many errors, 'A' alive, 'R' refresh),
// a channel mark ('~' a terminal connected in over GPRS, '#' any other) and the whole text
// (UTF-8). Error reports are also rows of the log "TaldoDownloadService" in the shared data
// folder "Norvale". In the foreground the report lines go to standard output too, each with the
// local date and time and in words what its kind letter and mark say ("Meldung", "Detail",
// "Fehler", "(GSM-Client)"; numbered texts, so they follow the language).
//
// The pipe is opened at the first message, kept while writes succeed, and dropped after a
// failed write (that message is lost); nothing is queued. No failure reaches the reporting
// thread.
//
// Threads: everything on the main thread.
#pragma once

#include <memory>

#include "foundation/TThreadEx.h"
#include "foundation/Tnamedpipe.h"
#include "platform/Text.h"

class TTaldoDownloadService;

class TMessageForm : public TFormEx {
  public:
    explicit TMessageForm(TTaldoDownloadService* service);
    ~TMessageForm() override;

    void Refresh() override;
    void Message(TThreadEx* thread, const AnsiString& text) override;
    void MessageDetail(TThreadEx* thread, const AnsiString& text) override;
    void MessageBreak(TThreadEx* thread) override;
    void ExceptionMessage(TThreadEx* thread, const AnsiString& text) override;
    void ExceptionMessageMaxErrors(TThreadEx* thread, const AnsiString& text) override;
    void NoErrors(TThreadEx* thread) override;
    // The end of the service's polling thread stops the service.
    void ThreadEnds(TThreadEx* thread) override;

    // Kind letter, mark and text. The mark is '~' for a thread whose class is exactly
    // TTCPIPClientThread (letters compared without regard to case), else '#'.
    static AnsiString PipeMessage(char kind, TThreadEx* thread, const AnsiString& text);
    // Whether report lines also go to standard output.
    void SetEcho(bool echo) { echo_ = echo; }

  private:
    void Send(char kind, TThreadEx* thread, const AnsiString& text);
    // The row of an error report of a thread: process, message, extended text.
    void ErrorRow(TThreadEx* thread, const AnsiString& text);

    TTaldoDownloadService* service_;
    std::unique_ptr<TNamedPipe> pipe_;
    bool echo_ = false;
    bool loaderMaxErrors_ = false;  // the polling thread reported too many errors
};
