#include "AppKit/EnterPasswordWindowController.h"

#include <algorithm>

#include <QCheckBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include "AppKit/IconResolver.h"
#include "AppKit/QtAlertPresenter.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Platform/MacTypes.h"
#include "Utilities/Alerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Icon.h"
#include "Utilities/Keychain.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "ui_EnterPasswordWindowController.h"

namespace AppKit {

namespace {

constexpr FourCharCode kDefaultAuthentication = MakeFourCharCode("dflt");

QString FromUTF8(const std::string& text) {
    return QString::fromUtf8(text.data(), int(text.size()));
}

bool HasKeychainEntry(const boost::shared_ptr<const RemoteItemSpec>& item) {
    return item && item->GetProtocol().HasKeychainProtocol();
}

// The item's stored password; none when there is no entry or it cannot be read.
boost::optional<std::string> StoredPassword(const RemoteItemSpec& item) {
    try {
        const boost::optional<Utilities::KeychainItemRef> found =
            Utilities::KeychainItemRef::FindInternetPassword(
                item.GetHost(), item.GetUser(), "", item.GetPort(), item.GetProtocol().GetKeychainProtocol(),
                kDefaultAuthentication);
        if (!found)
            return boost::none;
        boost::optional<std::string> password = found->GetPassword();
        if (password)
            refresh_keychain_item(found);
        return password;
    } catch (...) {
        LogCurrentException();
        return boost::none;
    }
}

void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

EnterPasswordWindowController::EnterPasswordWindowController(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::EnterPasswordWindowController>()) {
    mUi->setupUi(this);
    setWindowTitle(QGuiApplication::applicationDisplayName());
    mUi->okButton->setText(FromUTF8(Localize("OK", "Password sheet: OK button")));
    mUi->cancelButton->setText(FromUTF8(Localize("Cancel", "Password sheet: Cancel button")));
    mUi->helpButton->setText(FromUTF8(Localize("Help", "Password sheet: Help button")));
    mUi->addToKeychainCheckBox->setText(
        FromUTF8(Localize("Add to keychain", "Password sheet: Add to keychain checkbox")));
    connect(mUi->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mUi->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(mUi->helpButton, &QPushButton::clicked, this, [] { show_help_anchor("FAQ:PasswordFAQ"); });
    connect(mUi->passwordTextField, &QLineEdit::textChanged, this,
            &EnterPasswordWindowController::UpdateOKButton);
    UpdateOKButton();
}

EnterPasswordWindowController::~EnterPasswordWindowController() = default;

void EnterPasswordWindowController::Seed(const boost::optional<std::string>& prompt,
                                         const std::string& initialPassword, bool tryKeychain,
                                         bool allowKeychain, bool encrypted,
                                         const boost::shared_ptr<const RemoteItemSpec>& remoteItem) {
    mRemoteItem = remoteItem;
    const std::string user = remoteItem ? remoteItem->GetUser() : std::string();
    const std::string host = remoteItem ? remoteItem->GetHost() : std::string();
    mUi->promptTextField->setText(FromUTF8(
        prompt ? *prompt
               : Format2("Enter password for user \"%1%\" on \"%2%\":",
                         "Transfer window password sheet: prompt text; %1% = username, %2% = hostname", user,
                         host)));

    std::string password = initialPassword;
    if (tryKeychain && password.empty() && HasKeychainEntry(remoteItem))
        password = StoredPassword(*remoteItem).value_or(std::string());
    if (!password.empty())
        mUi->passwordTextField->setText(FromUTF8(password));
    Wipe(password);

    const char* image = encrypted ? "encryption_on" : "encryption_off";
    mUi->lockImageView->setProperty("lockImage", QString::fromLatin1(image));
    try {
        const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        mUi->lockImageView->setPixmap(
            IconToQIcon(Utilities::Icon::FromBundleResource(
                            MakeFourCharCode("QRNh"), MakeFourCharCode(encrypted ? "EnOn" : "EnOf"), image))
                .pixmap(size, size));
    } catch (...) {
        // A bundle without the image: the sentence says it all the same.
        LogCurrentException();
    }
    mUi->encryptionInfoTextField->setText(FromUTF8(
        encrypted ? Localize("Your password will be encrypted", "Password sheet: encrypted")
                  : Localize("Your password will not be encrypted", "Password sheet: not encrypted")));

    const bool keychain = allowKeychain && HasKeychainEntry(remoteItem);
    if (!keychain)
        mUi->addToKeychainCheckBox->setChecked(false);
    mUi->addToKeychainCheckBox->setEnabled(keychain);
    UpdateOKButton();
}

std::string EnterPasswordWindowController::Password() const {
    const QByteArray bytes = mUi->passwordTextField->text().toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

bool EnterPasswordWindowController::AddsToKeychain() const {
    return mUi->addToKeychainCheckBox->isEnabled() && mUi->addToKeychainCheckBox->isChecked();
}

void EnterPasswordWindowController::ClearPassword() {
    mUi->passwordTextField->clear();
}

void EnterPasswordWindowController::UpdateOKButton() {
    mUi->okButton->setEnabled(!mUi->passwordTextField->text().isEmpty());
}

void StorePasswordInKeychain(const RemoteItemSpec& item, const std::string& password) {
    const boost::optional<Utilities::KeychainItemRef> added = Utilities::KeychainItemRef::AddInternetPassword(
        Utilities::KeychainItemRef::DefaultKeychain(), item.GetHost(), item.GetUser(), "", item.GetPort(),
        item.GetProtocol().GetKeychainProtocol(), kDefaultAuthentication, password, true);
    mark_keychain_item(added);
}

void RunPasswordSheet(QWidget* parent, const std::string& initialPassword, bool tryKeychain,
                      bool allowKeychain, bool encrypted, const boost::optional<std::string>& prompt,
                      const boost::shared_ptr<const RemoteItemSpec>& remoteItem,
                      std::function<void(const std::string&)> ok, std::function<void()> cancel) {
    auto* sheet = new EnterPasswordWindowController(parent);
    sheet->setObjectName(QStringLiteral("EnterPasswordSheet"));
    sheet->Seed(prompt, initialPassword, tryKeychain, allowKeychain, encrypted, remoteItem);
    // Set once a handler is on its way: the sheet's end and its destruction each answer only then.
    auto answered = std::make_shared<bool>(false);
    QPointer<QWidget> window = parent;
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, answered, window, ok, cancel](int result) {
        if (*answered)
            return;
        *answered = true;
        const bool accepted = result == QDialog::Accepted;
        auto password = std::make_shared<std::string>(accepted ? sheet->Password() : std::string());
        const bool store = accepted && sheet->AddsToKeychain();
        const boost::shared_ptr<const RemoteItemSpec> item = sheet->RemoteItem();
        sheet->ClearPassword();
        sheet->deleteLater();
        RunLater([accepted, password, store, item, window, ok, cancel] {
            if (!accepted) {
                if (cancel)
                    cancel();
                return;
            }
            if (store && item) {
                try {
                    StorePasswordInKeychain(*item, *password);
                } catch (...) {
                    // The login goes on with the typed password; the user learns it was not kept.
                    LogCurrentException();
                    const ErrorDescription description = DescribeCurrentException();
                    Utilities::ShowErrorAlertSheet(Utilities::WindowCanShowSheet(AlertWindowOf(window.data()))
                                                       ? AlertWindowOf(window.data())
                                                       : nullptr,
                                                   description.message, description.explanation,
                                                   description.help, nullptr);
                }
            }
            if (ok)
                ok(*password);
            Wipe(*password);
        });
    });
    // A sheet that goes with its window, never answered, still answers once: cancelled.
    QObject::connect(sheet, &QObject::destroyed, [answered, cancel] {
        if (*answered)
            return;
        *answered = true;
        RunLater([cancel] {
            if (cancel)
                cancel();
        });
    });
    ShowDialog(*sheet);
}

} // namespace AppKit
