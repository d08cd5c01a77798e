// The Windows version tests of the system's code. This system counts as the NT platform of a
// Windows after Vista without UAC's split tokens: not XP Home, not Vista, not Windows 7.
// Thread-safe: pure functions.
#pragma once

// 1 on the NT platform (always).
int IsThisWindowsNT();
// 1 on the NT platform with version 5.1 or later (always).
int IsThisWindowsXPOrHigher();
// The test behind IsThisWindowsXPOrHigher: the NT platform (2) with version 5.1 or later.
int IsWindowsXPOrHigher(unsigned long platformId, unsigned long major, unsigned long minor);
int IsThisWindowsXPPersonalEdition();
int IsThisWindowsVista();
int IsThisWindowsVistaOrHigher();
int IsThisWindows7();
