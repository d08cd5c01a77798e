// Processes: finding a running program by the file name of its program file or by that file
// itself, ending a process, and starting programs (any program, the database repair program,
// the session lock).
//
// A process is known by its program file (the /proc/<pid>/exe link, a " (deleted)" suffix of a
// replaced file removed), never by a name it gives itself (comm, argv); processes whose program
// file the caller may not read are not seen. Only root ends a process (the debug privilege):
// the process is pinned (pidfd) and, when a search reported its id, checked again to be the
// same process (start time) running the program file it ran when it was found before SIGKILL
// ends it. Programs are searched only in the absolute folders of PATH, never in the current one.
//
// Errors: EWin32Error with the Windows number (1300 without root, 87 for a process that is gone
// or no longer the one that was found, 5 when it may not be signalled), Exception with the
// German texts below, EUserAbort for an abort while waiting.
// Thread-safe: any thread may call them; ProcessExists and TerminateProcess share a small
// record of the processes found, kept under a lock.
#pragma once

#include <atomic>

#include "platform/Text.h"

// 1 when a process runs whose program file's name equals exeName without regard to case (the
// first one found); its id goes to *processId when processId is not null. A name with a folder
// part ("/" or "\") raises "Nur Dateinamen ohne Verzeichnisangabe erlaubt" before anything is
// read.
int ProcessExists(const AnsiString& exeName, unsigned long* processId);

// Ends the process with SIGKILL; exitCode has no meaning here (a killed process shows the
// signal). Without root 1300 is raised before the process is touched; a process that ended
// before the signal is no error.
void TerminateProcess(unsigned long processId, unsigned long exitCode);
// Ends the process as TerminateProcess does, then looks whether it is gone: at once, and after
// each of up to 2 x seconds pauses of 500 ms (the clock's sleep). Returns silently also when it
// still runs.
void TerminateProcessAndWait(unsigned long processId, unsigned short seconds,
                             unsigned long exitCode);

// 1 when a process runs whose program file is the file programFile (an absolute path, compared
// as the kernel names it: links resolved; a file replaced or deleted since the process started
// still counts). A program of the same name elsewhere does not count; a path that is not
// absolute matches nothing. Its id goes to *processId when processId is not null.
int ProgramFileProcessExists(const AnsiString& programFile, unsigned long* processId);
// 1 when the process processId runs the file programFile (compared as above); 0 when it runs
// another, is gone or cannot be read.
int ProcessRunsProgramFile(unsigned long processId, const AnsiString& programFile);

// Ends every process whose program file is programFile (as ProgramFileProcessExists finds
// them), one after the other, each as TerminateProcessAndWait does; a process that ended or ran
// another program since it was found is no failure. Returns 0 when none was found again, else
// the id of a process that was found again after it was to be ended (it is left running).
// Raises what ending a process raised.
unsigned long TerminateProcessesAndWait(const AnsiString& programFile, unsigned short seconds,
                                        unsigned long exitCode);

// Starts program with the command line "program" + blank + parameters (split by the Windows
// rules: blanks separate, double quotes group). With abortFlag it waits for the program's end
// and returns its exit code, or raises EUserAbort once *abortFlag is set (the program keeps
// running); without abortFlag it returns 259 (still active) at once. show has no meaning here.
// A missing file raises "Programmdatei '<program>' nicht gefunden" and starts nothing.
int ExecuteProgram(const AnsiString& program, const AnsiString& parameters,
                   std::atomic<int>* abortFlag, unsigned short show);
// Runs "DBRepairUtility" from PATH with "/ALIAS=<alias>" and waits for its end; not found:
// "Programm nicht gefunden".
void ShowRepairUtility(const AnsiString& alias);
// Runs "loginctl lock-session" from PATH and waits for its end; not found: "Programmdatei ''
// nicht gefunden".
void LockWindows();

// The first executable file named name in the absolute folders of PATH; empty when there is
// none. A missing PATH raises "Umgebungsvariabel 'PATH' nicht gefunden".
AnsiString SearchProgramInPath(const AnsiString& name);
