// The main window's polling log as a display shows it (under Xvfb, platform xcb): a pass of the
// service's polling thread as its pipe messages bring it, a download, and a terminal that could
// not be opened (error lines, red). The PNG lands in the build's artifacts/screenshots.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTabWidget>
#include <string>

#include "manager/ServiceClientThreadUnit.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"

using widget_testing::MainFormFixture;

TEST_F(MainFormFixture, PollingLogWithMessagesAndErrors) {
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    TMainForm& f = Make();
    ASSERT_TRUE(f.ClientThread);
    TThreadEx* service = f.ClientThread.get();
    // What the service's messages bring, in their order (kind letter and mark taken off by the
    // client thread's dispatch: 'E' errors, 'B' separators, the rest messages).
    const struct {
        char kind;
        const char* text;
    } messages[] = {
        {'B', "#"},
        {'M', "#Terminal-Polling gestartet ..."},
        {'M', "#Parameter ..."},
        {'M', "#Parameter - Ok !"},
        {'B', "#"},
        {'M', "#Datenbank öffnen ..."},
        {'M', "#Datenbank öffnen - Ok !"},
        {'B', "#"},
        {'M', "#02:00:00:12:AB:CD - Terminal polling ..."},
        {'D', "#02:00:00:12:AB:CD - Kommunikationsport öffnen - Ok !"},
        {'D', "#02:00:00:12:AB:CD - VEXU-Dateien herunterladen ..."},
        {'D',
         "#02:00:00:12:AB:CD - Dateiname=M_20260101_0800_Lager_Nord.VEXU, "
         "Dateigrösse=48213 Byte..."},
        {'D', "#02:00:00:12:AB:CD - Dateiname=M_20260101_0800_Lager_Nord.VEXU - Ok !"},
        {'D', "#02:00:00:12:AB:CD - VEXU-Dateien herunterladen - Ok !"},
        {'D', "#02:00:00:12:AB:CD - Systemzeit senden"},
        {'M', "#02:00:00:12:AB:CD - Terminal polling - Ok !"},
        {'B', "#"},
        {'M', "#00:50:C2:5C:30:01 - Terminal polling ..."},
        {'E',
         "#00:50:C2:5C:30:01 - Kommunikationsport öffnen\n"
         "Verbindung zu 192.168.10.27:3000 nicht möglich\n"
         "Zeitüberschreitung bei der Verbindung (Status 3)"},
        {'B', "#"},
        {'M', "#00:1B:99:12:AB:CD - Terminal polling ..."},
        {'M', "#00:1B:99:12:AB:CD - Keine VEXU-Dateien vorhanden - Ok !"},
    };
    for (const auto& m : messages) {
        if (m.kind == 'E')
            f.ExceptionMessage(service, m.text);
        else if (m.kind == 'D')
            f.MessageDetail(service, m.text);
        else
            f.Message(service, m.text);
    }
    f.PageControl->setCurrentIndex(kPollingPage);
    manager::TQtRichEdit(*f.PollingRichEdit).Flush();
    widget_testing::ExpectPicture(widget_testing::Screenshot(f, "MainWindowPollingLog"));
}
