/*
 * Walks the direct child widgets of a parent, or the actions of a menu, to enable, hide, test or
 * repaint them, and centres a window on its screen. EnableChildControls tells containers apart by
 * their exact class name, so it can recurse into panels and group boxes while their own enabled
 * state stays untouched.
 */
#include "manager/ControlTools.h"

#include <QAction>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <cstring>

namespace manager {
namespace {

// The containers are known by their exact class, as the class library knew its panels and
// group boxes by their class names.
bool IsContainer(const QWidget* w) {
    // Only the exact class counts. A subclass reports its own name, so a QLabel (itself a QFrame)
    // is treated as a control.
    const char* name = w->metaObject()->className();
    return std::strcmp(name, "QWidget") == 0 || std::strcmp(name, "QFrame") == 0 ||
           std::strcmp(name, "QGroupBox") == 0;
}

template <class F>
void ForEachChildWidget(QWidget* parent, F f) {
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Top-level windows parented here, such as dialogs, are skipped. Only direct children are
        // visited; recursion is left to the callback.
        if (w && !w->isWindow()) f(w);
    }
}

}  // namespace

void EnableChildControls(QWidget* parent, int enable, int keepLabels) {
    if (!parent) return;
    ForEachChildWidget(parent, [&](QWidget* w) {
        if (IsContainer(w))
            EnableChildControls(w, enable, 1);
        else if (!(keepLabels && qobject_cast<QLabel*>(w)))
            w->setEnabled(enable != 0);
    });
}

void MenuEnable(QWidget* menu, int enable) {
    if (!menu) return;
    for (QAction* a : menu->actions()) a->setEnabled(enable != 0);
}

void MenuVisible(QWidget* menu, int visible) {
    if (!menu) return;
    for (QAction* a : menu->actions()) a->setVisible(visible != 0);
}

int SubMenuItemsVisible(const QMenu* menu) {
    if (!menu) return 0;
    // A "-" caption counts as a separator as well, so a menu holding only dividers gives 0.
    for (const QAction* a : menu->actions())
        if (a->isVisible() && !a->isSeparator() && a->text() != "-") return 1;
    return 0;
}

int SubMenuItemsVisible(const QAction* item) {
    return item ? SubMenuItemsVisible(item->menu()) : 0;
}

void RepaintChildControls(QWidget* parent) {
    if (!parent) return;
    ForEachChildWidget(parent, [](QWidget* w) { w->update(); });
}

void CenterOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect bounds = window->frameGeometry();
    // availableGeometry leaves out the task bars. The outer frame is centred, not the client area.
    bounds.moveCenter(screen->availableGeometry().center());
    window->move(bounds.topLeft());
}

}  // namespace manager
