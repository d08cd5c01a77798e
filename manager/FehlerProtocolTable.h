// The error-log viewer (TFehlerProtocolForm) without its widgets: the table ProtocolTable, the
// reader of a ring log (foundation/Tprotocol.h) into it, and the viewer's state with the steps
// of loading, sorting, reloading, opening another log and clearing.
//
// Reading a log: the file is read whole under the same exclusive open as the writers use (a
// writer meanwhile waits and retries; a writer that holds it is waited for likewise), then
// parsed row by row. The reader skips the header, rows of NUL bytes or blanks (a NUL byte ends
// a row like a line feed); takes a cut row (missing fields empty, an open last field ends at
// the row's end); reads a quote inside a field as text (a field ends at `","` or at a quote
// followed by blanks and the row's end); reads a row that is not valid UTF-8 as Windows-1252
// (an older log); and cuts texts to their field's size. A row whose Numerator or Datum
// ("dd/mm/yyyy hh:nn:ss") cannot be read ends the load with EProtocolFormat (string 1007); the
// rows before it stay in the table.
//
// Boxes go through foundation/MessageBoxes.h. Main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/MemTable.h"
#include "platform/Text.h"

// A log that does not parse (or cannot be opened): string 1007 with the file name.
class EProtocolFormat : public Exception {
  public:
    using Exception::Exception;
};

// Defines the (inactive) table: Name "ProtocolTable"; Numerator (integer), ErrorFlag (text 1,
// "Fehler"), Datum (date and time), Process (text 100, "Vorgang"), Message (text 250,
// "Botschaft"), ExtendedMsg (text 250, "erweitert"), Exception (text 50), all with Tag 0; the
// indexes "PrimaryIndex" (Numerator, Datum), "Datum Absteigend" (Datum, Numerator, descending)
// and "Datum aufsteigend" (Datum, Numerator).
void DefineProtocolTable(platform::MemTable& table);

// One row of a log as the reader sees it.
struct TProtocolRow {
    int Numerator = 0;
    AnsiString ErrorFlag;
    TDateTime Datum = 0;
    AnsiString Process, Message, ExtendedMsg, Exception;
};
enum class TProtocolLine { Skipped, Row, Unreadable };
// One row of a log (without its line end).
TProtocolLine ParseProtocolLine(std::string_view line, TProtocolRow& row);

// Replaces the records of the table (opened when inactive) by the rows of a log's bytes, in the
// table's index. Raises EProtocolFormat (fileName in the text) at the first unreadable row.
void LoadProtocolText(platform::MemTable& table, const std::string& bytes,
                      const AnsiString& fileName);
// The same from the file: one that cannot be opened raises EProtocolFormat, a failing read the
// Win32 error.
void LoadProtocolFile(platform::MemTable& table, const AnsiString& fileName);

// Whether a record of the table is an error row (ErrorFlag "*"): drawn red on pale red with a
// bold flag.
bool IsProtocolErrorRow(platform::MemTable& table, int row);

class TFehlerProtocol {
  public:
    // An entry of the sort list: its text, the text's number (to show it in another language)
    // and the index it selects.
    struct SortItem {
        AnsiString Text;
        AnsiString IndexName;
        int TextId;
    };

    // The log folder + "/PROTOCOL-" + name + ".CSV", or folder + "/PROTOCOL.CSV" without a
    // name (log name "DefaultEx"). Raises "IniFile-Objekt nicht initialisiert" (22000) without
    // the global IniFileEx.
    TFehlerProtocol(const AnsiString& folder, const AnsiString& name);
    // The default log: ApplicationDataFolder() + "/PROTOCOL.CSV", or the ini value "FileName"
    // of the section "Protocol\Default" when it exists (as it stands). Raises as above.
    TFehlerProtocol();
    TFehlerProtocol(const TFehlerProtocol&) = delete;
    TFehlerProtocol& operator=(const TFehlerProtocol&) = delete;

    platform::MemTable ProtocolTable;

    const AnsiString& Folder() const { return folder_; }  // of the construction, for clearing
    const AnsiString& Name() const { return name_; }
    const AnsiString& LogName() const { return logName_; }
    const AnsiString& FileName() const { return fileName_; }
    const std::vector<SortItem>& SortItems() const { return items_; }
    int ItemIndex() const { return itemIndex_; }  // the selected sort item, -1 for none

    // The loading at construction without widgets: the file's folder must exist (Exception
    // 1004 with the file name; a name without folder gets ApplicationDataFolder() in front),
    // the file must exist (1005), the global RegistryEx must exist ("Registry-Objekt nicht
    // initialisiert"); the table is loaded: a Win32 error while reading shows ExceptionMessageBox
    // (caption application title + " - " + 1006) and passes on, a log that does not parse
    // shows the 1007 error box and the table keeps the rows before the fault; the sort list is
    // filled (each index after the primary one whose name is the German text of 1040 or 1041
    // gets the text of 1030 or 1031) and the item of the HKEY_CURRENT_USER value
    // "FehlerProtocolIndex" (default 0, stored when missing) is selected when it exists.
    void LoadProtocol(void* owner);
    // Selects a sort item (-1: none, nothing changes): its index orders the table and the
    // cursor stands on the newest row (the last one ascending, the first one descending).
    void SelectIndex(int item);
    // F5: the file loaded again and the selection applied; failures raise.
    void Reload();
    // Another log (after the open dialog): the table is closed, the file checked (1004, 1005)
    // and loaded. A failure shows an error box captioned title + " - " + 1006 (the check's
    // text, or 1007), leaves the table closed and gives false. After success the log name is
    // the file's name without extension; folder and name for clearing stay.
    bool OpenFile(void* owner, const AnsiString& fileName);
    // Clearing (after the operator said yes): the table closed, ProtocolClear with the
    // construction's log name and folder, the shown file loaded again, the selection applied;
    // failures of the load raise.
    void Clear(void* owner);
    // Closing: the table closed.
    void Close();
    // "FehlerProtocolIndex" := the selected item (-1 without one).
    void StoreIndex() const;

  private:
    void Load();
    static AnsiString CheckedFileName(const AnsiString& fileName);

    AnsiString folder_, name_, logName_, fileName_;
    std::vector<SortItem> items_;
    int itemIndex_ = -1;
};
