// The error-log viewer with error rows and its export dialog as a display shows them (run under
// Xvfb, platform xcb): the PNGs land in the build's artifacts/screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <filesystem>
#include <string>

#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tprotocol.h"
#include "manager/FehlerProtocolForm.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "testing/TestRoot.h"

using widget_testing::OnNextModal;
using widget_testing::Screenshot;

namespace {

void Check(const std::string& path, QWidget& w) {
    widget_testing::ExpectPicture(path, w.size());
}

}  // namespace

TEST(Screenshots, TheViewerWithErrorRowsAndTheExportDialog) {
    testing_support::TestRoot root;
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    platform::SetApplicationTitle("Taldo Download");
    IniFileEx = new TIniFileEx(root / "prog.ini");
    RegistryEx = new TRegistryEx;
    platform::ScriptedMessageBoxes boxes;
    const std::string folder = root / "var/lib/Norvale";
    std::filesystem::create_directories(folder);
    const char* const svc = "TaldoDownloadService";
    ProtocolComment(nullptr, "Dienst", "Dienststart", "", svc, folder);
    ProtocolComment(nullptr, "Loader", "Ladevorgang gestartet", "", svc, folder);
    ProtocolError(nullptr, "Abruf", "00-0B-7F-12-34-56 - Keine Antwort vom Terminal",
                  "Kommando abgelehnt", svc, folder);
    ProtocolComment(nullptr, "Abruf", "00-0B-7F-12-34-57 - 3 Dateien geladen", "", svc, folder);
    ProtocolError(nullptr, "Abruf", "00-0B-7F-12-34-58 - Verbindung unterbrochen", "Status 16", svc,
                  folder);
    ProtocolComment(nullptr, "Dienst", "Dienstende", "", svc, folder);

    {
        TFehlerProtocolForm viewer(nullptr, folder, svc);
        OnNextModal([&](QWidget* w) {
            Check(Screenshot(*w, "FehlerProtocolForm"), *w);
            OnNextModal([](QWidget* e) {
                Check(Screenshot(*e, "MSExcelExportMEMForm"), *e);
                e->close();
            });
            viewer.MSExcel1->trigger();
            w->close();
        });
        viewer.exec();
    }
    delete RegistryEx;
    RegistryEx = nullptr;
    delete IniFileEx;
    IniFileEx = nullptr;
}
