#include "AppKit/RecentFolderMenus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>

#include "Application/TransferWindows/RecentFolders.h"

namespace AppKit {

namespace {

// A menu has no indentation of its own: each level is an em space before the title.
QString IndentedTitle(const RecentFolderMenuItem& item) {
    return QString(item.indentation, QChar(0x2003)) + QString::fromStdString(item.title);
}

QIcon ItemIcon(const RecentFolderMenuItem& item) {
    QStyle* style = QApplication::style();
    if (item.server)
        return QIcon::fromTheme(QStringLiteral("network-server"),
                                style->standardIcon(QStyle::SP_DriveNetIcon));
    if (item.home)
        return QIcon::fromTheme(QStringLiteral("user-home"), style->standardIcon(QStyle::SP_DirHomeIcon));
    return QIcon::fromTheme(QStringLiteral("folder"), style->standardIcon(QStyle::SP_DirIcon));
}

// Removes the items from index first up to the last trailing ones.
void RemoveItems(QMenu& menu, int first, int trailing) {
    while (menu.actions().size() > first + trailing) {
        QAction* item = menu.actions().at(first);
        menu.removeAction(item);
        if (item->parent() == &menu)
            delete item;
    }
}

// The item for a folder, inserted before `before` (at the end when null).
void InsertItem(QMenu& menu, QAction* before, const RecentFolderMenuItem& item,
                const FolderMenuAction& action) {
    auto* made = new QAction(ItemIcon(item), IndentedTitle(item), &menu);
    if (item.server) {
        made->setEnabled(false);
    } else {
        const std::string path = item.path;
        QObject::connect(made, &QAction::triggered, &menu, [action, path] { action(path); });
    }
    menu.insertAction(before, made);
}

} // namespace

void FillRecentFoldersMenu(QMenu& menu, TransferWindow* w, bool show, int first, int trailing,
                           const FolderMenuAction& action) {
    RemoveItems(menu, first, trailing);
    if (!show)
        return;
    const std::vector<RecentFolderMenuItem> items = RecentFolderMenuItems(w);
    QAction* before = first < menu.actions().size() ? menu.actions().at(first) : nullptr;
    for (const RecentFolderMenuItem& item : items)
        InsertItem(menu, before, item, action);
    if (!items.empty()) {
        auto* separator = new QAction(&menu);
        separator->setSeparator(true);
        menu.insertAction(before, separator);
    }
}

void FillPathMenu(QMenu& menu, TransferWindow* w, int first, const FolderMenuAction& action) {
    RemoveItems(menu, first, 0);
    for (const RecentFolderMenuItem& item : PathMenuItems(w))
        InsertItem(menu, nullptr, item, action);
}

} // namespace AppKit
