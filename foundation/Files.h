// Files and folders: the program's well-known folders, folder creation and clean-up, file
// searches, times and sizes. Paths use "/"; folder results never end in "/". Searches match
// files only, never folders. Failures raise EWin32Error with the Windows error number; a path
// with a NUL (which would cut it) is refused with 123 before anything is touched.
#pragma once

#include <cstdint>

#include "platform/DateTime.h"
#include "platform/Text.h"

AnsiString ApplicationFolder();
// $TMPDIR, else /tmp.
AnsiString TemporaryDirectory();
AnsiString TemporaryFolder();
AnsiString SystemFolder();
AnsiString CurrentFolder();
void CurrentFolder(const AnsiString& folder);
// One level: the parent must exist.
void CreateFolder(const AnsiString& folder);
// Deletes every file of the folder, then, unless keepFolder, the folder itself; sub-folders
// are not removed, so a folder holding one cannot be removed.
void DeleteFolder(const AnsiString& folder, bool keepFolder);
void EmptyFolder(const AnsiString& folder);
// 1 when the folder holds no entry; "Ordnername ungültig" when it does not exist.
int IsFolderEmpty(const AnsiString& folder);
// Renames a file or folder; an existing target is an error (183).
int MoveFileA(const AnsiString& from, const AnsiString& to);
// Clears the file's attributes and deletes it; the message of a failure ends with
// "\nDatei: '<file>'".
void DeleteFileEx(const AnsiString& file);
void CopyFiles(const AnsiString& sourceFolder, const AnsiString& targetFolder,
               const AnsiString& mask, int createTarget, int failIfExists);
void FileAttributesInPath(const AnsiString& folder, int attributes, const AnsiString& mask);
// folder + "/" + the newest matching file (by the 2-second file date; the first one found wins a
// tie), or folder + "/" when nothing matches.
AnsiString FindNewestFile(const AnsiString& folder, const AnsiString& mask);
// The local last-write time at the file date's 2-second resolution.
TDateTime FileDateTime(const AnsiString& file);
int64_t FileSize(const AnsiString& file);
// 1 when the file cannot be opened for reading without sharing (also when it is missing).
int IsFileInUse(const AnsiString& file);
// There are no short names here: the path itself, once it is known to be valid.
AnsiString ShortPathName(const AnsiString& file);
