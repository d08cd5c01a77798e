// The main window's part for the data-medium export and the service dialog's menu item.
#include <QAction>

#include "manager/DataMedium.h"
#include "manager/MainUnit.h"
#include "manager/ServiceClientThreadUnit.h"
#include "manager/ServiceInstallUnit.h"
#include "platform/DateTime.h"

void TMainForm::InitDataMedium() {
    for (QAction* item :
         {USBStickfrTerminalDownloadvorbereiten1, PermanenterTerminalDownloadMenuItem,
          USBStickfrArchivaktivierungvorbereiten1, USBStickfrProtokollDownloadvorbereiten1,
          KonfigurationSpeichernMenuItem, SoftwareUpdateMenuItem, InitialisierungSpeichernMenuItem,
          PopupTerminalDownload, PopupPermanenterTerminalDownload, PopupKonfigurationSpeichern,
          PopupSoftwareUpdate, PopupInitialisierungSpeichern, Servicedeinstallieren1})
        item->setEnabled(true);
}

bool TMainForm::PrepareDataMedium(int mode) {
    return ::PrepareDataMedium(mode, *Tabellen, this);
}

namespace {

// A data-medium item. Its menu is disabled while an edit is open: a preparation then would
// reload the table under the edit and drop it.
void DataMediumItem(TMainForm& form, int mode) {
    if (form.EditModeOn()) return;
    DataMediumMenuItemClick(mode, *form.Tabellen, &form);
}

}  // namespace

void TMainForm::KonfigurationSpeichernMenuItemClick() {
    DataMediumItem(*this, 0);
}

void TMainForm::SoftwareUpdateMenuItemClick() {
    DataMediumItem(*this, 1);
}

void TMainForm::InitialisierungSpeichernMenuItemClick() {
    DataMediumItem(*this, 2);
}

void TMainForm::USBStickfrTerminalDownloadvorbereiten1Click() {
    DataMediumItem(*this, 3);
}

void TMainForm::PermanenterTerminalDownloadMenuItemClick() {
    DataMediumItem(*this, 4);
}

void TMainForm::USBStickfrArchivaktivierungvorbereiten1Click() {
    DataMediumItem(*this, 5);
}

void TMainForm::USBStickfrProtokollDownloadvorbereiten1Click() {
    DataMediumItem(*this, 6);
}

void TMainForm::Servicedeinstallieren1Click() {
    LastAliveTime = ExecuteServiceInstallForm(this) ? Now() : 0;
    if (ClientThread) ClientThread->ResetPipe();
    RefreshTrayIcon();
}
