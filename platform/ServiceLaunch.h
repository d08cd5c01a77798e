// Starting a service program detached through the service host, where no systemd starts it: the
// program runs with its arguments and "/DETACH" (platform/ServiceHost.h), as another account
// when the caller is root (the run folder and its files are handed to that account first), and
// this call returns once the host reports that it runs or that its
// start failed.
//
// Errors: EWin32Error 5 when a caller other than root asks for another account; the Win32 error
// of a program that cannot be started (2 missing, 5 not executable).
// Thread-safe: any thread may call it; it waits on the caller's thread.
#pragma once

#include <vector>

#include "platform/Text.h"

namespace platform {

struct ServiceAccount {
    AnsiString Name;  // the account's name (its groups are looked up by it); empty: the caller
    unsigned Uid = 0;
    unsigned Gid = 0;
};

// Runs program (an absolute path) with arguments and "/DETACH" last and returns the host's exit
// status (ServiceExitOk once the service runs).
int StartServiceProgram(const AnsiString& program, const std::vector<AnsiString>& arguments,
                        const ServiceAccount& account);

}  // namespace platform
