/*
 * Turns a remote name into display data through a chain of lookups: the version suffix is cut, the
 * remaining name gives a MIME type, and that type gives a description or an icon name. The token
 * functions go one step further and intern the description, giving callers a number in place of
 * text.
 */
#include "Protocols/ListingKinds.h"

#include <memory>

#include "Platform/LaunchServices.h"
#include "Utilities/StringTable.h"

namespace {

SInt32 KindToken(const std::string& description) {
    // An empty description returns before the table is touched, so it is never interned.
    if (description.empty())
        return 0;
    return SInt32(string_table_intern(ListingKindsStringTable(), description.c_str()));
}

} // namespace

std::string NameWithoutVersion(const std::string& name) {
    std::string::size_type end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
        --end;
    // Needs both the digits and the semicolon: "a.txt;12" gives "a.txt", "a.txt;" and "file12"
    // come back whole, and ";5" becomes empty.
    if (end < name.size() && end > 0 && name[end - 1] == ';')
        return name.substr(0, end - 1);
    return name;
}

std::string KindTextForFileName(const std::string& utf8Name, bool folder) {
    return Platform::DescriptionOfMimeType(
        Platform::MimeTypeForFileName(NameWithoutVersion(utf8Name), folder));
}

std::string AliasKindText() {
    return Platform::DescriptionOfMimeType("inode/symlink");
}

SInt32 KindTokenForFileName(const std::string& utf8Name, bool folder) {
    return KindToken(KindTextForFileName(utf8Name, folder));
}

SInt32 AliasKindToken() {
    return KindToken(AliasKindText());
}

Utilities::Icon IconForFileName(const std::string& utf8Name, bool folder) {
    // Folders return before any lookup, so their name has no effect on the icon.
    if (folder)
        return Utilities::Icon(MakeFourCharCode("macs"), MakeFourCharCode("fldr"));
    auto description = std::make_shared<Utilities::IconDescription>();
    description->kind = Utilities::IconKind::theme;
    description->mimeType = Platform::MimeTypeForFileName(NameWithoutVersion(utf8Name), false);
    description->name = Platform::GenericIconNameOfMimeType(description->mimeType);
    return Utilities::Icon(std::move(description));
}

const Utilities::Icon& AliasBadgeIcon() {
    // Built on the first call and kept until exit, so the returned reference stays valid between
    // calls.
    static const Utilities::Icon badge(MakeFourCharCode("macs"), MakeFourCharCode("abdg"));
    return badge;
}
