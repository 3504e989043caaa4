#include "Application/Shortcuts/LegacyRecordBridges.h"

#include <cstring>

#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/StringTable.h"
#include "Utilities/utility.h"

namespace {

// The kind codes both records use: 1 folder, 3 file, 4 alias, -1 not known; other codes tell
// nothing.
void SetKindFromCode(RemoteItemInfo& info, SInt16 code) {
    switch (code) {
    case kCodedFolder:
        info.SetFolder(true);
        break;
    case kCodedFile:
        info.SetFile(true);
        break;
    case kCodedAlias:
        info.SetAlias(true);
        break;
    case kCodedUndetermined:
        info.ClearKind();
        break;
    default:
        break;
    }
}

SInt16 CodeForKind(const RemoteItemInfo& info) {
    if (info.IsFolder())
        return kCodedFolder;
    if (info.IsFile())
        return kCodedFile;
    if (info.IsAlias())
        return kCodedAlias;
    return kCodedUndetermined;
}

// A record's date, 0 for none, and size, -1 for none.
void SetDateAndSize(RemoteItemInfo& info, SInt64 date, SInt64 size) {
    if (date != 0)
        info.SetModificationTime(UInt64(date - kMacSecondsOfUnixEpoch));
    if (size != -1)
        info.SetSize(UInt64(size));
}

SInt32 NameToken(const boost::optional<std::string>& name) {
    return name ? SInt32(string_table_intern(ListingNamesStringTable(), name->c_str())) : 0;
}

} // namespace

namespace Deprecated {

RemoteItemSpecPtr RemoteItemSpecForCurl(const curl& record) {
    const Utilities::TextEncodingList encodings(Utilities::encodingUTF8,
                                                Utilities::TextEncoding(PreferredEncoding.Get()),
                                                Utilities::encodingMacRoman);
    const SecurityOptionsPtr options = SecurityOptionsForLegacyAuth(record.method, record.protect);
    RemoteItemSpecPtr spec(new RemoteItemSpec(CurlURL(record), encodings, options.get_shared(), {}));
    RemoteItemInfo& info = *spec->GetInfo();
    SetKindFromCode(info, record.kind);
    SetDateAndSize(info, record.date, record.size);
    return spec;
}

curl CurlForRemoteItemSpec(const boost::shared_ptr<const RemoteItemSpec>& spec,
                           RemoteItemSpec::EIncludePassword includePassword) {
    QUARN_ASSERT(spec);
    curl record;
    const std::string name = spec->GetName();
    record.SetName((name.empty() ? spec->GetHost() : name).c_str());
    record.SetURL(
        spec->GetURL(Utilities::encodingUTF8, includePassword, RemoteItemSpec::kNoBrackets).c_str());
    LegacyAuthForSecurityOptions(spec->GetSecurityOptions(), record.method, record.protect);
    const Utilities::required_ptr<const RemoteItemInfo> info = spec->GetConstInfo();
    record.kind = CodeForKind(*info);
    // A shortcut of unknown kind to a login folder still opens as a folder.
    if (record.kind == kCodedUndetermined && spec->GetPath().empty())
        record.kind = kCodedFolder;
    if (boost::optional<UInt64> time = info->GetModificationTime())
        record.date = SInt64(*time) + kMacSecondsOfUnixEpoch;
    if (boost::optional<UInt64> size = info->GetSize())
        record.size = SInt64(*size);
    return record;
}

ItemAccessSpecPtr ItemAccessSpecForCurl(const curl& record) {
    SessionOptions options;
    options.SetRetries(UInt32(record.retries));
    return ItemAccessSpecPtr(new ItemAccessSpec(RemoteItemSpecForCurl(record), options));
}

curl CurlForItemAccessSpec(const ItemAccessSpec& spec, RemoteItemSpec::EIncludePassword includePassword) {
    curl record = CurlForRemoteItemSpec(spec.GetLocation(), includePassword);
    record.retries = spec.GetOptions().GetRetries();
    return record;
}

RemoteItemSpecPtr RemoteItemSpecForCodedFFname(const boost::shared_ptr<const RemoteItemSpec>& parent,
                                               const CodedFFname& entry) {
    QUARN_ASSERT(parent);
    RemoteItemSpecPtr spec(
        new RemoteItemSpec(parent, std::string(entry.name, strnlen(entry.name, sizeof entry.name))));
    SetInfoFromCodedFFname(spec, entry);
    return spec;
}

void SetInfoFromCodedFFname(const RemoteItemSpecPtr& spec, const CodedFFname& entry) {
    QUARN_ASSERT(spec);
    RemoteItemInfo& info = *spec->GetInfo();
    SetKindFromCode(info, entry.code);
    if (entry.permissions >= kPermissionsKnown)
        info.SetPermissions(entry.permissions & 0xFFFF);
    SetDateAndSize(info, entry.ldate, entry.size);
    if (const char* owner = string_table_get(ListingNamesStringTable(), UInt32(entry.ownerindex)))
        info.SetOwner(owner);
    if (const char* group = string_table_get(ListingNamesStringTable(), UInt32(entry.groupindex)))
        info.SetGroup(group);
}

CodedFFname CodedFFnameForRemoteItemSpec(const boost::shared_ptr<const RemoteItemSpec>& spec, bool wholeURL) {
    QUARN_ASSERT(spec);
    CodedFFname entry;
    std::string name;
    if (wholeURL)
        name = spec->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                            RemoteItemSpec::kNoBrackets);
    else if (spec->GetName().empty() && !spec->GetParentPath())
        name = "/";
    else
        name = spec->GetName();
    copy_cstring(entry.name, name.c_str(), sizeof entry.name);
    LegacyAuthForSecurityOptions(spec->GetSecurityOptions(), entry.authentication, entry.encrypt);

    const Utilities::required_ptr<const RemoteItemInfo> info = spec->GetConstInfo();
    entry.code = CodeForKind(*info);
    if (boost::optional<UInt16> permissions = info->GetPermissions())
        entry.permissions = *permissions | kPermissionsKnown;
    if (boost::optional<UInt64> time = info->GetModificationTime())
        entry.ldate = SInt64(*time) + kMacSecondsOfUnixEpoch;
    // A record's zero size is a size: an unknown one is -1, as the listings give it.
    const boost::optional<UInt64> size = info->GetSize();
    entry.size = size ? SInt64(*size) : -1;
    entry.ownerindex = NameToken(info->GetOwner());
    entry.groupindex = NameToken(info->GetGroup());
    return entry;
}

ItemAccessSpecPtr ItemAccessSpecForCodedFFname(const ItemAccessSpec& parent, const CodedFFname& entry) {
    return ItemAccessSpecPtr(
        new ItemAccessSpec(RemoteItemSpecForCodedFFname(parent.GetLocation(), entry), parent.GetOptions()));
}

CodedFFname CodedFFnameForItemAccessSpec(const ItemAccessSpec& spec, bool wholeURL) {
    return CodedFFnameForRemoteItemSpec(spec.GetLocation(), wholeURL);
}

} // namespace Deprecated
