#include <gtest/gtest.h>

#include <string>

#include "foundation/CodePages.h"
#include "foundation/MessageBoxes.h"
#include "link/ASYN.h"
#include "platform/Exceptions.h"
#include "testing/Raised.h"

using testing_support::RaisedMessage;

namespace {

// The message of the EConvertError that f raises.
AnsiString ConvertError(const std::function<void()>& f) {
    return RaisedMessage<EConvertError>(f);
}

const AnsiString kInvalidParameter = "Win32-Fehler. Code: 87.\n" + SystemMessage(87);

}  // namespace

TEST(CodePages, BothWaysByCodePageNumber) {
    struct Case {
        int codePage;
        WideString wide;
        std::string bytes;
    } cases[] = {
        {1252, u"Grüße für 5 €",
         "Gr\xFC\xDF"
         "e f\xFCr 5 \x80"},
        {850, u"Grüße",
         "Gr\x81\xE1"
         "e"},
        {437, u"Ä½", "\x8E\xAB"},
        {1251, u"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {932, u"日本 ｱ", "\x93\xFA\x96\x7B \xB1"},
        {936, u"中文", "\xD6\xD0\xCE\xC4"},
        {949, u"한", "\xC7\xD1"},
        {950, u"台", "\xA5\x78"},
        {65001, u"ä€😀", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {0, u"ä", "\xE4"},  // the system's ANSI code page
        {1, u"ä", "\x84"},  // and its OEM code page
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tools::UniCodeToOem(c.wide, c.codePage), c.bytes) << c.codePage;
        EXPECT_EQ(Tools::OemToUniCode(c.bytes, c.codePage), c.wide) << c.codePage;
    }
}

TEST(CodePages, WhatACodePageLacksAndEdgesOfTheTexts) {
    // A character the code page lacks is its default character, and no error.
    EXPECT_EQ(Tools::UniCodeToOem(u"a日€", 1252), "a?\x80");
    EXPECT_EQ(Tools::UniCodeToOem(u"€", 850), "?");
    EXPECT_EQ(Tools::UniCodeToOem(u"a\xD800"
                                  u"b",
                                  65001),
              "a\xEF\xBF\xBD"
              "b");
    // Bytes that form no character read as U+FFFD.
    EXPECT_EQ(Tools::OemToUniCode("a\x82", 932), u"a\xFFFD");

    // Empty texts: the wide one fails as the Windows call does, the 8-bit one is empty.
    EXPECT_EQ(ConvertError([] { Tools::UniCodeToOem(u"", 1252); }),
              "UniCodeToOem - " + kInvalidParameter);
    EXPECT_EQ(Tools::OemToUniCode("", 1252), u"");

    // NUL: the 8-bit text ends at its first one, the wide text is converted whole.
    EXPECT_EQ(Tools::OemToUniCode(std::string("ab\0cd", 5), 1252), u"ab");
    EXPECT_EQ(Tools::UniCodeToOem(WideString(u"a\0b", 3), 1252), std::string("a\0b", 3));

    for (int unknown : {2, 12345, -1, 1200}) {
        EXPECT_EQ(ConvertError([&] { Tools::UniCodeToOem(u"a", unknown); }),
                  "UniCodeToOem - " + kInvalidParameter)
            << unknown;
        EXPECT_EQ(ConvertError([&] { Tools::OemToUniCode("a", unknown); }),
                  "OemToUniCode - " + kInvalidParameter)
            << unknown;
    }
}

TEST(CodePages, TheLinksPairLivesBesideThisOne) {
    // The link's pair ignores the code page and keeps the terminator.
    EXPECT_EQ(::UniCodeToOem(u"ä", 850), "\xE4");
    EXPECT_EQ(Tools::UniCodeToOem(u"ä", 850), "\x84");
    EXPECT_EQ(::OemToUniCode("\xE4", 850), WideString(u"ä\0", 2));
    EXPECT_EQ(Tools::OemToUniCode("\x84", 850), u"ä");
}
