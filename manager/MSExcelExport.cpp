/*
 * Exports the rows of a platform::MemTable to an .xlsx workbook with libxlsxwriter and hands the
 * file to the desktop. CSVMap lists the columns, separated by Seprator(). An entry that begins
 * with FieldIndicator() names a field; any other entry is a fixed text repeated in every row.
 * CheckMap and MapEntry parse the map lazily with CountTokens and GetToken. Write builds the
 * columns, writes an optional bold header and one row per record, and reports progress through
 * ProgressEvent, which may cancel. It then sets the widths from the longest texts and opens the
 * file with xdg-open. The workbook sits in a private temporary folder that is removed unless the
 * export finished.
 */
#include "manager/MSExcelExport.h"

#include <stdlib.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <utility>

#include "foundation/Accounts.h"
#include "foundation/SystemQueries.h"
#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/StringTable.h"

namespace {

// The sheet limits of the xlsx format: 16384 columns, 1048576 rows, and a column width of 255
// characters.
constexpr unsigned kMaxColumns = 16384;
constexpr unsigned kMaxRows = 1048576;
constexpr double kMaxWidth = 255;

// The characters of a UTF-8 text (what a column's width counts).
size_t Characters(const AnsiString& s) {
    size_t n = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "Größe" is 7 bytes but 5
    // characters.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Text as the workbook keeps it: valid UTF-8 (invalid bytes become U+FFFD).
AnsiString ValidText(const AnsiString& s) {
    // Pure ASCII comes back as it is. Any byte from 0x80 up sends the whole text through the wide
    // round trip.
    for (unsigned char c : s)
        if (c >= 0x80) return WideToUtf8(Utf8ToWide(s));
    return s;
}

// The separators that the platform's dates show for "/" and ":".
AnsiString DateSeparator() {
    // Formats the bare pattern with date 0, so only the separator itself comes out.
    return FormatDateTime("/", 0);
}
AnsiString TimeSeparator() {
    return FormatDateTime(":", 0);
}

// A literal character in a number format: those without a meaning stay, others are escaped.
AnsiString LiteralCode(char c) {
    static const AnsiString plain = " .,-()";
    // Any other ASCII character gets a backslash, e.g. 'h' becomes "\h", so the cell shows it
    // literally instead of as a code.
    if (plain.find(c) != AnsiString::npos || static_cast<unsigned char>(c) >= 0x80)
        return AnsiString(1, c);
    return AnsiString("\\") + c;
}

// A quoted literal in a number format.
AnsiString QuotedCode(const AnsiString& text) {
    AnsiString out;
    // An inner quote gets a backslash: ab"c becomes "ab\"c".
    for (char c : text) out += c == '"' ? AnsiString("\\\"") : AnsiString(1, c);
    return "\"" + out + "\"";
}

// A new private folder (mode 0700) below the temporary folder, removed with all it holds
// unless kept.
class PrivateFolder {
  public:
    PrivateFolder() : path_(platform::TempFolder() + "/taldo-export-XXXXXX") {
        // mkdtemp replaces the XXXXXX in path_'s own buffer and creates the folder. If it fails,
        // RaiseErrno throws and no folder exists to remove.
        if (!::mkdtemp(path_.data())) RaiseErrno();
    }
    ~PrivateFolder() {
        if (kept_) return;
        std::error_code ignored;
        // Errors while removing are ignored, so the destructor never throws.
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const AnsiString& Path() const { return path_; }
    void Keep() { kept_ = true; }

  private:
    AnsiString path_;
    bool kept_ = false;
};

// The workbook being written, in a private folder that goes unless the workbook is kept.
class Workbook {
  public:
    Workbook() : file_(folder_.Path() + "/Daten-Export.xlsx") {
        lxw_workbook_options options{};
        // The library's own temporary files go into the same private folder and disappear with it.
        options.tmpdir = const_cast<char*>(folder_.Path().c_str());
        book_ = workbook_new_opt(file_.c_str(), &options);
        if (!book_) Fail("kann nicht angelegt werden");
        sheet_ = workbook_add_worksheet(book_, nullptr);
        if (!sheet_) {
            // A throwing constructor runs no destructor, so the book is freed here. folder_ is
            // still removed by its own destructor.
            lxw_workbook_free(std::exchange(book_, nullptr));
            Fail("kann nicht angelegt werden");
        }
    }
    ~Workbook() {
        if (book_) lxw_workbook_free(book_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* Book() const { return book_; }
    lxw_worksheet* Sheet() const { return sheet_; }
    const AnsiString& File() const { return file_; }

    // The format with that number format (none: "") and weight, made once.
    lxw_format* Style(const AnsiString& numberFormat, bool bold) {
        // No number format and no bold needs no format; a null format means the cell's default.
        if (numberFormat.empty() && !bold) return nullptr;
        // Keyed by number format and weight; a new key is filled at once, so each pair is made
        // only once. Style("@", true) for a header and Style("@", false) for cells are two
        // separate formats.
        auto [it, made] = styles_.try_emplace({numberFormat, bold}, nullptr);
        if (made) {
            it->second = workbook_add_format(book_);
            if (!it->second) Fail("kann nicht angelegt werden");
            if (!numberFormat.empty()) format_set_num_format(it->second, numberFormat.c_str());
            if (bold) format_set_bold(it->second);
        }
        return it->second;
    }

    void Check(lxw_error rc) const {
        if (rc != LXW_NO_ERROR)
            Fail(AnsiString("kann nicht geschrieben werden: ") + lxw_strerror(rc));
    }

    // Writes the file; the workbook is gone afterwards.
    void Close() { Check(workbook_close(std::exchange(book_, nullptr))); }
    void Keep() { folder_.Keep(); }

  private:
    [[noreturn]] void Fail(const AnsiString& what) const {
        throw Exception(Format("Die Arbeitsmappe >%s< %s", file_, what));
    }

    PrivateFolder folder_;
    AnsiString file_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    std::map<std::pair<AnsiString, bool>, lxw_format*> styles_;
};

// One column of the export.
struct Column {
    platform::Field* field = nullptr;  // null: the fixed text
    AnsiString text;                   // the fixed text, or the field's display name
    AnsiString numberFormat;           // of the column's cells
    double width = 0;                  // the longest text, in characters
};

void Widen(Column& c, double characters) {
    c.width = std::max(c.width, characters);
}

}  // namespace

int CountTokens(const AnsiString& text, char separator) {
    if (text.empty()) return 0;
    // A separator at the very end starts no entry: "a;b;" has 2 entries, "a;;b" 3 and ";" 1.
    return 1 + static_cast<int>(std::count(text.begin(), text.end() - 1, separator));
}

AnsiString GetToken(const AnsiString& text, int n, char separator) {
    if (text.empty()) throw Exception("String darf nicht leer sein");
    const int count = CountTokens(text, separator);
    // n runs from 1 to CountTokens; 0, a negative n or one past the count throws.
    if (n <= 0 || count < n) throw Exception("ungültiger Index");
    // Positions from 1, as the entries are counted.
    const int length = static_cast<int>(text.size());
    // The walk stops at the n-th separator, with start on the one before it. For "a;b;c" and n = 2
    // it ends with start 2 and end 4; stepping past both separators gives "b".
    int start = 1, end = length, seen = 0, previous = 0, last = 0;
    for (int i = 1; i <= length && seen < n; ++i) {
        if (text[static_cast<size_t>(i - 1)] != separator) continue;
        ++seen;
        if (seen > 1) start = previous;
        end = i;
        previous = last = i;
    }
    // The last entry has no separator after it: for n = 3 in "a;b;c", start is 4 and end is 5,
    // which gives "c".
    if (seen < n && seen + 1 == n) {  // the last entry
        start = last > 0 ? last : 1;
        end = length;
    }
    // When start and end sit on separators, step inside them. In "a;;b", n = 2, this leaves end
    // before start, so the result is empty.
    if (start >= 1 && text[static_cast<size_t>(start - 1)] == separator) ++start;
    if (end >= 1 && end >= start && text[static_cast<size_t>(end - 1)] == separator) --end;
    return end >= start
               ? text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1))
               : AnsiString();
}

AnsiString TMSExcelExport::CellName(unsigned column, unsigned row) {
    if (column == 0 || column > kMaxColumns) throw Exception("ungültiger Wert für Spaltenindex");
    if (row == 0 || row > kMaxRows) throw Exception("ungültiger Wert für Zeilenindex");
    AnsiString letters;
    // Letters in base 26 without a zero digit: 1 is "A", 26 is "Z", 27 is "AA" ('A' for 0, then c
    // = 1 gives 'A'), and 16384 is "XFD".
    for (unsigned c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + IntToStr(row);
}

AnsiString TMSExcelExport::LocalDateFormat(const AnsiString& format) {
    AnsiString out;
    // Turns each part of the program's date format into the workbook's number-format codes;
    // separators and literals use the platform's local characters.
    for (const TDateTimeFormatPart& p : ParseDateTimeFormat(format)) {
        const auto n = static_cast<size_t>(p.Count);
        switch (p.Specifier) {
            case 'y':
                // Up to 2 y give "yy", more give "yyyy": "yyy" becomes "yyyy".
                out += n <= 2 ? "yy" : "yyyy";
                break;
            case 'm':
                // A month keeps at most 4 m ("mmmmm" becomes "mmmm"). A part the parser flags as
                // minutes keeps its count.
                out += AnsiString(p.Minute ? n : std::min<size_t>(n, 4), 'm');
                break;
            case 'd':
                // Up to 4 d stay as they are. Five give the short date pattern and six or more the
                // long one, both translated by the same function.
                out += n <= 4   ? AnsiString(n, 'd')
                       : n == 5 ? LocalDateFormat("dd/mm/yyyy")
                                : LocalDateFormat("dddd, d. mmmm yyyy");
                break;
            case 'h':
                out += n == 1 ? "h" : "hh";
                break;
            case 'n':
                // The program's minute code 'n' is written as 'm'.
                out += n == 1 ? "m" : "mm";
                break;
            case 's':
                out += n == 1 ? "s" : "ss";
                break;
            case 'z':
                // Any count of z gives "000".
                out += "000";
                break;
            case 'c':
                // 'c' stands for the whole date and time pattern.
                out += LocalDateFormat("dd/mm/yyyy hh:nn:ss");
                break;
            case '/':
                out += DateSeparator();
                break;
            default:
                if (p.Text == ":")
                    out += TimeSeparator();
                else if (p.Text.size() == 1)
                    out += LiteralCode(p.Text[0]);
                else
                    out += QuotedCode(p.Text);
        }
    }
    return out;
}

void TMSExcelExport::CheckMap() {
    // Parses again only when nothing is counted yet or CSVMap has changed; a change drops the
    // cached entries.
    if (count_ >= 0 && parsedMap_ == CSVMap) return;
    entries_.clear();
    parsedMap_ = CSVMap;
    count_ = CountTokens(CSVMap, Seprator());
}

int TMSExcelExport::MapCount() {
    CheckMap();
    return count_;
}

AnsiString TMSExcelExport::MapEntry(int n, int* field) {
    CheckMap();
    // Entries are split on demand up to n and cached. For an n past the count, GetToken throws
    // before the vector is read.
    while (static_cast<int>(entries_.size()) < n)
        entries_.push_back(GetToken(CSVMap, static_cast<int>(entries_.size()) + 1, Seprator()));
    // n <= 0 skips the loop and would index before the vector, so GetToken is called only for its
    // exception.
    if (n <= 0) GetToken(CSVMap, n, Seprator());  // raises "ungültiger Index"
    AnsiString entry = entries_[static_cast<size_t>(n - 1)];
    // A leading FieldIndicator() marks a field name and is removed. *field, when a pointer is
    // given, gets 1 or 0.
    const bool isField = !entry.empty() && entry[0] == FieldIndicator();
    if (isField) entry.erase(0, 1);
    if (field) *field = isField ? 1 : 0;
    return entry;
}

void TMSExcelExport::Export(platform::MemTable& set) {
    // Reset on each export, so AfterExport sees only this run. fileName_ stays empty unless the
    // workbook is kept.
    cancelled_ = false;
    opened_ = false;
    fileName_.clear();
    Write(set);  // a cancelled workbook is gone when it returns
    // AfterExport runs only when Write returns normally; an exception skips it.
    if (AfterExport) AfterExport(*this);
}

void TMSExcelExport::Write(platform::MemTable& set) {
    using platform::FieldType;

    // The columns; a field that the table lacks raises here, before anything is made.
    const AnsiString dateCode = LocalDateFormat(DateFormat);
    std::vector<Column> columns;
    for (int n = 1; n <= MapCount(); ++n) {
        int isField = 0;
        Column c;
        c.text = MapEntry(n, &isField);
        if (isField) {
            // The header shows the field's display name instead of the name from the map.
            c.field = &set.FieldByName(c.text);
            c.text = c.field->DisplayName();
            // DateTime cells get the translated date format, String cells the text format "@", and
            // other types no number format.
            if (c.field->DataType() == FieldType::DateTime)
                c.numberFormat = dateCode;
            else if (c.field->DataType() == FieldType::String)
                c.numberFormat = "@";
        }
        columns.push_back(std::move(c));
    }
    // Checked before the workbook is made, so no folder is left behind.
    if (columns.size() > kMaxColumns) throw Exception("ungültiger Wert für Spaltenindex");

    Workbook book;
    const AnsiString title = ValidText(platform::ApplicationTitle());
    const AnsiString author = ValidText(UserName());
    lxw_doc_properties properties{};
    properties.title = const_cast<char*>(title.c_str());
    properties.subject = const_cast<char*>("Daten-Export");
    properties.author = const_cast<char*>(author.c_str());
    book.Check(workbook_set_properties(book.Book(), &properties));
    lxw_worksheet* sheet = book.Sheet();

    lxw_row_t row = 0;
    if (Header) {
        for (size_t n = 0; n < columns.size(); ++n) {
            Column& c = columns[n];
            const AnsiString text = ValidText(c.text);
            book.Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(n), text.c_str(),
                                              book.Style(c.numberFormat, true)));
            // Header widths count 10% more for bold: a 10-character title counts as 11.
            Widen(c, static_cast<double>(Characters(text)) * 1.1);  // bold
        }
        // Records start below the header, or at row 0 without one.
        row = 1;
    }

    unsigned long written = 0;
    // Booleans as "Ja" and "Nein" in the current language.
    const AnsiString yesNo = LoadStr(74053);
    // String 74053 holds yes and no separated by ';'. Without a ';' the whole string is yes and no
    // is empty.
    const AnsiString yes = yesNo.substr(0, yesNo.find(';'));
    const AnsiString no =
        yesNo.find(';') == AnsiString::npos ? "" : yesNo.substr(yesNo.find(';') + 1);
    // row goes up with each record. A cancel set during one record ends the loop after it.
    for (int record = 0; record < set.RecordCount() && !cancelled_; ++record, ++row) {
        // Rows count from 0, so row equal to kMaxRows is past the sheet's last row.
        if (row >= kMaxRows) throw Exception("ungültiger Wert für Zeilenindex");
        for (size_t n = 0; n < columns.size(); ++n) {
            Column& c = columns[n];
            const auto col = static_cast<lxw_col_t>(n);
            lxw_format* style = book.Style(c.numberFormat, false);
            AnsiString shown;
            if (!c.field) {
                shown = ValidText(c.text);
                // Fixed text goes without a format; an empty text leaves the cell untouched.
                if (!shown.empty())
                    book.Check(worksheet_write_string(sheet, row, col, shown.c_str(), nullptr));
                Widen(c, static_cast<double>(Characters(shown)));
                continue;
            }
            const platform::Variant value = set.RowValue(record, c.field->Index());
            const auto& v = value.Get();
            switch (c.field->DataType()) {
                case FieldType::DateTime:
                    // A date of 0.0, or a value that is not a double (Null), becomes a blank cell
                    // with the date format. Any other date is written as a serial number that the
                    // format shows as a date.
                    if (const double* d = std::get_if<double>(&v); d && *d != 0.0) {
                        book.Check(worksheet_write_number(sheet, row, col, *d, style));
                        shown = FormatDateTime(DateFormat, *d);
                    } else {
                        book.Check(worksheet_write_blank(sheet, row, col, style));
                    }
                    break;
                case FieldType::Boolean: {
                    const bool* b = std::get_if<bool>(&v);
                    // Anything but a true bool, Null included, shows as no.
                    shown = b && *b ? yes : no;
                    book.Check(worksheet_write_string(sheet, row, col, shown.c_str(), style));
                    break;
                }
                case FieldType::Smallint:
                case FieldType::Integer:
                case FieldType::Float: {
                    double number = 0;
                    // Integers and floats both become numbers. shown serves only the width and the
                    // non-finite case below.
                    if (const long long* i = std::get_if<long long>(&v)) {
                        number = static_cast<double>(*i);
                        shown = IntToStr(*i);
                    } else if (const double* d = std::get_if<double>(&v)) {
                        number = *d;
                        shown = Format("%g", *d);
                    } else {
                        // A Null number writes nothing, and shown stays empty.
                        break;  // Null
                    }
                    // A number cell cannot hold infinity or NaN, so those are written as their %g
                    // text, e.g. "inf".
                    if (std::isfinite(number))
                        book.Check(worksheet_write_number(sheet, row, col, number, style));
                    else
                        book.Check(worksheet_write_string(sheet, row, col, shown.c_str(), style));
                    break;
                }
                case FieldType::String:
                    // An empty or Null string becomes a blank cell that keeps the text format.
                    if (const AnsiString* s = std::get_if<AnsiString>(&v); s && !s->empty()) {
                        shown = ValidText(*s);
                        book.Check(worksheet_write_string(sheet, row, col, shown.c_str(), style));
                    } else {
                        book.Check(worksheet_write_blank(sheet, row, col, style));
                    }
                    break;
            }
            // Widens by the displayed text: for a date, what DateFormat shows rather than the
            // serial number.
            Widen(c, static_cast<double>(Characters(shown)));
        }
        ++written;
        // ProgressEvent gets the number of records written so far; setting stop cancels the
        // export.
        if (ProgressEvent) {
            bool stop = false;
            ProgressEvent(*this, written, stop);
            cancelled_ = stop;
        }
    }

    // A cancelled export is never closed. The Workbook destructor frees it and the folder is
    // removed, so no file remains.
    if (!cancelled_) {
        for (size_t n = 0; n < columns.size(); ++n)
            if (columns[n].width > 0)
                book.Check(worksheet_set_column(
                    sheet, static_cast<lxw_col_t>(n), static_cast<lxw_col_t>(n),
                    std::min(kMaxWidth, std::ceil(columns[n].width) + 1), nullptr));
        // If closing fails, Check throws before Keep, and the folder is still removed.
        book.Close();
        // The workbook is the operator's from here on, whether the desktop opens it or not.
        book.Keep();
        fileName_ = book.File();
        try {
            // If xdg-open cannot be started, only opened_ stays false; fileName_ is already set.
            ToolRunner().Start({"xdg-open", book.File()});
            opened_ = true;
        } catch (const Exception&) {
            opened_ = false;
        }
    }
}
