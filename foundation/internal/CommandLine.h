// Starting a program by a Windows-style command line, shared by ProcessExecuteSync and
// ExecuteProgram.
// Thread-safe: the wait runs on the caller's thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/Text.h"

// Starts program with the arguments of commandLine (blanks separate, double quotes group; the
// first one is the program's own name). With abortFlag it waits, looking every 100 ms, and
// returns the exit code (128 + signal when a signal ended it), or raises EUserAbort once
// *abortFlag is set (the program keeps running). Without abortFlag it returns 259 (still
// active) at once. A failing start raises the Win32 error.
int RunCommandLine(const AnsiString& program, const AnsiString& commandLine,
                   std::atomic<int>* abortFlag);

// The arguments of a Windows command line: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(const AnsiString& line);
