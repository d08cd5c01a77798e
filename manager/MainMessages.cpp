// The main window's part for the worker's reports: the two logs, the refresh of the terminal
// list, the tray icon.
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "loader/ScLoaderThreadUnit.h"
#include "manager/MainUnit.h"

void TMainForm::InitMessages() {
    SetTrayIconIndex(0);
}

void TMainForm::HookTerminalGrid() {}

void TMainForm::CreateClientThread() {}

void TMainForm::Refresh() {
    TFormEx::Refresh();
}

void TMainForm::Message(TThreadEx*, const AnsiString&) {}

void TMainForm::MessageDetail(TThreadEx*, const AnsiString&) {}

void TMainForm::MessageBreak(TThreadEx*) {}

void TMainForm::ExceptionMessage(TThreadEx*, const AnsiString&) {}

void TMainForm::ExceptionMessageMaxErrors(TThreadEx*, const AnsiString&) {}

void TMainForm::NoErrors(TThreadEx*) {}

void TMainForm::ThreadEnds(TThreadEx* thread) {
    if (LoaderThread && thread == static_cast<TThreadEx*>(LoaderThread.get())) LoaderThread.reset();
}

// A placeholder image: a grey disc.
void TMainForm::SetTrayIconIndex(int) {
    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(128, 128, 128));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    painter.end();
    TrayIcon->setIcon(QIcon(image));
}

void TMainForm::RefreshTrayIcon() {}

void TMainForm::TrayIconDblClick() {
    BringToFront();
}
