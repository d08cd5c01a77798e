// Fuzz entry point: a table file as another member of the programs' group could write it, read
// as a file into the defaults table and the terminal table, and as text into these and the
// layouts of older versions. A file that loads is saved, and what was saved must load again into
// a second table with the same values and save again to the same text. Every value of every row
// is shown as the grids show it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "foundation/TIniFileEx.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/MemTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/FastRoot.h"

using platform::EMemTableError;
using platform::MemTable;

namespace {

struct Setup {
    testing_support::FastRoot root;
    TTabellen first{&TablesMutex};
    TTabellen second{&TablesMutex};
    Setup() { IniFileEx = new TIniFileEx(root / "Taldo.INI"); }
    ~Setup() {
        delete IniFileEx;
        IniFileEx = nullptr;
    }
};

Setup& Tables() {
    static Setup setup;
    return setup;
}

MemTable& Choose(TTabellen& t, unsigned which) {
    MemTable* tables[] = {&t.TaldoTerminals,     &t.Vorgaben,           &t.TaldoTerminalsV000,
                          &t.TaldoTerminalsV200, &t.TaldoTerminalsV207, &t.TaldoTerminalsV332,
                          &t.TaldoTerminalsV335, &t.TaldoTerminalsV340};
    return *tables[which % 8];
}

[[noreturn]] void Fail(const char* what, const MemTable& t, int row, int field) {
    std::fprintf(stderr, "%s: table %s, row %d, field %d\n", what, t.Name.c_str(), row, field);
    std::abort();
}

// Equal values; a NaN equals a NaN.
bool Same(const platform::Variant& a, const platform::Variant& b) {
    const double* x = std::get_if<double>(&a.Get());
    const double* y = std::get_if<double>(&b.Get());
    if (x && y && std::isnan(*x) && std::isnan(*y)) return true;
    return a == b;
}

void ShowAll(MemTable& t) {
    for (int row = 0; row < t.RecordCount(); ++row)
        for (int f = 0; f < t.FieldCount(); ++f) {
            try {
                t.RowDisplayText(row, f);
            } catch (const EConvertError&) {  // a value that the field's format cannot show
            }
        }
}

// Loads text into table (from a file when fromFile), then saves it and loads that into again:
// the values and the text saved must come back.
void RoundTrip(Setup& s, MemTable& table, MemTable& again, const std::string& text, bool fromFile) {
    if (!table.Active()) table.Open();
    if (!again.Active()) again.Open();
    try {
        if (fromFile) {
            const std::string path = s.root / "In.TAB";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
            std::fclose(f);
            table.LoadFromFile(path);
        } else {
            table.LoadFromText(text, "In.TAB");
        }
    } catch (const EMemTableError&) {
        return;
    }
    ShowAll(table);

    std::string saved;
    try {
        if (fromFile) {
            const std::string path = s.root / "Saved.TAB";
            table.SaveToFile(path);
            again.LoadFromFile(path);
            saved = again.SaveToText();
        } else {
            saved = table.SaveToText();
            again.LoadFromText(saved, "Saved.TAB");
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        Fail("what was saved does not load", table, -1, -1);
    }
    if (again.RecordCount() != table.RecordCount()) Fail("other record count", table, -1, -1);
    for (int row = 0; row < table.RecordCount(); ++row)
        for (int f = 0; f < table.FieldCount(); ++f)
            if (table.Fields(f).Kind() == platform::FieldKind::Data &&
                !Same(table.RowValue(row, f), again.RowValue(row, f)))
                Fail("a value reads back otherwise", table, row, f);
    if (again.SaveToText() != saved) Fail("saved twice, other texts", table, -1, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    Setup& s = Tables();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The defaults first: the terminal tables look their connection kinds up there.
    RoundTrip(s, s.first.Vorgaben, s.second.Vorgaben, text, true);
    RoundTrip(s, s.first.TaldoTerminals, s.second.TaldoTerminals, text, true);
    for (unsigned which = 0; which < 8; ++which)
        RoundTrip(s, Choose(s.first, which), Choose(s.second, which), text, false);
    return 0;
}
