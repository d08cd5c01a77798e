// The file and folder dialogs of the windows as a seam: the program shows Qt's dialogs, tests
// install ScriptedFileDialogs, which records every request and answers from a queue.
//
// OpenFileDialog: a file that exists (also its folder), chosen by the operator; FolderDialog: a
// folder that exists. Both give the path, or the empty text when the operator cancelled.
// Filters are written as the class library wrote them: pairs of a name and its patterns, all
// joined by "|", several patterns of one name by ";" ("Protokoll|*.CSV"); the patterns match
// regardless of case.
//
// Main thread only, like the widgets.
#pragma once

#include <QString>
#include <deque>
#include <vector>

#include "platform/Text.h"

class QWidget;

namespace manager {

struct TFileDialogRequest {
    enum class Kind { OpenFile, Folder };
    Kind kind = Kind::OpenFile;
    AnsiString Title;
    AnsiString Filter;  // OpenFile only
    AnsiString InitialDir;
};

class TFileDialogs {
  public:
    virtual ~TFileDialogs() = default;
    // The chosen path; empty when cancelled.
    virtual AnsiString Choose(QWidget* owner, const TFileDialogRequest& request) = 0;
};

// The dialogs in use: Qt's unless another set is installed; SetFileDialogs(nullptr) gives Qt's
// back.
TFileDialogs& FileDialogs();
void SetFileDialogs(TFileDialogs* dialogs);

AnsiString OpenFileDialog(QWidget* owner, const AnsiString& title, const AnsiString& filter,
                          const AnsiString& initialDir);
AnsiString FolderDialog(QWidget* owner, const AnsiString& title, const AnsiString& initialDir);

// "Protokoll|*.CSV|Alle|*.*;*" as Qt's name filters: "Protokoll (*.CSV);;Alle (*.* *)".
QString QtNameFilters(const AnsiString& filter);

// For tests: installed while it lives; each request is recorded and answered with the next
// queued answer (none left: cancelled).
class ScriptedFileDialogs : public TFileDialogs {
  public:
    ScriptedFileDialogs();
    ~ScriptedFileDialogs() override;
    ScriptedFileDialogs(const ScriptedFileDialogs&) = delete;
    ScriptedFileDialogs& operator=(const ScriptedFileDialogs&) = delete;

    void Answer(const AnsiString& path) { answers_.push_back(path); }
    const std::vector<TFileDialogRequest>& Requests() const { return requests_; }
    AnsiString Choose(QWidget* owner, const TFileDialogRequest& request) override;

  private:
    std::deque<AnsiString> answers_;
    std::vector<TFileDialogRequest> requests_;
};

}  // namespace manager
