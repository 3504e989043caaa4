#include "AppKit/TransferWindowActions.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

#include <boost/optional.hpp>

#include "AppKit/MenuExtensions.h"
#include "AppKit/MirrorWindowController.h"
#include "AppKit/RecentFolderMenus.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ItemCommands.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/PutCommands.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/FolderHistory.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Application/TransferWindows/TransferWindowWebView.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/LaunchServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alerts.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/FileRef.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"

namespace AppKit {

namespace {

using Cmd = TransferWindowCommand;

struct CommandName {
    Cmd command;
    const char* name;  // the object name's suffix
    const char* title; // empty where the title depends on the window (EnglishTitle)
};

const CommandName kCommandNames[] = {
    {Cmd::Get, "Get", "Get"},
    {Cmd::GetAs, "GetAs", "Get As…"},
    {Cmd::GetOther, "GetOther", "Get Other…"},
    {Cmd::GetOtherAs, "GetOtherAs", "Get Other As…"},
    {Cmd::Put, "Put", "Put…"},
    {Cmd::QuickLook, "QuickLook", ""},
    {Cmd::ViewAsText, "ViewAsText", "View as Text"},
    {Cmd::Edit, "Edit", ""},
    {Cmd::EditWith, "EditWith", "Edit With…"},
    {Cmd::EditOther, "EditOther", "Edit Other…"},
    {Cmd::EditWithSubmenu, "EditWithSubmenu", "Edit With"},
    {Cmd::Delete, "Delete", "Delete"},
    {Cmd::DeleteSelected, "DeleteSelected", ""},
    {Cmd::DeleteOther, "DeleteOther", "Delete Other…"},
    {Cmd::GetInfo, "GetInfo", "Get Info"},
    {Cmd::Rename, "Rename", "Rename"},
    {Cmd::NewFolder, "NewFolder", "New Folder…"},
    {Cmd::GoToFolder, "GoToFolder", "Go to Folder…"},
    {Cmd::SendFTPCommands, "SendFTPCommands", "Send FTP Commands…"},
    {Cmd::WebView, "WebView", ""},
    {Cmd::WebViewEdit, "WebViewEdit", "WebView…"},
    {Cmd::GoBack, "GoBack", "Back"},
    {Cmd::GoToParent, "GoToParent", "Enclosing Folder"},
    {Cmd::Home, "Home", "Home"},
    {Cmd::OpenFolder, "OpenFolder", "Open Folder"},
    {Cmd::Refresh, "Refresh", "Refresh"},
    {Cmd::StopRemoteOperation, "StopRemoteOperation", "Stop"},
    {Cmd::ToggleEncryption, "ToggleEncryption", ""},
    {Cmd::ViewVerboseFileList, "ViewVerboseFileList", "View Verbose File List"},
    {Cmd::ClearRecentDirectories, "ClearRecentDirectories", "Clear Recent Folders"},
    {Cmd::Duplicate, "Duplicate", "Duplicate"},
    {Cmd::Mirror, "Mirror", "Mirror…"},
    {Cmd::NewShortcut, "NewShortcut", "New Shortcut…"},
    {Cmd::SaveShortcut, "SaveShortcut", ""},
    {Cmd::CloneWindow, "CloneWindow", "Clone Window"},
    {Cmd::Copy, "Copy", ""},
    {Cmd::CopyAlternative, "CopyAlternative", ""},
    {Cmd::Paste, "Paste", "Paste"},
    {Cmd::Help, "Help", "Transfer Window Help"},
};

// The keys of the commands a person uses most, so that the window works from the keyboard alone;
// the first key of each is the one the menus show. Where a desktop's standard key exists it is
// taken (Back, Refresh); the others are those file managers and transfer clients commonly use.
struct CommandKey {
    Cmd command;
    QList<QKeySequence> keys;
};

const CommandKey kCommandKeys[] = {
    {Cmd::Get, {QKeySequence(Qt::CTRL | Qt::Key_G)}},
    {Cmd::Put, {QKeySequence(Qt::CTRL | Qt::Key_U)}},
    {Cmd::Edit, {QKeySequence(Qt::CTRL | Qt::Key_E)}},
    {Cmd::GetInfo, {QKeySequence(Qt::CTRL | Qt::Key_I)}},
    {Cmd::NewFolder, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)}},
    {Cmd::GoBack, {QKeySequence(Qt::ALT | Qt::Key_Left)}},
    {Cmd::GoToParent, {QKeySequence(Qt::ALT | Qt::Key_Up)}},
    {Cmd::Home, {QKeySequence(Qt::ALT | Qt::Key_Home)}},
    {Cmd::GoToFolder, {QKeySequence(Qt::CTRL | Qt::Key_L)}},
    {Cmd::Refresh, {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)}},
    {Cmd::StopRemoteOperation, {QKeySequence(Qt::CTRL | Qt::Key_Period)}},
};

// The window's menu-bar menus, in order; Cmd::Help stands for a separator.
struct MenuLayout {
    const char* title;
    const char* objectName;
    std::vector<Cmd> items;
};

const std::vector<MenuLayout>& MenuLayouts() {
    static const std::vector<MenuLayout> layouts = {
        {"Edit", "twaEditMenu", {Cmd::Copy, Cmd::CopyAlternative, Cmd::Paste}},
        {"Commands",
         "twaCommandsMenu",
         {Cmd::Get,       Cmd::GetAs,           Cmd::GetOther,    Cmd::GetOtherAs,     Cmd::Put,
          Cmd::Help,      Cmd::QuickLook,       Cmd::ViewAsText,  Cmd::Edit,           Cmd::EditWith,
          Cmd::EditOther, Cmd::EditWithSubmenu, Cmd::Help,        Cmd::DeleteSelected, Cmd::DeleteOther,
          Cmd::Help,      Cmd::GetInfo,         Cmd::Rename,      Cmd::NewFolder,      Cmd::Duplicate,
          Cmd::Help,      Cmd::NewShortcut,     Cmd::SaveShortcut}},
        {"Go",
         "twaGoMenu",
         {Cmd::GoBack, Cmd::GoToParent, Cmd::Home, Cmd::OpenFolder, Cmd::GoToFolder, Cmd::Help, Cmd::Refresh,
          Cmd::StopRemoteOperation, Cmd::Help, Cmd::ClearRecentDirectories}},
        {"Remote",
         "twaRemoteMenu",
         {Cmd::SendFTPCommands, Cmd::ViewVerboseFileList, Cmd::ToggleEncryption, Cmd::Help, Cmd::WebView,
          Cmd::WebViewEdit, Cmd::Help, Cmd::Mirror, Cmd::CloneWindow}},
    };
    return layouts;
}

// The toolbar's items and their labels.
struct ToolbarItem {
    Cmd command;
    const char* label;
};

const ToolbarItem kToolbarItems[] = {
    {Cmd::GoBack, "Back"},     {Cmd::GoToParent, "Enclosing Folder"},
    {Cmd::Get, "Get"},         {Cmd::Put, "Put…"},
    {Cmd::Edit, "Edit"},       {Cmd::DeleteSelected, "Delete"},
    {Cmd::WebView, "WebView"},
};

const char* NameOf(Cmd command) {
    for (const CommandName& entry : kCommandNames)
        if (entry.command == command)
            return entry.name;
    return "";
}

bool WindowIdle(int state) {
    return state == IDLE || state == IDLE_DISC;
}

bool WindowFree(const TransferWindowValidationInputs& in) {
    return in.powerUserAsync || WindowIdle(in.state) || in.state == NOT_CONNECTED;
}

bool ConnectedAndFree(const TransferWindowValidationInputs& in) {
    return in.state != NOT_CONNECTED && (in.powerUserAsync || WindowIdle(in.state));
}

bool BusyFree(const TransferWindowValidationInputs& in) {
    return in.nonEmpty && ConnectedAndFree(in);
}

std::string CopyTitle(bool web, bool several) {
    if (web)
        return several ? "Copy Web Addresses" : "Copy Web Address";
    return several ? "Copy Quarn Addresses" : "Copy Quarn Address";
}

bool OptionHeld() {
    return QGuiApplication::keyboardModifiers() & Qt::AltModifier;
}

// The modifier a key is, for the keys the toolbar and the contextual menu follow.
Qt::KeyboardModifiers ModifierOfKey(int key) {
    switch (key) {
    case Qt::Key_Alt:
        return Qt::AltModifier;
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    default:
        return Qt::NoModifier;
    }
}

// The modifiers held once the key event is through: the window system reports those before the
// event on some platforms, after it on others.
Qt::KeyboardModifiers HeldAfter(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifier = ModifierOfKey(key.key());
    return key.type() == QEvent::KeyPress ? key.modifiers() | modifier : key.modifiers() & ~modifier;
}

// The menu bar's items that have an alternate, with it; the alternate shows in the item's place
// while Alt is held.
const std::pair<Cmd, Cmd> kMenuBarAlternates[] = {
    {Cmd::Copy, Cmd::CopyAlternative},
    {Cmd::WebView, Cmd::WebViewEdit},
};

// The alternate of a contextual item, shown in its place while Alt is held.
boost::optional<Cmd> ContextualAlternate(Cmd command) {
    switch (command) {
    case Cmd::Copy:
        return Cmd::CopyAlternative;
    case Cmd::Get:
        return Cmd::GetAs;
    case Cmd::Edit:
        return Cmd::EditWith;
    case Cmd::WebView:
        return Cmd::WebViewEdit;
    default:
        return boost::none;
    }
}

// The types of the items' names, in index order, for their editors.
std::vector<AbstractType> ItemTypes(TransferWindow* w, const std::set<int>& items) {
    CodedFFnameList names;
    get_names_at_indexes(w, items, &names);
    std::vector<AbstractType> types;
    CodedFFname entry;
    for (int index = 1; names.Get(index, &entry); ++index)
        types.push_back(AbstractType::ForFileName(entry.name, kDataType));
    return types;
}

// The items of a contextual menu that have an alternate: each shows and runs its alternate while
// Alt is held, and follows Alt going down and up while the menu is open.
class ContextualAlternates : public QObject {
public:
    ContextualAlternates(QMenu& menu, const TransferWindowValidationInputs& in)
        : QObject(&menu), mInputs(in) {
        setObjectName(QStringLiteral("twaContextualAlternates"));
        menu.installEventFilter(this);
    }

    void Add(QAction* item, Cmd command, Cmd alternate) {
        mItems.push_back({item, command, alternate});
        Show(mItems.back(), OptionHeld());
    }
    // The command the item shows now.
    static Cmd Shown(const QAction& item) { return Cmd(item.data().toInt()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto& key = static_cast<const QKeyEvent&>(*event);
            // The menu does not close on Alt: it only swaps the alternates.
            if (key.key() == Qt::Key_Alt) {
                for (const Item& item : mItems)
                    Show(item, HeldAfter(key) & Qt::AltModifier);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Item {
        QAction* action;
        Cmd command;
        Cmd alternate;
    };
    void Show(const Item& item, bool alt) const {
        const Cmd shown = alt ? item.alternate : item.command;
        item.action->setData(int(shown));
        item.action->setText(QString::fromStdString(TransferWindowCommandTitle(shown, mInputs)));
        item.action->setEnabled(TransferWindowCommandEnabled(shown, mInputs));
    }

    const TransferWindowValidationInputs mInputs;
    std::vector<Item> mItems;
};

} // namespace

const std::vector<TransferWindowCommand>& TransferWindowToolbarCommands() {
    static const std::vector<Cmd> commands = [] {
        std::vector<Cmd> list;
        for (const ToolbarItem& item : kToolbarItems)
            list.push_back(item.command);
        return list;
    }();
    return commands;
}

namespace {
// Resting with a connection to go on from: idle, disconnected while idle, or keeping it alive.
bool AtRest(ActivityClass activity) {
    return activity == ActivityClass::IdleDisconnected || activity == ActivityClass::Idle ||
           activity == ActivityClass::KeepAlive;
}
} // namespace

bool TransferWindowMayStart(const TransferWindowValidationInputs& in) {
    if (AtRest(in.activityClass))
        return true;
    return in.activityClass != ActivityClass::NotConnected && in.powerUserAsync;
}

TransferWindowCommand CommandForModifiers(TransferWindowCommand command, bool alt, bool shift) {
    switch (command) {
    case Cmd::Get:
        if (alt && shift)
            return Cmd::GetOtherAs;
        if (alt)
            return Cmd::GetAs;
        return shift ? Cmd::GetOther : Cmd::Get;
    case Cmd::Edit:
        if (alt)
            return Cmd::EditWith;
        return shift ? Cmd::EditOther : Cmd::Edit;
    case Cmd::WebView:
        return alt ? Cmd::WebViewEdit : Cmd::WebView;
    case Cmd::DeleteSelected:
        return shift ? Cmd::DeleteOther : Cmd::DeleteSelected;
    default:
        return command;
    }
}

TransferWindowValidationInputs ValidationInputsFor(TransferWindow* w, const std::set<int>& items,
                                                   bool quickLookShowing) {
    TransferWindowValidationInputs in;
    in.quickLookShowing = quickLookShowing;
    in.powerUserAsync = PowerUserAsync.Get();
    if (!w)
        return in;
    in.hasRecord = true;
    in.state = w->quarn_state;
    in.activityClass = StateActivityClass(w->quarn_state);
    in.hasPreviousFolder = CanGoBack(w);
    if (w->quarn_state != NOT_CONNECTED) {
        const ItemAccessSpecPtr location =
            Deprecated::OptionalItemAccessSpecForTransferWindowLocation(w, false);
        in.hasParent = location && location->GetLocation() && location->GetLocation()->GetParent();
    }
    in.fileListRefreshable = FileListIsRefreshable(w);
    in.authCode = w->connection.auth_code;
    const TransferWindowSelectionState s = ComputeSelectionState(w, items);
    in.valid = s.valid;
    in.hasFolder = s.has_folder;
    in.hasFile = s.has_file;
    in.hasLink = s.has_alias;
    in.hasNonFolder = s.has_non_folder;
    in.hasNonFile = s.has_non_file;
    in.noFolder = s.no_folder;
    in.noFile = s.no_file;
    in.nonEmpty = s.non_empty;
    in.several = s.several;
    in.webItems = ContextMenuWebViewItems(w, items);
    in.dataProtected =
        w->connection.auth_code == SInt32(LegacyAuthMethod::TLS) && DataConnectionIsProtected(w);
    in.allowsShortcut = SelectionAllowsShortcut(w);
    return in;
}

bool TransferWindowCommandEnabled(TransferWindowCommand command, const TransferWindowValidationInputs& in) {
    if (!in.hasRecord)
        return false;
    const bool mayStart = TransferWindowMayStart(in);
    switch (command) {
    case Cmd::GoBack:
        return mayStart && in.hasPreviousFolder;
    case Cmd::Get:
    case Cmd::GetAs:
    case Cmd::Delete:
    case Cmd::DeleteSelected:
        return mayStart && in.nonEmpty;
    case Cmd::GetOther:
    case Cmd::GetOtherAs:
    case Cmd::EditOther:
    case Cmd::NewFolder:
    case Cmd::DeleteOther:
    case Cmd::GoToFolder:
    case Cmd::Mirror:
    case Cmd::Home:
    case Cmd::Refresh:
        return mayStart;
    case Cmd::Put:
    case Cmd::ViewVerboseFileList:
        return ConnectedAndFree(in);
    case Cmd::QuickLook:
        return in.quickLookShowing || (in.nonEmpty && mayStart && in.noFolder);
    case Cmd::Edit:
        return mayStart && in.noFolder;
    case Cmd::EditWith:
    case Cmd::EditWithSubmenu:
    case Cmd::ViewAsText:
        return mayStart && in.nonEmpty && in.noFolder;
    case Cmd::GetInfo:
        return in.nonEmpty && (WindowFree(in) || !in.hasNonFile);
    case Cmd::WebView:
    case Cmd::WebViewEdit:
        return in.fileListRefreshable;
    case Cmd::OpenFolder:
        return mayStart && !in.several && (in.hasFolder || in.hasLink);
    case Cmd::GoToParent:
        return mayStart && in.hasParent;
    case Cmd::SendFTPCommands:
        return in.authCode != SInt32(LegacyAuthMethod::SSH) && AtRest(in.activityClass);
    case Cmd::StopRemoteOperation:
        return in.activityClass == ActivityClass::Transferring ||
               in.activityClass == ActivityClass::OtherWork;
    case Cmd::ToggleEncryption:
        return WindowFree(in) && in.authCode == SInt32(LegacyAuthMethod::TLS);
    case Cmd::NewShortcut:
        return WindowIdle(in.state);
    case Cmd::SaveShortcut:
    case Cmd::CloneWindow:
        return in.state != NOT_CONNECTED;
    case Cmd::Duplicate:
        return BusyFree(in) && !in.hasNonFile && !in.hasLink;
    case Cmd::Rename:
        return BusyFree(in) && !in.several;
    case Cmd::Copy:
    case Cmd::CopyAlternative:
        return in.fileListRefreshable;
    case Cmd::ClearRecentDirectories:
    case Cmd::Paste:
    case Cmd::Help:
        return true;
    }
    return true;
}

namespace {

// The English text, which is also the key of its translation.
std::string EnglishTitle(TransferWindowCommand command, const TransferWindowValidationInputs& in) {
    switch (command) {
    case Cmd::QuickLook:
        return in.quickLookShowing ? "Close Quick Look" : "Quick Look";
    case Cmd::Edit:
        return in.nonEmpty ? "Edit" : "Edit New Text File…";
    case Cmd::DeleteSelected:
        return in.nonEmpty && !in.several ? "Delete Item…" : "Delete Items…";
    case Cmd::WebView:
        return in.webItems ? "WebView" : "WebView…";
    case Cmd::ToggleEncryption:
        return in.authCode == SInt32(LegacyAuthMethod::TLS) && in.dataProtected ? "Disable Encryption"
                                                                                : "Enable Encryption";
    case Cmd::SaveShortcut:
        return in.allowsShortcut ? "Save Droplet Shortcut…" : "Save Shortcut…";
    case Cmd::Copy:
        return CopyTitle(!CopyQuarnAddresses.Get() && in.webItems, in.several);
    case Cmd::CopyAlternative:
        return CopyTitle(CopyQuarnAddresses.Get() && in.webItems, in.several);
    default:
        for (const CommandName& entry : kCommandNames)
            if (entry.command == command)
                return entry.title;
        return "";
    }
}

} // namespace

std::string TransferWindowCommandTitle(TransferWindowCommand command,
                                       const TransferWindowValidationInputs& in) {
    return LocalizeString(EnglishTitle(command, in));
}

std::set<int> ContextualItemSet(int clickedIndex, const std::set<int>& selection) {
    if (clickedIndex < 0)
        return {};
    if (selection.count(clickedIndex))
        return selection;
    return {clickedIndex};
}

TransferWindowActions::TransferWindowActions(TransferWindowActionContext& context, QObject* parent)
    : QObject(parent), mContext(context) {
    for (const CommandName& entry : kCommandNames) {
        QAction* action = new QAction(this);
        action->setObjectName(QStringLiteral("twa") + QString::fromLatin1(entry.name));
        const Cmd command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { Trigger(command); });
        mActions[command] = action;
    }
    // The Edit With item only holds its submenu, filled for the selection's types as it opens: the
    // look-up of the types' applications is done only when someone looks.
    QMenu* editWith = new QMenu;
    mActions[Cmd::EditWithSubmenu]->setMenu(editWith);
    connect(editWith, &QMenu::aboutToShow, this, [this, editWith] {
        if (mContext.Record())
            FillEditorMenu(*editWith, mContext.SelectedItems());
    });
    // The desktop's keys for the clipboard; a text field with the focus takes them first.
    mActions[Cmd::Copy]->setShortcut(QKeySequence::Copy);
    mActions[Cmd::Paste]->setShortcut(QKeySequence::Paste);
    // The file managers' keys for deleting and renaming the selection.
    mActions[Cmd::DeleteSelected]->setShortcut(QKeySequence::Delete);
    mActions[Cmd::Rename]->setShortcut(QKeySequence(Qt::Key_F2));
    for (const CommandKey& entry : kCommandKeys)
        mActions[entry.command]->setShortcuts(entry.keys);
    for (const ToolbarItem& entry : kToolbarItems) {
        QAction* action = new QAction(QString::fromStdString(LocalizeString(entry.label)), this);
        action->setObjectName(QStringLiteral("twt") + QString::fromLatin1(NameOf(entry.command)));
        const Cmd command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { TriggerFromToolbar(command); });
        mToolbarActions[command] = action;
    }

    // The Remote menu's choices, and the toolbar items' own.
    mDownloadModes = MakeDownloadModeMenu();
    mDownloadModes->setObjectName(QStringLiteral("twaDownloadModeMenu"));
    mUploadFormats = MakeUploadFormatMenu();
    mUploadFormats->setObjectName(QStringLiteral("twaUploadFormatMenu"));
    mModeItem = new QAction(mDownloadModes->title(), this);
    mModeItem->setObjectName(QStringLiteral("modeToolbarItem"));
    mModeItem->setMenu(MakeDownloadModeMenu());
    mModeItem->menu()->setObjectName(QStringLiteral("modeToolbarItemMenu"));
    mFormatItem = new QAction(mUploadFormats->title(), this);
    mFormatItem->setObjectName(QStringLiteral("formatToolbarItem"));
    mFormatItem->setMenu(MakeUploadFormatMenu());
    mFormatItem->menu()->setObjectName(QStringLiteral("formatToolbarItemMenu"));
    for (QMenu* menu : {mDownloadModes, mUploadFormats, mModeItem->menu(), mFormatItem->menu()})
        connect(menu, &QMenu::aboutToShow, this, &TransferWindowActions::Validate);

    const FolderMenuAction goToFolder = [this](const std::string& path) {
        if (TransferWindow* w = mContext.Record())
            do_change_dir(w, path.c_str(), false, false, false);
    };
    mRecentFolders = new QMenu;
    mRecentFolders->setObjectName(QStringLiteral("twaRecentFoldersMenu"));
    connect(mRecentFolders, &QMenu::aboutToShow, this, [this, goToFolder] {
        TransferWindow* w = mContext.Record();
        const bool show = w && w->quarn_state != NOT_CONNECTED &&
                          (PowerUserAsync.Get() || w->quarn_state == IDLE || w->quarn_state == IDLE_DISC);
        FillRecentFoldersMenu(*mRecentFolders, w, show, 0, 0, goToFolder);
    });
    mPath = new QMenu;
    mPath->setObjectName(QStringLiteral("twaPathMenu"));
    connect(mPath, &QMenu::aboutToShow, this,
            [this, goToFolder] { FillPathMenu(*mPath, mContext.Record(), 0, goToFolder); });
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
    Validate();
}

QMenu* TransferWindowActions::MakeDownloadModeMenu() {
    QMenu* menu = new QMenu(QString::fromStdString(LocalizeString("Download Mode")));
    for (const TransferMode& mode : GetTransferModes()) {
        if (!mode.GetCode())
            continue; // only file-type settings carried over from earlier versions hold it
        QAction* item = menu->addAction(QString::fromStdString(LocalizeString(mode.GetIdentifier())));
        item->setData(int(mode.GetCode()));
        item->setCheckable(true);
        const UInt32 code = mode.GetCode();
        connect(item, &QAction::triggered, this, [this, code] {
            if (TransferWindow* w = mContext.Record()) {
                SetDownloadMode(w, TransferMode::WithCode(code));
                Validate();
            }
        });
    }
    return menu;
}

QMenu* TransferWindowActions::MakeUploadFormatMenu() {
    QMenu* menu = new QMenu(QString::fromStdString(LocalizeString("Upload Format")));
    for (int code : kUploadFormatCodes) {
        QAction* item = menu->addAction(QString::fromStdString(UploadFormatName(FormatCodeToCommand(code))));
        item->setData(code);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, code] {
            if (TransferWindow* w = mContext.Record()) {
                SetUploadFormat(w, FormatCodeToCommand(code));
                Validate();
            }
        });
    }
    return menu;
}

// The submenus have no parent widget: they go with the actions.
TransferWindowActions::~TransferWindowActions() {
    delete mActions[Cmd::EditWithSubmenu]->menu();
    delete mDownloadModes;
    delete mUploadFormats;
    delete mModeItem->menu();
    delete mFormatItem->menu();
    delete mRecentFolders;
    delete mPath;
}

QAction* TransferWindowActions::Action(TransferWindowCommand command) const {
    return mActions.at(command);
}

QAction* TransferWindowActions::ToolbarAction(TransferWindowCommand command) const {
    const auto found = mToolbarActions.find(command);
    return found == mToolbarActions.end() ? nullptr : found->second;
}

void TransferWindowActions::Trigger(TransferWindowCommand command) {
    Perform(command, mContext.SelectedItems());
}

void TransferWindowActions::TriggerFromToolbar(TransferWindowCommand command) {
    // The keys held with the click.
    const Qt::KeyboardModifiers held = QGuiApplication::keyboardModifiers();
    Trigger(CommandForModifiers(command, held & Qt::AltModifier, held & Qt::ShiftModifier));
}

bool TransferWindowActions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (key.key() == Qt::Key_Alt &&
            std::find(mMenuBarMenus.begin(), mMenuBarMenus.end(), watched) != mMenuBarMenus.end()) {
            // An open menu does not close on Alt: it only swaps the alternates.
            ShowMenuBarAlternates(HeldAfter(key) & Qt::AltModifier);
            return true;
        }
        // A key event passes the filter once for each widget it propagates to.
        if (ModifierOfKey(key.key()) != Qt::NoModifier &&
            (HeldAfter(key) & (Qt::AltModifier | Qt::ShiftModifier)) != mToolbarHeld)
            ValidateToolbar(HeldAfter(key));
    } else if (event->type() == QEvent::ApplicationStateChange) {
        // Keys may have gone down or up while another application had them.
        ValidateToolbar(QGuiApplication::queryKeyboardModifiers());
    }
    return QObject::eventFilter(watched, event);
}

void TransferWindowActions::Perform(TransferWindowCommand command, const std::set<int>& items) {
    TransferWindow* w = mContext.Record();
    if (!w)
        return;
    const bool idle = WindowIdle(w->quarn_state);
    const bool connectedAndFree = w->quarn_state != NOT_CONNECTED && (PowerUserAsync.Get() || idle);
    switch (command) {
    case Cmd::Get:
        do_selection_command(CommandRequest(CMD_GET, w).WithFlags(kGetDownloadFlag), nullptr, items, false);
        break;
    case Cmd::GetAs:
        do_selection_command(CommandRequest(CMD_GET, w).WithFlags(kGetDownloadFlag | kAskFolderFlag), nullptr,
                             items, false);
        break;
    case Cmd::GetOther:
        do_other_command(CommandRequest(CMD_GET, w).WithFlags(kGetDownloadFlag | kOtherFlag), nullptr, true);
        break;
    case Cmd::GetOtherAs:
        do_other_command(CommandRequest(CMD_GET, w).WithFlags(kGetDownloadFlag | kAskFolderFlag | kOtherFlag),
                         nullptr, true);
        break;
    case Cmd::Put:
        put_items(w);
        break;
    case Cmd::QuickLook:
        if (mContext.QuickLookShowing())
            mContext.PerformWindowCommand(Cmd::QuickLook, items);
        else
            do_selection_command(CommandRequest(CMD_VIEW, w).WithFlags(kViewMediaFlag), nullptr, items,
                                 false);
        break;
    case Cmd::ViewAsText:
        do_selection_command(CommandRequest(CMD_VIEW, w).WithFlags(kViewAsTextFlag), nullptr, items, false);
        break;
    case Cmd::Edit:
        if (items.empty())
            do_other_command(CommandRequest(CMD_EDIT, w).WithFlags(kEditFlag | kNewTextFileFlag), nullptr,
                             true);
        else
            do_selection_command(CommandRequest(CMD_EDIT, w).WithFlags(kEditFlag), nullptr, items, false);
        break;
    case Cmd::EditWith:
        do_selection_command(CommandRequest(CMD_EDIT, w).WithFlags(kEditFlag), nullptr, items, true);
        break;
    case Cmd::EditOther:
        do_other_command(CommandRequest(CMD_EDIT, w).WithFlags(kEditFlag | kOtherFlag), nullptr, true);
        break;
    case Cmd::EditWithSubmenu:
        break;
    case Cmd::Delete:
    case Cmd::DeleteSelected:
        do_selection_command(CommandRequest(CMD_DELETE, w), nullptr, items, false);
        break;
    case Cmd::DeleteOther:
        do_other_command(CommandRequest(CMD_DELETE, w).WithFlags(kOtherFlag), nullptr, true);
        break;
    case Cmd::WebView:
    case Cmd::WebViewEdit:
        try {
            if (command == Cmd::WebView)
                ViewInWebBrowser(w, items);
            else
                EditWebViewMapping(w, {});
        } catch (...) {
            const int status = ErrorCodeFromCurrentException();
            if (status == Platform::kApplicationNotFoundErr)
                Utilities::RunModalAlert(
                    Localize("Quarn could not open the web address.",
                             "WebView without a web browser: alert message"),
                    Localize("No web browser is installed to open it. Install one (for example with "
                             "\u201Csudo apt install firefox-esr\u201D), then choose WebView again.",
                             "WebView without a web browser: alert explanation"),
                    boost::none);
            else if (status != noErr && status != userCanceledErr)
                report_error_alert(status, nullptr);
        }
        break;
    case Cmd::GoBack:
        if (CanGoBack(w))
            do_change_dir(w, folder_history_pop(*BackHistory(w)).c_str(), false, false, false);
        break;
    case Cmd::GoToParent:
        if (connectedAndFree)
            go_to_parent(w);
        break;
    case Cmd::Home:
        if (w->location.home_dir[0])
            do_change_dir(w, w->location.home_dir, false, false, false);
        break;
    case Cmd::OpenFolder: {
        CodedFFnameList names;
        get_names_at_indexes(w, items, &names);
        CodedFFname first;
        if (names.Get(1, &first))
            do_change_dir(w, first.name, false, false, false);
        break;
    }
    case Cmd::Refresh: {
        AbstractType::Registry::Refresh();
        const char* folder = nullptr;
        if (w->location.file_list_valid || w->location.file_list_was_valid)
            folder = w->location.list_dir;
        else if (w->location.work_dir_valid)
            folder = w->location.work_dir;
        do_change_dir(w, folder ? folder : "", false, true, false);
        break;
    }
    case Cmd::StopRemoteOperation:
        stop_current_operation(w);
        break;
    case Cmd::ToggleEncryption:
        toggle_encryption(w);
        break;
    case Cmd::ViewVerboseFileList: {
        const OSStatus status = do_window_command(CommandRequest(CMD_VERBOSE_LIST, w), nullptr);
        if (status)
            RunCommandWithPolling(w, SInt16(status), nullptr);
        break;
    }
    case Cmd::ClearRecentDirectories:
        ClearRecentFolders(RecentFoldersServerOf(w));
        update_security_status(w);
        break;
    case Cmd::Duplicate:
        duplicate_items(w, items);
        break;
    case Cmd::Mirror: {
        if (w->quarn_state == NOT_CONNECTED)
            break;
        try {
            ItemAccessSpecPtr location =
                Deprecated::OptionalItemAccessSpecForTransferWindowLocation(w, false);
            if (location && indexes_include_folder(w, items) && !index_set_has_several(items))
                location = Deprecated::ItemAccessSpecForSelectedTransferWindowItem(w, items, false);
            // Without a location there is no remote side to seed the mirror window with.
            if (location)
                GetSessionInterface().ShowMirrorWindowForAccessSpec(location, true, false);
            else
                ShowMirrorWindow(true, false);
        } catch (...) {
            const int status = ErrorCodeFromCurrentException();
            if (status != 0 && status != userCanceledErr)
                report_error_alert(status, nullptr);
        }
        break;
    }
    case Cmd::CloneWindow:
        if (const OSStatus status = CloneTransferWindow(w, nullptr))
            error_alert(status, nullptr);
        break;
    case Cmd::GetInfo:
    case Cmd::Rename:
    case Cmd::NewFolder:
    case Cmd::GoToFolder:
    case Cmd::SendFTPCommands:
    case Cmd::NewShortcut:
    case Cmd::SaveShortcut:
    case Cmd::Copy:
    case Cmd::CopyAlternative:
    case Cmd::Paste:
    case Cmd::Help:
        mContext.PerformWindowCommand(command, items);
        break;
    }
}

void TransferWindowActions::EditWithChosen(const std::set<int>& items, const std::string& applicationURL) {
    TransferWindow* w = mContext.Record();
    if (!w)
        return;
    const Utilities::FileRef file = Utilities::FileRef::FromURLString(applicationURL, true);
    do_selection_command(
        CommandRequest(CMD_EDIT, w).WithFlags(kEditFlag).WithApp(Utilities::ApplicationRef(*file.Get())),
        nullptr, items, false);
}

void TransferWindowActions::DoubleClick(bool command) {
    TransferWindow* w = mContext.Record();
    if (!w || !selection_is_nonempty(w))
        return;
    if (PowerUserAsync.Get() || WindowIdle(w->quarn_state))
        open_selected_item(w, command);
    else if (command && !selection_is_multiple(w))
        open_selected_item(w, true);
}

void TransferWindowActions::CommandDownArrow() {
    TransferWindow* w = mContext.Record();
    if (w && selection_is_nonempty(w) && (PowerUserAsync.Get() || WindowIdle(w->quarn_state)))
        open_selected_item(w, false);
}

void TransferWindowActions::FillEditorMenu(QMenu& menu, const std::set<int>& items) {
    TransferWindow* w = mContext.Record();
    PopulateEditorMenu(
        menu, nullptr, ItemTypes(w, items), boost::none, this,
        [this, items](QAction* item) { EditWithChosen(items, ItemURLString(*item)); },
        [this, items](QAction*) {
            if (TransferWindow* record = mContext.Record())
                choose_edit_application(record, nullptr, items);
        },
        true, true);
}

void TransferWindowActions::Validate() {
    TransferWindow* w = mContext.Record();
    const std::set<int> items = w ? mContext.SelectedItems() : std::set<int>();
    const TransferWindowValidationInputs in = ValidationInputsFor(w, items, mContext.QuickLookShowing());
    for (const auto& entry : mActions) {
        entry.second->setText(QString::fromStdString(TransferWindowCommandTitle(entry.first, in)));
        entry.second->setEnabled(TransferWindowCommandEnabled(entry.first, in));
    }
    // The window's mode and format are checked, and named in the toolbar items' tooltips; every
    // item stays enabled.
    for (QMenu* menu : {mDownloadModes, mModeItem->menu()})
        for (QAction* item : menu->actions()) {
            item->setChecked(w && w->download_mode == TransferMode::WithCode(UInt32(item->data().toInt())));
            if (item->isChecked())
                mModeItem->setToolTip(item->text());
        }
    for (QMenu* menu : {mUploadFormats, mFormatItem->menu()})
        for (QAction* item : menu->actions()) {
            item->setChecked(w && w->upload_format == FormatCodeToCommand(item->data().toInt()));
            if (item->isChecked())
                mFormatItem->setToolTip(item->text());
        }
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    ShowMenuBarAlternates(held & Qt::AltModifier);
    ValidateToolbar(held);
}

void TransferWindowActions::ShowMenuBarAlternates(bool alt) {
    // The one shown stands in the menu, the other not at all (a hidden action would read as
    // disabled).
    for (QMenu* menu : mMenuBarMenus)
        for (const auto& pair : kMenuBarAlternates) {
            QAction* shown = mActions[alt ? pair.second : pair.first];
            QAction* gone = mActions[alt ? pair.first : pair.second];
            if (menu->actions().contains(gone)) {
                menu->insertAction(gone, shown);
                menu->removeAction(gone);
            }
        }
}

void TransferWindowActions::ValidateToolbar(Qt::KeyboardModifiers held) {
    mToolbarHeld = held & (Qt::AltModifier | Qt::ShiftModifier);
    TransferWindow* w = mContext.Record();
    const std::set<int> items = w ? mContext.SelectedItems() : std::set<int>();
    const TransferWindowValidationInputs in = ValidationInputsFor(w, items, mContext.QuickLookShowing());
    for (const auto& entry : mToolbarActions)
        entry.second->setEnabled(TransferWindowCommandEnabled(
            CommandForModifiers(entry.first, held & Qt::AltModifier, held & Qt::ShiftModifier), in));
    mModeItem->setEnabled(w != nullptr);
    mFormatItem->setEnabled(w != nullptr);
}

std::vector<QMenu*> TransferWindowActions::MenuBarMenus(QWidget* parent) {
    std::vector<QMenu*> menus;
    for (const MenuLayout& layout : MenuLayouts()) {
        QMenu* menu = new QMenu(MenuBarTitle(layout.title), parent);
        menu->setObjectName(QString::fromLatin1(layout.objectName));
        for (Cmd command : layout.items) {
            const bool alternate =
                std::any_of(std::begin(kMenuBarAlternates), std::end(kMenuBarAlternates),
                            [command](const std::pair<Cmd, Cmd>& pair) { return pair.second == command; });
            if (command == Cmd::Help)
                menu->addSeparator();
            else if (!alternate) // shown in its item's place while Alt is held
                menu->addAction(mActions[command]);
        }
        connect(menu, &QMenu::aboutToShow, this, &TransferWindowActions::Validate);
        connect(menu, &QObject::destroyed, this, [this, menu] {
            mMenuBarMenus.erase(std::remove(mMenuBarMenus.begin(), mMenuBarMenus.end(), menu),
                                mMenuBarMenus.end());
        });
        menus.push_back(menu);
        mMenuBarMenus.push_back(menu);
    }
    menus.back()->addSeparator();
    menus.back()->addMenu(mDownloadModes);
    menus.back()->addMenu(mUploadFormats);
    return menus;
}

QAction* TransferWindowActions::ContextualItem(QMenu& menu, TransferWindowCommand command,
                                               const std::set<int>& items,
                                               const TransferWindowValidationInputs& in) {
    QAction* item = menu.addAction(QString::fromStdString(TransferWindowCommandTitle(command, in)));
    item->setObjectName(QStringLiteral("twaContextual") + QString::fromLatin1(NameOf(command)));
    item->setData(int(command));
    item->setEnabled(TransferWindowCommandEnabled(command, in));
    if (const boost::optional<Cmd> alternate = ContextualAlternate(command)) {
        auto* alternates = static_cast<ContextualAlternates*>(
            menu.findChild<QObject*>(QStringLiteral("twaContextualAlternates"), Qt::FindDirectChildrenOnly));
        if (!alternates)
            alternates = new ContextualAlternates(menu, in);
        alternates->Add(item, command, *alternate);
    }
    // The item runs what it shows.
    connect(item, &QAction::triggered, this,
            [this, item, items] { Perform(ContextualAlternates::Shown(*item), items); });
    return item;
}

void TransferWindowActions::PopulateContextualMenu(QMenu& menu, int clickedIndex) {
    menu.clear();
    delete menu.findChild<QObject*>(QStringLiteral("twaContextualAlternates"), Qt::FindDirectChildrenOnly);
    TransferWindow* w = mContext.Record();
    if (!w)
        return;
    const std::set<int> items = ContextualItemSet(clickedIndex, mContext.SelectedItems());
    const bool quickLook = mContext.QuickLookShowing();
    const TransferWindowValidationInputs in = ValidationInputsFor(w, items, quickLook);
    const bool connected = in.state != NOT_CONNECTED;
    const bool allowed = ConnectedAndFree(in);
    const bool busyFree = BusyFree(in);

    ContextualItem(menu, Cmd::Help, {}, in);
    menu.addSeparator();
    if (in.fileListRefreshable)
        ContextualItem(menu, Cmd::Copy, items, in);
    ContextualItem(menu, Cmd::Paste, {}, in);
    if (busyFree && !in.hasNonFile && !in.hasLink)
        ContextualItem(menu, Cmd::Duplicate, items, in);
    if (connected)
        ContextualItem(menu, Cmd::CloneWindow, {}, in);
    if (allowed)
        ContextualItem(menu, Cmd::Refresh, {}, in);
    if (connected) {
        menu.addSeparator();
        ContextualItem(menu, Cmd::NewShortcut, items, in);
    }
    if (busyFree) {
        menu.addSeparator();
        ContextualItem(menu, Cmd::Get, items, in);
        if (!in.several && !in.hasFile)
            ContextualItem(menu, Cmd::OpenFolder, items, in);
    }
    if (allowed) {
        menu.addSeparator();
        ContextualItem(menu, Cmd::NewFolder, {}, in);
    }
    menu.addSeparator();
    if (quickLook)
        ContextualItem(menu, Cmd::QuickLook, {}, in);
    else if (busyFree && in.noFolder)
        ContextualItem(menu, Cmd::QuickLook, items, in);
    if (busyFree && in.noFolder) {
        ContextualItem(menu, Cmd::ViewAsText, items, in);
        ContextualItem(menu, Cmd::Edit, items, in);
        QMenu* editors = new QMenu(QString(), &menu);
        FillEditorMenu(*editors, items);
        QAction* editWith = menu.addMenu(editors);
        editWith->setText(QString::fromStdString(TransferWindowCommandTitle(Cmd::EditWithSubmenu, in)));
        editWith->setObjectName(QStringLiteral("twaContextualEditWithSubmenu"));
    }
    if (busyFree)
        ContextualItem(menu, Cmd::GetInfo, items, in);
    if (busyFree && !in.several)
        ContextualItem(menu, Cmd::Rename, items, in);
    if (in.fileListRefreshable)
        ContextualItem(menu, Cmd::WebView, items, in);
    if (busyFree)
        ContextualItem(menu, Cmd::DeleteSelected, items, in);
    CondenseSeparators(menu);
}

} // namespace AppKit
