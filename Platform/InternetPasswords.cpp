/*
 * Finds, creates, reads, changes and deletes passwords kept as items of the Secret Service,
 * through libsecret's blocking calls, and turns each outcome into an OSStatus. The
 * default-keychain call and a search over all collections go through OpenService, which keeps one
 * service proxy for the process. The item calls work on the proxy that an earlier find or add put
 * in the KeychainItem, and those that read the secret or write anything unlock it first.
 * Identities travel as a table of text attributes, with four-character codes written by CodeText
 * and read back by CodeFromText. The cached service and the answer limit are shared by the whole
 * process without a lock, so the calls belong on one thread.
 */
#include "Platform/InternetPasswords.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include <libsecret/secret.h>

#include "Platform/GLibPointers.h"
#include "Platform/SystemLog.h"

namespace Platform {

// No reference is added here: the one the caller holds becomes this object's, and the destructor
// drops it. A borrowed pointer must be given its own g_object_ref first, as FirstOf does.
GObjectReference GObjectReference::Adopt(void* object) {
    GObjectReference reference;
    reference.mObject = object;
    return reference;
}

GObjectReference::GObjectReference(const GObjectReference& other) : mObject(other.mObject) {
    if (mObject)
        g_object_ref(mObject);
}

// The source is emptied, so its destructor drops nothing and the count stays as it was.
GObjectReference::GObjectReference(GObjectReference&& other) noexcept : mObject(other.mObject) {
    other.mObject = nullptr;
}

// The parameter is already a copy or a moved-in value, so one operator serves both assignments.
// After the swap it holds the old object, whose reference goes when the parameter is destroyed.
// Assigning an object to itself only takes and drops one extra reference.
GObjectReference& GObjectReference::operator=(GObjectReference other) noexcept {
    std::swap(mObject, other.mObject);
    return *this;
}

GObjectReference::~GObjectReference() {
    if (mObject)
        g_object_unref(mObject);
}

namespace {

// These names are stored with each item and are used both in the schema and in the attribute
// tables. Changing one would leave the items already stored unmatched by searches.
const char* const kServer = "server";
const char* const kAccount = "account";
const char* const kPath = "path";
const char* const kPort = "port";
const char* const kProtocol = "protocol";
const char* const kAuthenticationType = "authentication-type";
const char* const kCreator = "creator";
const char* const kType = "type";
const char* const kCustomIcon = "custom-icon";

// With SECRET_SCHEMA_NONE the schema's name takes part in matching, so items that other programs
// store under another schema are not found. The types describe the values, but these still travel
// as text: port 22 as "22", the icon mark as "true" or "false". The entry with the null name ends
// the list.
const SecretSchema kInternetPasswordSchema = {
    "com.ostrel.Quarn.InternetPassword",
    SECRET_SCHEMA_NONE,
    {
        {kServer, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kAccount, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kPath, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kPort, SECRET_SCHEMA_ATTRIBUTE_INTEGER},
        {kProtocol, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kAuthenticationType, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kCreator, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kType, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kCustomIcon, SECRET_SCHEMA_ATTRIBUTE_BOOLEAN},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const SystemLogHandle& KeychainLog() {
    static const SystemLogHandle log("com.ostrel.quarn", "keychain");
    return log;
}

// Takes the bytes from the highest down, so the text does not depend on the machine's byte order.
// 0x66747020 gives 66, 74, 70, 20, all printable, and so "ftp "; 0 has no printable byte and gives
// "0x00000000".
std::string CodeText(FourCharCode code) {
    // Room for the longer form: "0x", eight digits and the terminating null make 11.
    char text[11];
    bool printable = true;
    for (int shift = 24, i = 0; shift >= 0; shift -= 8, ++i) {
        text[i] = char((code >> shift) & 0xFF);
        // A byte of 0x80 or more fails one of the two tests whichever way char is signed: as a
        // negative number it is below 0x20, as a positive one above 0x7E.
        printable = printable && text[i] >= 0x20 && text[i] <= 0x7E;
    }
    if (printable)
        return std::string(text, 4);
    std::snprintf(text, sizeof text, "0x%08X", unsigned(code));
    return text;
}

// The inverse of CodeText. The two written forms have different lengths, 4 and 10, so the length
// alone tells them apart. On null or any other text it answers false and leaves the code
// untouched.
bool CodeFromText(const char* text, FourCharCode* code) {
    if (!text)
        return false;
    const size_t length = std::strlen(text);
    // The casts to UInt8 keep a byte of 0x80 or more from being sign-extended over the higher
    // bytes.
    if (length == 4) {
        *code = FourCharCode(UInt8(text[0])) << 24 | FourCharCode(UInt8(text[1])) << 16 |
                FourCharCode(UInt8(text[2])) << 8 | FourCharCode(UInt8(text[3]));
        return true;
    }
    unsigned value = 0;
    char end = 0;
    // The %c is there to catch a rest that is not hexadecimal: "0x12G45678" stops after 12, then
    // reads the G, which makes two conversions instead of one, and is rejected.
    if (length == 10 && std::sscanf(text, "0x%8X%c", &value, &end) == 1) {
        *code = FourCharCode(value);
        return true;
    }
    return false;
}

// The table frees its keys and values with g_free, so whatever goes in must be allocated by GLib;
// Put sees to that by copying both.
GHashTablePtr NewAttributes() {
    return GHashTablePtr(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

// Replaces a value already there under the same name, which KeychainItemModifyAttributes relies on
// when it overwrites a tag in the table read from the item.
void Put(GHashTable* attributes, const char* name, const std::string& value) {
    g_hash_table_replace(attributes, g_strdup(name), g_strdup(value.c_str()));
}

// The attributes that name the item; without the authentication type when it is 0 and
// anyType says that 0 stands for any.
GHashTablePtr IdentityAttributes(const InternetPasswordIdentity& identity, bool anyType) {
    GHashTablePtr attributes = NewAttributes();
    Put(attributes.get(), kServer, identity.server);
    Put(attributes.get(), kAccount, identity.account);
    Put(attributes.get(), kPath, identity.path);
    Put(attributes.get(), kPort, std::to_string(identity.port));
    Put(attributes.get(), kProtocol, CodeText(identity.protocol));
    // An attribute left out of a search does not restrict it, which is how 0 comes to match any
    // type. When 0 is to be exact, it is written as "0x00000000" like any other code.
    if (identity.authenticationType != 0 || !anyType)
        Put(attributes.get(), kAuthenticationType, CodeText(identity.authenticationType));
    return attributes;
}

// What an error of the bus or the service means to our callers; logged when it is not one of the
// outcomes that they handle.
OSStatus StatusFor(GError* error) {
    // A call can fail without giving an error; that still has to become a failure status.
    if (!error)
        return errSecInternalComponent;
    // Takes over the error, so it is freed on each way out and callers must not use or free it
    // afterwards.
    GErrorPtr owner(error);
    // Error codes are numbered separately within each domain, so the domain has to be settled
    // before the code means anything.
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return errSecAuthFailed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return errSecInvalidItemRef;
        case SECRET_ERROR_ALREADY_EXISTS:
            return errSecDuplicateItem;
        default:
            break;
        }
    } else if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        // In all these cases nobody is there to answer: the name has no owner, the bus is gone, or
        // the bus could not start the service.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return errSecNotAvailable;
        case G_DBUS_ERROR_ACCESS_DENIED:
            return errSecOperationAuthDenied;
        // The item's object path no longer answers on the service, which callers see as a stale
        // item reference.
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
            return errSecInvalidItemRef;
        default:
            break;
        }
    } else if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED:
            return errSecUserCanceled;
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_NOT_FOUND:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_CONNECTION_CLOSED:
            return errSecNotAvailable;
        // An answer that came too late (G_IO_ERROR_TIMED_OUT) ends up here, and so is logged and
        // reported as an internal failure.
        default:
            break;
        }
    }
    KeychainLog().Write(SystemLogType::Error, std::string("The Secret Service failed: ") + error->message);
    return errSecInternalComponent;
}

// The bus's own limit for an answer.
std::chrono::milliseconds& AnswerLimit() {
    static std::chrono::milliseconds limit(25000);
    return limit;
}

// The calls libsecret makes through a proxy wait as long as the proxy's default says.
void LimitAnswers(void* proxy) {
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(proxy), gint(AnswerLimit().count()));
}

// The service on the session bus, made again once that connection has closed. The connection is
// GIO's shared one for the session bus, which would end the process when its bus goes away: a
// keychain that disappears must only fail the keychain's calls.
GObjectReference& CachedService() {
    // Allocated once and never deleted, so no GLib object is released while the process is tearing
    // down its statics.
    static GObjectReference* service = new GObjectReference;
    return *service;
}

SecretService* ServiceOf(const GObjectReference& service) {
    return static_cast<SecretService*>(service.Get());
}

// Answers a service proxy whose name has an owner when it is opened, or a failure status with the
// caller's reference left as it was. A failure to reach the session bus itself is not logged: it
// simply means that there is no keychain.
OSStatus OpenService(GObjectReference* service) {
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return errSecNotAvailable;
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    GObjectReference& cached = CachedService();
    if (g_dbus_connection_is_closed(bus.get())) {
        // GIO hands out its closed connection while anything holds it, our service included: with
        // both let go, the bus named now is connected afresh.
        cached = GObjectReference();
        bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus) {
            g_clear_error(&error);
            return errSecNotAvailable;
        }
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        if (g_dbus_connection_is_closed(bus.get()))
            return errSecNotAvailable;
    }
    // The cached proxy is good only for the connection it was made on. It is compared with the
    // current one, and a mismatch leads to opening a new service below.
    if (cached && g_dbus_proxy_get_connection(G_DBUS_PROXY(ServiceOf(cached))) == bus.get()) {
        // Set again on each reuse, because the limit may have changed since the proxy was cached.
        LimitAnswers(cached.Get());
        *service = cached;
        return errSecSuccess;
    }
    // A service of our own rather than libsecret's shared one, which would outlive its bus. The
    // bus starts the service when it is installed but not running.
    GObjectReference opened = GObjectReference::Adopt(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error));
    if (!opened)
        return StatusFor(error);
    // Without an owner of its name (nothing installed, nothing running) every call would fail.
    GCharPtr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(ServiceOf(opened))));
    if (!owner)
        return errSecNotAvailable;
    LimitAnswers(opened.Get());
    // Cached only once the owner check has passed, so a service that nobody provides is not
    // remembered and the next call tries again.
    cached = opened;
    *service = opened;
    return errSecSuccess;
}

SecretItem* ItemOf(const KeychainItem& item) {
    return static_cast<SecretItem*>(item.item.Get());
}

SecretCollection* CollectionOf(const Keychain& keychain) {
    return static_cast<SecretCollection*>(keychain.collection.Get());
}

// A locked item is unlocked first; the service may ask the user.
OSStatus Unlocked(SecretItem* item) {
    if (!secret_item_get_locked(item))
        return errSecSuccess;
    // A list of one node, built on the stack: the item as its data, with no next and no previous
    // node. It must not be freed as a GLib list.
    GList objects = {item, nullptr, nullptr};
    GList* unlocked = nullptr;
    GError* error = nullptr;
    const gint count =
        secret_service_unlock_sync(secret_item_get_service(item), &objects, nullptr, &unlocked, &error);
    // The service hands back a list with references of its own. Only the count matters here, so
    // the list is dropped before the error is looked at.
    g_list_free_full(unlocked, g_object_unref);
    if (error)
        return StatusFor(error);
    // No error and nothing unlocked means that the prompt was dismissed.
    return count > 0 ? errSecSuccess : errSecUserCanceled;
}

// Takes over both the list and the error of a search. An empty GLib list is a null pointer, so
// without an error null means that nothing matched.
OSStatus FirstOf(GList* found, GError* error, KeychainItem* item) {
    if (error)
        return StatusFor(error);
    if (!found)
        return errSecItemNotFound;
    LimitAnswers(found->data);
    // The item takes its own reference before the list is freed with all of its references; in the
    // other order the object could be gone already.
    item->item = GObjectReference::Adopt(g_object_ref(found->data));
    g_list_free_full(found, g_object_unref);
    return errSecSuccess;
}

// Both a null pointer and an empty Keychain lead to the search over every collection.
// SECRET_SEARCH_NONE asks for one match at most and neither unlocks it nor loads its secret, so
// the item found may still be locked; the calls that need it open use Unlocked.
OSStatus Search(const Keychain* keychain, GHashTable* attributes, KeychainItem* item) {
    // The search runs before its error is read: as arguments of one call, the two could be taken
    // in either order, and an error read first would be lost (a failure taken for no item).
    GError* error = nullptr;
    GList* found = nullptr;
    if (keychain && *keychain) {
        LimitAnswers(CollectionOf(*keychain));
        found = secret_collection_search_sync(CollectionOf(*keychain), &kInternetPasswordSchema, attributes,
                                              SECRET_SEARCH_NONE, nullptr, &error);
        return FirstOf(found, error, item);
    }
    GObjectReference service;
    if (OSStatus status = OpenService(&service))
        return status;
    found = secret_service_search_sync(ServiceOf(service), &kInternetPasswordSchema, attributes,
                                       SECRET_SEARCH_NONE, nullptr, &error);
    return FirstOf(found, error, item);
}

// The length is passed explicitly, so a password with null bytes in it is kept whole.
SecretValue* NewValue(const std::string& password) {
    return secret_value_new(password.data(), gssize(password.size()), "text/plain");
}

// A SecretValue is a boxed type with its own count, not a GObject, so g_object_unref would not do.
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// The description has no name here because it is kept as the item's label; both callers handle
// that tag before they ask. Null marks a tag that items do not have.
const char* AttributeName(FourCharCode tag) {
    switch (tag) {
    case kKeychainCreatorAttr:
        return kCreator;
    case kKeychainTypeAttr:
        return kType;
    case kKeychainCustomIconAttr:
        return kCustomIcon;
    default:
        return nullptr;
    }
}

// The code's bytes in memory order, the form that KeychainItemModifyAttributes copies back. 'QRNh'
// is 0x51524E68 and gives the bytes 68 4E 52 51 on a little-endian machine, while the stored text
// is "QRNh" on any.
std::string CodeBytes(FourCharCode code) {
    return std::string(reinterpret_cast<const char*>(&code), sizeof code);
}

} // namespace

void KeychainSetAnswerLimit(std::chrono::milliseconds limit) {
    AnswerLimit() = limit;
}

std::chrono::milliseconds KeychainAnswerLimit() {
    return AnswerLimit();
}

OSStatus KeychainCopyDefault(Keychain* keychain) {
    GObjectReference service;
    if (OSStatus status = OpenService(&service))
        return status;
    GError* error = nullptr;
    GObjectReference collection = GObjectReference::Adopt(secret_collection_for_alias_sync(
        ServiceOf(service), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error)
        return StatusFor(error);
    // An alias that points to no collection gives null without an error, which is a different
    // outcome from a failed call.
    if (!collection)
        return errSecNoDefaultKeychain;
    LimitAnswers(collection.Get());
    keychain->collection = collection;
    return errSecSuccess;
}

OSStatus KeychainFindInternetPassword(const Keychain* keychain, const InternetPasswordIdentity& identity,
                                      KeychainItem* item, KeychainTypeMatch match) {
    // The temporary table lives until the end of the whole expression, so it outlasts the blocking
    // search.
    return Search(keychain, IdentityAttributes(identity, match == KeychainTypeMatch::ZeroIsAny).get(), item);
}

OSStatus KeychainAddInternetPassword(const Keychain& keychain, const InternetPasswordIdentity& identity,
                                     const std::string& password, KeychainItem* item) {
    // An empty keychain must stop here: Search would take it as a request to look in every
    // collection.
    if (!keychain)
        return paramErr;
    // The exact form, so an item of type 'dflt' does not stand in the way of one of type 0. The
    // same table serves the search and the creation, which keeps the two identities equal.
    GHashTablePtr attributes = IdentityAttributes(identity, false);
    KeychainItem existing;
    // The creation below does not ask to replace, so a duplicate is looked for first. Matching
    // only compares the attributes given, so an item that has since been tagged with a creator or
    // type still counts as one.
    const OSStatus status = Search(&keychain, attributes.get(), &existing);
    if (status == errSecSuccess)
        return errSecDuplicateItem;
    // Only a definite "not found" lets the creation go on; a search that failed says nothing about
    // duplicates.
    if (status != errSecItemNotFound)
        return status;
    GError* error = nullptr;
    SecretValuePtr value(NewValue(password));
    GObjectReference created = GObjectReference::Adopt(secret_item_create_sync(
        CollectionOf(keychain), &kInternetPasswordSchema, attributes.get(), identity.server.c_str(),
        value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &error));
    if (!created)
        return StatusFor(error);
    LimitAnswers(created.Get());
    item->item = created;
    return errSecSuccess;
}

OSStatus KeychainItemCopyPassword(const KeychainItem& item, std::string* password) {
    if (!item)
        return paramErr;
    if (OSStatus status = Unlocked(ItemOf(item)))
        return status;
    GError* error = nullptr;
    // Searches do not load secrets, so it is fetched from the service now and then read from the
    // item.
    if (!secret_item_load_secret_sync(ItemOf(item), nullptr, &error))
        return StatusFor(error);
    SecretValuePtr value(secret_item_get_secret(ItemOf(item)));
    if (!value)
        return errSecAuthFailed; // the service kept the secret back
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The bytes belong to the secret value, so they are copied before it is released. The caller's
    // string is written only here and keeps its old content on any failure.
    password->assign(bytes, length);
    return errSecSuccess;
}

OSStatus KeychainItemSetPassword(const KeychainItem& item, const std::string& password) {
    if (!item)
        return paramErr;
    if (OSStatus status = Unlocked(ItemOf(item)))
        return status;
    GError* error = nullptr;
    SecretValuePtr value(NewValue(password));
    if (!secret_item_set_secret_sync(ItemOf(item), value.get(), nullptr, &error))
        return StatusFor(error);
    return errSecSuccess;
}

OSStatus KeychainItemModifyAttributes(const KeychainItem& item,
                                      const std::vector<KeychainAttribute>& attributes) {
    if (!item)
        return paramErr;
    // Setting attributes replaces the item's whole set. The changes are therefore made in a full
    // copy of the current ones; otherwise server, account and the rest of the identity would be
    // lost.
    GHashTablePtr changed(secret_item_get_attributes(ItemOf(item)));
    if (!changed)
        return errSecInvalidItemRef;
    const std::string* description = nullptr;
    bool attributesChanged = false;
    // The whole list is checked before anything is unlocked or written, so a bad tag or length
    // leaves the item unchanged and brings up no prompt.
    for (const KeychainAttribute& attribute : attributes) {
        if (attribute.tag == kKeychainDescriptionAttr) {
            // Points into the caller's list, which outlives this call. With several descriptions
            // the last one counts.
            description = &attribute.data;
            continue;
        }
        const char* name = AttributeName(attribute.tag);
        if (!name)
            return errSecNoSuchAttr;
        if (attribute.tag == kKeychainCustomIconAttr) {
            if (attribute.data.size() != 1)
                return paramErr;
            Put(changed.get(), name, attribute.data[0] ? "true" : "false");
        } else {
            FourCharCode code = 0;
            if (attribute.data.size() != sizeof code)
                return paramErr;
            // Copied rather than read through a cast pointer, since the string's bytes need not be
            // aligned for a 32-bit value.
            std::memcpy(&code, attribute.data.data(), sizeof code);
            Put(changed.get(), name, CodeText(code));
        }
        attributesChanged = true;
    }
    if (OSStatus status = Unlocked(ItemOf(item)))
        return status;
    GError* error = nullptr;
    // The attributes read back carry the schema's name already.
    if (attributesChanged &&
        !secret_item_set_attributes_sync(ItemOf(item), nullptr, changed.get(), nullptr, &error))
        return StatusFor(error);
    // The label is a separate property and takes a separate call, made only when the attributes,
    // if any changed, were accepted.
    if (description && !secret_item_set_label_sync(ItemOf(item), description->c_str(), nullptr, &error))
        return StatusFor(error);
    return errSecSuccess;
}

OSStatus KeychainItemCopyAttributes(const KeychainItem& item, const std::vector<FourCharCode>& tags,
                                    std::vector<KeychainAttribute>* attributes) {
    if (!item)
        return paramErr;
    // Nothing is unlocked here: attributes and label are read without the secret, so no prompt
    // appears.
    GHashTablePtr stored(secret_item_get_attributes(ItemOf(item)));
    if (!stored)
        return errSecInvalidItemRef;
    std::vector<KeychainAttribute> result;
    for (FourCharCode tag : tags) {
        KeychainAttribute attribute{tag, std::string()};
        if (tag == kKeychainDescriptionAttr) {
            GCharPtr label(secret_item_get_label(ItemOf(item)));
            attribute.data = label ? label.get() : "";
        } else if (const char* name = AttributeName(tag)) {
            const char* value = static_cast<const char*>(g_hash_table_lookup(stored.get(), name));
            // A creator or type that is missing, or whose text is in neither written form, leaves
            // the data empty. The icon mark has three outcomes: empty when missing, one byte 1 for
            // "true", one byte 0 for any other text.
            FourCharCode code = 0;
            if (tag == kKeychainCustomIconAttr)
                attribute.data =
                    value ? std::string(1, char(std::strcmp(value, "true") == 0)) : std::string();
            else if (CodeFromText(value, &code))
                attribute.data = CodeBytes(code);
        } else {
            return errSecNoSuchAttr;
        }
        result.push_back(attribute);
    }
    *attributes = std::move(result);
    // The caller's list is replaced only once every tag has been handled, so an unknown tag leaves
    // it as it was.
    return errSecSuccess;
}

// The KeychainItem keeps its reference after the deletion; the object stays allocated until that
// is dropped, though the service no longer has the item.
OSStatus KeychainItemDelete(const KeychainItem& item) {
    if (!item)
        return paramErr;
    if (OSStatus status = Unlocked(ItemOf(item)))
        return status;
    GError* error = nullptr;
    if (!secret_item_delete_sync(ItemOf(item), nullptr, &error))
        return StatusFor(error);
    return errSecSuccess;
}

} // namespace Platform
