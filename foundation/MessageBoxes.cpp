#include "foundation/MessageBoxes.h"

#include "foundation/ExceptionEx.h"
#include "foundation/TThreadEx.h"
#include "platform/DbEngine.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

AnsiString SystemMessage(long code) {
    AnsiString text;
    if (!SystemErrorText(static_cast<unsigned long>(code), text))
        return Format(LoadStr(74406), static_cast<long long>(code));
    AnsiString line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            line += ' ';
        else if (c != '\n')
            line += c;
    }
    return line;
}

AnsiString WindowsErrorMessage() {
    return SystemMessage(static_cast<long>(GetLastError()));
}

AnsiString LastErrorMessage() {
    return WindowsErrorMessage();
}

int ErrorMessageBox(void* owner, const AnsiString& caption, const AnsiString& text) {
    return platform::ShowMessageBox(owner, caption, text, MB_ICONERROR | MB_OK);
}

void ErrorMessageBox(void* owner, const AnsiString& caption, long code) {
    ErrorMessageBox(owner, caption,
                    LoadStr(74409) + " " + IntToStr(code) + "\n" + SystemMessage(code));
}

int QueryMessageBox(void* owner, const AnsiString& caption, const AnsiString& text) {
    return platform::ShowMessageBox(owner, caption, text, MB_ICONQUESTION | MB_YESNO) == IDYES ? 1
                                                                                               : 0;
}

int QueryCancelMessageBox(void* owner, const AnsiString& caption, const AnsiString& text) {
    return platform::ShowMessageBox(owner, caption, text, MB_ICONQUESTION | MB_YESNOCANCEL);
}

int InfoMessageBox(void* owner, const AnsiString& caption, const AnsiString& text) {
    return platform::ShowMessageBox(owner, caption, text, MB_ICONINFORMATION | MB_OK);
}

void ExceptionMessageBox(void* owner, const AnsiString& caption, const Exception& e) {
    ErrorMessageBox(owner, caption, e.Message);
}

void ExceptionMessageBox(void* owner, const AnsiString& caption, const ExceptionEx& e) {
    ErrorMessageBox(owner, caption, e.Message + "\n" + e.ExtendedText);
}

void ExceptionMessageBox(void* owner, const AnsiString& caption, const EDBEngineError& e) {
    ErrorMessageBox(owner, caption, e.Message);
}

void* FormHandle(TFormEx* form) {
    return form->Handle();
}
