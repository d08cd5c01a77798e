#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/MessageLists.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "testing/Raised.h"

using testing_support::RaisedMessage;

namespace {

using Lines = std::vector<std::string>;

class RichEdit : public TRichEdit {
  public:
    int LineCount() const override { return static_cast<int>(lines.size()); }
    void DeleteLine(int i) override {
        lines.erase(lines.begin() + i);
        red.erase(red.begin() + i);
    }
    void AddLine(const AnsiString& line, bool error) override {
        lines.push_back(line);
        red.push_back(error);
    }
    void ShowNewest() override { shownAt = LineCount(); }

    Lines lines;
    std::vector<bool> red;
    int shownAt = -1;  // the line count when the newest line was last put in view
};

class ListBox : public TListBox {
  public:
    int Count() const override { return static_cast<int>(lines.size()); }
    void Delete(int i) override { lines.erase(lines.begin() + i); }
    void Add(const AnsiString& line) override { lines.push_back(line); }
    void SetItemIndex(int i) override { selected = i; }

    Lines lines;
    int selected = -1;
};

// The local time is UTC and the clock stands at 2026-01-01 00:00:00.
class MessageLists : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz) tz_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadTz_)
            ::setenv("TZ", tz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    platform::TestClock clock;

  private:
    std::string tz_;
    bool hadTz_ = false;
};

const std::string kStamp = "01.01.26 00:00:00  ";
const std::string k19(19, ' ');
const std::string kErr19 = "              ***  ";

std::string Words(int n, const std::string& word) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + word;
    return s;
}

}  // namespace

TEST_F(MessageLists, LinesOfAMessage) {
    const std::string w9 = "abcdefghi";
    struct Case {
        const char* what;
        std::string text;
        int error, timestamp;
        unsigned long columnMax;
        Lines lines;
    } cases[] = {
        {"15 words of 9 letters: 6, 6 and 3 words",
         Words(15, w9),
         0,
         1,
         60,
         {kStamp + Words(6, w9), k19 + Words(6, w9), k19 + Words(3, w9)}},
        {"a word longer than the columns is cut hard",
         std::string(70, 'x') + " y",
         0,
         0,
         60,
         {"    " + std::string(60, 'x'), "    " + std::string(10, 'x') + " y"}},
        {"error without time stamp",
         Words(8, w9),
         1,
         0,
         60,
         {"*** " + Words(6, w9), "*** " + Words(2, w9)}},
        {"error with time stamp",
         Words(8, w9),
         1,
         1,
         60,
         {kStamp + Words(6, w9), kErr19 + Words(2, w9)}},
        {"paragraphs: all further lines take the continuation prefix",
         "eins\n  zwei  \ndrei",
         0,
         1,
         60,
         {kStamp + "eins", k19 + "zwei", k19 + "drei"}},
        {"empty paragraphs give nothing", "\neins\n\n\nzwei", 0, 0, 60, {"    eins", "    zwei"}},
        {"an empty text is the prefix alone", "", 0, 1, 60, {kStamp}},
        {"an empty error text", "", 1, 0, 60, {"*** "}},
        {"a blank paragraph ends the message", "eins\n   \nzwei", 0, 0, 60, {"    eins"}},
        {"a trailing line feed adds nothing", "eins\n", 0, 0, 60, {"    eins"}},
        {"the first paragraph is not trimmed before it is cut",
         "  " + Words(2, "abcd"),
         0,
         0,
         10,
         {"    abcd", "    abcd"}},
        {"umlauts count as one character each",
         std::string(6, ' ') + "äöüäöü ÄÖÜÄÖÜ",
         0,
         0,
         13,
         {"    äöüäöü", "    ÄÖÜÄÖÜ"}},
        {"a hard cut never splits a character",
         "€€€€€€€€€€€€",
         0,
         0,
         10,
         {"    €€€€€€€€€€", "    €€"}},
    };
    for (const Case& c : cases) {
        ListBox list;
        ListMessage(&list, c.text, c.error, c.timestamp, c.columnMax, 100);
        EXPECT_EQ(list.lines, c.lines) << c.what;
        EXPECT_EQ(list.selected, list.Count() - 1) << c.what;
    }
}

TEST_F(MessageLists, TheLogKeepsAtMostRowsMaxAndOneLines) {
    RichEdit log;
    for (int i = 0; i < 100; ++i) log.AddLine("old " + std::to_string(i), false);
    ListMessage(&log, "eins\nzwei\ndrei", 0, 0, 60, 100);
    ASSERT_EQ(log.lines.size(), 101u);
    EXPECT_EQ(log.lines.front(), "old 2");
    EXPECT_EQ(Lines(log.lines.end() - 3, log.lines.end()),
              (Lines{"    eins", "    zwei", "    drei"}));
    EXPECT_EQ(log.shownAt, 101);

    ListBox box;
    for (int i = 0; i < 12; ++i) box.Add("old");
    ListMessageBreak(&box, '=', 0, 10, 10);
    EXPECT_EQ(box.lines.size(), 11u);
    EXPECT_EQ(box.lines.back(), "    ==========");
    EXPECT_EQ(box.selected, 10);
}

TEST_F(MessageLists, LimitsAreCheckedBeforeAnythingChanges) {
    RichEdit log;
    log.AddLine("old", false);
    ListBox box;
    EXPECT_EQ(RaisedMessage([&] { ListMessage(&log, "x", 0, 1, 9, 100); }),
              "Wert für 'ColumnMax' zu klein");
    EXPECT_EQ(RaisedMessage([&] { ListMessage(&box, "x", 0, 1, 9, 9); }),
              "Wert für 'ColumnMax' zu klein");
    EXPECT_EQ(RaisedMessage([&] { ListMessage(&log, "x", 0, 1, 10, 9); }),
              "Wert für 'RowsMax' zu klein");
    EXPECT_EQ(RaisedMessage([&] { ListMessage(&box, "x", 0, 1, 10, 9); }),
              "Wert für 'RowsMax' zu klein");
    EXPECT_EQ(log.lines, Lines{"old"});
    EXPECT_EQ(log.shownAt, -1);
    EXPECT_TRUE(box.lines.empty());
    EXPECT_EQ(box.selected, -1);
}

TEST_F(MessageLists, OnlyTheLinesOfAnErrorAreRed) {
    RichEdit log;
    ListMessage(&log, "Start", 0, 1, 60, 100);
    ListMessage(&log, "Fehler\nDetail", 1, 1, 60, 100);
    ListMessageBreak(&log, '-', 1, 60, 100);
    ListMessage(&log, "weiter", 0, 1, 60, 100);
    EXPECT_EQ(log.lines, (Lines{kStamp + "Start", kStamp + "Fehler", kErr19 + "Detail",
                                k19 + std::string(60, '-'), kStamp + "weiter"}));
    EXPECT_EQ(log.red, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(log.shownAt, 5);
}
