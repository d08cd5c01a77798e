// The CSV ring log: a header line and at most RowMax rows of exactly ColumnWidth bytes, the
// next row overwriting the one after the last written and wrapping to row 0. The row pointer
// and the sizes live in the writing program's ini file, section "Protocol\" + the log's name.
// Each call opens the log without sharing, which locks it for the whole cycle of reading the
// counter, writing the row and saving the counter, so writers in several threads or processes
// never lose or tear a row. The position belongs to the log's name, so every writer of a name
// must write the same file: a second file of that name would move the first one's position.
// A new log appears with its header whole (written beside it and linked into place); a log
// found under the lock without its header (empty, or its start zeroed, as a crash may leave
// it) gets it back before the row, and a log without rows starts again at row 0. A position that
// is missing or behind the log (kept in another ini file while rows were written, or lost) never
// overwrites rows it does not know of: the record goes after the newest row (the last row of a
// ring not yet full, else the row of the latest time up to now). A failure
// never reaches the caller: it is shown in a box captioned "<title> - Protokoll schreiben" (or
// "- Protokoll löschen"), in a program without a window written to stderr.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/TFile.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

class EDBEngineError;
class ExceptionEx;

void ProtocolComment(void* owner, const AnsiString& process, const AnsiString& message,
                     const AnsiString& extended, const AnsiString& logName = "",
                     const AnsiString& folder = "");
void ProtocolError(void* owner, const AnsiString& process, const AnsiString& message,
                   const AnsiString& extended, const AnsiString& logName = "",
                   const AnsiString& folder = "");
// Exception: the message up to its first line feed, the rest as extended text.
void ProtocolException(void* owner, const AnsiString& process, const Exception& e,
                       const AnsiString& logName = "", const AnsiString& folder = "");
void ProtocolException(void* owner, const AnsiString& process, const ExceptionEx& e,
                       const AnsiString& logName = "", const AnsiString& folder = "");
// The engine's errors in order, each "-" and its text, as extended text.
void ProtocolException(void* owner, const AnsiString& process, const EDBEngineError& e,
                       const AnsiString& logName = "", const AnsiString& folder = "");
// Deletes the log, resets its row pointer and writes the comment "Fehlerprotokoll wurde gelöscht".
void ProtocolClear(void* owner, const AnsiString& logName = "", const AnsiString& folder = "");

// Opens a log without sharing, as every writer does (a reader too, so that no row is read half
// written): another holder is waited for in 50 retries of 100 ms on the platform clock. Any
// other failure, and the last retry, raise the Win32 error.
void ProtocolOpenExclusive(TFile& file, const AnsiString& fileName, unsigned long mode,
                           unsigned long disposition);

// One record of a log; made by the functions above for one row and closed right after.
// Logs: ProtokollStream() the log "Default" (ApplicationDataFolder() + "/PROTOCOL.CSV", or the
// ini value "FileName" of its section), ProtokollStream(name) ApplicationDataFolder() +
// "/PROTOCOL-" + name + ".CSV", ProtokollStream(name, folder) folder + "/PROTOCOL-" + name +
// ".CSV", or folder + "/PROTOCOL.CSV" as "DefaultEx" when name is empty.
class ProtokollStream : public TFile {
  public:
    ProtokollStream();
    explicit ProtokollStream(const AnsiString& name);
    ProtokollStream(const AnsiString& name, const AnsiString& folder);

    void WriteComment(const AnsiString& process, const AnsiString& message,
                      const AnsiString& extended);
    void WriteError(const AnsiString& process, const AnsiString& message,
                    const AnsiString& extended);
    void WriteException(const AnsiString& process, const Exception& e);
    void WriteException(const AnsiString& process, const ExceptionEx& e);
    void WriteException(const AnsiString& process, const EDBEngineError& e);
    void WriteRecord(const AnsiString& text);

    // CR and LF become ", " unless they follow a CR, an LF or a double quote (then they go);
    // other control characters become ".".
    static AnsiString CleanText(const AnsiString& text);
    // The row of that index: the quoted numerator, a comma and the text, cut (at a character
    // boundary, closed by a double quote) or padded with blanks to width - 2 bytes, and CR LF.
    static AnsiString BuildRow(int row, const AnsiString& cleanText, int width);

    // The limits of the ini values: a row holds at least the seven empty fields, the file stays
    // bounded and the numerator keeps six digits.
    static constexpr int kMinColumnWidth = 48;
    static constexpr int kMaxColumnWidth = 4096;
    static constexpr int kMaxRowMax = 100000;

    AnsiString Name;
    AnsiString Header;
    int RowCurrent = 0;
    AnsiString FileName;

    // The time of a row as a number (yyyymmddhhnnss) that orders rows by age; -1 for a row that
    // holds none (never written, or no row of this log).
    static int64_t RowTimeOf(std::string_view row);

  private:
    void Create();
    AnsiString Key(const char* value) const;
    int64_t RowTime(int row, int width);
    // The row the record goes to: stored (-1: the ini has no position) unless rows after it were
    // written later than the row before it, or the position is missing: then the row after the
    // newest one (in a ring not yet full, after the last row).
    int NextRow(int stored, int rowMax, int width);
};
