// The main window's part for the terminal list and the parameter pages: browse and edit modes,
// the buttons, copy and paste.
#include <QAction>

#include "manager/MainUnit.h"

void TMainForm::InitTerminalPages() {}

void TMainForm::FillLanguageComboBox() {}

void TMainForm::BeginEdit() {}

// Until editing is built the edit items stay disabled.
void TMainForm::EndEdit() {
    for (QAction* item : {KopierenMenuItem, EinfuegenMenuItem, UeberschreibenMenuItem,
                          PopupKopieren, PopupEinfuegen, PopupUeberschreiben})
        item->setEnabled(false);
}

void TMainForm::EinfuegenButtonClick() {}

void TMainForm::AendernButtonClick() {}

void TMainForm::LoeschenButtonClick() {}

void TMainForm::UebernehmenButtonClick() {}

void TMainForm::VerwerfenButtonClick() {}

void TMainForm::TerminalListeGridDblClick() {}

void TMainForm::TerminalListeGridCellClick() {}

void TMainForm::PageControlChange() {}

void TMainForm::KopierenMenuItemClick() {}

void TMainForm::EinfuegenMenuItemClick() {}

void TMainForm::UeberschreibenMenuItemClick() {}
