/*
 * Stores, finds, reads and marks internet passwords through the platform's keychain calls, and
 * translates their status codes. In general a result comes back as a value, a refusal by the user
 * as none, and other failures as an OSError; FindInternetPassword instead reports failures through
 * an optional status. Adding and finding describe an item by the same identity structure, and a
 * found item may be flagged as a suggestion. The two free functions at the end put the
 * application's creator, type and description on an item, and renew them only where the codes are
 * already present.
 */
#include "Utilities/Keychain.h"

#include <cstring>
#include <vector>

#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"

namespace Utilities {
namespace {

// A search for one of these three protocols, and no other, goes on to look for an older item when
// it finds nothing.
constexpr FourCharCode kProtocolFTP = MakeFourCharCode("ftp ");
constexpr FourCharCode kProtocolFTPS = MakeFourCharCode("ftps");
constexpr FourCharCode kProtocolSSH = MakeFourCharCode("ssh ");
// The protocol of the items that older versions wrote for any kind of connection.
constexpr FourCharCode kProtocolFTPAccount = MakeFourCharCode("ftpa");

// The user refused, cancelled or was denied: no item and no password, but no error either.
bool IsRefusal(OSStatus status) {
    return status == Platform::errSecOperationAuthDenied || status == Platform::errSecAuthFailed ||
           status == Platform::errSecUserCanceled;
}

// Filling the identity in one place keeps the fields of adding, replacing and finding in step; a
// field set differently in one of them would make saved items impossible to find.
Platform::InternetPasswordIdentity Identity(const std::string& server, const std::string& account,
                                            const std::string& path, UInt16 port, FourCharCode protocol,
                                            FourCharCode authenticationType) {
    Platform::InternetPasswordIdentity identity;
    identity.server = server;
    identity.account = account;
    identity.path = path;
    identity.port = port;
    identity.protocol = protocol;
    identity.authenticationType = authenticationType;
    return identity;
}

// Success with a null item counts as an error, so that a KeychainItemRef is not built around
// nothing.
KeychainItemRef Held(const Platform::KeychainItem& item, bool suggestion = false) {
    if (!item)
        ThrowIfMemOrResError(nullptr);
    return KeychainItemRef(item, suggestion);
}

// Throws for a refusal too. A caller that wants none for a refusal must test IsRefusal first, as
// GetPassword does.
void Check(OSStatus status) {
    if (status != Platform::errSecSuccess)
        ThrowOSError(OSError(status));
}

} // namespace

KeychainItemRef::KeychainItemRef(const Platform::KeychainItem& item, bool suggestion)
    : mItem(item), mSuggestion(suggestion) {}

KeychainRef KeychainItemRef::DefaultKeychain() {
    KeychainRef keychain;
    Check(Platform::KeychainCopyDefault(&keychain));
    if (!keychain)
        ThrowIfMemOrResError(nullptr);
    return keychain;
}

// Tries a plain add first and looks for an existing item only when the keychain reports a
// duplicate, so the usual case needs one call. None means that the user refused, either the add or
// the later change of password.
boost::optional<KeychainItemRef>
KeychainItemRef::AddInternetPassword(const KeychainRef& keychain, const std::string& server,
                                     const std::string& account, const std::string& path, UInt16 port,
                                     FourCharCode protocol, FourCharCode authenticationType,
                                     const std::string& password, bool replace) {
    const Platform::InternetPasswordIdentity identity =
        Identity(server, account, path, port, protocol, authenticationType);
    Platform::KeychainItem item;
    const OSStatus status = Platform::KeychainAddInternetPassword(keychain, identity, password, &item);
    if (status == Platform::errSecSuccess)
        return Held(item);
    if (IsRefusal(status))
        return boost::none;
    // Without replace, a duplicate is thrown as errSecDuplicateItem and the stored password stays
    // as it was.
    if (status != Platform::errSecDuplicateItem || !replace)
        ThrowOSError(OSError(status));

    // The existing item, in the same keychain and of the very same identity (an authentication
    // type of 0 is that type here, not any), gets the new password and nothing else.
    Platform::KeychainItem existing;
    // If the item that caused the duplicate cannot be fetched, for whatever reason, the caller
    // gets the original duplicate error, not the status of this search.
    if (Platform::KeychainFindInternetPassword(
            &keychain, identity, &existing, Platform::KeychainTypeMatch::Exact) != Platform::errSecSuccess ||
        !existing)
        ThrowOSError(OSError(Platform::errSecDuplicateItem));
    // Changing the password in place keeps the item's other attributes, which deleting and adding
    // again would lose. The user may refuse this step as well, hence the second refusal test.
    const OSStatus changed = Platform::KeychainItemSetPassword(existing, password);
    if (changed == Platform::errSecSuccess)
        return KeychainItemRef(existing);
    if (IsRefusal(changed))
        return boost::none;
    ThrowOSError(OSError(changed));
}

boost::optional<KeychainItemRef>
KeychainItemRef::FindInternetPassword(const std::string& server, const std::string& account,
                                      const std::string& path, UInt16 port, FourCharCode protocol,
                                      FourCharCode authenticationType, OSStatus* failure) {
    // Stands in when the caller passes no failure pointer, so the code below can assign without
    // testing. The status is reset first, so a value left from an earlier call cannot be mistaken
    // for a new failure.
    OSStatus ignored = Platform::errSecSuccess;
    OSStatus& failed = failure ? *failure : ignored;
    failed = Platform::errSecSuccess;
    Platform::KeychainItem item;
    const OSStatus status = Platform::KeychainFindInternetPassword(
        nullptr, Identity(server, account, path, port, protocol, authenticationType), &item);
    if (status == Platform::errSecSuccess)
        return Held(item);
    // Only "not found" goes on to the older items. Any other status, a refusal included, is handed
    // to the caller and ends the search, so none with a success status means that there is no such
    // item.
    if (status != Platform::errSecItemNotFound) {
        failed = status;
        return boost::none;
    }
    if (protocol != kProtocolFTP && protocol != kProtocolSSH && protocol != kProtocolFTPS)
        return boost::none;
    // The port and protocol of the older item match exactly (port 0: stored for no port), never a
    // password stored for another port; and what it finds is only a suggestion.
    Platform::KeychainItem older;
    // For example, a search with port 2222 and 'ssh ' is repeated with port 0, 'ftpa' and
    // authentication type 0, while server, account and path stay the same.
    const OSStatus olderStatus = Platform::KeychainFindInternetPassword(
        nullptr, Identity(server, account, path, 0, kProtocolFTPAccount, 0), &older);
    if (olderStatus != Platform::errSecSuccess || !older) {
        // Finding no older item is the normal outcome and leaves the status at success; other
        // errors are passed on.
        if (olderStatus != Platform::errSecSuccess && olderStatus != Platform::errSecItemNotFound)
            failed = olderStatus;
        return boost::none;
    }
    return KeychainItemRef(older, true);
}

// None stands for a refusal only. An empty password comes back as an empty string, so callers must
// test the optional and not the text.
boost::optional<std::string> KeychainItemRef::GetPassword() const {
    std::string password;
    const OSStatus status = Platform::KeychainItemCopyPassword(mItem, &password);
    if (IsRefusal(status))
        return boost::none;
    Check(status);
    return password;
}

// The codes are stored as their bytes in memory, in the machine's order, and GetCodeAttribute
// copies them back the same way. Changing one side alone would stop refresh_keychain_item from
// recognising marked items.
void KeychainItemRef::SetCustomIcon(OSType creator, OSType type) const {
    const char customIcon = 1;
    Check(Platform::KeychainItemModifyAttributes(
        mItem, {{Platform::kKeychainCreatorAttr,
                 std::string(reinterpret_cast<const char*>(&creator), sizeof creator)},
                {Platform::kKeychainTypeAttr, std::string(reinterpret_cast<const char*>(&type), sizeof type)},
                {Platform::kKeychainCustomIconAttr, std::string(1, customIcon)}}));
}

// Reads one four-character attribute for the two getters. The condition and function texts only
// feed the assertion messages, so that a failure names the getter that was called.
boost::optional<OSType> KeychainItemRef::GetCodeAttribute(FourCharCode tag, const char* tagCondition,
                                                          const char* function) const {
    std::vector<Platform::KeychainAttribute> attributes;
    const OSStatus status = Platform::KeychainItemCopyAttributes(mItem, {tag}, &attributes);
    // An attribute the item does not have is an ordinary answer, so it is sorted out before Check
    // would throw.
    if (status == Platform::errSecNoSuchAttr)
        return boost::none;
    Check(status);
    if (attributes.size() != 1)
        Assert("attributes->count == 1", function, "Utilities/Keychain", __LINE__);
    if (attributes[0].tag != tag)
        Assert(tagCondition, function, "Utilities/Keychain", __LINE__);
    // An attribute that is present but empty also counts as not set; this must come before the
    // length assertion, which zero bytes would fail.
    if (attributes[0].data.empty())
        return boost::none;
    if (attributes[0].data.size() != sizeof(OSType))
        Assert("attributes->attr[0].length == sizeof(OSType)", function, "Utilities/Keychain", __LINE__);
    OSType value = 0;
    // Copying the bytes avoids reading an OSType through a character pointer, which need not be
    // aligned for it.
    std::memcpy(&value, attributes[0].data.data(), sizeof value);
    return value;
}

boost::optional<OSType> KeychainItemRef::GetCustomIconCreator() const {
    return GetCodeAttribute(Platform::kKeychainCreatorAttr, "attributes->attr[0].tag == kCreatorKCItemAttr",
                            "optional<OSType> Utilities::KeychainItemRef::GetCustomIconCreator() const");
}

boost::optional<OSType> KeychainItemRef::GetCustomIconType() const {
    return GetCodeAttribute(Platform::kKeychainTypeAttr, "attributes->attr[0].tag == kTypeKCItemAttr",
                            "optional<OSType> Utilities::KeychainItemRef::GetCustomIconType() const");
}

void KeychainItemRef::SetDescription(const std::string& text) const {
    Check(Platform::KeychainItemModifyAttributes(mItem, {{Platform::kKeychainDescriptionAttr, text}}));
}

// This object goes on holding its reference to the item after the deletion.
void KeychainItemRef::Delete() const {
    Check(Platform::KeychainItemDelete(mItem));
}

} // namespace Utilities

namespace {

// This pair is both what marking writes and what refreshing looks for. With a changed value, items
// marked earlier would no longer be refreshed.
constexpr OSType kQuarnCreator = MakeFourCharCode("QRNh");
constexpr OSType kApplicationType = MakeFourCharCode("APPL");

} // namespace

// Accepts the optional that adding or finding returns, so a refused or missing item needs no test
// by the caller. The codes and the description are written by separate calls: if the second
// throws, the codes are already in place.
void mark_keychain_item(const boost::optional<Utilities::KeychainItemRef>& item) {
    if (!item)
        return;
    item->SetCustomIcon(kQuarnCreator, kApplicationType);
    item->SetDescription(Localize("Quarn password", "Description for Quarn password items in Keychain"));
}

// Writes the description again in the current localisation, but only on items that carry both
// codes. An item with another creator, or with either code unset, is left alone.
void refresh_keychain_item(const boost::optional<Utilities::KeychainItemRef>& item) {
    if (!item)
        return;
    const boost::optional<OSType> creator = item->GetCustomIconCreator();
    const boost::optional<OSType> type = item->GetCustomIconType();
    if (creator && type && *creator == kQuarnCreator && *type == kApplicationType)
        mark_keychain_item(item);
}
