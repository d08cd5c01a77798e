/*
 * Hands each character typed into a line edit to a TKeyPressFilter and carries out its answer. An
 * event filter owned by the edit sees every KeyPress first. It lets through keys that are not
 * characters and characters the filter leaves unchanged, swallows a key the filter sets to 0, and
 * replaces a changed one with a new key event. The three terminal-page filters wrap the hex and
 * decimal filters and let their separators pass.
 */
#include "manager/KeyFilters.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "foundation/SystemQueries.h"

namespace manager {
namespace {

constexpr char kPaste = 22;  // Ctrl+V

class TKeyFilter : public QObject {
  public:
    TKeyFilter(QLineEdit* edit, TKeyPressFilter filter)
        : QObject(edit), filter_(std::move(filter)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        char typed = 0;
        if (key->matches(QKeySequence::Paste)) {
            typed = kPaste;
        } else {
            const QString text = key->text();
            if (text.size() != 1 || text[0].unicode() < 0x20 || text[0].unicode() == 0x7F)
                return false;  // not a typed character: the key does its work
            // A single character below 0x80 goes to the filter as itself; any other, e.g. 'ä',
            // arrives as 1. A filter that leaves the 1 alone lets the original key through.
            typed = text[0].unicode() < 0x80 ? static_cast<char>(text[0].unicode()) : 1;
        }
        char filtered = typed;
        filter_(filtered);
        // Unchanged: the edit handles the original event, so paste keeps its normal work when the
        // filter passes 22.
        if (filtered == typed) return false;
        if (filtered == 0) return true;  // swallowed
        // Changed: the edit gets the filter's character instead.
        const QString replaced(QChar(static_cast<char16_t>(filtered)));
        // The replacement is sent to the same edit, so it passes through this filter once more
        // before the edit gets it.
        QKeyEvent instead(QEvent::KeyPress, QKeySequence(replaced)[0].key(), Qt::NoModifier,
                          replaced);
        QCoreApplication::sendEvent(watched, &instead);
        return true;
    }

  private:
    TKeyPressFilter filter_;
};

}  // namespace

void InstallKeyFilter(QLineEdit* edit, TKeyPressFilter filter) {
    // The filter object is a child of the edit, so it is deleted together with the edit.
    edit->installEventFilter(new TKeyFilter(edit, std::move(filter)));
}

void DeviceIdKeyPress(char& key) {
    if (key != ':') FilterHexKeyPress(key);
}

void AddressKeyPress(char& key) {
    if (key != '.' && key != kPaste) FilterDecKeyPress(key);
}

void NumberKeyPress(char& key) {
    FilterDecKeyPress(key);
}

}  // namespace manager
