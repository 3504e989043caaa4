// The information window: what is known about one remote item or a selection of a transfer
// window's items, in four panes that open and close (General, Name, Ownership & Permissions,
// Transfer Options; whether each is open is kept in the InfoWindow preferences) and an Apply area.
// The user renames a single item, changes the permission bits of the items (nine check boxes and a
// text field in step; bits on which several items differ show mixed and stay as each item has them),
// counts what a selection holds (Calculate), and sets how files of a file's type are transferred
// and which applications open and edit them.
//
// The window holds no connection: Apply and Calculate are commands of the session engine, run in a
// transfer window of the items' server, whose outcome comes back through callbacks that find the
// window again by its serial number (a window closed meanwhile is simply not found). While such a
// command runs the window is busy and Apply is disabled; closing it then stops that operation.
//
// Each Get Info opens one window per selection, or brings back the one that shows exactly the same
// items of the same folder in the same order. Return applies, Escape closes. Main thread only, with
// a QApplication.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <boost/optional.hpp>

#include "AppKit/WindowController.h"
#include "Application/Engine/InfoWindowData.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/TransferWindows/CommandRequest.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/ServerTypes.h"

class CodedFFnameList;
class QAction;
class QCheckBox;
class QScrollArea;
class RemoteItemInfo;
class QWidget;
struct TransferWindow;

namespace Ui {
class InfoWindowController;
}

namespace AppKit {

class BoolProperty;

class InfoWindowController : public QObject, public WindowController {
public:
    // The command running for the window (curCommand): none, rename, get info, set permissions.
    enum Command { kNoCommand = 0, kRenameCommand = 9, kGetInfoCommand = 17, kSetPermissionsCommand = 20 };

    // The open controllers; each is owned here from its creation until its window closes.
    static const std::set<InfoWindowController*>& Controllers();

    // Made with its window (not shown), which takes the next serial number (the first is 0).
    InfoWindowController();
    ~InfoWindowController() override;

    QWidget* Window() const { return mWindow; }
    UInt32 SerialNumber() const { return mSerialNumber; }
    int CurrentCommand() const { return mCurCommand; }
    bool Busy() const { return bool(mBusyTransferWindowSerial); }
    // Whether the window shows exactly these items of that folder, in that order.
    bool Shows(const ItemAccessSpec& parent, const std::vector<ItemAccessSpecPtr>& items) const;

    // Stores the values and fills every pane from them.
    void SeedWithHome(const ItemAccessSpecConstPtr& home, const ItemAccessSpecConstPtr& parent,
                      const ItemAccessSpecConstPtr& parentRelative,
                      const std::vector<ItemAccessSpecPtr>& items,
                      const std::vector<ItemAccessSpecPtr>& itemsRelative,
                      const InfoItemCount& selectionCount, const boost::optional<UInt64>& totalSize,
                      const InfoItemCount& totalCount);
    // The same from the stored values (type settings changed, a command completed).
    void SeedWithSelf();
    // The type of the items' server, as the transfer window they came from knows it: a new name
    // may hold none of its separators.
    void SetServerType(ServerType type) { mServerType = type; }

    // The packed state of the check boxes: a bit is set when its box is on, its mask bit when the
    // box is not mixed.
    InfoPermissions CurrentPermissions() const;
    bool CanApplyName() const;
    bool ShouldApplyName() const;
    bool CanApplyPermissions() const { return bool(mPermissions); }
    bool ShouldApplyPermissions() const;
    bool UnixPermissionsAreValid() const;
    PermissionsStyle Style() const { return mPermissionsStyle; }

    // Apply: an invalid permission text is refused with an alert; else a new name is applied (and
    // a permission change after it), else the permission change.
    void ApplyChanges();
    // Calculate: counts the files, folders and bytes below the items.
    void GetFullInfo();
    // The permission field's next text form (Alt: the one before), kept for the next windows.
    void ChangeUnixPermissionStyle(bool backwards);

    // The outcomes of the window's commands.
    void ApplyNameComplete(const ItemAccessSpecConstPtr& parent, const ItemAccessSpecConstPtr& parentRelative,
                           const std::vector<ItemAccessSpecPtr>& items,
                           const std::vector<ItemAccessSpecPtr>& itemsRelative);
    void ApplyNameError();
    void ApplyPermissionsComplete(const std::vector<ItemAccessSpecPtr>& items,
                                  const std::vector<ItemAccessSpecPtr>& itemsRelative);
    void ApplyPermissionsError();
    void GetFullInfoComplete(TransferWindow* w);
    void GetFullInfoError();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WindowDidLoad();
    void WindowWillClose();
    void FitWindow();
    void SeedSingleItem(const InfoItemCount& selectionCount, const boost::optional<UInt64>& totalSize,
                        const InfoItemCount& totalCount);
    void SeedSeveralItems(const InfoItemCount& selectionCount, const boost::optional<UInt64>& totalSize,
                          const InfoItemCount& totalCount);
    void SeedSizeText(const InfoItemCount& selectionCount, const boost::optional<UInt64>& totalSize,
                      const InfoItemCount& totalCount, bool afterCalculation);
    void SeedPermissions(const InfoPermissions& value);
    void UpdatePermissionsString();
    void UpdateForUnixPermissionsChange();
    void UpdateApplyButton();
    void SetSectionPresent(int section, bool present);
    void ApplyName();
    void ApplyPermissions(const InfoPermissions& value);
    // Issues the command through the engine's entry; a refusal is thrown as an OSError.
    void Issue(int command, const ItemAccessSpecConstPtr& location, CodedFFnameList& names,
               const CommandCallback& success, const CommandCallback& failure);
    void Idle();

    // The transfer options pane of a single file.
    void SeedTransferOptions();
    void SeedOpenWithMenu();
    void SeedEditWithMenu();
    void TransferModeChosen();
    void AfterTransferActionChosen();
    // The action of an application's item in the open-with or edit-with menu.
    std::function<void(QAction*)> ApplicationChosen(bool editor);
    void ChooseOtherApplication(bool editor);
    void ChangeApplication(const Utilities::ApplicationRef& application, bool editor);

    std::unique_ptr<Ui::InfoWindowController> mUi;
    QPointer<QWidget> mWindow;
    QWidget* mContent; // the panes, in the window's scroll area
    QScrollArea* mScrollArea;
    UInt32 mSerialNumber;
    PermissionsStyle mPermissionsStyle = PermissionsStyle::Octal;
    int mCurCommand = kNoCommand;
    ItemAccessSpecConstPtr mHome, mParent, mParentRelative;
    ServerType mServerType = ServerType::Unclassified;
    std::vector<ItemAccessSpecPtr> mItems, mItemsRelative;
    boost::optional<UInt64> mTotalSize;
    InfoItemCount mSelectionCount, mTotalCount;
    boost::optional<InfoPermissions> mPermissions;
    boost::optional<UInt32> mBusyTransferWindowSerial;
    boost::optional<Utilities::ApplicationRef> mSelectedEditor;
    // The pane states: general, name, ownership, transfer options (kept in preferences), then the
    // edit-with part and the Apply area.
    std::vector<BoolProperty*> mSectionVisible;
    BoolProperty* mEditWithVisible;
    BoolProperty* mApplyVisible;
    std::vector<QCheckBox*> mCheckboxes; // in bit order, 0x100 first
    // The bits the items had before a permission change that is under way.
    std::vector<std::pair<boost::shared_ptr<RemoteItemInfo>, UInt16>> mRefusedPermissions;
    bool mClosing = false;
};

// Opens or brings back the information window of the window's rows; nothing for no rows. A
// failure goes to the current error handler.
void ShowInfoWindow(TransferWindow* w, const std::set<int>& rows);
// Every open information window seeded again from its stored values.
void RefreshInfoWindows();
// The open window of that serial number; null when none.
InfoWindowController* InfoWindowControllerForSerial(UInt32 serial);

} // namespace AppKit
