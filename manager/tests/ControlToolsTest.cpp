/*
 * Checks the control helpers against real Qt widgets: enabling or disabling the children of a
 * form, switching a menu bar's top-level items, counting the visible items of a submenu, and
 * centring a window on its screen. Form builds a small named widget tree. It reports, in the map's
 * sorted order, which controls carry their own disabled flag, so each case compares one string.
 * The menu tests build a QMenuBar or QMenu and read the action states after each call.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScreen>
#include <QWidget>
#include <map>
#include <string>

#include "manager/ControlTools.h"

using manager::EnableChildControls;

namespace {

// A form with a label, an edit, a panel holding a label and an edit, and a radio group holding
// a label and a button; each control named.
class Form {
  public:
    // Every control is parented to the form or to a container inside it, so the form owns and
    // deletes them; controls only holds non-owning pointers by name.
    Form() {
        Add<QLabel>(&form, "label");
        Add<QLineEdit>(&form, "edit");
        auto* panel = Add<QFrame>(&form, "panel");
        Add<QLabel>(panel, "panel.label");
        Add<QLineEdit>(panel, "panel.edit");
        auto* group = Add<QGroupBox>(&form, "group");
        Add<QLabel>(group, "group.label");
        Add<QRadioButton>(group, "group.radio");
    }
    // The controls whose own Enabled is off.
    std::string Disabled() const {
        std::string out;
        // WA_ForceDisabled is set by a widget's own setEnabled(false) and is not inherited from a
        // disabled parent, so a label in a disabled panel is listed only if it was switched off
        // itself. The std::map visits names in sorted order, which fixes the order of the expected
        // strings.
        for (const auto& [name, w] : controls)
            if (w->testAttribute(Qt::WA_ForceDisabled)) out += (out.empty() ? "" : " ") + name;
        return out;
    }
    QWidget form;
    std::map<std::string, QWidget*> controls;

  private:
    template <class W>
    W* Add(QWidget* parent, const std::string& name) {
        // Constructing with the parent makes the widget a child at once; a duplicate name would
        // overwrite the earlier map entry while that widget stays in the tree.
        auto* w = new W(parent);
        controls[name] = w;
        return w;
    }
};

}  // namespace

// Read against the cases: with enable 0 the edits, the radio button and, unless keepLabels is set,
// the top-level label are switched off, while the containers and the labels inside them keep their
// own state. With every control first disabled and enable 1, the same controls come back on, and
// the containers and their labels stay off.
TEST(ControlTools, EnableChildControlsLeavesContainersAndMaybeLabels) {
    struct Case {
        int enable, keepLabels;
        std::string before;  // disabled before, "" for none, "all" for every control
        std::string disabled;
    } cases[] = {
        // The form of the utility unit's own example: the panel and its label stay enabled.
        {0, 0, "", "edit group.radio label panel.edit"},
        {0, 1, "", "edit group.radio panel.edit"},
        {1, 0, "all", "group group.label panel panel.label"},
        {1, 1, "all", "group group.label label panel panel.label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.enable) + "/" + std::to_string(c.keepLabels));
        Form f;
        // Each control is switched off on its own, so each starts with WA_ForceDisabled set.
        if (c.before == "all")
            for (auto& [name, w] : f.controls) w->setEnabled(false);
        EnableChildControls(&f.form, c.enable, c.keepLabels);
        EXPECT_EQ(f.Disabled(), c.disabled);
        // The panel's label is enabled in effect only while its panel is; in the "all" cases the
        // panel stays disabled, so the label reads as disabled.
        EXPECT_EQ(f.controls["panel.label"]->isEnabled(), c.before != "all");
    }
}

TEST(ControlTools, MenusChangeTheirTopLevelItemsOnly) {
    QMenuBar bar;
    QMenu* file = bar.addMenu("&Datei");
    QAction* login = file->addAction("System login ...");
    QMenu* edit = bar.addMenu("&Bearbeiten");
    QAction* copy = edit->addAction("Kopieren ");
    QAction* help = bar.addAction("Hilfe");

    // Only the actions listed directly on the bar change: the two menus' own actions and the plain
    // Hilfe action. The items inside the menus keep their state, as the next lines check.
    manager::MenuEnable(&bar, 0);
    for (QAction* a : bar.actions()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(login->isEnabled());
    EXPECT_TRUE(copy->isEnabled());
    manager::MenuVisible(&bar, 0);
    EXPECT_FALSE(help->isVisible());
    // A menu on the bar is hidden through its menuAction, which is the bar-level action the call
    // switches.
    EXPECT_FALSE(file->menuAction()->isVisible());
    EXPECT_TRUE(login->isVisible());
    // Switching back with 1 must leave every top-level action both enabled and visible.
    manager::MenuEnable(&bar, 1);
    manager::MenuVisible(&bar, 1);
    for (QAction* a : bar.actions()) EXPECT_TRUE(a->isEnabled() && a->isVisible());
}

TEST(ControlTools, SubMenuItemsVisibleCountsVisibleItemsThatAreNoSeparators) {
    struct Case {
        const char* what;
        int items;       // plain items
        int hidden;      // of which hidden
        int separators;  // separators and "-" items
        int expected;
    } cases[] = {
        {"separators only", 0, 0, 2, 0},
        {"one visible item", 1, 0, 1, 1},
        {"hidden items", 2, 2, 1, 0},
        {"no items", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        QMenu menu;
        // Even indexes add a real separator, odd ones an action whose text is "-"; both kinds must
        // be left out of the count.
        for (int i = 0; i < c.separators; ++i) i % 2 ? menu.addAction("-") : menu.addSeparator();
        // The first `hidden` items are made invisible; with items 2 and hidden 2 both are hidden
        // and the count is 0.
        for (int i = 0; i < c.items; ++i) menu.addAction("Punkt")->setVisible(i >= c.hidden);
        EXPECT_EQ(manager::SubMenuItemsVisible(&menu), c.expected) << c.what;
        // The same count must come from the menu's own action, which leads back to the menu.
        EXPECT_EQ(manager::SubMenuItemsVisible(menu.menuAction()), c.expected) << c.what;
    }
    QAction plain("ohne Untermenü");
    // An action without a submenu counts as having no items.
    EXPECT_EQ(manager::SubMenuItemsVisible(&plain), 0);
}

TEST(ControlTools, AWindowIsCentredOnItsScreen) {
    QWidget window;
    window.resize(200, 100);
    manager::CenterOnScreen(&window);
    const QRect screen = window.screen()->availableGeometry();
    // Centres are integer points and QRect::center rounds, so the window and screen centres may
    // differ by one pixel.
    EXPECT_LE((window.geometry().center() - screen.center()).manhattanLength(), 1);
    const QPoint placed = window.pos();
    window.show();  // a window placed keeps its place
    EXPECT_EQ(window.pos(), placed);
}
