// The numbered texts of the windows and their retranslation.
//
// A window's captions, labels, menu items, tab and column titles are numbered strings (German
// in the native table, resources/strings/de; further languages in the language modules). A
// window lists its numbers once in a TFormTexts: each binding sets its text at once and again
// after every change of the language pack's language, as long as the window lives. Targets
// that are gone by then are skipped.
//
// The language pack has one language-changed handler; the first listener installs it, and
// every window and listener hangs below it (OnLanguageChanged). Nothing else may replace the
// pack's handler. The event may fire on any thread: listeners always run on the main thread.
//
// Main thread only, apart from the event above.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/Text.h"

class QTabWidget;
class QTranslator;

namespace manager {

// UTF-8 <-> QString.
QString ToQString(const AnsiString& text);
AnsiString FromQString(const QString& text);
// The text of a number in the current language, as a widget shows it: a CR LF of the table is
// one line break.
QString Str(int id);

// Runs fn on the main thread after every change of the language, until context is destroyed
// (null: for the whole run). Listeners run in the order they were added.
void OnLanguageChanged(QObject* context, std::function<void()> fn);

// Qt's own texts (the buttons of the message boxes and dialogs, the edits' context menus) in
// the language pack's language: Qt's translation of the current language ("qtbase_<code>.qm" of
// Qt's translations folder, Debian qt6-translations-l10n) is installed now and again after every
// change of the language. A language Qt has no translation for shows Qt's English texts. Needs
// the QApplication; calls after the first do nothing.
void FollowLanguageWithQtTexts();
// The Qt translation that FollowLanguageWithQtTexts loads for a locale; false when there is
// none (English: Qt's own texts).
bool LoadQtTranslation(QTranslator& translator, unsigned locale);

class TFormTexts : public QObject {
  public:
    // Lives as a child of window and ends with it.
    explicit TFormTexts(QWidget* window);

    // Calls apply with the text of id now and after every change of the language.
    void Bind(int id, std::function<void(const QString&)> apply);
    // Sets a Qt property of target ("text", "title", "windowTitle", "toolTip" ...).
    void Property(QObject* target, const char* property, int id);

    void WindowTitle(QWidget* window, int id) { Property(window, "windowTitle", id); }
    // The application title, " - " and the text (the captions of the program's dialogs).
    void TitledWindowTitle(QWidget* window, int id);
    // Labels, buttons, check boxes, actions (menu items).
    void Text(QObject* target, int id) { Property(target, "text", id); }
    // Group boxes and menus.
    void Title(QObject* target, int id) { Property(target, "title", id); }
    void ToolTip(QObject* target, int id) { Property(target, "toolTip", id); }
    void Tab(QTabWidget* tabs, int index, int id);

    // Sets every bound text again from the current language.
    void Retranslate();

  private:
    struct Binding {
        int id;
        std::function<void(const QString&)> apply;
    };
    std::vector<Binding> bindings_;
};

}  // namespace manager
