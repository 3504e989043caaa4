// The password sheet: every secret a transfer window needs typed (the login password, an ssh
// password or pass phrase, a one-time-password response, a text the session asks for). A prompt,
// a hidden password field, "Add to keychain", a lock with a sentence saying whether the password
// travels encrypted, and OK, Cancel and Help.
//
// The field is always hidden, whether or not the password travels encrypted: the encrypted flag
// only chooses the lock and its sentence. A hidden field gives nothing to the clipboard, and the
// typed text goes to the OK handler and, when the user asks, to the keychain, never anywhere
// else: nothing of it is logged.
//
// Keychain entries are internet passwords of the item's host, user, port and protocol, with an
// empty path and the default authentication type.
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

class RemoteItemSpec;

namespace Ui {
class EnterPasswordWindowController;
}

namespace AppKit {

class EnterPasswordWindowController : public QDialog {
public:
    explicit EnterPasswordWindowController(QWidget* parent = nullptr);
    ~EnterPasswordWindowController() override;

    // Prepares the sheet before it shows. The prompt, or else "Enter password for user ... on
    // ...:" of the item. With tryKeychain and no initial password, the item's keychain entry fills
    // the field (an entry that cannot be found or read leaves it empty). Without allowKeychain,
    // or without an item whose protocol keeps its passwords in the keychain, the checkbox is off
    // and disabled.
    void Seed(const boost::optional<std::string>& prompt, const std::string& initialPassword,
              bool tryKeychain, bool allowKeychain, bool encrypted,
              const boost::shared_ptr<const RemoteItemSpec>& remoteItem);

    // The password as typed, UTF-8.
    std::string Password() const;
    // Whether OK stores the password in the keychain.
    bool AddsToKeychain() const;
    // Empties the field, so that the password does not outlive the sheet in it.
    void ClearPassword();

    const boost::shared_ptr<const RemoteItemSpec>& RemoteItem() const { return mRemoteItem; }

private:
    void UpdateOKButton();

    std::unique_ptr<Ui::EnterPasswordWindowController> mUi;
    boost::shared_ptr<const RemoteItemSpec> mRemoteItem;
};

// Adds (or replaces) the item's keychain entry with the password and marks it as ours. A refusal
// by the user stores nothing, quietly; other failures throw OSError.
void StorePasswordInKeychain(const RemoteItemSpec& item, const std::string& password);

// The sheet on the parent window (none: application-modal), shown with open() and returning at
// once. Exactly one handler runs, once, from the event loop after the sheet has closed: ok with
// the password (after storing it in the keychain when the checkbox is on; a failure to store is
// shown in an error sheet and ok still runs), cancel otherwise, also when the parent window goes
// away with the sheet open. Either may be empty.
void RunPasswordSheet(QWidget* parent, const std::string& initialPassword, bool tryKeychain,
                      bool allowKeychain, bool encrypted, const boost::optional<std::string>& prompt,
                      const boost::shared_ptr<const RemoteItemSpec>& remoteItem,
                      std::function<void(const std::string&)> ok, std::function<void()> cancel);

} // namespace AppKit
