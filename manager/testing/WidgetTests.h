// Helpers of the widget tests (each test program has one QApplication, WidgetTestMain.cpp).
//
// - WaitUntil runs the event loop until a condition holds; the limit only keeps a broken test
//   from hanging, the test asserts the condition.
// - OnNextModal runs an action on the next modal window that opens (a message box, a dialog's
//   Execute), from inside its event loop: the way a test answers or closes a modal window.
// - Screenshot writes a PNG of a shown window into the build's artifacts/screenshots (the
//   folder TALDO_SCREENSHOT_DIR names; the screenshot tests run under Xvfb, platform xcb, and
//   grab what the X server shows; offscreen the window renders itself).
// Main thread only.
#pragma once

#include <QImage>
#include <QSize>
#include <functional>
#include <string>

class QWidget;

namespace widget_testing {

bool WaitUntil(const std::function<bool()>& condition, int limitMs = 20000);
// Lets the event loop run what is pending.
void ProcessEvents();
void OnNextModal(std::function<void(QWidget*)> action);

// Returns the PNG's path.
std::string Screenshot(QWidget& window, const std::string& name);
// The number of different colours of an image (counted up to limit).
int Colours(const QImage& image, int limit = 16);
// Checks (gtest) that the screenshot at path was written and is more than a blank page (8
// colours or more); with a size given, that it has that size.
void ExpectPicture(const std::string& path, const QSize& size = QSize());

}  // namespace widget_testing
