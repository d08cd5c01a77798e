// The global settings page in edit mode and the service login's password dialog as a display
// shows them (under Xvfb, platform xcb). The PNGs land in the build's artifacts/screenshots.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <string>

#include "manager/LoginUnit.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"

using widget_testing::MainFormFixture;

using widget_testing::ExpectPicture;

TEST_F(MainFormFixture, GlobalSettingsInEditMode) {
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    AddTerminal("00:50:C2:5C:30:00", 2, "Lager Nord");
    TMainForm& f = Make();
    f.PageControl->setCurrentIndex(kGlobalSettingsPage);
    f.AendernButton->click();
    EXPECT_TRUE(f.UebernehmenButton->isEnabled());
    EXPECT_TRUE(f.USBUploadIdentEdit->isEnabled());
    const std::string path = widget_testing::Screenshot(f, "GlobalSettingsEditMode");
    // The autostart is the desktop session's, and its two lines show whole.
    EXPECT_EQ(f.AutoStartCheckBox->text(), "Programm automatisch\nbei der Anmeldung starten");
    EXPECT_GE(f.AutoStartCheckBox->width(), f.AutoStartCheckBox->sizeHint().width());
    EXPECT_GE(f.AutoStartCheckBox->height(), f.AutoStartCheckBox->sizeHint().height());
    // The firmware folder lies in the data folder.
    EXPECT_EQ(f.UpdateFolderEdit->text().toStdString(), data + "/Firmware Update");
    ExpectPicture(path);
}

TEST_F(MainFormFixture, LoginDialog) {
    TMainForm& f = Make();
    f.show();
    std::string path;
    widget_testing::OnNextModal([&](QWidget* w) {
        auto* login = dynamic_cast<TLoginForm*>(w);
        if (login) login->PasswordEdit->setText("wexp");
        path = widget_testing::Screenshot(*w, "LoginDialog");
        w->close();
    });
    f.SystemLoginMenuItem->trigger();
    ExpectPicture(path);
}
