#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/Exceptions.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"

namespace platform {
namespace {

bool Fail(unsigned long code) {
    SetLastError(code);
    return false;
}

bool FailErrno() {
    SetLastErrorFromErrno();
    return false;
}

// ENOENT is "file not found" when the folder exists, else "path not found".
unsigned long MissingCode(const AnsiString& path) {
    AnsiString folder = FolderOfPath(path);
    return folder.empty() || FolderExists(folder) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool FailOpen(const AnsiString& path) {
    if (errno == ENOENT) return Fail(MissingCode(path));
    return FailErrno();
}

// Whether fd still is the file that path names.
bool SameFile(int fd, const AnsiString& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int Lock(int fd, bool exclusive, bool wait) {
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB)) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int LockNoWait(int fd, bool exclusive) {
    return Lock(fd, exclusive, false);
}

// Creates path as a new file that is locked before anybody can open it: an unnamed file in the
// folder, locked, then linked under the name. EEXIST when the name is taken meanwhile.
int CreateLocked(const AnsiString& path, int flags, bool exclusive) {
    AnsiString folder = FolderOfPath(path);
    if (folder.empty()) folder = ".";
    const mode_t mode = NewFileMode(path);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)::fchmod(fd, mode);
        (void)LockNoWait(fd, exclusive);  // nobody else knows the file yet
        AnsiString self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        int err = errno;
        ::close(fd);
        if (err != ENOENT || !FolderExists(folder)) {
            errno = err;
            return -1;
        }
        // No /proc: fall back to a named temporary file below.
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    AnsiString tmp = TemporaryNameBeside(path);
    fd = ::open(tmp.c_str(), (flags & ~O_ACCMODE) | O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    (void)::fchmod(fd, mode);
    (void)LockNoWait(fd, exclusive);
    int rc = ::link(tmp.c_str(), path.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Takes a lock on the file that path names and keeps it only while path still names that file
// (a writer may replace or delete it meanwhile). Returns the descriptor or -1 (last error set).
int OpenLocked(const AnsiString& path, int flags, bool exclusive, bool wait) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0) {
            FailOpen(path);
            return -1;
        }
        if (int err = Lock(fd, exclusive, wait); err != 0) {
            ::close(fd);
            SetLastError(err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(err));
            return -1;
        }
        if (SameFile(fd, path)) return fd;
        ::close(fd);  // replaced or deleted while we waited: take the new one
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return -1;
}

bool IsFolderFd(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

AnsiString UpperChars(const AnsiString& s) {
    return UpperCase(s);
}

// Splits UTF-8 text into its characters.
std::vector<std::string_view> Characters(const AnsiString& s) {
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        n = std::min(n, s.size() - i);
        chars.emplace_back(s.data() + i, n);
        i += n;
    }
    return chars;
}

bool Match(const std::vector<std::string_view>& name, size_t n,
           const std::vector<std::string_view>& mask, size_t m) {
    // Iterative match with backtracking to the last '*'.
    size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == "?" || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == "*") {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == "*") ++m;
    return m == mask.size();
}

void FillEntry(FileEntry& e, const struct stat& st) {
    e.Folder = S_ISDIR(st.st_mode);
    e.Size = e.Folder ? 0 : static_cast<uint64_t>(st.st_size);
    e.ModifiedSeconds = st.st_mtim.tv_sec;
    e.ModifiedNanoseconds = st.st_mtim.tv_nsec;
    unsigned long a = 0;
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    if (!e.Name.empty() && e.Name[0] == '.') a |= FILE_ATTRIBUTE_HIDDEN;
    a |= e.Folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    e.Attributes = a;
}

bool StatPath(const AnsiString& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// ---- paths ----

bool ValidPath(const AnsiString& path) {
    if (path.find('\0') == AnsiString::npos) return true;
    SetLastError(ERROR_INVALID_NAME);
    return false;
}

AnsiString FolderOfPath(const AnsiString& path) {
    size_t slash = path.rfind('/');
    if (slash == AnsiString::npos) return AnsiString();
    return slash == 0 ? AnsiString("/") : path.substr(0, slash);
}

AnsiString NameOfPath(const AnsiString& path) {
    size_t slash = path.rfind('/');
    return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

AnsiString WithoutExtension(const AnsiString& path) {
    size_t slash = path.rfind('/');
    size_t start = slash == AnsiString::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == AnsiString::npos || dot <= start || dot + 1 == path.size()) return path;
    return path.substr(0, dot);
}

AnsiString SlashPath(const AnsiString& path) {
    AnsiString s = path;
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool PathExists(const AnsiString& path) {
    struct stat st {};
    return !path.empty() && ValidPath(path) && ::stat(path.c_str(), &st) == 0;
}

bool FolderExists(const AnsiString& path) {
    struct stat st {};
    return !path.empty() && ValidPath(path) && ::stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

bool RegularFileExists(const AnsiString& path) {
    struct stat st {};
    return !path.empty() && ValidPath(path) && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// ---- wildcards ----

bool HasWildcards(const AnsiString& name) {
    return name.find_first_of("*?") != AnsiString::npos;
}

bool MatchesMask(const AnsiString& name, const AnsiString& mask) {
    AnsiString m = mask == "*.*" ? AnsiString("*") : mask;
    return Match(Characters(UpperChars(name)), 0, Characters(UpperChars(m)), 0);
}

// ---- listings ----

bool ListFolder(const AnsiString& folder, std::vector<FileEntry>& entries) {
    entries.clear();
    if (!ValidPath(folder)) return false;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return errno == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailErrno();
    while (dirent* d = ::readdir(dir)) {
        AnsiString name = d->d_name;
        if (name == "." || name == "..") continue;
        FileEntry e;
        e.Name = name;
        struct stat st {};
        if (!StatPath(folder + "/" + name, st)) continue;  // gone meanwhile
        FillEntry(e, st);
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
        int c = CompareText(a.Name, b.Name);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    return true;
}

bool FindFiles(const AnsiString& pattern, bool filesOnly, std::vector<FileEntry>& entries) {
    entries.clear();
    if (!ValidPath(pattern)) return false;
    AnsiString folder = FolderOfPath(pattern), mask = NameOfPath(pattern);
    if (mask.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    if (!HasWildcards(mask)) {
        FileEntry e;
        if (!GetFileEntry(pattern, e)) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
            return false;
        }
        if (!(filesOnly && e.Folder)) entries.push_back(std::move(e));
        return true;
    }
    std::vector<FileEntry> all;
    if (!ListFolder(folder.empty() ? AnsiString(".") : folder, all)) return false;
    for (auto& e : all) {
        if (filesOnly && e.Folder) continue;
        if (MatchesMask(e.Name, mask)) entries.push_back(std::move(e));
    }
    return true;
}

bool GetFileEntry(const AnsiString& path, FileEntry& entry) {
    struct stat st {};
    if (path.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    if (!ValidPath(path)) return false;
    if (!StatPath(path, st)) return FailOpen(path);
    entry = FileEntry();
    entry.Name = NameOfPath(path);
    FillEntry(entry, st);
    return true;
}

unsigned long GetFileAttributes(const AnsiString& path) {
    FileEntry e;
    return GetFileEntry(path, e) ? e.Attributes
                                 : static_cast<unsigned long>(INVALID_FILE_ATTRIBUTES);
}

bool SetFileAttributes(const AnsiString& path, unsigned long attributes) {
    struct stat st {};
    if (!ValidPath(path)) return false;
    if (::stat(path.c_str(), &st) != 0) return FailOpen(path);
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(0222);
    else
        mode |= ((mode & 0440) >> 1) | S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0) return FailErrno();
    return true;
}

// ---- file times ----

TDateTime UnixTimeToLocalDateTime(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (!::localtime_r(&t, &tm)) return 0;
    TDateTime d = 0, time = 0;
    TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d);
    TryEncodeTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), 0, time);
    return d + time;
}

int64_t LocalDateTimeToUnixTime(TDateTime local) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(local, y, mo, d, h, mi, s, ms);
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(::mktime(&tm));
}

bool SetLastWriteTime(int fd, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (::futimens(fd, times) != 0) return FailErrno();
    return true;
}

// ---- opening with share modes ----

int OpenFile(const AnsiString& path, FileAccess access, FileShare share,
             unsigned long disposition) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    if (!ValidPath(path)) return -1;
    int flags = access == FileAccess::Read    ? O_RDONLY
                : access == FileAccess::Write ? O_WRONLY
                                              : O_RDWR;
    bool exclusive = share == FileShare::None;
    bool mayCreate =
        disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (disposition != CREATE_NEW) {
            int fd = OpenLocked(path, flags, exclusive, false);
            if (fd >= 0) {
                if (IsFolderFd(fd)) {
                    ::close(fd);
                    SetLastError(ERROR_ACCESS_DENIED);
                    return -1;
                }
                // A read-only handle is truncated by name (the lock is already had).
                if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
                    ::ftruncate(fd, 0) != 0 && ::truncate(path.c_str(), 0) != 0) {
                    SetLastErrorFromErrno();
                    ::close(fd);
                    return -1;
                }
                SetLastError(disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS
                                 ? ERROR_ALREADY_EXISTS
                                 : ERROR_SUCCESS);
                return fd;
            }
            if (GetLastError() != ERROR_FILE_NOT_FOUND || !mayCreate) return -1;
        }
        int fd = CreateLocked(path, flags, exclusive);
        if (fd >= 0) {
            SetLastError(ERROR_SUCCESS);
            return fd;
        }
        if (errno == EEXIST) {
            if (disposition == CREATE_NEW) {
                SetLastError(ERROR_FILE_EXISTS);
                return -1;
            }
            continue;  // created by somebody else meanwhile: open that one
        }
        FailOpen(path);
        return -1;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return -1;
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

bool DeleteFile(const AnsiString& path) {
    struct stat st {};
    if (!ValidPath(path)) return false;
    if (::lstat(path.c_str(), &st) != 0) return FailOpen(path);
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    int fd = S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    if (fd >= 0 && LockNoWait(fd, true) != 0) {
        ::close(fd);
        return Fail(ERROR_SHARING_VIOLATION);
    }
    int rc = ::unlink(path.c_str());
    int err = errno;
    if (fd >= 0) ::close(fd);
    if (rc != 0) {
        errno = err;
        return FailOpen(path);
    }
    return true;
}

namespace {

// Holds an exclusive lock on an existing regular file for the duration of a rename or copy;
// error 32 when another handle has it.
class Hold {
  public:
    bool Take(const AnsiString& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) return true;  // unreadable: no share test possible
        if (LockNoWait(fd_, true) != 0) return Fail(ERROR_SHARING_VIOLATION);
        return true;
    }
    ~Hold() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    int fd_ = -1;
};

bool RenameNoReplace(const AnsiString& from, const AnsiString& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE.
    if (PathExists(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool FailRename(const AnsiString& from, const AnsiString& to) {
    switch (errno) {
        case EEXIST:
        case ENOTEMPTY:
            return Fail(ERROR_ALREADY_EXISTS);
        case EXDEV:
            return Fail(ERROR_NOT_SAME_DEVICE);
        case ENOENT:
            return Fail(PathExists(from) ? MissingCode(to) : MissingCode(from));
        default:
            return FailErrno();
    }
}

void SyncFolder(const AnsiString& path) {
    AnsiString folder = FolderOfPath(path);
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool RenameFile(const AnsiString& from, const AnsiString& to, bool replace) {
    struct stat src {};
    if (!ValidPath(from) || !ValidPath(to)) return false;
    if (::lstat(from.c_str(), &src) != 0) return FailOpen(from);
    Hold holdSource, holdTarget;
    if (!holdSource.Take(from)) return false;
    if (replace) {
        struct stat dst {};
        if (::stat(to.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
        if (!holdTarget.Take(to)) return false;
        if (::rename(from.c_str(), to.c_str()) != 0) return FailRename(from, to);
    } else if (!RenameNoReplace(from, to)) {
        return FailRename(from, to);
    }
    SyncFolder(to);
    return true;
}

bool CopyFile(const AnsiString& source, const AnsiString& dest, bool failIfExists) {
    if (!ValidPath(source) || !ValidPath(dest)) return false;
    int in = OpenFile(source, FileAccess::Read, FileShare::Read, OPEN_EXISTING);
    if (in < 0) return false;
    struct CloseIn {
        int fd;
        ~CloseIn() { ::close(fd); }
    } closeIn{in};
    struct stat src {};
    if (::fstat(in, &src) != 0) return FailErrno();

    Hold holdTarget;
    struct stat dst {};
    if (::stat(dest.c_str(), &dst) == 0) {
        if (failIfExists) return Fail(ERROR_FILE_EXISTS);
        if (S_ISDIR(dst.st_mode) || !(dst.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
        if (!holdTarget.Take(dest)) return false;
    } else if (!FolderExists(FolderOfPath(dest).empty() ? AnsiString(".") : FolderOfPath(dest))) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }

    RemoveDeadTemporaries(dest);
    AnsiString tmp = TemporaryNameBeside(dest);
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return FailOpen(tmp);
    auto abandon = [&](int err) {
        ::close(out);
        ::unlink(tmp.c_str());
        errno = err;
        return FailErrno();
    };
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (n == 0) break;
        if (!WriteAll(out, buf, static_cast<size_t>(n))) return abandon(errno);
    }
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::fchmod(out, src.st_mode & 07777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0)
        return abandon(errno);
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return FailErrno();
    }
    bool renamed =
        failIfExists ? RenameNoReplace(tmp, dest) : ::rename(tmp.c_str(), dest.c_str()) == 0;
    if (!renamed) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return err == EEXIST ? Fail(ERROR_FILE_EXISTS) : FailErrno();
    }
    SyncFolder(dest);
    return true;
}

}  // namespace platform
