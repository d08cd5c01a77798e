#include "platform/Format.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/Exceptions.h"

namespace {

constexpr char kDecimalSeparator = ',';
constexpr char kThousandSeparator = '.';

[[noreturn]] void Invalid(std::string_view format) {
    throw EConvertError("Format '" + AnsiString(format) +
                        "' invalid or incompatible with argument");
}

AnsiString FixedText(double v, int decimals, bool thousands) {
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    // Halves round away from zero, as the class library rounds (printf would round to even).
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals + 25, std::fabs(v));
    AnsiString digits = buf;
    size_t point = digits.find('.');
    bool up = digits[point + 1 + static_cast<size_t>(decimals)] >= '5';
    digits = digits.substr(0, decimals > 0 ? point + 1 + static_cast<size_t>(decimals) : point);
    for (long k = static_cast<long>(digits.size()) - 1; up && k >= 0; --k) {
        char& d = digits[static_cast<size_t>(k)];
        if (d == '.') continue;
        if (d == '9') {
            d = '0';
        } else {
            ++d;
            up = false;
        }
    }
    if (up) digits.insert(digits.begin(), '1');
    bool zero = digits.find_first_not_of("0.") == AnsiString::npos;
    AnsiString s = (v < 0 && !zero) ? "-" + digits : digits;
    size_t dot = s.find('.');
    if (dot != AnsiString::npos) s[dot] = kDecimalSeparator;
    if (thousands) {
        size_t intEnd = dot == AnsiString::npos ? s.size() : dot;
        size_t intBegin = (s[0] == '-') ? 1 : 0;
        for (long p = static_cast<long>(intEnd) - 3; p > static_cast<long>(intBegin); p -= 3)
            s.insert(static_cast<size_t>(p), 1, kThousandSeparator);
    }
    return s;
}

AnsiString ExponentText(double v, int precision) {
    if (precision <= 0 || precision > 18) precision = 15;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
    AnsiString s = buf;
    size_t dot = s.find('.');
    if (dot != AnsiString::npos) s[dot] = kDecimalSeparator;
    // At least three exponent digits, as the class library writes them.
    size_t e = s.find('E');
    if (e != AnsiString::npos && e + 2 < s.size()) {
        AnsiString digits = s.substr(e + 2);
        while (digits.size() < 3) digits.insert(digits.begin(), '0');
        s = s.substr(0, e + 2) + digits;
    }
    return s;
}

AnsiString GeneralText(double v, int precision) {
    if (precision <= 0 || precision > 18) precision = 15;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", precision, v);
    AnsiString s = buf;
    size_t dot = s.find('.');
    if (dot != AnsiString::npos) s[dot] = kDecimalSeparator;
    // The exponent without "+" and without leading zeros: "1E20", "1,2E-5".
    size_t e = s.find('E');
    if (e != AnsiString::npos) {
        size_t digits = e + 1;
        if (s[digits] == '+')
            s.erase(digits, 1);
        else if (s[digits] == '-')
            ++digits;
        while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
    }
    return s;
}

}  // namespace

AnsiString FormatList(std::string_view format, std::initializer_list<FormatArg> list) {
    std::vector<FormatArg> args(list);
    AnsiString out;
    size_t next = 0;
    size_t i = 0;
    auto takeArg = [&]() -> const FormatArg& {
        if (next >= args.size()) Invalid(format);
        return args[next++];
    };
    while (i < format.size()) {
        char c = format[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i >= format.size()) Invalid(format);
        if (format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // [index:]
        size_t save = i;
        int number = 0;
        bool haveNumber = false;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            number = number * 10 + (format[i++] - '0');
            haveNumber = true;
        }
        if (haveNumber && i < format.size() && format[i] == ':') {
            next = static_cast<size_t>(number);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < format.size() && format[i] == '-') {
            left = true;
            ++i;
        }
        auto readNumber = [&](int& value) -> bool {
            if (i < format.size() && format[i] == '*') {
                ++i;
                const FormatArg& a = takeArg();
                if (a.kind() != FormatArg::Kind::Int) Invalid(format);
                value = static_cast<int>(a.asInt());
                return true;
            }
            bool any = false;
            value = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                value = value * 10 + (format[i++] - '0');
                any = true;
            }
            return any;
        };
        int width = 0;
        readNumber(width);
        if (width < 0) {
            left = true;
            width = -width;
        }
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!readNumber(precision)) precision = 0;
        }
        if (i >= format.size()) Invalid(format);
        char type = format[i++];
        const FormatArg& a = takeArg();
        AnsiString field;
        switch (type) {
            case 'd':
            case 'D':
            case 'u':
            case 'U': {
                if (a.kind() != FormatArg::Kind::Int) Invalid(format);
                long long v = a.asInt();
                bool neg = false;
                AnsiString digits;
                if ((type == 'u' || type == 'U') && v < 0 && !a.isUnsigned()) {
                    digits =
                        std::to_string(static_cast<unsigned long long>(static_cast<uint32_t>(v)));
                } else if (a.isUnsigned()) {
                    digits = std::to_string(static_cast<unsigned long long>(v));
                } else {
                    neg = v < 0;
                    digits = neg ? std::to_string(0ull - static_cast<unsigned long long>(v))
                                 : std::to_string(v);
                }
                while (precision > 0 && static_cast<int>(digits.size()) < precision)
                    digits.insert(digits.begin(), '0');
                field = neg ? "-" + digits : digits;
                break;
            }
            case 'x':
            case 'X': {
                if (a.kind() != FormatArg::Kind::Int) Invalid(format);
                long long v = a.asInt();
                unsigned long long u = (v < 0 && v >= INT32_MIN && !a.isUnsigned())
                                           ? static_cast<uint32_t>(v)
                                           : static_cast<unsigned long long>(v);
                field = IntToHex(u, precision > 0 ? precision : 0);
                if (type == 'x') field = LowerCase(field);
                break;
            }
            case 'p':
            case 'P': {
                if (a.kind() != FormatArg::Kind::Pointer) Invalid(format);
                field = IntToHex(static_cast<unsigned long long>(a.asInt()), 16);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'n':
            case 'N':
            case 'm':
            case 'M': {
                double v;
                if (a.kind() == FormatArg::Kind::Float)
                    v = a.asFloat();
                else if (a.kind() == FormatArg::Kind::Int)
                    v = a.isUnsigned()
                            ? static_cast<double>(static_cast<unsigned long long>(a.asInt()))
                            : static_cast<double>(a.asInt());
                else
                    Invalid(format);
                char t = static_cast<char>(type | 0x20);
                if (t == 'e')
                    field = ExponentText(v, precision);
                else if (t == 'f')
                    field = FixedText(v, precision < 0 ? 2 : precision, false);
                else if (t == 'g')
                    field = GeneralText(v, precision);
                else
                    field = FixedText(v, precision < 0 ? 2 : precision, true);
                if (t == 'm') field += " €";
                break;
            }
            case 's':
            case 'S':
            case 'c':
            case 'C': {
                if (a.kind() != FormatArg::Kind::Text) Invalid(format);
                field = AnsiString(a.asText());
                if (precision >= 0 && static_cast<size_t>(precision) < field.size())
                    field = field.substr(0, Utf8CutLength(field, static_cast<size_t>(precision)));
                break;
            }
            default:
                Invalid(format);
        }
        if (static_cast<int>(field.size()) < width) {
            AnsiString pad(static_cast<size_t>(width) - field.size(), ' ');
            field = left ? field + pad : pad + field;
        }
        out += field;
    }
    return out;
}

AnsiString FloatToStr(double value) {
    AnsiString s = GeneralText(value, 15);
    return s;
}

AnsiString FormatFloatFixed(double value, int decimals) {
    return FixedText(value, decimals, false);
}
