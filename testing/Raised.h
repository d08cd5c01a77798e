// What a call raises, for tests.
#pragma once

#include <functional>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace testing_support {

// The message of the exception of type E that f raises; "(nothing raised)" when it returns.
template <class E = Exception>
AnsiString RaisedMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.Message;
    }
    return "(nothing raised)";
}

// The error number of the EWin32Error (or derived) that f raises; 0 when it returns.
inline unsigned long RaisedCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const EWin32Error& e) {
        return e.ErrorCode;
    }
    return 0;
}

}  // namespace testing_support
