#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "Platform/PropertyList.h"
#include "Utilities/serialization/plist_iarchive.h"
#include "Utilities/serialization/plist_oarchive.h"

namespace ShortcutListFormat {

namespace {

using boost::serialization::make_nvp;
using Utilities::serialization::plist_iarchive;
using Utilities::serialization::plist_oarchive;

// The status of a shortcut file that holds no property list, and of a list that does not decode.
const int kNoShortcutList = -31000;
const int kDamagedShortcutList = -31001;

ShortcutCollectionPtr MakeCollection(const std::vector<ShortcutFields>& fields, const std::string& name) {
    std::vector<ShortcutPtr> shortcuts;
    shortcuts.reserve(fields.size());
    for (const ShortcutFields& shortcut : fields)
        shortcuts.push_back(shortcut.MakeShortcut());
    return boost::make_shared<ShortcutCollection>(shortcuts, name);
}

Utilities::CFTypeRef Adopt(CFTypeRef object) {
    return Utilities::CFTypeRef(object, false);
}

} // namespace

ShortcutPtr ShortcutFields::MakeShortcut() const {
    const std::string identifier = id && !id->empty() ? *id : NewShortcutID();
    return boost::make_shared<Shortcut>(name, accessSpec, identifier);
}

Utilities::CFTypeRef ToPropertyList(const ShortcutCollection& collection,
                                    const ShortcutCollectionPreferences& preferences) {
    plist_oarchive archive(Utilities::serialization::rep_Dictionary);
    archive << make_nvp("Preferences", preferences);
    archive << make_nvp("Shortcuts", collection);
    return archive.GetPropertyList();
}

Utilities::CFTypeRef ToShortcutArray(const ShortcutCollection& collection) {
    plist_oarchive archive(Utilities::serialization::rep_Array);
    archive << make_nvp("Shortcuts", collection.Shortcuts());
    return archive.GetPropertyList();
}

ShortcutList FromPropertyList(const Utilities::CFTypeRef& propertyList) {
    const bool inPropertyList = bool(propertyList);
    QUARN_ASSERT(inPropertyList);
    try {
        plist_iarchive archive(propertyList);
        auto preferences = boost::make_shared<ShortcutCollectionPreferences>();
        CollectionFields collection;
        archive >> make_nvp("Preferences", *preferences);
        archive >> make_nvp("Shortcuts", collection);
        return ShortcutList(MakeCollection(collection.shortcuts, collection.name), preferences);
    } catch (...) {
        // The cause was logged where it was thrown (an assertion is logged at once).
        ThrowOSError(OSError(kDamagedShortcutList));
    }
}

ShortcutList FromShortcutArray(const Utilities::CFTypeRef& propertyList) {
    const bool inPropertyList = bool(propertyList);
    QUARN_ASSERT(inPropertyList);
    plist_iarchive archive(propertyList);
    std::vector<ShortcutFields> shortcuts;
    archive >> make_nvp("Shortcuts", shortcuts);
    return ShortcutList(MakeCollection(shortcuts, ""), boost::make_shared<ShortcutCollectionPreferences>());
}

std::string ToFileData(const ShortcutCollection& collection,
                       const ShortcutCollectionPreferences& preferences) {
    const Utilities::CFTypeRef propertyList = ToPropertyList(collection, preferences);
    Platform::ErrorObject error;
    const Utilities::CFTypeRef data = Adopt(
        CFPropertyListCreateData(nullptr, propertyList.get(), kCFPropertyListBinaryFormat_v1_0, 0, &error));
    if (!data) {
        const auto description = error.userInfo.find("NSDebugDescription");
        ThrowRuntimeError(std::runtime_error(description != error.userInfo.end()
                                                 ? description->second
                                                 : "The shortcut list cannot be written as a property list"));
    }
    const CFDataRef bytes = static_cast<CFDataRef>(data.get());
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                       size_t(CFDataGetLength(bytes)));
}

Utilities::CFTypeRef PropertyListFromFileData(const std::string& bytes) {
    const Utilities::CFTypeRef data =
        Adopt(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    const Utilities::CFTypeRef propertyList = Adopt(CFPropertyListCreateWithData(
        nullptr, static_cast<CFDataRef>(data.get()), kCFPropertyListImmutable, nullptr, nullptr));
    if (!propertyList)
        ThrowOSError(OSError(kNoShortcutList));
    return propertyList;
}

ShortcutList FromFileData(const std::string& bytes) {
    return FromPropertyList(PropertyListFromFileData(bytes));
}

boost::optional<StoredPassword> PasswordToStore(const Shortcut& shortcut) {
    const RemoteItemSpecPtr location = shortcut.AccessSpec()->GetLocation();
    const boost::optional<std::string> password = location->GetPassword();
    const IProtocol& protocol = location->GetProtocol();
    if (!password || !protocol.HasKeychainProtocol())
        return boost::none;
    StoredPassword stored;
    stored.server = location->GetHost();
    stored.account = location->GetUser();
    stored.port = location->GetPort();
    stored.protocol = protocol.GetKeychainProtocol();
    stored.password = *password;
    return stored;
}

std::vector<StoredPassword> PasswordsToStore(const ShortcutCollection& collection) {
    std::vector<StoredPassword> passwords;
    for (const ShortcutPtr& shortcut : collection.Shortcuts())
        if (const boost::optional<StoredPassword> stored = PasswordToStore(*shortcut))
            passwords.push_back(*stored);
    return passwords;
}

} // namespace ShortcutListFormat
