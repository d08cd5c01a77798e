#include "platform/IniFile.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

using Lines = std::vector<AnsiString>;

Lines Load(const AnsiString& path) {
    std::string bytes;
    Lines lines;
    if (!platform::ReadWholeFile(path, bytes)) return lines;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        AnsiString line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool Header(const AnsiString& line, AnsiString& name) {
    AnsiString t = Trim(line);
    if (t.empty() || t[0] != '[') return false;
    size_t close = t.find(']');
    name = Trim(t.substr(1, close == AnsiString::npos ? AnsiString::npos : close - 1));
    return true;
}

bool KeyValue(const AnsiString& line, AnsiString& key, AnsiString& value) {
    AnsiString t = TrimLeft(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == AnsiString::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

AnsiString Unquote(const AnsiString& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Calls fn(index, key, value) for each value line of the first section of that name; fn returns
// false to stop. Returns the index of the section's header, or -1.
template <class Fn>
long ForEachValue(const Lines& lines, const AnsiString& section, Fn fn) {
    long header = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        AnsiString name, key, value;
        if (Header(lines[i], name)) {
            if (header >= 0) break;
            if (SameText(name, section)) header = static_cast<long>(i);
            continue;
        }
        if (header >= 0 && KeyValue(lines[i], key, value) && !fn(i, key, value)) break;
    }
    return header;
}

bool FindIn(const Lines& lines, const AnsiString& section, const AnsiString& ident,
            AnsiString& value) {
    bool found = false;
    ForEachValue(lines, section, [&](size_t, const AnsiString& k, const AnsiString& v) {
        if (!SameText(k, ident)) return true;
        value = Unquote(v);
        found = true;
        return false;
    });
    return found;
}

// Sets (value given) or removes (null) a value.
void SetIn(Lines& lines, const AnsiString& section, const AnsiString& ident,
           const AnsiString* value) {
    long at = -1;
    long header =
        ForEachValue(lines, section, [&](size_t i, const AnsiString& k, const AnsiString&) {
            if (!SameText(k, ident)) return true;
            at = static_cast<long>(i);
            return false;
        });
    if (at >= 0) {
        if (value)
            lines[at] = ident + "=" + *value;
        else
            lines.erase(lines.begin() + at);
        return;
    }
    if (!value) return;
    if (header < 0) {
        lines.push_back("[" + section + "]");
        lines.push_back(ident + "=" + *value);
        return;
    }
    // After the last non-empty line of the section.
    size_t last = static_cast<size_t>(header);
    for (size_t i = last + 1; i < lines.size(); ++i) {
        AnsiString name;
        if (Header(lines[i], name)) break;
        if (!Trim(lines[i]).empty()) last = i;
    }
    lines.insert(lines.begin() + static_cast<long>(last) + 1, ident + "=" + *value);
}

AnsiString Join(const Lines& lines) {
    AnsiString text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

AnsiString OneLine(const AnsiString& value) {
    AnsiString v = value;
    for (char& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    return v;
}

// Section and value names are compared and written without their outer blanks.
AnsiString Name(const AnsiString& name) {
    return Trim(name);
}

bool HasLineBreak(const AnsiString& name) {
    return name.find_first_of("\r\n") != AnsiString::npos;
}

// Refuses, before anything is written, names that could not be read back as written: a line
// break starts another line, "]" ends a section header, "=" ends a value name, and a value line
// that begins with "[" or ";" reads as a header or a comment.
void CheckNames(const AnsiString& file, const AnsiString& section, const AnsiString& ident) {
    if (HasLineBreak(section) || section.find(']') != AnsiString::npos)
        throw EIniFileException(Format(LoadStr(74419), section, file));
    if (HasLineBreak(ident) || ident.find('=') != AnsiString::npos ||
        (!ident.empty() && (ident[0] == '[' || ident[0] == ';')))
        throw EIniFileException(Format(LoadStr(74420), ident, file));
}

// Runs a read-modify-write of the file under its lock file, which the atomic save never
// replaces; a failure becomes EIniFileException.
template <class Fn>
void Locked(const AnsiString& file, Fn fn) {
    try {
        platform::FileLock lock(platform::LockFileOf(file), platform::FileLock::Exclusive);
        fn();
    } catch (const EWin32Error& e) {
        throw EIniFileException(Format(LoadStr(74418), file, e.Message));
    }
}

bool ParseTime(const char* s, TDateTime& t) {
    int h = 0, n = 0, sec = 0, used = 0;
    if (std::sscanf(s, "%d:%d%n", &h, &n, &used) < 2) return false;
    if (s[used] == ':') {
        int more = 0;
        if (std::sscanf(s + used, ":%d%n", &sec, &more) < 1) return false;
        used += more;
    }
    return s[used] == '\0' && TryEncodeTime(h, n, sec, 0, t);
}

}  // namespace

TIniFile::TIniFile(const AnsiString& fileName) : FileName(fileName) {}

bool TIniFile::Find(const AnsiString& section, const AnsiString& ident, AnsiString& value) const {
    return FindIn(Load(FileName), Name(section), Name(ident), value);
}

void TIniFile::Change(const AnsiString& section, const AnsiString& ident, const AnsiString* value) {
    AnsiString s = Name(section), i = Name(ident);
    CheckNames(FileName, s, i);
    Locked(FileName, [&] {
        Lines lines = Load(FileName);
        SetIn(lines, s, i, value);
        platform::WriteFileAtomically(FileName, Join(lines));
    });
}

bool TIniFile::SectionExists(const AnsiString& section) const {
    bool any = false;
    ForEachValue(Load(FileName), Name(section), [&](size_t, const AnsiString&, const AnsiString&) {
        any = true;
        return false;
    });
    return any;
}

bool TIniFile::ValueExists(const AnsiString& section, const AnsiString& ident) const {
    AnsiString v;
    return Find(section, ident, v);
}

void TIniFile::ReadSection(const AnsiString& section, std::vector<AnsiString>& idents) const {
    idents.clear();
    ForEachValue(Load(FileName), Name(section),
                 [&](size_t, const AnsiString& k, const AnsiString&) {
                     idents.push_back(k);
                     return true;
                 });
}

void TIniFile::ReadSections(std::vector<AnsiString>& sections) const {
    sections.clear();
    for (const AnsiString& line : Load(FileName)) {
        AnsiString name;
        if (!Header(line, name)) continue;
        bool known = false;
        for (const AnsiString& s : sections) known |= SameText(s, name);
        if (!known) sections.push_back(name);
    }
}

AnsiString TIniFile::ReadString(const AnsiString& section, const AnsiString& ident,
                                const AnsiString& fallback) const {
    AnsiString v;
    return Find(section, ident, v) ? v : fallback;
}

int TIniFile::IntegerOf(const AnsiString& text, int fallback) {
    AnsiString s = Trim(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
    return StrToIntDef(s, fallback);
}

double TIniFile::FloatOf(const AnsiString& text, double fallback) {
    AnsiString s = Trim(text);
    for (char& c : s)
        if (c == ',') c = '.';
    double v = 0;
    const char* begin = s.data();
    if (!s.empty() && s[0] == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return fallback;
    return v;
}

TDateTime TIniFile::DateTimeOf(const AnsiString& text, TDateTime fallback) {
    AnsiString s = Trim(text);
    int d = 0, m = 0, y = 0, used = 0;
    TDateTime date = 0, time = 0;
    if (std::sscanf(s.c_str(), "%d.%d.%d%n", &d, &m, &y, &used) == 3) {
        if (!TryEncodeDate(y, m, d, date)) return fallback;
        AnsiString rest = Trim(s.substr(static_cast<size_t>(used)));
        if (!rest.empty() && !ParseTime(rest.c_str(), time)) return fallback;
        return date + time;
    }
    return ParseTime(s.c_str(), time) ? time : fallback;
}

AnsiString TIniFile::FloatText(double value) {
    return FloatToStr(value);
}
AnsiString TIniFile::DateTimeText(TDateTime value) {
    return DateTimeToStr(value);
}

int TIniFile::ReadInteger(const AnsiString& section, const AnsiString& ident, int fallback) const {
    AnsiString v;
    return Find(section, ident, v) ? IntegerOf(v, fallback) : fallback;
}

bool TIniFile::ReadBool(const AnsiString& section, const AnsiString& ident, bool fallback) const {
    return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const AnsiString& section, const AnsiString& ident,
                           double fallback) const {
    AnsiString v;
    return Find(section, ident, v) ? FloatOf(v, fallback) : fallback;
}

TDateTime TIniFile::ReadDateTime(const AnsiString& section, const AnsiString& ident,
                                 TDateTime fallback) const {
    AnsiString v;
    return Find(section, ident, v) ? DateTimeOf(v, fallback) : fallback;
}

void TIniFile::WriteString(const AnsiString& section, const AnsiString& ident,
                           const AnsiString& value) {
    AnsiString v = OneLine(value);
    Change(section, ident, &v);
}

void TIniFile::WriteInteger(const AnsiString& section, const AnsiString& ident, int value) {
    WriteString(section, ident, IntegerText(value));
}

void TIniFile::WriteBool(const AnsiString& section, const AnsiString& ident, bool value) {
    WriteString(section, ident, BoolText(value));
}

void TIniFile::WriteFloat(const AnsiString& section, const AnsiString& ident, double value) {
    WriteString(section, ident, FloatText(value));
}

void TIniFile::WriteDateTime(const AnsiString& section, const AnsiString& ident, TDateTime value) {
    WriteString(section, ident, DateTimeText(value));
}

void TIniFile::DeleteKey(const AnsiString& section, const AnsiString& ident) {
    Change(section, ident, nullptr);
}

AnsiString TIniFile::ReadOrAdd(const AnsiString& section, const AnsiString& ident,
                               const AnsiString& text) {
    AnsiString v;
    if (Find(section, ident, v)) return v;
    AnsiString s = Name(section), i = Name(ident), line = OneLine(text);
    CheckNames(FileName, s, i);
    bool found = false;
    Locked(FileName, [&] {
        Lines lines = Load(FileName);
        found = FindIn(lines, s, i, v);  // written by another process meanwhile
        if (found) return;
        SetIn(lines, s, i, &line);
        platform::WriteFileAtomically(FileName, Join(lines));
    });
    return found ? v : Unquote(Trim(line));
}

bool TIniFile::ReadStruct(const AnsiString& section, const AnsiString& ident, void* data,
                          unsigned long size) const {
    AnsiString v;
    if (!Find(section, ident, v)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (v.size() != 2 * (static_cast<size_t>(size) + 1)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    std::vector<unsigned char> bytes(size + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(v.data() + 2 * i, v.data() + 2 * i + 2, value, 16);
        if (ec != std::errc() || end != v.data() + 2 * i + 2) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    unsigned char sum = 0;
    for (unsigned long i = 0; i < size; ++i) sum = static_cast<unsigned char>(sum + bytes[i]);
    if (sum != bytes[size]) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(size),
              static_cast<unsigned char*>(data));
    return true;
}

void TIniFile::WriteStruct(const AnsiString& section, const AnsiString& ident, const void* data,
                           unsigned long size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    AnsiString text;
    unsigned char sum = 0;
    for (unsigned long i = 0; i < size; ++i) {
        text += IntToHex(p[i], 2);
        sum = static_cast<unsigned char>(sum + p[i]);
    }
    text += IntToHex(sum, 2);
    WriteString(section, ident, text);
}
