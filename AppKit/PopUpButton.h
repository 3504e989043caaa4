// A button that shows its menu and the item chosen from it: the window layer's pop-up button over a
// QMenu, so that the menus of menu bars, context menus and pop-ups are filled by the same code
// (MenuExtensions.h). The selected item is checked and its title and icon are the button's; choosing
// an item runs its own action and selects it. Disabled items and separators cannot be chosen.
//
// Main thread only.
#pragma once

#include <QPushButton>

class QAction;
class QMenu;

namespace AppKit {

class PopUpButton : public QPushButton {
public:
    explicit PopUpButton(QWidget* parent = nullptr);

    QMenu* Menu() const { return mMenu; }

    // Selects the item at the index; an index without an item selects nothing.
    void SelectItem(int index);
    // The selected item's index, -1 for none.
    int IndexOfSelectedItem() const;
    QAction* SelectedItem() const;

private:
    void Select(QAction* item);

    QMenu* mMenu;
};

} // namespace AppKit
