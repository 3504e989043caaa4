// The New Connection sheet: protocol, host, user name, password, folder, port and retry count of a
// server to connect to, filled in by hand, from a shortcut or a recent connection, from a pasted
// URL (or a web address that a web mapping leads back to its server), or from a URL typed into the
// host field, which is split into the fields when the field is left or the fields are read (OK, Make
// Shortcut), so that typing a URL fills the fields as pasting it does. While the host field holds
// text that makes no address, Connect is disabled, and once the field is left or Returned a line
// below it says what is wrong with it, in the URL parser's words. It answers the access spec its
// fields describe (ItemSpecIncludingPassword); it never connects itself. OK stores the password in
// the keychain when asked, saves a requested shortcut (Make Shortcut, in the shortcuts pull-down)
// and remembers the protocol in DefaultConnectionType; Cancel stores nothing.
//
// The protocol pop-up's items are told apart by tag: 1 FTP, 2 SFTP, 3 FTPS. The encryption box is
// off and disabled for FTP, on and disabled for SFTP, and enabled for FTPS, where it chooses
// protection P (on) or C (off); seeding from an FTPS item shows that item's own protection.
//
// The password field's text reaches nothing but the access spec with its password and, on OK, the
// keychain: it is not logged and cannot be copied. A password the keychain filled in ticks "Add to
// keychain", which shows where it came from (OK then stores what the field holds, typed over or not).
// The field's text is selected whenever it gets the focus (SelectPasswordOnFocus).
//
// Two variants: the transfer window's (TransferWindowSheet, seeded at once) and the mirror
// window's (MirrorSheet, with the folder label "Folder:", not seeded). The owner opens the dialog
// and reads ItemSpecIncludingPassword(true) once it has ended with QDialog::Accepted (OK).
//
// Main thread only, with a QApplication.
#pragma once

#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>

#include <boost/optional.hpp>

#include "AppKit/ShortcutMenus.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"
#include "Utilities/IProtocol.h"

class QCheckBox;
class QLineEdit;

namespace Ui {
class ConnectWindowController;
}

namespace AppKit {

class BoolProperty;

// The server whose keychain password filled a password field: host and user compared as exact
// strings (letter case counts), port and protocol tag as numbers.
class ShortcutEditorState {
public:
    ShortcutEditorState(const std::string& host, const std::string& user, UInt64 port, UInt64 connectUsingTag)
        : mHost(host), mUser(user), mPort(port), mConnectUsingTag(connectUsingTag) {}

    const std::string& Host() const { return mHost; }
    const std::string& User() const { return mUser; }
    UInt64 Port() const { return mPort; }
    UInt64 ConnectUsingTag() const { return mConnectUsingTag; }

    bool Matches(const std::string& host, const std::string& user, UInt64 port,
                 UInt64 connectUsingTag) const {
        return mHost == host && mUser == user && mPort == port && mConnectUsingTag == connectUsingTag;
    }

private:
    std::string mHost;
    std::string mUser;
    UInt64 mPort;
    UInt64 mConnectUsingTag;
};

// The tags of the protocol pop-up.
enum ConnectUsingTag : int { kConnectUsingFTP = 1, kConnectUsingSFTP = 2, kConnectUsingFTPS = 3 };

class PopUpButton;

// The protocol pop-up and encryption box that the connect sheet and the shortcut editor share.
// The pop-up's three items, by tag, the first selected.
void FillConnectUsingPopUp(PopUpButton& popUp);
// The selected item's tag; 0 when none is selected.
int SelectedConnectUsingTag(const PopUpButton& popUp);
void SelectConnectUsingTag(PopUpButton& popUp, int tag);
// The protocol of a tag (FTP for an unknown one), and the tag of a protocol (0 for the others).
const IProtocol& ProtocolForConnectUsingTag(int tag);
int ConnectUsingTagForProtocol(const IProtocol& protocol);
// SSH for SFTP; TLS with protection P (encrypted) or C for FTPS; plain and C otherwise.
SecurityOptionsPtr SecurityOptionsForConnectUsingTag(int tag, bool encrypted);
// Off and disabled for FTP, on and disabled for SFTP, on and enabled for FTPS.
void UpdateEncryptionCheckboxForTag(QCheckBox& box, int tag);
// The password the keychain holds for the server (server, account, empty path, port, the
// protocol's keychain code, 'dflt'), the item re-marked as the application's; none when it holds
// none, or only an older item of another protocol, which is never filled in unasked.
boost::optional<std::string> KeychainPasswordFor(const std::string& host, const std::string& user,
                                                 UInt16 port, const IProtocol& protocol);
// Stores the password for the location's server, replacing what the keychain held, and marks the
// item as the application's; throws what the keychain throws.
void AddKeychainPasswordFor(const RemoteItemSpec& location, const std::string& password);
// A password field's text is hidden, so it is replaced whole rather than edited in part: it is
// selected whenever the field gets the focus, by a click as well as by the keyboard. A fill from
// the keychain while the field has the focus selects it too (SelectFilledPassword).
void SelectPasswordOnFocus(QLineEdit& field);
void SelectFilledPassword(QLineEdit& field);
// The server location a pasted text names (PastedLocation); an item whose kind is known to be
// nothing becomes a file when some application opens its extension and it has a folder, else a
// folder.
RemoteItemSpecPtr PastedLocationWithKind(const std::string& text);

class ConnectWindowController : public QDialog, public ShortcutMenuItemHandler {
public:
    // The transfer window's sheet, seeded (Seed); the mirror window's, not seeded. Both parented to
    // the window they will be shown on.
    static std::unique_ptr<ConnectWindowController> TransferWindowSheet(QWidget* parent);
    static std::unique_ptr<ConnectWindowController> MirrorSheet(QWidget* parent);

    ConnectWindowController(bool forMirrorWindow, QWidget* parent);
    ~ConnectWindowController() override;

    bool IsForMirrorWindow() const { return mForMirrorWindow; }
    // Some field's text has changed since the sheet was made.
    bool IsDirty() const { return mDirty; }
    // The extras (folder, port, retries) are shown.
    bool ShowExtras() const;
    void SetShowExtras(bool show);
    // When set, OK stores ShowExtras in NewConnectionExpanded.
    void SetRememberCollapsedState(bool remember) { mRememberCollapsedState = remember; }

    // Seeding. Seed: the default shortcut when there is one, else empty fields with the protocol
    // of DefaultConnectionType and the focus in the host field.
    void Seed();
    void SeedWithShortcut(const ShortcutPtr& shortcut, bool editUsername);
    void SeedWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool editUsername);
    // Then puts the focus where the login error points: the user name refused ({2, -30002}) selects
    // the user field, the password refused ({2, -30003}) the password field (the user field when
    // the password field is disabled).
    void SeedWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool editUsername, const DomainError& error);
    // The common step. A file (or an item of unknown kind whose extension some application
    // claims) seeds its enclosing folder. Without replaceExisting, an empty path or user leaves
    // the field as it is.
    void SeedWithRemoteItem(const boost::shared_ptr<const RemoteItemSpec>& item, bool editUsername,
                            bool changeFocus, bool replaceExisting);
    // A URL in the host field is moved into the fields; a plain host name stays.
    void SeedWithURLInHostname();

    // The access spec the fields make, a URL in the host field moved into the fields first, with
    // the password only when includePassword; empty when they make no valid address.
    ItemAccessSpecPtr ItemSpecIncludingPassword(bool includePassword);

    // Field methods. UpdateOKButton also keeps the line below the host field
    // ("addressProblemLabel") that says why the fields make no address (TellAddressProblem).
    void UpdateOKButton();
    void UpdatePortPlaceholder();
    void UpdateEncryptionCheckbox();
    // Fills the password field from the keychain for the server the fields name; unless forced,
    // not again while it is the server it was last filled for.
    void UpdatePasswordFromKeychain(bool force);
    void UpdateShortcutsPopUpButton();
    void UpdateMakeShortcutOKButton();
    int SelectedTag() const;
    void SelectTag(int tag);
    UInt16 DefaultPort() const;
    UInt16 CurrentPort() const;
    const IProtocol& CurrentProtocol() const;
    std::string HostTrimmed() const;
    std::string UserTrimmed() const;

    // Actions.
    void Ok();
    void Cancel();
    void Help();
    void ConnectUsing();
    // The shortcuts pull-down's Make Shortcut item: asks for a name in the sub-sheet, or withdraws
    // the request made before. The shortcut is saved by OK.
    void MakeShortcut();
    void SaveShortcut();
    // The pending request: a name, and whether it is to become the default shortcut.
    const boost::optional<std::string>& NameOfNewShortcut() const { return mNameOfNewShortcut; }
    bool NewShortcutIsDefault() const { return mNewShortcutIsDefault; }

    // The pull-downs' menu controllers.
    ShortcutsMenuController& ShortcutsMenu() const { return *mShortcutsMenuController; }
    RecentConnectionsMenuController& RecentConnectionsMenu() const {
        return *mRecentConnectionsMenuController;
    }

    // A pasted text: true when it named a server location, which then seeds the sheet.
    bool UrlPaste(const std::string& text);
    // ShortcutMenuItemHandler: seeds from the shortcut; the edit flag is not used.
    void ShortcutChosen(const ShortcutPtr& shortcut, bool editFlag) override;

private:
    // The location of a URL in the host field; empty for a plain host name.
    RemoteItemSpecPtr HostURL() const;
    // The access spec of the fields as they stand, a URL in the host field left there.
    ItemAccessSpecPtr FieldsAccessSpec(bool includePassword) const;
    // Why the fields make no address, as a sentence with the URL parser's explanation; empty when
    // they make one or the host field is empty.
    std::string AddressProblem() const;
    // Brings the line below the host field up to date with AddressProblem: it goes as soon as the
    // fields make an address, while it comes only with appear (a field left or Returned, another
    // protocol chosen), not at each character typed.
    void TellAddressProblem(bool appear);
    void TextDidChange(QLineEdit* field);
    void TextDidEndEditing();
    void MakeShortcutFinished(int result);

    std::unique_ptr<Ui::ConnectWindowController> mUi;
    bool mForMirrorWindow;
    bool mDirty = false;
    bool mRememberCollapsedState = false;
    BoolProperty* mShowExtras;
    boost::optional<ShortcutEditorState> mKeychainPasswordEnteredFor;
    boost::optional<std::string> mNameOfNewShortcut;
    bool mNewShortcutIsDefault = false;
    std::unique_ptr<RecentConnectionsMenuController> mRecentConnectionsMenuController;
    std::unique_ptr<ShortcutsMenuController> mShortcutsMenuController;
    bool mSeedingFromHost = false; // SeedWithURLInHostname is at work
};

} // namespace AppKit
