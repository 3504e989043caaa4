// The window of one remote folder: its listing in a table of four columns (Name, Kind, Size,
// Date), the find panel's filter over it, the status pane, and the window's life from the record's
// creation to its close.
//
// Two index spaces: a listing index i is the 0-based position of entry i + 1 of the record's
// file_list, in the list's sort order; a row is a row of the table. Entries that the filter hides
// have no row: the row of a visible listing index i is i minus the hidden indexes below it, and a
// hidden index maps to the row of the next visible entry. The engine changes the listing first and
// then tells the controller which listing indexes changed; the table follows, and the selected
// entries stay selected (rows shift under them).
//
// The sort column and direction are kept in the application's preferences domain under
// TransferWindowSortColumnId ("Name", "Kind", "Size" or "Date") and TransferWindowSortAscending,
// shared by every transfer window: each window starts with what the last sort stored.
//
// Closing a busy window (TransferWindowIsBusy) asks first; Cancel keeps it. A close or a quit asked
// for while a modal dialog or a popup is open waits until it has gone. The wake-up timer runs in the
// run loop's default mode only, so a window does not poll while a modal dialog is open.
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include <boost/optional.hpp>

#include "AppKit/TransferWindowActions.h"
#include "AppKit/WindowController.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/CodedItem.h"

class CodedFFnameList;
class QAction;
class QLabel;
class QMainWindow;
class QMenuBar;
class QModelIndex;
class QPoint;
class QProgressBar;
class QTableView;
class QToolBar;

namespace Ui {
class TransferWindowController;
}

namespace AppKit {

class ConnectWindowController;
class TransferWindowDragDrop;

// The listing indexes the filter hides, and the mapping between rows and listing indexes that they
// make. Sorted; range counts are logarithmic.
class ListingRowMap {
public:
    const std::vector<int>& Hidden() const { return mHidden; }
    bool IsHidden(int index) const;
    // Hidden indexes in 0 ..< index.
    int HiddenBelow(int index) const;
    int RowForIndex(int index) const { return index - HiddenBelow(index); }
    // The greatest listing index in hint ..< count whose row does not exceed row: for an existing
    // row, the visible entry shown on it; hint for an empty listing.
    int IndexForRow(int row, int count, int hint = 0) const;
    // Rows in ascending order, each search starting at the previous answer.
    std::set<int> IndexesForRows(const std::set<int>& rows, int count) const;
    int RowCount(int count) const { return RowForIndex(count); }

    // An entry inserted at index: hidden indexes at or above it move up by one.
    void Inserted(int index);
    // The entry at index removed: it leaves the set and those above it move down by one.
    void Removed(int index);
    // Each of indexes becomes hidden or not, as hide says.
    void Refilter(const std::set<int>& indexes, const std::function<bool(int)>& hide);

private:
    std::vector<int> mHidden;
};

// The table's columns, in order, with the identifiers the stored sort names.
enum class ListingColumn { Name = 0, Kind = 1, Size = 2, Date = 3 };
constexpr int kListingColumnCount = 4;
const char* ListingColumnIdentifier(ListingColumn column);
// The column's sort descriptor prototype: compareByName and compareByKind ascending,
// compareBySize and compareByDate descending.
CodedItemSortDescriptor ListingColumnPrototype(ListingColumn column);
// The column whose prototype uses the descriptor's comparison; none for any other.
boost::optional<ListingColumn> ListingColumnForDescriptor(const CodedItemSortDescriptor& descriptor);
// The Size column's text: the short friendly byte count of a plain file (code 3) of known size,
// else "-". The Date column's: the date and time, or "" for 0.
std::string ListingSizeText(const CodedItem& item);
std::string ListingDateText(const CodedItem& item);
// The model's role for the Date column's entry date as Mac seconds, 0 for none.
constexpr int kListingDateRole = Qt::UserRole + 1;
// The model's role for whether the entry is a folder.
constexpr int kListingFolderRole = Qt::UserRole + 2;
// The length of the part of a name that renaming selects first, as file managers select it: the
// name without its extension ("a" of "a.txt", "archive" of "archive.tar.gz"); the whole name of a
// folder, of a name without an extension ("noext") and of a dot file without one (".hidden"). The
// extension is what follows the last dot, never the first character, and holds no white space.
int RenameSelectionLength(const std::string& name, bool folder);

class ListingTableModel;
class TransferWindowMainWindow;

class TransferWindowController : public QObject,
                                 public TransferWindowControllerBase,
                                 public TransferWindowActionContext,
                                 public WindowController {
public:
    TransferWindowController();
    // The window goes with the controller (when the record closes).
    ~TransferWindowController() override;

    // The set-up once the record is known: the stored sort order is applied to its listing. The
    // first ShowWindow runs it.
    void WindowDidLoad();

    // What the window's actions work on.
    TransferWindow* Record() const override { return Tw(); }
    // The window's commands, in its menus, toolbar and the file list's contextual menu.
    TransferWindowActions& Actions() const { return *mActions; }
    std::set<int> SelectedItems() const override { return mSelected; }
    // The Quick Look preview (QuickLookController.h), which Close Quick Look takes down.
    bool QuickLookShowing() const override;
    // The window's own commands: its help, Close Quick Look, Rename, Copy and Paste, the Go to
    // Folder, New Folder and Send FTP Commands sheets, and the information window. New Shortcut
    // and Save Shortcut do nothing yet: their panels are still to come.
    void PerformWindowCommand(TransferWindowCommand command, const std::set<int>& items) override;
    // Validates the actions, as the record side asks when the session's state changes.
    void UpdateToolbar() override;
    // The WebView toolbar item shows the default web browser's icon when one is known.
    void SetWebViewToolbarItemImage();
    // Each open transfer window's toolbar again (the browser may have changed meanwhile).
    static void RefreshToolbars();
    void ValidateCommands();
    QMainWindow* Window() const;
    QTableView* FileListTableView() const;
    QToolBar* ToolBar() const;
    QMenuBar* MenuBar() const;
    QLabel* StatusTextField() const;
    QLabel* Status2TextField() const;
    QProgressBar* ProgressIndicator() const;

    // Mapping between rows and listing indexes.
    int RowIndexForCodedNameIndex(int index) const;
    int CodedNameIndexForRowIndex(int row, int hint = 0) const;
    std::set<int> CodedNameIndexesForRowIndexes(const std::set<int>& rows) const;
    // The entry at the row's listing index; null when out of range.
    CodedItemPtr CodedItemForRowIndex(int row) const;
    // A copy of it; a cleared record when out of range.
    CodedFFname CodedNameForRowIndex(int row) const;
    std::set<int> SelectedRowIndexes() const;
    // The hidden listing indexes.
    const std::vector<int>& HiddenCodedNameIndexes() const { return mRows.Hidden(); }

    // The filter: none shows everything; text hides the entries whose raw name does not hold its
    // UTF-8 bytes (ASCII letters compared without case).
    void SetSearchFilter(const boost::optional<std::string>& filter);
    const boost::optional<std::string>& SearchFilter() const { return mFilter; }
    bool ShouldHideCodedNameAtIndex(int index) const;
    void RefilterCodedNamesAtIndexes(const std::set<int>& indexes);
    void UpdateFilter();
    // The find panel: shown with the field's text as the filter, hidden with no filter.
    void ShowFindPanel();
    void HideFindPanel();

    // Sorts the listing, keeping the visible and selected entries, and stores the first
    // descriptor's column and direction (nothing for a comparison of no column).
    void SetSortDescriptors(const CodedItemSortDescriptors& descriptors);
    // The stored sort, else Name ascending.
    void RestoreSortOrder();

    // Tab (forward) and Shift-Tab: the neighbour in name order of the first selected entry,
    // skipping hidden ones; nothing selected: the first (last) row.
    void TabToNextItem(bool backward);
    // The space bar in the list: Quick Look of a selection without folders, while the session may
    // start it; with nothing selected, the first row is selected. False: the key goes on.
    bool SpaceBarPreviews();

    // In-place rename of the row's entry to text (the Name cell's edit): nothing when the name is
    // the same; line breaks become spaces; the row keeps showing the old name until the listing
    // changes. The rename command runs with a list of the old entry and the renamed copy; a status
    // it refuses with at once is shown as an error.
    void NameEdited(int row, const std::string& text);
    // Opens the Name cell's editor on the entry at the listing index (shown, not hidden), with the
    // entry's name in it and the part RenameSelectionLength gives selected; Return renames.
    void EditNameAtIndex(int index);
    // The routine that runs the rename (tests); an empty one restores the command entry's.
    typedef std::function<OSStatus(TransferWindow*, CodedFFnameList& oldAndNew)> RenameRoutine;
    static void SetRenameRoutine(RenameRoutine routine);

    // The content scale, 1.2 to the power step; increase and decrease store the step (within -3
    // and 7), reset shows step 0 without storing it.
    void UpdateContentScale(short step);
    void IncreaseContentScale();
    void DecreaseContentScale();
    void ResetContentScale();
    // The window's actions of these: Zoom In (Ctrl++ and Ctrl+=), Zoom Out (Ctrl+-) and Actual
    // Size (Ctrl+0), for a menu to hold.
    const std::vector<QAction*>& ContentScaleActions() const { return mContentScaleActions; }

    // Whether the window may close now; a busy one shows the busy-connection sheet (Close closes
    // the record) and answers false.
    bool WindowShouldClose();
    // The busy-connection sheet; done gets true for Close.
    void ShowBusyWindowWarning(const std::function<void(bool close)>& done);
    // Whether an open window's record is busy.
    static bool QuitRequiresInteraction();
    // Asks about each busy window in turn (Close closes it); reply gets false on the first Cancel,
    // true when none is left busy.
    static void ApplicationShouldTerminate(const std::function<void(bool quit)>& reply);

    // TransferWindowControllerBase.
    bool HasWindow() const override;
    Utilities::AlertWindowRef AlertWindow() const override;
    void SetDocumentEdited(bool edited) override;
    void SetTitle(const std::string& title) override;
    void ShowFolderDocumentIcon() override;
    void SetItemCountText(const std::string& text) override;
    void SetAsOfText(const std::string& text) override;
    void SetAsOfTextHidden(bool hidden) override;
    int ShownItemCount() const override;
    int SelectedItemCount() const override;
    std::set<int> SelectedCodedNameIndexes() const override { return mSelected; }
    void InsertCodedNamesAtIndexes(const std::set<int>& indexes) override;
    void InsertCodedNameAtIndex(int index) override { InsertCodedNamesAtIndexes({index}); }
    void RemoveCodedNamesAtIndexes(const std::set<int>& indexes);
    void RemoveCodedNameAtIndex(int index) override { RemoveCodedNamesAtIndexes({index}); }
    void ScrollCodedNameToVisible(int index) override;
    void SelectCodedNameAtIndex(int index, bool extend) override {
        SelectCodedNamesAtIndexes({index}, extend);
    }
    void SelectCodedNamesAtIndexes(const std::set<int>& indexes, bool extend);
    void DeselectCodedNameAtIndex(int index) override { DeselectCodedNamesAtIndexes({index}); }
    void DeselectCodedNamesAtIndexes(const std::set<int>& indexes);
    void ReloadCodedNames() override;
    // ConnectSheet while the connect sheet is up.
    SheetKind AttachedSheet() const override;
    bool ConnectSheetIsDirty() const override;
    void EndAttachedSheet() override;
    // The connect sheet, window-modal on the window; the continuation runs from the event loop once
    // it has closed, with the access spec including the password on OK and null on Cancel.
    void ShowConnectWindowFor(const ItemAccessSpecConstPtr& spec,
                              const ConnectContinuation& continuation) override;
    void ShowConnectWindowWithError(const ItemAccessSpecConstPtr& spec, const DomainError& error,
                                    bool editUsername, const ConnectContinuation& continuation) override;
    void ShowConnectWindow(const ConnectContinuation& continuation) override;
    // The connect sheet while it is up; null otherwise.
    ConnectWindowController* ConnectSheet() const;
    // The window's drags, drops, Copy and Paste; null before the window is built.
    TransferWindowDragDrop* DragDrop() const { return mDragDrop.get(); }
    void ShowWindow() override;
    void ActivateApplication() override;
    bool IsKeyWindow() const override;
    bool IsMainWindow() const override;
    void SetSecurityIcon(const IProtocol& protocol, SecurityOptions::AuthenticationType authentication,
                         SecurityOptions::ProtectionType protection) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TransferWindowMainWindow;

    int ListingCount() const;
    void InstallActions();
    void ShowContextualMenu(const QPoint& position);
    void StepContentScale(int delta);
    // The window's close event: false keeps the window open.
    bool CloseRequested();
    // The table shows the listing again; the entries selected before stay selected when still
    // there and visible.
    void ReloadKeepingSelection();
    // Get Info: at once, or, where an entry lacks what this server's listings tell (an upload, a
    // rename or a new folder entered it from what the command learnt), once the folder has been
    // read again, so that it shows what the server says of the item.
    void ShowInfoOnceListed(const std::set<int>& items);
    // Opens the Get Info that waits, once the listing holds each of its entries.
    void ShowInfoOnceItsEntriesAreListed();
    void SelectListingIndexes(const std::set<int>& indexes);
    void TableSelectionChanged();
    void SortIndicatorChanged(int section, Qt::SortOrder order);
    void BeginConnectSheet(std::unique_ptr<ConnectWindowController> sheet,
                           const ConnectContinuation& continuation);

    std::unique_ptr<Ui::TransferWindowController> mUi;
    QPointer<TransferWindowMainWindow> mWindow;
    std::unique_ptr<ListingTableModel> mModel;
    std::unique_ptr<TransferWindowActions> mActions;
    std::vector<QAction*> mContentScaleActions; // the window's
    std::unique_ptr<TransferWindowDragDrop> mDragDrop;
    ListingRowMap mRows;
    boost::optional<std::string> mFilter;
    std::set<int> mSelected;
    std::vector<CodedItemPtr> mSelectedItems; // the entries of mSelected
    bool mLoaded = false;
    bool mSelecting = false;                    // the selection is being set: one report at the end
    std::vector<std::string> mInfoAfterListing; // the entries whose Get Info waits for the listing
};

// New transfer windows get a TransferWindowController, with their status pane's views, and the
// WebView mapping sheet (InstallWebViewSheet).
void InstallTransferWindowControllerFactory();

} // namespace AppKit
