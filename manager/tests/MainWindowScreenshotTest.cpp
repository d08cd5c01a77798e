// The main window as a display shows it (under Xvfb, platform xcb): service mode, the terminal
// list with rows. The PNG lands in the build's artifacts/screenshots.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <string>

#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"

using widget_testing::MainFormFixture;

TEST_F(MainFormFixture, MainWindowInServiceModeWithTerminals) {
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    AddTerminal("00:50:C2:5C:30:00", 2, "Lager Nord");
    AddTerminal("00:50:C2:5C:30:01", 0, "Werkstatt",
                [](platform::MemTable& row) { row.FieldByName("Comport").SetAsInteger(3); });
    AddTerminal("00:1B:99:12:AB:CD", 6, "Büro");
    AddTerminal("00:1B:99:12:AB:CE", 9, "Ersatzgerät");
    TMainForm& f = Make();
    EXPECT_FALSE(f.RunLocal);
    const std::string path = widget_testing::Screenshot(f, "MainWindow");
    ASSERT_FALSE(path.empty());
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_GE(widget_testing::Colours(image), 8) << path << " looks blank";
}
