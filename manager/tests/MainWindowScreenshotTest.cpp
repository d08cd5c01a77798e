// The main window as a display shows it (under Xvfb, platform xcb): service mode, the terminal
// list with rows coloured by what is pending for each terminal, and the parameter pages "I" to
// "III" in edit mode. The PNGs land in the build's artifacts/screenshots.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <string>

#include "manager/RecordBinder.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/DateTime.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"

using widget_testing::MainFormFixture;

namespace {

// The PNG of the window, checked for more than a blank page.
void Shot(TMainForm& f, const std::string& name) {
    widget_testing::ExpectPicture(widget_testing::Screenshot(f, name));
}

// The inside of an edit (without its frame) in a picture of the window.
QImage Inside(const QImage& window, TMainForm& f, QLineEdit* edit) {
    const QRect inner = edit->rect().adjusted(4, 4, -4, -4);
    return window.copy(QRect(edit->mapTo(&f, inner.topLeft()), inner.size()));
}

}  // namespace

TEST_F(MainFormFixture, MainWindowInServiceModeWithTerminals) {
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    const TDateTime yesterday = Now() - 1;
    auto downloaded = [&](platform::MemTable& row) {
        row.FieldByName("LastCompleteDownLoad").SetAsDateTime(yesterday);
        row.FieldByName("TransmitConfig").SetAsBoolean(false);
    };
    AddTerminal("00:50:C2:5C:30:00", 2, "Lager Nord", downloaded);
    AddTerminal("00:50:C2:5C:30:01", 0, "Werkstatt", [&](platform::MemTable& row) {
        row.FieldByName("Comport").SetAsInteger(3);
        downloaded(row);
        row.FieldByName("TransmitUpdate").SetAsBoolean(true);
    });
    AddTerminal("00:1B:99:12:AB:CD", 6, "Büro");  // new: configuration pending
    AddTerminal("00:1B:99:12:AB:CE", 9, "Ersatzgerät", [&](platform::MemTable& row) {
        downloaded(row);
        row.FieldByName("ErstInbetriebnahme").SetAsBoolean(true);
    });
    AddTerminal("00:1B:99:12:AB:CF", 2, "Halle 3", [](platform::MemTable& row) {
        row.FieldByName("TransmitConfig").SetAsBoolean(false);  // never downloaded
    });
    TMainForm& f = Make();
    EXPECT_FALSE(f.RunLocal);
    Shot(f, "MainWindow");
}

TEST_F(MainFormFixture, ParameterPagesInEditMode) {
    // The languages a terminal may show, as an installation has them.
    platform::InstallLanguageModules(platform::ProgramFolder());
    platform::LanguagePack().Load(platform::LanguageModuleFolder());
    AddTerminal("00:50:C2:5C:30:00", 2, "Lager Nord", [](platform::MemTable& row) {
        row.FieldByName("LastCompleteDownLoad").SetAsDateTime(Now() - 0.5);
        row.FieldByName("DownLoadBegin").SetAsDateTime(Now() - 0.51);
        row.FieldByName("FirmwareVersion").SetAsInteger(353);
        row.FieldByName("GlobalTransferPath").SetAsBoolean(false);
        row.FieldByName("TransferPath").SetAsString("/var/lib/Norvale/Downloaded Files/Lager");
        row.FieldByName("Language").SetAsString("EN");
    });
    TMainForm& f = Make();
    f.show();
    f.AendernButton->click();
    ASSERT_TRUE(f.UebernehmenButton->isEnabled());
    const std::pair<int, const char*> pages[] = {{kParameter1Page, "ParameterI"},
                                                 {kParameter2Page, "ParameterII"},
                                                 {kParameter3Page, "ParameterIII"}};
    for (const auto& [page, name] : pages) {
        f.PageControl->setCurrentIndex(page);
        Shot(f, name);
    }
}

// In browse mode every edit is disabled and they all look alike: the address edits of
// "Parameter III" have the background of the port edits beside them, on a DHCP terminal with
// the tint on too. An empty date (0) shows no text on "Parameter II", a real one does.
TEST_F(MainFormFixture, DisabledEditsLookAlikeAndAnEmptyDateShowsNothing) {
    AddTerminal("00:50:C2:5C:30:00", 2, "Lager Nord", [](platform::MemTable& row) {
        row.FieldByName("LastCompleteDownLoad").SetAsDateTime(0.0);
        row.FieldByName("DownLoadBegin").SetAsDateTime(Now() - 0.5);
        row.FieldByName("DhcpActive").SetAsBoolean(true);
    });
    TMainForm& f = Make();
    f.TintDhcpAddresses = true;
    f.TerminalBinder->Refresh();
    f.show();
    f.PageControl->setCurrentIndex(kParameter3Page);
    const QImage page3(QString::fromStdString(widget_testing::Screenshot(f, "ParameterIIIBrowse")));
    ASSERT_FALSE(page3.isNull());
    const QRgb port = Inside(page3, f, f.TCPDatenPortEdit).pixel(0, 0);
    for (QLineEdit* e : {f.IPAddressEdit, f.SubnetMaskEdit, f.DefaultGatewayEdit, f.ComportEdit}) {
        ASSERT_FALSE(e->isEnabled());
        const QImage inside = Inside(page3, f, e);
        EXPECT_EQ(QColor(inside.pixel(0, 0)), QColor(port)) << e->objectName().toStdString();
        EXPECT_EQ(QColor(inside.pixel(inside.width() - 1, inside.height() - 1)), QColor(port))
            << e->objectName().toStdString();
    }

    f.PageControl->setCurrentIndex(kParameter2Page);
    const QImage page2(QString::fromStdString(widget_testing::Screenshot(f, "ParameterIIBrowse")));
    ASSERT_FALSE(page2.isNull());
    EXPECT_EQ(f.LastCompleteDownLoadEdit->text(), "");
    EXPECT_EQ(widget_testing::Colours(Inside(page2, f, f.LastCompleteDownLoadEdit)), 1);
    EXPECT_GT(widget_testing::Colours(Inside(page2, f, f.DownLoadBeginEdit)), 1);
}
