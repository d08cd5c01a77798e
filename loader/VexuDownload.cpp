// The VEXU files of a terminal: each new file is downloaded into a folder of the dialogue's own,
// given the terminal's time, flushed, moved into the transfer folder and only then archived.
#include <fcntl.h>
#include <limits.h>

#include <cstring>

#include "foundation/ExceptionEx.h"
#include "foundation/TFile.h"
#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "loader/internal/LoaderParts.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/StringTable.h"

using loader_internal::ChangeRecord;
using platform::MemTable;

namespace {

// The name as the messages show it: in the terminals' code page ("?" for what it lacks), its
// control characters as "\xNN".
AnsiString ShownName(const WideString& name) {
    return Cp1252ToUtf8(Utf8ToCp1252(KommShownFileName(name)));
}

// Names the link refuses ("/", "\", control characters, "." or "..") and names too long for a
// folder entry.
bool StorableName(const WideString& name) {
    return KommValidFileName(name) && WideToUtf8(name).size() <= NAME_MAX;
}

void CreateEmptyFile(const AnsiString& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) RaiseErrno();
    fd.Close();
}

// The terminal's time stamp (Unix seconds, no zone shift) as the local last-write time; the
// data and the time reach the disk before the file is moved.
void SetFileTimeAndFlush(const AnsiString& path, uint32_t unixTime) {
    TFile file(path, 0x11, 3);
    TDateTime time = Now();
    try {
        time = UnixTimeToTDateTime(unixTime);
    } catch (const Exception&) {
    }
    file.LastWriteTime(time);
    file.Flush();
    file.Close();
}

void FetchEntry(LoaderThread* thread, const loader_internal::ThreadParts& parts,
                const KommDirEntry& entry, const AnsiString& localFolder,
                const AnsiString& transferFolder, const AnsiString& deviceId, int wide) {
    TKommConnection& conn = *parts.connection;
    const WideString name = KommDirEntryName(entry, wide);
    const AnsiString shown = ShownName(name);
    const uint32_t size = entry.Size;
    if (!StorableName(name)) {
        // Reported like an unreadable entry: the walk goes on with the next file.
        // "Ungültiger Dateiname vom Terminal: '%s'"
        ThreadExceptionMessage(Format(LoadStr(61000), shown), thread, deviceId);
        return;
    }
    ThreadMessage(Format(LoadStr(50039), shown, size), thread, deviceId);
    const AnsiString local = platform::JoinPath(localFolder, WideToUtf8(name));
    if (size == 0)
        CreateEmptyFile(local);  // the sized read cannot fetch an empty file
    else
        KommDownloadFileSized(conn, name, static_cast<int>(size), localFolder, UploadProgress,
                              parts.progressThread, wide);
    SetFileTimeAndFlush(local, entry.Time);
    MoveFileExW(Utf8ToWide(local), Utf8ToWide(platform::JoinPath(transferFolder, WideToUtf8(name))),
                0);
    if (!KommArchiveFile(conn, name, wide))
        throw EKommunikation(LoadStr(50041), conn);  // "VEXU-Datei archivieren"
    ThreadMessage(Format(LoadStr(50042), shown), thread, deviceId);
}

}  // namespace

void UploadProgress(int, TThreadEx* thread) {
    if (auto* polling = dynamic_cast<ScLoaderThread*>(thread)) polling->SyncNoErrors("");
}

void DownloadVexuFiles(LoaderThread* thread, const AnsiString& transferFolder, int full,
                       const AnsiString& deviceId, int wideNames) {
    const loader_internal::ThreadParts parts = loader_internal::PartsOf(thread);
    TKommConnection& conn = *parts.connection;

    ThreadMessage(Format(LoadStr(50037)), thread, deviceId);  // "VEXU-Dateien herunterladen ..."
    if (full)
        ChangeRecord(parts,
                     [](MemTable& t) { t.FieldByName("DownLoadBegin").SetAsDateTime(Now()); });

    if (transferFolder.empty()) throw Exception(LoadStr(50006));
    if (!platform::FolderExists(transferFolder))
        throw Exception(Format(LoadStr(50007), transferFolder));

    const loader_internal::DialogueFolder localFolder(parts.downloadFolder);
    KommDirEntry entry{};
    int found = 0;
    if (!KommFindFirst(conn, reinterpret_cast<char*>(&entry), sizeof entry, &found, wideNames))
        throw EKommunikation(LoadStr(50038), conn);  // "Erste VEXU-Datei ermitteln"
    if (!found) {
        ThreadMessage(Format(LoadStr(50045)), thread, deviceId);  // "Keine VEXU-Dateien ..."
    } else {
        while (found) {
            if (entry.Flag == 0) {
                try {
                    FetchEntry(thread, parts, entry, localFolder.Path(), transferFolder, deviceId,
                               wideNames);
                } catch (const EConvertError& e) {
                    ThreadExceptionMessage(Format("%s", e.Message), thread, deviceId);
                }
            }
            if (!KommFindNext(conn, reinterpret_cast<char*>(&entry), sizeof entry, &found,
                              wideNames))
                throw EKommunikation(LoadStr(50043), conn);  // "Nächste VEXU-Datei ermitteln"
        }
        ThreadMessage(Format(LoadStr(50044)), thread, deviceId);  // "... herunterladen - Ok !"
    }
    if (full)
        ChangeRecord(
            parts, [](MemTable& t) { t.FieldByName("LastCompleteDownLoad").SetAsDateTime(Now()); });
    ThreadMessageBreak(thread);
}
