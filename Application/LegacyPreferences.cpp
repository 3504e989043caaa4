#include "Application/LegacyPreferences.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "Application/StateRoutines.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/LogFramework.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/ResourceFile.h"
#include "Platform/SystemFolders.h"
#include "Utilities/CoreFoundation.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"

namespace {

constexpr SInt16 kLegacyFileNameID = 257;
constexpr SInt16 kOlderLegacyFileNameID = 261;
const char* const kDefaultLegacyFileName = "Quarn Prefs";
const char* const kUserLegacyFolderName = "legacy";
constexpr OSType kOldCreator = MakeFourCharCode("QRNH");
constexpr OSType kApplicationSignature = MakeFourCharCode("QRNh");

bool sMigrated = false;
boost::optional<Utilities::FileRef> sLegacyFile;
ResFileRefNum sLegacyResFile = kResFileNotOpened;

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

void CopyForksAndInfo(const Utilities::FileRef& from, const Utilities::FileRef& to) {
    FSCatalogInfo info;
    ThrowIfFailed(FSGetCatalogInfo(from.Get(),
                                   kFSCatInfoDataSizes | kFSCatInfoRsrcSizes | kFSCatInfoFinderInfo, &info,
                                   nullptr, nullptr, nullptr));
    if (info.dataLogicalSize)
        Utilities::OpenFork(to, fsWrPerm, false).Write(ReadFork(from, false));
    if (info.rsrcLogicalSize) {
        HFSUniStr255 forkName;
        ThrowIfFailed(FSGetResourceForkName(&forkName));
        const OSErr made = FSCreateResourceFork(to.Get(), forkName.length, forkName.unicode, 0);
        if (made != errFSForkExists)
            ThrowIfFailed(made);
        Utilities::OpenFork(to, fsWrPerm, true).Write(ReadFork(from, true));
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
        CopyForksAndInfo(file, *copy);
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
    }
}

boost::optional<Utilities::FileRef> LegacyPreferencesFile() {
    return sLegacyFile;
}
