#include "Application/Items/BundleInfo.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "Platform/ApplicationBundle.h"
#include "Platform/LogFramework.h"
#include "Platform/PropertyList.h"
#include "Utilities/CFHolders.h"

Whisper::MCFObject<CFTypeRef> CopyMainBundleInfoValue(const std::string& key) {
    const std::shared_ptr<const Platform::Bundle> bundle = Platform::Bundle::Main();
    if (!bundle)
        return Whisper::MCFObject<CFTypeRef>();
    std::ifstream file(bundle->ResourcesPath() + "/Info.plist", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return Whisper::MCFObject<CFTypeRef>();
    const Whisper::MCFObject<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())), true);
    const Whisper::MCFObject<CFTypeRef> info(
        CFPropertyListCreateWithData(nullptr, data.Get(), kCFPropertyListImmutable, nullptr, nullptr), true);
    if (!info.Get() || CFGetTypeID(info.Get()) != CFDictionaryGetTypeID())
        return Whisper::MCFObject<CFTypeRef>();
    const void* value =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(info.Get()), Utilities::MakeCFString(key).get());
    return Whisper::MCFObject<CFTypeRef>(static_cast<CFTypeRef>(value), false);
}

Whisper::MCFObject<CFTypeRef> CopyMainBundleInfoDictionary(const std::string& key) {
    Whisper::MCFObject<CFTypeRef> value = CopyMainBundleInfoValue(key);
    if (!value.IsNull() && CFGetTypeID(value.Get()) == CFDictionaryGetTypeID())
        return value;
    QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Warning,
              "The application's information " +
                  std::string(value.IsNull() ? "lacks the key" : "holds no table") + " under \"" + key +
                  "\": its defaults are used");
    return Whisper::MCFObject<CFTypeRef>();
}
