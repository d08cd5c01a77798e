// The service dialog as a display shows it (run under Xvfb, platform xcb), once as a fresh
// machine opens it and once with a named account: the PNGs land in the build's
// artifacts/screenshots.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <functional>
#include <string>

#include "foundation/TIniFileEx.h"
#include "manager/ServiceInstallUnit.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Application.h"
#include "platform/StringTable.h"
#include "testing/FakeUsers.h"
#include "testing/TestRoot.h"

using widget_testing::OnNextModal;
using widget_testing::Screenshot;

namespace {

void Shoot(const std::string& name, const std::function<void(TServiceInstallForm&)>& prepare) {
    OnNextModal([&](QWidget* w) {
        auto* form = dynamic_cast<TServiceInstallForm*>(w);
        ASSERT_NE(form, nullptr);
        prepare(*form);
        widget_testing::ProcessEvents();
        const std::string path = Screenshot(*w, name);
        w->close();
        widget_testing::ExpectPicture(path, w->size());
    });
    ExecuteServiceInstallForm(nullptr);
}

}  // namespace

TEST(Screenshots, TheServiceDialog) {
    testing_support::TestRoot root;
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    testing_support::FakeUsers users;  // an administrator
    SetUserDatabase(&users);
    platform::SetApplicationTitle(LoadStr(50024));
    IniFileEx = new TIniFileEx(root / "TaldoDownload.INI");

    Shoot("ServiceInstallForm", [](TServiceInstallForm&) {});
    Shoot("ServiceInstallFormAccount",
          [](TServiceInstallForm& form) { form.SystemKontoCheckBox->click(); });

    delete IniFileEx;
    IniFileEx = nullptr;
    platform::SetApplicationTitle("");
    SetUserDatabase(nullptr);
}
