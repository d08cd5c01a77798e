// The main window's part for the worker's reports: the two logs, the refresh of the terminal
// list, the tray icon. The decisions are LiveMessages.h's; this file carries them out on the
// window.
#include <QIcon>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSystemTrayIcon>

#include "foundation/DataFolders.h"
#include "foundation/MessageBoxes.h"
#include "foundation/MessageLists.h"
#include "foundation/Tprotocol.h"
#include "loader/ScLoaderThreadUnit.h"
#include "manager/DataSetGrid.h"
#include "manager/LiveMessages.h"
#include "manager/MainUnit.h"
#include "manager/ProgramIcons.h"
#include "manager/QtControls.h"
#include "manager/ServiceClientThreadUnit.h"
#include "platform/Application.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"

namespace {

AnsiString NameOf(const TThreadEx* thread) {
    return thread ? thread->Name() : AnsiString();
}

}  // namespace

void TMainForm::InitMessages() {
    SetTrayIconIndex(0);
}

// The grid's horizontal scroll bar stands for its WM_HSCROLL: any change of its value, by the
// operator or the grid itself, is a scroll.
void TMainForm::HookTerminalGrid() {
    connect(TerminalListeGrid->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { LastHorzScrollTime = Now(); });
}

void TMainForm::CreateClientThread() {
    ClientThread = TThreadEx::Create<TServiceClientThread>(this);
}

// A line or separator in the log the entry names.
void TMainForm::ListEntry(const TLogEntry& entry, bool error) {
    manager::TQtRichEdit log(entry.Log == TLogPage::GSM ? *GSMRichEdit : *PollingRichEdit);
    if (entry.Separator)
        ListMessageBreak(&log, kLiveLogBreak, 1, kLiveLogColumns, kLiveLogRows);
    else
        ListMessage(&log, entry.Text, error ? 1 : 0, 1, kLiveLogColumns, kLiveLogRows);
}

void TMainForm::WriteErrorRow(const TErrorRow& row) {
    ProtocolError(FormHandle(this), row.Process, row.Message, row.Extended, "",
                  row.UserFolder ? UserDataFolder("Norvale") : AnsiString());
}

void TMainForm::Refresh() {
    TFormEx::Refresh();
    if (!Tabellen || !TerminalModel) return;  // a construction that failed early
    QScrollBar* bar = TerminalListeGrid->horizontalScrollBar();
    if (!RefreshReloads(TerminalListeGrid->isEnabledTo(this), Now(), LastHorzScrollTime,
                        bar->value() != 0))
        return;
    platform::MemTable& terminals = Tabellen->TaldoTerminals;
    // The model's reset brings the grid back to its first column: the operator's place is put
    // back, and neither move counts as a scroll.
    const int left = bar->value();
    const TDateTime lastScroll = LastHorzScrollTime;
    TerminalModel->SetAttached(false);
    try {
        // A failed load keeps the rows, the cursor and the open table.
        Tabellen->LoadTableKeepingRecords(&terminals);
        terminals.Locate("MacAddress", platform::Variant(CurrentMacAddress));
    } catch (const std::exception&) {
        // The list stays as it was until the next refresh.
    }
    TerminalModel->SetAttached(true);
    bar->setValue(left);
    LastHorzScrollTime = lastScroll;
}

void TMainForm::Message(TThreadEx* thread, const AnsiString& text) {
    ListEntry(MessageEntry(SenderOf(thread, ClientThread.get()), text), false);
}

void TMainForm::MessageDetail(TThreadEx* thread, const AnsiString& text) {
    Message(thread, text);
}

void TMainForm::MessageBreak(TThreadEx* thread) {
    ListEntry(BreakEntry(SenderOf(thread, ClientThread.get())), false);
}

void TMainForm::ExceptionMessage(TThreadEx* thread, const AnsiString& text) {
    const TErrorReport report =
        ErrorReport(SenderOf(thread, ClientThread.get()), NameOf(thread), text);
    if (report.StampMessageTime) LastMessageTime = Now();
    if (report.Row && report.RowFirst) WriteErrorRow(*report.Row);
    ListEntry(report.Line, true);
    if (report.Row && !report.RowFirst) WriteErrorRow(*report.Row);
    if (report.PopupKey.empty() || !PopupDue(PopupTimes, report.PopupKey, Now())) return;
    BringToFront();
    ErrorMessageBox(this, platform::ApplicationTitle() + " - " + LoadStr(50127), report.PopupKey);
}

void TMainForm::ExceptionMessageMaxErrors(TThreadEx* thread, const AnsiString& text) {
    SetTrayIconIndex(0);
    const TMaxErrorsReport report =
        MaxErrorsReport(SenderOf(thread, ClientThread.get()), NameOf(thread), text);
    ListEntry(report.Line, true);
    if (report.Row) WriteErrorRow(*report.Row);
    BringToFront();
    ErrorMessageBox(this, platform::ApplicationTitle() + " - " + report.CaptionName,
                    report.Line.Text);
}

void TMainForm::NoErrors(TThreadEx* thread) {
    if (thread && thread == ClientThread.get()) LastAliveTime = Now();
}

void TMainForm::ThreadEnds(TThreadEx* thread) {
    if (!thread) return;
    if (LoaderThread && thread == static_cast<TThreadEx*>(LoaderThread.get())) LoaderThread.reset();
    if (ClientThread && thread == static_cast<TThreadEx*>(ClientThread.get())) ClientThread.reset();
}

void TMainForm::SetTrayIconIndex(int index) {
    if (index == TrayImageIndex) return;
    TrayIcon->setIcon(QIcon(manager::TrayIconImage(index)));
    TrayImageIndex = index;
}

void TMainForm::RefreshTrayIcon() {
    if (RunLocal) return;
    SetTrayIconIndex(TrayIconIndex(Now(), LastAliveTime, LastMessageTime));
}

void TMainForm::TrayIconDblClick() {
    BringToFront();
}
