// What every window does with its controls and menus: reads and writes a control's text as UTF-8,
// inserts items with an action, items that stand for a file or an application (title, 16 by 16
// icon, and the item's file URL as its data), tidies separators, checks a window-list item, and
// fills the Edit With application menus.
//
// An item's action is a function given the item; target is the object it belongs to: the action no
// longer runs once the target has gone. Items made here have no shortcut. Failures of the file and
// application operations (OSError of a name or an icon, the assertion for an application that has
// gone) pass through to the caller.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/FileRef.h"

class QAbstractButton;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QObject;
class QString;
class QWidget;

namespace AppKit {

class PopUpButton;

// A menu-bar menu's title: the localized title, its first letter the key that opens the menu with
// Alt (the menus of the bar begin with letters of their own).
QString MenuBarTitle(const char* title);

// A line edit's value is its formatter's value of its text (TextFormatters.h) when it has one.
std::string StdStringValue(const QLineEdit& field);
void SetStdStringValue(QLineEdit& field, const std::string& utf8);
std::string StdStringValue(const QLabel& label);
void SetStdStringValue(QLabel& label, const std::string& utf8);
std::string StdStringValue(const QAbstractButton& button);
void SetStdStringValue(QAbstractButton& button, const std::string& utf8);
// The current text; setting an editable box's sets its edit text, another's selects the item of
// that text (or none).
std::string StdStringValue(const QComboBox& box);
void SetStdStringValue(QComboBox& box, const std::string& utf8);

using ItemAction = std::function<void(QAction* item)>;

// Inserts the item after the last item.
void AppendItem(QMenu& menu, QAction* item);
// A new item of the menu at the index (the end when the index is past it); an empty action makes
// an item that does nothing.
QAction* InsertItemWithTitle(QMenu& menu, const std::string& title, QObject* target, ItemAction action,
                             int index);
QAction* AppendItemWithTitle(QMenu& menu, const std::string& title, QObject* target, ItemAction action);
// A new separator item at the index.
QAction* InsertSeparator(QMenu& menu, int index);

// An item for the file: its display name without extension, its icon when asked for, its URL.
QAction* InsertItemForFile(QMenu& menu, const Utilities::FileRef& file, bool withIcon, QObject* target,
                           ItemAction action, int index);
QAction* InsertItemForFile(QMenu& menu, const Utilities::FileRef& file, QObject* target, ItemAction action,
                           int index);
QAction* InsertItemWithIconForFile(QMenu& menu, const Utilities::FileRef& file, QObject* target,
                                   ItemAction action, int index);
// An item for the application: its name, its icon and its file's URL. The application's file must
// still exist.
QAction* InsertItemForApplication(QMenu& menu, const Utilities::ApplicationRef& application, QObject* target,
                                  ItemAction action, int index);
// The file URL an item made here stands for; empty for other items.
std::string ItemURLString(const QAction& item);

// Removes each separator that comes first, follows another separator or comes last when it is
// looked at, in one walk from the top: a menu ending in two separators keeps the first of them.
void CondenseSeparators(QMenu& menu);

// Fills the menu with the applications that edit all the types (GetCommonEditors) and the
// default editor they agree on (GetCommonEditor), through FillEditorMenu.
void PopulateEditorMenu(QMenu& menu, PopUpButton* popUp, const std::vector<AbstractType>& types,
                        const boost::optional<Utilities::ApplicationRef>& checkedApplication, QObject* target,
                        ItemAction action, ItemAction otherAction, bool noSelection,
                        bool separateDefaultApplication);
// Empties the menu and lists, with action: the default application first as "<name> (default)" and
// a separator when separateDefaultApplication is set; the applications whose files still exist
// (the default not again); the checked application after a separator when it is not among them
// (unless noSelection), or, with no checked application, a disabled "None Selected" and a separator
// at the top; then a separator and "Other…" with otherAction; separators condensed. The pop-up,
// when given, selects the checked application's item, else the first item.
void FillEditorMenu(QMenu& menu, PopUpButton* popUp,
                    const std::vector<Utilities::ApplicationRef>& applications,
                    const boost::optional<Utilities::ApplicationRef>& defaultApplication,
                    const boost::optional<Utilities::ApplicationRef>& checkedApplication, QObject* target,
                    ItemAction action, ItemAction otherAction, bool noSelection,
                    bool separateDefaultApplication);

// Checks the window-list item when the window is the active window or its window-modal dialog is.
void MarkForWindow(QAction& item, const QWidget* window);

// What the window's title bar shows of its title: without the edited-mark placeholder "[*]" (a
// doubled one stands for the text "[*]").
QString ShownWindowTitle(const QWidget& window);

// The window list of a Window menu: everything after the first `first` items goes; then, when
// there are windows, a separator and one item per window in order ("windowListItem"), titled as
// its title bar is and marked by MarkForWindow. Hidden windows are left out; a minimised one is
// listed (never checked, as it is not active). Choosing an item brings its window back from the
// Dock or the task bar, raises it and makes it the active window.
void FillWindowList(QMenu& menu, int first, const std::vector<QWidget*>& windows);

} // namespace AppKit
