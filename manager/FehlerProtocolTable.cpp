/*
 * Reads a comma-separated error log into a MemTable and keeps the sort order chosen on it.
 * LoadProtocolFile reads the whole file under an exclusive open and closes it; LoadProtocolText
 * then splits the bytes into lines. ParseProtocolLine turns each line into a TProtocolRow, the
 * rows are appended unsorted, and the index is restored at the end. TFehlerProtocol holds the file
 * name, the sort items built from the table's indexes and the chosen item. LoadProtocol must run
 * first since it builds the items; Reload, OpenFile and Clear close the table, read it again and
 * apply the chosen item once more.
 */
#include "manager/FehlerProtocolTable.h"

#include <array>

#include "foundation/DataFolders.h"
#include "foundation/MessageBoxes.h"
#include "foundation/TFile.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tprotocol.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

namespace {

// The CSV's field order, which is also the order in which DefineProtocolTable adds the fields, so
// a Column value is both a split position and a field index.
enum Column { kNumerator, kErrorFlag, kDatum, kProcess, kMessage, kExtendedMsg, kException };
constexpr int kColumns = 7;

// No newline here: the lines are already split on it, so only a trailing carriage return is left
// to trim.
bool IsBlank(char c) {
    return c == ' ' || c == '\r' || c == '\t';
}

// The lead byte fixes the sequence length, and every following byte must have the form 10xxxxxx. A
// sequence cut off by the line's end, a stray continuation byte, a lead byte of 0xC0 or 0xC1, or
// one from 0xF8 up fails. For example, a lone byte 0xE4 followed by a space fails, so the caller
// converts that line from Windows-1252.
bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80             ? 1
                         : (c & 0xE0) == 0xC0 ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The fields of a row: quoted ones end at `","` or at a closing quote at the row's end (the
// row comes without trailing blanks), an open one at the row's end; unquoted ones at a comma.
std::array<AnsiString, kColumns> SplitFields(std::string_view line, int& found) {
    // For example, "12","*","a,b" gives 12, * and a,b with found 3, keeping the comma inside the
    // quotes, while 12,*,x splits at each comma. Fields past found stay empty, and any text after
    // the seventh field is ignored.
    std::array<AnsiString, kColumns> fields;
    size_t pos = 0;
    found = 0;
    while (found < kColumns && pos < line.size()) {
        if (line[pos] == '"') {
            const size_t start = pos + 1;
            size_t end = start;
            bool more = false;
            for (; end < line.size(); ++end) {
                if (line[end] != '"') continue;
                if (end + 1 == line.size()) break;
                if (line.compare(end, 3, "\",\"") == 0) {
                    more = true;
                    break;
                }
            }
            fields[static_cast<size_t>(found++)] = AnsiString(line.substr(start, end - start));
            if (!more) break;
            // end stands on the closing quote and end + 1 on the comma.
            pos = end + 2;  // the next field's opening quote
        } else {
            size_t end = line.find(',', pos);
            if (end == std::string_view::npos) end = line.size();
            fields[static_cast<size_t>(found++)] = AnsiString(line.substr(pos, end - pos));
            if (end == line.size()) break;
            pos = end + 1;
        }
    }
    return fields;
}

// Reads exactly `digits` digits from pos onward and moves pos past them; a short text or a
// non-digit fails.
bool ReadNumber(std::string_view text, size_t& pos, size_t digits, int& value) {
    value = 0;
    for (size_t k = 0; k < digits; ++k, ++pos) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
        value = value * 10 + (text[pos] - '0');
    }
    return true;
}

// The writer's "dd/mm/yyyy hh:nn:ss".
bool ReadDatum(std::string_view text, TDateTime& value) {
    // The length check lets the separator lambda read without a bound check; numbers out of range,
    // such as month 13, fail in the encoding.
    if (text.size() != 19) return false;
    size_t pos = 0;
    int d, mo, y, h, mi, s;
    auto sep = [&](char c) { return text[pos++] == c; };
    if (!ReadNumber(text, pos, 2, d) || !sep('/') || !ReadNumber(text, pos, 2, mo) || !sep('/') ||
        !ReadNumber(text, pos, 4, y) || !sep(' ') || !ReadNumber(text, pos, 2, h) || !sep(':') ||
        !ReadNumber(text, pos, 2, mi) || !sep(':') || !ReadNumber(text, pos, 2, s))
        return false;
    TDateTime date, time;
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, 0, time)) return false;
    value = date + time;
    return true;
}

bool ReadNumerator(const AnsiString& text, int& value) {
    // At most nine digits keeps the value below 1,000,000,000, so it fits an int; a sign or a
    // blank fails.
    if (text.empty() || text.size() > 9) return false;
    size_t pos = 0;
    return ReadNumber(text, pos, text.size(), value);
}

AnsiString Caption(int id) {
    return platform::ApplicationTitle() + " - " + LoadStr(id);
}

void RequireIni() {
    // Both constructors call this before anything else, so no protocol is built without the ini
    // object.
    if (!IniFileEx) throw Exception(LoadStr(22000));
}

// The index names that the sort texts select: the German texts, whatever the language.
AnsiString NativeText(int id) {
    const auto& strings = platform::NativeStrings();
    auto it = strings.find(id);
    return it == strings.end() ? AnsiString() : it->second;
}

}  // namespace

void DefineProtocolTable(platform::MemTable& table) {
    using platform::FieldType;
    // The field order must match the Column enums here and in the form. LoadProtocol skips the
    // first index when it builds the sort items, so PrimaryIndex must stay first.
    table.Name = "ProtocolTable";
    table.AddField("Numerator", FieldType::Integer);
    // The column titles: "Fehler", "Datum", "Vorgang", "Botschaft", "erweitert".
    table.AddField("ErrorFlag", FieldType::String, 1).DisplayLabelId = 74070;
    table.AddField("Datum", FieldType::DateTime).DisplayLabelId = 74071;
    table.AddField("Process", FieldType::String, 100).DisplayLabelId = 74072;
    table.AddField("Message", FieldType::String, 250).DisplayLabelId = 74073;
    table.AddField("ExtendedMsg", FieldType::String, 250).DisplayLabelId = 74074;
    table.AddField("Exception", FieldType::String, 50);
    table.AddIndex("PrimaryIndex", "Numerator;Datum", false);
    table.AddIndex("Datum Absteigend", "Datum;Numerator", false, true);
    table.AddIndex("Datum aufsteigend", "Datum;Numerator", false);
}

TProtocolLine ParseProtocolLine(std::string_view line, TProtocolRow& row) {
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty()) return TProtocolLine::Skipped;
    AnsiString converted;
    // A line that is not valid UTF-8 is taken as Windows-1252 and converted. converted is declared
    // outside the branch because line views it afterwards.
    if (!IsValidUtf8(line)) {
        converted = Cp1252ToUtf8(std::string(line));
        line = converted;
    }
    int found = 0;
    std::array<AnsiString, kColumns> f = SplitFields(line, found);
    // The writer's header row, recognised by its first field, is skipped wherever it stands in the
    // file.
    if (f[kNumerator] == "Numerator") return TProtocolLine::Skipped;  // the header
    // Only the numerator and the date are checked; the other fields are taken as they are, and
    // missing ones are empty.
    if (!ReadNumerator(f[kNumerator], row.Numerator) || !ReadDatum(f[kDatum], row.Datum))
        return TProtocolLine::Unreadable;
    row.ErrorFlag = std::move(f[kErrorFlag]);
    row.Process = std::move(f[kProcess]);
    row.Message = std::move(f[kMessage]);
    row.ExtendedMsg = std::move(f[kExtendedMsg]);
    row.Exception = std::move(f[kException]);
    return TProtocolLine::Row;
}

void LoadProtocolText(platform::MemTable& table, const std::string& bytes,
                      const AnsiString& fileName) {
    // An active table is emptied in place, and a closed one is opened.
    if (table.Active())
        table.EmptyTable();
    else
        table.Open();
    // Appended in file order and sorted once at the end.
    const AnsiString index = table.IndexName();
    // With no index, each Post keeps the record where it was appended. Restore puts the index back
    // and moves to the first record even when a bad line raises, so the rows read before the fault
    // stay in sorted order. Its own failures are swallowed because it may run during unwinding.
    table.SetIndexName("");
    struct Restore {
        platform::MemTable& table;
        const AnsiString& index;
        ~Restore() {
            try {
                table.SetIndexName(index);
                table.First();
            } catch (const Exception&) {  // a change handler's failure: the records are there
            }
        }
    } restore{table, index};

    platform::Field* fields[kColumns];
    // Fetches the fields by position once, for all rows.
    for (int k = 0; k < kColumns; ++k) fields[k] = &table.Fields(k);
    TProtocolRow row;
    size_t start = 0;
    while (start < bytes.size()) {
        // A newline or a NUL byte ends a line; the last line needs neither.
        size_t end = bytes.find_first_of(std::string_view("\n\0", 2), start);
        if (end == std::string::npos) end = bytes.size();
        const std::string_view line(bytes.data() + start, end - start);
        start = end + 1;
        switch (ParseProtocolLine(line, row)) {
            case TProtocolLine::Skipped:
                continue;
            case TProtocolLine::Unreadable:
                // Raises at the first unreadable line; the rows appended before it stay in the
                // table.
                throw EProtocolFormat(Format(LoadStr(1007), fileName));
            case TProtocolLine::Row:
                break;
        }
        table.Append();
        fields[kNumerator]->SetValue(platform::Variant(row.Numerator));
        fields[kErrorFlag]->SetValue(platform::Variant(row.ErrorFlag));
        fields[kDatum]->SetValue(platform::Variant(row.Datum));
        fields[kProcess]->SetValue(platform::Variant(row.Process));
        fields[kMessage]->SetValue(platform::Variant(row.Message));
        fields[kExtendedMsg]->SetValue(platform::Variant(row.ExtendedMsg));
        fields[kException]->SetValue(platform::Variant(row.Exception));
        table.Post();
    }
}

void LoadProtocolFile(platform::MemTable& table, const AnsiString& fileName) {
    std::string bytes;
    {
        TFile file;
        try {
            // A Win32 failure to open becomes EProtocolFormat, which LoadProtocol only shows. A
            // read failure stays an EWin32Error, which LoadProtocol shows and raises again.
            ProtocolOpenExclusive(file, fileName, 0x10, 3);
        } catch (const EWin32Error&) {
            throw EProtocolFormat(Format(LoadStr(1007), fileName));
        }
        // The whole file is read in 64 KiB pieces; a negative count is a read error.
        char buffer[65536];
        for (;;) {
            const int n = file.Read(buffer, sizeof buffer);
            if (n < 0) RaiseLastWin32Error();
            if (n == 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
    }  // the writers may go on
    LoadProtocolText(table, bytes, fileName);
}

bool IsProtocolErrorRow(platform::MemTable& table, int row) {
    // Reads a row's flag by position without moving the cursor. Only the string "*" counts; a null
    // or any other value does not.
    const platform::Variant flag = table.RowValue(row, kErrorFlag);
    const AnsiString* text = std::get_if<AnsiString>(&flag.Get());
    return text && *text == "*";
}

// ---- TFehlerProtocol ----

TFehlerProtocol::TFehlerProtocol(const AnsiString& folder, const AnsiString& name)
    : folder_(folder), name_(name), logName_(name.empty() ? AnsiString("DefaultEx") : name) {
    // Raises before the file name or the table is set up when there is no ini object.
    RequireIni();
    fileName_ = name.empty() ? folder + "/PROTOCOL.CSV" : folder + "/PROTOCOL-" + name + ".CSV";
    DefineProtocolTable(ProtocolTable);
}

TFehlerProtocol::TFehlerProtocol() : logName_("Default") {
    RequireIni();
    const AnsiString key = "Protocol\\Default\\FileName";
    // The ini value is used as it stands; without it, the log is the default one in the
    // application data folder.
    fileName_ = IniFileEx->ValueExists(key) ? IniFileEx->Read(key, AnsiString())
                                            : ApplicationDataFolder() + "/PROTOCOL.CSV";
    DefineProtocolTable(ProtocolTable);
}

AnsiString TFehlerProtocol::CheckedFileName(const AnsiString& fileName) {
    // A bare name is placed in the application data folder, so LOG.CSV becomes that folder plus
    // /LOG.CSV. A named folder that is missing raises with text 1004 and the name as given; a file
    // that is not there raises with text 1005.
    AnsiString file = fileName;
    const AnsiString folder = platform::FolderOfPath(file);
    if (folder.empty())
        file = ApplicationDataFolder() + "/" + file;
    else if (!platform::FolderExists(folder))
        throw Exception(Format(LoadStr(1004), fileName));
    if (!platform::RegularFileExists(file)) throw Exception(LoadStr(1005));
    return file;
}

void TFehlerProtocol::Load() {
    LoadProtocolFile(ProtocolTable, fileName_);
}

void TFehlerProtocol::LoadProtocol(void* owner) {
    // The file is checked first, so a missing file raises before anything changes. The sort items
    // are cleared before loading, so a failure further on leaves none.
    fileName_ = CheckedFileName(fileName_);
    items_.clear();
    itemIndex_ = -1;
    if (!RegistryEx) throw Exception("Registry-Objekt nicht initialisiert");

    // A format error is shown and swallowed, keeping the rows read before it; a Win32 error is
    // shown and raised again.
    try {
        Load();
    } catch (const EProtocolFormat& e) {
        ErrorMessageBox(owner, Caption(1006), e.Message);
    } catch (const EWin32Error& e) {
        ExceptionMessageBox(owner, Caption(1006), e);
        throw;
    }

    // The sort texts and the indexes they select.
    const std::pair<int, int> sortMap[] = {{1030, 1040}, {1031, 1041}};
    const std::vector<AnsiString> indexes = ProtocolTable.IndexNames();
    // Index 0 (PrimaryIndex) is skipped. Each later index whose name matches the native text of a
    // sortMap entry, ignoring case, gets an item with that entry's text. The items therefore
    // follow the table's index order, and an index matching no entry gets none.
    for (size_t i = 1; i < indexes.size(); ++i)
        for (const auto& [text, index] : sortMap)
            if (SameText(indexes[i], NativeText(index)))
                items_.push_back({LoadStr(text), indexes[i], text});

    // The stored item defaults to 0. A value outside the items becomes -1, which SelectIndex
    // ignores, so itemIndex_ stays at -1.
    const int saved = RegistryEx->Read("FehlerProtocolIndex", 0, HKEY_CURRENT_USER);
    SelectIndex(saved >= 0 && saved < static_cast<int>(items_.size()) ? saved : -1);
}

void TFehlerProtocol::SelectIndex(int item) {
    // An out-of-range item keeps the previous choice and the previous order.
    if (item < 0 || item >= static_cast<int>(items_.size())) return;
    itemIndex_ = item;
    const AnsiString& index = items_[static_cast<size_t>(item)].IndexName;
    ProtocolTable.SetIndexName(index);
    // The index is set on a closed table too, but the cursor is placed only on an open one.
    if (!ProtocolTable.Active()) return;
    const AnsiString lower = LowerCase(index);
    // Both orders put the cursor on the newest row. "Datum aufsteigend" lowers to a name
    // containing "aufsteig" and goes to Last; "Datum Absteigend" lowers to one containing
    // "absteig" and goes to First.
    if (lower.find("aufsteig") != AnsiString::npos)
        ProtocolTable.Last();
    else if (lower.find("absteig") != AnsiString::npos)
        ProtocolTable.First();
}

void TFehlerProtocol::Reload() {
    // Closed first so that Load opens the table afresh; any failure, a format error included, goes
    // on to the caller.
    ProtocolTable.Close();
    Load();
    SelectIndex(itemIndex_);
}

bool TFehlerProtocol::OpenFile(void* owner, const AnsiString& fileName) {
    ProtocolTable.Close();
    // fileName_ changes only after the new file has loaded.
    try {
        const AnsiString file = CheckedFileName(fileName);
        LoadProtocolFile(ProtocolTable, file);
        fileName_ = file;
    } catch (const Exception& e) {
        // On any failure the table is closed again, so no part of the failed file stays shown.
        ProtocolTable.Close();
        ErrorMessageBox(owner, Caption(1006), e.Message);
        return false;
    }
    // logName_ is the file's name without its folder and extension.
    logName_ = platform::WithoutExtension(platform::NameOfPath(fileName_));
    SelectIndex(itemIndex_);
    return true;
}

void TFehlerProtocol::Clear(void* owner) {
    ProtocolTable.Close();
    // The log cleared is the one named at construction, while Load then reads fileName_, which
    // OpenFile may have changed.
    ProtocolClear(owner, name_, folder_);
    Load();
    SelectIndex(itemIndex_);
}

void TFehlerProtocol::Close() {
    ProtocolTable.Close();
}

void TFehlerProtocol::StoreIndex() const {
    if (!RegistryEx) throw Exception("Registry-Objekt nicht initialisiert");
    // Stores -1 when no item was selected; the next LoadProtocol treats that as no selection.
    RegistryEx->Write("FehlerProtocolIndex", itemIndex_, HKEY_CURRENT_USER);
}
