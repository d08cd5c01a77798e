#include "platform/MountTable.h"

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"

namespace platform {

namespace {

class SystemMountTable : public MountTable {
  public:
    std::vector<MountEntry> Entries() override {
        std::string text;
        if (!ReadWholeFile("/proc/self/mountinfo", text)) RaiseLastWin32Error();
        return ParseMountInfo(text);
    }
};

SystemMountTable gSystemTable;
std::atomic<MountTable*> gTable{&gSystemTable};

// "\040" and its kin (blank, tab, line feed, backslash) as the characters they stand for.
AnsiString Unescaped(const std::string& field) {
    AnsiString out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

AnsiString WithoutTrailingSlashes(AnsiString folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

MountTable& Mounts() {
    return *gTable.load();
}

void SetMountTable(MountTable* table) {
    gTable.store(table ? table : &gSystemTable);
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields] - type source ...
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;) f.push_back(word);
        size_t separator = 6;
        while (separator < f.size() && f[separator] != "-") ++separator;
        if (f.size() < 5 || separator + 2 >= f.size()) continue;
        entries.push_back(
            {Unescaped(f[separator + 2]), Unescaped(f[4]), Unescaped(f[separator + 1])});
    }
    return entries;
}

bool FindMount(const AnsiString& folder, MountEntry& entry) {
    const AnsiString given = WithoutTrailingSlashes(folder);
    AnsiString real;
    if (ValidPath(given)) {
        std::unique_ptr<char, decltype(&::free)> resolved(::realpath(given.c_str(), nullptr),
                                                          &::free);
        if (resolved) real = resolved.get();
    }
    bool found = false;
    for (MountEntry& e : Mounts().Entries()) {
        const AnsiString point = WithoutTrailingSlashes(e.MountPoint);
        if (point == given || (!real.empty() && point == real)) {
            entry = std::move(e);
            found = true;
        }
    }
    return found;
}

ScriptedMountTable::ScriptedMountTable() {
    SetMountTable(this);
}

ScriptedMountTable::~ScriptedMountTable() {
    if (&Mounts() == this) SetMountTable(nullptr);
}

}  // namespace platform
