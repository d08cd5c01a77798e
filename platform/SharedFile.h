// Files shared by two processes (the service and the management program):
// whole-file saves are atomic, read-modify-write cycles hold an advisory lock.
#pragma once

#include <string>

#include "platform/Text.h"

namespace platform {

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it
// over path: a reader sees the complete old or the complete new file, also after a crash.
// Raises EWin32Error (with the mapped error number) on failure; the old file then stays.
void WriteFileAtomically(const AnsiString& path, const std::string& bytes);
// Reads a whole file; false (and GetLastError set) when it cannot be opened or read.
bool ReadWholeFile(const AnsiString& path, std::string& bytes);
// Creates the folder and its parents; false (and GetLastError set) on failure.
bool CreateFolders(const AnsiString& path);

// An advisory lock (flock) on a lock file, held for the object's lifetime.
// The lock file is path itself (created when missing).
class FileLock {
  public:
    enum Mode { Shared, Exclusive };
    // Blocks until the lock is had; raises EWin32Error when the file cannot be opened.
    FileLock(const AnsiString& path, Mode mode);
    // tryOnly: does not block; Locked() tells whether the lock was had (else error 32).
    FileLock(const AnsiString& path, Mode mode, bool tryOnly);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return locked_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace platform
