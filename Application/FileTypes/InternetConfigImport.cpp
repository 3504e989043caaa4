#include "Application/FileTypes/InternetConfigImport.h"

#include <vector>

#include <boost/make_shared.hpp>

#include "Application/FileTypes/TypeSettings.h"
#include "Platform/LogFramework.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/TextConversions.h"

const char* const kInternetConfigTypePrefix = "com.ostrel.internetconfig.";

namespace {

constexpr size_t kFixedFieldsLength = 22;    // through the flags
constexpr UInt32 kNotTextFlag = 1 << 0;      // ICmap_binary
constexpr UInt32 kResourceForkFlag = 1 << 1; // ICmap_resource_fork
constexpr OSType kUnknownCode = MakeFourCharCode("????");

const char* const kDataIdentifier = "public.data";
const char* const kTextIdentifier = "public.text";
const char* const kResourcePreservingIdentifier = "com.ostrel.resource-preserving";

struct MapEntry {
    size_t mTotalLength;
    OSType mFileType;
    OSType mCreator;
    UInt32 mFlags;
    std::string mExtension;
    std::string mName;
};

[[noreturn]] void ThrowDamaged() {
    ThrowOSError(OSError(kInternetConfigDataError));
}

UInt32 Big16(const std::string& bytes, size_t at) {
    return UInt32(UInt8(bytes[at])) << 8 | UInt8(bytes[at + 1]);
}

UInt32 Big32(const std::string& bytes, size_t at) {
    return Big16(bytes, at) << 16 | Big16(bytes, at + 2);
}

// The Pascal string at position, which must end by end; position moves past it.
std::string PascalString(const std::string& bytes, size_t& position, size_t end) {
    if (position >= end || end - position - 1 < UInt8(bytes[position]))
        ThrowDamaged();
    const ConstStringPtr string = reinterpret_cast<ConstStringPtr>(bytes.data() + position);
    position += 1 + string[0];
    return UTF8FromPascalString(string);
}

// The entry at position, checked to lie whole within the bytes.
MapEntry ReadMapEntry(const std::string& bytes, size_t position) {
    if (bytes.size() - position < 2)
        ThrowDamaged();
    const SInt16 totalLength = SInt16(Big16(bytes, position));
    // A length of 0 or less would never move the walk on.
    if (totalLength <= 0 || size_t(totalLength) > bytes.size() - position ||
        size_t(totalLength) < kFixedFieldsLength)
        ThrowDamaged();
    const size_t end = position + size_t(totalLength);
    const size_t fixedLength = Big16(bytes, position + 2);
    if (fixedLength < kFixedFieldsLength || fixedLength > size_t(totalLength))
        ThrowDamaged();

    MapEntry entry;
    entry.mTotalLength = size_t(totalLength);
    entry.mFileType = Big32(bytes, position + 6);
    entry.mCreator = Big32(bytes, position + 10);
    entry.mFlags = Big32(bytes, position + 18);
    size_t at = position + fixedLength;
    entry.mExtension = PascalString(bytes, at, end);
    for (int unused = 0; unused < 3; ++unused) // creator's name, post-processor's name, MIME type
        PascalString(bytes, at, end);
    entry.mName = PascalString(bytes, at, end);
    return entry;
}

OSType KnownCode(OSType code) {
    return code == kUnknownCode ? 0 : code;
}

AbstractType MakeMappingType(const MapEntry& entry) {
    const std::string identifier = kInternetConfigTypePrefix + entry.mName;
    std::vector<std::string> extensions;
    if (!entry.mExtension.empty())
        extensions.push_back(
            LowerCaseTypeTag(entry.mExtension[0] == '.' ? entry.mExtension.substr(1) : entry.mExtension));
    std::vector<FileType> fileTypes;
    if (KnownCode(entry.mFileType) != 0)
        fileTypes.push_back(entry.mFileType);

    const char* const base = (entry.mFlags & kNotTextFlag) != 0 ? kDataIdentifier : kTextIdentifier;
    std::vector<LazyType> superTypes{LazyType(base)};
    AbstractType::Registry::AddImpliedMediaSuperTypes(identifier, extensions, fileTypes, superTypes);
    AbstractType::Registry::AddImpliedResourcePreservingSuperType(identifier, superTypes);

    TypeEntrySettings settings;
    settings.mOutgoingType = TypeSetting<LazyType>(
        kLevelInternetConfig,
        LazyType((entry.mFlags & kResourceForkFlag) != 0 ? kResourcePreservingIdentifier : base));
    settings.mApplication = TypeSetting<Utilities::LazyApplicationRef>(
        kLevelInternetConfig, Utilities::LazyApplicationRef(KnownCode(entry.mCreator)));
    return AbstractType(boost::make_shared<AbstractType::Impl>(kLevelInternetConfig, true, identifier,
                                                               superTypes, extensions, fileTypes, settings));
}

} // namespace

void ReadInternetConfigMappings(const std::string& mapping, AbstractType::TypeMap& layer) {
    for (size_t position = 0; position < mapping.size();) {
        const MapEntry entry = ReadMapEntry(mapping, position);
        const AbstractType type = MakeMappingType(entry);
        layer.erase(type.GetIdentifier());
        layer.emplace(type.GetIdentifier(), type);
        position += entry.mTotalLength;
    }
}

boost::optional<std::string> CopySystemInternetConfigMapping() {
    return boost::none;
}

AbstractType::Registry::LayerLoader MakeInternetConfigLayerLoader(InternetConfigMappingSource source) {
    return [source](AbstractType::TypeMap& layer) {
        const boost::optional<std::string> mapping = source();
        if (!mapping) {
            QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Info,
                      "File types: no InternetConfig \"Mapping\" preference; no mappings imported");
            return;
        }
        ReadInternetConfigMappings(*mapping, layer);
    };
}

void InstallInternetConfigImport() {
    AbstractType::Registry::SetLayerLoader(AbstractType::Registry::kInternetConfigLayer,
                                           MakeInternetConfigLayerLoader(CopySystemInternetConfigMapping));
}
