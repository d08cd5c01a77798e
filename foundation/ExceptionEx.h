// The system's own failure types on top of the class library's Exception.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Text.h"

// An exception with a detail text beside its message.
class ExceptionEx : public Exception {
  public:
    explicit ExceptionEx(AnsiString message) : Exception(std::move(message)) {}
    ExceptionEx(AnsiString message, AnsiString extended)
        : Exception(std::move(message)), ExtendedText(std::move(extended)) {}
    ExceptionEx(const ExceptionEx&) = default;
    ExceptionEx& operator=(const ExceptionEx&) = default;

    AnsiString ExtendedText;
};

// An abort that is ended quietly: "Abbruch durch Benutzer".
class EUserAbort : public Exception {
  public:
    EUserAbort();
};

// A Windows error code with its system text as message.
class EWin32ErrorEx : public EWin32Error {
  public:
    explicit EWin32ErrorEx(unsigned long code);
    // Takes the code from GetLastError().
    EWin32ErrorEx();
};

// A second instance of a program: "Das Programm läuft bereits !".
class EProgrammAlreadyRunning : public Exception {
  public:
    EProgrammAlreadyRunning();
};
