/*
 * Keeps a registry-style store on disk: each key is a folder under a machine or user hive folder,
 * and its values are lines in a text file inside that folder. An HKEY is a heap KeyObject whose
 * pointer sits in a global set under a mutex. Each KeyObject remembers the device and inode of its
 * folder, so Resolve and CheckAlive can report a key that was deleted or replaced since it was
 * opened. Every change takes an exclusive per-hive lock file, which a thread may take again while
 * it already holds it, and then loads, edits and rewrites the values file as a whole. Deleting and
 * restoring move whole trees aside under hidden ".deleted-" names with a single rename, then
 * remove them. Who may change a key follows its folder's mode bits and whether the caller counts
 * as an administrator.
 */
#include "platform/RegistryStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "platform/ThreadOwned.h"
#include "platform/WinError.h"

namespace {

constexpr unsigned long kDelete = 0x10000;
constexpr unsigned long kWriteDac = 0x40000;
constexpr unsigned long kWriteOwner = 0x80000;
// An access mask that asks for any of these bits asks to change the key, so OpenOrCreate then also
// requires MayChange on the key's folder.
constexpr unsigned long kChangeRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner;
// The file names inside a key folder all start with '.'. EscapeKeyName escapes a leading '.', so
// no key folder can take these names, and ListSubKeys never lists them.
constexpr const char* kValuesFile = "/.values";
constexpr const char* kLockFile = "/.lock";
constexpr const char* kTrashPrefix = ".deleted-";

enum class Hive { Machine, User };

// The root folder of each hive comes from Locations; the hive folder itself is the key behind
// HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
AnsiString HiveFolder(Hive hive) {
    return hive == Hive::Machine ? platform::MachineRegistryFolder()
                                 : platform::UserRegistryFolder();
}

// Reads errno at the time of the call, so it must run before anything else can change errno.
long ErrnoCode() {
    return static_cast<long>(WinErrorFromErrno(errno));
}

// ---- names on disk ----

const char kHex[] = "0123456789ABCDEF";

// Accepts digits in either case and gives -1 for anything else; every caller treats -1 as
// malformed input.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Turns a key name into a single folder name. '/', '%', control bytes, DEL and a leading '.'
// become %XX in uppercase hex; for example ".a/b" becomes "%2Ea%2Fb". This keeps a name from
// forming a path or a hidden file.
AnsiString EscapeKeyName(const AnsiString& name) {
    AnsiString out;
    for (size_t i = 0; i < name.size(); ++i) {
        auto u = static_cast<unsigned char>(name[i]);
        if (u == '/' || u == '%' || u < 0x20 || u == 0x7F || (i == 0 && u == '.')) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += name[i];
        }
    }
    return out;
}

// Reverses EscapeKeyName. It fails on a '%' without two hex digits after it, and on a name that
// comes out empty. Bytes that were not escaped are copied as they are.
bool UnescapeKeyName(const AnsiString& file, AnsiString& name) {
    name.clear();
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '%') {
            name += file[i];
            continue;
        }
        // For "%2E" (size 3), i is 0 and i + 2 is 2, which is inside the text; "%2" fails.
        if (i + 2 >= file.size()) return false;
        int hi = HexDigit(file[i + 1]), lo = HexDigit(file[i + 2]);
        if (hi < 0 || lo < 0) return false;
        name += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return !name.empty();
}

// Splits on backslashes and drops empty parts, so "\\A\\\\B\\" gives {"A", "B"} and "" gives no
// parts at all. The loop ends once end reaches the size and start moves past it.
std::vector<AnsiString> SplitKeyPath(const AnsiString& path) {
    std::vector<AnsiString> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == AnsiString::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// lstat is used, so a symbolic link to a folder does not count as a key.
bool IsKeyFolder(const AnsiString& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The subkeys of a key folder: {name, folder name}, sorted without regard to case.
std::vector<std::pair<AnsiString, AnsiString>> ListSubKeys(const AnsiString& folder) {
    std::vector<std::pair<AnsiString, AnsiString>> keys;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return keys;
    while (dirent* entry = ::readdir(dir)) {
        AnsiString file = entry->d_name, name;
        // Names starting with '.' are never keys: this skips ".", "..", the values and lock files,
        // and trash folders. A file name that does not unescape is skipped too.
        if (file.empty() || file[0] == '.' || !UnescapeKeyName(file, name)) continue;
        if (IsKeyFolder(folder + "/" + file)) keys.emplace_back(name, file);
    }
    ::closedir(dir);
    // The sort ignores case first, then breaks ties by byte order, so names that differ only in
    // case keep a fixed order. RegEnumKeyEx indexes depend on this order.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        int c = CompareText(a.first, b.first);
        return c != 0 ? c < 0 : a.first < b.first;
    });
    return keys;
}

// First tries the folder with the exactly escaped name, then falls back to a case-insensitive
// scan. So "Foo" finds a folder named "foo", and with several case variants the first one in
// sorted order wins.
bool FindSubKey(const AnsiString& folder, const AnsiString& name, AnsiString& path) {
    AnsiString direct = folder + "/" + EscapeKeyName(name);
    if (IsKeyFolder(direct)) {
        path = direct;
        return true;
    }
    for (const auto& [keyName, file] : ListSubKeys(folder)) {
        if (SameText(keyName, name)) {
            path = folder + "/" + file;
            return true;
        }
    }
    return false;
}

// ---- values file ----

struct Value {
    // type holds the REG_* number. data holds the raw bytes; for REG_DWORD those are 4 bytes with
    // the lowest byte first.
    AnsiString name;
    unsigned long type;
    std::string data;
};

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    auto u = static_cast<unsigned char>(s[i]);
    // The lead byte sets the expected length. Then each following byte must have the 10xxxxxx
    // form, and a sequence cut off by the end of the string gives 0.
    size_t n = u >= 0xF0 && u <= 0xF4 ? 4 : u >= 0xE0 ? 3 : u >= 0xC2 && u < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// Makes text fit between quotes on one line. Backslash, quote, NUL, LF, CR and TAB get
// two-character escapes. Other control bytes, DEL and bytes that are not part of a valid UTF-8
// sequence become \xHH, while valid UTF-8 is copied unchanged. ParseQuoted reverses this.
std::string EscapeText(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto u = static_cast<unsigned char>(s[i]);
        switch (u) {
            case '\\':
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case 0:
                out += "\\0";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (u >= 0x80) {
            if (size_t n = Utf8SequenceLength(s, i)) {
                out.append(s, i, n);
                // n - 1 and not n, because the loop's ++i steps over the last byte of the
                // sequence.
                i += n - 1;
                continue;
            }
        } else if (u >= 0x20 && u != 0x7F) {
            out += s[i];
            continue;
        }
        // Reached for control bytes, DEL and high bytes outside a valid sequence; for example byte
        // 0x01 is written as \x01.
        out += "\\x";
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
    return out;
}

// Reads a quoted, escaped text at line[pos] ('"' expected); pos ends behind the closing quote.
bool ParseQuoted(const std::string& line, size_t& pos, std::string& out) {
    out.clear();
    if (pos >= line.size() || line[pos] != '"') return false;
    // Starts just behind the opening quote. A quote that was escaped never reaches the check for
    // the closing quote, because the backslash branch handles it.
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end of the line leaves the text unfinished.
        if (++pos >= line.size()) return false;
        switch (line[pos]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case '0':
                out += '\0';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // Needs both hex digits inside the line; an unknown escape letter fails at
                // default.
                if (pos + 2 >= line.size()) return false;
                int hi = HexDigit(line[pos + 1]), lo = HexDigit(line[pos + 2]);
                if (hi < 0 || lo < 0) return false;
                out += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default:
                return false;
        }
    }
    // No closing quote was found.
    return false;
}

// Reads two-digit hex bytes separated by commas, with blanks allowed around them; " 0a, FF" gives
// bytes 0x0A 0xFF. Blank or empty text gives zero bytes, while a trailing comma or a single digit
// fails.
bool ParseHexBytes(const std::string& text, std::string& out) {
    out.clear();
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skipBlanks();
    if (i == text.size()) return true;
    for (;;) {
        skipBlanks();
        if (i + 1 >= text.size()) return false;
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        skipBlanks();
        if (i == text.size()) return true;
        if (text[i++] != ',') return false;
    }
}

// Reads one line of the form "name"=kind:rest. The kinds are sz and expand_sz (quoted text), dword
// (1 to 8 hex digits), hex (REG_BINARY) and hex(N) (any type number N as bytes). For example
// "a"=dword:2a stores the bytes 2A 00 00 00.
bool ParseValueLine(const std::string& line, Value& v) {
    size_t pos = 0;
    if (!ParseQuoted(line, pos, v.name) || pos >= line.size() || line[pos] != '=') return false;
    // The colon is searched only behind the '=', so a colon inside the quoted name does no harm.
    size_t colon = line.find(':', ++pos);
    if (colon == std::string::npos) return false;
    std::string kind = line.substr(pos, colon - pos), rest = line.substr(colon + 1);
    if (kind == "sz" || kind == "expand_sz") {
        v.type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
        size_t p = 0;
        // p must reach the end of rest, so text after the closing quote makes the line invalid.
        return ParseQuoted(rest, p, v.data) && p == rest.size();
    }
    if (kind == "dword") {
        // At most 8 digits, so n cannot overflow 32 bits.
        if (rest.empty() || rest.size() > 8) return false;
        uint32_t n = 0;
        for (char c : rest) {
            int d = HexDigit(c);
            if (d < 0) return false;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v.type = REG_DWORD;
        v.data.clear();
        for (int k = 0; k < 4; ++k) v.data += static_cast<char>((n >> (8 * k)) & 0xFF);
        return true;
    }
    if (kind == "hex") {
        v.type = REG_BINARY;
        return ParseHexBytes(rest, v.data);
    }
    if (kind.size() > 5 && kind.compare(0, 4, "hex(") == 0 && kind.back() == ')') {
        std::string number = kind.substr(4, kind.size() - 5);
        // Decimal digits only, at most 10 of them, so stoull cannot throw, and the next check
        // keeps the type within 32 bits.
        if (number.empty() || number.size() > 10 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long long type = std::stoull(number);
        if (type > 0xFFFFFFFFull) return false;
        v.type = static_cast<unsigned long>(type);
        return ParseHexBytes(rest, v.data);
    }
    return false;
}

// Writes values in the line format that ParseValueLine reads, one line per value and in vector
// order. The hex it writes is lowercase; the parser accepts either case.
std::string Serialize(const std::vector<Value>& values) {
    std::string out;
    for (const Value& v : values) {
        out += '"' + EscapeText(v.name) + "\"=";
        if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
            out += (v.type == REG_SZ ? "sz:\"" : "expand_sz:\"") + EscapeText(v.data) + '"';
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t n = 0;
            for (int k = 3; k >= 0; --k) n = n << 8 | static_cast<unsigned char>(v.data[k]);
            out += "dword:";
            for (int shift = 28; shift >= 0; shift -= 4)
                out += "0123456789abcdef"[(n >> shift) & 15];
        } else {
            // REG_BINARY uses plain "hex:". Every other type carries its number in hex(N), so the
            // type is kept on reload.
            out += v.type == REG_BINARY ? "hex:" : "hex(" + std::to_string(v.type) + "):";
            for (size_t i = 0; i < v.data.size(); ++i) {
                auto u = static_cast<unsigned char>(v.data[i]);
                if (i) out += ',';
                out += "0123456789abcdef"[u >> 4];
                out += "0123456789abcdef"[u & 15];
            }
        }
        out += '\n';
    }
    return out;
}

// The line at start (without its CR LF or LF); start moves behind it. False at the end.
bool NextLine(const std::string& text, size_t& start, std::string& line) {
    if (start >= text.size()) return false;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line = text.substr(start, end - start);
    start = end + 1;
    // Dropping the CR lets files with CR LF line ends parse like LF files. A last line without a
    // newline is still returned.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// A key without a values file has no values and returns 0. Blank lines and lines starting with ';'
// or '#' are skipped, and one bad line fails the whole key with ERROR_BADKEY.
long LoadValues(const AnsiString& folder, std::vector<Value>& values) {
    values.clear();
    std::string text;
    if (!platform::ReadWholeFile(folder + kValuesFile, text)) {
        unsigned long code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND ? 0 : static_cast<long>(code);
    }
    size_t start = 0;
    std::string line;
    while (NextLine(text, start, line)) {
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        Value v;
        if (!ParseValueLine(line, v)) return ERROR_BADKEY;
        values.push_back(std::move(v));
    }
    return 0;
}

// A case-insensitive linear search that returns the first match, or -1 when there is none.
int FindValue(const std::vector<Value>& values, const AnsiString& name) {
    for (size_t i = 0; i < values.size(); ++i)
        if (SameText(values[i].name, name)) return static_cast<int>(i);
    return -1;
}

// A group-writable folder marks a key that RegOpenKeyToGroup opened to the registry group.
bool IsOpenToGroup(const AnsiString& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWGRP);
}

// A machine key that only administrators may open (RegRestrictToAdministrators).
bool IsForAdministrators(Hive hive, const AnsiString& folder) {
    struct stat st {};
    // No group or other bits at all; this never holds in the user hive.
    return hive == Hive::Machine && ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

// Picks the file mode from the key. The user hive and keys only administrators may open get 0600,
// keys open to the group get 0664, and all others get 0644.
long SaveValues(Hive hive, const AnsiString& folder, const std::vector<Value>& values) {
    AnsiString path = folder + kValuesFile;
    mode_t mode = hive == Hive::User || IsForAdministrators(hive, folder) ? 0600
                  : IsOpenToGroup(folder)                                 ? 0664
                                                                          : 0644;
    // A new file gets its mode before it holds anything; the atomic save keeps that mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        (void)::fchmod(fd, mode);
        ::close(fd);
    } else if (errno != EEXIST) {
        return ErrnoCode();
    }
    try {
        // Its exceptions become error numbers, and an exception without a code becomes
        // ERROR_WRITE_FAULT.
        platform::WriteFileAtomically(path, Serialize(values));
    } catch (const EWin32Error& e) {
        return static_cast<long>(e.ErrorCode ? e.ErrorCode : ERROR_WRITE_FAULT);
    }
    return 0;
}

// ---- rights ----

std::mutex gAdminMutex;
// Set by SetRegistryAdministratorTest and read under gAdminMutex; while it is empty,
// RegistryCallerIsAdministrator checks for euid 0.
std::function<bool()> gAdminTest;

// Anything in the user hive may be changed. A machine key needs an administrator, or a folder that
// is open to the group.
bool MayChange(Hive hive, const AnsiString& folder) {
    return hive == Hive::User || platform::RegistryCallerIsAdministrator() || IsOpenToGroup(folder);
}

// ---- hive lock, re-entrant per thread ----

struct HeldLock {
    // How often this thread holds the lock. Erasing the entry when depth falls to 0 destroys the
    // FileLock.
    int depth = 0;
    std::unique_ptr<platform::FileLock> lock;
};
struct HeldLocks {
    std::map<AnsiString, HeldLock> held;
};
// The map is per thread and keyed by hive folder, so a nested HiveLock in the same thread only
// raises the depth instead of waiting on the thread's own lock.
std::map<AnsiString, HeldLock>& HeldHiveLocks() {
    return platform::ThreadOwned<HeldLocks, HeldLocks>().held;
}

// Creates the hive folder and its parents when they are missing. The machine hive ends at 0755 and
// the user hive at 0700, and an EEXIST from a concurrent creator counts as success.
long EnsureHive(Hive hive, const AnsiString& folder) {
    if (IsKeyFolder(folder)) return 0;
    AnsiString parent = folder.substr(0, folder.rfind('/'));
    if (!parent.empty() && !platform::CreateFolders(parent))
        return static_cast<long>(GetLastError());
    if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? 0 : ErrnoCode();
    (void)::chmod(folder.c_str(), hive == Hive::Machine ? 0755 : 0700);
    return 0;
}

// folder is set even on failure. When the hive is already held, only the depth grows. Otherwise
// the hive folder is ensured and the lock file is created with its mode before it is locked.
long AcquireHive(Hive hive, AnsiString& folder) {
    folder = HiveFolder(hive);
    auto& held = HeldHiveLocks();
    auto it = held.find(folder);
    if (it != held.end()) {
        ++it->second.depth;
        return 0;
    }
    if (long e = EnsureHive(hive, folder)) return e;
    AnsiString lockPath = folder + kLockFile;
    int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // When the lock file already exists, the open fails and is ignored; FileLock opens the
    // existing file.
    if (fd >= 0) {
        (void)::fchmod(fd, hive == Hive::Machine ? 0644 : 0600);
        ::close(fd);
    }
    try {
        auto lock = std::make_unique<platform::FileLock>(lockPath, platform::FileLock::Exclusive);
        // The entry is added only after the lock is obtained, so a failed attempt leaves nothing
        // for ReleaseHive to undo.
        held[folder] = HeldLock{1, std::move(lock)};
    } catch (const EWin32Error& e) {
        return static_cast<long>(e.ErrorCode ? e.ErrorCode : ERROR_ACCESS_DENIED);
    }
    return 0;
}

// A folder this thread does not hold is ignored.
void ReleaseHive(const AnsiString& folder) {
    auto& held = HeldHiveLocks();
    auto it = held.find(folder);
    if (it != held.end() && --it->second.depth == 0) held.erase(it);
}

// Holds the hive lock for one scope. The destructor releases only what the constructor obtained,
// and callers must check Error() before they touch the hive.
class HiveLock {
  public:
    // folder_ is declared before error_, so it is already constructed when AcquireHive writes to
    // it; swapping the two fields would break this.
    explicit HiveLock(Hive hive) : error_(AcquireHive(hive, folder_)) {}
    ~HiveLock() {
        if (error_ == 0) ReleaseHive(folder_);
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    long Error() const { return error_; }

  private:
    AnsiString folder_;
    long error_;
};

// ---- handles ----

struct KeyObject {
    // dev and ino identify the folder as it was when opened. access is the mask the key was opened
    // with and is checked by each call.
    Hive hive;
    AnsiString folder;
    REGSAM access;
    dev_t dev;
    ino_t ino;
};

std::mutex gHandlesMutex;
// Each live HKEY other than a root is a pointer in this set. A pointer outside the set is never
// dereferenced by Resolve.
std::unordered_set<KeyObject*> gHandles;

// A copy of a handle's data, taken under gHandlesMutex so that the rest of a call runs without
// holding it. root marks a hive root, which has no dev or ino.
struct KeyRef {
    Hive hive = Hive::Machine;
    AnsiString folder;
    REGSAM access = 0;
    bool root = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Whether the key still is the one that was opened.
long CheckAlive(const KeyRef& ref) {
    // Hive roots never count as deleted.
    if (ref.root) return 0;
    struct stat st {};
    // A folder that is gone, or that was replaced (RegRestoreKey exchanges folders), no longer
    // matches the dev and ino and is reported deleted.
    if (::lstat(ref.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != ref.dev ||
        st.st_ino != ref.ino)
        return ERROR_KEY_DELETED;
    return 0;
}

long Resolve(HKEY key, KeyRef& ref) {
    // The two hive roots act as handles with full access; HKEY_CLASSES_ROOT is refused.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        ref.hive = key == HKEY_LOCAL_MACHINE ? Hive::Machine : Hive::User;
        ref.folder = HiveFolder(ref.hive);
        ref.access = KEY_ALL_ACCESS;
        ref.root = true;
        return 0;
    }
    if (key == HKEY_CLASSES_ROOT) return ERROR_NOT_SUPPORTED;
    {
        std::lock_guard lock(gHandlesMutex);
        auto* object = static_cast<KeyObject*>(key);
        // Membership is checked before any field is read, so a closed or unknown handle gives
        // ERROR_INVALID_HANDLE.
        if (!key || !gHandles.count(object)) return ERROR_INVALID_HANDLE;
        ref.hive = object->hive;
        ref.folder = object->folder;
        ref.access = object->access;
        ref.dev = object->dev;
        ref.ino = object->ino;
        ref.root = false;
    }
    // The identity check runs after the mutex is released, on the copied data.
    return CheckAlive(ref);
}

// Records the folder's current identity. The new KeyObject belongs to the caller's handle until
// RegCloseKey deletes it.
long NewHandle(const KeyRef& start, const AnsiString& folder, REGSAM access, HKEY* result) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return ErrnoCode();
    auto* object = new KeyObject{start.hive, folder, access, st.st_dev, st.st_ino};
    std::lock_guard lock(gHandlesMutex);
    gHandles.insert(object);
    *result = object;
    return 0;
}

// Follows each part with a case-insensitive match, and refuses keys only administrators may open
// to other callers. At the first missing part it stops with ERROR_FILE_NOT_FOUND.
long WalkExisting(const KeyRef& start, const std::vector<AnsiString>& parts, AnsiString& folder) {
    folder = start.folder;
    for (const AnsiString& part : parts) {
        AnsiString next;
        if (!FindSubKey(folder, part, next)) return ERROR_FILE_NOT_FOUND;
        if (IsForAdministrators(start.hive, next) && !platform::RegistryCallerIsAdministrator())
            return ERROR_ACCESS_DENIED;
        folder = next;
    }
    return 0;
}

// A new key takes its openness from its parent. Under a group-writable machine parent it gets
// 02775 and the parent's group, under a user-hive or admin-only parent it gets 0700, and otherwise
// 0755. For example, a machine parent with mode 0755 gives 0755.
long MakeKeyFolder(Hive hive, const AnsiString& parent, const AnsiString& name,
                   AnsiString& folder) {
    folder = parent + "/" + EscapeKeyName(name);
    struct stat parentStat {};
    if (::stat(parent.c_str(), &parentStat) != 0) return ErrnoCode();
    bool open = hive == Hive::Machine && (parentStat.st_mode & S_IWGRP);
    bool closed = hive == Hive::User || (parentStat.st_mode & 077) == 0;
    // Made with 0700 and widened after, so the folder is never wider than intended in between. An
    // existing folder is an error here.
    if (::mkdir(folder.c_str(), 0700) != 0) return ErrnoCode();
    if (open) (void)::chown(folder.c_str(), static_cast<uid_t>(-1), parentStat.st_gid);
    (void)::chmod(folder.c_str(), open ? 02775 : closed ? 0700 : 0755);
    return 0;
}

// The first walk runs without the lock. Only when a part is missing and create is set does it lock
// the hive and walk again from the start, because parts may have appeared in the meantime.
long OpenOrCreate(HKEY key, const AnsiString& subKey, REGSAM access, HKEY* result, bool create,
                  unsigned long* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyRef start;
    if (long e = Resolve(key, start)) return e;
    std::vector<AnsiString> parts = SplitKeyPath(subKey);
    // Preset to REG_OPENED_EXISTING_KEY, and switched to created as soon as any part is made.
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    // An empty path on a root gives back the root itself, which RegCloseKey ignores. An empty path
    // on an opened key yields a new handle to the same folder.
    if (parts.empty() && start.root) {
        if ((access & kChangeRights) && !MayChange(start.hive, start.folder))
            return ERROR_ACCESS_DENIED;
        *result = key;
        return 0;
    }
    AnsiString folder;
    long e = WalkExisting(start, parts, folder);
    std::unique_ptr<HiveLock> lock;
    if (e == ERROR_FILE_NOT_FOUND && create) {
        lock = std::make_unique<HiveLock>(start.hive);
        if (lock->Error()) return lock->Error();
        // The starting key may have been deleted between Resolve and taking the lock.
        if ((e = CheckAlive(start))) return e;
        folder = start.folder;
        e = 0;
        for (const AnsiString& part : parts) {
            AnsiString next;
            if (!FindSubKey(folder, part, next)) {
                // Creating needs KEY_CREATE_SUB_KEY on the starting handle and the right to change
                // each parent that gets a new child.
                if (!(start.access & KEY_CREATE_SUB_KEY) || !MayChange(start.hive, folder))
                    return ERROR_ACCESS_DENIED;
                if ((e = MakeKeyFolder(start.hive, folder, part, next))) return e;
                if (disposition) *disposition = REG_CREATED_NEW_KEY;
            }
            folder = next;
        }
    }
    if (e) return e;
    // Rights to change that were asked for at open are checked against the final folder.
    if ((access & kChangeRights) && !MayChange(start.hive, folder)) return ERROR_ACCESS_DENIED;
    return NewHandle(start, folder, access, result);
}

// Together with the pid, this makes trash and temporary names unique within the process.
std::atomic<unsigned> gTrashCounter{0};

// Removes every ".deleted-" entry in the folder, including ones left by earlier failed calls.
// Errors are ignored, so leftovers stay for the next clean-up.
void RemoveTrash(const AnsiString& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<AnsiString> trash;
    while (dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, kTrashPrefix, std::strlen(kTrashPrefix)) == 0)
            trash.push_back(folder + "/" + entry->d_name);
    ::closedir(dir);
    for (const AnsiString& path : trash) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

// The part before the last '/', so "/a/b" gives "/a". A path without '/' comes back whole.
AnsiString ParentFolder(const AnsiString& folder) {
    return folder.substr(0, folder.rfind('/'));
}

// Gives 100-nanosecond ticks since 1601. An mtime of 1 s and 0 ns gives (1 + 11644473600) *
// 10000000 = 116444736010000000.
uint64_t FileTimeOf(const struct stat& st) {
    const uint64_t kEpochDelta = 11644473600ull;  // 1601-01-01 .. 1970-01-01 in seconds
    return (static_cast<uint64_t>(st.st_mtim.tv_sec) + kEpochDelta) * 10000000ull +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}

long CopyName(const AnsiString& name, char* buffer, unsigned long* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    // The buffer must hold the terminating NUL: with *size 4, "abcd" gives ERROR_MORE_DATA and
    // leaves *size unchanged. On success *size is the length without the NUL.
    if (!buffer || *size < name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<unsigned long>(name.size());
    return 0;
}

// With both size and data null it succeeds, so a caller can ask for the type only. With null data
// it reports the size needed, and a buffer that is too small gets the needed size with
// ERROR_MORE_DATA.
long CopyData(const std::string& bytes, void* data, unsigned long* size) {
    if (!size) return data ? long{ERROR_INVALID_PARAMETER} : 0;
    unsigned long needed = static_cast<unsigned long>(bytes.size());
    if (!data) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return 0;
}

// Changes the values of a key in one cycle under the hive's lock; change returns an error
// number, and only 0 saves.
long ChangeValues(HKEY key, const std::function<long(std::vector<Value>&)>& change) {
    // Rights are checked before the lock. After the lock the key is checked again, in case it was
    // deleted while this call waited.
    KeyRef ref;
    if (long e = Resolve(key, ref)) return e;
    if (!(ref.access & KEY_SET_VALUE) || !MayChange(ref.hive, ref.folder))
        return ERROR_ACCESS_DENIED;
    HiveLock lock(ref.hive);
    if (lock.Error()) return lock.Error();
    if (long e = CheckAlive(ref)) return e;
    // AcquireHive ensures the hive folder only on the thread's first acquisition, so a root
    // reached inside a nested lock may still lack it.
    if (ref.root) (void)EnsureHive(ref.hive, ref.folder);
    std::vector<Value> values;
    if (long e = LoadValues(ref.folder, values)) return e;
    // A failing change returns before saving, so the file stays as it was.
    if (long e = change(values)) return e;
    return SaveValues(ref.hive, ref.folder, values);
}

// ---- saved keys ----
//
// A saved key is one text file: the line ";taldo-registry-key", then every key of the tree,
// parents before their children, as a line ["path"] (the path below the saved key, "" for the
// key itself, escaped as a value name; " administrators" after it for a key that only they may
// open) followed by its values in the lines of a values file.

constexpr const char* kSavedKeyHeader = ";taldo-registry-key";
// Follows the closing ']' directly, leading space included.
constexpr const char* kForAdministrators = " administrators";

struct SavedKey {
    AnsiString path;  // below the saved key, "\"-separated
    std::vector<Value> values;
    // Set for a key that only administrators may open; BuildTree gives such keys mode 0700.
    bool forAdministrators = false;
};

// Walks depth-first, each key before its subkeys and siblings in ListSubKeys order, which is the
// parent-first order ParseTree demands. A key whose values do not parse stops the whole save.
long CollectTree(const AnsiString& folder, const AnsiString& path, std::vector<SavedKey>& keys) {
    SavedKey key{path, {}, IsForAdministrators(Hive::Machine, folder)};
    if (long e = LoadValues(folder, key.values)) return e;
    keys.push_back(std::move(key));
    for (const auto& [name, file] : ListSubKeys(folder))
        if (long e =
                CollectTree(folder + "/" + file, path.empty() ? name : path + "\\" + name, keys))
            return e;
    return 0;
}

// Writes the header line, then one bracket line per key with its escaped path and optional mark,
// each followed by that key's value lines. A subkey path A\B is written as ["A\\B"].
std::string SerializeTree(const std::vector<SavedKey>& keys) {
    std::string out = std::string(kSavedKeyHeader) + "\n";
    for (const SavedKey& key : keys)
        out += "[\"" + EscapeText(key.path) + "\"]" +
               (key.forAdministrators ? kForAdministrators : "") + "\n" + Serialize(key.values);
    return out;
}

// False for a text that is no saved key: no header, values before the first key, a key twice,
// a key whose parent is missing, an empty name.
bool ParseTree(const std::string& text, std::vector<SavedKey>& keys) {
    keys.clear();
    size_t start = 0;
    bool header = false;
    std::vector<AnsiString> known;
    // Paths are compared without regard to case, as keys are found on disk.
    auto isKnown = [&](const AnsiString& path) {
        return std::any_of(known.begin(), known.end(),
                           [&](const AnsiString& k) { return SameText(k, path); });
    };
    std::string line;
    while (NextLine(text, start, line)) {
        if (!header) {
            // The first line must be the header exactly; NextLine has already dropped a trailing
            // CR.
            if (line != kSavedKeyHeader) return false;
            header = true;
            continue;
        }
        if (line.empty()) continue;
        if (line[0] == '[') {
            size_t pos = 1;
            std::string path;
            if (!ParseQuoted(line, pos, path) || pos >= line.size() || line[pos] != ']')
                return false;
            const std::string mark = line.substr(pos + 1);
            if (!mark.empty() && mark != kForAdministrators) return false;
            // Only the first key may, and must, have the empty path, and no path may appear twice.
            if (keys.empty() != path.empty() || isKnown(path)) return false;
            if (!path.empty()) {
                size_t slash = path.rfind('\\');
                AnsiString parent = slash == std::string::npos ? "" : path.substr(0, slash);
                AnsiString name = path.substr(slash == std::string::npos ? 0 : slash + 1);
                // The parent must have come earlier; for "A\B" that is "A", and for "A" it is "".
                if (name.empty() || !isKnown(parent)) return false;
            }
            known.push_back(path);
            keys.push_back(SavedKey{path, {}, !mark.empty()});
            continue;
        }
        Value v;
        // A value needs a key before it, and a value name may appear only once per key, compared
        // without case.
        if (keys.empty() || !ParseValueLine(line, v) || FindValue(keys.back().values, v.name) >= 0)
            return false;
        keys.back().values.push_back(std::move(v));
    }
    // Empty text has no header, so it is rejected as well.
    return header && !keys.empty();
}

// Writes a new file: complete or not at all, never over an existing one (183).
long WriteNewFile(const AnsiString& path, const std::string& bytes) {
    // The temporary file sits beside the target, so link can give it its final name on the same
    // file system.
    AnsiString temp =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(gTrashCounter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ErrnoCode();
    size_t done = 0;
    long e = 0;
    while (done < bytes.size() && e == 0) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write cut short by a signal is retried; short writes continue from done.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            e = ErrnoCode();
        else
            done += static_cast<size_t>(n);
    }
    // Synced before it gets its name, so the final name never shows a file that is only partly
    // written.
    if (e == 0 && ::fsync(fd) != 0) e = ErrnoCode();
    if (::close(fd) != 0 && e == 0) e = ErrnoCode();
    // link refuses an existing name instead of replacing it, so EEXIST becomes
    // ERROR_ALREADY_EXISTS.
    if (e == 0 && ::link(temp.c_str(), path.c_str()) != 0)
        e = errno == EEXIST ? long{ERROR_ALREADY_EXISTS} : ErrnoCode();
    ::unlink(temp.c_str());
    if (e == 0) {
        // Syncing the folder makes the new name itself durable; failures here are ignored.
        AnsiString folder = path.rfind('/') == AnsiString::npos ? "." : ParentFolder(path);
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
    }
    return e;
}

// Builds the tree in a new folder beside the key, under a name that a later clean-up removes.
long BuildTree(Hive hive, const AnsiString& keyFolder, const std::vector<SavedKey>& keys,
               AnsiString& built) {
    struct stat keyStat {};
    if (::stat(keyFolder.c_str(), &keyStat) != 0) return ErrnoCode();
    built = ParentFolder(keyFolder) + "/" + kTrashPrefix + std::to_string(::getpid()) + "-" +
            std::to_string(gTrashCounter++);
    if (::mkdir(built.c_str(), 0700) != 0) return ErrnoCode();
    (void)::chown(built.c_str(), static_cast<uid_t>(-1), keyStat.st_gid);
    // keys.front() is the saved key itself, because ParseTree requires the empty path first.
    mode_t mode = keys.front().forAdministrators ? 0700 : keyStat.st_mode & 07777;
    if (::chmod(built.c_str(), mode) != 0) return ErrnoCode();
    std::vector<std::pair<AnsiString, AnsiString>> folders{{"", built}};  // path, folder
    for (const SavedKey& key : keys) {
        AnsiString folder = built;
        if (!key.path.empty()) {
            size_t slash = key.path.rfind('\\');
            AnsiString parent = slash == AnsiString::npos ? "" : key.path.substr(0, slash);
            // Parents are found without case among the folders built so far; ParseTree's order
            // means a parent always comes first.
            auto it = std::find_if(folders.begin(), folders.end(),
                                   [&](const auto& f) { return SameText(f.first, parent); });
            if (it == folders.end()) return ERROR_BADKEY;
            // When there is no backslash, slash + 1 wraps to 0, so the whole path is the name.
            if (long e = MakeKeyFolder(hive, it->second, key.path.substr(slash + 1), folder))
                return e;
            if (key.forAdministrators && ::chmod(folder.c_str(), 0700) != 0) return ErrnoCode();
            folders.emplace_back(key.path, folder);
        }
        // A key without values gets no values file, which LoadValues reads as empty.
        if (!key.values.empty())
            if (long e = SaveValues(hive, folder, key.values)) return e;
    }
    return 0;
}

}  // namespace

// Opens without creating; no disposition is reported.
long RegOpenKeyEx(HKEY key, const AnsiString& subKey, REGSAM access, HKEY* result) {
    return OpenOrCreate(key, subKey, access, result, false, nullptr);
}

long RegCreateKeyEx(HKEY key, const AnsiString& subKey, REGSAM access, HKEY* result,
                    unsigned long* disposition) {
    return OpenOrCreate(key, subKey, access, result, true, disposition);
}

// Hive roots and HKEY_CLASSES_ROOT close without effect. The pointer leaves the set under the
// mutex before it is deleted, so no later Resolve can reach it.
long RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return 0;
    auto* object = static_cast<KeyObject*>(key);
    {
        std::lock_guard lock(gHandlesMutex);
        if (!gHandles.erase(object)) return ERROR_INVALID_HANDLE;
    }
    delete object;
    return 0;
}

// Reads the values file without taking the hive lock. With a null data pointer it reports only the
// size.
long RegQueryValueEx(HKEY key, const AnsiString& name, unsigned long* type, void* data,
                     unsigned long* size) {
    KeyRef ref;
    if (long e = Resolve(key, ref)) return e;
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::vector<Value> values;
    if (long e = LoadValues(ref.folder, values)) return e;
    int i = FindValue(values, name);
    if (i < 0) return ERROR_FILE_NOT_FOUND;
    if (type) *type = values[i].type;
    return CopyData(values[i].data, data, size);
}

long RegSetValueEx(HKEY key, const AnsiString& name, unsigned long type, const void* data,
                   unsigned long size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    // The caller's bytes are copied before the lock is taken; null data with size 0 gives an empty
    // value.
    std::string bytes(static_cast<const char*>(data), size);
    return ChangeValues(key, [&](std::vector<Value>& values) {
        int i = FindValue(values, name);
        if (i < 0) {
            // A new name is appended, so RegEnumValue sees values in the order they were added.
            // Replacing a value keeps its position.
            values.push_back(Value{name, type, std::move(bytes)});
        } else {
            values[i].type = type;
            values[i].data = std::move(bytes);
        }
        return 0l;
    });
}

long RegDeleteValue(HKEY key, const AnsiString& name) {
    return ChangeValues(key, [&](std::vector<Value>& values) {
        int i = FindValue(values, name);
        // A missing name fails, and the file is not rewritten.
        if (i < 0) return long{ERROR_FILE_NOT_FOUND};
        values.erase(values.begin() + i);
        return 0l;
    });
}

// Deletes only a key without subkeys; a key with children gives ERROR_ACCESS_DENIED. An empty path
// is refused, so a handle cannot delete the key it names.
long RegDeleteKey(HKEY key, const AnsiString& subKey) {
    std::vector<AnsiString> parts = SplitKeyPath(subKey);
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    KeyRef start;
    if (long e = Resolve(key, start)) return e;
    HiveLock lock(start.hive);
    if (lock.Error()) return lock.Error();
    if (long e = CheckAlive(start)) return e;
    AnsiString folder;
    if (long e = WalkExisting(start, parts, folder)) return e;
    AnsiString parent = ParentFolder(folder);
    // Removing the folder changes both the key and its parent, so both need the right to change.
    if (!MayChange(start.hive, folder) || !MayChange(start.hive, parent))
        return ERROR_ACCESS_DENIED;
    if (!ListSubKeys(folder).empty()) return ERROR_ACCESS_DENIED;
    // One rename takes the key away; what is left below the hidden name is removed after.
    AnsiString trash = parent + "/" + kTrashPrefix + std::to_string(::getpid()) + "-" +
                       std::to_string(gTrashCounter++);
    // After the rename, open handles to the key find their path gone and get ERROR_KEY_DELETED.
    if (::rename(folder.c_str(), trash.c_str()) != 0) return ErrnoCode();
    RemoveTrash(parent);
    return 0;
}

// Lists the subkeys again on each call, so keys created or deleted between calls shift the
// indexes.
long RegEnumKeyEx(HKEY key, unsigned long index, char* name, unsigned long* nameSize) {
    KeyRef ref;
    if (long e = Resolve(key, ref)) return e;
    if (!(ref.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    auto keys = ListSubKeys(ref.folder);
    if (index >= keys.size()) return ERROR_NO_MORE_ITEMS;
    return CopyName(keys[index].first, name, nameSize);
}

// Values come in file order, and a name that does not fit stops before the type and data are set.
long RegEnumValue(HKEY key, unsigned long index, char* name, unsigned long* nameSize,
                  unsigned long* type, void* data, unsigned long* dataSize) {
    KeyRef ref;
    if (long e = Resolve(key, ref)) return e;
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::vector<Value> values;
    if (long e = LoadValues(ref.folder, values)) return e;
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    if (long e = CopyName(values[index].name, name, nameSize)) return e;
    if (type) *type = values[index].type;
    return CopyData(values[index].data, data, dataSize);
}

// Lengths are in bytes and exclude the NUL. The time is the later of the folder's and the values
// file's mtime, and 0 when neither can be read.
long RegQueryInfoKey(HKEY key, unsigned long* subKeys, unsigned long* maxSubKeyLen,
                     unsigned long* values, unsigned long* maxValueNameLen,
                     unsigned long* maxValueLen, uint64_t* lastWriteTime) {
    KeyRef ref;
    if (long e = Resolve(key, ref)) return e;
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::vector<Value> list;
    if (long e = LoadValues(ref.folder, list)) return e;
    auto keys = ListSubKeys(ref.folder);
    unsigned long longestKey = 0, longestName = 0, largest = 0;
    for (const auto& k : keys) longestKey = std::max<unsigned long>(longestKey, k.first.size());
    for (const Value& v : list) {
        longestName = std::max<unsigned long>(longestName, v.name.size());
        largest = std::max<unsigned long>(largest, v.data.size());
    }
    if (subKeys) *subKeys = static_cast<unsigned long>(keys.size());
    if (maxSubKeyLen) *maxSubKeyLen = longestKey;
    if (values) *values = static_cast<unsigned long>(list.size());
    if (maxValueNameLen) *maxValueNameLen = longestName;
    if (maxValueLen) *maxValueLen = largest;
    if (lastWriteTime) {
        struct stat folderStat {
        }, fileStat{};
        uint64_t t = 0;
        if (::stat(ref.folder.c_str(), &folderStat) == 0) t = FileTimeOf(folderStat);
        AnsiString file = ref.folder + kValuesFile;
        if (::stat(file.c_str(), &fileStat) == 0) t = std::max(t, FileTimeOf(fileStat));
        *lastWriteTime = t;
    }
    return 0;
}

namespace {

// Sets who may open and change a machine key: the modes of its folder and its values file and,
// toGroup, their group. Needs a handle with all access and an administrator; in
// HKEY_CURRENT_USER nothing changes.
long SetKeyRights(HKEY key, mode_t folderMode, mode_t fileMode, bool toGroup) {
    KeyRef ref;
    if (long e = Resolve(key, ref)) return e;
    if (!(ref.access & kWriteDac)) return ERROR_ACCESS_DENIED;
    if (ref.hive == Hive::User) return 0;
    // Hive roots are never changed.
    if (ref.root || !platform::RegistryCallerIsAdministrator()) return ERROR_ACCESS_DENIED;
    HiveLock lock(ref.hive);
    if (lock.Error()) return lock.Error();
    if (long e = CheckAlive(ref)) return e;
    // A gid of -1 makes chown leave the group as it is.
    auto group = toGroup ? static_cast<gid_t>(platform::RegistryGroupId()) : static_cast<gid_t>(-1);
    AnsiString file = ref.folder + kValuesFile;
    struct stat st {};
    // The values file is changed only if it exists; the folder is always changed, after the file.
    if (::lstat(file.c_str(), &st) == 0 &&
        (::chown(file.c_str(), static_cast<uid_t>(-1), group) != 0 ||
         ::chmod(file.c_str(), fileMode) != 0))
        return ErrnoCode();
    if (::chown(ref.folder.c_str(), static_cast<uid_t>(-1), group) != 0 ||
        ::chmod(ref.folder.c_str(), folderMode) != 0)
        return ErrnoCode();
    return 0;
}

}  // namespace

// The folder becomes group-writable and setgid, so keys created below it keep the group; MayChange
// then lets group members change it.
long RegOpenKeyToGroup(HKEY key) {
    return SetKeyRights(key, 02775, 0664, true);
}

// Owner only, for both the folder and the file; IsForAdministrators then holds for the key.
long RegRestrictToAdministrators(HKEY key) {
    return SetKeyRights(key, 0700, 0600, false);
}

// The tree is read while RegistryTransaction holds the hive lock. The file is written after the
// lock is released, and it must not exist yet.
long RegSaveKey(HKEY key, const AnsiString& file) {
    KeyRef ref;
    if (long e = Resolve(key, ref)) return e;
    if (!(ref.access & KEY_QUERY_VALUE) || !(ref.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    if (file.empty()) return ERROR_INVALID_PARAMETER;
    std::vector<SavedKey> keys;
    {
        platform::RegistryTransaction snapshot(key);  // no change comes between the keys read
        if (long e = CheckAlive(ref)) return e;
        if (long e = CollectTree(ref.folder, "", keys)) return e;
    }
    return WriteNewFile(file, SerializeTree(keys));
}

// The flags are ignored. A root cannot be restored, because the exchange needs a parent folder.
// The file is parsed before the lock, so a bad file fails without touching the hive.
long RegRestoreKey(HKEY key, const AnsiString& file, unsigned long) {
    KeyRef ref;
    if (long e = Resolve(key, ref)) return e;
    if (ref.root) return ERROR_INVALID_PARAMETER;
    if (!(ref.access & KEY_SET_VALUE) || !(ref.access & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    std::string text;
    if (!platform::ReadWholeFile(file, text)) return static_cast<long>(GetLastError());
    std::vector<SavedKey> keys;
    if (!ParseTree(text, keys)) return ERROR_BADKEY;
    HiveLock lock(ref.hive);
    if (lock.Error()) return lock.Error();
    if (long e = CheckAlive(ref)) return e;
    const AnsiString parent = ParentFolder(ref.folder);
    if (!MayChange(ref.hive, ref.folder) || !MayChange(ref.hive, parent))
        return ERROR_ACCESS_DENIED;
    AnsiString built;
    long e = BuildTree(ref.hive, ref.folder, keys, built);
    // One exchange of names puts the whole new tree in place; the old one takes the new
    // tree's hidden name and is removed with it.
    if (e == 0 &&
        ::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, ref.folder.c_str(), RENAME_EXCHANGE) != 0)
        e = errno == EINVAL ? long{ERROR_NOT_SUPPORTED} : ErrnoCode();
    struct stat st {};
    // Open handles to the restored key take on the new folder's identity. Handles to its former
    // subkeys keep the old identity and fail CheckAlive.
    if (e == 0 && ::lstat(ref.folder.c_str(), &st) == 0) {
        // Handles of the key stay valid; those of its old subkeys see them deleted.
        std::lock_guard handles(gHandlesMutex);
        for (KeyObject* object : gHandles)
            if (object->folder == ref.folder && object->dev == ref.dev && object->ino == ref.ino) {
                object->dev = st.st_dev;
                object->ino = st.st_ino;
            }
    }
    // Removes the old tree, now under the trash name, or the partly built one when a step failed.
    RemoveTrash(parent);
    return e;
}

namespace platform {

// Holds the hive lock for the object's lifetime when the key resolves; for an unknown or deleted
// key nothing is held.
RegistryTransaction::RegistryTransaction(HKEY key) {
    KeyRef ref;
    if (Resolve(key, ref) != 0) return;
    held_ = AcquireHive(ref.hive, hive_) == 0;
}

RegistryTransaction::~RegistryTransaction() {
    // Releases only what the constructor obtained.
    if (held_) ReleaseHive(hive_);
}

bool RegistryCallerIsAdministrator() {
    // The test is copied under the mutex and called outside it, so a test that calls
    // SetRegistryAdministratorTest does not deadlock.
    std::function<bool()> test;
    {
        std::lock_guard lock(gAdminMutex);
        test = gAdminTest;
    }
    return test ? test() : ::geteuid() == 0;
}

// Passing an empty function goes back to the euid 0 check.
void SetRegistryAdministratorTest(std::function<bool()> test) {
    std::lock_guard lock(gAdminMutex);
    gAdminTest = std::move(test);
}

// Gives the gid of a fixed named group, or else the primary group of root, or else 0. A lookup
// that fails, including one whose buffer is too small, falls through to the next case.
unsigned RegistryGroupId() {
    std::vector<char> buffer(16384);
    group grp{};
    group* foundGroup = nullptr;
    if (::getgrnam_r("taldo", &grp, buffer.data(), buffer.size(), &foundGroup) == 0 && foundGroup)
        return foundGroup->gr_gid;
    passwd pw{};
    passwd* foundUser = nullptr;
    if (::getpwnam_r("root", &pw, buffer.data(), buffer.size(), &foundUser) == 0 && foundUser)
        return foundUser->pw_gid;
    return 0;
}

}  // namespace platform
