// The main window's decisions about live reports: the log and line of each report, the error
// rows, the popups, the tray icon's index and images, and whether a refresh reloads the list.
#include <gtest/gtest.h>

#include <QImage>
#include <map>

#include "foundation/Tools.h"
#include "manager/LiveMessages.h"
#include "manager/ProgramIcons.h"
#include "platform/StringTable.h"

namespace {

using Sender = TReportSender;
// TDateTime counts days, so every instant in these tests is kT plus or minus a fraction of a day
// built by Seconds.
constexpr TDateTime kT = 46023.5;  // 2026-01-01 12:00
// A device id followed by the " - " that WithoutDeviceId removes.
const AnsiString kId = "00:50:C2:5C:30:00 - ";

// Secondes takes an unsigned count, so a negative n is negated before the call and the sign is put
// back on the result.
TDateTime Seconds(int n) {
    return n < 0 ? -Secondes(static_cast<unsigned long>(-n))
                 : Secondes(static_cast<unsigned long>(n));
}

// A separator prints "----" whatever its text; otherwise the text follows one blank, so an empty
// text shows as "GSM ".
std::string Describe(const TLogEntry& e) {
    return std::string(e.Log == TLogPage::GSM ? "GSM" : "Polling") +
           (e.Separator ? " ----" : " " + e.Text);
}

// Reduces a row to its three texts and its folder choice, or "no row" when the report writes none.
std::string Describe(const std::optional<TErrorRow>& row) {
    if (!row) return "no row";
    return row->Process + " | " + row->Message + " | " + row->Extended +
           (row->UserFolder ? " | user folder" : " | default log");
}

// Only the service client reads a mark: '#' means polling and '~' means GSM, and the mark is
// dropped. A mark alone, or an empty text, gives a separator in polling. The GPRS client always
// writes to GSM and other senders to polling, marks kept as text.
TEST(LiveMessages, MessagesGoToTheLogOfTheirSenderOrMark) {
    const struct {
        Sender sender;
        AnsiString text;
        std::string expected;
    } cases[] = {
        {Sender::ServiceClient, "#t", "Polling t"},
        {Sender::ServiceClient, "~t", "GSM t"},
        {Sender::ServiceClient, "#", "Polling ----"},
        {Sender::ServiceClient, "~", "GSM ----"},
        {Sender::ServiceClient, "", "Polling ----"},
        {Sender::GprsClient, "t", "GSM t"},
        {Sender::GprsClient, "", "GSM "},
        {Sender::Other, "#t", "Polling #t"},
        {Sender::Other, "", "Polling "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(MessageEntry(c.sender, c.text)), c.expected) << c.text;
    EXPECT_EQ(Describe(BreakEntry(Sender::GprsClient)), "GSM ----");
    EXPECT_EQ(Describe(BreakEntry(Sender::Other)), "Polling ----");
    EXPECT_EQ(Describe(BreakEntry(Sender::ServiceClient)), "Polling ----");
}

// For the service client the mark and the leading device id are dropped. A remainder starting with
// '@' becomes the popup key without it, and '@' alone gives no key. The GPRS client's line keeps
// the whole text. Another sender's line loses the id.
TEST(LiveMessages, ErrorsListTheirTextWithoutMarkAndDeviceIdAndWriteRowsOfLocalThreads) {
    const AnsiString lines = kId + "Kommunikationsport öffnen\nDetail\nRest\nmehr";
    const AnsiString arp = LoadStr(50121) + "Zeitüberschreitung";  // "@TCP/IP ARP-Cache löschen\n"
    const struct {
        Sender sender;
        AnsiString text;
        std::string line;
        std::string row;
        bool rowFirst;
        AnsiString popup;
    } cases[] = {
        {Sender::ServiceClient, "#" + kId + "t", "Polling t", "no row", false, ""},
        {Sender::ServiceClient, "~" + kId + "t", "GSM t", "no row", false, ""},
        // Shorter than a device id and " - ": nothing is left.
        {Sender::ServiceClient, "#00:50:C2:5C:30:00", "Polling ", "no row", false, ""},
        {Sender::ServiceClient, "#ServiceClient - PipeRead x", "Polling ServiceClient - PipeRead x",
         "no row", false, ""},
        {Sender::ServiceClient, "", "Polling ", "no row", false, ""},
        {Sender::ServiceClient, "#" + kId + LoadStr(50123), "Polling @Inbetriebnahme nicht möglich",
         "no row", false, "Inbetriebnahme nicht möglich"},
        {Sender::ServiceClient, "#" + kId + arp, "Polling " + arp, "no row", false, arp.substr(1)},
        {Sender::ServiceClient, "#@", "Polling @", "no row", false, ""},
        {Sender::GprsClient, lines, "GSM " + lines,
         "GSM-Polling - " + kId + "Kommunikationsport öffnen | Detail | Rest\nmehr | user folder",
         false, ""},
        {Sender::Other, lines, "Polling Kommunikationsport öffnen\nDetail\nRest\nmehr",
         "Terminal-Polling - " + kId +
             "Kommunikationsport öffnen | Detail | Rest\nmehr | user folder",
         true, ""},
        {Sender::Other, "nur eine Zeile", "Polling nur eine Zeile",
         // ParseString takes a last line 0 with the blank it adds
         "Terminal-Polling - nur eine Zeile  |  |  | user folder", true, ""},
    };
    for (const auto& c : cases) {
        // Rows split the text into first line, second line and the rest. The passed name heads the
        // row only for other senders; GPRS rows always name GSM-Polling.
        const TErrorReport r = ErrorReport(c.sender, "Terminal-Polling", c.text);
        EXPECT_EQ(Describe(r.Line), c.line) << c.text;
        EXPECT_FALSE(r.Line.Separator) << c.text;
        EXPECT_EQ(Describe(r.Row), c.row) << c.text;
        if (r.Row) {
            EXPECT_EQ(r.RowFirst, c.rowFirst) << c.text;
        }
        // Only service client reports stamp the message time.
        EXPECT_EQ(r.StampMessageTime, c.sender == Sender::ServiceClient) << c.text;
        EXPECT_EQ(r.PopupKey, c.popup) << c.text;
    }
}

TEST(LiveMessages, TooManyErrorsListTheWholeTextAndRowsGoToTheDefaultLog) {
    const struct {
        Sender sender;
        AnsiString name;
        AnsiString text;
        std::string line;
        std::string row;
        AnsiString caption;
    } cases[] = {
        {Sender::ServiceClient, "Service-Client", "#" + kId + "t", "Polling " + kId + "t", "no row",
         "Service-Client"},
        {Sender::ServiceClient, "Service-Client", "~t", "GSM t", "no row", "Service-Client"},
        {Sender::GprsClient, "x", "t", "GSM t", "GSM-Polling - Beendet | t |  | default log",
         "GSM-Polling"},
        {Sender::Other, "Terminal-Polling", kId + "t", "Polling " + kId + "t",
         "Terminal-Polling - Beendet | " + kId + "t |  | default log", "Terminal-Polling"},
    };
    for (const auto& c : cases) {
        // The line drops only the mark, so the device id stays. The caption is the passed name,
        // except for the GPRS client, which always uses GSM-Polling. Rows are written only for
        // senders other than the service client, and go to the default log.
        const TMaxErrorsReport r = MaxErrorsReport(c.sender, c.name, c.text);
        EXPECT_EQ(Describe(r.Line), c.line) << c.text;
        EXPECT_EQ(Describe(r.Row), c.row) << c.text;
        EXPECT_EQ(r.CaptionName, c.caption) << c.text;
    }
}

TEST(LiveMessages, TheDeviceIdGoesAtMostWithTheWholeText) {
    const struct {
        AnsiString text, expected;
    } cases[] = {
        {kId + "t", "t"},   {"00:50:C2:5C:30:00", ""}, {"ab:cd:", ""},
        {"ab:cd", "ab:cd"}, {"abc:de:", "abc:de:"},    {"", ""},
        {kId + kId, kId},
    };
    // A leading id and its " - " go only once, so a doubled one leaves the second. Text that is no
    // more than an id, like "ab:cd:", leaves nothing, while "ab:cd" and "abc:de:" stay as they
    // are.
    for (const auto& c : cases) EXPECT_EQ(WithoutDeviceId(c.text), c.expected) << c.text;
}

// A popup shows the first time, then only after more than a minute without its text.
TEST(LiveMessages, APopupRepeatsOnlyAfterAMinuteWithoutItsText) {
    // PopupDue keeps one time per key, so two distinct keys leave two entries.
    std::map<AnsiString, TDateTime> popupTimes;
    const AnsiString key = "Inbetriebnahme nicht möglich";
    const AnsiString arp = "TCP/IP ARP-Cache löschen\nZeitüberschreitung";
    const struct {
        AnsiString key;
        int at;  // seconds after kT
        bool shows;
    } steps[] = {
        {key, 0, true},    {key, 20, false},  {arp, 25, true},
        {key, 81, true},   {key, 140, false},  // 59 s after the last
        {key, 190, false},                     // 50 s after the last
        {key, 251, true},  {arp, 251, true},
    };
    // A refused request still moves its key's time forward: 140 and 190 are each under a minute
    // after the previous request, so only 251, 61 s after 190, shows again.
    for (const auto& s : steps)
        EXPECT_EQ(PopupDue(popupTimes, s.key, kT + Seconds(s.at)), s.shows) << s.key << " " << s.at;
    EXPECT_EQ(popupTimes.size(), 2u);
}

TEST(LiveMessages, TrayIconIndex) {
    const struct {
        TDateTime alive, message;
        int expected;
    } cases[] = {
        {0, 0, 0},                               // never alive
        {kT - Seconds(31), kT - Seconds(1), 0},  // no "A" for 30 s: 0 also after errors
        {kT - Seconds(31), 0, 0},
        {kT - Seconds(29), kT - Seconds(10), 1},  // alive, an error within 30 s
        {kT - Seconds(1), kT - Seconds(29), 1},
        {kT - Seconds(1), kT - Seconds(31), 2},  // the error 31 s back
        {kT - Seconds(1), 0, 2},                 // alive
    };
    // 0 when not alive within 30 s (an alive time of 0 counts as never), 1 when alive and a
    // message within 30 s, 2 when alive without one. The seconds are printed by scaling days by
    // 86400.
    for (const auto& c : cases)
        EXPECT_EQ(TrayIconIndex(kT, c.alive, c.message), c.expected)
            << (kT - c.alive) * 86400 << " " << (kT - c.message) * 86400;
}

TEST(LiveMessages, TheTrayIconHasThreeImages) {
    std::vector<QImage> images;
    for (int index = 0; index < 3; ++index) {
        // Three distinct 32 by 32 images for indexes 0 to 2; anything outside that range gives a
        // null pixmap.
        const QImage image = manager::TrayIconImage(index).toImage();
        ASSERT_FALSE(image.isNull()) << index;
        EXPECT_EQ(image.size(), QSize(32, 32));
        for (const QImage& other : images) EXPECT_NE(image, other) << index;
        images.push_back(image);
    }
    EXPECT_TRUE(manager::TrayIconImage(3).isNull());
    EXPECT_TRUE(manager::TrayIconImage(-1).isNull());
}

TEST(LiveMessages, ARefreshReloadsUnlessEditingOrScrolledWithinFiveMinutes) {
    const struct {
        bool enabled;
        bool scrolled;
        int scrolledSecondsAgo;
        bool reloads;
    } cases[] = {
        {false, false, 3600, false},  // an edit is open
        {false, true, 3600, false},  {true, false, 3600, true},
        {true, true, 60, false},  // scrolled a minute ago, still scrolled
        {true, true, 299, false},    {true, true, 301, true},
        {true, false, 60, true},  // scrolled back to the left
        {true, false, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefreshReloads(c.enabled, kT, kT - Seconds(c.scrolledSecondsAgo), c.scrolled),
                  c.reloads)
            << c.enabled << c.scrolled << " " << c.scrolledSecondsAgo;
}

}  // namespace
