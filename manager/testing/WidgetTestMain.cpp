// The main of every widget test program: one QApplication for the whole program, offscreen
// unless the environment names a platform (the screenshot tests run under Xvfb with "xcb").
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/Dispatcher.h"

// Sanitizer suppressions of the widget tests, read by the sanitizer runtimes at start. They name
// only libraries below the program; the program itself touches Qt on the main thread alone.
extern "C" const char* __lsan_default_suppressions() {
    return
        // Qt's xcb platform asks the session bus (accessibility, desktop theme); libdbus keeps
        // its connection buffer when no bus answers.
        "leak:libdbus-1.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
    return
        // Qt shares painting and image work with its pooled threads and hands events to its
        // D-Bus thread; they synchronise through futexes that ThreadSanitizer does not see.
        "race:libQt6Core.so\n"
        "race:libQt6Gui.so\n"
        // The same D-Bus thread runs a GLib main context, whose wake-up descriptor GLib shares
        // with the main thread's loop.
        "race:libglib-2.0.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::SetMainThread();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
