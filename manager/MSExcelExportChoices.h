// What the export form (TMSExcelExportMEMForm) decides without its widgets: the fields it
// offers, the choices it remembers per owner form and table, and the start and end of an
// export.
//
// Offered fields: the table's fields in their order; with tag recognition off all of them,
// checked; with it on a field with Tag 0 checked, Tag 1 unchecked, any other Tag not offered.
//
// Choices: REG_DWORD values in HKEY_CURRENT_USER under the application key, below
// "MSExcelTables\" + form name + "\" + table name: "TimeState" (the time box, default 0),
// "ColumnHeader" (the header box, default 1), "FieldExported\" + field name (the item's check)
// and "FieldSequence\" + field name (its position in the list, 0 first). Restoring puts the
// items with a stored position in the order of those positions and a field without one (new
// since) at its own place among the offered fields with its default check; a stored field that
// the table no longer offers is ignored.
//
// Raise: Exception with string 16100 when the global RegistryEx is missing; registry failures
// (EWin32ErrorEx) and what TMSExcelExport::Export raises pass on. Main thread.
#pragma once

#include <functional>
#include <vector>

#include "manager/MSExcelExport.h"
#include "platform/MemTable.h"
#include "platform/Text.h"

// One item of the form's check list.
struct TExportItem {
    AnsiString FieldName;
    AnsiString DisplayLabel;
    bool Checked = false;
    bool operator==(const TExportItem&) const = default;
};

struct TExportChoices {
    bool TimeState = false;
    bool ColumnHeader = true;
    std::vector<TExportItem> Items;  // in list order
};

// The offered fields with their default checks (the list after construction and "<<<").
std::vector<TExportItem> OfferedFields(const platform::MemTable& table, bool tagRecognition);

// "MSExcelTables\" + formName + "\" + tableName.
AnsiString ExportChoicesKey(const AnsiString& formName, const AnsiString& tableName);

// The form's boxes and list as remembered (the two boxes' values are stored when missing).
TExportChoices RestoreExportChoices(const AnsiString& formName, const platform::MemTable& table,
                                    bool tagRecognition);
void StoreExportChoices(const AnsiString& formName, const AnsiString& tableName,
                        const TExportChoices& choices);

// "$Field" for every checked item in list order, joined by the export's separator; empty when
// nothing is checked.
AnsiString ExportCSVMap(const std::vector<TExportItem>& items, const TMSExcelExport& exporter);

// The start ("Öffnen"): with nothing checked, the error box 16102 (caption application title +
// " - " + 16101), and false: nothing changed, exported or stored. Otherwise the export gets the
// header choice, the time part (" hh:nn:ss" after its DateFormat) and the columns;
// beforeExport runs (the form disables its button and sizes its progress bar); an inactive
// table is opened; the export runs; the choices are stored; true.
bool StartExport(void* owner, TMSExcelExport& exporter, platform::MemTable& table,
                 const TExportChoices& choices, const AnsiString& formName,
                 const std::function<void()>& beforeExport = {});

// The box at the end of an export: 16113 (error) when it was cancelled, else 16104 (info) and
// where the workbook lies (74503), after 74504 when no program could be started to open it (the
// operator then opens it from there; an opener that starts nothing leaves the same way to it).
void ExportEndMessage(void* owner, const TMSExcelExport& exporter);
