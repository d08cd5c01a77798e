// Format of the class library: %[index:][-][width][.precision]type with the types
// d u x X e f g n m p s c and '*' for width or precision taken from the arguments.
// A wrong argument for a type raises EConvertError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "platform/Text.h"

class FormatArg {
  public:
    enum class Kind { Int, Float, Text, Pointer };

    template <class T>
    requires std::is_integral_v<T> FormatArg(T v) {
        if constexpr (std::is_same_v<T, char>) {
            kind_ = Kind::Text;
            text_ = std::string_view(&storage_, 1);
            storage_ = v;
        } else if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Int;
            int_ = static_cast<long long>(v);
        } else {
            kind_ = Kind::Int;
            int_ = static_cast<long long>(v);
            unsigned_ = true;
        }
    }
    template <class T>
    requires std::is_enum_v<T> FormatArg(T v)
        : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FormatArg(double v) : kind_(Kind::Float), float_(v) {}
    FormatArg(float v) : kind_(Kind::Float), float_(v) {}
    FormatArg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
    FormatArg(const AnsiString& s) : kind_(Kind::Text), text_(s) {}
    FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    FormatArg(const void* p) : kind_(Kind::Pointer), int_(reinterpret_cast<intptr_t>(p)) {}
    FormatArg(const FormatArg& o) { *this = o; }
    FormatArg& operator=(const FormatArg& o) {
        kind_ = o.kind_;
        int_ = o.int_;
        unsigned_ = o.unsigned_;
        float_ = o.float_;
        storage_ = o.storage_;
        text_ = (o.text_.data() == &o.storage_) ? std::string_view(&storage_, 1) : o.text_;
        return *this;
    }

    Kind kind() const { return kind_; }
    long long asInt() const { return int_; }
    bool isUnsigned() const { return unsigned_; }
    double asFloat() const { return float_; }
    std::string_view asText() const { return text_; }

  private:
    Kind kind_ = Kind::Int;
    long long int_ = 0;
    bool unsigned_ = false;
    double float_ = 0;
    char storage_ = 0;
    std::string_view text_;
};

AnsiString FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
AnsiString Format(std::string_view format, const Args&... args) {
    return FormatList(format, {FormatArg(args)...});
}

// The number formats of the German system: decimal comma, thousands dot.
AnsiString FloatToStr(double value);
AnsiString FormatFloatFixed(double value, int decimals);
