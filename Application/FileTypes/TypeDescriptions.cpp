#include "Application/FileTypes/TypeDescriptions.h"

#include <map>
#include <memory>

#include "Application/Items/BundleInfo.h"
#include "Platform/LaunchServices.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"

namespace {

const OSType kStuffItIconCreator = 0x51524954; // 'QRIT'

struct StuffItEntry {
    boost::optional<std::string> mName;
    boost::optional<std::string> mIcon;
};
typedef std::map<std::string, StuffItEntry> StuffItTable;

boost::optional<std::string> TextValue(CFDictionaryRef dictionary, const char* key) {
    const auto value =
        static_cast<CFTypeRef>(CFDictionaryGetValue(dictionary, Utilities::MakeCFString(key).get()));
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return boost::none;
    return CFStringToStdString(static_cast<CFStringRef>(value));
}

// Empty when the bundle holds no table (the look-up logs it): archive types then take their
// descriptions and icons from the system. Entries that are not dictionaries are left out.
StuffItTable ReadStuffItTable() {
    const Whisper::MCFObject<CFTypeRef> value = CopyMainBundleInfoDictionary("com.ostrel.Quarn.StuffItTypes");
    if (value.IsNull())
        return StuffItTable();
    const auto dictionary = static_cast<CFDictionaryRef>(value.Get());
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(count), values(count);
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    StuffItTable table;
    for (CFIndex index = 0; index < count; ++index) {
        const auto key = static_cast<CFTypeRef>(keys[index]);
        const auto entry = static_cast<CFTypeRef>(values[index]);
        if (CFGetTypeID(key) != CFStringGetTypeID() || CFGetTypeID(entry) != CFDictionaryGetTypeID())
            continue;
        table[CFStringToStdString(static_cast<CFStringRef>(key))] =
            StuffItEntry{TextValue(static_cast<CFDictionaryRef>(entry), "Name"),
                         TextValue(static_cast<CFDictionaryRef>(entry), "Icon")};
    }
    return table;
}

// Each operation keeps its own copy of the table, read at its first need.
const StuffItTable& StuffItTypes(boost::optional<StuffItTable>& table) {
    if (!table)
        table = ReadStuffItTable();
    return *table;
}

std::string ProbeExtension(const boost::optional<std::vector<std::string>>& extensions) {
    return extensions && !extensions->empty() ? extensions->front() : std::string();
}

// The MIME type of an item of the type named with the extension.
std::string ProbeMimeType(const std::string& extension, bool isDirectory) {
    return Platform::MimeTypeForFileName(extension.empty() ? "probe" : "probe." + extension, isDirectory);
}

} // namespace

std::string
AbstractType::Registry::LoadTypeDescription(const std::string& identifier,
                                            const boost::optional<std::vector<std::string>>& extensions,
                                            const boost::optional<Utilities::ApplicationRef>& application,
                                            const boost::optional<std::vector<FileType>>& fileTypes,
                                            bool isDirectory, bool isAlias, bool isStuffItDecodable) {
    (void)identifier;
    (void)application;
    (void)fileTypes;
    static boost::optional<StuffItTable> stuffItTypes;
    if (isStuffItDecodable && extensions) {
        const StuffItTable& table = StuffItTypes(stuffItTypes);
        for (const std::string& extension : *extensions) {
            const auto found = table.find(extension);
            if (found != table.end())
                return found->second.mName.value_or(std::string());
        }
    }
    if (isAlias)
        return Localize("Alias", "File kind for aliases");
    return Platform::DescriptionOfMimeType(ProbeMimeType(ProbeExtension(extensions), isDirectory));
}

Utilities::Icon AbstractType::Registry::LoadTypeIcon(
    const std::string& identifier, const boost::optional<std::vector<std::string>>& extensions,
    const boost::optional<Utilities::ApplicationRef>& application,
    const boost::optional<std::vector<FileType>>& fileTypes, bool isDirectory, bool isStuffItDecodable) {
    (void)application;
    (void)fileTypes;
    static boost::optional<StuffItTable> stuffItTypes;
    static std::map<std::string, Utilities::Icon> stuffItIcons;
    if (isStuffItDecodable && extensions) {
        const StuffItTable& table = StuffItTypes(stuffItTypes);
        for (const std::string& extension : *extensions) {
            const auto cached = stuffItIcons.find(extension);
            if (cached != stuffItIcons.end())
                return cached->second;
            const auto found = table.find(extension);
            if (found == table.end() || !found->second.mIcon)
                continue;
            try {
                // Registered under the number of icons before it.
                const Utilities::Icon icon = Utilities::Icon::FromBundleResource(
                    kStuffItIconCreator, OSType(stuffItIcons.size()), *found->second.mIcon);
                stuffItIcons.emplace(extension, icon);
                return icon;
            } catch (const OSError&) {
                // No such image: as if the entry had none.
            }
        }
    }
    if (identifier == "com.apple.application-file" || identifier == "com.apple.application-bundle")
        return Utilities::Icon(0x6D616373 /* 'macs' */, 0x4150504C /* 'APPL' */);
    const std::string mimeType = ProbeMimeType(ProbeExtension(extensions), isDirectory);
    auto description = std::make_shared<Utilities::IconDescription>();
    description->kind = Utilities::IconKind::theme;
    description->name = Platform::GenericIconNameOfMimeType(mimeType);
    description->mimeType = mimeType;
    return Utilities::Icon(std::move(description));
}
