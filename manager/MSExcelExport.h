// The export of a table into a new workbook that the desktop then opens: TMSExcelExport and the
// list functions CountTokens and GetToken.
//
// Export writes the columns that CSVMap names, one record a row, into the only worksheet of a
// new .xlsx workbook "Daten-Export.xlsx" in a new private folder below the temporary folder,
// and hands that file to the desktop (ToolRunner().Start of "xdg-open" and the file; a desktop
// that cannot start it leaves the workbook where it is, see FileName and Opened). Cells by
// the field's type: dates and date-times as numbers (a TDateTime is the sheet's day serial) in
// LocalDateFormat(DateFormat); texts as texts in the text format "@"; booleans "Ja" or "Nein";
// whole and floating-point numbers as numbers; Null and the empty date (0) as an empty cell (in
// the column's format); an entry that names no field as its fixed text. With Header set the
// first row holds the fields' display names (or the fixed texts) in bold and the records follow
// from row 2; without it the records start in row 1 and nothing is bold. Every column that
// shows a text is as wide as its longest one. The workbook's title is the application title,
// its subject "Daten-Export", its author UserName(). The table's records are read by position:
// its cursor does not move.
//
// After each record ProgressEvent gets the number of records written; when it sets stopIt, the
// export ends there and nothing remains of it: no file, no folder. AfterExport runs at the end
// of every export that was not ended by a failure (cancelled or not), after the workbook was
// handed to the desktop. Failures raise Exception (a field that the table lacks: the table's
// error, before the workbook is made; a workbook that cannot be written: a German text naming
// the file) and leave no file behind. A written workbook stays, also when no program of the
// desktop could be started for it.
//
// Main thread: the one that uses the table; the events run on it.
#pragma once

#include <functional>
#include <vector>

#include "platform/MemTable.h"
#include "platform/Text.h"

// The number of entries of a text whose entries are joined by separator: 0 for the empty text,
// else 1 plus the separators among all characters but the last (a separator at the end closes
// the last entry).
int CountTokens(const AnsiString& text, char separator);
// Entry n (from 1) of such a text; an empty entry is the empty text. Raises Exception "String
// darf nicht leer sein" for the empty text, "ungültiger Index" for n 0 or beyond the last entry.
AnsiString GetToken(const AnsiString& text, int n, char separator);

class TMSExcelExport {
  public:
    using TProgressEvent =
        std::function<void(TMSExcelExport& sender, unsigned long progress, bool& stopIt)>;
    using TNotifyEvent = std::function<void(TMSExcelExport& sender)>;

    TMSExcelExport() = default;
    TMSExcelExport(const TMSExcelExport&) = delete;
    TMSExcelExport& operator=(const TMSExcelExport&) = delete;

    // The columns: entries joined by Seprator(); an entry that begins with FieldIndicator()
    // names a field, any other is a fixed text.
    AnsiString CSVMap;
    char Seprator() const { return ','; }
    char FieldIndicator() const { return '$'; }
    // Of date columns, in the class library's letters (platform/DateTime.h FormatDateTime).
    AnsiString DateFormat = "dd/mm/yyyy";
    int Header = 0;  // non-zero: a header row
    TProgressEvent ProgressEvent;
    TNotifyEvent AfterExport;

    void Export(platform::MemTable& set);
    // Whether the last export was ended through ProgressEvent.
    bool Cancelled() const { return cancelled_; }
    // The workbook the last export wrote and kept (empty when it wrote none), and whether the
    // desktop's opener was started for it.
    const AnsiString& FileName() const { return fileName_; }
    bool Opened() const { return opened_; }

    // The A1 name of a cell: column letters (1 = A, 26 = Z, 27 = AA, 702 = ZZ, 703 = AAA ...)
    // and the row. Raises "ungültiger Wert für Spaltenindex" for column 0 or beyond the sheet's
    // 16384 columns, "ungültiger Wert für Zeilenindex" for row 0 or beyond its 1048576 rows.
    static AnsiString CellName(unsigned column, unsigned row);
    // The format in the workbook's own letters, mapped specifier by specifier: day, month and
    // year stay, "n" and "nn" (minutes) become "m" and "mm", "h", "s" stay, "z" and "zzz" give
    // the thousandths, "/" and ":" become the date and time separators that the platform's
    // dates show; quoted texts stay texts. "dd/mm/yyyy hh:nn:ss" gives "dd.mm.yyyy hh:mm:ss".
    static AnsiString LocalDateFormat(const AnsiString& format);
    // Entry n (from 1) of CSVMap without its FieldIndicator; *field (when not null) := 1 when
    // the entry names a field, else 0. Raises as GetToken.
    AnsiString MapEntry(int n, int* field);
    int MapCount();

  private:
    // The entries of CSVMap as parsed so far, and the text they were parsed from.
    std::vector<AnsiString> entries_;
    AnsiString parsedMap_;
    int count_ = -1;
    bool cancelled_ = false;
    bool opened_ = false;
    AnsiString fileName_;

    void CheckMap();
    void Write(platform::MemTable& set);
};
