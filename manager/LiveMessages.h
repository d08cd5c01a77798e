// The main window's decisions about the worker's reports, without widgets: which of the two logs
// a report goes to and what it lists there, which error row it writes, when a popup shows, the
// tray icon's index and whether a refresh reloads the terminal list.
//
// Senders: the service's message client thread (the window's ClientThread), whose texts begin
// with the channel mark of the service's report ('#' polling thread, '~' a terminal connected
// in; the polling thread's errors carry "<device id> - " after it); a TTCPIPClientThread of the
// local loader (known by its class name), and any other thread (the local loader), whose texts
// carry no mark.
//
// Pure functions; PopupDue changes only the map it is given. Any thread (the window calls them
// on the main thread).
#pragma once

#include <map>
#include <optional>

#include "platform/DateTime.h"
#include "platform/Text.h"

class TThreadEx;

// The logs' shape: lines wrapped at 60 characters, 100 older lines kept, a time stamp on.
constexpr unsigned long kLiveLogColumns = 60;
constexpr unsigned long kLiveLogRows = 100;
constexpr char kLiveLogBreak = '-';

enum class TLogPage { Polling, GSM };

enum class TReportSender {
    ServiceClient,  // the window's ClientThread
    GprsClient,     // a thread of the class TTCPIPClientThread
    Other,          // the local loader, any other thread or none
};

// thread == clientThread (not null): ServiceClient; class name "TTCPIPClientThread" (letters
// compared without regard to case): GprsClient; else Other.
TReportSender SenderOf(const TThreadEx* thread, const TThreadEx* clientThread);

// The log of a text of the client thread by its mark: '~' the GSM log, else the polling log.
TLogPage LogOfMark(const AnsiString& text);

// A line of a log (ListMessage, as error where the report says so) or a separator
// (ListMessageBreak with kLiveLogBreak).
struct TLogEntry {
    TLogPage Log = TLogPage::Polling;
    bool Separator = false;
    AnsiString Text;
};

// Message and MessageDetail: a client thread's text without its mark, or a separator for the mark
// alone (fewer than 2 characters); other texts as they are.
TLogEntry MessageEntry(TReportSender sender, const AnsiString& text);
// MessageBreak: a separator in the GSM log for a GprsClient, else in the polling log.
TLogEntry BreakEntry(TReportSender sender);

// A row of the error log (ProtocolError) with an empty log name.
struct TErrorRow {
    AnsiString Process;
    AnsiString Message;
    AnsiString Extended;
    // true: in the folder UserDataFolder("Norvale"); false: the program's default log (folder
    // empty).
    bool UserFolder = false;
};

// ExceptionMessage.
struct TErrorReport {
    TLogEntry Line;                 // listed as error
    std::optional<TErrorRow> Row;   // none for the client thread: the service writes its own
    bool RowFirst = false;          // the row is written before the line is listed
    bool StampMessageTime = false;  // LastMessageTime := Now (the client thread's errors)
    AnsiString PopupKey;  // not empty: the text of a popup; PopupDue decides whether it shows
};
// The client thread's text loses its mark and a device id in front; a GprsClient's row has the
// process "GSM-Polling - " + line 1, another thread's the thread's name + " - " + line 1, with
// line 2 as message and line 3 and the rest as extended text (ParseString at "\n").
TErrorReport ErrorReport(TReportSender sender, const AnsiString& threadName,
                         const AnsiString& text);

// ExceptionMessageMaxErrors (after the tray index 0): the line, the row (default log), then the
// window restored and in front, and the error box with the line's text.
struct TMaxErrorsReport {
    TLogEntry Line;  // listed as error; also the box's text
    std::optional<TErrorRow> Row;
    AnsiString CaptionName;  // the box's caption: application title + " - " + CaptionName
};
// The client thread's text loses only its mark; a GprsClient's row has the process
// "GSM-Polling - " + 50016 "Beendet", another thread's the thread's name + " - " + 50016, the
// text as message. CaptionName: "GSM-Polling" for a GprsClient, else the thread's name.
TMaxErrorsReport MaxErrorsReport(TReportSender sender, const AnsiString& threadName,
                                 const AnsiString& text);

// The text without "<device id> - ": when it has at least 6 characters and its 3rd and 6th are
// ':', its first 20 characters go (all of a shorter text).
AnsiString WithoutDeviceId(const AnsiString& text);

// The popup of a listed error text: the text after a leading '@', empty when there is none.
AnsiString PopupKey(const AnsiString& listed);
// Whether the popup of key shows now: the first time, or when its last report lies more than
// 1 minute before now. Every call stamps the key with now, so a text repeated more often than
// once a minute pops up once.
bool PopupDue(std::map<AnsiString, TDateTime>& popupTimes, const AnsiString& key, TDateTime now);

// The tray icon: 0 no "A" from the service for 30 s (whatever else came), 1 alive with an error
// within the last 30 s, 2 alive.
int TrayIconIndex(TDateTime now, TDateTime lastAliveTime, TDateTime lastMessageTime);

// Whether Refresh reloads the terminal list: not while the grid is disabled (an edit is open),
// not while the grid is scrolled horizontally and its last horizontal scroll lies no more than
// 5 minutes back; else yes.
bool RefreshReloads(bool gridEnabled, TDateTime now, TDateTime lastHorzScrollTime, bool scrolled);
