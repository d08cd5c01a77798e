// The main of every widget test program: one QApplication for the whole program, offscreen
// unless the environment names a platform (the screenshot tests run under Xvfb with "xcb").
#include <gtest/gtest.h>

#include <QApplication>

#include "manager/testing/SanitizerSuppressions.h"
#include "platform/Dispatcher.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::SetMainThread();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
