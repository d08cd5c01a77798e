/*
 * Drives the Qt event loop for tests: waiting for a condition, acting on a modal window from a
 * timer that fires inside the modal's own loop, and saving and checking a PNG of a shown window.
 * The picture check only asks for a set number of distinct colours, which a window of one flat
 * colour lacks.
 */
#include "manager/testing/WidgetTests.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

namespace widget_testing {

bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The sleep keeps the loop from spinning flat out between rounds of up to 10 ms of event
        // work.
        QTest::qSleep(1);
    }
    return true;
}

void ProcessEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void OnNextModal(std::function<void(QWidget*)> action) {
    // The modal already open, if any, is remembered so only a newer one counts; QPointer becomes
    // null if it closes meanwhile.
    QPointer<QWidget> before = QApplication::activeModalWidget();
    auto* poll = new QTimer(qApp);
    auto* started = new QElapsedTimer;
    started->start();
    QObject::connect(poll, &QTimer::timeout, [poll, started, before, action] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool found = modal && modal != before && modal->isVisible();
        // After 20 s the poll ends without running the action.
        if (!found && started->elapsed() < 20000) return;
        poll->stop();
        // deleteLater, because the timer is still inside its own timeout call here.
        poll->deleteLater();
        delete started;
        if (found) action(modal);
    });
    poll->start(5);
}

std::string Screenshot(QWidget& window, const std::string& name) {
    const char* env = std::getenv("TALDO_SCREENSHOT_DIR");
    const QString folder = env ? QString::fromLocal8Bit(env) : QDir::currentPath() + "/screenshots";
    QDir().mkpath(folder);
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";

    if (!window.isVisible()) window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return std::string();
    window.repaint();
    ProcessEvents();
    QPixmap pixmap;
    // On a real platform the screen grab shows what the window system drew; offscreen, or when
    // that grab is empty, the widget paints itself.
    if (QGuiApplication::platformName() != "offscreen" && window.screen())
        pixmap = window.screen()->grabWindow(window.winId());
    if (pixmap.isNull()) pixmap = window.grab();
    if (!pixmap.save(path, "PNG")) return std::string();
    return path.toStdString();
}

int Colours(const QImage& image, int limit) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            seen.insert(image.pixel(x, y));
            // Stops early: with limit 16 the 16th distinct pixel ends the scan and 16 is returned.
            if (seen.size() >= limit) return limit;
        }
    return static_cast<int>(seen.size());
}

void ExpectPicture(const std::string& path, const QSize& size) {
    ASSERT_FALSE(path.empty()) << "no screenshot written";
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull()) << path;
    if (size.isValid()) {
        EXPECT_EQ(image.size(), size) << path;
    }
    EXPECT_GE(Colours(image), 8) << path << " looks blank";
}

}  // namespace widget_testing
