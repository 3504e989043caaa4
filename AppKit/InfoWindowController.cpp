#include "AppKit/InfoWindowController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "AppKit/BoolProperty.h"
#include "AppKit/CollapsingView.h"
#include "AppKit/IconResolver.h"
#include "AppKit/MenuExtensions.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/TextFormatters.h"
#include "AppKit/WindowController.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/TransferMode.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alerts.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/utility.h"
#include "ui_InfoWindowController.h"

namespace AppKit {

namespace {

enum Section { kGeneral, kName, kOwnership, kTransferOptions, kSectionCount };

// Seconds between 1904 and 1970: the dates of the listing are counted from 1970.
constexpr SInt64 kSeconds1904To1970 = 2082844800;

UInt32 gNextSerial = 0;

std::set<InfoWindowController*>& OpenControllers() {
    static std::set<InfoWindowController*>* controllers = new std::set<InfoWindowController*>;
    return *controllers;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
QString L(const char* key, const char* comment) {
    return Q(Localize(key, comment));
}

// Runs the action; what it throws is reported as a failure of the user's action.
template <class F> void Guarded(F&& action) {
    try {
        action();
    } catch (...) {
        HandleCurrentException();
    }
}

// The item's new bits into its information record, and a new access spec of the same location; the
// record's old bits, when known, are added to restore for a refusal.
ItemAccessSpecPtr
WithPermissions(const ItemAccessSpecPtr& item, const InfoPermissions& chosen,
                std::vector<std::pair<boost::shared_ptr<RemoteItemInfo>, UInt16>>& restore) {
    const boost::shared_ptr<RemoteItemInfo> info = item->GetLocation()->GetInfo();
    if (info->GetPermissions())
        restore.emplace_back(info, *info->GetPermissions());
    info->SetPermissions(AppliedPermissions(info->GetPermissions(), chosen));
    return ItemAccessSpecPtr(new ItemAccessSpec(item->GetLocation(), item->GetOptions()));
}

AbstractType TypeOfName(const std::string& name) {
    return AbstractType::ForFileName(name, kDataType);
}

} // namespace

const std::set<InfoWindowController*>& InfoWindowController::Controllers() {
    return OpenControllers();
}

InfoWindowController::InfoWindowController()
    : mUi(std::make_unique<Ui::InfoWindowController>()), mSerialNumber(0) {
    mWindow = new QWidget(nullptr, Qt::Window);
    mWindow->setAttribute(Qt::WA_DeleteOnClose);
    mWindow->setObjectName(QStringLiteral("InfoWindow"));
    // The panes scroll when they are taller than the screen (a large text scale).
    mContent = new QWidget;
    mUi->setupUi(mContent);
    mScrollArea = new QScrollArea(mWindow);
    mScrollArea->setObjectName(QStringLiteral("infoScrollArea"));
    mScrollArea->setFrameShape(QFrame::NoFrame);
    mScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mScrollArea->setWidget(mContent);
    auto* layout = new QVBoxLayout(mWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mScrollArea);
    mContent->installEventFilter(this);
    SetControlledWindow(mWindow);
    WindowDidLoad();
}

InfoWindowController::~InfoWindowController() {
    OpenControllers().erase(this);
    if (mWindow) {
        mWindow->removeEventFilter(this);
        mWindow->disconnect(this);
        delete mWindow;
    }
}

void InfoWindowController::WindowDidLoad() {
    mSerialNumber = gNextSerial++;
    const int style = InfoWindowUnixPermissionsStyle.Get();
    mPermissionsStyle = style == 1   ? PermissionsStyle::Ls
                        : style == 2 ? PermissionsStyle::Symbolic
                                     : PermissionsStyle::Octal;
    mWindow->installEventFilter(this);
    // Changed type settings show at once in every window.
    static const int observer = AbstractType::Registry::AddSettingsObserver(
        [](const AbstractType&, bool) { RunLater([] { RefreshInfoWindows(); }); });
    (void)observer;

    // The texts, and the names that accessibility tools read.
    const struct {
        QWidget* widget;
        const char* text;
    } texts[] = {
        {mUi->generalDisclosureButton, "General"},
        {mUi->nameDisclosureButton, "Name"},
        {mUi->ownershipDisclosureButton, "Ownership & Permissions"},
        {mUi->transferOptionsDisclosureButton, "Transfer Options"},
        {mUi->kindLabelTextField, "Kind:"},
        {mUi->sizeLabelTextField, "Size:"},
        {mUi->modifiedLabelTextField, "Modified:"},
        {mUi->locationLabelTextField, "Where:"},
        {mUi->calculateButton, "Calculate"},
        {mUi->ownerLabelTextField, "Owner:"},
        {mUi->groupLabelTextField, "Group:"},
        {mUi->readColumnLabelTextField, "Read"},
        {mUi->writeColumnLabelTextField, "Write"},
        {mUi->executeColumnLabelTextField, "Execute"},
        {mUi->ownerRowLabelTextField, "Owner"},
        {mUi->groupRowLabelTextField, "Group"},
        {mUi->othersRowLabelTextField, "Others"},
        {mUi->unixEquivalentLabelTextField, "Unix equivalent:"},
        {mUi->permissionsStyleButton, "Switch Form"},
        {mUi->getFilesAsLabelTextField, "Get files as:"},
        {mUi->afterDownloadLabelTextField, "After download:"},
        {mUi->saveFileRadioButton, "Save file"},
        {mUi->saveAndOpenFileRadioButton, "Save and open file"},
        {mUi->editFileRadioButton, "Edit file"},
        {mUi->openWithLabelTextField, "Open with:"},
        {mUi->editWithLabelTextField, "Edit with:"},
        {mUi->applyButton, "Apply"},
    };
    for (const auto& entry : texts) {
        const QString text = L(entry.text, "Info window: a label or button");
        if (auto* label = qobject_cast<QLabel*>(entry.widget))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(entry.widget))
            button->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        entry.widget->setAccessibleName(QString(text).remove(QLatin1Char(':')));
    }
    const struct {
        QWidget* field;
        const char* name;
    } fields[] = {
        {mUi->nameStaticTextField, "Name"},
        {mUi->kindTextField, "Kind"},
        {mUi->sizeTextField, "Size"},
        {mUi->modifiedTextField, "Modified"},
        {mUi->locationTextField, "Where"},
        {mUi->nameTextField, "New name"},
        {mUi->ownerTextField, "Owner"},
        {mUi->groupTextField, "Group"},
        {mUi->unixEquivalentTextField, "Unix equivalent"},
        {mUi->getFilesAsPopUpButton, "Get files as"},
        {mUi->openFilesWithPopUpMenu, "Open with"},
        {mUi->editFilesWithPopUpMenu, "Edit with"},
        {mUi->iconImageView, "Icon"},
        {mUi->calculateProgressIndicator, "Calculating"},
        {mUi->applyProgressIndicator, "Applying"},
    };
    for (const auto& entry : fields)
        entry.field->setAccessibleName(L(entry.name, "Info window: a field's name"));
    mUi->permissionsStyleButton->setToolTip(
        L("Shows the permissions as 755, rwxr-xr-x or u=rwx,g=rx,o=rx (Alt: the other way round)",
          "Info window: tool tip of the permissions form button"));

    mCheckboxes = {mUi->ownerReadCheckbox,  mUi->ownerWriteCheckbox,  mUi->ownerExecuteCheckbox,
                   mUi->groupReadCheckbox,  mUi->groupWriteCheckbox,  mUi->groupExecuteCheckbox,
                   mUi->othersReadCheckbox, mUi->othersWriteCheckbox, mUi->othersExecuteCheckbox};
    const char* const classes[3] = {"Owner", "Group", "Others"};
    const char* const rights[3] = {"read", "write", "execute"};
    for (size_t i = 0; i < mCheckboxes.size(); ++i) {
        QCheckBox* box = mCheckboxes[i];
        box->setAccessibleName(Q(Localize(classes[i / 3], "Info window: a permission class")) +
                               QLatin1Char(' ') + Q(Localize(rights[i % 3], "Info window: a permission")));
        connect(box, &QCheckBox::clicked, this, [this] {
            UpdatePermissionsString();
            UpdateApplyButton();
        });
    }

    // The panes follow their open states, kept in preferences; their disclosure buttons show and
    // set them.
    Preference<bool>* const preferences[kSectionCount] = {&InfoWindowGeneralPaneOpen, &InfoWindowNamePaneOpen,
                                                          &InfoWindowOwnershipPaneOpen,
                                                          &InfoWindowTransferPaneOpen};
    QToolButton* const disclosures[kSectionCount] = {mUi->generalDisclosureButton, mUi->nameDisclosureButton,
                                                     mUi->ownershipDisclosureButton,
                                                     mUi->transferOptionsDisclosureButton};
    CollapsingView* const views[kSectionCount] = {mUi->generalSectionContentView, mUi->nameSectionContentView,
                                                  mUi->ownershipSectionContentView,
                                                  mUi->transferOptionsSectionContentView};
    QWidget* const contents[kSectionCount] = {mUi->generalContentView, mUi->nameContentView,
                                              mUi->ownershipContentView, mUi->transferOptionsContentView};
    for (int section = 0; section < kSectionCount; ++section) {
        auto* visible = new PreferenceBoolProperty(*preferences[section], this);
        mSectionVisible.push_back(visible);
        QToolButton* disclosure = disclosures[section];
        views[section]->SetContentView(contents[section]);
        views[section]->BindTo(visible);
        const auto show = [disclosure](bool shown) {
            disclosure->setChecked(shown);
            disclosure->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        };
        show(visible->Get());
        connect(visible, &BoolProperty::Changed, disclosure, [this, show](bool shown) {
            show(shown);
            UpdateApplyButton();
        });
        connect(disclosure, &QToolButton::toggled, visible, [visible](bool shown) {
            if (shown != visible->Get())
                visible->Set(shown);
        });
    }
    mEditWithVisible = new BoolProperty(false, this);
    mUi->editWithSubsectionView->SetContentView(mUi->editWithContentView);
    mUi->editWithSubsectionView->BindTo(mEditWithVisible, false);
    mApplyVisible = new BoolProperty(false, this);
    mUi->applySectionView->SetContentView(mUi->applyContentView);
    mUi->applySectionView->BindTo(mApplyVisible, false);
    mUi->calculateProgressIndicator->hide();
    mUi->applyProgressIndicator->hide();

    connect(mUi->nameTextField, &QLineEdit::textEdited, this, [this] { UpdateApplyButton(); });
    connect(mUi->unixEquivalentTextField, &QLineEdit::textEdited, this,
            [this] { UpdateForUnixPermissionsChange(); });
    connect(mUi->permissionsStyleButton, &QPushButton::clicked, this,
            [this] { ChangeUnixPermissionStyle(QApplication::keyboardModifiers() & Qt::AltModifier); });
    connect(mUi->applyButton, &QPushButton::clicked, this, [this] { Guarded([this] { ApplyChanges(); }); });
    connect(mUi->calculateButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { GetFullInfo(); }); });

    mUi->getFilesAsPopUpButton->addItem(L("Text", "Info window: get files as text"), 1);
    mUi->getFilesAsPopUpButton->addItem(L("Binary", "Info window: get files as binary"), 2);
    connect(mUi->getFilesAsPopUpButton, QOverload<int>::of(&QComboBox::activated), this,
            [this] { Guarded([this] { TransferModeChosen(); }); });
    for (QRadioButton* radio :
         {mUi->saveFileRadioButton, mUi->saveAndOpenFileRadioButton, mUi->editFileRadioButton})
        connect(radio, &QRadioButton::clicked, this,
                [this] { Guarded([this] { AfterTransferActionChosen(); }); });

    // Return applies (where Apply is offered), Escape closes.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, mWindow), &QShortcut::activated, this, [this] {
            if (mUi->applyButton->isVisible() && mUi->applyButton->isEnabled())
                mUi->applyButton->click();
        });
    CloseOnEscape(*mWindow);
    connect(new QShortcut(QKeySequence::Close, mWindow), &QShortcut::activated, mWindow, &QWidget::close);
}

bool InfoWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mWindow && event->type() == QEvent::Close && !mClosing)
        WindowWillClose();
    if (watched == mContent && event->type() == QEvent::Resize)
        FitWindow();
    return QObject::eventFilter(watched, event);
}

// The window as large as its panes, within the screen; what does not fit scrolls.
void InfoWindowController::FitWindow() {
    if (!mWindow)
        return;
    QSize wanted = mContent->size();
    const QScreen* screen = mWindow->screen();
    const QRect available =
        screen ? screen->availableGeometry() : QRect(0, 0, wanted.width(), wanted.height());
    // The title bar and the frame take some of the screen's height.
    const int frame = std::max(0, mWindow->frameGeometry().height() - mWindow->height());
    const int room = available.height() - std::max(frame, 32);
    if (wanted.height() > room) {
        wanted.setHeight(room);
        wanted.rwidth() += mScrollArea->verticalScrollBar()->sizeHint().width();
    }
    mWindow->setFixedSize(wanted);
}

void InfoWindowController::WindowWillClose() {
    mClosing = true;
    if (mBusyTransferWindowSerial)
        if (TransferWindow* w = TransferWindowFromSerial(*mBusyTransferWindowSerial))
            stop_current_operation(w);
    OpenControllers().erase(this);
    // The window goes with its close (WA_DeleteOnClose); the controller after it.
    mWindow->removeEventFilter(this);
    mWindow = nullptr;
    deleteLater();
}

bool InfoWindowController::Shows(const ItemAccessSpec& parent,
                                 const std::vector<ItemAccessSpecPtr>& items) const {
    if (!mParent || !(*mParent == parent) || mItems.size() != items.size())
        return false;
    for (size_t i = 0; i < items.size(); ++i)
        if (!(*mItems[i] == *items[i]))
            return false;
    return true;
}

void InfoWindowController::SeedWithHome(
    const ItemAccessSpecConstPtr& home, const ItemAccessSpecConstPtr& parent,
    const ItemAccessSpecConstPtr& parentRelative, const std::vector<ItemAccessSpecPtr>& items,
    const std::vector<ItemAccessSpecPtr>& itemsRelative, const InfoItemCount& selectionCount,
    const boost::optional<UInt64>& totalSize, const InfoItemCount& totalCount) {
    mUi->locationTextField->setText(
        Q(parentRelative->GetLocation()->GetURL(Utilities::TextEncoding(PreferredEncoding.Get()),
                                                RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets)));
    mHome = home;
    mParent = parent;
    mParentRelative = parentRelative;
    mItems = items;
    mItemsRelative = itemsRelative;
    mSelectionCount = selectionCount;
    mTotalSize = totalSize;
    mTotalCount = totalCount;
    if (mItems.size() == 1)
        SeedSingleItem(selectionCount, totalSize, totalCount);
    else
        SeedSeveralItems(selectionCount, totalSize, totalCount);
    UpdateApplyButton();
    for (CollapsingView* view :
         {mUi->generalSectionContentView, mUi->nameSectionContentView, mUi->ownershipSectionContentView,
          mUi->transferOptionsSectionContentView, mUi->editWithSubsectionView})
        view->UpdateConstraint();
}

void InfoWindowController::SeedWithSelf() {
    SeedWithHome(mHome, mParent, mParentRelative, mItems, mItemsRelative, mSelectionCount, mTotalSize,
                 mTotalCount);
}

void InfoWindowController::SetSectionPresent(int section, bool present) {
    QToolButton* const disclosures[kSectionCount] = {mUi->generalDisclosureButton, mUi->nameDisclosureButton,
                                                     mUi->ownershipDisclosureButton,
                                                     mUi->transferOptionsDisclosureButton};
    QWidget* const views[kSectionCount] = {mUi->generalSectionContentView, mUi->nameSectionContentView,
                                           mUi->ownershipSectionContentView,
                                           mUi->transferOptionsSectionContentView};
    disclosures[section]->setVisible(present);
    views[section]->setVisible(present && mSectionVisible[size_t(section)]->Get());
}

void InfoWindowController::SeedSingleItem(const InfoItemCount& selectionCount,
                                          const boost::optional<UInt64>& totalSize,
                                          const InfoItemCount& totalCount) {
    const RemoteItemSpecPtr item = mItems.front()->GetLocation();
    const RemoteItemInfo& info = *item->GetInfo();
    const RemoteItemSpecPtr parent = item->GetParent();
    const std::string name = parent ? item->GetName() : item->GetHost();
    // "[*]" marks the title while changes wait for Apply.
    mWindow->setWindowTitle(Q(Format1("%1% Info", "Info window title; %1% = item name", name)) +
                            QStringLiteral("[*]"));
    mUi->nameStaticTextField->setText(Q(name));
    mUi->kindTextField->setText(Q(info.IsFolder() == true && !parent
                                      ? Localize("Server", "Info window: the kind of a server's root")
                                      : info.GetKindString()));
    Guarded([&] {
        const Utilities::Icon icon = parent ? info.GetIcon() : item->GetProtocol().GetIcon();
        mUi->iconImageView->setPixmap(IconToPixmap(icon, 32));
        mWindow->setWindowIcon(IconToQIcon(icon));
    });
    SeedSizeText(selectionCount, totalSize ? totalSize : info.GetSize(), totalCount, false);
    const bool dated = info.GetModificationTime().has_value();
    if (dated)
        mUi->modifiedTextField->setText(
            Q(date_std_string(SInt64(*info.GetModificationTime()) + kSeconds1904To1970, true)));
    mUi->modifiedLabelTextField->setVisible(dated);
    mUi->modifiedTextField->setVisible(dated);
    mPermissions = boost::none;
    if (parent) {
        mUi->nameTextField->setText(Q(item->GetName()));
        if (const boost::optional<UInt16> permissions = info.GetPermissions()) {
            mPermissions = InfoPermissions{*permissions, kAllPermissionBits};
            SeedPermissions(*mPermissions);
        }
    }
    SetSectionPresent(kName, bool(parent));
    SetSectionPresent(kOwnership, bool(mPermissions));
    mUi->ownerTextField->setText(Q(info.GetOwner().value_or(UnknownOwnerText())));
    mUi->groupTextField->setText(Q(info.GetGroup().value_or(UnknownOwnerText())));
    const bool file = bool(info.IsFile() == true);
    if (file)
        SeedTransferOptions();
    SetSectionPresent(kTransferOptions, file);
}

void InfoWindowController::SeedSeveralItems(const InfoItemCount& selectionCount,
                                            const boost::optional<UInt64>& totalSize,
                                            const InfoItemCount& totalCount) {
    const std::string title =
        FormatCount(Localize("%1% items", "Info window title for several items"), mItems.size());
    mWindow->setWindowTitle(Q(title) + QStringLiteral("[*]"));
    mUi->nameStaticTextField->setText(Q(title));
    mUi->kindTextField->setText(Q(FilesFoldersEtc(selectionCount)));
    Guarded([&] {
        static const Utilities::Icon icon = Utilities::Icon::FromThemeName("edit-copy");
        mUi->iconImageView->setPixmap(IconToPixmap(icon, 32));
        mWindow->setWindowIcon(IconToQIcon(icon));
    });
    SeedSizeText(selectionCount, totalSize, totalCount, false);
    mUi->modifiedLabelTextField->hide();
    mUi->modifiedTextField->hide();
    SetSectionPresent(kName, false);
    SetSectionPresent(kTransferOptions, false);
    const InfoOwnership shared = MergeInfoOwnership(mItems);
    mPermissions = shared.permissions;
    SeedPermissions(shared.permissions);
    mUi->ownerTextField->setText(Q(shared.owner));
    mUi->groupTextField->setText(Q(shared.group));
    SetSectionPresent(kOwnership, true);
}

void InfoWindowController::SeedSizeText(const InfoItemCount& selectionCount,
                                        const boost::optional<UInt64>& totalSize,
                                        const InfoItemCount& totalCount, bool afterCalculation) {
    const boost::optional<std::string> text = InfoSizeText(selectionCount, totalSize, totalCount);
    if (text)
        mUi->sizeTextField->setText(Q(*text));
    else if (afterCalculation)
        mUi->sizeTextField->setText(L("Unknown", "Info window: size not known after a calculation"));
    // Calculate is offered while the size is not known, and not again after a calculation.
    mUi->calculateSizeSubsectionView->setVisible(!text && !afterCalculation);
    mUi->sizeTextField->setVisible(text || afterCalculation);
    mUi->generalSectionContentView->UpdateConstraint();
}

// The permissions editor.

void InfoWindowController::SeedPermissions(const InfoPermissions& value) {
    for (size_t i = 0; i < mCheckboxes.size(); ++i) {
        QCheckBox* box = mCheckboxes[i];
        const UInt16 bit = UInt16(0x100 >> i);
        const bool definite = value.mask & bit;
        // Only a mixed box can become mixed again.
        box->setTristate(!definite);
        box->setCheckState(!definite            ? Qt::PartiallyChecked
                           : (value.bits & bit) ? Qt::Checked
                                                : Qt::Unchecked);
    }
    mUi->unixEquivalentTextField->setText(Q(PermissionsText(value, mPermissionsStyle)));
}

InfoPermissions InfoWindowController::CurrentPermissions() const {
    InfoPermissions value;
    for (size_t i = 0; i < mCheckboxes.size(); ++i) {
        const UInt16 bit = UInt16(0x100 >> i);
        const Qt::CheckState state = mCheckboxes[i]->checkState();
        if (state == Qt::Checked)
            value.bits |= bit;
        if (state != Qt::PartiallyChecked)
            value.mask |= bit;
    }
    return value;
}

void InfoWindowController::UpdatePermissionsString() {
    mUi->unixEquivalentTextField->setText(Q(PermissionsText(CurrentPermissions(), mPermissionsStyle)));
}

void InfoWindowController::UpdateForUnixPermissionsChange() {
    const boost::optional<ParsedPermissions> parsed =
        ParseAnyPermissions(mUi->unixEquivalentTextField->text().toStdString());
    if (!parsed)
        return;
    mPermissionsStyle = parsed->style;
    const int cursor = mUi->unixEquivalentTextField->cursorPosition();
    SeedPermissions({parsed->bits, kAllPermissionBits});
    mUi->unixEquivalentTextField->setCursorPosition(cursor);
    UpdateApplyButton();
}

bool InfoWindowController::UnixPermissionsAreValid() const {
    return bool(ParseAnyPermissions(mUi->unixEquivalentTextField->text().toStdString()));
}

void InfoWindowController::ChangeUnixPermissionStyle(bool backwards) {
    QLineEdit* field = mUi->unixEquivalentTextField;
    if (!field->text().isEmpty() && !UnixPermissionsAreValid()) {
        QApplication::beep();
        field->selectAll();
        return;
    }
    mPermissionsStyle = PermissionsStyle((int(mPermissionsStyle) + (backwards ? 2 : 1)) % 3);
    UpdatePermissionsString();
    if (InfoWindowUnixPermissionsStyle.Get() != int(mPermissionsStyle))
        InfoWindowUnixPermissionsStyle.Set(int(mPermissionsStyle));
}

bool InfoWindowController::ShouldApplyPermissions() const {
    return mPermissions && CurrentPermissions() != *mPermissions;
}

bool InfoWindowController::CanApplyName() const {
    return mItems.size() == 1;
}

bool InfoWindowController::ShouldApplyName() const {
    const std::string text = mUi->nameTextField->text().toStdString();
    return !text.empty() && !mItems.empty() && text != mItems.front()->GetLocation()->GetName();
}

void InfoWindowController::UpdateApplyButton() {
    const bool pending =
        (CanApplyName() && ShouldApplyName()) || (CanApplyPermissions() && ShouldApplyPermissions());
    mUi->applyButton->setEnabled(pending && !Busy());
    mWindow->setWindowModified(pending);
    const auto open = [this](QToolButton* disclosure, int section) {
        return !disclosure->isHidden() && mSectionVisible[size_t(section)]->Get();
    };
    const bool visible =
        !mItems.empty() && mItems.front()->GetLocation()->GetParent() &&
        (open(mUi->nameDisclosureButton, kName) || open(mUi->ownershipDisclosureButton, kOwnership));
    if (visible != mApplyVisible->Get())
        mApplyVisible->Set(visible);
    const bool applying = Busy() && (mCurCommand == kRenameCommand || mCurCommand == kSetPermissionsCommand);
    mUi->applyProgressIndicator->setVisible(applying);
}

// The commands.

void InfoWindowController::Issue(int command, const ItemAccessSpecConstPtr& location, CodedFFnameList& names,
                                 const CommandCallback& success, const CommandCallback& failure) {
    TransferWindow* used = nullptr;
    const OSStatus status =
        do_command(CommandRequest(command)
                       .WithItem(location)
                       .WithNames(&names)
                       .WithFlags(kDoNotShowFlag | (command == kRenameCommand ? kTypedNamesFlag : 0))
                       .OnSuccess(success)
                       .OnFailure(failure),
                   &used);
    if (status)
        ThrowOSError(OSError(status));
    if (used)
        mBusyTransferWindowSerial = used->serial;
    mCurCommand = command;
    UpdateApplyButton();
}

void InfoWindowController::Idle() {
    mBusyTransferWindowSerial = boost::none;
    mCurCommand = kNoCommand;
    UpdateApplyButton();
}

void InfoWindowController::ApplyChanges() {
    if (CanApplyPermissions() && !mUi->unixEquivalentTextField->text().isEmpty() &&
        !UnixPermissionsAreValid()) {
        Utilities::ShowErrorAlertSheet(
            AlertWindowOf(mWindow),
            Localize("The UNIX permissions you entered are not valid.",
                     "Info window: invalid permissions alert"),
            Localize("Please see the Quarn help for more information if you are not sure whether to use this "
                     "option.",
                     "Info window: invalid permissions alert, informative text"),
            boost::none, {});
        return;
    }
    if (CanApplyName() && ShouldApplyName()) {
        if (!RefuseTypedName(mUi->nameTextField, mUi->nameTextField->text().toStdString(), mServerType))
            ApplyName();
    } else if (CanApplyPermissions() && ShouldApplyPermissions())
        ApplyPermissions(CurrentPermissions());
}

void InfoWindowController::ApplyName() {
    std::vector<ItemAccessSpecPtr> items = mItems;
    std::vector<ItemAccessSpecPtr> itemsRelative = mItemsRelative;
    const std::string newName = mUi->nameTextField->text().toStdString();
    const CodedFFname oldEntry = Deprecated::CodedFFnameForItemAccessSpec(*items.front(), false);
    CodedFFname newEntry = oldEntry;
    copy_cstring(newEntry.name, newName.c_str(), sizeof newEntry.name);
    items.front() = Deprecated::ItemAccessSpecForCodedFFname(*mParent, newEntry);
    itemsRelative.front() = Deprecated::ItemAccessSpecForCodedFFname(*mParentRelative, newEntry);
    const ItemAccessSpecConstPtr newParent(
        new ItemAccessSpec(items.front()->GetLocation()->GetParent(), items.front()->GetOptions()));
    const ItemAccessSpecConstPtr newParentRelative(new ItemAccessSpec(
        itemsRelative.front()->GetLocation()->GetParent(), itemsRelative.front()->GetOptions()));
    CodedFFnameList names;
    names.Append(oldEntry);
    names.Append(newEntry);
    const UInt32 serial = mSerialNumber;
    Issue(
        kRenameCommand, mParentRelative, names,
        [serial, newParent, newParentRelative, items, itemsRelative](TransferWindow*) {
            if (InfoWindowController* window = InfoWindowControllerForSerial(serial))
                window->ApplyNameComplete(newParent, newParentRelative, items, itemsRelative);
        },
        [serial](TransferWindow*) {
            if (InfoWindowController* window = InfoWindowControllerForSerial(serial))
                window->ApplyNameError();
        });
}

void InfoWindowController::ApplyNameComplete(const ItemAccessSpecConstPtr& parent,
                                             const ItemAccessSpecConstPtr& parentRelative,
                                             const std::vector<ItemAccessSpecPtr>& items,
                                             const std::vector<ItemAccessSpecPtr>& itemsRelative) {
    Idle();
    const InfoPermissions chosen = CurrentPermissions();
    const boost::optional<InfoPermissions> seeded = mPermissions;
    SeedWithHome(mHome, parent, parentRelative, items, itemsRelative, mSelectionCount, mTotalSize,
                 mTotalCount);
    // A permission change made with the rename goes to the renamed item.
    if (seeded && chosen != *seeded)
        Guarded([&] { ApplyPermissions(chosen); });
}

void InfoWindowController::ApplyNameError() {
    Idle();
}

void InfoWindowController::ApplyPermissions(const InfoPermissions& value) {
    std::vector<ItemAccessSpecPtr> items = mItems;
    std::vector<ItemAccessSpecPtr> itemsRelative = mItemsRelative;
    mRefusedPermissions.clear();
    CodedFFnameList names;
    for (ItemAccessSpecPtr& item : itemsRelative) {
        item = WithPermissions(item, value, mRefusedPermissions);
        names.Append(Deprecated::CodedFFnameForItemAccessSpec(*item, false));
    }
    for (ItemAccessSpecPtr& item : items)
        item = WithPermissions(item, value, mRefusedPermissions);
    mBusyTransferWindowSerial = boost::none;
    mCurCommand = kNoCommand;
    const UInt32 serial = mSerialNumber;
    Issue(
        kSetPermissionsCommand, mParentRelative, names,
        [serial, items, itemsRelative](TransferWindow*) {
            if (InfoWindowController* window = InfoWindowControllerForSerial(serial))
                window->ApplyPermissionsComplete(items, itemsRelative);
        },
        [serial](TransferWindow*) {
            if (InfoWindowController* window = InfoWindowControllerForSerial(serial))
                window->ApplyPermissionsError();
        });
}

void InfoWindowController::ApplyPermissionsComplete(const std::vector<ItemAccessSpecPtr>& items,
                                                    const std::vector<ItemAccessSpecPtr>& itemsRelative) {
    mItems = items;
    mItemsRelative = itemsRelative;
    mRefusedPermissions.clear();
    Idle();
    SeedWithSelf();
}

void InfoWindowController::ApplyPermissionsError() {
    // The items keep the bits the server still has; the boxes keep the user's choice, to apply again.
    for (const auto& entry : mRefusedPermissions)
        entry.first->SetPermissions(entry.second);
    mRefusedPermissions.clear();
    Idle();
}

void InfoWindowController::GetFullInfo() {
    CodedFFnameList names;
    for (const ItemAccessSpecPtr& item : mItems)
        names.Append(Deprecated::CodedFFnameForItemAccessSpec(*item, false));
    const UInt32 serial = mSerialNumber;
    Issue(
        kGetInfoCommand, mParent, names,
        [serial](TransferWindow* w) {
            if (InfoWindowController* window = InfoWindowControllerForSerial(serial))
                window->GetFullInfoComplete(w);
        },
        [serial](TransferWindow*) {
            if (InfoWindowController* window = InfoWindowControllerForSerial(serial))
                window->GetFullInfoError();
        });
    mUi->calculateButton->setEnabled(false);
    mUi->calculateProgressIndicator->show();
}

void InfoWindowController::GetFullInfoComplete(TransferWindow* w) {
    mUi->calculateButton->setEnabled(true);
    mUi->calculateProgressIndicator->hide();
    Idle();
    const InfoItemCounting selection = CountInfoItems(mItems);
    mSelectionCount = selection.count;
    InfoItemCount total;
    total.files = UInt64(std::max<SInt64>(w->command.info_file_count, 0));
    total.folders = UInt64(std::max<SInt64>(w->command.info_folder_count, 0));
    total.total = total.files + total.folders;
    mTotalCount = total;
    const UInt64 bytes = UInt64(std::max<SInt64>(w->command.info_byte_count, 0));
    if (selection.count.files || selection.count.folders || total.folders || bytes > 0)
        mTotalSize = bytes;
    else
        mTotalSize = boost::none;
    SeedSizeText(mSelectionCount, mTotalSize, mTotalCount, true);
}

void InfoWindowController::GetFullInfoError() {
    mUi->calculateButton->setEnabled(true);
    mUi->calculateProgressIndicator->hide();
    Idle();
}

// The transfer options pane.

void InfoWindowController::SeedTransferOptions() {
    const AbstractType type = TypeOfName(mItems.front()->GetLocation()->GetName());
    mSelectedEditor = type.GetEditor();
    mUi->getFilesAsPopUpButton->setCurrentIndex(type.GetTransferMode() == TransferMode::Text ? 0 : 1);
    SeedOpenWithMenu();
    SeedEditWithMenu();
    const AbstractType::ETransferAction action = type.GetTransferAction();
    mUi->saveFileRadioButton->setChecked(action == AbstractType::kTransferActionSave);
    mUi->saveAndOpenFileRadioButton->setChecked(action == AbstractType::kTransferActionSaveAndOpen);
    mUi->editFileRadioButton->setChecked(action == AbstractType::kTransferActionEdit);
    const bool editors = !type.GetEditors().empty();
    if (editors != mEditWithVisible->Get())
        mEditWithVisible->Set(editors);
}

void InfoWindowController::SeedOpenWithMenu() {
    const AbstractType type = TypeOfName(mItems.front()->GetLocation()->GetName());
    std::vector<Utilities::ApplicationRef> applications;
    for (const auto& entry : type.GetApplications())
        applications.push_back(entry.second);
    PopUpButton* popUp = mUi->openFilesWithPopUpMenu;
    FillEditorMenu(
        *popUp->Menu(), popUp, applications, boost::none, type.GetApplication(), this,
        ApplicationChosen(false), [this](QAction*) { ChooseOtherApplication(false); }, false, false);
}

void InfoWindowController::SeedEditWithMenu() {
    const AbstractType type = TypeOfName(mItems.front()->GetLocation()->GetName());
    PopUpButton* popUp = mUi->editFilesWithPopUpMenu;
    PopulateEditorMenu(
        *popUp->Menu(), popUp, {type}, mSelectedEditor, this, ApplicationChosen(true),
        [this](QAction*) { ChooseOtherApplication(true); }, false, false);
}

ItemAction InfoWindowController::ApplicationChosen(bool editor) {
    return [this, editor](QAction* item) {
        Guarded([&] {
            ChangeApplication(Utilities::ApplicationRef(
                                  *Utilities::FileRef::FromURLString(ItemURLString(*item), true).Get()),
                              editor);
        });
    };
}

void InfoWindowController::ChangeApplication(const Utilities::ApplicationRef& application, bool editor) {
    const AbstractType type = TypeOfName(mItems.front()->GetLocation()->GetName());
    if (editor) {
        mSelectedEditor = application;
        type.SetEditor(application);
        SeedEditWithMenu();
    } else {
        type.SetApplication(application);
        SeedOpenWithMenu();
    }
}

void InfoWindowController::ChooseOtherApplication(bool editor) {
    const std::string extension = GetExtension(mItems.front()->GetLocation()->GetName());
    const std::string prompt = extension.empty()
                                   ? Localize("Choose an application to edit files without an extension:",
                                              "Info window: application panel")
                                   : Format1("Choose an application to edit files with extension \"%1%\":",
                                             "Info window: application panel; %1% = extension", extension);
    const UInt32 serial = mSerialNumber;
    GetSessionInterface().ChooseApplicationSheet(
        AlertWindowOf(mWindow), prompt,
        [serial, editor](const Utilities::ApplicationRef& application) {
            if (InfoWindowController* window = InfoWindowControllerForSerial(serial))
                Guarded([&] { window->ChangeApplication(application, editor); });
        },
        [serial, editor] {
            // The pop-up's selection goes back to the type's application.
            if (InfoWindowController* window = InfoWindowControllerForSerial(serial)) {
                if (editor)
                    window->SeedEditWithMenu();
                else
                    window->SeedOpenWithMenu();
            }
        });
}

void InfoWindowController::TransferModeChosen() {
    const AbstractType type = TypeOfName(mItems.front()->GetLocation()->GetName());
    type.SetTransferMode(mUi->getFilesAsPopUpButton->currentData().toInt() == 1 ? TransferMode::Text
                                                                                : TransferMode::Binary);
}

void InfoWindowController::AfterTransferActionChosen() {
    const AbstractType type = TypeOfName(mItems.front()->GetLocation()->GetName());
    if (mUi->saveFileRadioButton->isChecked())
        type.SetTransferAction(AbstractType::kTransferActionSave);
    else if (mUi->saveAndOpenFileRadioButton->isChecked())
        type.SetTransferAction(AbstractType::kTransferActionSaveAndOpen);
    else if (mUi->editFileRadioButton->isChecked())
        type.SetTransferAction(AbstractType::kTransferActionEdit);
}

// The free functions.

namespace {

void OpenInfoWindow(TransferWindow* w, const std::set<int>& rows) {
    const std::vector<ItemAccessSpecPtr> items =
        Deprecated::ItemAccessSpecsForSelectedTransferWindowItems(w, rows, true);
    if (items.empty())
        return;
    const std::vector<ItemAccessSpecPtr> itemsRelative =
        Deprecated::ItemAccessSpecsForSelectedTransferWindowItems(w, rows, false);
    const InfoItemCounting counting = CountInfoItems(items);
    const ItemAccessSpecConstPtr home = Deprecated::ItemAccessSpecForTransferWindowPath(
        w, w->location.home_dir, RemoteItemSpec::kIncludePassword, true, true);
    const ItemAccessSpecConstPtr parent =
        Deprecated::ItemAccessSpecForTransferWindowLocation(w, RemoteItemSpec::kIncludePassword, true);
    const ItemAccessSpecConstPtr parentRelative =
        Deprecated::ItemAccessSpecForTransferWindowLocation(w, RemoteItemSpec::kIncludePassword, false);
    for (InfoWindowController* controller : InfoWindowController::Controllers())
        if (controller->Shows(*parent, items)) {
            controller->SetServerType(GetServerType(w));
            controller->SeedWithHome(home, parent, parentRelative, items, itemsRelative, counting.count,
                                     counting.totalSize, counting.count);
            controller->Window()->show();
            controller->Window()->raise();
            controller->Window()->activateWindow();
            return;
        }
    auto* controller = new InfoWindowController;
    OpenControllers().insert(controller);
    controller->SetServerType(GetServerType(w));
    controller->SeedWithHome(home, parent, parentRelative, items, itemsRelative, counting.count,
                             counting.totalSize, counting.count);
    controller->Window()->show();
    controller->Window()->activateWindow();
}

} // namespace

void ShowInfoWindow(TransferWindow* w, const std::set<int>& rows) {
    Guarded([&] { OpenInfoWindow(w, rows); });
}

void RefreshInfoWindows() {
    for (InfoWindowController* controller :
         std::set<InfoWindowController*>(InfoWindowController::Controllers()))
        Guarded([&] { controller->SeedWithSelf(); });
}

InfoWindowController* InfoWindowControllerForSerial(UInt32 serial) {
    for (InfoWindowController* controller : InfoWindowController::Controllers())
        if (controller->SerialNumber() == serial && controller->Window())
            return controller;
    return nullptr;
}

} // namespace AppKit
