#include "AppKit/ShortcutListWindowController.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>

#include "AppKit/IconResolver.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/SecurityIcon.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/TransferWindows/NearestShortcut.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Utilities/Alias.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Icon.h"
#include "Utilities/Localize.h"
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
    explicit ShortcutTableModel(ShortcutListModel& model) : mModel(model) {}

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
    void sort(int column, Qt::SortOrder order) override {
        if (column < 0 || column >= int(std::size(kColumns)))
            return;
        mModel.SetCurSortOrder(ShortcutCollectionView(kColumns[column].key, order == Qt::DescendingOrder));
        Reload();
    }

private:
    ShortcutListModel& mModel;
};

namespace {

ShortcutListWindowController*& DefaultWindow() {
    static ShortcutListWindowController* window = nullptr;
    return window;
}

} // namespace

ShortcutListWindowController::ShortcutListWindowController()
    : mUi(std::make_unique<Ui::ShortcutListWindowController>()),
      mTable(std::make_unique<ShortcutTableModel>(mModel)) {
    mUi->setupUi(this);
    setWindowTitle(QString::fromStdString(Localize("Quarn Shortcuts", "Window title for Quarn Shortcuts")));
    QTableView* table = mUi->shortcutsTableView;
    table->setModel(mTable.get());
    // The stored order until a header is clicked.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setColumnWidth(0, 220);
    table->setColumnWidth(1, 180);
    table->setColumnWidth(kSecurityColumn, 28);
    table->setColumnWidth(3, 110);
    InstallApplicationMenus(*mUi->menuBar, {}, false);
}

ShortcutListWindowController::~ShortcutListWindowController() = default;

void ShortcutListWindowController::Populate(const ShortcutCollectionSavedDataPtr& savedData) {
    mModel.SetSavedData(savedData);
    mModel.SetShortcuts(savedData->Collection());
    mTable->Reload();
}

void ShortcutListWindowController::SetSortOrder(const ShortcutCollectionView& order) {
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
    if (this != DefaultWindow())
        return;
    const ShortcutCollectionSavedDataOptionalPtr savedData = mModel.SavedData();
    if (!savedData)
        return;
    const UserActionScope action(
        UserAction(Localize("Quarn Shortcuts could not be saved", "Saving Quarn Shortcuts error message")));
    try {
        savedData->Save();
    } catch (...) {
        HandleCurrentException();
    }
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

void DestroyShortcutsBookmarkWindow() {
    SetDefaultShortcutsSource(DefaultShortcutsSource());
    delete DefaultWindow();
    DefaultWindow() = nullptr;
}

} // namespace AppKit
