// The main window's part for the error-log viewer.
#include <QAction>

#include "foundation/DataFolders.h"
#include "manager/FehlerProtocolForm.h"
#include "manager/MainUnit.h"

void TMainForm::InitErrorLog() {
    Fehlerprotokoll1->setEnabled(true);
}

// The service's log in service mode, the program's own in local mode.
void TMainForm::Fehlerprotokoll1Click() {
    TFehlerProtocolForm form(this,
                             RunLocal ? UserDataFolder("Norvale") : AllUserDataFolder("Norvale"),
                             RunLocal ? AnsiString() : AnsiString("TaldoDownloadService"));
    form.exec();
}
