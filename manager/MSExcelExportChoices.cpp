/*
 * Turns the export form's choices into an export and back. OfferedFields builds the default check
 * list from the table's fields. RestoreExportChoices and StoreExportChoices keep the two boxes and
 * the list per form and table in the registry below ExportChoicesKey. StartExport turns the
 * checked items into a CSVMap, runs the export and then stores the choices, and ExportEndMessage
 * reports the result from the exporter's Cancelled, Opened and FileName. Every registry access
 * goes through Registry(), so a missing RegistryEx raises before any value is read or written.
 */
#include "manager/MSExcelExportChoices.h"

#include <algorithm>

#include "foundation/MessageBoxes.h"
#include "foundation/TRegistryEx.h"
#include "platform/Application.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

namespace {

TRegistryEx& Registry() {
    if (!RegistryEx) throw Exception(LoadStr(16100));
    return *RegistryEx;
}

AnsiString Caption() {
    return platform::ApplicationTitle() + " - " + LoadStr(16101);
}

}  // namespace

std::vector<TExportItem> OfferedFields(const platform::MemTable& table, bool tagRecognition) {
    std::vector<TExportItem> items;
    for (int k = 0; k < table.FieldCount(); ++k) {
        const platform::Field& f = table.Fields(k);
        // With tag recognition a Tag other than 0 or 1 hides the field, Tag 0 starts checked and
        // Tag 1 unchecked; without it every field is offered checked.
        if (tagRecognition && f.Tag != 0 && f.Tag != 1) continue;
        items.push_back({f.FieldName(), f.DisplayName(), !tagRecognition || f.Tag == 0});
    }
    return items;
}

AnsiString ExportChoicesKey(const AnsiString& formName, const AnsiString& tableName) {
    return "MSExcelTables\\" + formName + "\\" + tableName;
}

TExportChoices RestoreExportChoices(const AnsiString& formName, const platform::MemTable& table,
                                    bool tagRecognition) {
    TRegistryEx& reg = Registry();
    const AnsiString key = ExportChoicesKey(formName, table.Name) + "\\";
    TExportChoices choices;
    choices.TimeState = reg.Read(key + "TimeState", false, HKEY_CURRENT_USER);
    // Any non-zero stored value counts as checked, and a missing value gives the default 1.
    choices.ColumnHeader = reg.Read(key + "ColumnHeader", 1, HKEY_CURRENT_USER) != 0;

    const std::vector<TExportItem> offered = OfferedFields(table, tagRecognition);
    // Each item with its stored position, if any.
    struct Placed {
        TExportItem item;
        bool stored;
        int position;
    };
    std::vector<Placed> placed;
    for (const TExportItem& o : offered) {
        Placed p{o, false, 0};
        const AnsiString exported = key + "FieldExported\\" + o.FieldName;
        // A missing FieldExported value keeps the offered default check instead of reading as
        // unchecked.
        if (reg.ValueExists(exported, HKEY_CURRENT_USER))
            p.item.Checked = reg.Read(exported, o.Checked, HKEY_CURRENT_USER);
        const AnsiString sequence = key + "FieldSequence\\" + o.FieldName;
        if (reg.ValueExists(sequence, HKEY_CURRENT_USER)) {
            p.stored = true;
            p.position = reg.Read(sequence, 0, HKEY_CURRENT_USER);
        }
        placed.push_back(std::move(p));
    }
    // New items keep their own place; the others fill the remaining places in stored order.
    std::vector<const Placed*> known;
    for (const Placed& p : placed)
        if (p.stored) known.push_back(&p);
    // Stable, so items with equal stored positions keep their offered order. Example: offered A
    // (stored 2), B (none), C (stored 0) gives known C, A; the loop below fills the two stored
    // slots in that order and keeps B in the middle, giving C, B, A.
    std::stable_sort(known.begin(), known.end(),
                     [](const Placed* a, const Placed* b) { return a->position < b->position; });
    auto next = known.begin();
    // next advances once per stored item, and known holds exactly the stored items, so it cannot
    // run past its end.
    for (const Placed& p : placed) choices.Items.push_back(p.stored ? (*next++)->item : p.item);
    return choices;
}

void StoreExportChoices(const AnsiString& formName, const AnsiString& tableName,
                        const TExportChoices& choices) {
    TRegistryEx& reg = Registry();
    const AnsiString key = ExportChoicesKey(formName, tableName) + "\\";
    reg.Write(key + "TimeState", choices.TimeState, HKEY_CURRENT_USER);
    reg.Write(key + "ColumnHeader", choices.ColumnHeader, HKEY_CURRENT_USER);
    // Each item's position is its list index, 0 first; values of fields the table no longer offers
    // stay in the registry but are not read back by RestoreExportChoices.
    for (size_t j = 0; j < choices.Items.size(); ++j) {
        const TExportItem& item = choices.Items[j];
        reg.Write(key + "FieldExported\\" + item.FieldName, item.Checked, HKEY_CURRENT_USER);
        reg.Write(key + "FieldSequence\\" + item.FieldName, static_cast<int>(j), HKEY_CURRENT_USER);
    }
}

AnsiString ExportCSVMap(const std::vector<TExportItem>& items, const TMSExcelExport& exporter) {
    AnsiString map;
    for (const TExportItem& item : items) {
        if (!item.Checked) continue;
        if (!map.empty()) map += exporter.Seprator();
        // Example: checked items Name and Ort give "$Name,$Ort".
        map += exporter.FieldIndicator() + item.FieldName;
    }
    return map;
}

bool StartExport(void* owner, TMSExcelExport& exporter, platform::MemTable& table,
                 const TExportChoices& choices, const AnsiString& formName,
                 const std::function<void()>& beforeExport) {
    // Checked first, so that a second start after the box finds the export as it was.
    const AnsiString map = ExportCSVMap(choices.Items, exporter);
    if (map.empty()) {
        ErrorMessageBox(owner, Caption(), LoadStr(16102));
        return false;
    }
    exporter.Header = choices.ColumnHeader ? 1 : 0;
    // With the default DateFormat this gives "dd/mm/yyyy hh:nn:ss".
    if (choices.TimeState) exporter.DateFormat += " hh:nn:ss";
    exporter.CSVMap = map;
    // beforeExport runs before an inactive table is opened, so it still sees the table as the
    // caller left it.
    if (beforeExport) beforeExport();
    if (!table.Active()) table.Open();
    exporter.Export(table);
    // Reached only when Export returns, also after a cancelled export; when Export raises, the
    // choices are not stored.
    StoreExportChoices(formName, table.Name, choices);
    return true;
}

void ExportEndMessage(void* owner, const TMSExcelExport& exporter) {
    if (exporter.Cancelled()) {
        ErrorMessageBox(owner, Caption(), LoadStr(16113));
        return;
    }
    AnsiString text = LoadStr(16104);
    // The text is built as 16104, then 74504 when the desktop's opener was not started, then 74503
    // with the file name when a workbook was kept.
    if (!exporter.Opened()) text += "\n" + LoadStr(74504);
    if (!exporter.FileName().empty()) text += "\n" + Format(LoadStr(74503), exporter.FileName());
    InfoMessageBox(owner, Caption(), text);
}
