// The service login of the main window with scripted boxes: the password dialog's entries and
// results, its lock after a wrong entry, the start switch, logging out, and what the login shows
// and hides (the pages and controls never shown stay hidden in both states).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <string>
#include <vector>

#include "manager/FormTexts.h"
#include "manager/LoginUnit.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/StringTable.h"

using manager::FromQString;
using widget_testing::MainFormFixture;

namespace {

std::string LoginBox(int id) {
    return "Taldo Downloader - Login für Systemeinstellungen|" + LoadStr(id);
}

class Login : public MainFormFixture {
  protected:
    // Opens the dialog by the menu item; dialog runs on it while it is shown. The dialog's
    // result.
    int Run(TMainForm& f, const std::function<void(TLoginForm&)>& dialog) {
        int result = -1;
        widget_testing::OnNextModal([&](QWidget* w) {
            auto* login = dynamic_cast<TLoginForm*>(w);
            if (!login) {
                ADD_FAILURE() << "not the login dialog";
                w->close();
                return;
            }
            QObject::connect(login, &QDialog::finished, [&](int r) { result = r; });
            dialog(*login);
            if (login->isVisible()) login->CancelButton->click();
        });
        f.SystemLoginMenuItem->trigger();
        return result;
    }
    static void Enter(TLoginForm& login, const char* password) {
        login.PasswordEdit->setText(password);
        login.OkButton->click();
    }

    // What the login decides, in the order of the table of UpdateLoginState: the menu item, the
    // tint, then each control or item shown ("+") or hidden ("-").
    static std::string State(TMainForm& f) {
        std::string out = FromQString(f.SystemLoginMenuItem->text()) + "; tint " +
                          (f.TintDhcpAddresses ? "on" : "off") + ";";
        auto shown = [&](const char* name, bool visible) {
            out += std::string(" ") + (visible ? "+" : "-") + name;
        };
        shown("Parameter IV", f.PageControl->isTabVisible(kParameter4Page));
        shown("DownloadProtocol", !f.DownloadProtocolCheckBox->isHidden());
        shown("GSM", f.PageControl->isTabVisible(kGsmPage));
        shown("GPRS server", !f.GprsServerGroupBox->isHidden());
        shown("NeuInitialisierung", !f.NeuInitialisierungCheckBox->isHidden());
        shown("ErstInbetriebnahme", !f.ErstInbetriebnahmeCheckBox->isHidden());
        shown("init item", f.InitialisierungSpeichernMenuItem->isVisible());
        shown("init popup", f.PopupInitialisierungSpeichern->isVisible());
        shown("permanent item", f.PermanenterTerminalDownloadMenuItem->isVisible());
        shown("Löschen", !f.LetzterDatenAbrufLoeschenButton->isHidden());
        shown("CompanyCardEnabled", !f.CompanyCardEnabledCheckBox->isHidden());
        shown("DhcpActive", !f.DhcpActiveCheckBox->isHidden());
        shown("Parameter V", f.PageControl->isTabVisible(kParameter5Page));
        shown("permanent popup", f.PopupPermanenterTerminalDownload->isVisible());
        shown("warning limit", !f.WarngrenzeEdit->isHidden() || !f.WarngrenzeLabel->isHidden());
        return out;
    }
};

const std::string kLoggedOut =
    "System Login ...; tint on; -Parameter IV -DownloadProtocol -GSM -GPRS server "
    "-NeuInitialisierung -ErstInbetriebnahme -init item -init popup -permanent item -Löschen "
    "-CompanyCardEnabled -DhcpActive -Parameter V +permanent popup -warning limit";
const std::string kLoggedIn =
    "System Logout !; tint off; -Parameter IV -DownloadProtocol -GSM -GPRS server "
    "+NeuInitialisierung +ErstInbetriebnahme +init item +init popup +permanent item +Löschen "
    "+CompanyCardEnabled -DhcpActive -Parameter V +permanent popup -warning limit";

}  // namespace

// The dialog as it opens: caption, heading, the password edit, "OK" as default.
TEST_F(Login, TheDialogAsItOpens) {
    TLoginForm login(nullptr);
    EXPECT_EQ(FromQString(login.windowTitle()), "Taldo Downloader - Login für Systemeinstellungen");
    EXPECT_EQ(FromQString(login.HeadingLabel->text()), "Login für Systemeinstellungen");
    EXPECT_EQ(FromQString(login.PasswordLabel->text()), "Passwort");
    EXPECT_EQ(login.PasswordEdit->maxLength(), 10);
    EXPECT_EQ(login.PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(login.PasswordEdit->text().isEmpty());
    EXPECT_TRUE(login.OkButton->isDefault());
    EXPECT_EQ(login.Timer->interval(), 3000);
    EXPECT_FALSE(login.Timer->isActive());
    EXPECT_EQ(login.RemainingAttempts, 3);
    EXPECT_TRUE(TFormEx::RootForms().back() == static_cast<TFormEx*>(&login));
}

// Each password with its result and login, in any case of letters; cancel; and the way out.
TEST_F(Login, ThePasswordsAndTheirResults) {
    struct Case {
        const char* password;
        int result;
        int login;
    };
    const Case cases[] = {
        {"wexpol", 1, 1},     {"WEXPOL", 1, 1},     {"QUILPARSON", 8, 1},
        {"quilParson", 8, 1}, {"MAGNOLVIRT", 5, 0}, {nullptr, 2, 0},  // cancelled
    };
    TMainForm& f = Make();
    EXPECT_EQ(State(f), kLoggedOut);
    for (const Case& c : cases) {
        const std::string name = c.password ? c.password : "(cancel)";
        ServiceLoginEnabled = 0;
        f.UpdateLoginState();
        const int result = Run(f, [&](TLoginForm& login) {
            if (c.password) Enter(login, c.password);
        });
        EXPECT_EQ(result, c.result) << name;
        EXPECT_EQ(ServiceLoginEnabled, c.login) << name;
        EXPECT_EQ(State(f), c.login ? kLoggedIn : kLoggedOut) << name;
    }
    EXPECT_TRUE(Boxes().empty());

    // Logged in, the item logs out without a question.
    ServiceLoginEnabled = 1;
    f.UpdateLoginState();
    f.SystemLoginMenuItem->trigger();
    EXPECT_EQ(ServiceLoginEnabled, 0);
    EXPECT_EQ(State(f), kLoggedOut);
}

// Three wrong entries: two boxes 3401, then 3400 and the result 3; after each wrong entry the
// edit is empty and "OK" stays disabled until the timer fires.
TEST_F(Login, ThreeWrongEntriesEndTheDialog) {
    TMainForm& f = Make();
    std::vector<bool> okAfterEntry, timerAfterEntry, okAfterTimer;
    std::vector<int> remaining;
    const int result = Run(f, [&](TLoginForm& login) {
        for (const char* wrong : {"secret", "WEXPOLX", "MAGNOL"}) {
            Enter(login, wrong);
            okAfterEntry.push_back(login.OkButton->isEnabled());
            timerAfterEntry.push_back(login.Timer->isActive());
            remaining.push_back(login.RemainingAttempts);
            EXPECT_TRUE(login.PasswordEdit->text().isEmpty()) << wrong;
            if (!login.isVisible()) break;
            login.OkButton->click();  // disabled: nothing happens
            login.TimerTimer();       // the timer fires
            okAfterTimer.push_back(login.OkButton->isEnabled() && !login.Timer->isActive());
        }
    });
    EXPECT_EQ(result, 3);
    EXPECT_EQ(ServiceLoginEnabled, 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{LoginBox(3401), LoginBox(3401), LoginBox(3400)}));
    EXPECT_EQ(okAfterEntry, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(timerAfterEntry, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(okAfterTimer, (std::vector<bool>{true, true}));
    EXPECT_EQ(remaining, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(State(f), kLoggedOut);

    // A wrong entry, then the right one: logged in.
    const int again = Run(f, [&](TLoginForm& login) {
        Enter(login, "nope");
        login.TimerTimer();  // the timer fires
        Enter(login, "wexpol");
    });
    EXPECT_EQ(again, 1);
    EXPECT_EQ(ServiceLoginEnabled, 1);
}

// The start switch logs in from the start.
TEST_F(Login, TheStartSwitchLogsIn) {
    TMainForm& f = Make({"/QZM"});
    EXPECT_EQ(ServiceLoginEnabled, 1);
    EXPECT_EQ(State(f), kLoggedIn);
    form.reset();
    ServiceLoginEnabled = 0;
    EXPECT_EQ(State(Make()), kLoggedOut);
}
