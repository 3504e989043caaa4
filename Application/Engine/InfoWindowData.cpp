#include "Application/Engine/InfoWindowData.h"

#include <boost/format.hpp>

#include "Application/Items/RemoteItemInfo.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/TextFormatting.h"

bool operator==(const InfoItemCount& a, const InfoItemCount& b) {
    return a.files == b.files && a.folders == b.folders && a.aliases == b.aliases && a.total == b.total;
}

InfoItemCounting CountInfoItems(const std::vector<ItemAccessSpecPtr>& items) {
    InfoItemCounting result;
    result.totalSize = UInt64(0);
    for (const ItemAccessSpecPtr& item : items) {
        const RemoteItemInfo& info = *item->GetLocation()->GetInfo();
        if (info.IsFile() == true)
            ++result.count.files;
        if (info.IsFolder() == true)
            ++result.count.folders;
        if (info.IsAlias() == true)
            ++result.count.aliases;
        ++result.count.total;
        if (result.totalSize && info.GetSize())
            *result.totalSize += *info.GetSize();
        else
            result.totalSize = boost::none;
    }
    return result;
}

std::string FormatCount(const std::string& key, UInt64 count) {
    return LocalizedFormat(key, count).str();
}

std::string FilesFoldersEtc(const InfoItemCount& count) {
    std::vector<std::string> parts;
    if (count.files)
        parts.push_back(FormatCount("%1% files", count.files));
    if (count.folders)
        parts.push_back(FormatCount("%1% folders", count.folders));
    if (count.aliases)
        parts.push_back(FormatCount("%1% aliases", count.aliases));
    const UInt64 kinds = count.files + count.folders + count.aliases;
    if (kinds != count.total)
        parts.push_back(FormatCount("%1% other items", count.total - kinds));
    switch (parts.size()) {
    case 1:
        return parts[0];
    case 2:
        return (boost::format(Localize("%1% and %2%", "Info window: two parts of a count")) % parts[0] %
                parts[1])
            .str();
    case 3:
        return (boost::format(Localize("%1%, %2%, and %3%", "Info window: three parts of a count")) %
                parts[0] % parts[1] % parts[2])
            .str();
    case 4:
        return (boost::format(Localize("%1%, %2%, %3%, and %4%", "Info window: four parts of a count")) %
                parts[0] % parts[1] % parts[2] % parts[3])
            .str();
    default:
        Assert("nonZero.size() == 1", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }
}

boost::optional<std::string> InfoSizeText(const InfoItemCount& selection,
                                          const boost::optional<UInt64>& totalSize,
                                          const InfoItemCount& totalCount) {
    if (!totalSize)
        return boost::none;
    const std::string size = friendly_byte_count(*totalSize);
    if (totalCount.folders == 0 ||
        (selection.files == totalCount.files && selection.folders == totalCount.folders))
        return size;
    return (boost::format(
                Localize("%1% across %2%", "Info window: size of the contents; %1% = size, %2% = counts")) %
            size % FilesFoldersEtc(totalCount))
        .str();
}

bool operator==(const InfoPermissions& a, const InfoPermissions& b) {
    return a.bits == b.bits && a.mask == b.mask;
}
bool operator!=(const InfoPermissions& a, const InfoPermissions& b) {
    return !(a == b);
}

std::string UnknownOwnerText() {
    return Localize("unknown", "Info window: owner or group not known");
}

namespace {

// The name the items share: items before the first known name are skipped; after it, an unknown
// or different name makes them disagree.
struct SharedName {
    boost::optional<std::string> name;
    bool agree = true;

    void Add(const boost::optional<std::string>& next) {
        if (!name)
            name = next;
        else if (!next || *next != *name)
            agree = false;
    }
    std::string Text(const std::string& multiple) const {
        if (!name)
            return UnknownOwnerText();
        return agree ? *name : multiple;
    }
};

} // namespace

InfoOwnership MergeInfoOwnership(const std::vector<ItemAccessSpecPtr>& items) {
    InfoOwnership result;
    SharedName owner;
    SharedName group;
    bool seen = false;
    for (const ItemAccessSpecPtr& item : items) {
        const RemoteItemInfo& info = *item->GetLocation()->GetInfo();
        const boost::optional<UInt16> permissions = info.GetPermissions();
        if (!permissions) {
            result.permissions.mask = 0;
            break;
        }
        if (!seen) {
            seen = true;
            result.permissions = {*permissions, kAllPermissionBits};
        } else {
            result.permissions.mask &= UInt16(~(result.permissions.bits ^ *permissions));
            result.permissions.bits &= result.permissions.mask;
        }
        owner.Add(info.GetOwner());
        group.Add(info.GetGroup());
    }
    result.owner = owner.Text(Localize("multiple owners", "Info window: the items have different owners"));
    result.group = group.Text(Localize("multiple groups", "Info window: the items have different groups"));
    return result;
}

UInt16 AppliedPermissions(const boost::optional<UInt16>& old, const InfoPermissions& chosen) {
    const UInt16 own = old.value_or(0);
    return UInt16(((own & ~chosen.mask) | (chosen.bits & chosen.mask)) & kAllPermissionBits);
}

namespace {

const char kLetters[] = "rwx";

// The letters of one class (three bits, read first).
std::string ClassLetters(unsigned bits, bool dashes) {
    std::string text;
    for (int i = 0; i < 3; ++i) {
        const bool set = bits & (4u >> i);
        if (set)
            text += kLetters[i];
        else if (dashes)
            text += '-';
    }
    return text;
}

// Parses one class's optional letters r, w, x in order from position; advances it.
unsigned ParseClassLetters(const std::string& text, size_t& position) {
    unsigned bits = 0;
    for (int i = 0; i < 3; ++i)
        if (position < text.size() && text[position] == kLetters[i]) {
            bits |= 4u >> i;
            ++position;
        }
    return bits;
}

} // namespace

std::string PermissionsText(const InfoPermissions& value, PermissionsStyle style) {
    if (value.mask != kAllPermissionBits)
        return std::string();
    const unsigned owner = value.bits >> 6 & 7, group = value.bits >> 3 & 7, others = value.bits & 7;
    switch (style) {
    case PermissionsStyle::Ls:
        return ClassLetters(owner, true) + ClassLetters(group, true) + ClassLetters(others, true);
    case PermissionsStyle::Symbolic:
        return "u=" + ClassLetters(owner, false) + ",g=" + ClassLetters(group, false) +
               ",o=" + ClassLetters(others, false);
    case PermissionsStyle::Octal:
    default:
        return (boost::format("%1$03d") % (owner * 100 + group * 10 + others)).str();
    }
}

boost::optional<UInt16> ParseLsPermissions(const std::string& text) {
    if (text.size() != 9)
        return boost::none;
    UInt16 bits = 0;
    for (int i = 0; i < 9; ++i) {
        const char letter = kLetters[i % 3];
        if (text[size_t(i)] == letter)
            bits |= UInt16(0x100 >> i);
        else if (text[size_t(i)] != '-')
            return boost::none;
    }
    return bits;
}

boost::optional<UInt16> ParseSymbolicPermissions(const std::string& text) {
    static const char* const kClasses[3] = {"u=", ",g=", ",o="};
    size_t position = 0;
    unsigned bits = 0;
    for (const char* prefix : kClasses) {
        const std::string expected(prefix);
        if (text.compare(position, expected.size(), expected) != 0)
            return boost::none;
        position += expected.size();
        bits = bits << 3 | ParseClassLetters(text, position);
    }
    if (position != text.size())
        return boost::none;
    return UInt16(bits);
}

boost::optional<ParsedPermissions> ParseAnyPermissions(const std::string& text) {
    if (const boost::optional<UInt16> octal = RemoteItemInfo::ParsePermissions(text))
        return ParsedPermissions{*octal, PermissionsStyle::Octal};
    if (const boost::optional<UInt16> ls = ParseLsPermissions(text))
        return ParsedPermissions{*ls, PermissionsStyle::Ls};
    if (const boost::optional<UInt16> symbolic = ParseSymbolicPermissions(text))
        return ParsedPermissions{*symbolic, PermissionsStyle::Symbolic};
    return boost::none;
}
