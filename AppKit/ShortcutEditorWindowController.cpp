#include "AppKit/ShortcutEditorWindowController.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <boost/make_shared.hpp>

#include "AppKit/IconResolver.h"
#include "AppKit/MenuExtensions.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/SmallWidgets.h"
#include "AppKit/TextFormatters.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/SessionOptions.h"
#include "Application/TransferWindows/ShortcutListModel.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Icon.h"
#include "Utilities/Keychain.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "ui_ShortcutEditorWindowController.h"

namespace AppKit {

namespace {

constexpr FourCharCode kDefaultAuthenticationType = MakeFourCharCode("dflt");

QString ToQString(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

Utilities::TextEncoding PreferredTextEncoding() {
    return Utilities::TextEncoding(PreferredEncoding.Get());
}

// The index of the pop-up's item with the tag; -1 when none has it.
int IndexOfTag(const PopUpButton& popUp, int tag) {
    const QList<QAction*> items = popUp.Menu()->actions();
    for (int index = 0; index < items.size(); ++index)
        if (items[index]->data().toInt() == tag)
            return index;
    return -1;
}

// Every keychain item of the server, however many there are.
void DeleteKeychainPasswordsFor(const std::string& host, const std::string& user, UInt16 port,
                                const IProtocol& protocol) {
    for (;;) {
        const boost::optional<Utilities::KeychainItemRef> found =
            Utilities::KeychainItemRef::FindInternetPassword(
                host, user, "", port, protocol.GetKeychainProtocol(), kDefaultAuthenticationType);
        if (!found || found->IsSuggestion())
            return;
        refresh_keychain_item(found);
        found->Delete();
    }
}

} // namespace

ShortcutEditorWindowController::ShortcutEditorWindowController(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::ShortcutEditorWindowController>()) {
    mUi->setupUi(this);
    setWindowTitle(ToQString(Localize("Quarn: New Shortcut", "Shortcut editor: title of a new shortcut")));
    mUi->okButton->setText(ToQString(Localize("OK", "Shortcut editor: OK button")));
    mUi->cancelButton->setText(ToQString(Localize("Cancel", "Shortcut editor: Cancel button")));

    // Each field is named after its label, for those who hear the window.
    for (QLabel* label : findChildren<QLabel*>())
        if (QWidget* buddy = label->buddy())
            buddy->setAccessibleName(label->text().remove(QLatin1Char(':')));
    mUi->enableEncryptionCheckbox->setAccessibleName(mUi->enableEncryptionCheckbox->text());
    mUi->okButton->setAccessibleName(mUi->okButton->text());
    mUi->cancelButton->setAccessibleName(mUi->cancelButton->text());

    const struct {
        int tag;
        const char* title;
        Utilities::Icon (*icon)();
    } kKinds[] = {
        {kShortcutKindFolder, "Folder",
         [] { return Utilities::Icon(MakeFourCharCode("MACS"), MakeFourCharCode("fldr")); }},
        {kShortcutKindFile, "File", [] { return Utilities::Icon(0, MakeFourCharCode("docu")); }},
        {kShortcutKindUnknown, "Unknown",
         [] {
             return Utilities::Icon::FromBundleResource(MakeFourCharCode("QRNh"), MakeFourCharCode("Unkn"),
                                                        "mysteryitem");
         }},
    };
    for (const auto& kind : kKinds) {
        QAction* item =
            AppendItemWithTitle(*mUi->kindPopUpButton->Menu(),
                                Localize(kind.title, "Shortcut editor: kind of item"), nullptr, ItemAction());
        item->setData(kind.tag);
        try {
            item->setIcon(QIcon(IconToPixmap(kind.icon(), 16)));
        } catch (...) {
            LogCurrentException();
        }
    }
    mUi->kindPopUpButton->SelectItem(0);

    FillConnectUsingPopUp(*mUi->connectUsingPopUpButton);
    connect(mUi->connectUsingPopUpButton->Menu(), &QMenu::triggered, this, [this] { ConnectUsing(); });

    SelectPasswordOnFocus(*mUi->passwordTextField);
    auto* digits = new OSTDigitFormatter(mUi->portTextField);
    digits->SetMaxLength(5);

    for (URLPasteTextView* field : {mUi->nameTextField, mUi->hostnameTextField, mUi->usernameTextField,
                                    mUi->pathTextField, mUi->portTextField})
        field->SetUrlPasteHandler([this](const std::string& text) { return UrlPaste(text); });
    // A URL being typed stays whole until the field is left.
    for (QLineEdit* field :
         {static_cast<QLineEdit*>(mUi->nameTextField), static_cast<QLineEdit*>(mUi->hostnameTextField)})
        connect(field, &QLineEdit::textChanged, this, [this] { UpdateOKButton(); });
    for (QLineEdit* field : findChildren<QLineEdit*>())
        connect(field, &QLineEdit::editingFinished, this, [this] {
            UpdatePasswordFromKeychain();
            try {
                SeedWithURLInHostname();
            } catch (...) {
                LogCurrentException();
            }
        });

    connect(mUi->okButton, &QPushButton::clicked, this, &ShortcutEditorWindowController::Ok);
    connect(mUi->cancelButton, &QPushButton::clicked, this, &ShortcutEditorWindowController::Cancel);

    UpdateEncryptionCheckboxForTag(*mUi->enableEncryptionCheckbox, SelectedTag());
    mUi->portTextField->setPlaceholderText(
        QString::number(ProtocolForConnectUsingTag(SelectedTag()).GetDefaultPort()));
    UpdateOKButton();
}

ShortcutEditorWindowController::~ShortcutEditorWindowController() {
    // A field losing the focus while the dialog goes tells nobody.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->disconnect(this);
}

// Seeding.

void ShortcutEditorWindowController::SeedWithRemoteItem(const boost::shared_ptr<const RemoteItemSpec>& item,
                                                        bool includePassword, bool replaceExisting) {
    if (replaceExisting || !item->GetPath().empty())
        mUi->pathTextField->setText(ToQString(item->GetPath()));
    const boost::logic::tribool folder = item->GetConstInfo()->IsFolder();
    const int kind = folder ? kShortcutKindFolder : !folder ? kShortcutKindFile : kShortcutKindUnknown;
    mUi->kindPopUpButton->SelectItem(IndexOfTag(*mUi->kindPopUpButton, kind));

    if (const int tag = ConnectUsingTagForProtocol(item->GetProtocol()))
        SelectConnectUsingTag(*mUi->connectUsingPopUpButton, tag);
    ConnectUsing();

    if (replaceExisting || !item->GetUser().empty())
        mUi->usernameTextField->setText(ToQString(item->GetUser()));
    mUi->hostnameTextField->setText(ToQString(item->GetHost()));

    if (item->GetPort() != item->GetProtocol().GetDefaultPort())
        mUi->portTextField->setText(QString::number(item->GetPort()));
    else if (replaceExisting)
        mUi->portTextField->clear();

    const boost::optional<std::string> password = item->GetPassword();
    if (includePassword && password) {
        mUi->passwordTextField->setText(ToQString(*password));
    } else {
        if (replaceExisting)
            mUi->passwordTextField->clear();
        UpdatePasswordFromKeychain();
    }
    UpdateOKButton();
}

void ShortcutEditorWindowController::SeedWithAccessSpec(const ItemAccessSpecConstPtr& spec,
                                                        bool includePassword) {
    const RemoteItemSpecPtr location = spec->GetLocation();
    SeedWithRemoteItem(location, includePassword, false);
    const std::string name = location->GetName();
    mUi->nameTextField->setText(ToQString(
        name.empty() ? location->GetHost()
                     : Format2("%1% on %2%", "Shortcut editor: proposed name; %1% = item, %2% = host", name,
                               location->GetHost())));
    mUi->nameTextField->selectAll();
    UpdateOKButton();
}

void ShortcutEditorWindowController::SeedWithShortcut(const ShortcutConstPtr& shortcut) {
    setWindowTitle(ToQString(Format1("Quarn: Edit Shortcut: %1%",
                                     "Shortcut editor: title; %1% = shortcut name", shortcut->Name())));
    SeedWithAccessSpec(shortcut->AccessSpec().get_shared(), true);
    mShortcutId = shortcut->ID();
    mUi->nameTextField->setText(ToQString(shortcut->Name()));
    mUi->nameTextField->selectAll();
    UpdateOKButton();
}

RemoteItemSpecPtr ShortcutEditorWindowController::SeedWithURLInHostname() {
    const std::string host = HostTrimmed();
    if (host.empty())
        return RemoteItemSpecPtr();
    const RemoteItemSpecPtr item = RemoteItemSpec::TryCreateFromURL(
        host, Utilities::TextEncodingList(PreferredTextEncoding(), Utilities::encodingUTF8),
        SecurityOptionsOptionalPtr(), {});
    if (item)
        SeedWithRemoteItem(item, true, false);
    return item;
}

// The result.

ShortcutPtr ShortcutEditorWindowController::ShortcutForcingPassword(bool force) {
    SeedWithURLInHostname();
    const std::string password = force ? mUi->passwordTextField->text().toStdString() : std::string();
    const int tag = SelectedTag();
    const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(
        ProtocolForConnectUsingTag(tag), HostTrimmed(), CurrentPort(), UserTrimmed(),
        password.empty() ? boost::optional<std::string>() : boost::optional<std::string>(password),
        mUi->pathTextField->text().toStdString(),
        SecurityOptionsForConnectUsingTag(tag, mUi->enableEncryptionCheckbox->isChecked()));
    // A URL the preferred encoding cannot write is refused here, not when it is used.
    location->GetURL(PreferredTextEncoding(), RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets);
    const auto info = boost::make_shared<RemoteItemInfo>(*location->GetConstInfo());
    switch (SelectedKindTag()) {
    case kShortcutKindFolder:
        info->SetFolder(true);
        break;
    case kShortcutKindFile:
        info->SetFile(true);
        break;
    default:
        info->ClearKind();
        break;
    }
    location->SetInfo(info);
    return boost::make_shared<Shortcut>(mUi->nameTextField->text().toStdString(),
                                        boost::make_shared<ItemAccessSpec>(location, SessionOptions()),
                                        mShortcutId ? *mShortcutId : NewShortcutID());
}

// Actions.

void ShortcutEditorWindowController::Ok() {
    if (!mUi->okButton->isEnabled())
        return;
    try {
        const ShortcutPtr shortcut = ShortcutForcingPassword(true);
        const RemoteItemSpec& location = *shortcut->AccessSpec()->GetLocation();
        const boost::optional<std::string> password = location.GetPassword();
        if (password && !password->empty()) {
            try {
                AddKeychainPasswordFor(location, *password);
            } catch (...) {
                // Not stored: the user is told, and the shortcut is kept all the same.
                HandleCurrentException();
            }
        } else if (mKeychainPasswordEnteredFor && location.GetProtocol().HasKeychainProtocol() &&
                   mKeychainPasswordEnteredFor->Matches(location.GetHost(), location.GetUser(),
                                                        location.GetPort(), UInt64(SelectedTag()))) {
            // The user cleared the password the keychain gave for this very server.
            try {
                DeleteKeychainPasswordsFor(location.GetHost(), location.GetUser(), location.GetPort(),
                                           location.GetProtocol());
            } catch (...) {
                HandleCurrentException();
            }
        }
    } catch (...) {
        // Fields the address model refuses: said, and the editor stays open with them.
        HandleCurrentException();
        return;
    }
    done(QDialog::Accepted);
}

void ShortcutEditorWindowController::Cancel() {
    done(QDialog::Rejected);
}

void ShortcutEditorWindowController::ConnectUsing() {
    UpdateEncryptionCheckboxForTag(*mUi->enableEncryptionCheckbox, SelectedTag());
    mUi->portTextField->setPlaceholderText(
        QString::number(ProtocolForConnectUsingTag(SelectedTag()).GetDefaultPort()));
    UpdatePasswordFromKeychain();
}

bool ShortcutEditorWindowController::UrlPaste(const std::string& text) {
    const RemoteItemSpecPtr item = PastedLocationWithKind(text);
    if (!item)
        return false;
    SeedWithAccessSpec(boost::make_shared<ItemAccessSpec>(item, SessionOptions()), true);
    return true;
}

// Fields.

void ShortcutEditorWindowController::UpdateOKButton() {
    mUi->okButton->setEnabled(!mUi->nameTextField->text().isEmpty() && !HostTrimmed().empty());
}

void ShortcutEditorWindowController::UpdatePasswordFromKeychain() {
    const std::string host = HostTrimmed(), user = UserTrimmed();
    if (host.empty() || user.empty() || !mUi->passwordTextField->text().isEmpty())
        return;
    const UInt16 port = CurrentPort();
    const int tag = SelectedTag();
    try {
        const boost::optional<std::string> password =
            KeychainPasswordFor(host, user, port, ProtocolForConnectUsingTag(tag));
        if (!password)
            return;
        mUi->passwordTextField->setText(ToQString(*password));
        SelectFilledPassword(*mUi->passwordTextField);
        mKeychainPasswordEnteredFor = ShortcutEditorState(host, user, port, UInt64(tag));
    } catch (...) {
        LogCurrentException();
    }
}

int ShortcutEditorWindowController::SelectedTag() const {
    return SelectedConnectUsingTag(*mUi->connectUsingPopUpButton);
}

int ShortcutEditorWindowController::SelectedKindTag() const {
    const QAction* item = mUi->kindPopUpButton->SelectedItem();
    return item ? item->data().toInt() : kShortcutKindUnknown;
}

UInt16 ShortcutEditorWindowController::CurrentPort() const {
    bool number = false;
    const qlonglong port = mUi->portTextField->text().trimmed().toLongLong(&number);
    return number && port >= 1 && port <= 65535 ? UInt16(port)
                                                : ProtocolForConnectUsingTag(SelectedTag()).GetDefaultPort();
}

std::string ShortcutEditorWindowController::HostTrimmed() const {
    return mUi->hostnameTextField->text().trimmed().toStdString();
}

std::string ShortcutEditorWindowController::UserTrimmed() const {
    return mUi->usernameTextField->text().trimmed().toStdString();
}

// Entry points.

ShortcutPtr RunShortcutEditorModal(ShortcutEditorWindowController& editor) {
    editor.setWindowModality(Qt::ApplicationModal);
    ShortcutPtr answer;
    if (editor.exec() == QDialog::Accepted)
        answer = editor.ShortcutForcingPassword(false);
    editor.close();
    return answer;
}

ShortcutPtr RunShortcutEditorWithShortcut(const ShortcutConstPtr& shortcut, QWidget* parent) {
    ShortcutEditorWindowController editor(parent);
    editor.SeedWithShortcut(shortcut);
    return RunShortcutEditorModal(editor);
}

ShortcutPtr RunShortcutEditorWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool includePassword,
                                            QWidget* parent) {
    ShortcutEditorWindowController editor(parent);
    editor.SeedWithAccessSpec(spec, includePassword);
    return RunShortcutEditorModal(editor);
}

ShortcutPtr RunShortcutEditorForNewShortcut(QWidget* parent) {
    ShortcutEditorWindowController editor(parent);
    return RunShortcutEditorModal(editor);
}

void InstallShortcutEditorRunner() {
    SetShortcutEditorRunner([](const ItemAccessSpecPtr& seed) {
        return seed ? RunShortcutEditorWithAccessSpec(seed, false) : RunShortcutEditorForNewShortcut();
    });
}

} // namespace AppKit
