// The shortcut editor: the name of a shortcut, the kind of item it leads to (folder, file or
// unknown) and its server location (protocol, host, user name, password, path, port). It runs as an
// application-modal dialog and answers the shortcut its fields make, or none when cancelled.
//
// The password never leaves in the shortcut: OK stores a typed one in the keychain, and a password
// the editor took from the keychain and the user then cleared, for the same server, is removed
// from the keychain. An edited shortcut keeps its identifier; a new one gets a fresh one. A URL
// typed into the server field is split into the fields when the field is left or OK is pressed;
// a pasted server URL fills the fields and proposes a name. OK is enabled while the name and the
// server are not empty; fields the address model refuses are reported and the editor stays open.
//
// Main thread only, with a QApplication.
#pragma once

#include <memory>
#include <string>

#include <QDialog>

#include <boost/optional.hpp>

#include "AppKit/ConnectWindowController.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/Shortcut.h"

namespace Ui {
class ShortcutEditorWindowController;
}

namespace AppKit {

// The kind pop-up's tags.
enum ShortcutKindTag : int { kShortcutKindFolder = 1, kShortcutKindFile = 2, kShortcutKindUnknown = 3 };

class ShortcutEditorWindowController : public QDialog {
public:
    explicit ShortcutEditorWindowController(QWidget* parent = nullptr);
    ~ShortcutEditorWindowController() override;

    // Seeding. From a shortcut: the title names it, its identifier is kept and its name selected.
    void SeedWithShortcut(const ShortcutConstPtr& shortcut);
    // A new shortcut for the location, named after its item on its host ("%1% on %2%"), or the host.
    void SeedWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool includePassword);
    void SeedWithRemoteItem(const boost::shared_ptr<const RemoteItemSpec>& item, bool includePassword,
                            bool replaceExisting);
    // A URL in the server field split into the fields; the item it names, or empty.
    RemoteItemSpecPtr SeedWithURLInHostname();

    // The shortcut of the fields, with the password only when forced; throws what the address model
    // throws for fields it refuses.
    ShortcutPtr ShortcutForcingPassword(bool force);

    void Ok();
    void Cancel();
    void ConnectUsing();
    bool UrlPaste(const std::string& text);

    void UpdateOKButton();
    void UpdatePasswordFromKeychain();
    int SelectedTag() const;
    int SelectedKindTag() const;
    UInt16 CurrentPort() const;
    std::string HostTrimmed() const;
    std::string UserTrimmed() const;

private:
    std::unique_ptr<Ui::ShortcutEditorWindowController> mUi;
    boost::optional<ShortcutEditorState> mKeychainPasswordEnteredFor;
    boost::optional<std::string> mShortcutId;
};

// The editor run application-modally: an existing shortcut edited (the answer keeps its ID), a new
// shortcut proposed for a location, a new blank shortcut. Empty when the user cancels.
ShortcutPtr RunShortcutEditorWithShortcut(const ShortcutConstPtr& shortcut, QWidget* parent = nullptr);
ShortcutPtr RunShortcutEditorWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool includePassword,
                                            QWidget* parent = nullptr);
ShortcutPtr RunShortcutEditorForNewShortcut(QWidget* parent = nullptr);
// Runs a made editor application-modally; the shortcut of its fields without the password on OK.
ShortcutPtr RunShortcutEditorModal(ShortcutEditorWindowController& editor);

// Makes the editor the one the application's New Shortcut command runs (ShortcutListModel.h).
void InstallShortcutEditorRunner();

} // namespace AppKit
