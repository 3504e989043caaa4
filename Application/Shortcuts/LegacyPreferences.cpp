#include "Application/Shortcuts/LegacyPreferences.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <sys/stat.h>

#include "Application/Items/LaunchValues.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/LogFramework.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/ResourceFile.h"
#include "Platform/SystemFolders.h"
#include "Utilities/CFHolders.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Localize.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/UserAction.h"

namespace {

constexpr SInt16 kLegacyFileNameID = 257;
constexpr SInt16 kOlderLegacyFileNameID = 261;
const char* const kDefaultLegacyFileName = "Quarn Prefs";
const char* const kUserLegacyFolderName = "legacy";
// ProxyPassword's resources in the legacy file: in the clear, and scrambled.
constexpr SInt16 kLegacyProxyPasswordID = 102;
constexpr SInt16 kScrambledLegacyProxyPasswordID = 69;
constexpr OSType kOldCreator = MakeFourCharCode("QRNH");
constexpr OSType kApplicationSignature = MakeFourCharCode("QRNh");

bool sMigrated = false;
boost::optional<Utilities::FileRef> sLegacyFile;
ResFileRefNum sLegacyResFile = kResFileNotOpened;
bool sRemoveLegacyProxyPassword = false;

boost::optional<std::string> ApplicationString(SInt16 id) {
    StringHandle string = GetString(id);
    if (!string)
        return boost::none;
    const unsigned char* pascal = *string;
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// The file of that name in the folder, opened and remembered.
bool OpenLegacyFile(const Utilities::FileRef& folder, const std::string& name) {
    boost::optional<Utilities::FileRef> file = folder.FindChild(name);
    if (!file || !file->IsFile())
        return false;
    const ResFileRefNum refNum = FSOpenResFile(file->Get(), fsRdWrPerm);
    if (refNum == kResFileNotOpened)
        return false;
    sLegacyFile = file;
    sLegacyResFile = refNum;
    return true;
}

std::string ReadFork(const Utilities::FileRef& file, bool resourceFork) {
    Utilities::OpenFork fork(file, fsRdPerm, resourceFork);
    std::string bytes(size_t(fork.GetSize()), '\0');
    if (!bytes.empty())
        fork.Read(&bytes[0], bytes.size());
    return bytes;
}

void ThrowIfFailed(OSErr status) {
    if (status != noErr)
        ThrowOSError(OSError(status));
}

// The data fork, the resource fork (or the one given) and the Finder information of one file
// written into another, new one.
void CopyFileInto(const Utilities::FileRef& from, const Utilities::FileRef& to,
                  const boost::optional<std::string>& resourceFork = boost::none) {
    FSCatalogInfo info;
    ThrowIfFailed(FSGetCatalogInfo(from.Get(),
                                   kFSCatInfoDataSizes | kFSCatInfoRsrcSizes | kFSCatInfoFinderInfo, &info,
                                   nullptr, nullptr, nullptr));
    if (info.dataLogicalSize)
        Utilities::OpenFork(to, fsWrPerm, false).Write(ReadFork(from, false));
    const std::string resources = resourceFork           ? *resourceFork
                                  : info.rsrcLogicalSize ? ReadFork(from, true)
                                                         : "";
    if (!resources.empty()) {
        HFSUniStr255 forkName;
        ThrowIfFailed(FSGetResourceForkName(&forkName));
        const OSErr made = FSCreateResourceFork(to.Get(), forkName.length, forkName.unicode, 0);
        if (made != errFSForkExists)
            ThrowIfFailed(made);
        Utilities::OpenFork(to, fsWrPerm, true).Write(resources);
    }
    ThrowIfFailed(FSSetCatalogInfo(to.Get(), kFSCatInfoFinderInfo, &info));
}

// A copy of the file under its name in the folder; none when the folder holds an item of that
// name (it is never replaced) or the copy fails, in which case what was made of it is removed.
boost::optional<Utilities::FileRef>
CopyLegacyFile(const Utilities::FileRef& file, const Utilities::FileRef& folder, const std::string& name) {
    if (folder.FindChild(name))
        return boost::none;
    boost::optional<Utilities::FileRef> copy;
    try {
        copy = folder.Create(name);
        CopyFileInto(file, *copy);
        return copy;
    } catch (const std::exception&) {
        if (copy)
            FSDeleteObject(copy->Get());
        return boost::none;
    }
}

bool FindAndOpenLegacyFile() {
    const std::string name = LegacyPreferencesFileName();
    const boost::optional<Utilities::FileRef> userFolder = UserLegacyPreferencesFolder(false);
    if (userFolder && OpenLegacyFile(*userFolder, name))
        return true;
    if (const boost::optional<std::string> older = OlderLegacyPreferencesFileName()) {
        if (userFolder && OpenLegacyFile(*userFolder, *older)) {
            try {
                sLegacyFile->Rename(name);
            } catch (const std::exception&) {
                // Used under its older name.
            }
            return true;
        }
    }
    const boost::optional<Utilities::FileRef> computerFolder = ComputerLegacyPreferencesFolder();
    if (!computerFolder)
        return false;
    const boost::optional<Utilities::FileRef> shared = computerFolder->FindChild(name);
    if (!shared)
        return false;
    boost::optional<Utilities::FileRef> resolved;
    try {
        resolved = Utilities::FileRef(*shared->Get(), true);
    } catch (const std::exception&) {
        return false;
    }
    if (!resolved->IsFile())
        return false;
    const boost::optional<Utilities::FileRef> targetFolder = UserLegacyPreferencesFolder(true);
    if (!targetFolder)
        return false;
    const boost::optional<Utilities::FileRef> copy = CopyLegacyFile(*resolved, *targetFolder, name);
    if (!copy)
        return false;
    sLegacyFile = copy;
    const ResFileRefNum refNum = FSOpenResFile(copy->Get(), fsRdWrPerm);
    if (refNum == kResFileNotOpened)
        return false;
    sLegacyResFile = refNum;
    return true;
}

void UpdateCreator(const Utilities::FileRef& file) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(file.Get(), kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return;
    FileInfo finderInfo;
    std::memcpy(&finderInfo, info.finderInfo, sizeof finderInfo);
    if (finderInfo.fileCreator != kOldCreator)
        return;
    finderInfo.fileCreator = kApplicationSignature;
    std::memcpy(info.finderInfo, &finderInfo, sizeof finderInfo);
    FSSetCatalogInfo(file.Get(), kFSCatInfoFinderInfo, &info);
}

bool IsLegacyProxyPassword(const Platform::ResourceFile::Resource& resource) {
    return resource.type == kPREF &&
           (resource.id == kLegacyProxyPasswordID || resource.id == kScrambledLegacyProxyPasswordID);
}

// Whether the open legacy file holds the proxy password.
bool HoldsLegacyProxyPassword() {
    return Get1Resource(kPREF, kLegacyProxyPasswordID) ||
           Get1Resource(kPREF, kScrambledLegacyProxyPasswordID);
}

// The legacy file without its proxy password: a new file beside it, written whole, replaces it, so
// that a failure leaves the file as it was.
void RemoveLegacyProxyPassword(Utilities::FileRef& file) {
    Platform::ResourceFile contents;
    if (contents.Read(ReadFork(file, true)) != noErr)
        return;
    std::vector<Platform::ResourceFile::Resource> kept;
    for (const Platform::ResourceFile::Resource& resource : contents.Resources())
        if (!IsLegacyProxyPassword(resource))
            kept.push_back(resource);
    const Utilities::FileRef folder = file.GetParent();
    boost::optional<Utilities::FileRef> replacement;
    try {
        replacement = folder.Create(Utilities::FirstUnusedNumberedName(folder, file.GetName()));
        CopyFileInto(file, *replacement, Platform::WriteResourceFork(kept));
        Utilities::ReplaceItem(file, *replacement);
    } catch (const std::exception& error) {
        if (replacement)
            FSDeleteObject(replacement->Get());
        QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Warning,
                  std::string("Legacy preferences: the proxy password was not removed from the file: ") +
                      error.what());
    }
}

void LoadPreferences() {
    if (sLegacyResFile == kResFileNotOpened) {
        try {
            PreferenceBase::LoadAll();
        } catch (...) {
            ErrorCodeFromCurrentException();
        }
        return;
    }
    // Each step is tried whatever the one before it did: a value adopted before a failure is still
    // saved, and one that could not be saved stays changed for the save at termination.
    try {
        PreferenceBase::ReloadAndAdoptAll();
    } catch (...) {
        ErrorCodeFromCurrentException();
    }
    try {
        PreferenceBase::SaveAll();
    } catch (...) {
        ErrorCodeFromCurrentException();
    }
    if (!CFPreferencesAppSynchronize(Utilities::MakeCFString(kApplicationID).get()))
        QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Warning,
                  "Legacy preferences: the preferences file could not be written");
    // Once the keychain holds the proxy password, the legacy file's copy goes: left there it would
    // come back whenever the user cleared the password (which deletes the keychain's item).
    if (HoldsLegacyProxyPassword()) {
        try {
            sRemoveLegacyProxyPassword = bool(SecretPreferenceStorage("ProxyPassword").Read());
        } catch (...) {
            ErrorCodeFromCurrentException();
        }
    }
}

} // namespace

std::string LegacyPreferencesFileName() {
    return ApplicationString(kLegacyFileNameID).value_or(kDefaultLegacyFileName);
}

boost::optional<std::string> OlderLegacyPreferencesFileName() {
    return ApplicationString(kOlderLegacyFileNameID);
}

boost::optional<Utilities::FileRef> UserLegacyPreferencesFolder(bool create) {
    const boost::optional<Utilities::FileRef> preferences =
        Utilities::TryFindFolder(kUserDomain, kPreferencesFolderType, create);
    if (!preferences)
        return boost::none;
    if (boost::optional<Utilities::FileRef> folder = preferences->FindChild(kUserLegacyFolderName))
        return folder;
    if (!create)
        return boost::none;
    try {
        return preferences->CreateFolder(kUserLegacyFolderName);
    } catch (const std::exception&) {
        return boost::none;
    }
}

boost::optional<Utilities::FileRef> ComputerLegacyPreferencesFolder() {
    // The first folder of the list; an empty or relative entry is not one (the XDG rule).
    std::string base = "/etc/xdg";
    if (const char* dirs = getenv("XDG_CONFIG_DIRS")) {
        const std::string list(dirs);
        const std::string first = list.substr(0, list.find(':'));
        if (!first.empty() && first[0] == '/')
            base = first;
    }
    // Most systems have none: looked for first, so that its absence costs no exception.
    struct stat status;
    if (lstat((base + "/quarn").c_str(), &status) != 0)
        return boost::none;
    try {
        Utilities::FileRef folder(base + "/quarn", true);
        if (!folder.IsFile())
            return folder;
    } catch (const std::exception&) {
        // No such folder.
    }
    return boost::none;
}

void open_legacy_preferences() {
    if (sMigrated)
        return;
    sMigrated = true;

    if (FindAndOpenLegacyFile())
        UpdateCreator(*sLegacyFile);
    LoadPreferences();
    set_direct_transfers_allowed(FancyTransfers.Get());
    if (sLegacyResFile != kResFileNotOpened) {
        CloseResFile(sLegacyResFile);
        sLegacyResFile = kResFileNotOpened;
        if (sRemoveLegacyProxyPassword)
            RemoveLegacyProxyPassword(*sLegacyFile);
    }
}

boost::optional<Utilities::FileRef> LegacyPreferencesFile() {
    return sLegacyFile;
}

void ForgetLegacyPreferencesForTesting() {
    if (sLegacyResFile != kResFileNotOpened)
        CloseResFile(sLegacyResFile);
    sLegacyResFile = kResFileNotOpened;
    sLegacyFile = boost::none;
    sRemoveLegacyProxyPassword = false;
    sMigrated = false;
}

OSStatus SavePreferencesWithAlert() {
    OSStatus status = noErr;
    try {
        PreferenceBase::SaveAll();
        // What was saved is only in memory until the domain's file is written: a file that could
        // not be written is a failed save, not a successful one.
        if (!CFPreferencesAppSynchronize(Utilities::MakeCFString(kApplicationID).get()))
            ThrowOSError(OSError(ioErr));
    } catch (...) {
        status = ErrorCodeFromCurrentException();
    }
    if (status == noErr)
        return status;
    try {
        const UserActionScope action(
            UserAction(Localize("Preferences could not be saved", "Saving Preferences error message")));
        error_alert(status, nullptr);
    } catch (...) {
        LogCurrentException();
    }
    return status;
}
