/*
 * Routes every dialog request through FileDialogs(), which returns the installed set or else the
 * built-in Qt set; OpenFileDialog and FolderDialog only build the request. ScriptedFileDialogs
 * installs itself when constructed and uninstalls itself when destroyed, but only if it is still
 * the set in use.
 */
#include "manager/FileDialogs.h"

#include <QFileDialog>
#include <QStringList>

#include "manager/FormTexts.h"

namespace manager {

namespace {

class QtFileDialogs : public TFileDialogs {
  public:
    AnsiString Choose(QWidget* owner, const TFileDialogRequest& request) override {
        const QString title = ToQString(request.Title);
        const QString dir = ToQString(request.InitialDir);
        QString chosen;
        // A folder request ignores the filter; every other kind opens a file.
        if (request.kind == TFileDialogRequest::Kind::Folder)
            chosen = QFileDialog::getExistingDirectory(owner, title, dir);
        else
            chosen = QFileDialog::getOpenFileName(owner, title, dir, QtNameFilters(request.Filter));
        return FromQString(chosen);
    }
};

QtFileDialogs qtDialogs;
TFileDialogs* installed = nullptr;

}  // namespace

TFileDialogs& FileDialogs() {
    // A null pointer (nothing installed, or SetFileDialogs(nullptr)) falls back to Qt's dialogs.
    return installed ? *installed : qtDialogs;
}

void SetFileDialogs(TFileDialogs* dialogs) {
    installed = dialogs;
}

AnsiString OpenFileDialog(QWidget* owner, const AnsiString& title, const AnsiString& filter,
                          const AnsiString& initialDir) {
    return FileDialogs().Choose(owner,
                                {TFileDialogRequest::Kind::OpenFile, title, filter, initialDir});
}

AnsiString FolderDialog(QWidget* owner, const AnsiString& title, const AnsiString& initialDir) {
    return FileDialogs().Choose(owner, {TFileDialogRequest::Kind::Folder, title, "", initialDir});
}

QString QtNameFilters(const AnsiString& filter) {
    const QStringList parts = ToQString(filter).split('|');
    QStringList filters;
    // The test i + 1 < size walks only complete name/pattern pairs, so an odd trailing name is
    // dropped: "A|*.x;*.y|B" splits into A, *.x;*.y, B and gives only "A (*.x *.y)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ') + ")";
    return filters.join(";;");
}

ScriptedFileDialogs::ScriptedFileDialogs() {
    SetFileDialogs(this);
}

ScriptedFileDialogs::~ScriptedFileDialogs() {
    // A set installed later stays in place when an earlier one ends.
    if (&FileDialogs() == this) SetFileDialogs(nullptr);
}

AnsiString ScriptedFileDialogs::Choose(QWidget*, const TFileDialogRequest& request) {
    requests_.push_back(request);
    if (answers_.empty()) return AnsiString();
    AnsiString answer = answers_.front();
    answers_.pop_front();
    return answer;
}

}  // namespace manager
