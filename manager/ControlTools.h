// The user-interface functions of the utility unit over Qt widgets: enabling the controls of a
// page, enabling or hiding the top-level items of a menu, the test for a visible sub-item,
// repainting the controls of a parent; and centring a window on the screen. The key filters of
// numeric fields and the beep are FilterDecKeyPress, FilterHexKeyPress and BeepEx of
// foundation/SystemQueries.h.
//
// Main thread only, like the widgets.
#pragma once

class QAction;
class QMenu;
class QWidget;

namespace manager {

// For each direct child widget of parent, in order: a container (a plain QWidget or QFrame, a
// panel; a QGroupBox, also a group of radio buttons) keeps its own state and its children get
// the same treatment with keepLabels 1; any other child, unless keepLabels is set and it is a
// QLabel, is enabled or disabled. Windows among the children are left alone.
void EnableChildControls(QWidget* parent, int enable, int keepLabels);
// Enabled or Visible of every top-level item (action) of a menu bar or menu; sub-items keep
// theirs.
void MenuEnable(QWidget* menu, int enable);
void MenuVisible(QWidget* menu, int visible);
// 1 when at least one direct item of the menu is visible and is no separator (nor "-"), else 0;
// an item without a sub-menu has none.
int SubMenuItemsVisible(const QMenu* menu);
int SubMenuItemsVisible(const QAction* item);
// Schedules a repaint of each direct child widget of parent (not recursively).
void RepaintChildControls(QWidget* parent);
// Moves a window to the middle of its screen (the class library's "centred on the screen"); a
// window moved before it is shown keeps that place.
void CenterOnScreen(QWidget* window);

}  // namespace manager
