#include "Application/Shortcuts/Shortcut.h"

#include <ios>
#include <istream>
#include <ostream>

#include <uuid/uuid.h>

#include "Protocols/HostAndPort.h"
#include "Utilities/LengthPrefixedFields.h"
#include "Utilities/utility.h"

namespace {

std::string ItemNameOrHost(const ItemAccessSpecPtr& accessSpec) {
    const RemoteItemSpecPtr location = Utilities::required_ptr<ItemAccessSpec>(accessSpec)->GetLocation();
    const std::string name = location->GetName();
    return name.empty() ? location->GetHost() : name;
}

const RemoteItemSpec& Location(const ShortcutRef& shortcut) {
    return *Utilities::required_ptr<RemoteItemSpec>(shortcut->AccessSpec()->GetLocation());
}

std::string HostText(const RemoteItemSpec& location) {
    return HostAndPort(location.GetProtocol(), location.GetHost(), location.GetPort()).HostPort();
}

// A name order with the ID order as tie-break.
bool CompareTexts(const std::string& a, const std::string& b, const ShortcutRef& shortcutA,
                  const ShortcutRef& shortcutB) {
    const int order = compare_names(a.c_str(), b.c_str(), false);
    if (order != 0)
        return order < 0;
    return CompareShortcutIDs(shortcutA, shortcutB);
}

// Unknown values come first and are equivalent to each other; equal known values fall to the IDs.
bool CompareOptionalNumbers(const boost::optional<UInt64>& a, const boost::optional<UInt64>& b,
                            const ShortcutRef& shortcutA, const ShortcutRef& shortcutB) {
    if (!a || !b)
        return !a && b;
    if (*a != *b)
        return *a < *b;
    return CompareShortcutIDs(shortcutA, shortcutB);
}

} // namespace

Shortcut::Shortcut(const std::string& name, const ItemAccessSpecPtr& accessSpec, const std::string& id)
    : mName(name), mAccessSpec(accessSpec), mID(id) {}

Shortcut::Shortcut(const ItemAccessSpecPtr& accessSpec, const std::string& id)
    : mName(ItemNameOrHost(accessSpec)), mAccessSpec(accessSpec), mID(id) {}

Shortcut::Shortcut(std::istream& stream) : mAccessSpec(new ItemAccessSpec(stream)), mID(NewShortcutID()) {
    if (!ReadLengthPrefixedString(stream, mName))
        throw std::ios_base::failure("The stream ended inside the name of a shortcut");
}

std::ostream& operator<<(std::ostream& stream, const Shortcut& shortcut) {
    shortcut.AccessSpec()->WriteToStream(stream);
    WriteLengthPrefixedString(stream, shortcut.Name());
    return stream;
}

std::string NewShortcutID() {
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return text;
}

bool CompareShortcutIDs(const ShortcutRef& a, const ShortcutRef& b) {
    // std::string compares as unsigned bytes, and a prefix first.
    return a->ID() < b->ID();
}

bool CompareShortcutsByName(const ShortcutRef& a, const ShortcutRef& b) {
    return CompareTexts(a->Name(), b->Name(), a, b);
}

bool CompareShortcutsBySize(const ShortcutRef& a, const ShortcutRef& b) {
    return CompareOptionalNumbers(Location(a).GetConstInfo()->GetSize(),
                                  Location(b).GetConstInfo()->GetSize(), a, b);
}

bool CompareShortcutsByModificationTime(const ShortcutRef& a, const ShortcutRef& b) {
    return CompareOptionalNumbers(Location(a).GetConstInfo()->GetModificationTime(),
                                  Location(b).GetConstInfo()->GetModificationTime(), a, b);
}

bool CompareShortcutsByHost(const ShortcutRef& a, const ShortcutRef& b) {
    return CompareTexts(HostText(Location(a)), HostText(Location(b)), a, b);
}

bool CompareShortcutsBySecurity(const ShortcutRef& a, const ShortcutRef& b) {
    const UInt32 rankA = ShortcutSecurityRank(*a);
    const UInt32 rankB = ShortcutSecurityRank(*b);
    if (rankA != rankB)
        return rankA < rankB;
    return CompareShortcutIDs(a, b);
}

bool CompareShortcutsByUser(const ShortcutRef& a, const ShortcutRef& b) {
    return CompareTexts(Location(a).GetUser(), Location(b).GetUser(), a, b);
}

bool CompareShortcutsByPath(const ShortcutRef& a, const ShortcutRef& b) {
    return CompareTexts(Location(a).GetPath(), Location(b).GetPath(), a, b);
}

UInt32 ShortcutSecurityRank(const Shortcut& shortcut) {
    const RemoteItemSpecPtr location = shortcut.AccessSpec()->GetLocation();
    QUARN_ASSERT(location);
    const SecurityOptionsPtr options = location->GetSecurityOptions();
    const UInt32 protection = UInt32(options->GetProtectionLevel());
    if (location->GetProtocol() == IProtocol::SFTP)
        return protection + 25;
    return protection + 5 * UInt32(options->GetAuthType());
}
