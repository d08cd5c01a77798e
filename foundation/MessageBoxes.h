// The message boxes of all programs and the texts of Windows error codes. Every box goes
// through these functions, so icon and buttons follow the kind of message.
#pragma once

#include <concepts>

#include "platform/Exceptions.h"
#include "platform/Text.h"

class EDBEngineError;
class ExceptionEx;
class TFormEx;

// The system's text for an error code on one line (CR becomes a blank, LF is removed), or
// "Fehler <code> : Keine Fehlermeldung vorhanden".
AnsiString SystemMessage(long code);
// SystemMessage of the calling thread's last error.
AnsiString WindowsErrorMessage();
AnsiString LastErrorMessage();

// owner: the window handle of the box's owner, may be null.
int ErrorMessageBox(void* owner, const AnsiString& caption, const AnsiString& text);
// "Fehlercode: <code>", a line feed and the SystemMessage of the code.
void ErrorMessageBox(void* owner, const AnsiString& caption, long code);
// 1 when the answer is Yes, else 0.
int QueryMessageBox(void* owner, const AnsiString& caption, const AnsiString& text);
// IDYES, IDNO or IDCANCEL.
int QueryCancelMessageBox(void* owner, const AnsiString& caption, const AnsiString& text);
int InfoMessageBox(void* owner, const AnsiString& caption, const AnsiString& text);
void ExceptionMessageBox(void* owner, const AnsiString& caption, const Exception& e);
// The message, a line feed and the extended text.
void ExceptionMessageBox(void* owner, const AnsiString& caption, const ExceptionEx& e);
// The message (the texts of the engine's errors).
void ExceptionMessageBox(void* owner, const AnsiString& caption, const EDBEngineError& e);

// The same boxes with a form as owner (its window handle).
void* FormHandle(TFormEx* form);

template <std::derived_from<TFormEx> F>
int ErrorMessageBox(F* form, const AnsiString& caption, const AnsiString& text) {
    return ErrorMessageBox(FormHandle(form), caption, text);
}
template <std::derived_from<TFormEx> F>
void ErrorMessageBox(F* form, const AnsiString& caption, long code) {
    ErrorMessageBox(FormHandle(form), caption, code);
}
template <std::derived_from<TFormEx> F>
int QueryMessageBox(F* form, const AnsiString& caption, const AnsiString& text) {
    return QueryMessageBox(FormHandle(form), caption, text);
}
template <std::derived_from<TFormEx> F>
int QueryCancelMessageBox(F* form, const AnsiString& caption, const AnsiString& text) {
    return QueryCancelMessageBox(FormHandle(form), caption, text);
}
template <std::derived_from<TFormEx> F>
int InfoMessageBox(F* form, const AnsiString& caption, const AnsiString& text) {
    return InfoMessageBox(FormHandle(form), caption, text);
}
template <std::derived_from<TFormEx> F>
void ExceptionMessageBox(F* form, const AnsiString& caption, const Exception& e) {
    ExceptionMessageBox(FormHandle(form), caption, e);
}
template <std::derived_from<TFormEx> F>
void ExceptionMessageBox(F* form, const AnsiString& caption, const ExceptionEx& e) {
    ExceptionMessageBox(FormHandle(form), caption, e);
}
template <std::derived_from<TFormEx> F>
void ExceptionMessageBox(F* form, const AnsiString& caption, const EDBEngineError& e) {
    ExceptionMessageBox(FormHandle(form), caption, e);
}
