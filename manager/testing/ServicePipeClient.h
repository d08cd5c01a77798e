// The service's end of the pipe "TaldoDownloadPipe" for tests: the client end opened as the
// service opens it, again and again while the server end is not there yet or busy with a client
// that goes (and, with untilAdmitted, while it refuses). The main thread's queue runs meanwhile
// (PumpUntil), so the server's reports reach their owner form.
//
// Qt-free and header-only. Main thread only.
#pragma once

#include <memory>

#include "foundation/Tnamedpipe.h"
#include "manager/ServiceClientThreadUnit.h"
#include "manager/testing/RecordingOwner.h"
#include "platform/WinError.h"

namespace manager_testing {

// A refusal gives null and its error code in refused.
inline std::unique_ptr<TNamedPipe> OpenServicePipe(unsigned long* refused = nullptr,
                                                   bool untilAdmitted = false) {
    std::unique_ptr<TNamedPipe> client;
    unsigned long code = 0;
    PumpUntil([&] {
        try {
            client = std::make_unique<TNamedPipe>(TServiceClientThread::PipeName, 0, nullptr);
            return true;
        } catch (const EWin32Error& e) {
            code = e.ErrorCode;
            return code == ERROR_ACCESS_DENIED && !untilAdmitted;
        }
    });
    if (refused) *refused = client ? 0 : code;
    return client;
}

}  // namespace manager_testing
