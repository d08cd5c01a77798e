#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

AnsiString IntToStr(long long value) {
    return std::to_string(value);
}

AnsiString IntToHex(unsigned long long value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    AnsiString out;
    do {
        out.insert(out.begin(), hex[value & 15]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(out.size()) < digits) out.insert(out.begin(), '0');
    return out;
}

static bool ParseInt64(const AnsiString& text, long long& value) {
    AnsiString t = Trim(text);
    if (t.empty()) return false;
    const char* begin = t.c_str();
    int base = 10;
    bool negative = false;
    if (*begin == '-' || *begin == '+') {
        negative = *begin == '-';
        ++begin;
    }
    if (*begin == '$') {
        base = 16;
        ++begin;
    } else if (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    if (*begin == '\0' || *begin == '-' || *begin == '+' || *begin == ' ') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long magnitude = std::strtoull(begin, &end, base);
    if (errno != 0 || *end != '\0') return false;
    if (negative) {
        if (magnitude > 9223372036854775808ull) return false;
        value = static_cast<long long>(0 - magnitude);
    } else {
        if (magnitude > 9223372036854775807ull) return false;
        value = static_cast<long long>(magnitude);
    }
    return true;
}

bool TryStrToInt(const AnsiString& text, int& value) {
    long long v = 0;
    if (!ParseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

int StrToInt(const AnsiString& text) {
    int v = 0;
    if (!TryStrToInt(text, v)) throw EConvertError(Format(LoadStr(74403), text));
    return v;
}

long long StrToInt64(const AnsiString& text) {
    long long v = 0;
    if (!ParseInt64(text, v)) throw EConvertError(Format(LoadStr(74403), text));
    return v;
}

int StrToIntDef(const AnsiString& text, int fallback) {
    int v = 0;
    return TryStrToInt(text, v) ? v : fallback;
}

static bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

AnsiString Trim(const AnsiString& s) {
    return TrimLeft(TrimRight(s));
}

AnsiString TrimLeft(const AnsiString& s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

AnsiString TrimRight(const AnsiString& s) {
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

// Latin-1 letters in UTF-8 are C3 80..C3 BE; upper case C3 80..9E, lower C3 A0..BE (not ×/÷, ß).
static AnsiString MapCase(const AnsiString& s, bool upper) {
    AnsiString out = s;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            out[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
        } else if (c == 0xC3 && i + 1 < out.size()) {
            unsigned char d = static_cast<unsigned char>(out[i + 1]);
            if (upper && d >= 0xA0 && d <= 0xBE && d != 0xB7)
                out[i + 1] = static_cast<char>(d - 0x20);
            if (!upper && d >= 0x80 && d <= 0x9E && d != 0x97)
                out[i + 1] = static_cast<char>(d + 0x20);
            ++i;
        }
    }
    return out;
}

AnsiString UpperCase(const AnsiString& s) {
    return MapCase(s, true);
}
AnsiString LowerCase(const AnsiString& s) {
    return MapCase(s, false);
}

int CompareText(const AnsiString& a, const AnsiString& b) {
    AnsiString ua = UpperCase(a), ub = UpperCase(b);
    return ua < ub ? -1 : (ua == ub ? 0 : 1);
}

bool SameText(const AnsiString& a, const AnsiString& b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int Pos(const AnsiString& sub, const AnsiString& s) {
    if (sub.empty()) return 0;
    size_t p = s.find(sub);
    return p == AnsiString::npos ? 0 : static_cast<int>(p) + 1;
}

AnsiString StringReplaceAll(const AnsiString& s, const AnsiString& from, const AnsiString& to) {
    if (from.empty()) return s;
    AnsiString out;
    size_t i = 0;
    for (;;) {
        size_t p = s.find(from, i);
        if (p == AnsiString::npos) break;
        out.append(s, i, p - i).append(to);
        i = p + from.size();
    }
    return out.append(s, i, AnsiString::npos);
}

// Decodes one code point; returns bytes used (>= 1). Invalid input gives U+FFFD.
static size_t DecodeUtf8(const AnsiString& s, size_t i, char32_t& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    if (len == 1) {
        cp = c;
        return 1;
    }
    cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    return len;
}

static void AppendUtf8(AnsiString& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

WideString Utf8ToWide(const AnsiString& s) {
    WideString out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        i += DecodeUtf8(s, i, cp);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

AnsiString WideToUtf8(const WideString& s) {
    AnsiString out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character.
static const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string Utf8ToCp1252(const AnsiString& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        i += DecodeUtf8(s, i, cp);
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        // The five bytes the code page leaves free stand for U+0081 etc. both ways, so every
        // byte a terminal sends comes back as it was.
        char mapped = cp < 0xA0 && kCp1252High[cp - 0x80] == 0 ? static_cast<char>(cp) : '?';
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] != 0 && kCp1252High[k] == cp) mapped = static_cast<char>(0x80 + k);
        out += mapped;
    }
    return out;
}

AnsiString Cp1252ToUtf8(const std::string& s) {
    AnsiString out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        char32_t cp = c;
        if (c >= 0x80 && c < 0xA0) cp = kCp1252High[c - 0x80] ? kCp1252High[c - 0x80] : c;
        AppendUtf8(out, cp);
    }
    return out;
}

size_t Utf8CutLength(const AnsiString& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s.size();
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}
