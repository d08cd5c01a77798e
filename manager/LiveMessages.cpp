/*
 * Pure decisions of the main window about the worker's reports. SenderOf classifies the reporting
 * thread. MessageEntry, BreakEntry, ErrorReport and MaxErrorsReport turn a sender and its text
 * into log entries, error rows and popup keys, using LogOfMark, WithoutMark, WithoutDeviceId and
 * PopupKey to take the text apart. PopupDue keeps the only state, in the map its caller owns.
 * TrayIconIndex and RefreshReloads judge times against now.
 */
#include "manager/LiveMessages.h"

#include <algorithm>

#include "foundation/Tools.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/StringTable.h"

namespace {

const char* const kGprsName = "GSM-Polling";
constexpr size_t kDeviceIdPrefix = 20;  // a device id of 17 characters and " - "

// A row whose columns are the text's lines: process prefix + line 1, line 2, line 3 and the rest.
TErrorRow RowOfLines(const AnsiString& processPrefix, const AnsiString& text) {
    TErrorRow row;
    row.Process = processPrefix + ParseString(text, "\n", 0, 0);
    row.Message = ParseString(text, "\n", 1, 0);
    row.Extended = ParseString(text, "\n", 2, 1);
    row.UserFolder = true;
    return row;
}

AnsiString WithoutMark(const AnsiString& text) {
    // Drops the first character, the client thread's channel mark; an empty text stays empty.
    return text.empty() ? text : text.substr(1);
}

}  // namespace

TReportSender SenderOf(const TThreadEx* thread, const TThreadEx* clientThread) {
    // The null test keeps a null thread from counting as the client thread when clientThread is
    // null too.
    if (thread && thread == clientThread) return TReportSender::ServiceClient;
    if (SameText(ThreadClassName(thread), "TTCPIPClientThread")) return TReportSender::GprsClient;
    return TReportSender::Other;
}

TLogPage LogOfMark(const AnsiString& text) {
    return !text.empty() && text[0] == '~' ? TLogPage::GSM : TLogPage::Polling;
}

TLogEntry MessageEntry(TReportSender sender, const AnsiString& text) {
    switch (sender) {
        case TReportSender::GprsClient:
            return {TLogPage::GSM, false, text};
        case TReportSender::Other:
            return {TLogPage::Polling, false, text};
        case TReportSender::ServiceClient:
            break;
    }
    // A client text of 0 or 1 characters carries only the mark: "~" gives a separator in the GSM
    // log, "#" or "" one in the polling log.
    if (text.size() < 2) return {LogOfMark(text), true, ""};
    // For example "~ready" goes to the GSM log as "ready".
    return {LogOfMark(text), false, text.substr(1)};
}

TLogEntry BreakEntry(TReportSender sender) {
    return {sender == TReportSender::GprsClient ? TLogPage::GSM : TLogPage::Polling, true, ""};
}

TErrorReport ErrorReport(TReportSender sender, const AnsiString& threadName,
                         const AnsiString& text) {
    TErrorReport report;
    switch (sender) {
        case TReportSender::GprsClient:
            report.Line = {TLogPage::GSM, false, text};
            report.Row = RowOfLines(AnsiString(kGprsName) + " - ", text);
            break;
        case TReportSender::ServiceClient:
            report.StampMessageTime = true;
            // The mark goes first and then the device id, so the ':' test looks at the text after
            // the mark.
            report.Line = {LogOfMark(text), false, WithoutDeviceId(WithoutMark(text))};
            break;
        case TReportSender::Other:
            report.Row = RowOfLines(threadName + " - ", text);
            report.RowFirst = true;
            report.Line = {TLogPage::Polling, false, WithoutDeviceId(text)};
            break;
    }
    // The key is taken from the listed text after stripping, so an '@' counts only where it
    // follows the mark and device id.
    report.PopupKey = PopupKey(report.Line.Text);
    return report;
}

TMaxErrorsReport MaxErrorsReport(TReportSender sender, const AnsiString& threadName,
                                 const AnsiString& text) {
    TMaxErrorsReport report;
    const AnsiString ended = LoadStr(50016);  // "Beendet"
    switch (sender) {
        case TReportSender::GprsClient:
            report.Line = {TLogPage::GSM, false, text};
            // UserFolder false: the row goes to the default log.
            report.Row = TErrorRow{AnsiString(kGprsName) + " - " + ended, text, "", false};
            report.CaptionName = kGprsName;
            break;
        case TReportSender::ServiceClient:
            // No row for the client thread.
            report.Line = {LogOfMark(text), false, WithoutMark(text)};
            report.CaptionName = threadName;
            break;
        case TReportSender::Other:
            report.Line = {TLogPage::Polling, false, text};
            report.Row = TErrorRow{threadName + " - " + ended, text, "", false};
            report.CaptionName = threadName;
            break;
    }
    return report;
}

AnsiString WithoutDeviceId(const AnsiString& text) {
    if (text.size() >= 6 && text[2] == ':' && text[5] == ':')
        return text.substr(std::min(kDeviceIdPrefix, text.size()));
    return text;
}

AnsiString PopupKey(const AnsiString& listed) {
    // A text of just "@" gives no key.
    return listed.size() > 1 && listed[0] == '@' ? listed.substr(1) : AnsiString();
}

bool PopupDue(std::map<AnsiString, TDateTime>& popupTimes, const AnsiString& key, TDateTime now) {
    // try_emplace stores now only for a new key; an existing key keeps its old time for the
    // comparison below.
    auto [entry, added] = popupTimes.try_emplace(key, now);
    if (added) return true;
    // Example: last at 10:00:00 and now 10:00:30 is not due, and the key is stamped 10:00:30. Then
    // 10:01:20 is not due either, because 10:01:30 is not before it.
    const bool due = entry->second + Minutes(1) < now;
    entry->second = now;
    return due;
}

int TrayIconIndex(TDateTime now, TDateTime lastAliveTime, TDateTime lastMessageTime) {
    // Written as !(… > now), so a last "A" exactly 30 s ago already gives 0.
    if (!(lastAliveTime + Secondes(30) > now)) return 0;
    if (lastMessageTime + Secondes(30) > now) return 1;
    return 2;
}

bool RefreshReloads(bool gridEnabled, TDateTime now, TDateTime lastHorzScrollTime, bool scrolled) {
    if (!gridEnabled) return false;
    // Scrolled, with the last scroll 3 minutes back: no reload. Scrolled 6 minutes back, or not
    // scrolled: reload.
    if (scrolled && !(lastHorzScrollTime + Minutes(5) < now)) return false;
    return true;
}
