/*
 * Tests the link images and the about box. A recording runner installed for each test takes what
 * Click would start, so the tests check the exact argv; one test restores the real runner with an
 * emptied PATH to see a failing start. ScopedEnv sets PATH or TZ for one test and restores it
 * afterwards. The about box is checked against the build info and the program file's time, and
 * closed as a modal dialog through OnNextModal.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Accounts.h"
#include "manager/BuildInfo.h"
#include "manager/MainThreadGlue.h"
#include "manager/MelquorAboutDialog.h"
#include "manager/URLImage.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using testing_support::RaisedMessage;
using Argv = std::vector<AnsiString>;

namespace {

// The desktop as the tool runner starts it: records what it was asked to open.
struct Desktop : TToolRunner {
    // Runs nothing and reports 1; a click reaches only Start.
    int Run(const Argv&, const AnsiString&) override { return 1; }
    void Start(const Argv& argv) override { started.push_back(argv); }
    std::vector<Argv> started;
};

class LinkImages : public ::testing::Test {
  protected:
    // Every test starts with the recording runner, so no click opens a real program; TearDown puts
    // the default back.
    void SetUp() override { SetToolRunner(&desktop); }
    void TearDown() override { SetToolRunner(nullptr); }

    testing_support::TestRoot root;
    Desktop desktop;
};

// Sets a variable of the environment for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is kept so the destructor can restore it, or unset the variable when there
        // was none.
        if (const char* old = std::getenv(name)) old_ = std::make_unique<std::string>(old);
        ::setenv(name, value.c_str(), 1);
        ::tzset();
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
        ::tzset();
    }

  private:
    const char* name_;
    std::unique_ptr<std::string> old_;
};

}  // namespace

TEST_F(LinkImages, EachImageGivesItsAddressWithItsScheme) {
    TURLImage url;
    TEMailImage mail;
    TWWWImage www;
    EXPECT_TRUE(url.CanClick());
    EXPECT_EQ(url.cursor().shape(), Qt::PointingHandCursor);
    // No address is set yet, so the hint is empty.
    EXPECT_EQ(url.toolTip(), "");
    EXPECT_FALSE(url.pixmap().isNull());
    // The label takes the size of its icon.
    EXPECT_EQ(url.size(), url.pixmap().size());
    // Each subclass constructor replaces the plain icon with its own.
    EXPECT_NE(mail.pixmap().toImage(), url.pixmap().toImage());
    EXPECT_NE(www.pixmap().toImage(), mail.pixmap().toImage());

    url.SetURL("https://example.com/a b");
    mail.SetAdress("Vorname Name");
    www.SetAdress("www.example.com");
    // The plain image gives the address as set, blank included, with no scheme.
    EXPECT_EQ(url.URL(), "https://example.com/a b");
    EXPECT_EQ(mail.toolTip(), "mailto:Vorname Name");
    EXPECT_EQ(mail.Adress(), "Vorname Name");
    EXPECT_EQ(www.URL(), "http://www.example.com");
    EXPECT_EQ(www.toolTip(), "http://www.example.com");
    // URL written on an e-mail image is the whole address: the scheme then comes twice.
    mail.SetURL("mailto:x@example.com");
    EXPECT_EQ(mail.URL(), "mailto:mailto:x@example.com");

    mail.SetCanClick(false);
    EXPECT_FALSE(mail.CanClick());
    EXPECT_EQ(mail.cursor().shape(), Qt::ArrowCursor);
    mail.SetCanClick(true);
    EXPECT_EQ(mail.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(LinkImages, AClickOpensTheAddressAsOneArgument) {
    TEMailImage mail;
    int clicks = 0;
    mail.OnClick = [&] { ++clicks; };
    QTest::mouseClick(&mail, Qt::LeftButton);  // no address: the event alone
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(desktop.started.empty());

    // Blanks, quotes, a semicolon and $HOME: the check below proves they arrive unchanged as the
    // one argument after xdg-open.
    const AnsiString address = "info@example.com; rm -rf \"$HOME\" 'x'";
    mail.SetAdress(address);
    mail.SetCanClick(false);  // changes the cursor only
    QTest::mouseClick(&mail, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(desktop.started.size(), 1u);
    EXPECT_EQ(desktop.started[0], (Argv{"xdg-open", "mailto:" + address}));
    // A right press leaves the pressed flag unset, so the release runs neither OnClick nor the
    // start.
    QTest::mouseClick(&mail, Qt::RightButton);
    EXPECT_EQ(clicks, 2);
}

TEST_F(LinkImages, AStartThatFailsRaisesTheShellsText) {
    SetToolRunner(nullptr);  // the real runner, which finds no program on this PATH
    // The PATH names only a folder under the test root, so the runner finds no xdg-open and its
    // start fails.
    ScopedEnv path("PATH", root / "empty");
    TWWWImage www;
    www.SetAdress("www.example.com");
    EXPECT_EQ(RaisedMessage([&] { www.Click(); }),
              "ShellExecute 'www.example.com' Failed with Error: 2");

    // Clicked, the text goes to the application's exception box.
    platform::SetApplicationTitle("Taldo Test");
    platform::ScriptedMessageBoxes boxes;
    // The failure now passes through the mouse handler's guard instead of reaching the test.
    QTest::mouseClick(&www, Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Test");
    EXPECT_EQ(boxes.Boxes()[0].text, "ShellExecute 'www.example.com' Failed with Error: 2");
    platform::SetApplicationTitle("");
}

TEST_F(LinkImages, TheAboutBoxShowsTheBuildAndTheProgramFilesDate) {
    ScopedEnv tz("TZ", "UTC");
    // An empty file stands for the program; the box shows its modification time.
    const std::string program = testing_support::WriteTextFile(root / "TaldoDownloadV353", "");
    {
        int fd = ::open(program.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(platform::SetLastWriteTime(fd, 1709647629));  // 2024-03-05 14:07:09 UTC
        ::close(fd);
    }
    TMelquorAboutForm form(nullptr, program);
    const manager::BuildInfo& info = manager::ProgramBuildInfo();
    // Day.month.year and time, in UTC because of the TZ set above.
    EXPECT_EQ(form.Datum->text(), "05.03.2024 14:07:09");
    EXPECT_EQ(form.ProductName->text().toStdString(), info.ProductName);
    EXPECT_EQ(form.Description->text().toStdString(), info.Description);
    EXPECT_EQ(form.Version->text().toStdString(), info.Version);
    EXPECT_EQ(form.Copyright->text().toStdString(), info.Copyright);
    EXPECT_EQ(form.EMailImage1->Adress(), info.ContactEMail);
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Info über ..."));
    EXPECT_EQ(form.size(), QSize(426, 265));
    EXPECT_EQ(form.Button1->text(), "Ok !");

    // For a file that does not exist the date label stays empty.
    TMelquorAboutForm missing(nullptr, root / "nicht da");
    EXPECT_EQ(missing.Datum->text(), "");
}

TEST_F(LinkImages, TheAboutBoxHidesTheEMailPictureWithoutAnAddress) {
    // A copy of the build info, so the program's own is not changed; only the contact address
    // differs.
    manager::BuildInfo info = manager::ProgramBuildInfo();
    for (const char* address : {"", "service@example.com"}) {
        SCOPED_TRACE(address);
        info.ContactEMail = address;
        TMelquorAboutForm form(nullptr, root / "nicht da", info);
        // An empty address means picture and label are hidden.
        const bool shown = *address != 0;
        EXPECT_EQ(form.EMailImage1->isVisibleTo(&form), shown);
        EXPECT_EQ(form.SendMailLabel->isVisibleTo(&form), shown);
        EXPECT_EQ(form.EMailImage1->Adress(), address);
    }
}

TEST_F(LinkImages, TheAboutBoxClosesWithTrueByOkAndByEsc) {
    for (bool esc : {false, true}) {
        TMelquorAboutDialog dialog(nullptr);
        // Registered before Execute, because Execute blocks in the dialog's modal loop; the action
        // runs inside that loop.
        widget_testing::OnNextModal([esc](QWidget* w) {
            auto* form = dynamic_cast<TMelquorAboutForm*>(w);
            ASSERT_NE(form, nullptr);
            if (esc)
                QTest::keyClick(form, Qt::Key_Escape);
            else
                form->Button1->click();
        });
        EXPECT_TRUE(dialog.Execute()) << esc;
    }
}
