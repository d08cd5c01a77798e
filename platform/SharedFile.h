// Files shared by two processes (the service and the management program):
// - whole-file saves are atomic: a temporary file beside the file, flushed, renamed over it; a
//   save also removes the temporary files that saves of processes which died left behind;
// - a read-modify-write cycle holds a lock on a lock file beside the shared file
//   (LockFileOf), which is never replaced or deleted; the kernel drops the lock of a process
//   that dies;
// - new files and folders get their modes explicitly, whatever the process's umask;
// - a path with a NUL is refused with error 123 before anything is touched.
// Errors are the Windows error numbers (EWin32Error, or false with the last error set).
// Every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/Posix.h"
#include "platform/Text.h"

namespace platform {

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it
// over path: a reader sees the complete old or the complete new file, also after a crash. The
// file keeps its mode; a new one gets NewFileMode. Raises EWin32Error (with the mapped error
// number) on failure; the old file then stays and no temporary file remains.
void WriteFileAtomically(const AnsiString& path, const std::string& bytes);
// The same with the file's mode given: the new file has exactly that mode.
void WriteFileAtomically(const AnsiString& path, const std::string& bytes, mode_t mode);
// The same as the first, and written holds the new file open afterwards (for reading), so that
// its device and inode numbers stay its own.
void WriteFileAtomically(const AnsiString& path, const std::string& bytes, UniqueFd& written);
// Creates path holding the bytes, written beside it and linked into place, so that nobody ever
// sees it empty or in part. false when path exists already (also when another process created
// it meanwhile; nothing is changed then). Raises EWin32Error on failure.
bool CreateFileWhole(const AnsiString& path, const std::string& bytes);
// Reads a whole file; false (and GetLastError set) when it cannot be opened or read.
bool ReadWholeFile(const AnsiString& path, std::string& bytes);
// Creates the folder and its parents (new folders 0755); false (and GetLastError set) on
// failure.
bool CreateFolders(const AnsiString& path);
// Makes one folder with the mode its parent calls for (0775 in a folder the group may write,
// else 0755), whatever the umask; false with errno set when mkdir fails.
bool MakeFolder(const AnsiString& path);

// The run folder RunFolder() ($TALDO_ROOT/run/taldo), which the programs of every account share
// (the service's state and lock, the management program's lock, socket and pipe): whoever comes
// first makes it (its parents 0755). It belongs to the programs' group (RegistryGroupId: "taldo",
// else root's group) with mode 2775, so that a program of another account of that group makes
// its own files there; files made there belong to that group too. Its owner (or root) sets group
// and mode at every call; another account leaves a folder it does not own as it is. Raises
// EWin32Error when the folder cannot be made.
void MakeRunFolder();

// The mode of a new file at path: 0664 in a folder whose group may write (a shared folder),
// else 0644.
mode_t NewFileMode(const AnsiString& path);

// The temporary names of the saves: path + ".tmp<process id>-<n>", unique in the process.
AnsiString TemporaryNameBeside(const AnsiString& path);
// Removes the temporary files beside path whose process no longer runs.
void RemoveDeadTemporaries(const AnsiString& path);

// The lock file of a shared file: path + ".lock".
AnsiString LockFileOf(const AnsiString& path);

// An advisory lock between processes (and between the threads of one process) on a lock file,
// held for the object's lifetime; the lock file is created (NewFileMode) when missing. Waiters
// are served in turn: a waiter first takes the file's entry lock (its byte 0), then the lock
// (byte 1), and lets the entry go, so a holder that releases and takes the lock again at once
// never starves a waiter.
class FileLock {
  public:
    enum Mode { Shared, Exclusive };
    static constexpr long kWaitForever = -1;
    // Blocks until the lock is had; raises EWin32Error when the file cannot be opened.
    FileLock(const AnsiString& path, Mode mode);
    // Waits at most waitMs on the platform clock (0: one try; kWaitForever: no limit);
    // Locked() tells whether the lock was had, else the last error is 32. Raises EWin32Error
    // when the file cannot be opened.
    FileLock(const AnsiString& path, Mode mode, long waitMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return locked_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
};

// An exclusive FileLock that belongs to the calling thread and may be taken again by it: every
// take counts, the last matching release drops the lock, and a thread that ends drops the locks
// it still holds. false (last error 32) when waitMs ran out; raises EWin32Error when the lock
// file cannot be opened.
bool TakeThreadLock(const AnsiString& lockPath, long waitMs);
// Matches one take of the calling thread; a lock the thread does not hold is ignored.
void ReleaseThreadLock(const AnsiString& lockPath);

// Tests: runs hook(temporary) in every save and creation once the temporary file is written
// and flushed, before it takes its place; nullptr removes it.
void SetPublishHookForTesting(void (*hook)(const AnsiString& temporary));

}  // namespace platform
