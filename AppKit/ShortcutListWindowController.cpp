#include "AppKit/ShortcutListWindowController.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QUrl>

#include <boost/make_shared.hpp>

#include "AppKit/ConnectWindowController.h"
#include "AppKit/DropletSheet.h"
#include "AppKit/IconResolver.h"
#include "AppKit/OpenPanels.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/RemoteItemPasteboard.h"
#include "AppKit/SecurityIcon.h"
#include "AppKit/ShortcutEditorWindowController.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ItemCommands.h"
#include "Application/Engine/NewConnectionWindows.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/SessionOptions.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/TransferWindows/NearestShortcut.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Utilities/Alerts.h"
#include "Utilities/Alias.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Icon.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Preferences.h"
#include "Utilities/UserAction.h"
#include "ui_ShortcutListWindowController.h"

namespace AppKit {

namespace {

// The columns, in their order, with the sort key of each.
const struct Column {
    const char* title;
    ShortcutCollectionPreferences::ESortKey key;
} kColumns[] = {
    {"Name", ShortcutCollectionPreferences::kSortByName},
    {"Server", ShortcutCollectionPreferences::kSortByHost},
    {"", ShortcutCollectionPreferences::kSortBySecurity},
    {"User", ShortcutCollectionPreferences::kSortByUser},
    {"Path", ShortcutCollectionPreferences::kSortByPath},
};
constexpr int kNameColumn = 0;
constexpr int kSecurityColumn = 2;

} // namespace

// The rows of the list in its current order, for the table.
class ShortcutTableModel : public QAbstractTableModel {
public:
    typedef std::function<QMimeData*(const std::set<int>& rows)> DragData;
    ShortcutTableModel(ShortcutListModel& model, DragData dragData)
        : mModel(model), mDragData(std::move(dragData)) {}

    void Reload() {
        beginResetModel();
        endResetModel();
    }
    ShortcutPtr ShortcutAt(int row) const {
        const ShortcutCollectionPtr shortcuts = mModel.Shortcuts();
        if (row < 0 || row >= shortcuts->Count())
            return ShortcutPtr();
        return shortcuts->Item(row, mModel.CurSortOrder());
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : mModel.Shortcuts()->Count();
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(std::size(kColumns));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= int(std::size(kColumns)))
            return QVariant();
        return QString::fromStdString(Localize(kColumns[section].title, "Shortcuts window column title"));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const ShortcutPtr shortcut = ShortcutAt(index.row());
        if (!shortcut)
            return QVariant();
        const RemoteItemSpec& location = *shortcut->AccessSpec()->GetLocation();
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case 0:
                return QString::fromStdString(shortcut->Name());
            case 1:
                return QString::fromStdString(location.GetHost());
            case 3:
                return QString::fromStdString(location.GetUser());
            case 4:
                return QString::fromStdString(location.GetPath());
            default:
                return QVariant();
            }
        }
        if (role == Qt::DecorationRole) {
            try {
                if (index.column() == kNameColumn)
                    return IconToQIcon(location.GetConstInfo()->GetIcon());
                if (index.column() == kSecurityColumn)
                    return SecurityLevelIcon(location.GetSecurityOptions()->GetSecurityLevel());
            } catch (...) {
                LogCurrentException();
            }
        }
        return QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        const Qt::ItemFlags flags = QAbstractTableModel::flags(index);
        return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
    }
    QStringList mimeTypes() const override {
        return {QString::fromLatin1(kShortcutMimeType), QStringLiteral("text/uri-list"),
                QString::fromLatin1(kUTF8TextMimeType)};
    }
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        std::set<int> rows;
        for (const QModelIndex& index : indexes)
            rows.insert(index.row());
        return rows.empty() ? nullptr : mDragData(rows);
    }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::LinkAction; }
    void sort(int column, Qt::SortOrder order) override {
        if (column < 0 || column >= int(std::size(kColumns)))
            return;
        mModel.SetCurSortOrder(ShortcutCollectionView(kColumns[column].key, order == Qt::DescendingOrder));
        Reload();
    }

private:
    ShortcutListModel& mModel;
    DragData mDragData;
};

namespace {

ShortcutListWindowController*& DefaultWindow() {
    static ShortcutListWindowController* window = nullptr;
    return window;
}

QString ToQString(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

const char* const kDesktopLinkExtension = ".desktop";

// A name for a file or a line of a desktop entry: no line breaks or other control characters, no
// slash.
QString SafeText(const std::string& text) {
    QString safe = ToQString(text);
    safe.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")), QStringLiteral(" "));
    return safe.trimmed();
}

// The folder of the links the drags offer; it goes with the program.
QTemporaryDir& DragLinkFolder() {
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quarn-links-XXXXXX"));
    return folder;
}

// A desktop entry linking to the shortcut's URL (without its password), written whole, named after
// the shortcut; its path, or empty when it could not be written.
QString WriteDesktopLink(const Shortcut& shortcut, int number) {
    if (!DragLinkFolder().isValid())
        return QString();
    const RemoteItemSpec& location = *shortcut.AccessSpec()->GetLocation();
    const std::string url =
        location.GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
    QString name = SafeText(shortcut.Name()).replace(QLatin1Char('/'), QLatin1Char('-'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QStringLiteral("Shortcut "));
    const QString folder = DragLinkFolder().path() + QStringLiteral("/") + QString::number(number);
    if (!QDir().mkpath(folder))
        return QString();
    const QString path = folder + QStringLiteral("/") + name + QString::fromLatin1(kDesktopLinkExtension);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray entry = "[Desktop Entry]\nType=Link\nName=" + SafeText(shortcut.Name()).toUtf8() +
                             "\nIcon=folder-remote\nURL=" + SafeText(url).toUtf8() + "\n";
    file.write(entry);
    return file.commit() ? path : QString();
}

// The clipboard's and a drag's forms of shortcuts, and for a drag onto a file manager a desktop link
// of each (made when asked for, kept for the drag).
class ShortcutMimeData : public RemoteItemMimeData {
public:
    ShortcutMimeData(std::vector<ShortcutPtr> shortcuts, bool preferWebURL, bool withLinks)
        : RemoteItemMimeData(shortcuts, false, preferWebURL), mWithLinks(withLinks) {
        // A copied list's text: its URLs one after another, a carriage return between two.
        if (!withLinks)
            SetLineSeparator("\r");
    }

    QStringList formats() const override {
        QStringList types = RemoteItemMimeData::formats();
        if (mWithLinks)
            types.prepend(QStringLiteral("text/uri-list"));
        return types;
    }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }
    bool UrlsAreLinks() const override { return mWithLinks; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (mimeType != QStringLiteral("text/uri-list") || !mWithLinks)
            return RemoteItemMimeData::retrieveData(mimeType, type);
        if (mLinks.isEmpty()) {
            static int drags = 0;
            ++drags;
            for (const ShortcutPtr& shortcut : Shortcuts()) {
                try {
                    const QString path = WriteDesktopLink(*shortcut, drags);
                    if (!path.isEmpty())
                        mLinks.append(QUrl::fromLocalFile(path).toEncoded());
                } catch (...) {
                    LogCurrentException();
                }
            }
        }
        return mLinks.join("\r\n") + "\r\n";
    }

private:
    bool mWithLinks;
    mutable QList<QByteArray> mLinks;
};

struct CommandEntry {
    ShortcutListCommand command;
    const char* name;  // the action's object name
    const char* title; // the Edit menu's
    const char* keys;
};

const CommandEntry kCommandEntries[] = {
    {ShortcutListCommand::Open, "openShortcutAction", "Open", ""},
    {ShortcutListCommand::Get, "getShortcutAction", "Get", ""},
    {ShortcutListCommand::OpenFolder, "openFolderShortcutAction", "Open Folder", ""},
    {ShortcutListCommand::NewShortcut, "newShortcutListAction", "New Shortcut…", "Ctrl+Shift+N"},
    {ShortcutListCommand::EditShortcut, "editShortcutAction", "Edit Shortcut…", "Ctrl+E"},
    {ShortcutListCommand::Duplicate, "duplicateShortcutAction", "Duplicate", "Ctrl+D"},
    {ShortcutListCommand::Delete, "deleteShortcutAction", "Delete…", "Del"},
    {ShortcutListCommand::Cut, "cutShortcutAction", "Cut", "Ctrl+X"},
    {ShortcutListCommand::Copy, "copyShortcutAction", "Copy", "Ctrl+C"},
    {ShortcutListCommand::CopyQuarnAddress, "copyQuarnAddressShortcutAction", "Copy With Quarn Address",
     "Ctrl+Alt+C"},
    {ShortcutListCommand::Paste, "pasteShortcutAction", "Paste", "Ctrl+V"},
    {ShortcutListCommand::SelectAll, "selectAllShortcutAction", "Select All", "Ctrl+A"},
    {ShortcutListCommand::SaveACopyAs, "saveACopyAsShortcutAction", "Save a Copy As…", "Ctrl+Shift+S"},
    {ShortcutListCommand::SaveDroplet, "saveDropletShortcutAction", "Save Droplet Shortcut…", ""},
    {ShortcutListCommand::Help, "shortcutListHelpAction", "Shortcut List Help", ""},
};

const CommandEntry& EntryOf(ShortcutListCommand command) {
    for (const CommandEntry& entry : kCommandEntries)
        if (entry.command == command)
            return entry;
    return kCommandEntries[0];
}

QString TitleOf(ShortcutListCommand command) {
    return ToQString(Localize(EntryOf(command).title, "Shortcuts window command"));
}

// With no rows Get asks for the item first.
QString TitleFor(ShortcutListCommand command, const ShortcutSelectionFacts& facts) {
    if (command == ShortcutListCommand::Get && !facts.any)
        return ToQString(Localize("Get…", "Shortcuts window command"));
    return TitleOf(command);
}

} // namespace

bool ShortcutListCommandEnabled(ShortcutListCommand command, const ShortcutSelectionFacts& facts) {
    switch (command) {
    case ShortcutListCommand::Open:
    case ShortcutListCommand::EditShortcut:
    case ShortcutListCommand::Delete:
    case ShortcutListCommand::Cut:
    case ShortcutListCommand::Copy:
    case ShortcutListCommand::CopyQuarnAddress:
        return facts.any;
    case ShortcutListCommand::OpenFolder:
        return facts.anyFolder && !facts.several;
    case ShortcutListCommand::Paste:
        return facts.canPaste;
    case ShortcutListCommand::SelectAll:
        return facts.count > 0;
    case ShortcutListCommand::SaveACopyAs:
        return facts.defaultWithSavedData;
    case ShortcutListCommand::SaveDroplet:
        // One shortcut that is not known to be a file: a droplet uploads into a folder.
        return facts.any && !facts.several && !facts.anyFile;
    // These look at their rows when they run: Get with none asks for a server item, Duplicate with
    // none does nothing.
    case ShortcutListCommand::Get:
    case ShortcutListCommand::Duplicate:
    case ShortcutListCommand::NewShortcut:
    case ShortcutListCommand::Help:
        return true;
    }
    return false;
}

ShortcutListWindowController::ShortcutListWindowController()
    : mUi(std::make_unique<Ui::ShortcutListWindowController>()),
      mTable(std::make_unique<ShortcutTableModel>(mModel, [this](const std::set<int>& rows) {
          return MimeDataFor(rows, !CopyQuarnAddresses.Get(), true);
      })) {
    mUi->setupUi(this);
    setWindowTitle(QString::fromStdString(Localize("Quarn Shortcuts", "Window title for Quarn Shortcuts")));
    QTableView* table = mUi->shortcutsTableView;
    table->setModel(mTable.get());
    table->setAccessibleName(ToQString(Localize("Shortcuts", "Shortcuts window table")));
    // A new window shows the list by name.
    mModel.SetCurSortOrder(ShortcutCollectionView(ShortcutCollectionPreferences::kSortByName, false));
    table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setColumnWidth(0, 220);
    table->setColumnWidth(1, 180);
    table->setColumnWidth(kSecurityColumn, 28);
    table->setColumnWidth(3, 110);
    table->setDragEnabled(true);
    table->setDragDropMode(QAbstractItemView::DragOnly);
    table->setDefaultDropAction(Qt::CopyAction);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& at) {
        const int row = table->indexAt(at).row();
        std::set<int> rows = GetSelectedRows();
        if (!rows.count(row))
            rows = row < 0 ? std::set<int>() : std::set<int>{row};
        const std::unique_ptr<QMenu> menu = ContextMenuFor(rows);
        menu->exec(table->viewport()->mapToGlobal(at));
    });
    // Return and a double-click open the selection.
    connect(table, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // The row with the focus frame when nothing is selected.
        std::set<int> rows = GetSelectedRows();
        if (rows.empty() && index.isValid())
            rows.insert(index.row());
        Run(ShortcutListCommand::Open, rows);
    });

    BuildEditMenu();
    InstallApplicationMenus(*mUi->menuBar,
                            {mUi->menuBar->findChild<QMenu*>(QStringLiteral("shortcutListEditMenu"))}, false);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ValidateEditMenu(); });
    connect(mTable.get(), &QAbstractItemModel::modelReset, this, [this] { ValidateEditMenu(); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ValidateEditMenu(); });
    ValidateEditMenu();
}

ShortcutListWindowController::~ShortcutListWindowController() = default;

void ShortcutListWindowController::Populate(const ShortcutCollectionSavedDataPtr& savedData) {
    mModel.SetSavedData(savedData);
    mModel.SetShortcuts(savedData->Collection());
    mTable->Reload();
}

void ShortcutListWindowController::PopulateDocument(const ShortcutCollectionSavedDataPtr& savedData) {
    mDocument = true;
    Populate(savedData);
    if (const boost::optional<Utilities::FileRef> file = savedData->File())
        setWindowFilePath(ToQString(file->GetPath()));
    setWindowTitle(QStringLiteral("[*]") + QFileInfo(windowFilePath()).fileName());
    ValidateEditMenu();
}

void ShortcutListWindowController::PopulateWithShortcuts(const ShortcutCollectionPtr& shortcuts) {
    mDocument = true;
    mModel.SetSavedData(ShortcutCollectionSavedDataOptionalPtr());
    mModel.SetShortcuts(shortcuts);
    mTable->Reload();
    setWindowTitle(ToQString(Localize("Untitled", "Title of a new shortcut list")) + QStringLiteral("[*]"));
}

bool ShortcutListWindowController::IsDefaultWindow() const {
    return this == DefaultWindow() && !mDocument;
}

void ShortcutListWindowController::SetSortOrder(const ShortcutCollectionView& order) {
    // The headers show the order; the stored order marks none.
    int column = -1;
    for (int index = 0; index < int(std::size(kColumns)); ++index)
        if (kColumns[index].key == order.first)
            column = index;
    QHeaderView* header = mUi->shortcutsTableView->horizontalHeader();
    const QSignalBlocker quiet(header);
    header->setSortIndicator(column, order.second ? Qt::DescendingOrder : Qt::AscendingOrder);
    mModel.SetCurSortOrder(order);
    mTable->Reload();
}

Utilities::AlertWindowRef ShortcutListWindowController::GetWindow() const {
    return AlertWindowOf(const_cast<ShortcutListWindowController*>(this));
}

std::vector<ShortcutPtr> ShortcutListWindowController::ShortcutsInRowOrder() const {
    std::vector<ShortcutPtr> shortcuts;
    for (int row = 0; row < mTable->rowCount(QModelIndex()); ++row)
        shortcuts.push_back(mTable->ShortcutAt(row));
    return shortcuts;
}

int ShortcutListWindowController::Insert(const ShortcutPtr& shortcut) {
    mModel.Shortcuts()->Append(shortcut);
    mTable->Reload();
    return mModel.Shortcuts()->IndexOf(shortcut, mModel.CurSortOrder());
}

void ShortcutListWindowController::MarkDirty() {
    UpdateAllTransferWindowTitles();
    setWindowModified(true);
    ValidateEditMenu();
    const ShortcutCollectionSavedDataOptionalPtr savedData = mModel.SavedData();
    // An untitled document stays changed: it has no file of its own to go to.
    if (!savedData || savedData->IsReadOnlyFormat() || !(IsDefaultWindow() || mDocument))
        return;
    const UserActionScope action(IsDefaultWindow()
                                     ? UserAction(Localize("Quarn Shortcuts could not be saved",
                                                           "Saving Quarn Shortcuts error message"))
                                     : UserAction(Localize("The shortcut list could not be saved",
                                                           "Saving a shortcut list error message")));
    try {
        savedData->Save();
        setWindowModified(false);
    } catch (...) {
        HandleCurrentException();
    }
}

// Commands.

ShortcutSelectionFacts ShortcutListWindowController::FactsFor(const std::set<int>& rows) const {
    ShortcutSelectionFacts facts;
    const std::vector<ShortcutConstPtr> shortcuts = ShortcutsAtRows(rows);
    facts.any = !shortcuts.empty();
    facts.several = shortcuts.size() > 1;
    for (const ShortcutConstPtr& shortcut : shortcuts) {
        const RemoteItemInfo& info = *shortcut->AccessSpec()->GetLocation()->GetConstInfo();
        facts.anyFolder = facts.anyFolder || bool(info.IsFolder());
        facts.anyFile = facts.anyFile || bool(info.IsFile());
    }
    facts.count = mModel.Shortcuts()->Count();
    facts.defaultWithSavedData = IsDefaultWindow() && bool(mModel.SavedData());
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    facts.canPaste = clipboard && (clipboard->hasFormat(QString::fromLatin1(kShortcutMimeType)) ||
                                   !ShortcutsFromMimeData(clipboard).empty());
    return facts;
}

bool ShortcutListWindowController::IsEnabled(ShortcutListCommand command, const std::set<int>& rows) const {
    return ShortcutListCommandEnabled(command, FactsFor(rows));
}

void ShortcutListWindowController::Run(ShortcutListCommand command, const std::set<int>& rows) {
    if (!IsEnabled(command, rows))
        return;
    std::vector<ShortcutPtr> shortcuts;
    for (int row : rows)
        if (const ShortcutPtr shortcut = mTable->ShortcutAt(row))
            shortcuts.push_back(shortcut);
    try {
        switch (command) {
        case ShortcutListCommand::Open:
            // With Alt held, the connect sheet seeded from each, to be changed before connecting.
            for (const ShortcutPtr& shortcut : shortcuts)
                if (QGuiApplication::keyboardModifiers() & Qt::AltModifier)
                    open_shortcut_connection(shortcut);
                else
                    get_shortcut_item(shortcut);
            break;
        case ShortcutListCommand::Get:
            if (shortcuts.empty()) {
                do_other_command(CommandRequest(CMD_GET).WithFlags(
                                     encode_download_args(false, false, false, true, false) | kOtherFlag),
                                 nullptr, true);
                break;
            }
            [[fallthrough]];
        case ShortcutListCommand::OpenFolder:
            for (const ShortcutPtr& shortcut : shortcuts)
                get_shortcut_item(shortcut);
            break;
        case ShortcutListCommand::NewShortcut:
            if (const ShortcutPtr made = RunShortcutEditorForNewShortcut(this)) {
                Insert(made);
                MarkDirty();
                SelectShortcuts({made});
            }
            break;
        case ShortcutListCommand::EditShortcut:
            if (const ShortcutPtr edited = RunShortcutEditorWithShortcut(shortcuts.front(), this)) {
                // In the edited one's place, wherever it is by now.
                const int row = mModel.Shortcuts()->IndexOf(shortcuts.front(), mModel.CurSortOrder());
                if (row < 0)
                    return;
                mModel.Shortcuts()->Replace(row, mModel.CurSortOrder(), edited);
                mTable->Reload();
                MarkDirty();
                SelectShortcuts({edited});
            }
            break;
        case ShortcutListCommand::Duplicate:
            if (shortcuts.empty())
                break;
            // The same shortcut once more: the same name, location and identifier.
            for (const ShortcutPtr& shortcut : shortcuts)
                Insert(shortcut);
            MarkDirty();
            SelectShortcuts(shortcuts);
            break;
        case ShortcutListCommand::Delete:
            Delete(rows);
            break;
        case ShortcutListCommand::Cut:
            QGuiApplication::clipboard()->setMimeData(MimeDataFor(rows, true, false));
            Remove(shortcuts);
            MarkDirty();
            break;
        case ShortcutListCommand::Copy:
            QGuiApplication::clipboard()->setMimeData(MimeDataFor(rows, !CopyQuarnAddresses.Get(), false));
            break;
        case ShortcutListCommand::CopyQuarnAddress:
            QGuiApplication::clipboard()->setMimeData(MimeDataFor(rows, false, false));
            break;
        case ShortcutListCommand::Paste: {
            const std::vector<ShortcutPtr> pasted =
                ShortcutsFromMimeData(QGuiApplication::clipboard()->mimeData());
            if (pasted.empty())
                return;
            for (const ShortcutPtr& shortcut : pasted)
                Insert(shortcut);
            MarkDirty();
            SelectShortcuts(pasted);
            break;
        }
        case ShortcutListCommand::SelectAll:
            mUi->shortcutsTableView->selectAll();
            break;
        case ShortcutListCommand::SaveACopyAs:
            SaveACopyAs();
            break;
        case ShortcutListCommand::SaveDroplet: {
            const Shortcut& shortcut = *shortcuts.front();
            BeginSaveDropletSheet(this,
                                  shortcut.AccessSpec()->GetLocation()->GetURL(Utilities::encodingUTF8,
                                                                               RemoteItemSpec::kOmitPassword,
                                                                               RemoteItemSpec::kNoBrackets),
                                  shortcut.Name(), DefaultBinaryUploadFormat.Get());
            break;
        }
        case ShortcutListCommand::Help:
            show_help_anchor("Windows:ShortcutListWindowIntro");
            break;
        }
    } catch (...) {
        HandleCurrentException();
    }
}

void ShortcutListWindowController::Delete(const std::set<int>& rows) {
    std::vector<ShortcutPtr> shortcuts;
    for (int row : rows)
        if (const ShortcutPtr shortcut = mTable->ShortcutAt(row))
            shortcuts.push_back(shortcut);
    if (shortcuts.empty())
        return;
    const std::string message =
        shortcuts.size() == 1
            ? Format1("Are you sure you want to delete the shortcut \"%1%\"?",
                      "Confirm deleting one shortcut; %1% = shortcut name", shortcuts.front()->Name())
            : Localize("Are you sure you want to delete the selected shortcuts?",
                       "Confirm deleting multiple shortcuts");
    const QPointer<ShortcutListWindowController> window(this);
    RunConfirmAlertSheet(GetWindow(), message,
                         Localize("This action cannot be undone.",
                                  "Delete confirmation sheet for shortcuts: alert explanation text"),
                         Localize("Delete", "Delete shortcut confirmation sheet delete button"),
                         Localize("Cancel", "Delete shortcut confirmation sheet cancel button"), boost::none,
                         [window, shortcuts](int response) {
                             if (!window || response != Utilities::kAlertFirstButtonReturn)
                                 return;
                             window->Remove(shortcuts);
                             window->MarkDirty();
                         });
}

void ShortcutListWindowController::SelectShortcuts(const std::vector<ShortcutPtr>& shortcuts) {
    QTableView* table = mUi->shortcutsTableView;
    table->clearSelection();
    bool first = true;
    for (const ShortcutPtr& shortcut : shortcuts) {
        const int row = mModel.Shortcuts()->IndexOf(shortcut, mModel.CurSortOrder());
        if (row < 0)
            continue;
        const QModelIndex index = mTable->index(row, 0);
        table->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (first)
            table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        first = false;
    }
}

void ShortcutListWindowController::Remove(const std::vector<ShortcutPtr>& shortcuts) {
    for (const ShortcutPtr& shortcut : shortcuts) {
        const int row = mModel.Shortcuts()->IndexOf(shortcut, mModel.CurSortOrder());
        if (row >= 0)
            mModel.Shortcuts()->Remove(row, mModel.CurSortOrder());
    }
    mTable->Reload();
}

void ShortcutListWindowController::SaveACopyAs() {
    QString name;
    if (const ShortcutCollectionSavedDataOptionalPtr savedData = mModel.SavedData())
        if (const boost::optional<Utilities::FileRef> file = savedData->File())
            name = QFileInfo(ToQString(file->GetPath())).fileName();
    QFileDialog panel(this, ToQString(Localize("Save shortcut list as:",
                                               "Save shortcut list window copy as sheet: prompt text")));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setNameFilter(QStringLiteral("*.quarnShortcuts"));
    panel.setDefaultSuffix(QStringLiteral("quarnShortcuts"));
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setObjectName(QStringLiteral("saveACopyAsPanel"));
    panel.setDirectory(ToQString(ShortcutSaveFolder()));
    if (!name.isEmpty())
        panel.selectFile(name);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return;
    std::string error;
    if (!mModel.SaveTo(panel.selectedFiles().front().toStdString(), error))
        return;
    NoteShortcutSavedIn(QFileInfo(panel.selectedFiles().front()).absolutePath().toStdString());
}

QAction* ShortcutListWindowController::Action(ShortcutListCommand command) const {
    const auto found = mActions.find(command);
    return found == mActions.end() ? nullptr : found->second;
}

void ShortcutListWindowController::BuildEditMenu() {
    auto* menu = new QMenu(ToQString(Localize("Edit", "Shortcuts window menu")), mUi->menuBar);
    menu->setObjectName(QStringLiteral("shortcutListEditMenu"));
    const ShortcutListCommand kOrder[] = {
        ShortcutListCommand::Cut,
        ShortcutListCommand::Copy,
        ShortcutListCommand::CopyQuarnAddress,
        ShortcutListCommand::Paste,
        ShortcutListCommand::Delete,
        ShortcutListCommand::SelectAll,
        ShortcutListCommand::NewShortcut,
        ShortcutListCommand::EditShortcut,
        ShortcutListCommand::Duplicate,
        ShortcutListCommand::Open,
        ShortcutListCommand::Get,
        ShortcutListCommand::OpenFolder,
        ShortcutListCommand::SaveACopyAs,
        ShortcutListCommand::SaveDroplet,
        ShortcutListCommand::Help,
    };
    for (ShortcutListCommand command : kOrder) {
        if (command == ShortcutListCommand::NewShortcut || command == ShortcutListCommand::Open ||
            command == ShortcutListCommand::SaveACopyAs)
            menu->addSeparator();
        const CommandEntry& entry = EntryOf(command);
        QAction* action = menu->addAction(TitleOf(command));
        action->setObjectName(QString::fromLatin1(entry.name));
        if (*entry.keys)
            action->setShortcut(QKeySequence(QString::fromLatin1(entry.keys)));
        // The keys work while this window is the active one, whatever has the focus in it.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, command] { Run(command, GetSelectedRows()); });
        mActions[command] = action;
    }
    connect(menu, &QMenu::aboutToShow, this, [this] { ValidateEditMenu(); });
}

void ShortcutListWindowController::ValidateEditMenu() {
    const ShortcutSelectionFacts facts = FactsFor(GetSelectedRows());
    for (const auto& [command, action] : mActions)
        action->setEnabled(ShortcutListCommandEnabled(command, facts));
    mActions[ShortcutListCommand::Get]->setText(TitleFor(ShortcutListCommand::Get, facts));
}

std::unique_ptr<QMenu> ShortcutListWindowController::ContextMenuFor(const std::set<int>& rows) {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("shortcutListContextMenu"));
    const ShortcutSelectionFacts facts = FactsFor(rows);
    const int n = int(ShortcutsAtRows(rows).size());
    const struct {
        ShortcutListCommand command;
        bool present;
        bool separatorBefore;
    } kItems[] = {
        {ShortcutListCommand::Help, true, false},
        {ShortcutListCommand::Cut, n >= 1, true},
        {ShortcutListCommand::Copy, n >= 1, false},
        {ShortcutListCommand::CopyQuarnAddress, n >= 1, false},
        {ShortcutListCommand::Paste, true, false},
        {ShortcutListCommand::Delete, n >= 1, false},
        {ShortcutListCommand::Duplicate, n >= 1, false},
        {ShortcutListCommand::NewShortcut, true, true},
        {ShortcutListCommand::EditShortcut, n == 1, false},
        {ShortcutListCommand::Get, true, true},
        {ShortcutListCommand::OpenFolder, n == 1 && facts.anyFolder, false},
    };
    bool separator = false;
    for (const auto& item : kItems) {
        separator = separator || item.separatorBefore;
        if (!item.present)
            continue;
        if (separator && !menu->isEmpty())
            menu->addSeparator();
        separator = false;
        QAction* action = menu->addAction(TitleFor(item.command, facts));
        action->setObjectName(QString::fromLatin1(EntryOf(item.command).name));
        action->setEnabled(ShortcutListCommandEnabled(item.command, facts));
        const ShortcutListCommand command = item.command;
        // The rows the menu was opened for, whatever the selection is by then.
        connect(action, &QAction::triggered, this, [this, command, rows] { Run(command, rows); });
    }
    return menu;
}

QMimeData* ShortcutListWindowController::MimeDataFor(const std::set<int>& rows, bool preferWebURL,
                                                     bool forDrag) const {
    std::vector<ShortcutPtr> shortcuts;
    for (int row : rows)
        if (const ShortcutPtr shortcut = mTable->ShortcutAt(row))
            shortcuts.push_back(shortcut);
    return new ShortcutMimeData(shortcuts, preferWebURL, forDrag);
}

std::vector<ShortcutPtr> ShortcutListWindowController::ShortcutsFromMimeData(const QMimeData* data) {
    std::vector<ShortcutPtr> shortcuts;
    if (!data)
        return shortcuts;
    if (data->hasFormat(QString::fromLatin1(kShortcutMimeType))) {
        for (const ShortcutPtr& shortcut :
             ShortcutsForRecords(data->data(QString::fromLatin1(kShortcutMimeType))))
            if (shortcut)
                shortcuts.push_back(shortcut);
        return shortcuts;
    }
    if (!data->hasText())
        return shortcuts;
    // Server URLs, or web addresses a mapping leads back to a server, separated by white space.
    for (const QString& piece :
         data->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        try {
            if (const RemoteItemSpecPtr item = PastedLocationWithKind(piece.toStdString()))
                shortcuts.push_back(boost::make_shared<Shortcut>(
                    boost::make_shared<ItemAccessSpec>(item, SessionOptions()), NewShortcutID()));
        } catch (...) {
            LogCurrentException();
        }
    }
    return shortcuts;
}

std::set<int> ShortcutListWindowController::GetSelectedRows() const {
    std::set<int> rows;
    if (QItemSelectionModel* selection = mUi->shortcutsTableView->selectionModel())
        for (const QModelIndex& index : selection->selectedRows())
            rows.insert(index.row());
    return rows;
}

std::vector<ShortcutConstPtr> ShortcutListWindowController::ShortcutsAtRows(const std::set<int>& rows) const {
    std::vector<ShortcutConstPtr> shortcuts;
    for (int row : rows)
        if (const ShortcutPtr shortcut = mTable->ShortcutAt(row))
            shortcuts.push_back(shortcut);
    return shortcuts;
}

ShortcutCollectionSavedDataPtr LoadDefaultShortcutsSavedData() {
    if (const boost::optional<Utilities::FileRef> file = DefaultShortcutsFile.Get().Resolve()) {
        try {
            return ShortcutCollectionSavedData::FromFile(*file);
        } catch (...) {
            LogCurrentException();
        }
    }
    return ShortcutCollectionSavedData::FromUserPreferences();
}

OSStatus LoadBookmarkWindowShortcuts(ShortcutListWindowController& window) {
    try {
        window.Populate(LoadDefaultShortcutsSavedData());
        return noErr;
    } catch (...) {
        LogCurrentException();
        return ErrorCodeFromCurrentException();
    }
}

ShortcutListWindowController* GetShortcutsBookmarkWindow() {
    ShortcutListWindowController*& window = DefaultWindow();
    if (!window) {
        window = new ShortcutListWindowController;
        // The window stays when closed: it is shown again from the menus.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        LoadBookmarkWindowShortcuts(*window);
        SetDefaultShortcutsSource([]() -> ShortcutCollectionPtr {
            ShortcutListWindowController* shortcuts = DefaultWindow();
            return shortcuts ? shortcuts->Model().Shortcuts() : ShortcutCollectionPtr();
        });
    }
    return window;
}

int BookmarkWindowAddShortcut(const ShortcutPtr& shortcut, ShortcutListWindowController* window) {
    const int row = window->Insert(shortcut);
    window->MarkDirty();
    return row;
}

ShortcutListWindowController* ShortcutsBookmarkWindowIfMade() {
    return DefaultWindow();
}

bool IsShortcutsBookmarkWindowVisible() {
    return DefaultWindow() && DefaultWindow()->isVisible();
}

OSStatus CreateShortcutsBookmarkWindow() {
    GetShortcutsBookmarkWindow();
    return noErr;
}

void ShowBookmarkWindow(ShortcutListWindowController* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

ShortcutListWindowController* OpenShortcutListDocument(const ShortcutCollectionSavedDataPtr& savedData) {
    auto* window = new ShortcutListWindowController;
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->PopulateDocument(savedData);
    ShowBookmarkWindow(window);
    return window;
}

ShortcutListWindowController* OpenUntitledShortcutListDocument(const ShortcutCollectionPtr& shortcuts) {
    auto* window = new ShortcutListWindowController;
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->PopulateWithShortcuts(shortcuts);
    window->MarkDirty();
    ShowBookmarkWindow(window);
    return window;
}

void DestroyShortcutsBookmarkWindow() {
    SetDefaultShortcutsSource(DefaultShortcutsSource());
    delete DefaultWindow();
    DefaultWindow() = nullptr;
}

} // namespace AppKit
