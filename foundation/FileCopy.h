// File copy, move and delete. These are the library's own functions, not the Windows functions
// of similar names. Failures raise EWin32Error with the Windows error number and its text; a
// path with a NUL is refused with 123.
#pragma once

#include "platform/Text.h"

// 1 when at least one file (not a folder) matches path; wildcards allowed; hidden and
// read-only files count. Never raises.
int FileExistsEx(const AnsiString& path);

// Copies source to dest: dest is always either the old or the complete new file. With
// failIfExists an existing dest is an error (80), else it is replaced.
void CopyFileExA(const AnsiString& source, const AnsiString& dest, int failIfExists);
void CopyFileExW(const WideString& source, const WideString& dest, int failIfExists);
// Moves a file: renamed where possible, else copied beside dest under a temporary name and
// renamed into place, then the source is deleted. A failed move leaves dest as it was; when
// only the deletion of the source fails, both files exist.
void MoveFileExA(const AnsiString& source, const AnsiString& dest, int failIfExists);
void MoveFileExW(const WideString& source, const WideString& dest, int failIfExists);
// Clears the file's attributes and deletes it.
void DeleteFileExW(const WideString& file);
// Deletes every file of folder that matches mask; sub-folders stay.
void DeleteFiles(const AnsiString& folder, const AnsiString& mask);
// Provides the language resource module for the user's language and asks for a restart.
void AdjustLocalResourceFile();
