// The main window's part for the error-log viewer.
#include <QAction>

#include "manager/MainUnit.h"

void TMainForm::InitErrorLog() {
    Fehlerprotokoll1->setEnabled(false);
}

void TMainForm::Fehlerprotokoll1Click() {}
