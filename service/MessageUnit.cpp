#include "service/MessageUnit.h"

#include <cstdio>
#include <memory>

#include "foundation/Tools.h"
#include "foundation/Tprotocol.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/DateTime.h"
#include "platform/StringTable.h"
#include "service/TaldoDownloadUnit.h"

namespace {

const char* const kPipeName = "TaldoDownloadPipe";
const char* const kLogName = "TaldoDownloadService";

// Whether the reporting thread's object is exactly of the class TTCPIPClientThread (a derived
// class does not count).
bool IsClientThread(TThreadEx* thread) {
    return SameText(ThreadClassName(thread), "TTCPIPClientThread");
}

// A report as lines of standard output: the local date and time, in words what the kind letter
// and the mark of its pipe message say, and the text; further lines indented.
void Echo(char kind, TThreadEx* thread, const AnsiString& text) {
    // "Meldung", "Detail", "Fehler" (an error and the end by too many errors)
    const int word = kind == 'M' ? 61010 : kind == 'D' ? 61011 : 61012;
    AnsiString line = FormatDateTime("dd'/'mm'/'yyyy hh':'nn':'ss", Now()) + " " + LoadStr(word);
    if (IsClientThread(thread)) line += " (" + LoadStr(61013) + ")";  // "GSM-Client"
    line += ": " + StringReplaceAll(text, "\n", "\n    ") + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

TMessageForm::TMessageForm(TTaldoDownloadService* service) : service_(service) {}

TMessageForm::~TMessageForm() = default;

AnsiString TMessageForm::PipeMessage(char kind, TThreadEx* thread, const AnsiString& text) {
    return AnsiString(1, kind) + (IsClientThread(thread) ? '~' : '#') + text;
}

void TMessageForm::Send(char kind, TThreadEx* thread, const AnsiString& text) {
    const AnsiString message = PipeMessage(kind, thread, text);
    if (echo_ && kind != 'A' && kind != 'R' && kind != 'B') Echo(kind, thread, text);
    try {
        if (!pipe_) pipe_ = std::make_unique<TNamedPipe>(kPipeName, 0, nullptr);
        try {
            pipe_->Write(message);
        } catch (...) {
            pipe_.reset();
            throw;
        }
    } catch (...) {
        // The management program does not serve the pipe: the message is lost.
    }
}

void TMessageForm::ErrorRow(TThreadEx* thread, const AnsiString& text) {
    if (!thread) return;
    const AnsiString line1 = ParseString(text, "\n", 0, 0);
    const AnsiString process =
        IsClientThread(thread) ? "GSM-Client - " + line1 : thread->Name() + " - " + line1;
    try {
        ProtocolError(nullptr, process, ParseString(text, "\n", 1, 0),
                      ParseString(text, "\n", 2, 1), kLogName, AllUserDataFolder("Norvale"));
    } catch (...) {
        // The row is lost; the message still goes out.
    }
}

void TMessageForm::Refresh() {
    Send('R', nullptr, "efresh");
}

void TMessageForm::Message(TThreadEx* thread, const AnsiString& text) {
    Send('M', thread, text);
}

void TMessageForm::MessageDetail(TThreadEx* thread, const AnsiString& text) {
    Send('D', thread, text);
}

void TMessageForm::MessageBreak(TThreadEx* thread) {
    Send('B', thread, "");
}

void TMessageForm::ExceptionMessage(TThreadEx* thread, const AnsiString& text) {
    ErrorRow(thread, text);
    Send('E', thread, text);
}

void TMessageForm::ExceptionMessageMaxErrors(TThreadEx* thread, const AnsiString& text) {
    if (thread && service_ && service_->Loader().get() == thread) loaderMaxErrors_ = true;
    ErrorRow(thread, text);
    Send('X', thread, text);
}

void TMessageForm::NoErrors(TThreadEx*) {
    Send('A', nullptr, "live");
}

void TMessageForm::ThreadEnds(TThreadEx* thread) {
    if (service_) service_->LoaderEnded(thread, loaderMaxErrors_);
}
