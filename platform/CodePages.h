// The Windows conversions between UTF-16 and the text of a Windows code page, chosen by its
// number, through the C library's converters (iconv): 437, 737, 775, 850, 852, 855, 857,
// 860-866, 869, 874, 932, 936, 949, 950, 1250-1258, 20127 (US-ASCII), 28591-28599 and 28605
// (ISO 8859), 65001 (UTF-8); 0 and 1, the system's ANSI and OEM code pages, are 1252 and 850.
//
// As the Windows calls without flags: a character that the code page lacks becomes its default
// character ("?"; U+FFFD in UTF-8), bytes that form no character become U+FFFD; no error is
// raised for either. Both functions convert the whole text, NUL characters included, and return
// false with the last error 87 (invalid parameter) for an unknown code page or an empty text.
// Any thread may call them.
#pragma once

#include <string>

#include "platform/Text.h"

namespace platform {

bool WideToCodePage(int codePage, const WideString& text, std::string& bytes);
bool CodePageToWide(int codePage, const std::string& bytes, WideString& text);

}  // namespace platform
