// The files of the update folder, found whatever the case of their letters.
#include "loader/UpdateFolder.h"

#include "platform/FileSystem.h"
#include "platform/Locations.h"

using platform::JoinPath;

AnsiString FindWhateverCase(const AnsiString& folder, const std::vector<AnsiString>& names) {
    AnsiString path = folder;
    size_t left = names.size();
    for (const AnsiString& name : names) {
        const bool wantFolder = --left > 0;
        platform::FileEntry entry;
        const AnsiString exact = JoinPath(path, name);
        if (platform::GetFileEntry(exact, entry) && entry.Folder == wantFolder) {
            path = exact;
            continue;
        }
        std::vector<platform::FileEntry> entries;
        if (!platform::ListFolder(path, entries)) return "";
        AnsiString match;
        for (const platform::FileEntry& e : entries) {
            if (e.Folder != wantFolder || !SameText(e.Name, name)) continue;
            if (!match.empty()) return "";  // which one Windows would open is not known
            match = e.Name;
        }
        if (match.empty()) return "";
        path = JoinPath(path, match);
    }
    return path;
}
