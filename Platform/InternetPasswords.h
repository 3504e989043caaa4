// Stands in for the keychain's internet passwords: items of the freedesktop Secret Service
// (gnome-keyring, KWallet, KeePassXC ...) reached through libsecret on the session bus.
//
// Items are kept under a schema of our own, "com.ostrel.Quarn.InternetPassword", with these
// attributes:
//   server, account, path          the texts as given (UTF-8)
//   port                           the number
//   protocol, authentication-type  four-character codes ('ftp ', 'ssh ', 'ftpa' ...; 'dflt' ...)
//   creator, type                  four-character codes, once the item is tagged
//   custom-icon                    "true" once the item is tagged
// A four-character code is written as its four characters when each is printable ASCII ("ftp ",
// "QRNh"), else as "0x" and eight hexadecimal digits ("0x00000000"). An item's label is its
// description: the server's name when it is added, the text given later by its 'desc' attribute.
//
// The default keychain is the service's default collection; searches without a keychain look in
// every collection. A search matches each field exactly (an item stored with port 0 matches port 0
// only), except an authentication type of 0, which matches any unless the caller asks otherwise.
//
// There is no other store: without a Secret Service on the session bus every call gives
// errSecNotAvailable and nothing is written anywhere else. A session bus that goes away fails
// the calls alike (it never ends the program), and the service is looked for again on the next
// bus. Calls block until the service answers and may show its unlock prompt. Each call to the
// service waits for its answer up to the answer limit (the bus's own 25 s unless set); one that
// comes later fails the call with errSecInternalComponent, logged. The unlock prompt has no limit.
// Main thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Platform/MacTypes.h"

namespace Platform {

// The statuses of the keychain calls.
enum : OSStatus {
    errSecSuccess = 0,
    errSecUserCanceled = -128,               // the user dismissed the service's prompt
    errSecInternalComponent = -2070,         // the service failed in some other way (logged)
    errSecNotAvailable = -25291,             // no Secret Service on the session bus, or no session bus
    errSecAuthFailed = -25293,               // the keychain is locked and was not unlocked
    errSecDuplicateItem = -25299,            // an item with the same identity exists
    errSecItemNotFound = -25300,             // no item matches
    errSecNoSuchAttr = -25303,               // an attribute tag that items do not have
    errSecInvalidItemRef = -25304,           // the item is no longer in the keychain
    errSecNoDefaultKeychain = -25307,        // the service has no default collection
    errSecOperationAuthDenied = -2147415742, // the service refused the caller access
};

// The attribute tags that items have. Four-character values are 4 bytes, the 32-bit value as held
// in memory; the custom-icon mark is 1 byte (non-zero: set); the description is UTF-8 text.
constexpr FourCharCode kKeychainCreatorAttr = MakeFourCharCode("crtr");
constexpr FourCharCode kKeychainTypeAttr = MakeFourCharCode("type");
constexpr FourCharCode kKeychainCustomIconAttr = MakeFourCharCode("cusi");
constexpr FourCharCode kKeychainDescriptionAttr = MakeFourCharCode("desc");

// A counted reference to one GLib object: copying takes a reference, destruction drops one.
class GObjectReference {
public:
    GObjectReference() = default;
    // Takes over a reference that the caller owns; null makes an empty reference.
    static GObjectReference Adopt(void* object);
    GObjectReference(const GObjectReference& other);
    GObjectReference(GObjectReference&& other) noexcept;
    GObjectReference& operator=(GObjectReference other) noexcept;
    ~GObjectReference();

    void* Get() const { return mObject; }
    explicit operator bool() const { return mObject != nullptr; }
    bool operator==(const GObjectReference& other) const { return mObject == other.mObject; }

private:
    void* mObject = nullptr;
};

// A keychain (a collection of the service) and an item in one: counted references, empty until a
// call fills them.
struct Keychain {
    GObjectReference collection;
    explicit operator bool() const { return bool(collection); }
};
struct KeychainItem {
    GObjectReference item;
    explicit operator bool() const { return bool(item); }
};

// What names an internet password.
struct InternetPasswordIdentity {
    std::string server;
    std::string account;
    std::string path;
    UInt16 port = 0;
    FourCharCode protocol = 0;
    FourCharCode authenticationType = 0; // 0 in a search: any
};

struct KeychainAttribute {
    FourCharCode tag;
    std::string data; // empty: the item does not carry it
};

// How long each call to the service waits for its answer, for the calls made from now on.
void KeychainSetAnswerLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds KeychainAnswerLimit();

OSStatus KeychainCopyDefault(Keychain* keychain);

// How a search takes an authentication type of 0: as any type, or as the type stored.
enum class KeychainTypeMatch { ZeroIsAny, Exact };

// The first item that matches, in the keychain given or, with none, in every collection.
OSStatus KeychainFindInternetPassword(const Keychain* keychain, const InternetPasswordIdentity& identity,
                                      KeychainItem* item,
                                      KeychainTypeMatch match = KeychainTypeMatch::ZeroIsAny);

// A new item in the keychain with the password bytes; errSecDuplicateItem when an item of that
// exact identity (the authentication type included, 0 as well) is already there.
OSStatus KeychainAddInternetPassword(const Keychain& keychain, const InternetPasswordIdentity& identity,
                                     const std::string& password, KeychainItem* item);

// The password bytes; the service may ask the user to unlock the keychain first.
OSStatus KeychainItemCopyPassword(const KeychainItem& item, std::string* password);
// Replaces the password bytes and nothing else.
OSStatus KeychainItemSetPassword(const KeychainItem& item, const std::string& password);

// Sets the attributes, in one change for the tags other than the description; errSecNoSuchAttr
// for another tag, paramErr for a value of the wrong length.
OSStatus KeychainItemModifyAttributes(const KeychainItem& item,
                                      const std::vector<KeychainAttribute>& attributes);
// One attribute for each tag asked, in that order; errSecNoSuchAttr when a tag is not one of an
// item's.
OSStatus KeychainItemCopyAttributes(const KeychainItem& item, const std::vector<FourCharCode>& tags,
                                    std::vector<KeychainAttribute>* attributes);

OSStatus KeychainItemDelete(const KeychainItem& item);

} // namespace Platform
