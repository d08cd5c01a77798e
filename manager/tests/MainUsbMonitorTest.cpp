// The main window's real USB monitor (libudev) under umockdev: a mocked usb_device 0403:cdf7
// with the serial "DV5C3000" and its "add" event reach the offer. CTest runs this program through
// umockdev-wrapper, which preloads the mock; without it the test is skipped.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <QTimer>
#include <string>
#include <vector>

#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;

namespace {

class MainUsbMonitor : public MainFormFixture {
  protected:
    void SetUp() override {
        // Before the monitor: its socket joins the testbed. The mock is known once it exists.
        testbed = umockdev_testbed_new();
        if (!umockdev_in_mock_environment())
            GTEST_SKIP() << "needs the umockdev preload (umockdev-wrapper)";
        MainFormFixture::SetUp();
    }
    void TearDown() override {
        MainFormFixture::TearDown();
        if (testbed) g_object_unref(testbed);
    }

    UMockdevTestbed* testbed = nullptr;
};

}  // namespace

TEST_F(MainUsbMonitor, APluggedInTerminalReachesTheOffer) {
    TMainForm& f = Make();
    f.RefreshTimer->stop();
    // Another device first: its event comes and goes without a trace.
    gchar* mouse =
        umockdev_testbed_add_device(testbed, "usb", "1-2", nullptr, "idVendor", "046d", "idProduct",
                                    "c077", nullptr, "DEVTYPE", "usb_device", nullptr);
    umockdev_testbed_uevent(testbed, mouse, "add");
    g_free(mouse);
    gchar* terminal = umockdev_testbed_add_device(
        testbed, "usb", "1-1", nullptr, "idVendor", "0403", "idProduct", "cdf7", "serial",
        "DV5C3000", nullptr, "DEVTYPE", "usb_device", "PRODUCT", "403/cdf7/600", nullptr);
    umockdev_testbed_uevent(testbed, terminal, "add");
    g_free(terminal);

    ASSERT_TRUE(WaitUntil([&] { return !f.NewUsbMacAddress.empty(); }));
    EXPECT_EQ(f.NewUsbMacAddress, "00:50:C2:5C:30:00");
    boxes->Answer(IDNO);
    f.RefreshTimerTimer();
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Taldo Downloader - Neues Downloadterminal erkannt|" +
                                       Format(LoadStr(50105), AnsiString("00:50:C2:5C:30:00"))});
}
