#include "AppKit/ConnectWindowController.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <boost/make_shared.hpp>

#include "AppKit/BoolProperty.h"
#include "AppKit/CollapsingView.h"
#include "AppKit/IconResolver.h"
#include "AppKit/MenuExtensions.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/SmallWidgets.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/SessionOptions.h"
#include "Application/TransferWindows/NearestShortcut.h"
#include "Platform/LaunchServices.h"
#include "Protocols/FTPErrors.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Icon.h"
#include "Utilities/Keychain.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "ui_ConnectWindowController.h"

namespace AppKit {

namespace {

constexpr FourCharCode kDefaultAuthenticationType = MakeFourCharCode("dflt");
constexpr OSType kFTPConnectionType = MakeFourCharCode("CTX!");
constexpr OSType kSFTPConnectionType = MakeFourCharCode("SSH!");
constexpr OSType kFTPSConnectionType = MakeFourCharCode("TLS!");
// The shortcuts pull-down's Make Shortcut item.
constexpr int kMakeShortcutTag = 1;
const char* const kHelpAnchor = "Windows:NewConnectionDialogIntro";

QString ToQString(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The text with white space and line breaks trimmed from both ends.
std::string Trimmed(const QLineEdit& field) {
    return field.text().trimmed().toStdString();
}

// The extension of the name (after its last dot, not a leading one); empty when there is none.
std::string ExtensionOf(const std::string& name) {
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return std::string();
    return name.substr(dot + 1);
}

// Whether some application opens names with that extension, in any role.
bool SomeApplicationClaimsExtension(const std::string& name) {
    const std::string extension = ExtensionOf(name);
    if (extension.empty())
        return false;
    try {
        const std::string mimeType = Platform::MimeTypeForFileName("item." + extension, false);
        return bool(Platform::DefaultApplicationForMimeTypeInRoles(mimeType, Platform::kRolesAll));
    } catch (...) {
        LogCurrentException();
        return false;
    }
}

int TagForConnectionType(OSType type) {
    switch (type) {
    case kSFTPConnectionType:
        return kConnectUsingSFTP;
    case kFTPSConnectionType:
        return kConnectUsingFTPS;
    default:
        return kConnectUsingFTP;
    }
}

QIcon ShortcutImage(bool plus) {
    return IconToQIcon(Utilities::Icon::FromBundleResource(MakeFourCharCode("QRNh"),
                                                           MakeFourCharCode(plus ? "ScPl" : "ScSm"),
                                                           plus ? "shortcut_small_plus" : "shortcut_small"));
}

// Whether what follows a URL's "://" has no server before its folder: nothing, a user alone, or a
// port alone. The URL parser tells that as a bad user name, which misleads.
bool NamesNoServer(const std::string& afterScheme) {
    std::string server = afterScheme.substr(0, afterScheme.find('/'));
    const std::string::size_type at = server.rfind('@');
    if (at != std::string::npos)
        server.erase(0, at + 1);
    return server.empty() || server[0] == ':';
}

QAction* ItemWithTag(QMenu& menu, int tag) {
    for (QAction* item : menu.actions())
        if (!item->isSeparator() && item->data().toInt() == tag)
            return item;
    return nullptr;
}

// Selects the field's text whenever it gets the focus.
class PasswordFocusSelection : public QObject {
public:
    explicit PasswordFocusSelection(QLineEdit& field) : QObject(&field) { field.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            auto* field = static_cast<QLineEdit*>(watched);
            // Once the click that gave the focus has placed the cursor.
            QTimer::singleShot(0, field, [field] {
                if (field->hasFocus())
                    field->selectAll();
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

// Keeps a wrapping label at least as tall as its text wrapped at the width of the column it shares
// with a field, so that the window grows to show the text whole: a window's layout does not grow
// it for a height that depends on a width, and the label's own width is not the column's until it
// has been laid out.
class WrappedHeight : public QObject {
public:
    WrappedHeight(QLabel& label, QWidget& column) : QObject(&label), mLabel(label) {
        column.installEventFilter(this);
    }

    static void Fit(QLabel& label, const QWidget& column) {
        label.setMinimumHeight(label.text().isEmpty() ? 0 : label.heightForWidth(column.width()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            Fit(mLabel, *static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel& mLabel;
};

} // namespace

void SelectPasswordOnFocus(QLineEdit& field) {
    new PasswordFocusSelection(field);
}

void SelectFilledPassword(QLineEdit& field) {
    if (field.hasFocus())
        field.selectAll();
}

void FillConnectUsingPopUp(PopUpButton& popUp) {
    const struct {
        int tag;
        const char* title;
    } kProtocols[] = {
        {kConnectUsingFTP, "FTP"},
        {kConnectUsingSFTP, "SFTP"},
        {kConnectUsingFTPS, "FTP with TLS/SSL"},
    };
    for (const auto& protocol : kProtocols)
        AppendItemWithTitle(*popUp.Menu(), Localize(protocol.title, "Connect sheet protocol"), nullptr,
                            ItemAction())
            ->setData(protocol.tag);
    SelectConnectUsingTag(popUp, kConnectUsingFTP);
}

int SelectedConnectUsingTag(const PopUpButton& popUp) {
    const QAction* item = popUp.SelectedItem();
    return item ? item->data().toInt() : 0;
}

void SelectConnectUsingTag(PopUpButton& popUp, int tag) {
    QMenu& menu = *popUp.Menu();
    if (QAction* item = ItemWithTag(menu, tag))
        popUp.SelectItem(int(menu.actions().indexOf(item)));
}

const IProtocol& ProtocolForConnectUsingTag(int tag) {
    switch (tag) {
    case kConnectUsingFTPS:
        return IProtocol::FTPS;
    case kConnectUsingSFTP:
        return IProtocol::SFTP;
    default:
        return IProtocol::FTP;
    }
}

int ConnectUsingTagForProtocol(const IProtocol& protocol) {
    if (&protocol == &IProtocol::FTP)
        return kConnectUsingFTP;
    if (&protocol == &IProtocol::FTPS)
        return kConnectUsingFTPS;
    if (protocol.IsSFTP())
        return kConnectUsingSFTP;
    return 0;
}

SecurityOptionsPtr SecurityOptionsForConnectUsingTag(int tag, bool encrypted) {
    switch (tag) {
    case kConnectUsingSFTP:
        return boost::make_shared<SecurityOptions>(SecurityOptions::auth_SSH, SecurityOptions::prot_SSH);
    case kConnectUsingFTPS:
        return boost::make_shared<SecurityOptions>(SecurityOptions::auth_TLS,
                                                   encrypted ? SecurityOptions::prot_Private
                                                             : SecurityOptions::prot_Clear);
    default:
        return boost::make_shared<SecurityOptions>(SecurityOptions::auth_Plain, SecurityOptions::prot_Clear);
    }
}

void UpdateEncryptionCheckboxForTag(QCheckBox& box, int tag) {
    switch (tag) {
    case kConnectUsingFTP:
        box.setEnabled(false);
        box.setChecked(false);
        break;
    case kConnectUsingSFTP:
        box.setEnabled(false);
        box.setChecked(true);
        break;
    case kConnectUsingFTPS:
        box.setEnabled(true);
        box.setChecked(true);
        break;
    default:
        break;
    }
}

boost::optional<std::string> KeychainPasswordFor(const std::string& host, const std::string& user,
                                                 UInt16 port, const IProtocol& protocol) {
    const boost::optional<Utilities::KeychainItemRef> found =
        Utilities::KeychainItemRef::FindInternetPassword(host, user, "", port, protocol.GetKeychainProtocol(),
                                                         kDefaultAuthenticationType);
    if (!found || found->IsSuggestion())
        return boost::none;
    refresh_keychain_item(found);
    return found->GetPassword();
}

void AddKeychainPasswordFor(const RemoteItemSpec& location, const std::string& password) {
    mark_keychain_item(Utilities::KeychainItemRef::AddInternetPassword(
        Utilities::KeychainItemRef::DefaultKeychain(), location.GetHost(), location.GetUser(), "",
        location.GetPort(), location.GetProtocol().GetKeychainProtocol(), kDefaultAuthenticationType,
        password, true));
}

std::unique_ptr<ConnectWindowController> ConnectWindowController::TransferWindowSheet(QWidget* parent) {
    auto sheet = std::make_unique<ConnectWindowController>(false, parent);
    sheet->Seed();
    return sheet;
}

std::unique_ptr<ConnectWindowController> ConnectWindowController::MirrorSheet(QWidget* parent) {
    return std::make_unique<ConnectWindowController>(true, parent);
}

ConnectWindowController::ConnectWindowController(bool forMirrorWindow, QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::ConnectWindowController>()),
      mForMirrorWindow(forMirrorWindow), mShowExtras(new BoolProperty(false, this)) {
    mUi->setupUi(this);
    setWindowTitle(ToQString(Localize("New Connection", "Connect sheet: window title")));
    mUi->okButton->setText(ToQString(Localize("Connect", "Connect sheet: OK button")));
    mUi->cancelButton->setText(ToQString(Localize("Cancel", "Connect sheet: Cancel button")));
    mUi->helpButton->setText(ToQString(Localize("Help", "Connect sheet: Help button")));
    mUi->makeShortcutOkButton->setText(ToQString(Localize("OK", "Make Shortcut sheet: OK button")));
    mUi->makeShortcutCancelButton->setText(
        ToQString(Localize("Cancel", "Make Shortcut sheet: Cancel button")));
    if (mForMirrorWindow)
        mUi->folderLabelTextField->setText(
            ToQString(Localize("Folder:", "Mirror connect sheet folder label")));

    FillConnectUsingPopUp(*mUi->connectUsingPopUpButton);
    // After the pop-up has selected the item.
    connect(mUi->connectUsingPopUpButton->Menu(), &QMenu::triggered, this, [this] { ConnectUsing(); });

    // Every text field but the password's offers a paste to the URL paste handler first.
    for (URLPasteTextView* field : {mUi->hostnameTextField, mUi->usernameTextField, mUi->folderTextField,
                                    mUi->portTextField, mUi->retryTextField}) {
        field->SetUrlPasteHandler([this](const std::string& text) { return UrlPaste(text); });
        connect(field, &QLineEdit::textEdited, this, [this, field] { TextDidChange(field); });
        connect(field, &QLineEdit::editingFinished, this, &ConnectWindowController::TextDidEndEditing);
    }
    QLineEdit* password = mUi->passwordTextField;
    password->setEchoMode(QLineEdit::Password);
    SelectPasswordOnFocus(*password);
    connect(password, &QLineEdit::textEdited, this, [this, password] { TextDidChange(password); });
    connect(password, &QLineEdit::editingFinished, this, &ConnectWindowController::TextDidEndEditing);
    new WrappedHeight(*mUi->addressProblemLabel, *mUi->hostnameTextField);
    QLineEdit* name = mUi->makeShortcutShortcutName;
    connect(name, &QLineEdit::textChanged, this, [this, name] { TextDidChange(name); });

    connect(mUi->okButton, &QPushButton::clicked, this, &ConnectWindowController::Ok);
    connect(mUi->cancelButton, &QPushButton::clicked, this, &ConnectWindowController::Cancel);
    connect(mUi->helpButton, &QPushButton::clicked, this, &ConnectWindowController::Help);

    // The Make Shortcut sub-sheet, window-modal on this one.
    QDialog* makeShortcut = mUi->makeShortcutWindow;
    makeShortcut->setWindowModality(Qt::WindowModal);
    makeShortcut->hide();
    connect(mUi->makeShortcutOkButton, &QPushButton::clicked, makeShortcut, &QDialog::accept);
    connect(mUi->makeShortcutCancelButton, &QPushButton::clicked, makeShortcut, &QDialog::reject);
    connect(makeShortcut, &QDialog::finished, this, &ConnectWindowController::MakeShortcutFinished);

    // The pull-downs: a title item (not listed), then, for shortcuts in the transfer-window
    // variant, the Make Shortcut item and a separator before the list.
    auto* recentMenu = new QMenu(mUi->recentConnectionsPopUpButton);
    AppendItemWithTitle(*recentMenu, Localize("Recent Connections", "Connect sheet pull-down title"), nullptr,
                        ItemAction())
        ->setVisible(false);
    mUi->recentConnectionsPopUpButton->setMenu(recentMenu);
    mUi->recentConnectionsPopUpButton->setText(
        ToQString(Localize("Recent Connections", "Connect sheet pull-down title")));
    auto* shortcutsMenu = new QMenu(mUi->shortcutsPopUpButton);
    AppendItemWithTitle(*shortcutsMenu, std::string(), nullptr, ItemAction())->setVisible(false);
    int shortcutsPrefix = 1;
    if (!mForMirrorWindow) {
        AppendItemWithTitle(*shortcutsMenu, Localize("Make Shortcut...", "Connect sheet Make Shortcut item"),
                            this, [this](QAction*) { MakeShortcut(); })
            ->setData(kMakeShortcutTag);
        InsertSeparator(*shortcutsMenu, 2);
        shortcutsPrefix = 3;
    }
    mUi->shortcutsPopUpButton->setMenu(shortcutsMenu);
    mUi->shortcutsPopUpButton->setText(ToQString(Localize("Shortcuts", "Connect sheet pull-down title")));
    mRecentConnectionsMenuController =
        std::make_unique<RecentConnectionsMenuController>(recentMenu, 1, false, this);
    mShortcutsMenuController =
        std::make_unique<ShortcutsMenuController>(shortcutsMenu, nullptr, shortcutsPrefix, false, this);

    UpdateOKButton();
    UpdatePortPlaceholder();
    UpdateEncryptionCheckbox();
    UpdateShortcutsPopUpButton();

    // The extras follow ShowExtras, and the disclosure button shows and sets it.
    mUi->extrasView->SetContentView(mUi->extrasContentView);
    mUi->extrasView->BindTo(mShowExtras);
    QToolButton* disclosure = mUi->extrasDisclosureButton;
    disclosure->setText(ToQString(Localize("More Options", "Connect sheet extras disclosure")));
    connect(disclosure, &QToolButton::toggled, this, &ConnectWindowController::SetShowExtras);
    connect(mShowExtras, &BoolProperty::Changed, disclosure, [disclosure](bool shown) {
        disclosure->setChecked(shown);
        disclosure->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    });
}

ConnectWindowController::~ConnectWindowController() {
    // A field that loses the focus while the dialog's own destructor hides it tells nobody: this
    // controller is gone by then.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->disconnect(this);
}

bool ConnectWindowController::ShowExtras() const {
    return mShowExtras->Get();
}

void ConnectWindowController::SetShowExtras(bool show) {
    if (show != mShowExtras->Get())
        mShowExtras->Set(show);
}

// Seeding.

void ConnectWindowController::Seed() {
    GetShortcutsBookmarkWindow(); // the default shortcut is one of its list
    if (const ShortcutPtr shortcut = GetDefaultShortcut()) {
        SeedWithShortcut(shortcut, false);
        return;
    }
    mUi->folderTextField->clear();
    SelectTag(TagForConnectionType(DefaultConnectionType.Get()));
    UpdateEncryptionCheckbox();
    UpdatePortPlaceholder();
    for (QLineEdit* field :
         {static_cast<QLineEdit*>(mUi->passwordTextField), static_cast<QLineEdit*>(mUi->usernameTextField),
          static_cast<QLineEdit*>(mUi->hostnameTextField), static_cast<QLineEdit*>(mUi->portTextField),
          static_cast<QLineEdit*>(mUi->retryTextField)})
        field->clear();
    mUi->hostnameTextField->setFocus();
    mUi->hostnameTextField->selectAll();
    UpdateOKButton();
}

void ConnectWindowController::SeedWithShortcut(const ShortcutPtr& shortcut, bool editUsername) {
    SeedWithAccessSpec(shortcut->AccessSpec(), editUsername);
}

void ConnectWindowController::SeedWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool editUsername) {
    SeedWithRemoteItem(spec->GetLocation(), editUsername, true, true);
    const UInt32 retries = spec->GetOptions().GetRetries();
    if (retries != 0)
        mUi->retryTextField->setText(QString::number(retries));
    else
        mUi->retryTextField->clear();
    SetShowExtras(ShowExtras() || retries != 0);
}

void ConnectWindowController::SeedWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool editUsername,
                                                 const DomainError& error) {
    SeedWithAccessSpec(spec, editUsername);
    QLineEdit* focus = nullptr;
    if (error == kFTPUserRefusedError)
        focus = mUi->usernameTextField;
    else if (error == kFTPPasswordRefusedError)
        focus = mUi->passwordTextField->isEnabled() ? static_cast<QLineEdit*>(mUi->passwordTextField)
                                                    : static_cast<QLineEdit*>(mUi->usernameTextField);
    if (focus) {
        focus->setFocus();
        focus->selectAll();
    }
}

void ConnectWindowController::SeedWithRemoteItem(const boost::shared_ptr<const RemoteItemSpec>& given,
                                                 bool editUsername, bool changeFocus, bool replaceExisting) {
    boost::shared_ptr<const RemoteItemSpec> item = given;
    // A file opens the folder that holds it.
    const RemoteItemInfo& info = *item->GetConstInfo();
    if (!bool(info.IsFolder()))
        if (const RemoteItemSpecPtr parent = item->GetParent())
            if (bool(info.IsFile()) || (boost::logic::indeterminate(info.IsFile()) &&
                                        SomeApplicationClaimsExtension(item->GetName())))
                item = parent;

    if (replaceExisting || !item->GetPath().empty())
        mUi->folderTextField->setText(ToQString(item->GetPath()));
    bool folderEmpty = mUi->folderTextField->text().isEmpty();

    if (const int tag = ConnectUsingTagForProtocol(item->GetProtocol()))
        SelectTag(tag);
    UpdateEncryptionCheckbox();
    // An FTPS item keeps its own protection: a clear-data one stays clear.
    if (SelectedTag() == kConnectUsingFTPS)
        mUi->enableEncryptionCheckbox->setChecked(item->GetSecurityOptions()->GetProtectionLevel() !=
                                                  SecurityOptions::prot_Clear);
    UpdatePortPlaceholder();

    QLineEdit* focus = mUi->passwordTextField;
    if (replaceExisting || !item->GetUser().empty())
        mUi->usernameTextField->setText(ToQString(item->GetUser()));
    if (UserTrimmed().empty())
        focus = mUi->usernameTextField;
    mUi->hostnameTextField->setText(ToQString(item->GetHost()));
    if (HostTrimmed().empty())
        focus = mUi->hostnameTextField;

    UpdateOKButton();

    if (item->GetPort() != item->GetProtocol().GetDefaultPort()) {
        mUi->portTextField->setText(QString::number(item->GetPort()));
        folderEmpty = false;
    } else if (replaceExisting) {
        mUi->portTextField->clear();
    }
    SetShowExtras(!folderEmpty);

    const boost::optional<std::string> password = item->GetPassword();
    if (password && !password->empty()) {
        mUi->passwordTextField->setText(ToQString(*password));
    } else {
        if (replaceExisting)
            mUi->passwordTextField->clear();
        UpdatePasswordFromKeychain(true);
    }

    if (editUsername && focus != mUi->hostnameTextField)
        focus = mUi->usernameTextField;
    if (changeFocus) {
        focus->setFocus();
        focus->selectAll();
    }
}

void ConnectWindowController::SeedWithURLInHostname() {
    if (mSeedingFromHost)
        return;
    const RemoteItemSpecPtr item = HostURL();
    if (!item)
        return;
    mSeedingFromHost = true;
    try {
        SeedWithRemoteItem(item, false, false, false);
    } catch (...) {
        mSeedingFromHost = false;
        throw;
    }
    mSeedingFromHost = false;
}

RemoteItemSpecPtr ConnectWindowController::HostURL() const {
    const std::string host = HostTrimmed();
    if (host.empty())
        return RemoteItemSpecPtr();
    try {
        return RemoteItemSpec::TryCreateFromURL(host, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                                SecurityOptionsOptionalPtr(), {});
    } catch (...) {
        LogCurrentException();
        return RemoteItemSpecPtr();
    }
}

// The result.

ItemAccessSpecPtr ConnectWindowController::ItemSpecIncludingPassword(bool includePassword) {
    SeedWithURLInHostname();
    return FieldsAccessSpec(includePassword);
}

ItemAccessSpecPtr ConnectWindowController::FieldsAccessSpec(bool includePassword) const {
    const UInt16 port = CurrentPort();
    const std::string password =
        includePassword ? mUi->passwordTextField->text().toStdString() : std::string();
    const SecurityOptionsOptionalPtr options =
        SecurityOptionsForConnectUsingTag(SelectedTag(), mUi->enableEncryptionCheckbox->isChecked());
    RemoteItemSpecPtr location;
    try {
        location = boost::make_shared<RemoteItemSpec>(
            CurrentProtocol(), HostTrimmed(), port, UserTrimmed(),
            password.empty() ? boost::optional<std::string>() : boost::optional<std::string>(password),
            mUi->folderTextField->text().toStdString(), options);
    } catch (...) {
        return ItemAccessSpecPtr();
    }
    SessionOptions sessionOptions;
    sessionOptions.SetRetries(mUi->retryTextField->text().trimmed().toUInt());
    return boost::make_shared<ItemAccessSpec>(location, sessionOptions);
}

// Field methods.

void ConnectWindowController::UpdateOKButton() {
    // A URL still being typed stays in the host field, whole, until the field is left or OK reads
    // it: split at every character that made it parse, it would lose what came after.
    mUi->okButton->setEnabled(HostURL() || FieldsAccessSpec(true));
    TellAddressProblem(false);
}

void ConnectWindowController::TellAddressProblem(bool appear) {
    const QString problem = ToQString(AddressProblem());
    QLabel* label = mUi->addressProblemLabel;
    const bool wasShown = !label->isHidden();
    // While a URL is typed, each character that does not yet make one would show the line and the
    // next would take it away again.
    if (!wasShown && !appear)
        return;
    const int heightBefore = height(), preferredBefore = sizeHint().height();
    label->setText(problem);
    label->setAccessibleName(problem);
    WrappedHeight::Fit(*label, *mUi->hostnameTextField);
    label->setVisible(!problem.isEmpty());
    // The sheet grows by the line as it comes and gives the room back as it goes.
    if (isVisible() && wasShown != !label->isHidden()) {
        layout()->activate();
        resize(width(),
               std::max(minimumSizeHint().height(), heightBefore + sizeHint().height() - preferredBefore));
    }
}

std::string ConnectWindowController::AddressProblem() const {
    const std::string host = HostTrimmed();
    if (host.empty() || HostURL() || FieldsAccessSpec(false))
        return std::string();
    std::string reason, explanation;
    const std::string::size_type scheme = host.find("://");
    if (scheme != std::string::npos && NamesNoServer(host.substr(scheme + 3))) {
        reason = Localize("the server's name is missing", "Connect sheet: a typed URL names no server");
        explanation = Localize("A URL names its server after \"//\", as in \"ftp://ftp.example.org/\".",
                               "Connect sheet: a typed URL names no server, explanation");
    } else {
        // The URL parser's own words, or the host checker's for a plain name.
        boost::optional<RemoteItemSpec::URLParseError> error;
        try {
            if (scheme != std::string::npos)
                error = RemoteItemSpec().TryInitFromURL(host,
                                                        Utilities::TextEncodingList(Utilities::encodingUTF8),
                                                        SecurityOptionsOptionalPtr(), {});
            else
                error = RemoteItemSpec::TryValidate(
                    CurrentProtocol(), host,
                    SecurityOptionsForConnectUsingTag(SelectedTag(),
                                                      mUi->enableEncryptionCheckbox->isChecked()));
        } catch (...) {
            LogCurrentException();
        }
        if (error) {
            reason = error->message;
            explanation = error->explanation;
        } else {
            // Refused in some other way, it is no URL either.
            reason = Localize("the URL is invalid", "URL parsing invalid URL error message");
        }
    }
    std::string said = Format1("Quarn can't connect to this address because %1%.",
                               "Connect sheet: why Connect is disabled; %1% = what is wrong with the address "
                               "(example: the port number is invalid)",
                               reason);
    if (!explanation.empty())
        said += " " + explanation;
    return said;
}

void ConnectWindowController::UpdatePortPlaceholder() {
    mUi->portTextField->setPlaceholderText(QString::number(DefaultPort()));
}

void ConnectWindowController::UpdateEncryptionCheckbox() {
    UpdateEncryptionCheckboxForTag(*mUi->enableEncryptionCheckbox, SelectedTag());
}

void ConnectWindowController::UpdatePasswordFromKeychain(bool force) {
    const std::string host = HostTrimmed(), user = UserTrimmed();
    const UInt16 port = CurrentPort();
    if (host.empty() || user.empty())
        return;
    const int tag = SelectedTag();
    if (!force && mKeychainPasswordEnteredFor &&
        mKeychainPasswordEnteredFor->Matches(host, user, port, UInt64(tag)))
        return;
    try {
        const boost::optional<std::string> password =
            KeychainPasswordFor(host, user, port, CurrentProtocol());
        if (!password)
            return;
        mUi->passwordTextField->setText(ToQString(*password));
        SelectFilledPassword(*mUi->passwordTextField);
        mUi->addToKeychainCheckbox->setChecked(true);
        mKeychainPasswordEnteredFor = ShortcutEditorState(HostTrimmed(), UserTrimmed(), port, UInt64(tag));
    } catch (...) {
        LogCurrentException();
    }
}

void ConnectWindowController::UpdateShortcutsPopUpButton() {
    QMenu* menu = mUi->shortcutsPopUpButton->menu();
    QAction* item = ItemWithTag(*menu, kMakeShortcutTag);
    const bool asked = bool(mNameOfNewShortcut);
    const QIcon image = ShortcutImage(asked);
    menu->actions().front()->setIcon(image);
    mUi->shortcutsPopUpButton->setIcon(image);
    mUi->shortcutsPopUpButton->setProperty("shortcutImage", asked ? "shortcut_small_plus" : "shortcut_small");
    if (!item)
        return;
    item->setCheckable(asked);
    item->setChecked(asked);
    std::string title;
    if (!asked)
        title = Localize("Make Shortcut...", "Connect sheet Make Shortcut item");
    else if (mNewShortcutIsDefault)
        title = Format1("Make Default Shortcut: %1%",
                        "Connect sheet Make Shortcut item with a default shortcut asked for",
                        *mNameOfNewShortcut);
    else
        title = Format1("Make Shortcut: %1%", "Connect sheet Make Shortcut item with a shortcut asked for",
                        *mNameOfNewShortcut);
    item->setText(ToQString(title).replace('&', QStringLiteral("&&")));
}

void ConnectWindowController::UpdateMakeShortcutOKButton() {
    mUi->makeShortcutOkButton->setEnabled(!mUi->makeShortcutShortcutName->text().isEmpty());
}

int ConnectWindowController::SelectedTag() const {
    return SelectedConnectUsingTag(*mUi->connectUsingPopUpButton);
}

void ConnectWindowController::SelectTag(int tag) {
    SelectConnectUsingTag(*mUi->connectUsingPopUpButton, tag);
}

UInt16 ConnectWindowController::DefaultPort() const {
    return ProtocolForConnectUsingTag(SelectedTag()).GetDefaultPort();
}

UInt16 ConnectWindowController::CurrentPort() const {
    bool number = false;
    const qlonglong port = mUi->portTextField->text().trimmed().toLongLong(&number);
    return number && port >= 1 && port <= 65535 ? UInt16(port) : DefaultPort();
}

const IProtocol& ConnectWindowController::CurrentProtocol() const {
    return ProtocolForConnectUsingTag(SelectedTag());
}

std::string ConnectWindowController::HostTrimmed() const {
    return Trimmed(*mUi->hostnameTextField);
}

std::string ConnectWindowController::UserTrimmed() const {
    return Trimmed(*mUi->usernameTextField);
}

// Actions.

void ConnectWindowController::Ok() {
    const ItemAccessSpecPtr spec = ItemSpecIncludingPassword(true);
    if (!spec)
        return;
    const RemoteItemSpec& location = *spec->GetLocation();
    const boost::optional<std::string> password = location.GetPassword();
    if (password && !password->empty() && mUi->addToKeychainCheckbox->isChecked()) {
        try {
            AddKeychainPasswordFor(location, *password);
        } catch (...) {
            // Not stored: the user is told, and the connection goes ahead.
            HandleCurrentException();
        }
    }
    if (mNameOfNewShortcut)
        SaveShortcut();
    OSType type = 0;
    switch (SelectedTag()) {
    case kConnectUsingFTP:
        type = kFTPConnectionType;
        break;
    case kConnectUsingSFTP:
        type = kSFTPConnectionType;
        break;
    case kConnectUsingFTPS:
        type = kFTPSConnectionType;
        break;
    default:
        break;
    }
    if (type != 0 && DefaultConnectionType.Get() != type) {
        DefaultConnectionType.Set(type);
        DefaultConnectionType.Save();
    }
    if (mRememberCollapsedState)
        NewConnectionExpanded.Set(ShowExtras());
    done(QDialog::Accepted);
}

void ConnectWindowController::Cancel() {
    done(QDialog::Rejected);
}

void ConnectWindowController::Help() {
    show_help_anchor(kHelpAnchor);
}

void ConnectWindowController::ConnectUsing() {
    UpdateEncryptionCheckbox();
    UpdatePortPlaceholder();
    UpdatePasswordFromKeychain(false);
    // SFTP and FTPS take fewer host names than FTP does.
    UpdateOKButton();
    TellAddressProblem(true);
}

void ConnectWindowController::MakeShortcut() {
    const ItemAccessSpecPtr spec = ItemSpecIncludingPassword(false);
    if (!spec)
        return;
    if (mNameOfNewShortcut) {
        mNameOfNewShortcut.reset();
        mNewShortcutIsDefault = false;
        UpdateShortcutsPopUpButton();
        return;
    }
    mUi->makeShortcutLabel->setText(
        ToQString(Localize("Enter a name for the new shortcut:", "Make Shortcut sheet prompt")));
    const std::string host = HostTrimmed();
    if (!host.empty()) {
        const RemoteItemSpec& location = *spec->GetLocation();
        const std::string name = location.GetName();
        const std::string proposal =
            name.empty() ? location.GetHost()
                         : Format2("%1% on %2%", "Proposed shortcut name: item name on host name", name,
                                   location.GetHost());
        mUi->makeShortcutShortcutName->setText(ToQString(proposal));
        mUi->makeShortcutShortcutName->selectAll();
    }
    mUi->makeShortcutDefaultShortcutCheckbox->setChecked(false);
    UpdateMakeShortcutOKButton();
    QDialog* window = mUi->makeShortcutWindow;
    window->adjustSize();
    window->move(x() + (width() - window->width()) / 2, y() + (height() - window->height()) / 2);
    window->open();
    window->raise();
    window->activateWindow();
}

void ConnectWindowController::MakeShortcutFinished(int result) {
    if (result == QDialog::Accepted) {
        mNameOfNewShortcut = mUi->makeShortcutShortcutName->text().toStdString();
        mNewShortcutIsDefault = mUi->makeShortcutDefaultShortcutCheckbox->isChecked();
    }
    UpdateShortcutsPopUpButton();
}

void ConnectWindowController::SaveShortcut() {
    const ItemAccessSpecPtr spec = ItemSpecIncludingPassword(false);
    if (!spec || !mNameOfNewShortcut)
        return;
    const ShortcutPtr shortcut = boost::make_shared<Shortcut>(*mNameOfNewShortcut, spec, NewShortcutID());
    BookmarkWindowAddShortcut(shortcut, GetShortcutsBookmarkWindow());
    if (mNewShortcutIsDefault)
        SetDefaultShortcut(shortcut);
}

// Delegate methods.

RemoteItemSpecPtr PastedLocationWithKind(const std::string& text) {
    const RemoteItemSpecPtr item = PastedLocation(text);
    if (!item)
        return item;
    const boost::shared_ptr<RemoteItemInfo> info = item->GetInfo();
    if (bool(!info->IsFolder() && !info->IsFile())) {
        const auto guessed = boost::make_shared<RemoteItemInfo>(*info);
        if (!item->GetParent() || !SomeApplicationClaimsExtension(item->GetName()))
            guessed->SetFolder(true);
        else
            guessed->SetFile(true);
        item->SetInfo(guessed);
    }
    return item;
}

bool ConnectWindowController::UrlPaste(const std::string& text) {
    const RemoteItemSpecPtr item = PastedLocationWithKind(text);
    if (!item)
        return false;
    SeedWithAccessSpec(boost::make_shared<ItemAccessSpec>(item, SessionOptions()), false);
    return true;
}

void ConnectWindowController::ShortcutChosen(const ShortcutPtr& shortcut, bool) {
    SeedWithShortcut(shortcut, false);
}

void ConnectWindowController::TextDidChange(QLineEdit* field) {
    if (field == mUi->hostnameTextField)
        UpdateOKButton();
    else if (field == mUi->makeShortcutShortcutName)
        UpdateMakeShortcutOKButton();
    mDirty = true;
}

void ConnectWindowController::TextDidEndEditing() {
    UpdatePasswordFromKeychain(false);
    SeedWithURLInHostname();
    TellAddressProblem(true);
}

} // namespace AppKit
