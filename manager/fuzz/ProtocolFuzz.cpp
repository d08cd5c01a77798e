// Fuzz entry point: a ring log as the error-log viewer opens it (the service's log, or any file
// the operator opens there). The viewer loads it, shows every cell of every row in both sort
// orders, reloads it, and clears it now and then.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/DataFolders.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "manager/FehlerProtocolTable.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "testing/FastRoot.h"

namespace {

struct Setup {
    testing_support::FastRoot root;
    AnsiString folder = root.Path();
    Setup() {
        IniFileEx = new TIniFileEx(root / "Taldo.INI");
        RegistryEx = new TRegistryEx;
        // The viewer's error boxes answer at once.
        platform::SetMessageBoxHandler(
            [](void*, const AnsiString&, const AnsiString&, unsigned) { return IDOK; });
    }
    ~Setup() {
        platform::SetMessageBoxHandler(nullptr);
        delete RegistryEx;
        RegistryEx = nullptr;
        delete IniFileEx;
        IniFileEx = nullptr;
    }
};

void ShowAll(TFehlerProtocol& viewer) {
    platform::MemTable& t = viewer.ProtocolTable;
    if (!t.Active()) return;
    for (int row = 0; row < t.RecordCount(); ++row) {
        IsProtocolErrorRow(t, row);
        for (int f = 0; f < t.FieldCount(); ++f) t.RowDisplayText(row, f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 262144) return 0;
    static Setup setup;
    const std::string file = setup.folder + "/PROTOCOL-Fuzz.CSV";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    TFehlerProtocol viewer(setup.folder, "Fuzz");
    viewer.LoadProtocol(nullptr);
    for (int item = 0; item < static_cast<int>(viewer.SortItems().size()); ++item) {
        viewer.SelectIndex(item);
        ShowAll(viewer);
    }
    try {
        viewer.Reload();
    } catch (const EProtocolFormat&) {
    }
    ShowAll(viewer);
    if (size % 16 == 0) {
        try {
            viewer.Clear(nullptr);
        } catch (const EProtocolFormat&) {
        }
        ShowAll(viewer);
    }
    viewer.Close();
    return 0;
}
