// The main window's part for the global settings page and the service login.
#include <QAction>

#include "manager/MainUnit.h"

void TMainForm::InitSettingsPage() {
    SystemLoginMenuItem->setEnabled(false);
}

void TMainForm::InitAutoStartCheckBox() {}

void TMainForm::LoadSettings() {}

void TMainForm::SaveSettings(bool) {}

void TMainForm::LanguageChanged() {}

void TMainForm::UpdateLoginState() {}

void TMainForm::SystemLoginMenuItemClick() {}
