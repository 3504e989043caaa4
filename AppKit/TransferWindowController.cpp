/*
 * Shows one transfer session as a window: a table over the session's listing, with filtering,
 * sorting, selection, renaming, zoom, sheets, and closing and quitting. The listing stays in the
 * record; a sorted set of hidden indexes turns its entries into table rows, and the table model
 * reads them through the controller. A change of listing, filter or order updates the hidden set
 * first, then resets the model, then restores the selection by entry, which in turn revalidates
 * the commands. Record and controller must be attached before the window loads, and closing the
 * record can destroy the controller.
 */
#include "AppKit/TransferWindowController.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "AppKit/ConnectWindowController.h"
#include "AppKit/ContentScaling.h"
#include "AppKit/IconResolver.h"
#include "AppKit/InfoWindowController.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/QuarnController.h"
#include "AppKit/QuickLookController.h"
#include "AppKit/ResponsiveDateDelegate.h"
#include "AppKit/SecurityIcon.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/StatusPaneViews.h"
#include "AppKit/TextFormatters.h"
#include "AppKit/TransferWindowDragDrop.h"
#include "AppKit/TransferWindowSaveShortcut.h"
#include "AppKit/WebViewSheetController.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/SendFTPCommands.h"
#include "Application/Engine/TransferWindowNameSheets.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/Items/ItemNames.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/BusyCursor.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowSelectionIterator.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/utility.h"
#include "ui_TransferWindowController.h"

namespace AppKit {

// ListingRowMap

bool ListingRowMap::IsHidden(int index) const {
    // The binary search needs mHidden sorted, so each method that changes it has to keep the
    // indexes ascending and without duplicates.
    return std::binary_search(mHidden.begin(), mHidden.end(), index);
}

// Counts the hidden indexes strictly below the index, which is how far a shown entry's row lies
// below its index. With 1 and 2 hidden the count is 0 for index 1, 1 for index 2 and 2 for index
// 3.
int ListingRowMap::HiddenBelow(int index) const {
    return int(std::lower_bound(mHidden.begin(), mHidden.end(), index) - mHidden.begin());
}

// Finds the largest index whose row is not above the wanted one, by halving the range from hint to
// count. The largest is needed because a run of hidden entries shares its row with the shown entry
// after it. With 1 and 2 hidden of 5 entries, row 1 tries mid 2 (row 1), 3 (row 1) and 4 (row 2)
// and returns 3. The hint must not lie past the answer or the count.
int ListingRowMap::IndexForRow(int row, int count, int hint) const {
    int lo = hint;
    int hi = count;
    // Stops when one candidate is left or the range was empty from the start, so an empty listing
    // returns the hint without asking for a row.
    while (lo != hi && hi - lo != 1) {
        const int mid = lo + (hi - lo) / 2;
        if (row >= RowForIndex(mid))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

std::set<int> ListingRowMap::IndexesForRows(const std::set<int>& rows, int count) const {
    std::set<int> indexes;
    int hint = 0;
    for (int row : rows) {
        // The rows come in ascending order, so each index found is a valid lower bound for the
        // next search and shortens it.
        hint = IndexForRow(row, count, hint);
        indexes.insert(hint);
    }
    return indexes;
}

// Hidden entries at or after the new one move up by one; the new entry itself counts as shown
// until Refilter tests it. With 2 and 5 hidden, an insertion at 2 leaves 3 and 6.
void ListingRowMap::Inserted(int index) {
    for (auto it = std::lower_bound(mHidden.begin(), mHidden.end(), index); it != mHidden.end(); ++it)
        ++*it;
}

// Forgets the entry if it was hidden and moves the later hidden ones down by one. With 2 and 5
// hidden, removing 2 leaves 4, while removing 3 leaves 2 and 4.
void ListingRowMap::Removed(int index) {
    auto it = std::lower_bound(mHidden.begin(), mHidden.end(), index);
    if (it != mHidden.end() && *it == index)
        it = mHidden.erase(it);
    for (; it != mHidden.end(); ++it)
        --*it;
}

// Asks the hide function about the given indexes alone; a hidden index outside them stays hidden.
// This lets an insertion test its new entries without going through the whole listing.
void ListingRowMap::Refilter(const std::set<int>& indexes, const std::function<bool(int)>& hide) {
    std::vector<int> kept;
    kept.reserve(mHidden.size());
    std::set_difference(mHidden.begin(), mHidden.end(), indexes.begin(), indexes.end(),
                        std::back_inserter(kept));
    // Walking a set yields ascending indexes, so this list is sorted like the kept one and the two
    // share no index. The merge below depends on both to leave mHidden ready for binary search.
    std::vector<int> added;
    for (int index : indexes)
        if (hide(index))
            added.push_back(index);
    mHidden.clear();
    std::merge(kept.begin(), kept.end(), added.begin(), added.end(), std::back_inserter(mHidden));
}

// Columns

namespace {

const struct ColumnInfo {
    // The identifier does three jobs: it is the title looked up for the header, the value stored
    // as the sort column, and what RestoreSortOrder compares. Changing one makes a stored choice
    // unknown, and the sort falls back to Name.
    const char* identifier;
    // Holds the comparison that identifies the column and the direction a first click sorts in:
    // Name and Kind ascending, Size and Date descending. The table's rows must stand in the order
    // of ListingColumn, whose values index it.
    CodedItemSortDescriptor prototype;
} kColumns[kListingColumnCount] = {
    {"Name", {&CodedItem::compareByName, true}},
    {"Kind", {&CodedItem::compareByKind, true}},
    {"Size", {&CodedItem::compareBySize, false}},
    {"Date", {&CodedItem::compareByDate, false}},
};

constexpr const char* kSortColumnKey = "TransferWindowSortColumnId";
constexpr const char* kSortAscendingKey = "TransferWindowSortAscending";
// How long a deferred close or quit waits before it looks again for an open modal dialog or popup.
constexpr int kDeferralMilliseconds = 100;
// The zoom steps that StepContentScale can store run from this one to kMaximumZoomStep, both
// included.
constexpr short kMinimumZoomStep = -3;
constexpr short kMaximumZoomStep = 7;

const CoreFoundationPreferenceStorage<std::string>& SortColumnStorage() {
    static const CoreFoundationPreferenceStorage<std::string> storage(kSortColumnKey, kApplicationID, true);
    return storage;
}

const CoreFoundationPreferenceStorage<bool>& SortAscendingStorage() {
    static const CoreFoundationPreferenceStorage<bool> storage(kSortAscendingKey, kApplicationID, true);
    return storage;
}

// A modal dialog of the application or a popup is open: closes and quits wait for it.
bool ModalInteractionRunning() {
    // Menus and combo box lists are popups and not modal widgets, so they need a test of their
    // own.
    if (QApplication::activePopupWidget())
        return true;
    const QWidget* modal = QApplication::activeModalWidget();
    // Qt also reports window-modal sheets as the active modal widget. Those must not count here,
    // since a sheet holds up its own window alone and CloseRequested looks for it separately.
    return modal && modal->windowModality() == Qt::ApplicationModal;
}

// Replaces the first placeholder only and returns a text without one unchanged. The value is not
// searched again, so a host name that holds "%1%" itself does no harm.
std::string ReplacePlaceholder(std::string text, const std::string& value) {
    const std::string placeholder = "%1%";
    const size_t at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
    return text;
}

// Gives null for a null record, for one without an annex and for one whose controller is of
// another class, so callers can skip records that have no window of this kind.
TransferWindowController* ControllerOfRecord(TransferWindow* w) {
    if (!w || !w->mAnnex)
        return nullptr;
    return dynamic_cast<TransferWindowController*>(w->mAnnex->controller.get());
}

// A static inside the function is made at first use, so it can be set at any time during start-up.
// While it is empty, NameEdited sends the rename command itself.
TransferWindowController::RenameRoutine& RenameRoutineSlot() {
    static TransferWindowController::RenameRoutine routine;
    return routine;
}

} // namespace

const char* ListingColumnIdentifier(ListingColumn column) {
    return kColumns[int(column)].identifier;
}

CodedItemSortDescriptor ListingColumnPrototype(ListingColumn column) {
    return kColumns[int(column)].prototype;
}

// Compares the comparison alone and ignores the direction, so a descending Name sort still finds
// the Name column. None means the order belongs to no column, and SetSortDescriptors then leaves
// the header and the stored choice alone.
boost::optional<ListingColumn> ListingColumnForDescriptor(const CodedItemSortDescriptor& descriptor) {
    for (int column = 0; column < kListingColumnCount; ++column)
        if (kColumns[column].prototype.comparison == descriptor.comparison)
            return ListingColumn(column);
    return boost::none;
}

// A byte count appears only for an entry of code 3 with a size of 0 or more. The test for a
// negative size has to come before the conversion to unsigned, which would turn -1 into an
// enormous count.
std::string ListingSizeText(const CodedItem& item) {
    if (item.size() < 0 || item.code() != 3)
        return "-";
    return short_friendly_byte_count(UInt64(item.size()));
}

// A date of 0 stands for no date and leaves the cell blank.
std::string ListingDateText(const CodedItem& item) {
    return item.ldate() == 0 ? std::string() : date_std_string(item.ldate(), true);
}

// Returns how much of the name to select, in UTF-16 units as QLineEdit counts them, though the
// search for the dot works on UTF-8 bytes. In "résumé.pdf" the dot is at byte 8 but 6 units are
// selected. Folders, names without a dot and names such as ".profile" are selected whole, and so
// is "Mr. Smith", because white space after the last dot means it starts no extension.
int RenameSelectionLength(const std::string& name, bool folder) {
    const int whole = int(QString::fromStdString(name).size());
    const std::string::size_type dot = name.rfind('.');
    if (folder || dot == std::string::npos || dot == 0 ||
        name.find_first_of(" \t\r\n", dot) != std::string::npos)
        return whole;
    std::string::size_type base = dot;
    // Compressed tar archives keep both extensions, as the file managers treat them.
    static const char* const kCompressions[] = {"gz", "bz2", "xz", "zst", "lz", "lzma", "Z"};
    // For "archive.tar.gz" the last dot is at 11 and ".tar" starts at 7, so "archive" is selected.
    // The test that dot is above 4 comes first because the positions are unsigned, and subtracting
    // 4 from a smaller one would wrap around. The comparison is exact, so "GZ" does not count.
    const std::string extension = name.substr(dot + 1);
    for (const char* compression : kCompressions)
        if (extension == compression && dot > 4 && name.compare(dot - 4, 4, ".tar") == 0 && dot - 4 > 0)
            base = dot - 4;
    return int(QString::fromStdString(name.substr(0, base)).size());
}

namespace {

// The Name column's editor: the entry's name, its base name selected.
class NameEditDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        QStyledItemDelegate::setEditorData(editor, index);
        auto* field = qobject_cast<QLineEdit*>(editor);
        if (!field)
            return;
        field->setObjectName(QStringLiteral("nameEditor"));
        // Measured once here and captured by value, so the delayed selection below does not need
        // the model index, which may no longer be valid by then.
        const int length = RenameSelectionLength(index.data(Qt::EditRole).toString().toStdString(),
                                                 index.data(kListingFolderRole).toBool());
        field->setSelection(0, length);
        // The view selects all of an editor's text once it has opened it.
        QMetaObject::invokeMethod(
            field, [field, length] { field->setSelection(0, length); }, Qt::QueuedConnection);
    }
};

} // namespace

// The table's model: the controller's rows.
class ListingTableModel : public QAbstractTableModel {
public:
    // The model keeps no copy of the rows: each question from the table goes to the controller and
    // its listing. After a change to the listing or the hidden set the table therefore has to be
    // told, by Reload or RowChanged.
    explicit ListingTableModel(TransferWindowController& controller) : mController(controller) {}

    // A reset also makes the table drop its selection, which is why the controller calls this
    // through ReloadKeepingSelection.
    void Reload() {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override {
        // Qt asks for the children of a cell through the same call. A valid parent has to report
        // none, as the table is flat.
        return parent.isValid() ? 0 : mController.ShownItemCount();
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : kListingColumnCount;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= kListingColumnCount)
            return QVariant();
        if (role == Qt::DisplayRole)
            return QString::fromStdString(
                Localize(kColumns[section].identifier, "Transfer window file list column title"));
        // A click on a new column starts with its prototype's direction.
        if (role == Qt::InitialSortOrderRole)
            return int(kColumns[section].prototype.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        return QVariant();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Looks the entry up again for each cell and role. A row past the shown ones gives null
        // and an empty cell.
        const CodedItemPtr item = mController.CodedItemForRowIndex(index.row());
        if (!item)
            return QVariant();
        // Exceptions must not travel through Qt's painting and event code, so a cell whose text or
        // icon fails is logged and shown empty.
        try {
            if (role == Qt::EditRole && ListingColumn(index.column()) == ListingColumn::Name)
                return QString::fromStdString(item->name());
            // Answered for whichever column is asked, so the name editor can tell a folder, whose
            // name is selected whole.
            if (role == kListingFolderRole)
                return item->code() == kCodedFolder;
            if (role == Qt::DisplayRole) {
                switch (ListingColumn(index.column())) {
                case ListingColumn::Name:
                    return QString::fromStdString(item->name());
                case ListingColumn::Kind:
                    return QString::fromStdString(item->kind());
                case ListingColumn::Size:
                    return QString::fromStdString(ListingSizeText(*item));
                case ListingColumn::Date:
                    return QString::fromStdString(ListingDateText(*item));
                }
            }
            // ResponsiveDateDelegate is set up with this role and gets the plain date number here,
            // while the display role gives a finished text.
            if (role == kListingDateRole && ListingColumn(index.column()) == ListingColumn::Date)
                return qlonglong(item->ldate());
            if (role == Qt::DecorationRole && ListingColumn(index.column()) == ListingColumn::Name) {
                if (const boost::optional<Utilities::Icon> icon = item->icon())
                    return IconToQIcon(*icon);
            }
            if (role == Qt::TextAlignmentRole && ListingColumn(index.column()) == ListingColumn::Size)
                return int(Qt::AlignRight | Qt::AlignVCenter);
        } catch (...) {
            LogCurrentException();
        }
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = QAbstractTableModel::flags(index);
        if (ListingColumn(index.column()) == ListingColumn::Name)
            flags |= Qt::ItemIsEditable;
        if (index.isValid())
            flags |= Qt::ItemIsDragEnabled;
        return flags;
    }
    // True means only that the text was taken over. The table keeps showing the listing's name,
    // which changes when the listing does, and NameEdited decides whether a rename is sent at all.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || ListingColumn(index.column()) != ListingColumn::Name)
            return false;
        mController.NameEdited(index.row(), value.toString().toStdString());
        return true;
    }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, kListingColumnCount - 1)); }

private:
    TransferWindowController& mController;
};

// The window: its close asks the controller.
class TransferWindowMainWindow : public QMainWindow {
public:
    // Cleared by the controller's destructor, since the window can outlive its controller. A
    // window without one closes without asking.
    QPointer<TransferWindowController> controller;

protected:
    void closeEvent(QCloseEvent* event) override {
        // When CloseRequested agrees, the controller may already be destroyed, so nothing after
        // this test may use it.
        if (controller && !controller->CloseRequested()) {
            event->ignore();
            return;
        }
        event->accept();
    }
};

TransferWindowController::TransferWindowController()
    : TransferWindowControllerBase(Platform::RunLoop::Current(), Platform::RunLoop::Modes::DefaultOnly),
      mUi(std::make_unique<Ui::TransferWindowController>()), mWindow(new TransferWindowMainWindow),
      mModel(std::make_unique<ListingTableModel>(*this)) {
    mWindow->controller = this;
    // The window must not delete itself on closing, because the controller's destructor still
    // takes it apart and then schedules its deletion.
    mWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mUi->setupUi(mWindow);
    SetControlledWindow(mWindow);
    // Even an empty title gets Qt's "[*]" mark, so the window has a place for the edited state
    // from the start.
    SetTitle(std::string());

    QTableView* table = mUi->fileListTableView;
    table->setModel(mModel.get());
    // The table's filter catches the keys that move, preview and open items; the one on the
    // content view follows the pointer entering and leaving for the busy cursor. Both end in
    // eventFilter.
    table->installEventFilter(this);
    mUi->contentView->installEventFilter(this);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    table->setColumnWidth(int(ListingColumn::Name), 260);
    table->setColumnWidth(int(ListingColumn::Kind), 220);
    table->setColumnWidth(int(ListingColumn::Size), 80);
    table->setItemDelegateForColumn(int(ListingColumn::Date),
                                    new ResponsiveDateDelegate(kListingDateRole, table));
    table->setItemDelegateForColumn(int(ListingColumn::Name), new NameEditDelegate(table));
    // The table's own sorting stays off, as the model cannot sort. The header's signal leads to
    // SetSortDescriptors, which sorts the listing itself.
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            &TransferWindowController::SortIndicatorChanged);
    // setModel gives the table a new selection model, so this connection has to come after it;
    // made earlier, it would listen to one the table no longer uses.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TransferWindowController::TableSelectionChanged);

    connect(mUi->searchField, &QLineEdit::textChanged, this,
            [this](const QString& text) { SetSearchFilter(text.toStdString()); });
    connect(mUi->hideFindPanelButton, &QToolButton::clicked, this, &TransferWindowController::HideFindPanel);
    // Find (Ctrl+F) shows the find panel; Escape in its field hides it again.
    auto* find =
        new QAction(QString::fromStdString(Localize("Find…", "Transfer window find command")), mWindow);
    find->setObjectName(QStringLiteral("findAction"));
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    mWindow->addAction(find);
    connect(find, &QAction::triggered, this, &TransferWindowController::ShowFindPanel);
    auto* hide = new QShortcut(QKeySequence(Qt::Key_Escape), mUi->searchField);
    // With this context Escape hides the panel only while the search field has the focus;
    // elsewhere in the window the key keeps its other uses.
    hide->setContext(Qt::WidgetShortcut);
    connect(hide, &QShortcut::activated, this, &TransferWindowController::HideFindPanel);
    // Zoom in and out (Ctrl++, also Ctrl+= for keyboards with + on a shifted key; Ctrl+-) and back
    // to the unscaled window (Ctrl+0).
    const struct {
        const char* name;
        const char* title;
        QList<QKeySequence> keys;
        void (TransferWindowController::*command)();
    } scales[] = {
        {"increaseContentScaleAction",
         "Zoom In",
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         &TransferWindowController::IncreaseContentScale},
        {"decreaseContentScaleAction",
         "Zoom Out",
         {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
         &TransferWindowController::DecreaseContentScale},
        {"resetContentScaleAction",
         "Actual Size",
         {QKeySequence(Qt::CTRL | Qt::Key_0)},
         &TransferWindowController::ResetContentScale},
    };
    for (const auto& scale : scales) {
        auto* action = new QAction(
            QString::fromStdString(Localize(scale.title, "Transfer window content scale command")), mWindow);
        action->setObjectName(QString::fromLatin1(scale.name));
        action->setShortcuts(scale.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        mWindow->addAction(action);
        connect(action, &QAction::triggered, this, scale.command);
        mContentScaleActions.push_back(action);
    }
    mUi->refreshButton->setIcon(mWindow->style()->standardIcon(QStyle::SP_BrowserReload));
    connect(mUi->refreshButton, &QToolButton::clicked, this,
            [this] { mActions->Trigger(TransferWindowCommand::Refresh); });
    // The status pane's texts keep their places: the lock keeps its room while hidden, the item
    // count and the listing time are as wide as their texts, and the status lines take the rest.
    const int lock =
        mWindow->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, mUi->securityIconImageView);
    mUi->securityIconImageView->setFixedSize(lock, lock);
    QSizePolicy lockPolicy = mUi->securityIconImageView->sizePolicy();
    lockPolicy.setRetainSizeWhenHidden(true);
    mUi->securityIconImageView->setSizePolicy(lockPolicy);
    mUi->securityIconImageView->hide();
    // The item count and the listing time stand on the first status line's baseline, whether a
    // second line shows or not, and apart from the status lines by two characters' room.
    for (QLabel* label : {mUi->itemCountTextField, mUi->asOfTextField}) {
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    mUi->statusLayout->setSpacing(2 * mWindow->fontMetrics().averageCharWidth());
    mUi->statusLayout->setStretchFactor(mUi->statusLinesLayout, 1);

    SetShouldScaleContent(table, true);
    // A row is as high as the taller of the text and the icon, plus 4. A font 17 high with icons
    // of 16 gives 21; a view with no icon size of its own is reckoned at 16.
    SetDefaultRowHeightProvider(table, [](QAbstractItemView* view) {
        return std::max(view->fontMetrics().height(),
                        view->iconSize().isValid() ? view->iconSize().height() : 16) +
               4;
    });
    InitializeContentScaling(mUi->contentView);
    UpdateContentScale(DefaultTransferWindowConentScale.Get());
    // mActions and mDragDrop are made last, so anything above that changes the selection or
    // refreshes the toolbar runs without them. TableSelectionChanged, UpdateToolbar and
    // PerformWindowCommand test for that.
    InstallActions();
    mDragDrop = std::make_unique<TransferWindowDragDrop>(*this);
}

// The menus, the toolbar, the contextual menu and the openings by double-click.
void TransferWindowController::InstallActions() {
    mActions = std::make_unique<TransferWindowActions>(*this);
    InstallApplicationMenus(*mUi->menuBar, mActions->MenuBarMenus(mWindow), true);
    // The toolbar's commands with the style's images, then the download mode and upload format.
    const std::map<TransferWindowCommand, QStyle::StandardPixmap> images = {
        {TransferWindowCommand::GoBack, QStyle::SP_ArrowBack},
        {TransferWindowCommand::GoToParent, QStyle::SP_FileDialogToParent},
        {TransferWindowCommand::Get, QStyle::SP_ArrowDown},
        {TransferWindowCommand::Put, QStyle::SP_ArrowUp},
        {TransferWindowCommand::Edit, QStyle::SP_FileDialogContentsView},
        {TransferWindowCommand::DeleteSelected, QStyle::SP_TrashIcon},
        {TransferWindowCommand::WebView, QStyle::SP_DesktopIcon},
    };
    mUi->toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (TransferWindowCommand command : TransferWindowToolbarCommands()) {
        QAction* action = mActions->ToolbarAction(command);
        // A toolbar command missing from the map is still added, with its title and no image.
        const auto image = images.find(command);
        if (image != images.end())
            action->setIcon(mWindow->style()->standardIcon(image->second));
        mUi->toolBar->addAction(action);
    }
    // Comes after the loop so that the browser's icon replaces the general image just set for
    // WebView.
    SetWebViewToolbarItemImage();
    mActions->DownloadModeToolbarItem()->setIcon(
        mWindow->style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    mActions->UploadFormatToolbarItem()->setIcon(
        mWindow->style()->standardIcon(QStyle::SP_FileDialogInfoView));
    for (QAction* item : {mActions->DownloadModeToolbarItem(), mActions->UploadFormatToolbarItem()}) {
        mUi->toolBar->addAction(item);
        // The toolbar makes a button for an action when it is added, so the button can be looked
        // up only now. InstantPopup opens the menu at a plain click, as these items have no
        // command of their own.
        if (auto* button = qobject_cast<QToolButton*>(mUi->toolBar->widgetForAction(item)))
            button->setPopupMode(QToolButton::InstantPopup);
    }
    // The pop-ups of the recent folders and of the path.
    const struct {
        QMenu* menu;
        const char* title;
        const char* comment;
        QStyle::StandardPixmap image;
    } popUps[] = {
        {mActions->RecentFoldersMenu(), "Recent", "Transfer window toolbar: recent folders pop-up",
         QStyle::SP_DirLinkIcon},
        {mActions->PathMenu(), "Path", "Transfer window toolbar: path pop-up", QStyle::SP_DirIcon},
    };
    for (const auto& popUp : popUps) {
        QAction* item = mUi->toolBar->addAction(mWindow->style()->standardIcon(popUp.image),
                                                QString::fromStdString(Localize(popUp.title, popUp.comment)));
        // The name is derived from the menu's object name with "Item" added, so renaming a menu
        // renames its toolbar item too.
        item->setObjectName(popUp.menu->objectName() + QStringLiteral("Item"));
        item->setMenu(popUp.menu);
        if (auto* button = qobject_cast<QToolButton*>(mUi->toolBar->widgetForAction(item)))
            button->setPopupMode(QToolButton::InstantPopup);
    }
    QTableView* table = mUi->fileListTableView;
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &TransferWindowController::ShowContextualMenu);
    // The signal does not carry the modifier keys, so Ctrl is read from the keyboard state while
    // the double-click is being handled.
    connect(table, &QAbstractItemView::doubleClicked, this,
            [this] { mActions->DoubleClick(QGuiApplication::keyboardModifiers() & Qt::ControlModifier); });
    ValidateCommands();
}

void TransferWindowController::SetWebViewToolbarItemImage() {
    // Without a browser icon the image already on the item stays, be it the general one or the
    // browser icon found before.
    if (const boost::optional<Utilities::Icon> browser = default_browser_icon())
        mActions->ToolbarAction(TransferWindowCommand::WebView)->setIcon(IconToQIcon(*browser));
}

void TransferWindowController::RefreshToolbars() {
    // Goes by the windows Qt knows and skips a window whose controller is gone but which has not
    // yet been deleted.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<TransferWindowMainWindow*>(widget))
            if (window->controller)
                window->controller->SetWebViewToolbarItemImage();
}

void TransferWindowController::ShowContextualMenu(const QPoint& position) {
    QTableView* table = mUi->fileListTableView;
    const QModelIndex index = table->indexAt(position);
    // The table speaks of rows and the actions of listing indexes, so the click is translated
    // here; -1 marks empty space. With the first entry hidden, a click on row 0 passes index 1.
    const int clicked = index.isValid() ? CodedNameIndexForRowIndex(index.row()) : -1;
    QMenu menu(mWindow);
    mActions->PopulateContextualMenu(menu, clicked);
    if (menu.isEmpty())
        return;
    // The window's wake-up waits while the menu tracks, as in a modal dialog.
    Platform::RunLoop::ModalSession modal(Platform::RunLoop::Main());
    menu.exec(table->viewport()->mapToGlobal(position));
}

// Carries out the commands that need this window's own sheets, panels or pasteboard;
// TransferWindowActions calls it with the items already chosen. The record can be null, so each
// case that opens something on the record tests it first.
void TransferWindowController::PerformWindowCommand(TransferWindowCommand command,
                                                    const std::set<int>& items) {
    TransferWindow* w = Tw();
    switch (command) {
    case TransferWindowCommand::Copy:
    case TransferWindowCommand::CopyAlternative:
        if (mDragDrop)
            mDragDrop->Copy(items, command == TransferWindowCommand::CopyAlternative);
        break;
    case TransferWindowCommand::Paste:
        if (mDragDrop)
            mDragDrop->Paste();
        break;
    // This command arrives here only to close the preview; showing it is not the window's part.
    case TransferWindowCommand::QuickLook:
        CloseQuickLookPanel();
        break;
    case TransferWindowCommand::Help:
        QuarnController::Shared().DisplayHelpAnchor("Windows:TransferWindow");
        break;
    case TransferWindowCommand::GoToFolder:
        if (w)
            ShowGoToFolderSheet(w);
        break;
    case TransferWindowCommand::NewFolder:
        if (w)
            ShowNewFolderSheet(w);
        break;
    case TransferWindowCommand::Rename:
        // One name can be edited at a time, so no item or several items do nothing.
        if (items.size() == 1)
            EditNameAtIndex(*items.begin());
        break;
    case TransferWindowCommand::GetInfo:
        if (w)
            ShowInfoOnceListed(items);
        break;
    case TransferWindowCommand::SendFTPCommands:
        if (w)
            ShowSendFTPCommandSheet(w);
        break;
    case TransferWindowCommand::NewShortcut:
        // The editor adds to the shortcuts window only; seeded from this window, never with its password.
        if (auto* shortcuts = ShortcutsBookmarkWindowIfMade())
            Deprecated::change_bookmark(w, items, shortcuts, 0, true);
        break;
    case TransferWindowCommand::SaveShortcut:
        // The legacy URL-list file of the selection, or of the window's folder.
        BeginSaveShortcutSheet(*this, items);
        break;
    default:
        // The window's other commands come with their sheets and the pasteboard.
        break;
    }
}

// The commands, then the refresh button, which works while the window may start commands.
void TransferWindowController::ValidateCommands() {
    mActions->Validate();
    // Refresh acts on the window and not on items, so the inputs are computed for an empty set.
    mUi->refreshButton->setEnabled(TransferWindowMayStart(ValidationInputsFor(Tw(), {}, false)));
}

void TransferWindowController::UpdateToolbar() {
    // The session code can call this while the window is still being built, before the actions
    // exist.
    if (mActions)
        ValidateCommands();
}

void TransferWindowController::WindowDidLoad() {
    // ShowWindow calls this each time, but the work is done once, and only when a record is there.
    // Without the record the stored sort order would have no listing to apply to, so mLoaded stays
    // false and a later call tries again.
    if (mLoaded || !Tw())
        return;
    mLoaded = true;
    mSelected.clear();
    mSelectedItems.clear();
    RestoreSortOrder();
}

TransferWindowController::~TransferWindowController() {
    // The record is going: nothing the table still reports reaches it.
    SetTw(nullptr);
    if (mWindow) {
        // Disconnected before the model is taken away below, as that alters the selection and the
        // header and would call back into a half-destroyed controller.
        QObject::disconnect(mUi->fileListTableView->selectionModel(), nullptr, this, nullptr);
        QObject::disconnect(mUi->fileListTableView->horizontalHeader(), nullptr, this, nullptr);
        // The window may outlive this (a close deletes it later); the table lets go of the model.
        mUi->fileListTableView->removeEventFilter(this);
        // The model belongs to this controller and dies with it, while the window lives on until
        // the event loop deletes it. A table still holding the model would then use freed memory.
        mUi->fileListTableView->setModel(nullptr);
        mWindow->controller = nullptr;
        mWindow->hide();
        mWindow->deleteLater();
    }
}

QMainWindow* TransferWindowController::Window() const {
    return mWindow;
}
QTableView* TransferWindowController::FileListTableView() const {
    return mUi->fileListTableView;
}
QToolBar* TransferWindowController::ToolBar() const {
    return mUi->toolBar;
}
QMenuBar* TransferWindowController::MenuBar() const {
    return mUi->menuBar;
}
QLabel* TransferWindowController::StatusTextField() const {
    return mUi->statusTextField;
}
QLabel* TransferWindowController::Status2TextField() const {
    return mUi->status2TextField;
}
QProgressBar* TransferWindowController::ProgressIndicator() const {
    return mUi->progressIndicator;
}

// Counts the hidden entries too; ShownItemCount is the number of table rows. A missing record or
// listing counts as 0.
int TransferWindowController::ListingCount() const {
    return Tw() && Tw()->location.file_list ? Tw()->location.file_list->Count() : 0;
}

// Mapping

int TransferWindowController::RowIndexForCodedNameIndex(int index) const {
    return mRows.RowForIndex(index);
}

int TransferWindowController::CodedNameIndexForRowIndex(int row, int hint) const {
    return mRows.IndexForRow(row, ListingCount(), hint);
}

std::set<int> TransferWindowController::CodedNameIndexesForRowIndexes(const std::set<int>& rows) const {
    return mRows.IndexesForRows(rows, ListingCount());
}

CodedItemPtr TransferWindowController::CodedItemForRowIndex(int row) const {
    // Past the last row only hidden entries are left.
    if (!Tw() || !Tw()->location.file_list || row < 0 || row >= ShownItemCount())
        return CodedItemPtr();
    // The listing counts its entries from 1, while the indexes used in this class start at 0,
    // hence the added 1. Row 0 with the first entry hidden is index 1 and therefore ItemAt(2).
    return Tw()->location.file_list->ItemAt(CodedNameIndexForRowIndex(row) + 1);
}

CodedFFname TransferWindowController::CodedNameForRowIndex(int row) const {
    CodedFFname entry;
    if (const CodedItemPtr item = CodedItemForRowIndex(row))
        item->toCodedFFname(&entry);
    return entry;
}

// Asks the table itself, in rows; mSelected holds the same selection as listing indexes and is
// brought up to date by TableSelectionChanged.
std::set<int> TransferWindowController::SelectedRowIndexes() const {
    std::set<int> rows;
    for (const QModelIndex& index : mUi->fileListTableView->selectionModel()->selectedRows())
        rows.insert(index.row());
    return rows;
}

int TransferWindowController::ShownItemCount() const {
    return Tw() && Tw()->location.file_list ? mRows.RowCount(ListingCount()) : 0;
}

int TransferWindowController::SelectedItemCount() const {
    return int(SelectedRowIndexes().size());
}

// Filter

void TransferWindowController::SetSearchFilter(const boost::optional<std::string>& filter) {
    mFilter = filter;
    UpdateFilter();
}

// Without a filter nothing is hidden. With one, an entry is hidden when NameContains does not find
// the filter's text in it.
bool TransferWindowController::ShouldHideCodedNameAtIndex(int index) const {
    if (!mFilter || !Tw() || !Tw()->location.file_list)
        return false;
    return !Tw()->location.file_list->NameContains(index + 1, *mFilter);
}

// The order matters: the hidden set changes first, the table is then reloaded from it, and the
// item count is written last, when the number of shown rows is right.
void TransferWindowController::RefilterCodedNamesAtIndexes(const std::set<int>& indexes) {
    mRows.Refilter(indexes, [this](int index) { return ShouldHideCodedNameAtIndex(index); });
    ReloadKeepingSelection();
    if (Tw())
        UpdateItemCountText(Tw());
}

void TransferWindowController::UpdateFilter() {
    std::set<int> all;
    // Indexes are added in ascending order with the end as hint, which keeps building the set
    // linear for long listings.
    for (int index = 0, count = ListingCount(); index < count; ++index)
        all.insert(all.end(), index);
    RefilterCodedNamesAtIndexes(all);
}

void TransferWindowController::ShowFindPanel() {
    mUi->searchPanel->show();
    // Hiding the panel drops the filter but leaves the text in the field, so the old search takes
    // effect again when the panel is shown.
    SetSearchFilter(mUi->searchField->text().toStdString());
    mUi->searchField->setFocus(Qt::ShortcutFocusReason);
}

void TransferWindowController::HideFindPanel() {
    mUi->searchPanel->hide();
    SetSearchFilter(boost::none);
}

// Listing changes

void TransferWindowController::InsertCodedNamesAtIndexes(const std::set<int>& indexes) {
    // The indexes are positions in the listing as it is after the insertion. Taken in ascending
    // order, each one is already right when its turn comes; with 1 and 2 new and old index 1
    // hidden, the hidden entry moves to 2 and then to 3.
    for (int index : indexes)
        mRows.Inserted(index);
    RefilterCodedNamesAtIndexes(indexes);
    ShowInfoOnceItsEntriesAreListed();
}

void TransferWindowController::RemoveCodedNamesAtIndexes(const std::set<int>& indexes) {
    // The indexes refer to the listing before the removal, so the highest goes first and the lower
    // ones stay valid. Removing 1 and 3 in ascending order would take out the old entry 4 in place
    // of 3.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        mRows.Removed(*it);
    ReloadKeepingSelection();
    if (Tw())
        UpdateItemCountText(Tw());
}

void TransferWindowController::ReloadCodedNames() {
    // A whole new listing: what the filter hid named the old one's entries.
    if (mFilter)
        UpdateFilter();
    else
        ReloadKeepingSelection();
    ShowInfoOnceItsEntriesAreListed();
}

void TransferWindowController::ShowInfoOnceItsEntriesAreListed() {
    // A refresh empties the listing first; its entries then come in as the server sends them.
    if (mInfoAfterListing.empty() || !Tw() || !Tw()->location.file_list)
        return;
    std::set<int> indexes;
    for (const std::string& name : mInfoAfterListing) {
        // Find counts from 1, so a result below 1 means the entry has not come in yet. The names
        // stay stored and the next change to the listing tries again.
        const int found = Tw()->location.file_list->Find(name.c_str(), true);
        if (found < 1)
            return;
        indexes.insert(found - 1);
    }
    // Emptied before the window opens, so that the entries still coming in do not open it a second
    // time.
    mInfoAfterListing.clear();
    ShowInfoWindow(Tw(), indexes);
}

// Opens the info window at once, or first refreshes the listing when a chosen entry lacks facts
// that the server does give for others. The caller makes sure that there is a record.
void TransferWindowController::ShowInfoOnceListed(const std::set<int>& items) {
    TransferWindow* const w = Tw();
    // A new request replaces one still waiting for its entries.
    mInfoAfterListing.clear();
    std::vector<std::string> names;
    bool lacking = false;
    TransferWindowSelectionIterator selection(w, items);
    CodedFFname entry;
    while (selection.Next(nullptr, &entry)) {
        names.emplace_back(entry.name);
        lacking = lacking || lacks_listed_facts(entry);
    }
    // A server whose listings never tell them is not asked again and again.
    bool told = false;
    // One entry that has the facts proves that the server tells them, so the search ends there. If
    // the chosen entries lack nothing, the search is skipped, told stays false and the window
    // opens below.
    if (lacking && w->location.file_list)
        for (int index = 1; index <= w->location.file_list->Count() && !told; ++index) {
            w->location.file_list->Get(index, &entry);
            told = !lacks_listed_facts(entry);
        }
    if (!told || !IsIdleConnectedWindow(w)) {
        ShowInfoWindow(w, items);
        return;
    }
    // Stored as names, because a refresh replaces the entries and may move them, and stored before
    // the refresh is started, because the entries may arrive during it.
    mInfoAfterListing = names;
    mActions->Trigger(TransferWindowCommand::Refresh);
}

void TransferWindowController::ReloadKeepingSelection() {
    // The selected entries are found again by identity: the listing has changed under their
    // indexes.
    const std::vector<CodedItemPtr> selectedItems = mSelectedItems;
    // Keeps the reset from reaching TableSelectionChanged, which would take the emptied table for
    // the user's choice and clear mSelected and mSelectedItems.
    mSelecting = true;
    mModel->Reload();
    mSelecting = false;
    std::set<int> indexes;
    if (!selectedItems.empty() && Tw() && Tw()->location.file_list) {
        // Keyed by the entry object and not by its name, so an entry that the listing has replaced
        // by a new object is no longer selected. The map makes this one pass over the listing
        // rather than one for each selected entry.
        std::unordered_map<const CodedItem*, int> positions;
        const CodedFFnameList& list = *Tw()->location.file_list;
        for (int index = 0; index < list.Count(); ++index)
            positions.emplace(list.ItemAt(index + 1).get(), index);
        for (const CodedItemPtr& item : selectedItems) {
            const auto found = positions.find(item.get());
            if (found != positions.end())
                indexes.insert(found->second);
        }
    }
    SelectListingIndexes(indexes);
}

// The one place that sets the table's selection. Hidden indexes are left out, so an entry that the
// filter hides loses its selection and does not get it back when the filter is lifted.
void TransferWindowController::SelectListingIndexes(const std::set<int>& indexes) {
    QItemSelection selection;
    for (int index : indexes)
        if (!mRows.IsHidden(index)) {
            const int row = mRows.RowForIndex(index);
            selection.select(mModel->index(row, 0), mModel->index(row, kListingColumnCount - 1));
        }
    // The table's own notice is held back and given by hand afterwards, so that observers hear
    // exactly once, even when the rows are the same but their indexes have changed.
    mSelecting = true;
    mUi->fileListTableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    mSelecting = false;
    TableSelectionChanged();
}

// Selection

void TransferWindowController::TableSelectionChanged() {
    if (mSelecting)
        return;
    // The indexes are good until the listing changes; the entries collected below outlive that and
    // let ReloadKeepingSelection find them again. The two must always be set together.
    mSelected = CodedNameIndexesForRowIndexes(SelectedRowIndexes());
    mSelectedItems.clear();
    if (Tw() && Tw()->location.file_list)
        for (int index : mSelected)
            if (const CodedItemPtr item = Tw()->location.file_list->ItemAt(index + 1))
                mSelectedItems.push_back(item);
    if (Tw())
        SelectionDidChange(Tw());
    if (mActions)
        ValidateCommands();
}

// Adds to the selection or replaces it. Indexes that are out of range or hidden are skipped, so
// without extend a set that holds nothing else clears the selection.
void TransferWindowController::SelectCodedNamesAtIndexes(const std::set<int>& indexes, bool extend) {
    std::set<int> selected = extend ? mSelected : std::set<int>();
    int last = -1;
    for (int index : indexes)
        if (index >= 0 && index < ListingCount() && !mRows.IsHidden(index)) {
            selected.insert(index);
            last = index;
        }
    SelectListingIndexes(selected);
    // The entry with the highest index becomes the current one, where the arrow keys go on from.
    // NoUpdate keeps that from changing the selection just made.
    if (last >= 0)
        mUi->fileListTableView->selectionModel()->setCurrentIndex(mModel->index(mRows.RowForIndex(last), 0),
                                                                  QItemSelectionModel::NoUpdate);
}

void TransferWindowController::DeselectCodedNamesAtIndexes(const std::set<int>& indexes) {
    std::set<int> selected = mSelected;
    for (int index : indexes)
        selected.erase(index);
    // Reselects only if something was really taken away, which spares the observers a needless
    // notice.
    if (selected != mSelected)
        SelectListingIndexes(selected);
}

void TransferWindowController::ScrollCodedNameToVisible(int index) {
    const int rows = ShownItemCount();
    if (rows == 0 || index < 0)
        return;
    // A hidden entry leads to the row after it, and the limit covers hidden entries at the end:
    // with the last of 5 hidden, index 4 would be row 4, but the last row is 3.
    mUi->fileListTableView->scrollTo(mModel->index(std::min(mRows.RowForIndex(index), rows - 1), 0));
}

// Sorting

void TransferWindowController::SortIndicatorChanged(int section, Qt::SortOrder order) {
    if (section < 0 || section >= kListingColumnCount)
        return;
    // The column supplies the comparison and the header the direction; the prototype's own
    // direction is replaced.
    CodedItemSortDescriptor descriptor = kColumns[section].prototype;
    descriptor.ascending = order == Qt::AscendingOrder;
    SetSortDescriptors({descriptor});
}

void TransferWindowController::SetSortDescriptors(const CodedItemSortDescriptors& descriptors) {
    if (!Tw() || !Tw()->location.file_list)
        return;
    // The selection follows its entries (ReloadKeepingSelection), the hidden set is made again
    // for the new order.
    Tw()->location.file_list->SetSortDescriptors(descriptors);
    // Sorting moves the entries but not the hidden indexes, so the filter has to run over the
    // whole listing again. It also reloads the table.
    UpdateFilter();
    if (descriptors.empty())
        return;
    const boost::optional<ListingColumn> column = ListingColumnForDescriptor(descriptors.front());
    if (!column)
        return;
    QHeaderView* header = mUi->fileListTableView->horizontalHeader();
    // Setting the indicator would otherwise emit sortIndicatorChanged, and SortIndicatorChanged
    // would call back into this method and sort again.
    const QSignalBlocker blocker(header);
    header->setSortIndicator(int(*column),
                             descriptors.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // A choice that cannot be stored is logged; the sort already made stands.
    try {
        SortColumnStorage().Write(ListingColumnIdentifier(*column));
        SortAscendingStorage().Write(descriptors.front().ascending);
    } catch (...) {
        LogCurrentException();
    }
}

void TransferWindowController::RestoreSortOrder() {
    // Name ascending is what remains when nothing is stored, the stored column is unknown or the
    // preferences cannot be read.
    CodedItemSortDescriptor descriptor = kColumns[int(ListingColumn::Name)].prototype;
    boost::optional<std::string> stored;
    boost::optional<bool> ascending;
    try {
        stored = SortColumnStorage().Read();
        ascending = SortAscendingStorage().Read();
    } catch (...) {
        LogCurrentException();
    }
    bool known = false;
    for (const ColumnInfo& column : kColumns)
        if (stored && *stored == column.identifier) {
            descriptor = column.prototype;
            known = true;
        }
    // A stored direction counts only together with a known column. "Size" with no direction stored
    // sorts descending, as its prototype says.
    if (known && ascending)
        descriptor.ascending = *ascending;
    SetSortDescriptors({descriptor});
}

// Keyboard

bool TransferWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mUi->fileListTableView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Tab would normally move within the table or to another widget, so it is used up here.
        // With Ctrl or Alt held it is left to Qt.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            TabToNextItem(false);
            return true;
        }
        // Qt reports Shift-Tab as a key of its own, so the backward step is not a matter of
        // testing Shift above.
        if (key->key() == Qt::Key_Backtab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            TabToNextItem(true);
            return true;
        }
        // When SpaceBarPreviews has nothing to do, the key goes on to the table. The keypad flag
        // is the only modifier ignored; with Shift or Ctrl the space bar is not ours.
        if (key->key() == Qt::Key_Space && !(key->modifiers() & ~Qt::KeypadModifier) && SpaceBarPreviews())
            return true;
        if (key->key() == Qt::Key_Down && (key->modifiers() & Qt::ControlModifier) && mActions) {
            mActions->CommandDownArrow();
            return true;
        }
    }
    // While the pointer is over the window's content, the cursor shows whether its session works.
    if (watched == mUi->contentView && Tw()) {
        if (event->type() == QEvent::Enter)
            TakeBusyCursor(Tw());
        else if (event->type() == QEvent::Leave)
            ReleaseBusyCursor(Tw());
    }
    // Enter and Leave are observed and not used up, so the content view still handles them.
    return QObject::eventFilter(watched, event);
}

bool TransferWindowController::QuickLookShowing() const {
    return IsQuickLookPanelShowing();
}

bool TransferWindowController::SpaceBarPreviews() {
    TransferWindow* w = Tw();
    if (!w || !w->location.file_list || !mActions)
        return false;
    // A preview needs a connection, and an idle session unless PowerUserAsync lets commands run
    // beside a working one.
    const bool mayPreview = w->quarn_state != NOT_CONNECTED &&
                            (PowerUserAsync.Get() || w->quarn_state == IDLE || w->quarn_state == IDLE_DISC);
    const TransferWindowSelectionState selection = ComputeSelectionState(w, mSelected);
    if (!selection.has_folder && selection.non_empty && mayPreview) {
        // Toggles, as the command does: the preview shown closes.
        mActions->Perform(TransferWindowCommand::QuickLook, mSelected);
        return true;
    }
    // With nothing selected the space bar selects the first row, so that a second press can
    // preview it. A selection that holds a folder matches neither case and returns false.
    if (!selection.non_empty && ShownItemCount() > 0) {
        SelectCodedNamesAtIndexes({CodedNameIndexForRowIndex(0)}, false);
        return true;
    }
    return false;
}

// Moves the selection to the next entry in name order, whatever order the table is sorted in. With
// nothing selected it takes the first row, or the last when going backward.
void TransferWindowController::TabToNextItem(bool backward) {
    if (!Tw() || !Tw()->location.file_list)
        return;
    const CodedFFnameList& list = *Tw()->location.file_list;
    if (mSelected.empty()) {
        const int rows = ShownItemCount();
        if (rows > 0) {
            const int index = CodedNameIndexForRowIndex(backward ? rows - 1 : 0);
            SelectCodedNameAtIndex(index, false);
            ScrollCodedNameToVisible(index);
        }
        return;
    }
    const bool numeric = CaseSensitiveNames.Get();
    // With several entries selected the walk starts from the one with the lowest index, and a
    // single entry is selected afterwards.
    int current = *mSelected.begin();
    // Each step goes strictly further in name order, so the walk ends within the listing.
    for (int steps = 0; steps <= list.Count(); ++steps) {
        const CodedItemPtr currentItem = list.ItemAt(current + 1);
        if (!currentItem)
            return;
        const std::string name = currentItem->name();
        // The result counts from 1 and is turned into an index, so no further entry shows as a
        // value below 0, and the selection stays where it is.
        const int next =
            (backward ? list.FindNearestBefore(name, numeric) : list.FindNearestAfter(name, numeric)) - 1;
        if (next < 0)
            return;
        if (!mRows.IsHidden(next)) {
            SelectCodedNameAtIndex(next, false);
            ScrollCodedNameToVisible(next);
            return;
        }
        // A hidden entry is stepped over only if its name lies strictly further in the chosen
        // direction. With a, b and c listed and b hidden, a step from a passes b and selects c.
        const int order = collate_names(list.ItemAt(next + 1)->name().c_str(), name.c_str(), numeric);
        if (backward ? order >= 0 : order <= 0)
            return;
        current = next;
    }
}

// Rename

void TransferWindowController::SetRenameRoutine(RenameRoutine routine) {
    RenameRoutineSlot() = std::move(routine);
}

// Takes the text from the table's editor and sends a rename for the row's entry. Nothing is sent
// when the row is gone, the name is unchanged or RefuseTypedName turns it down.
void TransferWindowController::NameEdited(int row, const std::string& text) {
    TransferWindow* w = Tw();
    if (!w || !w->location.file_list || row < 0 || row >= ShownItemCount())
        return;
    CodedFFname old;
    if (!w->location.file_list->Get(CodedNameIndexForRowIndex(row) + 1, &old) || text == old.name)
        return;
    std::string name = text;
    // A pasted text can hold line breaks; each becomes a space before the name is checked and
    // sent.
    std::replace(name.begin(), name.end(), '\r', ' ');
    std::replace(name.begin(), name.end(), '\n', ' ');
    // The listing still has the old name, so the row is drawn again with it until the listing
    // changes.
    mModel->RowChanged(row);
    if (RefuseTypedName(mWindow, name, GetServerType(w)))
        return;
    // The command gets a pair, the old entry first and then a copy of it under the new name, so
    // the order of the two Append calls matters.
    CodedFFnameList oldAndNew;
    oldAndNew.Append(old);
    CodedFFname renamed = old;
    copy_cstring(renamed.name, name.c_str(), sizeof renamed.name);
    oldAndNew.Append(renamed);
    OSStatus status = noErr;
    // This runs inside the table's editing code, where an exception must not escape. It becomes a
    // status instead and is handed on below like an ordinary failure.
    try {
        status = RenameRoutineSlot()
                     ? RenameRoutineSlot()(w, oldAndNew)
                     : do_window_command(
                           CommandRequest(CMD_RENAME, w).WithNames(&oldAndNew).WithFlags(kTypedNamesFlag),
                           nullptr);
    } catch (...) {
        LogCurrentException();
        status = ErrorCodeFromCurrentException();
    }
    if (status != noErr)
        RunCommandWithPolling(w, SInt16(status), nullptr);
}

// Opens the in-place editor on the entry's name; its text comes back through the model to
// NameEdited. An entry that is hidden or out of range has no cell to edit.
void TransferWindowController::EditNameAtIndex(int index) {
    if (index < 0 || index >= ListingCount() || mRows.IsHidden(index))
        return;
    QTableView* table = mUi->fileListTableView;
    const QModelIndex cell = mModel->index(RowIndexForCodedNameIndex(index), int(ListingColumn::Name));
    // The cell is brought into view and the table gets the focus before the editor opens over the
    // cell.
    table->scrollTo(cell);
    table->setFocus();
    table->edit(cell);
}

// Content scale

void TransferWindowController::UpdateContentScale(short step) {
    SetContentScale(mUi->contentView, ContentScaleForZoomStep(step));
}

void TransferWindowController::IncreaseContentScale() {
    StepContentScale(1);
}

void TransferWindowController::DecreaseContentScale() {
    StepContentScale(-1);
}

void TransferWindowController::StepContentScale(int delta) {
    const short stored = DefaultTransferWindowConentScale.Get();
    // The sum is formed as int and limited before it is narrowed again. From a stored 7, zooming
    // in stays at 7 and nothing is written.
    const short step = short(std::clamp(stored + delta, int(kMinimumZoomStep), int(kMaximumZoomStep)));
    if (step != stored)
        DefaultTransferWindowConentScale.Set(step);
    UpdateContentScale(DefaultTransferWindowConentScale.Get());
}

// Shows the window at step 0 without touching the stored step, from which the next zoom in or out
// counts: stored at 3, zooming in after a reset gives 4.
void TransferWindowController::ResetContentScale() {
    UpdateContentScale(0);
}

// Closing and quitting

bool TransferWindowController::CloseRequested() {
    // A sheet must be answered first. The request is dropped and not repeated, unlike the one
    // below.
    if (AttachedSheet() != SheetKind::None)
        return false;
    if (ModalInteractionRunning()) {
        // The timer is tied to the window and checks it again, so a window deleted in the meantime
        // is not closed. The repeated close passes through all the tests here afresh.
        QTimer::singleShot(kDeferralMilliseconds, mWindow, [window = mWindow] {
            if (window)
                window->close();
        });
        return false;
    }
    if (!WindowShouldClose())
        return false;
    // Closing the record releases its annex, and with it this controller.
    if (TransferWindow* w = Tw()) {
        // The cursor is given back while the record still exists, since no Leave event can do it
        // afterwards.
        if (w->cursor_owned)
            ReleaseBusyCursor(w);
        // Tells whether this controller survived the closing of its record; its members may be
        // touched only if it did.
        const QPointer<TransferWindowController> self(this);
        CloseTransferWindowRecord(w);
        if (self)
            SetTw(nullptr);
    }
    return true;
}

// An idle window may close at once. For a busy one the answer is no for now, and the sheet's Close
// button later closes the record directly, without coming through here again.
bool TransferWindowController::WindowShouldClose() {
    if (!Tw() || !TransferWindowIsBusy(Tw()))
        return true;
    // The sheet is answered some time later, when the record may be gone. The serial is looked up
    // then, where a kept pointer could dangle.
    const UInt32 serial = Tw()->serial;
    ShowBusyWindowWarning([serial](bool close) {
        if (close)
            CloseTransferWindowNow(TransferWindowFromSerial(serial));
    });
    return false;
}

// Shows the question on this window and returns at once; the answer comes through done, true for
// Close.
void TransferWindowController::ShowBusyWindowWarning(const std::function<void(bool close)>& done) {
    const std::string host = Tw() ? std::string(Tw()->connection.hostname) : std::string();
    const std::string message = ReplacePlaceholder(
        Localize("The connection to \"%1%\" is busy.",
                 "Close confirmation sheet when transfer window is busy: alert text; %1% = hostname"),
        host);
    const std::string informative =
        Localize("Closing the window will interrupt transfers in progress.  Are you sure you want to close?",
                 "Close confirmation sheet when transfer window is busy: alert explanation text");
    Utilities::ShowConfirmAlertSheet(
        AlertWindow(), message, informative, Localize("Close", "Busy connection alert: Close button"),
        boost::none, boost::none, [done] { done(true); }, [done] { done(false); });
}

bool TransferWindowController::QuitRequiresInteraction() {
    for (TransferWindow* w : TransferWindowsInWindowOrder())
        if (ControllerOfRecord(w) && TransferWindowIsBusy(w))
            return true;
    return false;
}

// Asks the busy windows one after another and replies once. With A and B busy, closing A starts
// the search afresh and finds B; keeping B replies false, though A stays closed. When no busy
// window is left the reply is true.
void TransferWindowController::ApplicationShouldTerminate(const std::function<void(bool quit)>& reply) {
    if (ModalInteractionRunning()) {
        QTimer::singleShot(kDeferralMilliseconds, qApp, [reply] { ApplicationShouldTerminate(reply); });
        return;
    }
    for (TransferWindow* w : TransferWindowsInWindowOrder()) {
        TransferWindowController* controller = ControllerOfRecord(w);
        if (!controller || !TransferWindowIsBusy(w))
            continue;
        const UInt32 serial = w->serial;
        controller->ShowBusyWindowWarning([serial, reply](bool close) {
            if (!close) {
                reply(false);
                return;
            }
            CloseTransferWindowNow(TransferWindowFromSerial(serial));
            // Starts over rather than continuing the loop, as windows may have opened, closed or
            // become idle while the sheet was up.
            ApplicationShouldTerminate(reply);
        });
        return;
    }
    reply(true);
}

// The window

bool TransferWindowController::HasWindow() const {
    return mWindow != nullptr;
}

Utilities::AlertWindowRef TransferWindowController::AlertWindow() const {
    return AlertWindowOf(mWindow);
}

void TransferWindowController::SetDocumentEdited(bool edited) {
    // Qt shows the mark at the "[*]" that SetTitle puts at the end of the title.
    mWindow->setWindowModified(edited);
}

void TransferWindowController::SetTitle(const std::string& title) {
    // "[*]" is where Qt shows the edited mark; one in the folder's own name is doubled to stay text.
    QString text = QString::fromStdString(title);
    // The folder's own marks are doubled before the real one is added, so that one stays single. A
    // folder "a[*]b" becomes "a[*][*]b[*]".
    text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    mWindow->setWindowTitle(text + QStringLiteral("[*]"));
}

void TransferWindowController::ShowFolderDocumentIcon() {
    mWindow->setWindowIcon(mWindow->style()->standardIcon(QStyle::SP_DirIcon));
}

void TransferWindowController::SetItemCountText(const std::string& text) {
    mUi->itemCountTextField->setText(QString::fromStdString(text));
}

void TransferWindowController::SetAsOfText(const std::string& text) {
    mUi->asOfTextField->setText(QString::fromStdString(text));
}

void TransferWindowController::SetAsOfTextHidden(bool hidden) {
    mUi->asOfTextField->setVisible(!hidden);
}

TransferWindowControllerBase::SheetKind TransferWindowController::AttachedSheet() const {
    // The connect sheet is looked for first because it is a dialog too and would otherwise be
    // reported as Other.
    if (ConnectSheet())
        return SheetKind::ConnectSheet;
    // Only visible, window-modal direct children count, so a sheet that has finished but is not
    // yet deleted does not block the window.
    for (const QDialog* dialog : mWindow->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            return SheetKind::Other;
    return SheetKind::None;
}

ConnectWindowController* TransferWindowController::ConnectSheet() const {
    if (!mWindow)
        return nullptr;
    for (ConnectWindowController* sheet :
         mWindow->findChildren<ConnectWindowController*>(Qt::FindDirectChildrenOnly))
        if (sheet->isVisible() && sheet->windowModality() == Qt::WindowModal)
            return sheet;
    return nullptr;
}

bool TransferWindowController::ConnectSheetIsDirty() const {
    const ConnectWindowController* sheet = ConnectSheet();
    return sheet && sheet->IsDirty();
}

void TransferWindowController::ShowConnectWindowFor(const ItemAccessSpecConstPtr& spec,
                                                    const ConnectContinuation& continuation) {
    ShowConnectWindowWithError(spec, kNoError, false, continuation);
}

void TransferWindowController::ShowConnectWindowWithError(const ItemAccessSpecConstPtr& spec,
                                                          const DomainError& error, bool editUsername,
                                                          const ConnectContinuation& continuation) {
    std::unique_ptr<ConnectWindowController> sheet = ConnectWindowController::TransferWindowSheet(mWindow);
    // Without a spec the sheet opens as it was made, with nothing filled in.
    if (spec)
        sheet->SeedWithAccessSpec(spec, editUsername, error);
    BeginConnectSheet(std::move(sheet), continuation);
}

void TransferWindowController::ShowConnectWindow(const ConnectContinuation& continuation) {
    BeginConnectSheet(ConnectWindowController::TransferWindowSheet(mWindow), continuation);
}

// Takes over the sheet, shows it and returns at once. The continuation later gets the spec
// entered, or null when the sheet was cancelled or ended by EndAttachedSheet.
void TransferWindowController::BeginConnectSheet(std::unique_ptr<ConnectWindowController> made,
                                                 const ConnectContinuation& continuation) {
    ConnectWindowController* sheet = made.release(); // the window's child until it has closed
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, continuation](int result) {
        const ItemAccessSpecPtr spec =
            result == QDialog::Accepted ? sheet->ItemSpecIncludingPassword(true) : ItemAccessSpecPtr();
        // The spec is read before this, while the fields are sure to exist. The deletion is
        // deferred because the sheet is still sending its finished signal.
        sheet->deleteLater();
        // The continuation waits until the sheet's closing has run its course, as it may well open
        // the next sheet or close the window.
        RunLater([spec, continuation] {
            if (continuation)
                continuation(spec);
        });
    });
    ShowDialog(*sheet);
}

// Ends the sheets as rejected, 0 being QDialog::Rejected, so a connect sheet still reports to its
// continuation, with a null spec.
void TransferWindowController::EndAttachedSheet() {
    for (QDialog* dialog : mWindow->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            dialog->done(0);
}

void TransferWindowController::ShowWindow() {
    // Loads before showing, so the stored sort order is in place when the rows first appear.
    WindowDidLoad();
    mWindow->show();
    mWindow->raise();
}

void TransferWindowController::ActivateApplication() {
    mWindow->activateWindow();
}

bool TransferWindowController::IsKeyWindow() const {
    return mWindow->isActiveWindow();
}

// Climbs from the active window through its parents, so this window also counts as main while one
// of its sheets is active. IsKeyWindow is true only for the window itself.
bool TransferWindowController::IsMainWindow() const {
    const QWidget* active = QApplication::activeWindow();
    while (active && active != mWindow && active->parentWidget())
        active = active->parentWidget()->window();
    return active == mWindow;
}

void TransferWindowController::SetSecurityIcon(const IProtocol& protocol,
                                               SecurityOptions::AuthenticationType authentication,
                                               SecurityOptions::ProtectionType protection) {
    UpdateSecurityIcon(mUi->securityIconImageView, protocol, authentication, protection);
}

void InstallTransferWindowControllerFactory() {
    InstallWebViewSheet();
    SetTransferWindowControllerFactory([] {
        auto controller = std::make_unique<TransferWindowController>();
        NewTransferWindowController made;
        // The status views are made from the controller's widgets, so they must come before the
        // controller is moved into the result.
        made.statusText = std::make_shared<StatusLabelView>(controller->StatusTextField());
        made.status2Text = std::make_shared<StatusLabelView>(controller->Status2TextField());
        made.progressIndicator = std::make_shared<StatusProgressBarView>(controller->ProgressIndicator());
        made.controller = std::move(controller);
        return made;
    });
}

} // namespace AppKit
