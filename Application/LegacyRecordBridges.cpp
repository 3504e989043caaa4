#include "Application/LegacyRecordBridges.h"

#include "Utilities/Preferences.h"

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr SInt64 kMacEpochOffset = 2082844800;

} // namespace

namespace Deprecated {

RemoteItemSpecPtr RemoteItemSpecForCurl(const curl& record) {
    const Utilities::TextEncodingList encodings(Utilities::encodingUTF8,
                                                Utilities::TextEncoding(PreferredEncoding.Get()),
                                                Utilities::encodingMacRoman);
    const SecurityOptionsPtr options = SecurityOptionsForLegacyAuth(record.method, record.protect);
    RemoteItemSpecPtr spec(new RemoteItemSpec(CurlURL(record), encodings, options.get_shared(), {}));
    RemoteItemInfo& info = *spec->GetInfo();
    switch (record.kind) {
    case 1:
        info.SetFolder(true);
        break;
    case 3:
        info.SetFile(true);
        break;
    case 4:
        info.SetAlias(true);
        break;
    case -1:
        info.ClearKind();
        break;
    default:
        break;
    }
    if (record.date != 0)
        info.SetModificationTime(UInt64(record.date - kMacEpochOffset));
    if (record.size != -1)
        info.SetSize(UInt64(record.size));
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
    if (info->IsFolder())
        record.kind = 1;
    else if (info->IsFile())
        record.kind = 3;
    else if (info->IsAlias())
        record.kind = 4;
    else
        record.kind = spec->GetPath().empty() ? 1 : -1;
    if (boost::optional<UInt64> time = info->GetModificationTime())
        record.date = SInt64(*time) + kMacEpochOffset;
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

} // namespace Deprecated
