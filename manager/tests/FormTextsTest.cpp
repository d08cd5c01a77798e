/*
 * Checks that texts bound through TFormTexts follow the loaded language pack, and that a language
 * switch retranslates them on every open form. The bound texts are window titles, labels, group
 * titles, tabs, actions and tool tips. The fixture installs the language modules from the test
 * build folder and loads the pack before each test, and switches back to the native locale
 * afterwards, because the tests change the pack's language. The first test switches on the main
 * thread. The second switches on a worker thread and waits until TMainThreadGlue brings the change
 * to the main thread.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "manager/FormTexts.h"
#include "manager/GridColumnEnableDialog.h"
#include "manager/MainThreadGlue.h"
#include "manager/MelquorAboutDialog.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Dispatcher.h"
#include "platform/LanguagePack.h"
#include "testing/TestRoot.h"

using manager::Str;
using manager::TFormTexts;

namespace {

// The shipped language modules installed as the program installs them, and the pack loaded.
class FormTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        // The build folder comes only from the environment, so the test stops here if it is unset
        // rather than failing later on missing texts.
        const char* build = std::getenv("TALDO_TEST_BINARY_DIR");
        ASSERT_NE(build, nullptr);
        // At least one module has to be installed, or the Load below would find no language to
        // switch to.
        ASSERT_GE(platform::InstallLanguageModules(std::string(build) + "/manager"), 1);
        platform::LanguagePack().Load(platform::LanguageModuleFolder());
    }
    void TearDown() override { platform::LanguagePack().SwitchToLocale(platform::kNativeLocale); }

    testing_support::TestRoot root;
};

}  // namespace

TEST_F(FormTexts, ALanguageSwitchRetranslatesTheOpenWindows) {
    QWidget window;
    auto* label = new QLabel(&window);
    auto* group = new QGroupBox(&window);
    auto* tabs = new QTabWidget(&window);
    tabs->addTab(new QWidget, "?");
    QAction action(&window);
    auto* gone = new QPushButton(&window);
    // Parented to the window so it is destroyed with it; each binding sets its text at once, which
    // the expectations right after check.
    auto* texts = new TFormTexts(&window);
    texts->WindowTitle(&window, 70000);
    texts->Text(label, 70012);
    texts->Title(group, 70010);
    texts->Tab(tabs, 0, 70011);
    texts->Text(&action, 70014);
    texts->ToolTip(gone, 70003);
    EXPECT_EQ(window.windowTitle(), "Spalten bearbeiten");
    EXPECT_EQ(label->text(), "Datum");
    EXPECT_EQ(group->title(), QString::fromUtf8("Info über ..."));
    EXPECT_EQ(tabs->tabText(0), "Version");
    EXPECT_EQ(action.text(), "EMail senden");
    EXPECT_EQ(gone->toolTip(), "Die hervorgehobene Spalte im \nDatengitter nach vorne schieben.");
    delete gone;  // its binding is skipped from now on

    // These forms bind their own texts. Only columns is shown, so about checks that a form that is
    // not shown is retranslated too.
    TGridColumnEnableForm columns(nullptr, nullptr);
    TMelquorAboutForm about(nullptr);
    columns.show();
    int heard = 0;
    {
        // The listener lives only inside this block, so its callback counts the switch to EN and
        // is dropped before the switch back to DEU.
        QObject listener;
        manager::OnLanguageChanged(&listener, [&] { ++heard; });
        platform::LanguagePack().SwitchToFileExt("EN");
    }
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(window.windowTitle(), "Edit columns");
    EXPECT_EQ(label->text(), "Date");
    EXPECT_EQ(group->title(), "About ...");
    // The tab reads the same in both languages, so this only shows that the switch kept the tab
    // text.
    EXPECT_EQ(tabs->tabText(0), "Version");
    EXPECT_EQ(action.text(), "Send e-mail");
    EXPECT_EQ(columns.windowTitle(), "Edit columns");
    EXPECT_EQ(columns.UpButton->text(), "up");
    EXPECT_EQ(columns.DownButton->toolTip(),
              "Move the highlighted column \nbackward in the data grid.");
    EXPECT_EQ(about.windowTitle(), "About ...");

    platform::LanguagePack().SwitchToFileExt("DEU");
    EXPECT_EQ(heard, 1);  // its context is gone
    EXPECT_EQ(columns.UpButton->text(), "auf");
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("Info über ..."));
}

TEST_F(FormTexts, ASwitchOnAnotherThreadRetranslatesOnTheMainThread) {
    // The glue must exist so that a switch made off the main thread reaches it; the retranslation
    // then runs later on the main thread, hence the wait below.
    manager::TMainThreadGlue glue;
    QLabel label;
    TFormTexts texts(&label);
    texts.Text(&label, 70012);
    std::atomic<bool> onMain{false}, done{false};
    manager::OnLanguageChanged(&label, [&] {
        onMain = platform::IsMainThread();
        done = true;
    });
    // The worker is joined before waiting, so the switch itself has finished while the callback
    // may still be pending.
    std::thread worker([] { platform::LanguagePack().SwitchToFileExt("EN"); });
    worker.join();
    EXPECT_TRUE(widget_testing::WaitUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(label.text(), "Date");
    // Str reads the switched pack directly, with no binding involved.
    EXPECT_EQ(Str(70003), "Move the highlighted column \nforward in the data grid.");
}
