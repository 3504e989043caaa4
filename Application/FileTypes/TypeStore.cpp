#include "Application/FileTypes/TypeStore.h"

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

#include "Application/FileTypes/TypeSettings.h"
#include "Application/Items/BundleInfo.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/LogFramework.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Utilities/Alias.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/TextConversions.h"

const char* const kTypesPreferenceKey = "Types v2";
const char* const kLegacyTypesPreferenceKey = "Types";
const char* const kShippedTypesInfoKey = "com.ostrel.Types";
const char* const kTypeAliasesInfoKey = "com.ostrel.TypeAliases";

namespace {

typedef Whisper::MCFObject<CFDictionaryRef> Dictionary;

// ---------------------------------------------------------------------------------------------
// Reading values

CFTypeRef ValueOf(CFDictionaryRef dictionary, const char* key) {
    return static_cast<CFTypeRef>(CFDictionaryGetValue(dictionary, Utilities::MakeCFString(key).get()));
}

// The value as a T, else "Cannot convert from ... to ...".
template <typename T> Whisper::MCFObject<T> Checked(CFTypeRef value) {
    return Whisper::MCFObject<T>(value, false);
}

std::string TextOf(CFTypeRef value) {
    return CFStringGetUTF8(Checked<CFStringRef>(value).Get());
}

std::vector<std::string> TextsOf(CFTypeRef value) {
    const Whisper::MCFObject<CFArrayRef> array = Checked<CFArrayRef>(value);
    std::vector<std::string> texts;
    const CFIndex count = CFArrayGetCount(array.Get());
    for (CFIndex index = 0; index < count; ++index)
        texts.push_back(TextOf(static_cast<CFTypeRef>(CFArrayGetValueAtIndex(array.Get(), index))));
    return texts;
}

boost::optional<std::string> OptionalText(CFDictionaryRef dictionary, const char* key) {
    const CFTypeRef value = ValueOf(dictionary, key);
    if (!value)
        return boost::none;
    return TextOf(value);
}

// A boolean, or a number that is true when not 0; anything else is no value.
boost::optional<bool> BooleanOf(CFTypeRef value) {
    const Whisper::MCFObject<CFBooleanRef> boolean = MakeCFBoolean(value);
    if (!boolean)
        return boost::none;
    return CFBooleanGetValue(boolean.Get()) != 0;
}

void ReadBoolean(CFDictionaryRef dictionary, const char* key, SInt32 level, TypeSetting<bool>& setting) {
    if (const boost::optional<bool> value = BooleanOf(ValueOf(dictionary, key)))
        setting = TypeSetting<bool>(level, *value);
}

const TransferMode& TransferModeNamed(const std::string& identifier) {
    const std::vector<TransferMode>& modes = GetTransferModes();
    const auto found = std::find_if(modes.begin(), modes.end(), [&](const TransferMode& mode) {
        return mode.GetIdentifier() == identifier;
    });
    // Checked here rather than by TransferMode::WithIdentifier's assertion: stored text is outside
    // input, and its entry is only skipped.
    if (found == modes.end())
        throw std::runtime_error("\"" + identifier + "\" names no transfer mode");
    return *found;
}

void LogSkippedEntry(const std::string& identifier, SInt32 level, const std::string& why) {
    const std::string table = level == kLevelShipped ? "the shipped table" : "the stored table";
    const std::string entry = identifier.empty() ? "an entry" : "the entry \"" + identifier + "\"";
    QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Warning,
              "File types: skipped " + entry + " of " + table + ": " + why);
}

// ---------------------------------------------------------------------------------------------
// Writing values

// Keeps the new object in the dictionary; the dictionary's retain is the only one left.
void SetOwned(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef owned) {
    if (!owned)
        ThrowIfMemOrResError(owned);
    CFDictionarySetValue(dictionary, Utilities::MakeCFString(key).get(), owned);
    CFRelease(owned);
}

CFTypeRef CreateString(const std::string& text) {
    const Utilities::CFStringRef string = Utilities::MakeCFString(text);
    if (!string)
        throw std::runtime_error("\"" + text + "\" is not UTF-8 text");
    return CFRetain(string.get());
}

CFTypeRef CreateNumber(SInt32 value) {
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
}

CFTypeRef CreateBoolean(bool value) {
    return CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse);
}

CFMutableArrayRef CreateArray() {
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}

CFMutableDictionaryRef CreateDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void AppendOwned(CFMutableArrayRef array, CFTypeRef owned) {
    CFArrayAppendValue(array, owned);
    CFRelease(owned);
}

// ---------------------------------------------------------------------------------------------
// The stores

// The stored table: "Types v2", else "Types"; a value that is not a dictionary counts as absent.
Dictionary CopyStoredTable(Platform::PreferencesDomain& domain) {
    for (const char* key : {kTypesPreferenceKey, kLegacyTypesPreferenceKey}) {
        const Whisper::MCFObject<CFTypeRef> value(domain.CopyValue(key));
        if (Dictionary table =
                Whisper::DynamicCFCast<CFDictionaryRef>(value.IsNull() ? nullptr : value.Get()))
            return table;
    }
    return Dictionary();
}

void LoadShippedLayer(AbstractType::TypeMap& layer) {
    // Missing: the null-result check's OSError; not a dictionary: "Cannot convert ...".
    const Whisper::MCFObject<CFTypeRef> value = CopyMainBundleInfoValue(kShippedTypesInfoKey);
    if (value.IsNull())
        ThrowIfMemOrResError(nullptr);
    const Dictionary table(value.Get(), false);
    ReadTypeSettings(layer, kLevelShipped, table.Get());
}

// The bundle's alias table: identifier to the identifier that stands for it. Anything but a
// dictionary is an empty table; an entry that is not a pair of strings is left out.
std::map<std::string, std::string> ShippedTypeAliases() {
    std::map<std::string, std::string> aliases;
    const Whisper::MCFObject<CFTypeRef> value = CopyMainBundleInfoValue(kTypeAliasesInfoKey);
    const Dictionary table = Whisper::DynamicCFCast<CFDictionaryRef>(value.IsNull() ? nullptr : value.Get());
    if (!table)
        return aliases;
    const CFIndex count = CFDictionaryGetCount(table.Get());
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(table.Get(), keys.data(), values.data());
    for (size_t index = 0; index < keys.size(); ++index) {
        const auto key = Whisper::DynamicCFCast<CFStringRef>(static_cast<CFTypeRef>(keys[index]));
        const auto target = Whisper::DynamicCFCast<CFStringRef>(static_cast<CFTypeRef>(values[index]));
        if (key && target)
            aliases[CFStringGetUTF8(key.Get())] = CFStringGetUTF8(target.Get());
    }
    return aliases;
}

DefaultUserTypes& DefaultUserTypesHook() {
    static DefaultUserTypes hook;
    return hook;
}

struct Installation {
    bool mInstalled = false;
    int mObserver = 0;
};

Installation& CurrentInstallation() {
    static Installation installation;
    return installation;
}

void StoreTypeEntry(Platform::PreferencesDomain& domain, const AbstractType& type) {
    const Dictionary stored = CopyStoredTable(domain);
    const Dictionary table(
        stored ? CFDictionaryCreateMutableCopy(nullptr, 0, stored.Get()) : CreateDictionary(), true);
    const Dictionary entry = WriteTypeSettings(type.GetImpl());
    const Utilities::CFStringRef key = Utilities::MakeCFString(type.GetIdentifier());
    if (!key)
        throw std::runtime_error("\"" + type.GetIdentifier() + "\" is not UTF-8 text");
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(table.Get()), key.get(), entry.Get());
    domain.SetValue(kTypesPreferenceKey, table.Get());
    // The domain logs why; the setter's caller learns of it, and the next synchronisation of the
    // domain writes the entry again.
    if (!domain.Synchronize())
        ThrowOSError(OSError(ioErr));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The format

AbstractType ReadTypeEntry(const std::string& identifier, SInt32 level, CFTypeRef value) {
    const Dictionary settings = Checked<CFDictionaryRef>(value);
    const CFDictionaryRef dictionary = settings.Get();

    const bool extrinsic = BooleanOf(ValueOf(dictionary, "Extrinsic")).value_or(false);
    boost::optional<std::vector<std::string>> extensions;
    if (const CFTypeRef list = ValueOf(dictionary, "Extensions"))
        extensions = TextsOf(list);
    boost::optional<std::vector<FileType>> fileTypes;
    if (const CFTypeRef list = ValueOf(dictionary, "FileTypes")) {
        fileTypes.emplace();
        for (const std::string& text : TextsOf(list))
            fileTypes->push_back(OSTypeFromString(text));
    }

    TypeEntrySettings entry;
    ReadBoolean(dictionary, "CanAutoDecode", level, entry.mCanAutoDecode);
    ReadBoolean(dictionary, "AutoDecode", level, entry.mAutoDecode);
    if (const CFTypeRef number = ValueOf(dictionary, "TransferAction")) {
        SInt32 action = 0;
        CFNumberGetValue(Checked<CFNumberRef>(number).Get(), kCFNumberSInt32Type, &action);
        if (action >= AbstractType::kTransferActionSave && action <= AbstractType::kTransferActionEdit)
            entry.mTransferAction =
                TypeSetting<AbstractType::ETransferAction>(level, AbstractType::ETransferAction(action));
    }
    ReadBoolean(dictionary, "AppendOutgoingExtension", level, entry.mAppendOutgoingExtension);
    if (const CFTypeRef mode = ValueOf(dictionary, "TransferMode"))
        entry.mTransferMode = TypeSetting<TransferMode>(level, TransferModeNamed(TextOf(mode)));
    if (const CFTypeRef outgoing = ValueOf(dictionary, "OutgoingType"))
        entry.mOutgoingType = TypeSetting<LazyType>(level, LazyType(TextOf(outgoing)));
    std::vector<LazyType> superTypes;
    if (const CFTypeRef list = ValueOf(dictionary, "SuperTypes")) {
        for (const std::string& superType : TextsOf(list))
            superTypes.emplace_back(superType);
    }
    for (auto role : {std::make_pair("Application", &TypeEntrySettings::mApplication),
                      std::make_pair("Editor", &TypeEntrySettings::mEditor)}) {
        if (const CFTypeRef reference = ValueOf(dictionary, role.first)) {
            const boost::optional<Utilities::LazyApplicationRef> application =
                ReadApplicationReference(Checked<CFDictionaryRef>(reference).Get());
            if (application)
                entry.*role.second = TypeSetting<Utilities::LazyApplicationRef>(level, *application);
        }
    }
    AbstractType::Registry::AddImpliedResourcePreservingSuperType(identifier, superTypes);

    if (extrinsic)
        return AbstractType(boost::make_shared<AbstractType::Impl>(level, identifier, entry));
    return AbstractType(boost::make_shared<AbstractType::Impl>(level, true, identifier, superTypes,
                                                               extensions, fileTypes, entry));
}

void ReadTypeSettings(AbstractType::TypeMap& layer, SInt32 level, CFDictionaryRef table) {
    const CFIndex count = CFDictionaryGetCount(table);
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(table, keys.data(), values.data());
    for (size_t index = 0; index < keys.size(); ++index) {
        std::string identifier;
        try {
            identifier = AbstractType::Registry::ResolveAlias(TextOf(static_cast<CFTypeRef>(keys[index])));
            AbstractType type = ReadTypeEntry(identifier, level, static_cast<CFTypeRef>(values[index]));
            layer.erase(identifier);
            layer.emplace(identifier, type);
        } catch (const std::exception& error) {
            LogSkippedEntry(identifier, level, error.what());
        }
    }
}

Whisper::MCFObject<CFDictionaryRef> WriteTypeSettings(AbstractType::Impl& type) {
    const Dictionary held(CreateDictionary(), true);
    const CFMutableDictionaryRef dictionary = const_cast<CFMutableDictionaryRef>(held.Get());
    const auto user = [](const auto& setting) { return setting.mLevel == kLevelUser && setting.mValue; };

    if (user(type.mAutoDecode))
        SetOwned(dictionary, "AutoDecode", CreateBoolean(*type.mAutoDecode.mValue));
    if (user(type.mTransferAction))
        SetOwned(dictionary, "TransferAction", CreateNumber(*type.mTransferAction.mValue));
    if (user(type.mAppendOutgoingExtension))
        SetOwned(dictionary, "AppendOutgoingExtension", CreateBoolean(*type.mAppendOutgoingExtension.mValue));
    if (user(type.mTransferMode))
        SetOwned(dictionary, "TransferMode", CreateString(type.mTransferMode.mValue->GetIdentifier()));
    if (user(type.mOutgoingType))
        SetOwned(dictionary, "OutgoingType", CreateString(type.mOutgoingType.mValue->GetIdentifier()));
    if (user(type.mApplication))
        CFDictionarySetValue(dictionary, Utilities::MakeCFString("Application").get(),
                             WriteApplicationReference(*type.mApplication.mValue).Get());
    if (user(type.mEditor))
        CFDictionarySetValue(dictionary, Utilities::MakeCFString("Editor").get(),
                             WriteApplicationReference(*type.mEditor.mValue).Get());

    if (type.mOrigin == kLevelUser || type.mOrigin == kLevelDynamic) {
        if (type.mExtensions) {
            const CFMutableArrayRef extensions = CreateArray();
            SetOwned(dictionary, "Extensions", extensions);
            for (const std::string& extension : *type.mExtensions)
                AppendOwned(extensions, CreateString(extension));
        }
        if (type.mFileTypes) {
            const CFMutableArrayRef fileTypes = CreateArray();
            SetOwned(dictionary, "FileTypes", fileTypes);
            for (FileType code : *type.mFileTypes) {
                // A code no stored text stands for is left out rather than make the file unwritable.
                if (const boost::optional<std::string> text = StoredCodeText(code))
                    AppendOwned(fileTypes, CreateString(*text));
            }
        }
        const CFMutableArrayRef superTypes = CreateArray();
        SetOwned(dictionary, "SuperTypes", superTypes);
        for (const LazyType& superType : type.GetSuperTypes())
            AppendOwned(superTypes, CreateString(superType.GetIdentifier()));
    } else {
        SetOwned(dictionary, "Extrinsic", CreateBoolean(true));
    }
    return held;
}

boost::optional<Utilities::LazyApplicationRef> ReadApplicationReference(CFDictionaryRef reference) {
    if (const CFTypeRef value = ValueOf(reference, "Alias")) {
        const Whisper::MCFObject<CFDataRef> data = Checked<CFDataRef>(value);
        std::istringstream stream(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.Get())),
                                              static_cast<size_t>(CFDataGetLength(data.Get()))));
        const Utilities::Alias alias = ReadStreamAlias(stream);
        if (const boost::optional<Utilities::FileRef> file = alias.Resolve())
            return Utilities::LazyApplicationRef(Utilities::ApplicationRef(*file->Get()));
    }
    const boost::optional<std::string> signature = OptionalText(reference, "Signature");
    const boost::optional<std::string> bundleID = OptionalText(reference, "BundleID");
    const boost::optional<std::string> name = OptionalText(reference, "Name");
    if (!signature && !bundleID && !name)
        return boost::none;
    return Utilities::LazyApplicationRef(signature ? OSTypeFromString(*signature) : 0, bundleID, name);
}

Whisper::MCFObject<CFDictionaryRef> WriteApplicationReference(Utilities::LazyApplicationRef reference) {
    const Dictionary held(CreateDictionary(), true);
    const CFMutableDictionaryRef dictionary = const_cast<CFMutableDictionaryRef>(held.Get());
    // The getters answer from the application when the reference has been resolved.
    if (const boost::optional<OSType> signature = reference.GetSignature()) {
        if (const boost::optional<std::string> text = StoredCodeText(*signature))
            SetOwned(dictionary, "Signature", CreateString(*text));
    }
    if (const boost::optional<std::string> bundleID = reference.GetBundleID())
        SetOwned(dictionary, "BundleID", CreateString(*bundleID));
    if (const boost::optional<std::string> name = reference.GetName())
        SetOwned(dictionary, "Name", CreateString(*name));
    return held;
}

boost::optional<std::string> StoredCodeText(OSType code) {
    std::string text = StringFromOSType(code);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (text.find('\0') != std::string::npos)
        return boost::none;
    return text;
}

// ---------------------------------------------------------------------------------------------
// The stores

void SetDefaultUserTypes(DefaultUserTypes add) {
    DefaultUserTypesHook() = std::move(add);
}

void AddDefaultUserTypes(AbstractType::TypeMap& layer) {
    if (DefaultUserTypesHook())
        DefaultUserTypesHook()(layer);
}

void InstallTypeStore() {
    InstallTypeStore(kApplicationID);
}

void InstallTypeStore(const std::string& domainName) {
    UninstallTypeStore();
    AbstractType::Registry::SetTypeAliases(ShippedTypeAliases());
    Platform::PreferencesDomain& domain = Platform::PreferencesDomain::Named(domainName);
    AbstractType::Registry::SetLayerLoader(AbstractType::Registry::kUserLayer,
                                           [&domain](AbstractType::TypeMap& layer) {
                                               AddDefaultUserTypes(layer);
                                               // Every load reads the table as it is on disk now, edited
                                               // outside the program or not; a failure is logged by the
                                               // domain, which then holds what it had.
                                               domain.Synchronize();
                                               if (const Dictionary table = CopyStoredTable(domain))
                                                   ReadTypeSettings(layer, kLevelUser, table.Get());
                                           });
    AbstractType::Registry::SetLayerLoader(AbstractType::Registry::kShippedLayer, LoadShippedLayer);
    Installation& installation = CurrentInstallation();
    installation.mObserver = AbstractType::Registry::AddSettingsObserver(
        [&domain](const AbstractType& type, bool) { StoreTypeEntry(domain, type); });
    installation.mInstalled = true;
}

void UninstallTypeStore() {
    Installation& installation = CurrentInstallation();
    if (!installation.mInstalled)
        return;
    AbstractType::Registry::RemoveSettingsObserver(installation.mObserver);
    AbstractType::Registry::SetLayerLoader(AbstractType::Registry::kUserLayer, nullptr);
    AbstractType::Registry::SetLayerLoader(AbstractType::Registry::kShippedLayer, nullptr);
    AbstractType::Registry::SetTypeAliases({});
    installation = Installation();
}
