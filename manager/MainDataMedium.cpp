// The main window's part for the data-medium export and the service dialog's menu item.
#include <QAction>

#include "manager/MainUnit.h"

void TMainForm::InitDataMedium() {
    for (QAction* item :
         {USBStickfrTerminalDownloadvorbereiten1, PermanenterTerminalDownloadMenuItem,
          USBStickfrArchivaktivierungvorbereiten1, USBStickfrProtokollDownloadvorbereiten1,
          KonfigurationSpeichernMenuItem, SoftwareUpdateMenuItem, InitialisierungSpeichernMenuItem,
          PopupTerminalDownload, PopupPermanenterTerminalDownload, PopupKonfigurationSpeichern,
          PopupSoftwareUpdate, PopupInitialisierungSpeichern, Servicedeinstallieren1})
        item->setEnabled(false);
}

bool TMainForm::PrepareDataMedium(int) {
    return false;
}

void TMainForm::KonfigurationSpeichernMenuItemClick() {}

void TMainForm::SoftwareUpdateMenuItemClick() {}

void TMainForm::InitialisierungSpeichernMenuItemClick() {}

void TMainForm::USBStickfrTerminalDownloadvorbereiten1Click() {}

void TMainForm::PermanenterTerminalDownloadMenuItemClick() {}

void TMainForm::USBStickfrArchivaktivierungvorbereiten1Click() {}

void TMainForm::USBStickfrProtokollDownloadvorbereiten1Click() {}

void TMainForm::Servicedeinstallieren1Click() {}
