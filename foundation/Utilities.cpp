#include "foundation/Utilities.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "platform/FileSystem.h"
#include "platform/WinError.h"

// ---- BitArray ----

BitArray::Bit& BitArray::Bit::operator=(bool v) {
    value = v;
    owner->Assign(*this);
    return *this;
}

BitArray::BitArray(unsigned long bits) : data_(new unsigned char[(bits + 7) / 8]), size_(bits) {
    Clear();
}

BitArray::BitArray(const void* source, unsigned long n)
    : data_(new unsigned char[n]), size_(8 * n) {
    Clear();
    if (n) std::memcpy(data_, source, n);
}

BitArray::~BitArray() {
    delete[] data_;
}

BitArray::Bit& BitArray::operator[](int index) const {
    bit_.owner = const_cast<BitArray*>(this);
    bit_.index = index;
    bit_.value = (data_[index / 8] >> (index % 8)) & 1;
    return bit_;
}

void BitArray::Assign(Bit& b) {
    unsigned char mask = static_cast<unsigned char>(1u << (b.index % 8));
    if (b.value)
        data_[b.index / 8] |= mask;
    else
        data_[b.index / 8] &= static_cast<unsigned char>(~mask);
}

BitArray::operator unsigned long() const {
    if (Bytes() > 4) throw EConvertError("Bit-Array für ULONG zu gross");
    unsigned long v = 0;
    for (unsigned long i = 0; i < Bytes(); ++i)
        v |= static_cast<unsigned long>(data_[i]) << (8 * i);
    return v;
}

BitArray::operator unsigned short() const {
    if (Bytes() > 2) throw EConvertError("Bit-Array für USHORT zu gross");
    unsigned v = 0;
    for (unsigned long i = 0; i < Bytes(); ++i) v |= static_cast<unsigned>(data_[i]) << (8 * i);
    return static_cast<unsigned short>(v);
}

BitArray& BitArray::operator=(unsigned long value) {
    if (Bytes() < 4) throw EConvertError("Bit-Array für ULONG zu klein");
    for (int i = 0; i < 4; ++i) data_[i] = static_cast<unsigned char>(value >> (8 * i));
    return *this;
}

BitArray& BitArray::operator=(unsigned short value) {
    if (Bytes() < 2) throw EConvertError("Bit-Array für USHORT zu klein");
    data_[0] = static_cast<unsigned char>(value);
    data_[1] = static_cast<unsigned char>(value >> 8);
    return *this;
}

BitArray& BitArray::operator=(unsigned char value) {
    if (Bytes() < 1) throw EConvertError("Bit-Array für BYTE zu klein");
    data_[0] = value;
    return *this;
}

void BitArray::Clear() {
    if (Bytes()) std::memset(data_, 0, Bytes());
}

// ---- ParseString ----

AnsiString ParseString(const AnsiString& text, const AnsiString& delimiters, int index,
                       int withRest) {
    AnsiString s = text + " ";
    size_t pos = 0, start = 0, length = 0;
    bool any = false;
    // Token number i of s: positions instead of strtok, so the rest is taken from where the
    // token stands, not from the first occurrence of its text.
    for (int i = 0; i <= index; ++i) {
        pos = s.find_first_not_of(delimiters, pos);
        if (pos == AnsiString::npos) {
            any = false;
            break;
        }
        size_t end = s.find_first_of(delimiters, pos);
        if (end == AnsiString::npos) end = s.size();
        start = pos;
        length = end - pos;
        pos = end;
        any = true;
    }
    if (!any) return AnsiString();
    AnsiString token = s.substr(start, length);
    if (index > 0) {
        // Trimmed like Trim: blanks and control characters at both ends.
        auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
        size_t lead = 0, trail = token.size();
        while (lead < trail && blank(token[lead])) ++lead;
        while (trail > lead && blank(token[trail - 1])) --trail;
        start += lead;
        token = token.substr(lead, trail - lead);
    }
    if (withRest && !token.empty() && start + token.size() < text.size())
        token += text.substr(start + token.size());
    return token;
}

// ---- byte order ----

void ToBigEndian(unsigned char* dest, const unsigned char* source, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) dest[n - 1 - i] = source[i];
}

unsigned short ToBigEndian(unsigned short value) {
    return static_cast<unsigned short>((value >> 8) | (value << 8));
}

// ---- language ----

AnsiString LanguageAbbrev() {
    struct Entry {
        const char* locale;
        const char* abbrev;
    };
    static const Entry table[] = {
        {"de_AT", "DEA"}, {"de_CH", "DES"}, {"de_LU", "DEL"}, {"de_LI", "DEC"}, {"de", "DEU"},
        {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"en_IE", "ENI"}, {"en_NZ", "ENZ"},
        {"en", "ENU"},    {"fr_BE", "FRB"}, {"fr_CA", "FRC"}, {"fr_CH", "FRS"}, {"fr", "FRA"},
        {"it_CH", "ITS"}, {"it", "ITA"},    {"es", "ESN"},    {"nl_BE", "NLB"}, {"nl", "NLD"},
        {"pl", "PLK"},    {"cs", "CSY"},    {"da", "DAN"},    {"sv", "SVE"},    {"fi", "FIN"},
        {"nb", "NOR"},    {"no", "NOR"},    {"pt_BR", "PTB"}, {"pt", "PTG"},    {"hu", "HUN"},
        {"ru", "RUS"},    {"tr", "TRK"},    {"el", "ELL"},    {"sk", "SKY"},    {"sl", "SLV"},
    };
    AnsiString locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    locale = locale.substr(0, locale.find_first_of(".@"));
    for (const auto& e : table) {
        size_t n = std::strlen(e.locale);
        if (locale.compare(0, n, e.locale) == 0 && (locale.size() == n || locale[n] == '_'))
            return e.abbrev;
    }
    return "ENU";
}

// ---- documents ----

void ShellOpenDocument(void*, const AnsiString& document, int) {
    if (!platform::PathExists(document)) throw EWin32ErrorEx(ERROR_FILE_NOT_FOUND);
    try {
        ToolRunner().Start({"xdg-open", document});
    } catch (const EWin32Error&) {
        throw EWin32ErrorEx(31);  // no association
    }
}
