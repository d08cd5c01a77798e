// The reply checks of the terminal commands, against a terminal played by the test over TCP.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "link/ASYN.h"
#include "link/tests/LinkTestSupport.h"
#include "testing/TestRoot.h"

using namespace link_test;

namespace {

// A line whose terminal answers every request with reply(request).
struct Session {
    explicit Session(FakeTerminal::Responder reply)
        : line(conn), terminal(line.TakePeer(), std::move(reply)) {}
    ~Session() { KommClose(conn, 0); }
    testing_support::TestRoot root;
    TKommConnection conn;
    TcpLine line;
    FakeTerminal terminal;
};

std::string Identity(const std::string& text, int count, const std::string& tail = "") {
    return U16(static_cast<unsigned>(count)) + text + tail;
}

}  // namespace

TEST(KommIdentify, Replies) {
    const std::string id17 = "02:00:00:12:AB:CD";
    struct Case {
        const char* what;
        std::string payload;
        bool ok;
        const char* identity;
        uint16_t version;
    } cases[] = {
        {"17 characters, NUL, no version", Identity(id17 + '\0', 18), true, "02:00:00:12:AB:CD",
         100},
        {"with version 353", Identity(id17 + '\0', 18, U16(353)), true, "02:00:00:12:AB:CD", 353},
        {"one byte", std::string(1, '\x12'), false, "", 0},
        {"empty text", Identity(std::string(4, '\0'), 4), false, "", 0},
        {"count 30", Identity(std::string(30, 'A'), 30), false, "", 0},
        {"count beyond the payload", Identity("ABC", 200), false, "", 0},
        {"text without NUL", Identity("ABCD", 4), true, "ABCD", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s([&](const Frame& r) { return Reply(r, c.payload); });
        AnsiString identity = "alt";
        uint16_t version = 7;
        EXPECT_EQ(KommIdentify(s.conn, &identity, &version), c.ok);
        EXPECT_EQ(s.conn.Status, c.ok ? KommOk : KommBadLength);
        EXPECT_EQ(identity, c.ok ? c.identity : "alt");
        EXPECT_EQ(version, c.ok ? c.version : 7);
    }
}

TEST(KommFindFirst, EntryChecks) {
    const std::string entry = U32(1234) + U32(0) + U32(1600000000) + U16(6) + "A.VEXU";
    struct Case {
        const char* what;
        std::string payload;
        unsigned size;
        int32_t status;
        int found;
    } cases[] = {
        {"entry", entry, 270, KommOk, 1},
        {"empty reply ends the walk", "", 270, KommOk, 0},
        {"13 bytes", entry.substr(0, 13), 270, KommBadLength, 0},
        {"name count too large", entry.substr(0, 19), 270, KommBadLength, 0},
        {"longer than the buffer", entry, 16, KommBufferTooSmall, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s([&](const Frame& r) { return Reply(r, c.payload); });
        char buffer[270];
        std::memset(buffer, 'x', sizeof buffer);
        int found = -1;
        EXPECT_EQ(KommFindFirst(s.conn, buffer, c.size, &found, 0), c.status == KommOk);
        EXPECT_EQ(s.conn.Status, c.status);
        EXPECT_EQ(found, c.found);
        if (c.found) {
            EXPECT_EQ(std::string(buffer, entry.size()), entry);
        } else {
            EXPECT_EQ(buffer[c.size - 1], '\0');  // cleared
        }
        EXPECT_EQ(s.terminal.Requests().at(0).command, 11);
    }
    Session wide([&](const Frame& r) { return Reply(r, ""); });
    char buffer[270];
    int found = 0;
    EXPECT_TRUE(KommFindNext(wide.conn, buffer, sizeof buffer, &found, 1));
    EXPECT_EQ(wide.terminal.Requests().at(0).command, 39);
}

TEST(KommDownloadFile, EmptySizedFileRaisesAfterTheFirstBlock) {
    Session s([&](const Frame& r) { return Reply(r, U16(0)); });
    try {
        KommDownloadFileSized(s.conn, u"LEER.VEXU", 0, s.root.Path(), nullptr, nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (const EKommunikation&) {
        ADD_FAILURE() << "link error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Geforderte Daten nicht empfangen");
    }
    const auto requests = s.terminal.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 15);
    // offset 0, maximum 0, name with its NUL
    EXPECT_EQ(requests[0].payload, U32(0) + U16(0) + U16(10) + std::string("LEER.VEXU", 10));
    EXPECT_TRUE(std::filesystem::exists(s.root / "LEER.VEXU"));
}

TEST(KommDownloadFile, TheLocalFileIsTheLastComponentOfTheName) {
    Session s([&](const Frame& r) { return Reply(r, U16(0)); });
    const std::filesystem::path folder = s.root / "in";
    std::filesystem::create_directory(folder);
    for (const WideString& name :
         {WideString(u".."), WideString(u"."), WideString(u"x/.."), WideString(u"a\\b"),
          WideString(u"/etc/"), WideString(u"a\0b", 3), WideString(u""), WideString(u"\0", 1)}) {
        SCOPED_TRACE(WideToUtf8(name));
        EXPECT_THROW(KommDownloadFile(s.conn, name, 10, folder, nullptr, nullptr, 1, 1), Exception);
    }
    EXPECT_TRUE(s.terminal.Requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // A terminal path is asked for whole and lands in the folder under its last component.
    ASSERT_TRUE(KommDownloadFile(s.conn, u"/etc/passwd", 10, folder, nullptr, nullptr, 0, 0));
    ASSERT_TRUE(KommDownloadFile(s.conn, u"../x", 10, folder, nullptr, nullptr, 0, 0));
    const auto requests = s.terminal.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].payload.substr(8), std::string("/etc/passwd", 12));
    EXPECT_EQ(requests[1].payload.substr(8), std::string("../x", 5));
    EXPECT_TRUE(std::filesystem::exists(folder / "passwd"));
    EXPECT_TRUE(std::filesystem::exists(folder / "x"));
    EXPECT_FALSE(std::filesystem::exists(s.root / "x"));

    EXPECT_FALSE(KommValidFileName(u"/NutProtocol.TXT"));  // not as a name from the terminal
    EXPECT_TRUE(
        KommValidFileName(WideString(u"A.VEXU\0", 7)));  // a terminator is no part of the name
}

TEST(KommDownloadFile, BlocksFollowTheFrameVariant) {
    std::string content;
    for (int i = 0; i < 3000; ++i) content.push_back(static_cast<char>(i * 7));
    Session s([&](const Frame& r) {
        const uint32_t offset =
            static_cast<uint8_t>(r.payload[0]) | static_cast<uint8_t>(r.payload[1]) << 8;
        const unsigned maximum =
            static_cast<uint8_t>(r.payload[4]) | static_cast<uint8_t>(r.payload[5]) << 8;
        const std::string block = content.substr(std::min<size_t>(offset, content.size()), maximum);
        return Reply(r, U16(static_cast<unsigned>(block.size())) + block);
    });
    static std::vector<int> reports;
    reports.clear();
    s.conn.FrameVariant = 1;
    ASSERT_TRUE(KommDownloadFile(
        s.conn, u"Grüße.VEXU", 3000, s.root.Path(),
        [](int percent, TThreadEx*) { reports.push_back(percent); }, nullptr, 1, 1));
    EXPECT_EQ(testing_support::ReadTextFile(s.root / "Grüße.VEXU"), content);
    EXPECT_EQ(reports, (std::vector<int>{47, 95, 100}));
    const auto requests = s.terminal.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].command, 41);
    EXPECT_EQ(requests[0].payload.substr(4, 4),
              U16(1439) + U16(22));  // UTF-16 name with terminator
    EXPECT_EQ(requests[2].payload.substr(0, 6), U32(2878) + U16(122));

    // Unsized in short frames: until a block without data.
    s.conn.FrameVariant = 0;
    ASSERT_TRUE(
        KommDownloadFile(s.conn, u"B.VEXU", 2000000, s.root.Path(), nullptr, nullptr, 0, 0));
    EXPECT_EQ(testing_support::ReadTextFile(s.root / "B.VEXU"), content);
    EXPECT_EQ(s.terminal.Requests().back().command, 7);
    EXPECT_EQ(s.terminal.Requests().size(), 3u + 16u);  // 15 blocks of 200, one empty
}

TEST(KommSetArchivePeriod, DatesBefore1970AndTheOpenEnd) {
    Session s([&](const Frame& r) { return Reply(r, ""); });
    EXPECT_FALSE(KommSetArchivePeriod(s.conn, EncodeDate(1969, 12, 31), EncodeDate(2020, 1, 1)));
    EXPECT_EQ(s.conn.Status, KommBadParameter);
    EXPECT_FALSE(KommSetArchivePeriod(s.conn, 0.0, EncodeDate(1969, 12, 31)));
    EXPECT_EQ(s.terminal.BytesReceived(), 0u);

    ASSERT_TRUE(KommSetArchivePeriod(s.conn, EncodeDate(2020, 1, 1), EncodeDate(9999, 12, 31)));
    ASSERT_TRUE(KommSetArchivePeriod(s.conn, 0.0, EncodeDateTime(2021, 6, 1, 12, 0, 0, 0)));
    const auto requests = s.terminal.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, 29);
    EXPECT_EQ(requests[0].payload, U32(1577836800) + U32(2147483647));
    EXPECT_EQ(requests[1].payload, U32(0) + U32(1622548800));
}

TEST(KommUploadFile, ShortFramesHoldNamesOfAtMost35Bytes) {
    Session s([&](const Frame& r) { return Reply(r, ""); });
    const std::string data(450, 'd');
    // "/UPDATE/" + 26 characters + NUL = 35 bytes: name, header and 200 data bytes fill 243.
    const std::string fits = testing_support::WriteTextFile(s.root / std::string(26, 'f'), data);
    ASSERT_TRUE(KommUploadFile(s.conn, fits, nullptr, nullptr));
    auto requests = s.terminal.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].payload.size(), 243u);
    EXPECT_EQ(requests[0].payload.substr(0, 8), U16(35) + U32(0) + U16(200));
    EXPECT_EQ(requests[0].payload.substr(8, 9), "/UPDATE/f");
    EXPECT_EQ(requests[2].payload.substr(0, 8), U16(35) + U32(400) + U16(50));

    const std::string tooLong = testing_support::WriteTextFile(s.root / std::string(27, 'g'), data);
    EXPECT_FALSE(KommUploadFile(s.conn, tooLong, nullptr, nullptr));
    EXPECT_EQ(s.conn.Status, KommOverflow);
    EXPECT_EQ(s.terminal.Requests().size(), 3u);

    // An empty file goes as one block without data.
    static int lastReport = -1;
    const std::string empty = testing_support::WriteTextFile(s.root / "LEER.BIN", "");
    ASSERT_TRUE(KommUploadFile(
        s.conn, empty, [](int p, TThreadEx*) { lastReport = p; }, nullptr));
    EXPECT_EQ(s.terminal.Requests().back().payload,
              U16(17) + U32(0) + U16(0) + std::string("/UPDATE/LEER.BIN", 17));
    EXPECT_EQ(lastReport, 100);
}

TEST(LinkTexts, UniCodeToOemAndBack) {
    EXPECT_EQ(UniCodeToOem(u"Grüße €", 0),
              "Gr\xFC\xDF"
              "e \x80");
    EXPECT_EQ(UniCodeToOem(u"日本", 0), "??");
    EXPECT_EQ(UniCodeToOem(WideString(u"ab\0cd", 5), 0), "ab");
    EXPECT_THROW(UniCodeToOem(u"", 0), EWin32Error);
    EXPECT_EQ(OemToUniCode("Gr\xFC\xDF"
                           "e",
                           0),
              WideString(u"Grüße\0", 6));
    EXPECT_EQ(OemToUniCode(std::string("ab\0cd", 5), 0), WideString(u"ab\0", 3));
}

// A directory entry's name keeps every character it counts, ANSI and UTF-16 alike: a NUL
// inside the name stays and, like any control character, makes the name invalid; reports show
// such characters as \xNN.
TEST(KommDirEntryName, ANulOrControlCharacterInsideTheNameMakesItInvalid) {
    struct Case {
        std::string ansi;  // Windows-1252
        bool valid;
        const char* shown;
    } cases[] = {
        {"A.DDD", true, "A.DDD"},
        {std::string("A.DDD\0\0", 7), true, "A.DDD"},  // terminators
        {std::string("A\0B.DDD", 7), false, "A\\x00B.DDD"},
        {std::string("\0A.DDD", 6), false, "\\x00A.DDD"},
        {"A\x01.DDD", false, "A\\x01.DDD"},
        {"A\tB\n.DDD", false, "A\\x09B\\x0A.DDD"},
        {"A\x1F.DDD", false, "A\\x1F.DDD"},
        {"A\x7F.DDD", false, "A\\x7F.DDD"},
        {" A~.DDD", true, " A~.DDD"},
        {"\xC4\x80.DDD", true, "Ä€.DDD"},
    };
    for (const Case& c : cases) {
        const WideString wide = Utf8ToWide(Cp1252ToUtf8(c.ansi));
        for (int asWide : {0, 1}) {
            SCOPED_TRACE(std::string(c.shown) + (asWide ? " UTF-16" : " ANSI"));
            KommDirEntry entry{};
            std::string bytes = c.ansi;
            if (asWide) {
                bytes.clear();
                for (char16_t u : wide) bytes += U16(u);
            }
            entry.NameLength = static_cast<uint16_t>(bytes.size());
            std::memcpy(entry.Name, bytes.data(), bytes.size());
            const WideString name = KommDirEntryName(entry, asWide);
            EXPECT_EQ(name, wide.substr(0, wide.find_last_not_of(u'\0') + 1));
            EXPECT_EQ(KommValidFileName(name), c.valid);
            EXPECT_EQ(KommShownFileName(name), c.shown);
        }
    }
}
