// System queries: the user and computer names, administrator rights (effective user id 0),
// environment variables, running a program and waiting for its end, key filters for numeric
// fields, and a few small helpers.
#pragma once

#include <atomic>
#include <vector>

#include "platform/Text.h"

// The effective user's name; "UNBEKANNT" when the user id has no name.
AnsiString UserName();
// The host name, whatever its length.
AnsiString ComputerName();
// 1 when the process runs with effective user id 0.
int IsAdministratorsMember();

// EWin32Error "Umgebungsvariabel '<name>' nicht gefunden" when the variable does not exist.
AnsiString WinEnviroment(const AnsiString& name);
// The value's length plus one, 0 when the variable does not exist.
int IsWinEnviroment(const AnsiString& name);
void WinEnviroment(const AnsiString& name, const AnsiString& value);

// The command line of ProcessExecuteSync: the program in double quotes, then each parameter (in
// double quotes when quoteParameters is set) after a blank.
AnsiString ProcessCommandLine(const AnsiString& program, const std::vector<AnsiString>* parameters,
                              int quoteParameters);
// Starts the program with that command line (split into arguments by the Windows rules: blanks
// separate, double quotes group). With abortFlag it waits, looking every 100 ms, and returns the
// exit code, or raises EUserAbort once *abortFlag is set (the program keeps running). Without
// abortFlag it returns 259 (still active) at once. show has no meaning here.
int ProcessExecuteSync(const AnsiString& program, const std::vector<AnsiString>* parameters,
                       std::atomic<int>* abortFlag, unsigned short show, int quoteParameters);

// Digits, '*' and backspace pass; any other key becomes 0.
void FilterDecKeyPress(char& key);
// Also A to F; a to f become A to F.
void FilterHexKeyPress(char& key);
// There are no drive letters here: a letter raises "Laufwerk-Buchstabe nicht verfügbar", anything
// else "Laufwerk-Buchstabe ungültig".
int IsCDromDrive(char drive);
int BeepEx(unsigned int type, int);
AnsiString StringOfChar(char c, unsigned long count);
