// The path layer: folder listings in a stable order, the Windows wildcard match, file times,
// sizes and attributes, and the share modes of Windows emulated with flock:
// - an open "shared with nobody" takes a non-blocking exclusive flock, every other open a
//   non-blocking shared one, so an exclusive opener and any other opener exclude each other
//   (the finer distinctions of read-only or write-only sharing are not made);
// - a conflict is error 32 (ERROR_SHARING_VIOLATION), which the callers' retry loops expect;
// - deleting, renaming or replacing a file that another handle holds is a conflict as well.
// Functions that return bool set the last error (WinError.h) when they return false. A path
// that holds a NUL is refused with 123 (ERROR_INVALID_NAME) before anything is touched.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Text.h"

namespace platform {

// ---- paths ----
// false (last error 123) when the path holds a NUL, which would cut the name.
bool ValidPath(const AnsiString& path);
// The text before the last "/" ("" when there is none; "/" for a file in the root folder).
AnsiString FolderOfPath(const AnsiString& path);
// The text after the last "/" (the whole text when there is none).
AnsiString NameOfPath(const AnsiString& path);
// The name without its extension: the text before the last dot of the name part, unless the
// dot is its first or last character.
AnsiString WithoutExtension(const AnsiString& path);
// Key-path folders ("Norvale\Resource") as file paths ("Norvale/Resource").
AnsiString SlashPath(const AnsiString& path);

bool PathExists(const AnsiString& path);
bool FolderExists(const AnsiString& path);
bool RegularFileExists(const AnsiString& path);

// ---- wildcards ----
bool HasWildcards(const AnsiString& name);
// The Windows match of a file name: case-insensitive, '*' any run of characters, '?' exactly
// one character, "*.*" the same as "*".
bool MatchesMask(const AnsiString& name, const AnsiString& mask);

// ---- listings ----
// Windows attribute bits as far as they mean something here.
enum : unsigned long {
    FILE_ATTRIBUTE_READONLY = 0x01,  // no write bit for the owner
    FILE_ATTRIBUTE_HIDDEN = 0x02,    // the name begins with a dot
    FILE_ATTRIBUTE_SYSTEM = 0x04,    // never set here
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,  // set for every regular file
    FILE_ATTRIBUTE_NORMAL = 0x80,
    INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

struct FileEntry {
    AnsiString Name;
    bool Folder = false;
    unsigned long Attributes = 0;
    uint64_t Size = 0;
    int64_t ModifiedSeconds = 0;  // Unix time of the last write
    long ModifiedNanoseconds = 0;
};

// The entries of a folder without "." and "..", sorted by name (case-insensitive, then by
// bytes), so every listing of the same folder comes in the same order.
bool ListFolder(const AnsiString& folder, std::vector<FileEntry>& entries);
// A Windows search: the name part of pattern may hold wildcards (then the folder is listed and
// matched, case-insensitively); without wildcards it names one entry exactly. filesOnly leaves
// folders out. No match is not an error: true with no entries; a missing folder is.
bool FindFiles(const AnsiString& pattern, bool filesOnly, std::vector<FileEntry>& entries);
// The entry of one path (following symbolic links).
bool GetFileEntry(const AnsiString& path, FileEntry& entry);

unsigned long GetFileAttributes(const AnsiString& path);  // INVALID_FILE_ATTRIBUTES on failure
// Read-only clears every write bit; without it the write bits come back where reading is
// allowed (never for others). Other bits have no effect.
bool SetFileAttributes(const AnsiString& path, unsigned long attributes);

// ---- file times ----
// Unix time <-> local date and time (the machine's time zone).
TDateTime UnixTimeToLocalDateTime(int64_t seconds);
int64_t LocalDateTimeToUnixTime(TDateTime local);  // whole seconds
// Sets the last-write time; the access time stays.
bool SetLastWriteTime(int fd, int64_t seconds);

// ---- opening with share modes ----
enum class FileAccess { Read, Write, ReadWrite };
enum class FileShare { None, Read, Write, ReadWrite };
// The creation dispositions of CreateFile.
enum : unsigned long {
    CREATE_NEW = 1,
    CREATE_ALWAYS = 2,
    OPEN_EXISTING = 3,
    OPEN_ALWAYS = 4,
    TRUNCATE_EXISTING = 5,
};

// Opens like CreateFile: returns the descriptor, or -1 with the last error set (2, 3, 5,
// 32 sharing violation, 80 for CREATE_NEW on an existing file, 87 for a bad disposition).
// On success the last error is 183 (ERROR_ALREADY_EXISTS) when CREATE_ALWAYS or OPEN_ALWAYS
// found the file, else 0. A file is created and locked in one step, so no other opener sees
// it before its creator holds it; it gets the mode NewFileMode (SharedFile.h) of its folder.
// Truncation happens only once the lock is had. A folder cannot be opened (5).
int OpenFile(const AnsiString& path, FileAccess access, FileShare share, unsigned long disposition);
void CloseFile(int fd);

// Deletes a file unless another handle holds it (32); a folder gives 5.
bool DeleteFile(const AnsiString& path);
// Renames a file or folder; replace lets it take the place of an existing file (never of a
// folder). An existing target without replace gives 183; a source or target held by another
// handle gives 32; another file system gives ERROR_NOT_SAME_DEVICE.
bool RenameFile(const AnsiString& from, const AnsiString& to, bool replace);
// Copies a file with its mode and last-write time to a temporary name beside dest, flushes it
// and renames it into place, so dest is always either the old or the complete new file. An
// existing dest with failIfExists gives 80, a read-only dest 5, a source or dest held
// exclusively 32. A failure leaves dest as it was and no temporary file behind.
bool CopyFile(const AnsiString& source, const AnsiString& dest, bool failIfExists);

}  // namespace platform
