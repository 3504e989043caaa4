#include "AppKit/MenuExtensions.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QUrl>

#include "AppKit/IconResolver.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/TextFormatters.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"

namespace AppKit {

QString MenuBarTitle(const char* title) {
    return QStringLiteral("&") + QString::fromStdString(LocalizeString(title));
}

namespace {

const int kMenuIconSize = 16;

QString ToQString(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

void SetItemFile(QAction& item, const Utilities::FileRef& file) {
    item.setData(QUrl::fromEncoded(QByteArray::fromStdString(file.GetURLString()), QUrl::StrictMode));
}

void SetItemIcon(QAction& item, const Utilities::Icon& icon) {
    item.setIcon(QIcon(IconToPixmap(icon, kMenuIconSize)));
}

bool FileExists(const Utilities::ApplicationRef& application) {
    return bool(Utilities::ExistingFileRef(*application.GetFile().Get()));
}

} // namespace

std::string StdStringValue(const QLineEdit& field) {
    if (const auto* formatter = dynamic_cast<const OSTForbiddenCharactersFormatter*>(field.validator()))
        return formatter->ObjectValueForString(field.text()).toStdString();
    return field.text().toStdString();
}

void SetStdStringValue(QLineEdit& field, const std::string& utf8) {
    field.setText(ToQString(utf8));
}

std::string StdStringValue(const QLabel& label) {
    return label.text().toStdString();
}

void SetStdStringValue(QLabel& label, const std::string& utf8) {
    label.setText(ToQString(utf8));
}

std::string StdStringValue(const QAbstractButton& button) {
    return button.text().toStdString();
}

void SetStdStringValue(QAbstractButton& button, const std::string& utf8) {
    button.setText(ToQString(utf8));
}

std::string StdStringValue(const QComboBox& box) {
    return box.currentText().toStdString();
}

void SetStdStringValue(QComboBox& box, const std::string& utf8) {
    if (box.isEditable())
        box.setEditText(ToQString(utf8));
    else
        box.setCurrentIndex(box.findText(ToQString(utf8)));
}

void AppendItem(QMenu& menu, QAction* item) {
    menu.addAction(item);
}

QAction* InsertItemWithTitle(QMenu& menu, const std::string& title, QObject* target, ItemAction action,
                             int index) {
    auto* item = new QAction(ToQString(title), &menu);
    if (action)
        QObject::connect(item, &QAction::triggered, target ? target : item,
                         [item, action = std::move(action)] { action(item); });
    const QList<QAction*> items = menu.actions();
    menu.insertAction(index >= 0 && index < items.size() ? items[index] : nullptr, item);
    return item;
}

QAction* AppendItemWithTitle(QMenu& menu, const std::string& title, QObject* target, ItemAction action) {
    return InsertItemWithTitle(menu, title, target, std::move(action), int(menu.actions().size()));
}

QAction* InsertSeparator(QMenu& menu, int index) {
    QAction* separator = InsertItemWithTitle(menu, std::string(), nullptr, ItemAction(), index);
    separator->setSeparator(true);
    return separator;
}

QAction* InsertItemForFile(QMenu& menu, const Utilities::FileRef& file, bool withIcon, QObject* target,
                           ItemAction action, int index) {
    const std::string title = RemoveExtension(file.GetDisplayName());
    boost::optional<Utilities::Icon> icon;
    if (withIcon)
        icon = Utilities::Icon(file);
    QAction* item = InsertItemWithTitle(menu, title, target, std::move(action), index);
    if (icon)
        SetItemIcon(*item, *icon);
    SetItemFile(*item, file);
    return item;
}

QAction* InsertItemForFile(QMenu& menu, const Utilities::FileRef& file, QObject* target, ItemAction action,
                           int index) {
    return InsertItemForFile(menu, file, false, target, std::move(action), index);
}

QAction* InsertItemWithIconForFile(QMenu& menu, const Utilities::FileRef& file, QObject* target,
                                   ItemAction action, int index) {
    return InsertItemForFile(menu, file, true, target, std::move(action), index);
}

QAction* InsertItemForApplication(QMenu& menu, const Utilities::ApplicationRef& application, QObject* target,
                                  ItemAction action, int index) {
    const boost::optional<Utilities::FileRef> file = Utilities::ExistingFileRef(*application.GetFile().Get());
    QUARN_ASSERT(file);
    const std::string title = application.GetName();
    const Utilities::Icon icon = application.GetIcon();
    QAction* item = InsertItemWithTitle(menu, title, target, std::move(action), index);
    SetItemIcon(*item, icon);
    SetItemFile(*item, *file);
    return item;
}

std::string ItemURLString(const QAction& item) {
    return item.data().toUrl().toString(QUrl::FullyEncoded).toStdString();
}

void CondenseSeparators(QMenu& menu) {
    int index = 0;
    for (;;) {
        const QList<QAction*> items = menu.actions();
        if (index >= items.size())
            return;
        QAction* item = items[index];
        const bool superfluous = item->isSeparator() &&
                                 (index == 0 || items[index - 1]->isSeparator() || index == items.size() - 1);
        if (!superfluous) {
            ++index;
            continue;
        }
        menu.removeAction(item);
        if (item->parent() == &menu)
            delete item;
    }
}

void PopulateEditorMenu(QMenu& menu, PopUpButton* popUp, const std::vector<AbstractType>& types,
                        const boost::optional<Utilities::ApplicationRef>& checkedApplication, QObject* target,
                        ItemAction action, ItemAction otherAction, bool noSelection,
                        bool separateDefaultApplication) {
    std::vector<Utilities::ApplicationRef> applications;
    for (const auto& entry : GetCommonEditors(types))
        applications.push_back(entry.second);
    FillEditorMenu(menu, popUp, applications, GetCommonEditor(types), checkedApplication, target,
                   std::move(action), std::move(otherAction), noSelection, separateDefaultApplication);
}

void FillEditorMenu(QMenu& menu, PopUpButton* popUp,
                    const std::vector<Utilities::ApplicationRef>& applications,
                    const boost::optional<Utilities::ApplicationRef>& defaultApplication,
                    const boost::optional<Utilities::ApplicationRef>& checkedApplication, QObject* target,
                    ItemAction action, ItemAction otherAction, bool noSelection,
                    bool separateDefaultApplication) {
    menu.clear();
    int selected = -1;
    bool found = false;
    int next = 0;
    const bool defaultApart = defaultApplication && separateDefaultApplication;
    if (defaultApart) {
        found = checkedApplication && *checkedApplication == *defaultApplication;
        selected = found ? 0 : -1;
        QAction* item = InsertItemForApplication(menu, *defaultApplication, target, action, 0);
        item->setText(
            ToQString(Format1("%1% (default)", "Default editor menu item; %1% == editor application name",
                              defaultApplication->GetName())));
        InsertSeparator(menu, 1);
        next = 2;
    }
    for (const Utilities::ApplicationRef& application : applications) {
        if (defaultApart && application == *defaultApplication)
            continue;
        if (!FileExists(application))
            continue;
        if (checkedApplication && *checkedApplication == application) {
            selected = next;
            found = true;
        }
        InsertItemForApplication(menu, application, target, action, next);
        ++next;
    }
    if (!noSelection && !found) {
        if (checkedApplication && FileExists(*checkedApplication)) {
            InsertSeparator(menu, next);
            InsertItemForApplication(menu, *checkedApplication, target, action, next + 1);
            selected = next + 1;
        } else {
            InsertSeparator(menu, 0);
            QAction* none =
                InsertItemWithTitle(menu, Localize("None Selected", "Editor menu item: no editor chosen"),
                                    nullptr, ItemAction(), 0);
            none->setEnabled(false);
        }
    }
    InsertSeparator(menu, int(menu.actions().size()));
    AppendItemWithTitle(menu, Localize("Other…", "Editor menu item: choose another application"), target,
                        std::move(otherAction));
    if (popUp)
        popUp->SelectItem(selected < 0 ? 0 : selected);
    CondenseSeparators(menu);
}

void MarkForWindow(QAction& item, const QWidget* window) {
    const QWidget* active = QApplication::activeWindow();
    const bool sheetOfWindow = active && active->windowModality() == Qt::WindowModal &&
                               active->parentWidget() && active->parentWidget()->window() == window;
    item.setCheckable(true);
    item.setChecked(window && (active == window || sheetOfWindow));
}

QString ShownWindowTitle(const QWidget& window) {
    const QString title = window.windowTitle();
    const QString placeholder = QStringLiteral("[*]");
    QString shown;
    for (int at = 0; at < title.size();) {
        if (title.mid(at, 6) == placeholder + placeholder) {
            shown += placeholder;
            at += 6;
        } else if (title.mid(at, 3) == placeholder) {
            at += 3;
        } else {
            shown += title.at(at++);
        }
    }
    return shown;
}

void FillWindowList(QMenu& menu, int first, const std::vector<QWidget*>& windows) {
    while (menu.actions().size() > first) {
        QAction* item = menu.actions().at(first);
        menu.removeAction(item);
        if (item->parent() == &menu)
            delete item;
    }
    bool separated = false;
    for (QWidget* window : windows) {
        if (!window->isVisible() && !window->isMinimized())
            continue;
        if (!separated)
            menu.addSeparator();
        separated = true;
        QAction* item = menu.addAction(ShownWindowTitle(*window));
        item->setObjectName(QStringLiteral("windowListItem"));
        MarkForWindow(*item, window);
        const QPointer<QWidget> chosen(window);
        QObject::connect(item, &QAction::triggered, &menu, [chosen] {
            if (!chosen)
                return;
            if (chosen->isMinimized())
                chosen->showNormal();
            chosen->show();
            chosen->raise();
            chosen->activateWindow();
        });
    }
}

} // namespace AppKit
