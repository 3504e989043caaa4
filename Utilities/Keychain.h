// Internet passwords in the user's keychain (Platform/InternetPasswords.h: the Secret Service). The
// passwords of connections and shortcuts are kept there and nowhere else; there is no plain-text
// fallback: with no Secret Service each call throws OSError errSecNotAvailable (-25291), whose
// text says that the keychain is not available, and the caller asks the user instead.
//
// Main thread only. A call may block while the service shows its unlock prompt.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Platform/InternetPasswords.h"
#include "Platform/MacTypes.h"

namespace Utilities {

// The user's keychain: a counted reference.
typedef Platform::Keychain KeychainRef;

// One internet-password item: a counted reference, copied by sharing; the item itself lives in the
// keychain.
class KeychainItemRef {
public:
    explicit KeychainItemRef(const Platform::KeychainItem& item, bool suggestion = false);

    // The user's default keychain; OSError with the status when there is none.
    static KeychainRef DefaultKeychain();

    // Adds an item with the password bytes. With replace, an item of the same identity gets the
    // new password instead (its other attributes stay). Empty when the user refused or cancelled;
    // OSError -25299 when the item exists and replace is false; OSError for other failures.
    static boost::optional<KeychainItemRef>
    AddInternetPassword(const KeychainRef& keychain, const std::string& server, const std::string& account,
                        const std::string& path, UInt16 port, FourCharCode protocol,
                        FourCharCode authenticationType, const std::string& password, bool replace);

    // The item stored for exactly this server, account, path, port and protocol (an
    // authentication type of 0 matches any). For 'ftp ', 'ssh ' and 'ftps', when there is none,
    // an item of an older version is looked for: protocol 'ftpa' with port 0 and any
    // authentication type, for the same server, account and path. Such an item was not stored
    // for this protocol or port, so it comes back as a suggestion (IsSuggestion): its password
    // may be offered to the user, who confirms it before it is sent anywhere. Never throws for a
    // missing item; every failure gives an empty result. failure, when given, tells the two
    // apart: errSecSuccess when the keychain answered (found or not), else the status of the
    // search that failed (no Secret Service, one that did not answer in time, a refusal).
    static boost::optional<KeychainItemRef>
    FindInternetPassword(const std::string& server, const std::string& account, const std::string& path,
                         UInt16 port, FourCharCode protocol, FourCharCode authenticationType,
                         OSStatus* failure = nullptr);

    // Found by the search for an older item, not stored for the protocol and port asked: its
    // password needs the user's confirmation before use.
    bool IsSuggestion() const { return mSuggestion; }

    // The password bytes; empty when the user refused or cancelled access; OSError otherwise.
    boost::optional<std::string> GetPassword() const;

    // Tags the item with a creator, a type and the custom-icon mark, in one change.
    void SetCustomIcon(OSType creator, OSType type) const;
    // The creator or type the item is tagged with; empty when it has none.
    boost::optional<OSType> GetCustomIconCreator() const;
    boost::optional<OSType> GetCustomIconType() const;

    // The item's description, the text the keychain shows for it (UTF-8).
    void SetDescription(const std::string& text) const;

    // Removes the item from the keychain; this reference stays valid as a reference.
    void Delete() const;

    const Platform::KeychainItem& Get() const { return mItem; }

private:
    boost::optional<OSType> GetCodeAttribute(FourCharCode tag, const char* tagCondition,
                                             const char* function) const;

    Platform::KeychainItem mItem;
    bool mSuggestion;
};

} // namespace Utilities

// The marks of the program's own items: custom-icon creator 'QRNh', type 'APPL' and the localized
// description "Quarn password". mark_keychain_item marks the item when there is one;
// refresh_keychain_item marks it again, renewing the description in the user's language, only
// when it already carries that creator and type, so that other programs' items keep theirs.
// Keychain failures pass as OSError.
void mark_keychain_item(const boost::optional<Utilities::KeychainItemRef>& item);
void refresh_keychain_item(const boost::optional<Utilities::KeychainItemRef>& item);
