#include "AppKit/ShortcutMenus.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

#include "AppKit/MenuExtensions.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/ShortcutListWindowController.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/TransferWindows/RecentConnections.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Localize.h"

Q_DECLARE_METATYPE(ShortcutPtr)

namespace AppKit {

namespace {

const char* const kAlternateProperty = "shortcutAlternate";

// A title as a menu shows it: an ampersand is text, not a mnemonic.
std::string MenuTitle(const std::string& title) {
    std::string escaped;
    for (char c : title) {
        escaped += c;
        if (c == '&')
            escaped += '&';
    }
    return escaped;
}

bool IsAlternate(const QAction& item) {
    return item.property(kAlternateProperty).toBool();
}

} // namespace

ShortcutPtr ShortcutForMenuItem(const QAction& item) {
    return item.data().value<ShortcutPtr>();
}

ShortcutMenuControllerBase::ShortcutMenuControllerBase(QMenu* menu, int prefixItemCount,
                                                       bool includeEditAlternative,
                                                       ShortcutMenuItemHandler* handler)
    : mMenu(menu), mPrefixItemCount(prefixItemCount), mIncludeEditAlternative(includeEditAlternative),
      mHandler(handler) {
    if (menu) {
        connect(menu, &QMenu::aboutToShow, this, [this] { MenuNeedsUpdate(); });
        menu->installEventFilter(this);
    }
}

void ShortcutMenuControllerBase::ShowAlternates(bool show) {
    if (!mMenu || !mIncludeEditAlternative)
        return;
    for (QAction* item : mMenu->actions())
        if (ShortcutForMenuItem(*item))
            item->setVisible(IsAlternate(*item) == show);
}

bool ShortcutMenuControllerBase::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mMenu && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt)
            ShowAlternates(event->type() == QEvent::KeyPress);
    }
    return QObject::eventFilter(watched, event);
}

void ShortcutMenuControllerBase::RemoveListItems() {
    if (!mMenu)
        return;
    const QList<QAction*> items = mMenu->actions();
    for (int index = int(items.size()) - 1; index >= mPrefixItemCount && index >= 0; --index) {
        QAction* item = items[index];
        mMenu->removeAction(item);
        // Later: the item may be the one whose choice is being handled.
        if (item->parent() == mMenu)
            item->deleteLater();
    }
}

int ShortcutMenuControllerBase::InsertShortcutItems(const ShortcutPtr& shortcut, const std::string& title,
                                                    int index, QAction** made) {
    QAction* item = InsertItemWithTitle(
        *mMenu, MenuTitle(title), this, [this](QAction* chosen) { Choose(chosen, false); }, index);
    item->setData(QVariant::fromValue(shortcut));
    if (made)
        *made = item;
    if (!mIncludeEditAlternative)
        return index + 1;
    const std::string alternateTitle =
        Format1("%1%...", "Menu item name for shortcuts (when option key pressed)", title);
    QAction* alternate = InsertItemWithTitle(
        *mMenu, MenuTitle(alternateTitle), this, [this](QAction* chosen) { Choose(chosen, true); },
        index + 1);
    alternate->setData(QVariant::fromValue(shortcut));
    alternate->setProperty(kAlternateProperty, true);
    const bool altHeld = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
    alternate->setVisible(altHeld);
    item->setVisible(!altHeld);
    return index + 2;
}

void ShortcutMenuControllerBase::Choose(QAction* item, bool editFlag) {
    const ShortcutPtr shortcut = ShortcutForMenuItem(*item);
    if (!shortcut || !mHandler)
        return;
    try {
        mHandler->ShortcutChosen(shortcut, editFlag);
    } catch (...) {
        HandleCurrentException();
    }
}

ShortcutsMenuController::ShortcutsMenuController(QMenu* menu, PopUpButton* popUpButton, int prefixItemCount,
                                                 bool includeEditAlternative,
                                                 ShortcutMenuItemHandler* handler)
    : ShortcutMenuControllerBase(menu, prefixItemCount, includeEditAlternative, handler),
      mPopUpButton(popUpButton) {}

void ShortcutsMenuController::MenuNeedsUpdate() {
    QMenu* menu = Menu();
    if (!menu)
        return;
    std::string selectedID;
    bool remembered = false;
    if (mPopUpButton && mPopUpButton->IndexOfSelectedItem() >= PrefixItemCount())
        if (const ShortcutPtr selected = ShortcutForMenuItem(*mPopUpButton->SelectedItem())) {
            selectedID = selected->ID();
            remembered = true;
        }
    RemoveListItems();
    int index = PrefixItemCount();
    for (const ShortcutPtr& shortcut : GetShortcutsBookmarkWindow()->ShortcutsInRowOrder()) {
        const std::string title = shortcut->Name().empty()
                                      ? Localize("<untitled>", "Menu item name for untitled shortcuts")
                                      : shortcut->Name();
        QAction* item = nullptr;
        const int next = InsertShortcutItems(shortcut, title, index, &item);
        if (remembered && shortcut->ID() == selectedID)
            mPopUpButton->SelectItem(index);
        index = next;
    }
    InsertSeparator(*menu, index);
}

QAction* ShortcutsMenuController::ItemForShortcut(const ShortcutPtr& shortcut) {
    MenuNeedsUpdate();
    QMenu* menu = Menu();
    if (!menu || !shortcut)
        return nullptr;
    const QList<QAction*> items = menu->actions();
    for (int index = PrefixItemCount(); index < items.size(); ++index) {
        const ShortcutPtr held = ShortcutForMenuItem(*items[index]);
        if (!held)
            return nullptr;
        if (held->HasSameID(*shortcut))
            return items[index];
    }
    return nullptr;
}

RecentConnectionsMenuController::RecentConnectionsMenuController(QMenu* menu, int prefixItemCount,
                                                                 bool includeEditAlternative,
                                                                 ShortcutMenuItemHandler* handler)
    : ShortcutMenuControllerBase(menu, prefixItemCount, includeEditAlternative, handler) {}

void RecentConnectionsMenuController::MenuNeedsUpdate() {
    QMenu* menu = Menu();
    if (!menu)
        return;
    RemoveListItems();
    int index = PrefixItemCount();
    for (const ShortcutPtr& shortcut : GetRecentConnections()->Shortcuts())
        index = InsertShortcutItems(shortcut, shortcut->Name(), index);
    InsertSeparator(*menu, index);
    InsertItemWithTitle(
        *menu, Localize("Clear Menu", ""), this, [this](QAction*) { ClearMenu(); }, index + 1);
}

void RecentConnectionsMenuController::ClearMenu() {
    try {
        ClearRecentConnections();
    } catch (...) {
        HandleCurrentException();
    }
}

} // namespace AppKit
