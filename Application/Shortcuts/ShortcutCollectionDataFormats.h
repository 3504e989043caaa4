// The property-list archive forms of the remote item model (Utilities/serialization): the keys and
// their order are a stored format.
//
//   RemoteItemSpec   "URL": the URL in UTF-8 without password or brackets; loading parses it (UTF-8
//                    only, no given options) and throws RemoteItemSpec::URLParseError when it does
//                    not parse. The info is not part of it.
//   RemoteItemInfo   "Size", "Modification time", "Folder", "Alias", "File", "Size" (RemoteItemInfo.h)
//   SessionOptions   "Retries"
//   Deprecated::SessionOptions_v1   "Authentication", "Protection", "Retries"
//   ItemAccessSpec   "Options", "Location", "Info". Loading reads "Options" in the older form, whose
//                    security settings, when both are there, are given to the location unless it is
//                    SFTP, so that shortcuts saved by older versions keep them.
//
// and of the shortcut lists built on them (ShortcutListFormat below):
//
//   Shortcut         "Name", "Remote Item" (the ItemAccessSpec), "ID". Loading takes "ID" as optional:
//                    absent or empty, the shortcut gets a new ID.
//   ShortcutCollection   "Name", "Shortcuts" (array of shortcuts, stored order)
//   ShortcutCollectionPreferences   "Window Bounds" {"X", "Y", "Width", "Height"}, "Font", "Font Size",
//                    "Layout" {"Sort column", "Sort order", "Columns"}, "Default". Everything but
//                    "Default" is a fixed block that older versions expect; loading reads only
//                    "Default" (absent: false).
//
// No form written here holds a password: the location's URL is written without it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/shared_ptr.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SessionOptions.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Utilities/serialization/plist_representation.h"

namespace ShortcutListFormat {

// The fixed values of a list's preferences block.
struct DummyRect {
    float x = 61.0f;
    float y = 84.0f;
    float width = 616.0f;
    float height = 234.0f;
};

struct DummyColumn {
    int width = 0;
    int index = 0;
};

// A column's sort-key code and its settings: a two-item array.
typedef std::pair<std::string, DummyColumn> DummyColumnEntry;

struct DummyLayout {
    std::string sortColumn;
    int sortOrder = 1;
    std::vector<DummyColumnEntry> columns{
        {"ULC0", {160, 0}}, {"ULC3", {180, 1}}, {"ULC4", {70, 2}}, {"ULC5", {178, 3}}, {"ULC6", {108, 4}}};
};

// What a stored shortcut holds, as it is read back.
struct ShortcutFields {
    std::string name;
    ItemAccessSpecPtr accessSpec;
    boost::optional<std::string> id;

    // The shortcut, with a new ID when none (or an empty one) was stored.
    ShortcutPtr MakeShortcut() const;
};

struct CollectionFields {
    std::string name;
    std::vector<ShortcutFields> shortcuts;
};

} // namespace ShortcutListFormat

namespace Utilities {
namespace serialization {
namespace detail {
template <> struct representation<ShortcutListFormat::DummyColumnEntry> {
    static const ERepresentation value = rep_Array;
};
} // namespace detail
} // namespace serialization
} // namespace Utilities

namespace boost {
namespace serialization {

template <class Archive> void save(Archive& archive, const RemoteItemSpec& spec, const unsigned int) {
    const std::string url =
        spec.GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
    archive << make_nvp("URL", url);
}

template <class Archive> void load(Archive& archive, RemoteItemSpec& spec, const unsigned int) {
    std::string url;
    archive >> make_nvp("URL", url);
    spec = RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8),
                          SecurityOptionsOptionalPtr(), {});
}

template <class Archive> void save(Archive& archive, const SessionOptions& options, const unsigned int) {
    const UInt32 retries = options.GetRetries();
    archive << make_nvp("Retries", retries);
}

template <class Archive> void load(Archive& archive, SessionOptions& options, const unsigned int) {
    UInt32 retries = 0;
    archive >> make_nvp("Retries", retries);
    options.SetRetries(retries);
}

template <class Archive>
void serialize(Archive& archive, Deprecated::SessionOptions_v1& options, const unsigned int) {
    archive& make_nvp("Authentication", options.authentication);
    archive& make_nvp("Protection", options.protection);
    archive& make_nvp("Retries", options.retries);
}

template <class Archive> void save(Archive& archive, const ItemAccessSpec& spec, const unsigned int) {
    const RemoteItemSpecPtr location = spec.GetLocation();
    const boost::shared_ptr<RemoteItemInfo> info = location->GetInfo();
    archive << make_nvp("Options", spec.GetOptions());
    archive << make_nvp("Location", location);
    archive << make_nvp("Info", info);
}

template <class Archive> void load(Archive& archive, ItemAccessSpec& spec, const unsigned int) {
    Deprecated::SessionOptions_v1 legacy;
    RemoteItemSpecPtr location;
    boost::shared_ptr<RemoteItemInfo> info;
    archive >> make_nvp("Options", legacy);
    archive >> make_nvp("Location", location);
    if (legacy.authentication && legacy.protection && location->GetProtocol() != IProtocol::SFTP)
        location->SetSecurityOptions(
            SecurityOptionsPtr(new SecurityOptions(*legacy.authentication, *legacy.protection)));
    archive >> make_nvp("Info", info);
    location->SetInfo(info);
    SessionOptions options;
    options.SetRetries(legacy.retries);
    spec = ItemAccessSpec(location, options);
}

template <class Archive>
void serialize(Archive& archive, ShortcutListFormat::DummyRect& rect, const unsigned int) {
    archive& make_nvp("X", rect.x);
    archive& make_nvp("Y", rect.y);
    archive& make_nvp("Width", rect.width);
    archive& make_nvp("Height", rect.height);
}

template <class Archive>
void serialize(Archive& archive, ShortcutListFormat::DummyColumn& column, const unsigned int) {
    archive& make_nvp("Width", column.width);
    archive& make_nvp("Index", column.index);
}

template <class Archive>
void serialize(Archive& archive, ShortcutListFormat::DummyLayout& layout, const unsigned int) {
    archive& make_nvp("Sort column", layout.sortColumn);
    archive& make_nvp("Sort order", layout.sortOrder);
    archive& make_nvp("Columns", layout.columns);
}

template <class Archive>
void save(Archive& archive, const ShortcutCollectionPreferences& preferences, const unsigned int) {
    const ShortcutListFormat::DummyRect bounds;
    const std::string font("Lucida Grande");
    const float fontSize = 10.0f;
    const ShortcutListFormat::DummyLayout layout;
    const bool isDefault = preferences.IsDefault();
    archive << make_nvp("Window Bounds", bounds);
    archive << make_nvp("Font", font);
    archive << make_nvp("Font Size", fontSize);
    archive << make_nvp("Layout", layout);
    archive << make_nvp("Default", isDefault);
}

template <class Archive>
void load(Archive& archive, ShortcutCollectionPreferences& preferences, const unsigned int) {
    boost::optional<bool> isDefault;
    archive >> make_nvp("Default", isDefault);
    preferences.SetDefault(isDefault.value_or(false));
}

template <class Archive> void save(Archive& archive, const Shortcut& shortcut, const unsigned int) {
    const Utilities::required_ptr<const ItemAccessSpec> accessSpec = shortcut.AccessSpec();
    archive << make_nvp("Name", shortcut.Name());
    archive << make_nvp("Remote Item", *accessSpec);
    archive << make_nvp("ID", shortcut.ID());
}

template <class Archive>
void serialize(Archive& archive, ShortcutListFormat::ShortcutFields& fields, const unsigned int) {
    archive& make_nvp("Name", fields.name);
    archive& make_nvp("Remote Item", fields.accessSpec);
    archive& make_nvp("ID", fields.id);
}

template <class Archive>
void save(Archive& archive, const ShortcutCollection& collection, const unsigned int) {
    archive << make_nvp("Name", collection.Name());
    archive << make_nvp("Shortcuts", collection.Shortcuts());
}

template <class Archive>
void serialize(Archive& archive, ShortcutListFormat::CollectionFields& fields, const unsigned int) {
    archive& make_nvp("Name", fields.name);
    archive& make_nvp("Shortcuts", fields.shortcuts);
}

} // namespace serialization
} // namespace boost

BOOST_SERIALIZATION_SPLIT_FREE(ShortcutCollectionPreferences)
BOOST_SERIALIZATION_SPLIT_FREE(Shortcut)
BOOST_SERIALIZATION_SPLIT_FREE(ShortcutCollection)
BOOST_SERIALIZATION_SPLIT_FREE(RemoteItemSpec)
BOOST_SERIALIZATION_SPLIT_FREE(SessionOptions)
BOOST_SERIALIZATION_SPLIT_FREE(ItemAccessSpec)

namespace ShortcutListFormat {

typedef std::pair<ShortcutCollectionPtr, ShortcutCollectionPreferencesPtr> ShortcutList;

// The dictionary form of a list: {"Preferences": ..., "Shortcuts": the collection}.
Utilities::CFTypeRef ToPropertyList(const ShortcutCollection& collection,
                                    const ShortcutCollectionPreferences& preferences);
// The array form: an array holding the array of shortcuts, stored order. No name, no preferences.
Utilities::CFTypeRef ToShortcutArray(const ShortcutCollection& collection);

// Reads the dictionary form; anything that does not decode (a missing or mistyped entry, a URL
// that does not parse) throws OSError -31001. A null list is an assertion failure.
ShortcutList FromPropertyList(const Utilities::CFTypeRef& propertyList);
// Reads the array form from the outer array's first item (later items are ignored) into a list
// named "" with default preferences. Failures pass on as they are; a null list is an assertion
// failure.
ShortcutList FromShortcutArray(const Utilities::CFTypeRef& propertyList);

// The bytes of a shortcut list file: the dictionary form as a binary property list. A list the
// format cannot carry throws std::runtime_error with the writer's text.
std::string ToFileData(const ShortcutCollection& collection,
                       const ShortcutCollectionPreferences& preferences);
// The property list of a file's contents in either property-list format: OSError -31000 when they
// hold none.
Utilities::CFTypeRef PropertyListFromFileData(const std::string& bytes);
// A shortcut list file's contents: PropertyListFromFileData, then FromPropertyList.
ShortcutList FromFileData(const std::string& bytes);

// A password that a shortcut holds in memory, with where the keychain keeps it: the stored forms
// never carry it, so a saver hands these to the keychain.
struct StoredPassword {
    std::string server;
    std::string account;
    std::string path; // always empty: one password per server, port and account
    UInt16 port = 0;
    UInt32 protocol = 0; // the protocol's keychain code
    std::string password;
};
// The password of the shortcut's location when it holds one (an empty one too) and its protocol
// keeps passwords in the keychain.
boost::optional<StoredPassword> PasswordToStore(const Shortcut& shortcut);
// The passwords of the collection's shortcuts in stored order, as PasswordToStore gives them.
std::vector<StoredPassword> PasswordsToStore(const ShortcutCollection& collection);

} // namespace ShortcutListFormat
