#include "platform/CodePages.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/Format.h"
#include "platform/WinError.h"

namespace platform {
namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The converter's name of a Windows code page; empty when there is none.
AnsiString ConverterName(int codePage) {
    switch (codePage) {
        case 0:
            return "CP1252";
        case 1:
            return "CP850";
        case 437:
        case 737:
        case 775:
        case 850:
        case 852:
        case 855:
        case 857:
        case 869:
        case 874:
        case 932:
        case 936:
        case 949:
        case 950:
            return Format("CP%d", codePage);
        case 20127:
            return "ASCII";
        case 28605:
            return "ISO-8859-15";
        case 65001:
            return "UTF-8";
        default:
            break;
    }
    if ((codePage >= 860 && codePage <= 866) || (codePage >= 1250 && codePage <= 1258))
        return Format("CP%d", codePage);
    if (codePage >= 28591 && codePage <= 28599) return Format("ISO-8859-%d", codePage - 28590);
    return "";
}

// An open converter, closed at the end of the scope.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts the input; at a sequence that cannot be converted (or ends the input unfinished)
    // it appends replacement and goes on behind the bytes skip(in, left) names.
    template <class Skip>
    std::string Run(const char* in, size_t left, const std::string& replacement, Skip skip) {
        std::string out(left * 4 + 16, '\0');
        size_t used = 0;
        char* input = const_cast<char*>(in);
        // One call; flush writes what a stateful converter still holds. The error, 0 for none.
        auto call = [&](bool flush) {
            char* output = out.data() + used;
            size_t room = out.size() - used;
            size_t rc = flush ? ::iconv(cd_, nullptr, nullptr, &output, &room)
                              : ::iconv(cd_, &input, &left, &output, &room);
            int err = errno;
            used = out.size() - room;
            return rc == static_cast<size_t>(-1) ? err : 0;
        };
        while (left > 0) {
            int err = call(false);
            if (err == 0) continue;
            if (err == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // A character the other side lacks, or bytes that form none.
            size_t n = skip(input, left);
            input += n;
            left -= n;
            out.insert(used, replacement);
            used += replacement.size();
        }
        while (call(true) == E2BIG) out.resize(out.size() * 2);
        out.resize(used);
        return out;
    }

  private:
    iconv_t cd_;
};

bool InvalidParameter() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

}  // namespace

bool WideToCodePage(int codePage, const WideString& text, std::string& bytes) {
    AnsiString name = ConverterName(codePage);
    if (name.empty() || text.empty()) return InvalidParameter();
    Converter converter(name.c_str(), kUtf16);
    if (!converter.Valid()) return InvalidParameter();
    const std::string replacement = codePage == 65001 ? "\xEF\xBF\xBD" : "?";
    // One UTF-16 unit, or two for a surrogate pair.
    auto skip = [](const char* in, size_t left) -> size_t {
        char16_t unit = 0;
        std::memcpy(&unit, in, sizeof unit);
        if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
            char16_t next = 0;
            std::memcpy(&next, in + 2, sizeof next);
            if (next >= 0xDC00 && next <= 0xDFFF) return 4;
        }
        return left < 2 ? left : 2;
    };
    bytes = converter.Run(reinterpret_cast<const char*>(text.data()), text.size() * 2, replacement,
                          skip);
    return true;
}

bool CodePageToWide(int codePage, const std::string& bytes, WideString& text) {
    AnsiString name = ConverterName(codePage);
    if (name.empty() || bytes.empty()) return InvalidParameter();
    Converter converter(kUtf16, name.c_str());
    if (!converter.Valid()) return InvalidParameter();
    const char16_t fffd = 0xFFFD;
    const std::string replacement(reinterpret_cast<const char*>(&fffd), sizeof fffd);
    std::string wide = converter.Run(bytes.data(), bytes.size(), replacement,
                                     [](const char*, size_t) -> size_t { return 1; });
    text.assign(wide.size() / 2, u'\0');
    std::memcpy(text.data(), wide.data(), text.size() * 2);
    return true;
}

}  // namespace platform
