// The main window's part for USB plug-in detection, the language menu, further languages and the
// manuals.
#include <QAction>

#include "manager/MainUnit.h"

void TMainForm::InitUsbLanguages() {
    for (QAction* item :
         {WeitereSpracheninstallieren1, ManualDeutschMenuItem, ManualEnglishMenuItem,
          ManualDutchMenuItem, ManualFrenchMenuItem, ManualSpainMenuItem, ManualItalyMenuItem})
        item->setEnabled(false);
}

void TMainForm::RegisterUsbNotification() {}

void TMainForm::OfferUsbTerminal() {}

void TMainForm::FillLanguageMenu() {}

void TMainForm::WeitereSpracheninstallieren1Click() {}

void TMainForm::ManualDeutschMenuItemClick() {}

void TMainForm::ManualEnglishMenuItemClick() {}

void TMainForm::ManualDutchMenuItemClick() {}

void TMainForm::ManualFrenchMenuItemClick() {}

void TMainForm::ManualSpainMenuItemClick() {}

void TMainForm::ManualItalyMenuItemClick() {}
