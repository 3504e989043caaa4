#include "Utilities/ApplicationRef.h"

#include "Platform/FileManager.h"
#include "Platform/LaunchServices.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Exceptions64.h"

namespace Utilities {
namespace {

// 0 and '????' mean "no application".
bool IsNoSignature(OSType signature) {
    return signature == 0 || signature == 0x3F3F3F3F;
}

boost::optional<Platform::DesktopApplication> EntryOf(const FileRef& file) {
    return Platform::ApplicationForDesktopFile(file.GetPath());
}

boost::optional<ApplicationRef> ApplicationFor(const boost::optional<Platform::DesktopApplication>& entry) {
    if (!entry || entry->filePath.empty())
        return boost::none;
    boost::optional<FileRef> file;
    try {
        file.emplace(entry->filePath, false);
    } catch (const OSError&) {
        return boost::none; // gone since GIO read it
    }
    return ApplicationRef(*file->Get());
}

// The keys together first (an id and a signature must agree), then each alone.
boost::optional<ApplicationRef> FindApplication(OSType signature,
                                                const boost::optional<std::string>& bundleID,
                                                const boost::optional<std::string>& name) {
    boost::optional<std::string> signatureID;
    if (!IsNoSignature(signature))
        signatureID = Platform::DesktopIDForSignature(signature);
    if (bundleID && !bundleID->empty() && (!signatureID || *signatureID == *bundleID))
        if (auto application = ApplicationFor(Platform::ApplicationForID(*bundleID)))
            return application;
    if (signatureID)
        if (auto application = ApplicationFor(Platform::ApplicationForID(*signatureID)))
            return application;
    // A name alone is ambiguous here, so it is only used with the other keys; those failed.
    (void)name;
    return boost::none;
}

} // namespace

boost::optional<FileRef> ExistingFileRef(const FSRef& ref) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
        return boost::none;
    return FileRef(ref, false);
}

ApplicationRef::ApplicationRef(const FSRef& ref)
    : mFile([&ref] {
          boost::optional<FileRef> file = ExistingFileRef(ref);
          QUARN_ASSERT(file.is_initialized());
          return *file;
      }()),
      mSignature(0) {}

std::string ApplicationRef::GetName() const {
    if (mName)
        return *mName;
    boost::optional<FileRef> file = ExistingFileRef(*mFile.Get());
    if (!file)
        return std::string();
    boost::optional<Platform::DesktopApplication> entry = EntryOf(*file);
    mName = entry && !entry->name.empty() ? entry->name : file->GetDisplayName();
    return *mName;
}

std::string ApplicationRef::GetVersion() const {
    // A desktop entry carries no version of its application.
    return GetName();
}

std::string ApplicationRef::GetBundleID() const {
    if (mBundleID)
        return *mBundleID;
    boost::optional<FileRef> file = ExistingFileRef(*mFile.Get());
    if (!file)
        return std::string();
    boost::optional<Platform::DesktopApplication> entry = EntryOf(*file);
    if (!entry)
        return std::string();
    mBundleID = entry->id;
    return *mBundleID;
}

Icon ApplicationRef::GetIcon() const {
    static const Icon generic(0x6D616373 /* 'macs' */, 0x4150504C /* 'APPL' */);
    boost::optional<FileRef> file = ExistingFileRef(*mFile.Get());
    boost::optional<Platform::DesktopApplication> entry;
    if (file)
        entry = EntryOf(*file);
    if (!entry || entry->icon.empty())
        return generic;
    if (entry->icon[0] == '/') {
        // An image file of the entry's own, drawn as it is.
        auto description = std::make_shared<IconDescription>();
        description->kind = IconKind::bundleImage;
        description->name = entry->icon;
        return Icon(std::move(description));
    }
    return Icon::FromThemeName(entry->icon);
}

Whisper::MCFObject<CFDictionaryRef> ApplicationRef::GetInfoDictionary() const {
    boost::optional<FileRef> file = ExistingFileRef(*mFile.Get());
    boost::optional<Platform::DesktopApplication> entry;
    if (file)
        entry = EntryOf(*file);
    if (!entry)
        return Whisper::MCFObject<CFDictionaryRef>();
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
    Whisper::MCFObject<CFDictionaryRef> held(dictionary, true);
    const auto set = [dictionary](const char* key, const std::string& text) {
        CFStringRef value = MakeCFString(text);
        if (value)
            CFDictionarySetValue(dictionary, MakeCFString(key).get(), value.get());
    };
    set("CFBundleIdentifier", entry->id);
    set("CFBundleName", entry->name);
    set("CFBundleExecutable", entry->exec);
    Whisper::MCFObject<CFMutableArrayRef> types(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks),
                                                true);
    for (const std::string& type : entry->mimeTypes)
        if (CFStringRef value = MakeCFString(type))
            CFArrayAppendValue(types.Get(), value.get());
    CFDictionarySetValue(dictionary, MakeCFString("CFBundleDocumentTypes").get(), types.Get());
    return held;
}

pid_t ApplicationRef::Launch(const std::vector<std::string>& filePaths) const {
    return LaunchApplication(GetBundleID(), filePaths);
}

pid_t LaunchApplication(const std::string& desktopID, const std::vector<std::string>& filePaths,
                        std::string* errorMessage) {
    pid_t processID = 0;
    if (const OSStatus status = Platform::LaunchApplication(desktopID, filePaths, &processID, errorMessage))
        ThrowOSError(OSError(status));
    return processID;
}

bool ApplicationRef::operator==(const ApplicationRef& other) const {
    boost::optional<FileRef> mine = ExistingFileRef(*mFile.Get());
    boost::optional<FileRef> theirs = ExistingFileRef(*other.mFile.Get());
    if (mine && theirs)
        return *mine == *theirs;
    return !mine && !theirs;
}

bool ApplicationRef::IsSameApplication(const ApplicationRef& other) const {
    if (mSignature != 0 && mSignature == other.mSignature)
        return true;
    const std::string bundleID = GetBundleID();
    if (!bundleID.empty())
        return bundleID == other.GetBundleID();
    return false;
}

std::vector<ApplicationRef> ApplicationsForFile(const std::string& path) {
    std::vector<ApplicationRef> applications;
    for (const Platform::DesktopApplication& entry :
         Platform::ApplicationsForMimeType(Platform::MimeTypeForFile(path)))
        if (auto application = ApplicationFor(entry))
            applications.push_back(*application);
    return applications;
}

boost::optional<ApplicationRef> DefaultApplicationForFile(const std::string& path) {
    return ApplicationFor(Platform::DefaultApplicationForMimeType(Platform::MimeTypeForFile(path)));
}

LazyApplicationRef::LazyApplicationRef(OSType signature) {
    if (signature != 0)
        mSignature = signature;
}

LazyApplicationRef::LazyApplicationRef(OSType signature, const boost::optional<std::string>& bundleID,
                                       const boost::optional<std::string>& name)
    : mName(name), mBundleID(bundleID) {
    if (signature != 0)
        mSignature = signature;
}

LazyApplicationRef::LazyApplicationRef(const FSRef& ref) : mApplication(ApplicationRef(ref)) {}

LazyApplicationRef::LazyApplicationRef(const ApplicationRef& application) : mApplication(application) {}

boost::optional<OSType> LazyApplicationRef::GetSignature() {
    if (mApplication && mApplication->GetSignature() != 0)
        mSignature = mApplication->GetSignature();
    return mSignature;
}

boost::optional<std::string> LazyApplicationRef::GetBundleID() {
    if (mApplication)
        mBundleID = mApplication->GetBundleID();
    return mBundleID;
}

boost::optional<std::string> LazyApplicationRef::GetName() {
    if (mApplication)
        mName = mApplication->GetName();
    return mName;
}

boost::optional<ApplicationRef> LazyApplicationRef::Resolve() {
    if (mApplication) {
        if (ExistingFileRef(*mApplication->GetFile().Get()))
            return mApplication;
        mApplication.reset();
    }
    mApplication = FindApplication(mSignature.value_or(0), mBundleID, mName);
    return mApplication;
}

} // namespace Utilities
