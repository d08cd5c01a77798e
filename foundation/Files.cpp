#include "foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "foundation/FileCopy.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

// A NUL would cut the path: error 123 before anything is touched.
void RequireValidPath(const AnsiString& path) {
    if (!platform::ValidPath(path)) RaiseLastWin32Error();
}

std::vector<platform::FileEntry> Search(const AnsiString& pattern) {
    std::vector<platform::FileEntry> found;
    if (!platform::FindFiles(pattern, true, found)) RaiseLastWin32Error();
    return found;
}

// The class library's packed file date: local time at 2-second resolution.
uint32_t PackedFileDate(int64_t unixSeconds) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(platform::UnixTimeToLocalDateTime(unixSeconds), y, mo, d, h, mi, s, ms);
    if (y < 1980) return 0;
    return static_cast<uint32_t>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2);
}

TDateTime FileDateToDateTime(uint32_t packed) {
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(static_cast<int>(packed >> 25) + 1980, (packed >> 21) & 15,
                       (packed >> 16) & 31, date))
        return 0;
    TryEncodeTime((packed >> 11) & 31, (packed >> 5) & 63, (packed & 31) * 2, 0, time);
    return date + time;
}

platform::FileEntry FindOne(const AnsiString& file) {
    std::vector<platform::FileEntry> found;
    if (!platform::FindFiles(file, true, found)) RaiseLastWin32Error();
    if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        RaiseLastWin32Error();
    }
    return found.front();
}

}  // namespace

AnsiString ApplicationFolder() {
    return platform::ProgramFolder();
}
AnsiString TemporaryDirectory() {
    return platform::TempFolder();
}
AnsiString TemporaryFolder() {
    return TemporaryDirectory();
}
AnsiString SystemFolder() {
    return platform::RootPath() + "/usr/lib";
}

AnsiString CurrentFolder() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) RaiseErrno();
    return buf;
}

void CurrentFolder(const AnsiString& folder) {
    RequireValidPath(folder);
    if (::chdir(folder.c_str()) != 0) RaiseErrno();
}

void CreateFolder(const AnsiString& folder) {
    RequireValidPath(folder);
    if (!platform::MakeFolder(folder)) {
        if (errno == ENOENT) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            RaiseLastWin32Error();
        }
        RaiseErrno();
    }
}

void DeleteFolder(const AnsiString& folder, bool keepFolder) {
    for (const auto& entry : Search(platform::JoinPath(folder, "*"))) {
        AnsiString file = platform::JoinPath(folder, entry.Name);
        if (!platform::SetFileAttributes(file, platform::FILE_ATTRIBUTE_NORMAL) ||
            !platform::DeleteFile(file))
            RaiseLastWin32Error();
    }
    if (keepFolder) return;
    if (!platform::SetFileAttributes(folder, platform::FILE_ATTRIBUTE_NORMAL))
        RaiseLastWin32Error();
    if (::rmdir(folder.c_str()) != 0) RaiseErrno();
}

void EmptyFolder(const AnsiString& folder) {
    DeleteFolder(folder, true);
}

int IsFolderEmpty(const AnsiString& folder) {
    if (!platform::FolderExists(folder)) throw Exception("Ordnername ungültig");
    std::vector<platform::FileEntry> entries;
    if (!platform::ListFolder(folder, entries)) return 1;
    return entries.empty() ? 1 : 0;
}

int MoveFileA(const AnsiString& from, const AnsiString& to) {
    if (platform::RenameFile(from, to, false)) return 1;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE || !platform::RegularFileExists(from))
        RaiseLastWin32Error();
    if (!platform::CopyFile(from, to, true)) RaiseLastWin32Error();
    if (!platform::DeleteFile(from)) RaiseLastWin32Error();
    return 1;
}

void DeleteFileEx(const AnsiString& file) {
    try {
        if (!platform::SetFileAttributes(file, platform::FILE_ATTRIBUTE_NORMAL) ||
            !platform::DeleteFile(file))
            RaiseLastWin32Error();
    } catch (Exception& e) {
        e.Message += "\n" + Format(LoadStr(74410), file);
        throw;
    }
}

void CopyFiles(const AnsiString& sourceFolder, const AnsiString& targetFolder,
               const AnsiString& mask, int createTarget, int failIfExists) {
    for (const AnsiString* path : {&sourceFolder, &targetFolder, &mask}) RequireValidPath(*path);
    if (createTarget && !platform::FolderExists(targetFolder)) {
        try {
            CreateFolder(targetFolder);
        } catch (const EWin32Error& e) {
            throw EWin32Error(e.ErrorCode, Format("Ziel-Verzeichnis erstellen\n'%s'\n%s",
                                                  targetFolder, e.Message));
        }
    }
    std::vector<platform::FileEntry> found;
    platform::FindFiles(platform::JoinPath(sourceFolder, mask), true,
                        found);  // nothing found: nothing to do
    for (const auto& entry : found) {
        AnsiString source = platform::JoinPath(sourceFolder, entry.Name);
        AnsiString target = platform::JoinPath(targetFolder, entry.Name);
        try {
            CopyFileExA(source, target, failIfExists);
        } catch (const EWin32Error& e) {
            throw EWin32Error(e.ErrorCode, Format("Datei kopieren\n'%s'\nnach\n'%s'\n%s", source,
                                                  target, e.Message));
        }
    }
}

void FileAttributesInPath(const AnsiString& folder, int attributes, const AnsiString& mask) {
    for (const auto& entry : Search(platform::JoinPath(folder, mask))) {
        if (!platform::SetFileAttributes(platform::JoinPath(folder, entry.Name),
                                         static_cast<unsigned long>(attributes)))
            RaiseLastWin32Error();
    }
}

AnsiString FindNewestFile(const AnsiString& folder, const AnsiString& mask) {
    std::vector<platform::FileEntry> found;
    platform::FindFiles(platform::JoinPath(folder, mask), true, found);
    const platform::FileEntry* newest = nullptr;
    uint32_t newestDate = 0;
    for (const auto& entry : found) {
        uint32_t date = PackedFileDate(entry.ModifiedSeconds);
        if (!newest || date > newestDate) {
            newest = &entry;
            newestDate = date;
        }
    }
    return folder + "/" + (newest ? newest->Name : AnsiString());
}

TDateTime FileDateTime(const AnsiString& file) {
    return FileDateToDateTime(PackedFileDate(FindOne(file).ModifiedSeconds));
}

int64_t FileSize(const AnsiString& file) {
    return static_cast<int64_t>(FindOne(file).Size);
}

int IsFileInUse(const AnsiString& file) {
    int fd = platform::OpenFile(file, platform::FileAccess::Read, platform::FileShare::None,
                                platform::OPEN_EXISTING);
    if (fd < 0) return 1;
    platform::CloseFile(fd);
    return 0;
}

AnsiString ShortPathName(const AnsiString& file) {
    RequireValidPath(file);
    if (!platform::PathExists(file)) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
            RaiseLastWin32Error();
        }
        ::close(fd);
        if (::unlink(file.c_str()) != 0) RaiseErrno();
    }
    return file;
}
