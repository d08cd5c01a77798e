#include "platform/Autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kEntryMode = 0644;

void RequireValidName(const AnsiString& name) {
    if (ValidAutostartName(name)) return;
    SetLastError(ERROR_INVALID_NAME);
    RaiseLastWin32Error();
}

// One argument of an Exec value: in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash and '%' doubled (a field code otherwise).
AnsiString QuotedArgument(const AnsiString& text) {
    AnsiString out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    return out + "\"";
}

// The escapes of a string value of a desktop entry: those of the string tables (\\ \n \t \r),
// and \s for a leading blank.
AnsiString EscapedValue(const AnsiString& text) {
    AnsiString out = EscapeStringTableText(text);
    if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
    return out;
}

// Creates the missing folders of path, each 0755 whatever the umask; existing ones stay as
// they are.
void CreateFolderLevels(const AnsiString& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        AnsiString level = path.substr(0, slash);
        if (::mkdir(level.c_str(), kFolderMode) == 0) {
            if (::chmod(level.c_str(), kFolderMode) != 0) RaiseErrno();
        } else if (errno != EEXIST) {
            RaiseErrno();
        }
        if (slash == AnsiString::npos) break;
    }
}

}  // namespace

bool ValidAutostartName(const AnsiString& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

AnsiString AutostartEntryPath(const AnsiString& name, bool once) {
    RequireValidName(name);
    return AutostartFolder() + "/" + name + (once ? ".once.desktop" : ".desktop");
}

AnsiString AutostartExec(const AnsiString& name, const AnsiString& program, bool once) {
    AnsiString exec = QuotedArgument(program);
    if (once)
        exec = "/bin/sh -c " + QuotedArgument("rm -- \"$0\" 2>/dev/null && exec \"$1\"") + " " +
               QuotedArgument(AutostartEntryPath(name, true)) + " " + exec;
    return EscapedValue(exec);
}

void WriteAutostartEntry(const AnsiString& name, const AnsiString& program, bool once) {
    const AnsiString path = AutostartEntryPath(name, once);
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + EscapedValue(name) +
                              "\nExec=" + AutostartExec(name, program, once) + "\n";
    CreateFolderLevels(AutostartFolder());
    WriteFileAtomically(path, entry, kEntryMode);
}

void RemoveAutostartEntry(const AnsiString& name, bool once) {
    const AnsiString path = AutostartEntryPath(name, once);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) RaiseErrno();
}

bool ReadAutostartExec(const AnsiString& name, bool once, AnsiString& exec) {
    std::string bytes;
    if (!ReadWholeFile(AutostartEntryPath(name, once), bytes)) return false;
    bool inEntry = false;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        AnsiString line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        size_t eq = line.find('=');
        if (!inEntry || eq == AnsiString::npos || TrimRight(line.substr(0, eq)) != "Exec") continue;
        exec = TrimLeft(line.substr(eq + 1));
        return true;
    }
    return false;
}

}  // namespace platform
