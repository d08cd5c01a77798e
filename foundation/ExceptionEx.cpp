#include "foundation/ExceptionEx.h"

#include "foundation/MessageBoxes.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

EUserAbort::EUserAbort() : Exception(LoadStr(22006)) {}

EWin32ErrorEx::EWin32ErrorEx(unsigned long code)
    : EWin32Error(code, SystemMessage(static_cast<long>(code))) {}

EWin32ErrorEx::EWin32ErrorEx() : EWin32ErrorEx(GetLastError()) {}

EProgrammAlreadyRunning::EProgrammAlreadyRunning() : Exception(LoadStr(22026)) {}
