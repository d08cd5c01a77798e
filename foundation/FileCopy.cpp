#include "foundation/FileCopy.h"

#include <vector>

#include "foundation/Files.h"
#include "foundation/Utilities.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

[[noreturn]] void Raise(unsigned long code) {
    SetLastError(code);
    RaiseLastWin32Error();
}

}  // namespace

int FileExistsEx(const AnsiString& path) {
    std::vector<platform::FileEntry> found;
    return platform::FindFiles(path, true, found) && !found.empty() ? 1 : 0;
}

void CopyFileExA(const AnsiString& source, const AnsiString& dest, int failIfExists) {
    if (!platform::CopyFile(source, dest, failIfExists != 0)) RaiseLastWin32Error();
}

void CopyFileExW(const WideString& source, const WideString& dest, int failIfExists) {
    CopyFileExA(WideToUtf8(source), WideToUtf8(dest), failIfExists);
}

void MoveFileExA(const AnsiString& source, const AnsiString& dest, int failIfExists) {
    platform::FileEntry entry;
    if (!platform::GetFileEntry(source, entry)) RaiseLastWin32Error();
    if (entry.Folder) Raise(ERROR_ACCESS_DENIED);  // files only, as a copy would have it
    if (failIfExists && platform::PathExists(dest)) Raise(ERROR_FILE_EXISTS);
    if (platform::RenameFile(source, dest, failIfExists == 0)) return;
    unsigned long code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) Raise(ERROR_FILE_EXISTS);
    if (code != ERROR_NOT_SAME_DEVICE) Raise(code);
    // Another file system: the old dest stays until the complete copy replaces it.
    CopyFileExA(source, dest, failIfExists);
    DeleteFileEx(source);
}

void MoveFileExW(const WideString& source, const WideString& dest, int failIfExists) {
    MoveFileExA(WideToUtf8(source), WideToUtf8(dest), failIfExists);
}

void DeleteFileExW(const WideString& file) {
    AnsiString path = WideToUtf8(file);
    if (!platform::SetFileAttributes(path, platform::FILE_ATTRIBUTE_NORMAL) ||
        !platform::DeleteFile(path))
        RaiseLastWin32Error();
}

void DeleteFiles(const AnsiString& folder, const AnsiString& mask) {
    if (!platform::ValidPath(folder)) RaiseLastWin32Error();
    if (!platform::FolderExists(folder))
        throw EWin32Error(ERROR_PATH_NOT_FOUND, Format(LoadStr(74411), folder));
    std::vector<platform::FileEntry> found;
    if (!platform::FindFiles(platform::JoinPath(folder, mask), true, found)) RaiseLastWin32Error();
    for (const auto& entry : found) {
        AnsiString file = platform::JoinPath(folder, entry.Name);
        try {
            DeleteFileEx(file);
        } catch (const EWin32Error& e) {
            throw EWin32Error(e.ErrorCode, Format(LoadStr(74412), file, e.Message));
        }
    }
}

void AdjustLocalResourceFile() {
    bool restart = false;
    try {
        AnsiString abbrev = UpperCase(LanguageAbbrev());
        AnsiString base = platform::WithoutExtension(platform::ProgramPath()) + ".";
        AnsiString module = base + abbrev, english = base + "ENG";
        bool german = !abbrev.empty() && abbrev[0] == 'D';
        if (!FileExistsEx(module) && abbrev != "ENG" && !german) {
            CopyFileExA(english, module, 0);
            restart = true;
        } else if (abbrev != "ENG" && german && FileExistsEx(module)) {
            restart = true;
        }
    } catch (const Exception& e) {
        throw Exception("Adjust Locale Resource file\n" + e.Message);
    }
    if (restart)
        throw Exception(
            "The application is now adjusted to Your national settings.\n\nTo take affect, You "
            "must restart "
            "the program ...");
}
