/*
 * Keeps a button's caption and icon in step with the checked action of its menu. A click in the
 * menu and a call of SelectItem both end in Select, which unchecks the others first; the checked
 * state is the only record of the selection.
 */
#include "AppKit/PopUpButton.h"

#include <QMenu>

namespace AppKit {

PopUpButton::PopUpButton(QWidget* parent) : QPushButton(parent), mMenu(new QMenu(this)) {
    setMenu(mMenu);
    connect(mMenu, &QMenu::triggered, this, &PopUpButton::Select);
}

void PopUpButton::SelectItem(int index) {
    const QList<QAction*> items = mMenu->actions();
    Select(index >= 0 && index < items.size() ? items[index] : nullptr);
}

int PopUpButton::IndexOfSelectedItem() const {
    return int(mMenu->actions().indexOf(SelectedItem()));
}

QAction* PopUpButton::SelectedItem() const {
    for (QAction* item : mMenu->actions())
        if (item->isChecked())
            return item;
    return nullptr;
}

void PopUpButton::Select(QAction* item) {
    for (QAction* other : mMenu->actions())
        if (other != item && other->isChecked())
            other->setChecked(false);
    if (item) {
        // An action can show a check only once it is checkable. Clicking the selected item again
        // toggles it off before triggered arrives, and checking it here restores it.
        item->setCheckable(true);
        item->setChecked(true);
    }
    setText(item ? item->text() : QString());
    setIcon(item ? item->icon() : QIcon());
}

} // namespace AppKit
