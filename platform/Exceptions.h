// The exception types of the class library.
#pragma once

#include <exception>

#include "platform/Text.h"

class Exception : public std::exception {
  public:
    explicit Exception(AnsiString message) : Message(std::move(message)) {}
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override = default;
    const char* what() const noexcept override { return Message.c_str(); }

    AnsiString Message;
    int HelpContext = 0;
};

// A quiet abort ("Operation aborted").
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
    explicit EAbort(AnsiString message) : Exception(std::move(message)) {}
};

class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// A failed system call; ErrorCode is the Windows error number.
class EWin32Error : public Exception {
  public:
    EWin32Error(unsigned long code, AnsiString message)
        : Exception(std::move(message)), ErrorCode(code) {}
    unsigned long ErrorCode;
};

// Raises the Windows error of GetLastError() as EWin32Error with its system text.
[[noreturn]] void RaiseLastWin32Error();
[[noreturn]] void Abort();
