/*
 * Keeps one mirror setup in a dialog and turns it into a running mirror or a saved document. The
 * folder and the two remote locations live in the controller, while the shown tab, the direction
 * and the stray choice live only in the controls; Setup() joins the two when asked. Menus, sheets,
 * typing and drops end in the same side setters, which refresh the fields and then the buttons.
 * Drop views judge the dragged data themselves and report to the controller as their delegate. An
 * entry point seeds the shared controller first and shows the dialog afterwards.
 */
#include "AppKit/MirrorWindowController.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <boost/make_shared.hpp>

#include "AppKit/ConnectWindowController.h"
#include "AppKit/MenuExtensions.h"
#include "AppKit/OpenPanels.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/RemoteItemPasteboard.h"
#include "AppKit/SecurityIcon.h"
#include "Application/Documents/MirrorDocuments.h"
#include "Application/Items/ItemNames.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/SessionOptions.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/TextEncoding.h"
#include "ui_MirrorWindowController.h"

namespace AppKit {

namespace {

// Tab identifiers are set as widget properties in WindowDidLoad and compared in LeftIsLocal. They
// are never shown, so they must stay unlocalized and equal in both places.
const char kLocalTab[] = "Local";
const char kRemoteTab[] = "Remote";
const char kHelpAnchor[] = "Windows:MirrorWindowIntro";
const char kStraysHelpAnchor[] = "Messages:DeleteStrayItems";

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Shown in a side's fields while the side is not chosen.
std::string NoneText() {
    return Localize("None (localize for Mirror window)", "Mirror window: no item selected");
}

// Used for a chosen side. An empty text still leaves the field enabled, which is how an empty
// remote folder differs from a side that is not chosen.
void EnableTextField(QLineEdit* field, const std::string& text) {
    field->setEnabled(true);
    field->setText(Text(text));
    // A long path does not fit: the whole of it is a hover away.
    field->setToolTip(Text(text));
    // setText leaves the cursor at the end, which would scroll a long path to its tail; position 0
    // shows its beginning.
    field->setCursorPosition(0);
}

// The tooltip is cleared as well, or hovering over "None" would still show the path of the side
// chosen before.
void DisableTextField(QLineEdit* field) {
    field->setEnabled(false);
    field->setText(Text(NoneText()));
    field->setToolTip(QString());
}

// A side's folder takes typing and paste while the side has a server; the server and user fields
// only show what was chosen.
void SetPathEditable(QLineEdit* path, bool editable) {
    // A read-only field with ClickFocus can still be clicked to select and copy its text, but the
    // Tab key passes over it.
    path->setReadOnly(!editable);
    path->setFocusPolicy(editable ? Qt::StrongFocus : Qt::ClickFocus);
}

// The location with another path; none when the parts no longer make an address.
ItemAccessSpecConstPtr WithPath(const ItemAccessSpec& spec, const std::string& path) {
    // The specs are not changed in place: a new location is built with the old protocol, host,
    // port, user, password and security options, and only the path differs. Anyone still holding
    // the old spec keeps seeing the old path.
    const RemoteItemSpecPtr item = spec.GetLocation();
    try {
        return boost::make_shared<ItemAccessSpec>(
            boost::make_shared<RemoteItemSpec>(item->GetProtocol(), item->GetHost(), item->GetPort(),
                                               item->GetUser(), item->GetPassword(), path,
                                               item->GetSecurityOptions()),
            spec.GetOptions());
    } catch (...) {
        LogCurrentException();
        return ItemAccessSpecConstPtr();
    }
}

// The URL text by which two remote sides are told apart, and by which a transfer window's folder
// is chosen: UTF-8, no password, no brackets.
std::string URLWithoutPassword(const ItemAccessSpec& spec) {
    return spec.GetLocation()->WithoutPassword()->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
}

// What a drag holds, when it is exactly one item this view takes: a local item's URL or a remote
// item's location.
struct DraggedItem {
    boost::optional<std::string> fileURL;
    ItemAccessSpecPtr remote;
};

// Used both when a drag enters and when it is dropped, so the two events judge the data by the
// same rule. No value means the drag is refused; a returned item has either fileURL set or the
// remote location assigned, not both.
boost::optional<DraggedItem> AcceptedItem(const QMimeData* data, bool fromThisProgram, bool acceptLocal) {
    if (!data)
        return boost::none;
    const DropContents contents = DropContentsForMimeData(data, fromThisProgram);
    // The two lists are counted together: one file gives 1 + 0 and passes, while two files (2 + 0)
    // or a file with a remote item (1 + 1) are refused. After this check, a non-empty fileURLs
    // also means that remoteItems is empty, so each front() below has an element to read.
    if (contents.fileURLs.size() + contents.remoteItems.size() != 1)
        return boost::none;
    DraggedItem item;
    if (!contents.fileURLs.empty()) {
        if (!acceptLocal)
            return boost::none;
        item.fileURL = contents.fileURLs.front();
        return item;
    }
    // A remote item counts only when the data also carries the shortcut format and the entry is
    // not null; the pointer is tested here because AccessSpec() is called on it next.
    if (!data->hasFormat(QString::fromLatin1(kShortcutMimeType)) || !contents.remoteItems.front())
        return boost::none;
    item.remote = contents.remoteItems.front()->AccessSpec();
    return item;
}

} // namespace

// MirrorSetupView

MirrorSetupView::MirrorSetupView(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
}

// update() only schedules a repaint; paintEvent reads mInDrag when it runs and draws or omits the
// frame.
void MirrorSetupView::SetInDrag(bool inDrag) {
    mInDrag = inDrag;
    update();
}

void MirrorSetupView::dragEnterEvent(QDragEnterEvent* event) {
    // Qt gives a drag a source object only when it began in this application, so a null source
    // means that the data comes from another program.
    const boost::optional<DraggedItem> item =
        AcceptedItem(event->mimeData(), event->source() != nullptr, mAcceptLocalItems);
    SetInDrag(bool(item));
    if (!item) {
        event->ignore();
        return;
    }
    // The action is set to a link whatever the drag proposed, since dropping here only refers to
    // the item and must not move it. With a replaced action Qt wants accept();
    // acceptProposedAction() would put the proposed one back.
    event->setDropAction(Qt::LinkAction);
    event->accept();
    if (mDelegate) {
        if (item->fileURL)
            mDelegate->LocalItemDragDidEnterMirrorSetupView(this);
        else
            mDelegate->RemoteItemDragDidEnterMirrorSetupView(this);
    }
}

void MirrorSetupView::dragLeaveEvent(QDragLeaveEvent* event) {
    if (mDelegate)
        mDelegate->DragDidExitMirrorSetupView(this);
    SetInDrag(false);
    event->accept();
}

void MirrorSetupView::dropEvent(QDropEvent* event) {
    SetInDrag(false);
    // The data is examined again rather than remembered from the enter event, so the view holds no
    // item between events. The frame is already off by then, and a drop without a usable item or
    // without a delegate ends quietly.
    const boost::optional<DraggedItem> item =
        AcceptedItem(event->mimeData(), event->source() != nullptr, mAcceptLocalItems);
    event->setDropAction(Qt::LinkAction);
    event->accept();
    if (!item || !mDelegate)
        return;
    try {
        if (item->fileURL)
            mDelegate->MirrorSetupViewDidReceiveLocalItemDrag(
                this, Utilities::FileRef::FromURLString(*item->fileURL, true));
        else
            mDelegate->MirrorSetupViewDidReceiveRemoteItemDrag(this, item->remote);
    } catch (...) {
        // A dropped item that is gone by now changes nothing.
        LogCurrentException();
    }
}

void MirrorSetupView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!mInDrag)
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(3);
    painter.setPen(pen);
    // The pen is 3 wide and centred on its path, so an inset of 1.5 keeps the whole stroke inside
    // the widget. In a view 200 wide the path runs from 1.5 to 198.5 and the stroke covers 0 to
    // 200; without the inset the outer half would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
}

// MirrorWindowController

namespace {

// Assigned once, in Shared(), and not reset afterwards. There is no lock around the test and the
// assignment, which relies on callers staying on the main thread.
MirrorWindowController* sShared = nullptr;

} // namespace

MirrorWindowController& MirrorWindowController::Shared() {
    // Lives to the end of the process, as the window does.
    if (!sShared)
        sShared = new MirrorWindowController;
    return *sShared;
}

MirrorWindowController* MirrorWindowController::SharedIfMade() {
    return sShared;
}

// The order matters: setupUi creates the controls inside the dialog, and WindowDidLoad then
// configures and connects them through mUi. The dialog has no Qt parent, so this object owns it.
MirrorWindowController::MirrorWindowController()
    : mUi(std::make_unique<Ui::MirrorWindowController>()), mWindow(new QDialog) {
    mUi->setupUi(mWindow);
    SetControlledWindow(mWindow);
    WindowDidLoad();
}

MirrorWindowController::~MirrorWindowController() {
    // mWindow is a QPointer and turns null if the dialog was deleted elsewhere, which prevents a
    // second delete. Widgets may not be destroyed without an application object, hence the other
    // half of the test.
    if (mWindow && QCoreApplication::instance())
        delete mWindow.data();
}

QDialog* MirrorWindowController::Window() const {
    return mWindow;
}

void MirrorWindowController::WindowDidLoad() {
    mWindow->setModal(false);
    mWindow->setWindowTitle(Text(Localize("Mirror", "Mirror window title")));
    // LeftIsLocal reads these properties, while SetLeftIsLocal selects by index. Page 0 must
    // therefore stay the Local tab and page 1 the Remote tab; reordering the pages means changing
    // both places.
    mUi->leftTabView->widget(0)->setProperty("identifier", kLocalTab);
    mUi->leftTabView->widget(1)->setProperty("identifier", kRemoteTab);
    mUi->deleteStrayItemsCheckbox->setText(
        Text(Localize("Delete stray items at destination", "Mirror window: delete strays checkbox")));
    mUi->deleteStrayItemsCheckbox->setToolTip(
        Text(Localize("Deletes the files and folders at the destination that the source does not have.",
                      "Mirror window: delete strays checkbox tooltip")));
    mUi->saveButton->setText(Text(Localize("Save…", "Mirror window: Save button")));
    mUi->mirrorButton->setText(Text(Localize("Mirror", "Mirror window: Mirror button")));
    mUi->helpButton->setText(Text(Localize("Help", "Mirror window: Help button")));

    // The direction's arrows are its only text: large enough to read at a glance.
    for (QRadioButton* direction : {mUi->mirrorLeftToRightButton, mUi->mirrorRightToLeftButton}) {
        QFont font = direction->font();
        font.setPointSizeF(font.pointSizeF() * 1.6);
        direction->setFont(font);
    }
    for (MirrorSetupView* view : {mUi->leftLocalView, mUi->leftRemoteView, mUi->rightRemoteView})
        view->SetDelegate(this);
    for (QLineEdit* field : mWindow->findChildren<QLineEdit*>()) {
        // Disabled fields show their "None" in the placeholder colour, which a dark palette keeps
        // readable.
        QPalette palette = field->palette();
        // Only the Disabled group is changed, so a field returns to its normal text colour as soon
        // as EnableTextField enables it.
        palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::PlaceholderText));
        field->setPalette(palette);
    }

    for (QLineEdit* path : {mUi->leftRemotePathTextField, mUi->rightRemotePathTextField}) {
        const bool left = path == mUi->leftRemotePathTextField;
        // textEdited reports changes by the user and not those by setText. ShowLocation and
        // RemotePathEdited can thus rewrite the field without calling this handler again;
        // textChanged would make it re-enter.
        connect(path, &QLineEdit::textEdited, this, [this, left] { RemotePathEdited(left); });
    }

    // Gives a button a menu that it owns. The menu is made once but refilled at each aboutToShow,
    // so windows opened or closed since the last time are taken into account.
    const auto popUp = [this](QPushButton* button, bool left) {
        QMenu* menu = new QMenu(button);
        menu->setObjectName(left ? "leftRemotePopUpMenu" : "rightRemotePopUpMenu");
        button->setMenu(menu);
        connect(menu, &QMenu::aboutToShow, this, [this, left] { PopulateRemotePopUp(left); });
    };
    popUp(mUi->leftRemotePopUpButton, true);
    popUp(mUi->rightRemotePopUpButton, false);

    // Covers a tab switched by hand. The other tab brings a different left side into the setup, so
    // the buttons may have to change although no side was set.
    connect(mUi->leftTabView, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });
    connect(mUi->leftChooseLocalFolderButton, &QPushButton::clicked, this,
            &MirrorWindowController::LeftChooseLocalFolder);
    connect(mUi->leftChooseRemoteButton, &QPushButton::clicked, this,
            &MirrorWindowController::LeftChooseRemoteLocation);
    connect(mUi->rightChooseRemoteButton, &QPushButton::clicked, this,
            &MirrorWindowController::RightChooseRemoteLocation);
    connect(mUi->mirrorLeftToRightButton, &QRadioButton::clicked, this,
            [this] { SetMirrorLeftToRight(true); });
    connect(mUi->mirrorRightToLeftButton, &QRadioButton::clicked, this,
            [this] { SetMirrorLeftToRight(false); });
    // clicked comes from a user's click and not from setChecked. Seeding with strays on, or
    // setting the box after the warning is answered, therefore does not bring the warning up
    // again.
    connect(mUi->deleteStrayItemsCheckbox, &QCheckBox::clicked, this,
            &MirrorWindowController::DeleteStrayItems);
    connect(mUi->helpButton, &QPushButton::clicked, this, &MirrorWindowController::Help);
    connect(mUi->saveButton, &QPushButton::clicked, this, &MirrorWindowController::SaveAs);
    connect(mUi->mirrorButton, &QPushButton::clicked, this, &MirrorWindowController::Mirror);
    // Comes last so that the fields, the direction and the buttons start in a defined state: Local
    // tab, left to right, strays kept, no side chosen.
    SeedWithUpload(true, false);
}

bool MirrorWindowController::LeftIsLocal() const {
    return mUi->leftTabView->currentWidget()->property("identifier").toString() == kLocalTab;
}

void MirrorWindowController::SetLeftIsLocal(bool local) {
    mUi->leftTabView->setCurrentIndex(local ? 0 : 1);
    // currentChanged is not emitted when the index stays the same, so the buttons are updated here
    // too instead of relying on that signal.
    UpdateButtons();
}

bool MirrorWindowController::MirrorLeftToRight() const {
    return mUi->mirrorLeftToRightButton->isChecked();
}

// Sets both buttons explicitly, so the pair agrees for either value. Where Qt treats them as
// exclusive it refuses to uncheck the checked one: for false, the first call then does nothing and
// the second flips the pair.
void MirrorWindowController::SetMirrorLeftToRight(bool leftToRight) {
    mUi->mirrorLeftToRightButton->setChecked(leftToRight);
    mUi->mirrorRightToLeftButton->setChecked(!leftToRight);
}

bool MirrorWindowController::DeleteStrays() const {
    return mUi->deleteStrayItemsCheckbox->isChecked();
}

void MirrorWindowController::SetDeleteStrays(bool deleteStrays) {
    mUi->deleteStrayItemsCheckbox->setChecked(deleteStrays);
}

// The base of the other seeding methods: it clears the folder and both locations, so nothing from
// an earlier use of the shared window remains. Sides must be set after this call, since it would
// wipe them.
void MirrorWindowController::SeedWithUpload(bool upload, bool deleteStrays) {
    SetLeftIsLocal(true);
    SetMirrorLeftToRight(upload);
    SetDeleteStrays(deleteStrays);
    SetLeftFolder(boost::none);
    SetLeftAccessSpec(nullptr);
    SetRightAccessSpec(nullptr);
}

void MirrorWindowController::SeedWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool upload,
                                                bool deleteStrays) {
    // Copied first: the caller may pass the window's own side, which the seeding clears.
    const ItemAccessSpecConstPtr right = spec;
    SeedWithUpload(upload, deleteStrays);
    SetRightAccessSpec(right);
}

void MirrorWindowController::SeedWithFolder(const Utilities::FileRef& folder,
                                            const ItemAccessSpecConstPtr& spec, bool upload,
                                            bool deleteStrays) {
    // Both arguments are copied before the seeding for the same reason as in SeedWithAccessSpec:
    // LeftFolder() and RightAccessSpec() return references to the members that SeedWithUpload
    // resets.
    const Utilities::FileRef left = folder;
    const ItemAccessSpecConstPtr right = spec;
    SeedWithUpload(upload, deleteStrays);
    SetupLocalTab(left);
    SetRightAccessSpec(right);
}

void MirrorWindowController::SeedWithAccessSpecs(const ItemAccessSpecConstPtr& left,
                                                 const ItemAccessSpecConstPtr& right, bool leftToRight,
                                                 bool deleteStrays) {
    const ItemAccessSpecConstPtr leftSide = left, rightSide = right;
    SeedWithUpload(leftToRight, deleteStrays);
    // SeedWithUpload has just shown the Local tab; this call changes to the Remote tab as well as
    // setting the location.
    SetupLeftRemoteTab(leftSide);
    SetRightAccessSpec(rightSide);
}

// The left remote location is kept when the folder is chosen, and SetupLeftRemoteTab likewise
// keeps the folder. Switching tabs by hand therefore brings the other choice back, and Setup()
// takes the one whose tab shows.
void MirrorWindowController::SetupLocalTab(const Utilities::FileRef& folder) {
    SetLeftIsLocal(true);
    SetLeftFolder(folder);
}

void MirrorWindowController::SetLeftFolder(const boost::optional<Utilities::FileRef>& folder) {
    mLeftFolder = folder;
    if (folder)
        EnableTextField(mUi->leftLocalPathTextField, folder->GetPath());
    else
        DisableTextField(mUi->leftLocalPathTextField);
    UpdateButtons();
}

void MirrorWindowController::SetupLeftRemoteTab(const ItemAccessSpecConstPtr& spec) {
    SetLeftIsLocal(false);
    SetLeftAccessSpec(spec);
}

void MirrorWindowController::ShowLocation(QLineEdit* host, QLineEdit* user, QLineEdit* path, QLabel* security,
                                          const ItemAccessSpecConstPtr& spec) {
    // Editing follows the side: with no location there is no server to attach a typed path to, so
    // the field turns read-only along with showing "None".
    SetPathEditable(path, bool(spec));
    if (!spec) {
        for (QLineEdit* field : {host, user, path})
            DisableTextField(field);
        security->hide();
        return;
    }
    const RemoteItemSpecPtr item = spec->GetLocation();
    EnableTextField(host, item->GetHost());
    EnableTextField(user, item->GetUser());
    EnableTextField(path, item->GetPath());
    // Visible only while the field is empty, that is for a location with a server but no folder,
    // which Mirror asks about before it starts.
    path->setPlaceholderText(
        Text(Localize("Type the server's folder", "Mirror window: placeholder of an empty remote folder")));
    const SecurityOptionsPtr options = item->GetSecurityOptions();
    UpdateSecurityIcon(security, item->GetProtocol(), options->GetAuthType(), options->GetProtectionLevel());
}

void MirrorWindowController::SetLeftAccessSpec(const ItemAccessSpecConstPtr& spec) {
    mLeftAccessSpec = spec;
    ShowLocation(mUi->leftRemoteHostTextField, mUi->leftRemoteUserTextField, mUi->leftRemotePathTextField,
                 mUi->leftRemoteSecurityImage, spec);
    UpdateButtons();
}

void MirrorWindowController::SetRightAccessSpec(const ItemAccessSpecConstPtr& spec) {
    mRightAccessSpec = spec;
    ShowLocation(mUi->rightRemoteHostTextField, mUi->rightRemoteUserTextField, mUi->rightRemotePathTextField,
                 mUi->rightRemoteSecurityImage, spec);
    UpdateButtons();
}

void MirrorWindowController::RemotePathEdited(bool left) {
    // A reference to the member itself, so the assignment further down replaces the side that the
    // window holds.
    ItemAccessSpecConstPtr& side = left ? mLeftAccessSpec : mRightAccessSpec;
    QLineEdit* field = left ? mUi->leftRemotePathTextField : mUi->rightRemotePathTextField;
    if (!side)
        return;
    // A pasted path keeps its text without line breaks or NULs, which no URL's path holds.
    QString text = field->text();
    if (!NameIsSendable(text.toStdString(), NameUse::kPath, ServerType::Unclassified)) {
        const int cursor = field->cursorPosition();
        const int before = int(text.size());
        text.remove(QChar('\r')).remove(QChar('\n')).remove(QChar(0));
        field->setText(text);
        // setText moves the cursor to the end, so its place is restored less the characters
        // removed. Pasting "/a", a line break and "/b" gives 5 characters with the cursor at 5;
        // one is removed, and 5 - (5 - 4) puts it at 4, again the end. A cursor standing before
        // the removed characters could come out below zero, which max stops at 0.
        field->setCursorPosition(std::max(0, cursor - (before - int(text.size()))));
    }
    // WithPath returns null when the path makes no address. The side then keeps its previous
    // location; assigning the null would lose the server and make the next edit stop at the check
    // above.
    if (const ItemAccessSpecConstPtr edited = WithPath(*side, text.toStdString()))
        side = edited;
    field->setToolTip(field->text());
    UpdateButtons();
}

// The left location counts only while the Remote tab shows, since a location behind the Local tab
// is no part of the setup. When both folders are empty the left field is returned.
QLineEdit* MirrorWindowController::EmptyRemoteFolderField() const {
    if (!LeftIsLocal() && mLeftAccessSpec && mLeftAccessSpec->GetLocation()->GetPath().empty())
        return mUi->leftRemotePathTextField;
    if (mRightAccessSpec && mRightAccessSpec->GetLocation()->GetPath().empty())
        return mUi->rightRemotePathTextField;
    return nullptr;
}

// Built anew from the controls and members at each call. Just one of leftFolder and left is
// filled, by the shown tab, and the hidden tab's choice is left out; either side may still be
// unset, which UpdateButtons guards against for the two buttons.
MirrorSetup MirrorWindowController::Setup() const {
    MirrorSetup setup;
    if (LeftIsLocal())
        setup.leftFolder = mLeftFolder;
    else
        setup.left = mLeftAccessSpec;
    setup.right = mRightAccessSpec;
    setup.leftToRight = MirrorLeftToRight();
    setup.deleteStrays = DeleteStrays();
    return setup;
}

// Must run after a change of either side or of the tab, which the setters see to. Direction and
// strays do not affect the result, so their setters do not call it. For example, a right location
// with a left folder enables both buttons on the Local tab, but switching to a Remote tab with no
// location disables them.
void MirrorWindowController::UpdateButtons() {
    bool enabled = false;
    if (!mRightAccessSpec)
        enabled = false;
    else if (LeftIsLocal())
        enabled = bool(mLeftFolder);
    else
        // A folder mirrored onto itself would only lose its strays.
        enabled =
            mLeftAccessSpec && URLWithoutPassword(*mLeftAccessSpec) != URLWithoutPassword(*mRightAccessSpec);
    mUi->mirrorButton->setEnabled(enabled);
    mUi->saveButton->setEnabled(enabled);
}

void MirrorWindowController::LeftChooseLocalFolder() {
    RunChooseFolderSheet(
        mWindow, Localize("Choose a folder for mirroring:", "Mirror window choose folder prompt"),
        boost::none, [this](const Utilities::FileRef& folder) { SetupLocalTab(folder); }, nullptr);
}

void MirrorWindowController::BeginConnectSheet(bool left) {
    // The sheet is released from its smart pointer because it has to outlive this function; from
    // here on the finished handler is what disposes of it.
    ConnectWindowController* sheet = ConnectWindowController::MirrorSheet(mWindow).release();
    QObject::connect(sheet, &QDialog::finished, sheet, [this, sheet, left](int result) {
        const ItemAccessSpecPtr spec =
            result == QDialog::Accepted ? sheet->ItemSpecIncludingPassword(false) : ItemAccessSpecPtr();
        // The sheet is still emitting finished, so deleting it directly would destroy the sender
        // in the middle of its signal; deleteLater waits for the event loop. The location has to
        // be read from the sheet before that.
        sheet->deleteLater();
        if (!spec)
            return;
        // The location is captured by value, so the callback does not need the sheet to exist any
        // more. A rejected sheet does not get this far and leaves the side as it was.
        RunLater([this, spec, left] {
            if (left)
                SetupLeftRemoteTab(spec);
            else
                SetRightAccessSpec(spec);
        });
    });
    ShowDialog(*sheet);
}

void MirrorWindowController::LeftChooseRemoteLocation() {
    BeginConnectSheet(true);
}

void MirrorWindowController::RightChooseRemoteLocation() {
    BeginConnectSheet(false);
}

void MirrorWindowController::RemotePopUpChosen(bool left, const std::string& url) {
    // The address comes back as the menu's text, so it is parsed again; text that does not parse
    // yields null and leaves the side unchanged. The new location gets default session options, as
    // the text carries none of the transfer window's.
    const RemoteItemSpecPtr item = RemoteItemSpec::TryCreateFromURL(
        url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    if (!item)
        return;
    const ItemAccessSpecConstPtr spec = boost::make_shared<ItemAccessSpec>(item, SessionOptions());
    if (left)
        SetupLeftRemoteTab(spec);
    else
        SetRightAccessSpec(spec);
}

void MirrorWindowController::PopulateRemotePopUp(bool left) {
    QMenu* menu = (left ? mUi->leftRemotePopUpButton : mUi->rightRemotePopUpButton)->menu();
    // Removes the entries of the previous opening. The menu owns those actions, so Qt deletes them
    // and their connections go too.
    menu->clear();
    for (const TransferWindowMenuEntry& entry : TransferWindowMenuEntries(TransferWindowsInWindowOrder())) {
        QWidget* window = TransferWindowWidget(entry.window);
        QAction* item = menu->addAction(window ? ShownWindowTitle(*window) : Text(entry.url));
        item->setData(Text(entry.url));
        // A copy for the lambda to capture: the action may be triggered long after the loop, when
        // the entry no longer exists.
        const std::string url = entry.url;
        connect(item, &QAction::triggered, this, [this, left, url] { RemotePopUpChosen(left, url); });
    }
    if (menu->isEmpty())
        menu->addAction(
                Text(Localize("No open transfer windows",
                              "Mirror remote location pop-up menu; disabled item to indicate an empty menu")))
            ->setEnabled(false);
}

// The box is already checked when this runs, so the answer either confirms it or takes it back:
// any response but the first button unchecks it. Turning the option off destroys nothing and needs
// no question.
void MirrorWindowController::DeleteStrayItems(bool on) {
    if (!on)
        return;
    Utilities::RunConfirmAlertSheet(
        AlertWindowOf(mWindow),
        Localize("Deleting stray items at destination permanently deletes files and folders.",
                 "Mirror window: destructive mirror warning sheet"),
        Localize("Please see the Quarn help for more information if you are not sure whether to use this "
                 "option.",
                 "Mirror window: destructive mirror warning sheet explanation"),
        Localize("Delete", "Mirror window: destructive mirror warning sheet Delete button"),
        Localize("Cancel", "Cancel button"), std::string(kStraysHelpAnchor),
        [this](int response) { SetDeleteStrays(response == Utilities::kAlertFirstButtonReturn); });
}

void MirrorWindowController::Help() {
    show_help_anchor(kHelpAnchor);
}

void MirrorWindowController::SaveAs() {
    // The accessory goes with the panel: the box starts off each time.
    QCheckBox* automatic = new QCheckBox(
        Text(Localize("Mirror automatically when opened", "Mirror window: save sheet accessory checkbox")));
    automatic->setObjectName("mirrorAutomaticallyWhenOpened");
    automatic->setToolTip(Text(Localize("Opening the document starts the mirror without showing this window.",
                                        "Mirror window: save sheet accessory checkbox tooltip")));
    // The flag is shared by the two lambdas and does not depend on the checkbox, which may be gone
    // when the path arrives. It starts false to match the unchecked box.
    const auto chosen = std::make_shared<bool>(false);
    connect(automatic, &QCheckBox::toggled, this, [chosen](bool on) { *chosen = on; });
    RunSavePanelSheet(
        mWindow, Localize("Save mirror settings as:", "Mirror window: save sheet caption"),
        Localize("Mirror document.quarnMirror", "Mirror window: default mirror document name"),
        [this, chosen](const std::string& path) { WriteMirrorDocument(path, *chosen); }, nullptr,
        {kMirrorDocumentExtension}, automatic);
}

bool MirrorWindowController::WriteMirrorDocument(const std::string& path, bool mirrorAutomatically) {
    try {
        // The setup is read when the file is written, not when the panel opens.
        write_mirror_document(path, Setup(), mirrorAutomatically);
        return true;
    } catch (...) {
        // The code is taken from the exception being handled, so this must be called inside the
        // catch block. A user cancel shows no alert but still returns false, as nothing was
        // written.
        const int status = ErrorCodeFromCurrentException();
        if (status != userCanceledErr)
            report_error_alert(status, nullptr);
        return false;
    }
}

void MirrorWindowController::Mirror() {
    // An empty folder is whatever folder the server logs in to, which the window never showed: the
    // question names it first.
    if (QLineEdit* empty = EmptyRemoteFolderField()) {
        const ItemAccessSpecConstPtr& side =
            empty == mUi->leftRemotePathTextField ? mLeftAccessSpec : mRightAccessSpec;
        Utilities::RunConfirmAlertSheet(
            AlertWindowOf(mWindow),
            Format1("Mirror with the login folder of %1%?",
                    "Mirror window: empty remote folder question; %1% = server",
                    side->GetLocation()->GetDisplayURL()),
            Localize(
                "The server's Folder field is empty, so the mirror uses the folder that the server logs "
                "you in to. To mirror another folder, click Cancel and type its path in the Folder field.",
                "Mirror window: empty remote folder question, informative text"),
            Localize("Mirror", "Mirror window: empty remote folder question, Mirror button"),
            Localize("Cancel", "Cancel button"), boost::none, [this, empty](int response) {
                // StartMirror reads the setup again after the answer instead of using one captured
                // with the question. Any other response moves the focus to the empty field, ready
                // for a path to be typed.
                if (response == Utilities::kAlertFirstButtonReturn)
                    StartMirror();
                else
                    empty->setFocus();
            });
        return;
    }
    StartMirror();
}

// A failure can arrive as a returned status or as an exception; both are brought to one status so
// that a single test decides on the alert.
void MirrorWindowController::StartMirror() {
    OSStatus status = noErr;
    try {
        status = start_mirror(mirror_document_for_setup(Setup()));
    } catch (...) {
        status = ErrorCodeFromCurrentException();
    }
    if (status != noErr && status != userCanceledErr)
        report_error_alert(status, nullptr);
}

bool MirrorWindowController::IsLeftView(const MirrorSetupView* view) const {
    return view == mUi->leftLocalView || view == mUi->leftRemoteView;
}

// Shows the tab that suits the dragged item and remembers the one that was showing. With the Local
// tab in front, a shortcut dragged over it saves true and brings up the Remote tab; leaving the
// view then shows Local again. The mInDrag test keeps a further enter during the same drag from
// overwriting the saved tab with the temporary one.
void MirrorWindowController::DragEntered(MirrorSetupView* view, bool local) {
    if (!mInDrag && IsLeftView(view)) {
        mLeftWasLocalBeforeDrag = LeftIsLocal();
        SetLeftIsLocal(local);
    }
    mInDrag = true;
}

void MirrorWindowController::LocalItemDragDidEnterMirrorSetupView(MirrorSetupView* view) {
    DragEntered(view, true);
}

void MirrorWindowController::RemoteItemDragDidEnterMirrorSetupView(MirrorSetupView* view) {
    DragEntered(view, false);
}

void MirrorWindowController::DragDidExitMirrorSetupView(MirrorSetupView* view) {
    mInDrag = false;
    if (IsLeftView(view))
        SetLeftIsLocal(mLeftWasLocalBeforeDrag);
}

void MirrorWindowController::MirrorSetupViewDidReceiveLocalItemDrag(MirrorSetupView*,
                                                                    const Utilities::FileRef& item) {
    // A drop ends the drag without a leave event, so the flag is reset here. The saved tab is
    // deliberately not restored: SetupLocalTab keeps the Local tab in front, where the dropped
    // folder shows.
    mInDrag = false;
    SetupLocalTab(item);
}

void MirrorWindowController::MirrorSetupViewDidReceiveRemoteItemDrag(MirrorSetupView* view,
                                                                     const ItemAccessSpecPtr& item) {
    mInDrag = false;
    if (view == mUi->leftRemoteView)
        SetupLeftRemoteTab(item);
    else
        SetRightAccessSpec(item);
}

namespace {

void ShowShared() {
    QDialog* window = MirrorWindowController::Shared().Window();
    // show() alone does nothing for a dialog that is already visible behind others; raise() brings
    // it to the top and activateWindow() asks for the keyboard focus.
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void ShowMirrorWindow(bool upload, bool deleteStrays) {
    MirrorWindowController::Shared().SeedWithUpload(upload, deleteStrays);
    ShowShared();
}

void ShowMirrorWindowForAccessSpec(const ItemAccessSpecConstPtr& spec, bool upload, bool deleteStrays) {
    MirrorWindowController::Shared().SeedWithAccessSpec(spec, upload, deleteStrays);
    ShowShared();
}

void ShowMirrorWindowForFolder(const ItemAccessSpecConstPtr& spec, bool upload, bool deleteStrays,
                               const Utilities::FileRef& folder) {
    MirrorWindowController::Shared().SeedWithFolder(folder, spec, upload, deleteStrays);
    ShowShared();
}

void ShowMirrorWindowForAccessSpecs(const ItemAccessSpecConstPtr& left, const ItemAccessSpecConstPtr& right,
                                    bool leftToRight, bool deleteStrays) {
    MirrorWindowController::Shared().SeedWithAccessSpecs(left, right, leftToRight, deleteStrays);
    ShowShared();
}

bool IsMirrorWindowVisible() {
    return MirrorWindowController::Shared().Window()->isVisible();
}

} // namespace AppKit
