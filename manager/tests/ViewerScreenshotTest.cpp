// The error-log viewer with error rows and its export dialog as a display shows them (run under
// Xvfb, platform xcb): the PNGs land in the build's artifacts/screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableView>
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

// Every title and every cell's text fits its column in the fonts the display uses (an error
// row's flag is bold).
void ExpectTextsFit(const QTableView& grid) {
    const QAbstractItemModel& m = *grid.model();
    const QFontMetrics titles(grid.horizontalHeader()->font());
    for (int c = 0; c < m.columnCount(); ++c) {
        const QString title = m.headerData(c, Qt::Horizontal).toString();
        EXPECT_GT(grid.columnWidth(c), titles.horizontalAdvance(title)) << title.toStdString();
        for (int r = 0; r < m.rowCount(); ++r) {
            const QModelIndex cell = m.index(r, c);
            const QVariant font = cell.data(Qt::FontRole);
            const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : grid.font());
            const QString text = cell.data().toString();
            EXPECT_GT(grid.columnWidth(c), metrics.horizontalAdvance(text))
                << title.toStdString() << ": " << text.toStdString();
        }
    }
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
            ExpectTextsFit(*viewer.FehlerProtokollGrid);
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
