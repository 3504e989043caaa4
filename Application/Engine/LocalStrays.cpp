#include "Application/Engine/LocalStrays.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Application/Engine/FolderWalk.h"
#include "Application/Engine/StrayDoubts.h"
#include "Application/Status/TransferPreflight.h"
#include "Application/Status/TransferSpec.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/Trash.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferNames.h"
#include "Utilities/utility.h"

namespace {

constexpr UInt16 kIsInvisible = 0x4000;
constexpr FSCatalogInfoBitmap kStrayInfo = kFSCatInfoNodeFlags | kFSCatInfoContentMod | kFSCatInfoFinderInfo;
// A remote name may be the percent form of the local one: three bytes for each.
constexpr size_t kRemoteNameBufferSize = 3 * kFSRefNameBufferSize;

const char* KindWord(bool isFolder) {
    return isFolder ? "folder" : "file";
}

bool is_invisible(const FSCatalogInfo& info) {
    // Files and folders keep their Finder flags at the same offset of the Finder information.
    UInt16 flags;
    std::memcpy(&flags, info.finderInfo + offsetof(FileInfo, finderFlags), sizeof flags);
    return (flags & kIsInvisible) != 0;
}

bool has_counterpart(TransferWindow* w, const char* localName, bool isFolder) {
    std::vector<char> remote(kRemoteNameBufferSize);
    copy_cstring(remote.data(), localName, remote.size());
    make_remote_name_c(remote.data(), remote.size(), GetServerType(w));
    const CodedFFnameList& listing = *w->command.request.names;
    if (listing.Find(remote.data(), false) > 0)
        return true;
    if (isFolder)
        return false;
    // A MacBinary or BinHex file on the server is kept here decoded, under the name without that
    // extension.
    return listing.Find(AddExtension(remote.data(), "bin").c_str(), false) > 0 ||
           listing.Find(AddExtension(remote.data(), "hqx").c_str(), false) > 0;
}

// The transferring pass: the stray that the counting pass queued.
OSErr delete_queued_stray(TransferWindow* w) {
    const boost::shared_ptr<TransferSpec> spec = w->mAnnex->mCurTransferSpec;
    if (!spec || !spec->IsStray() || !spec->GetLocalRef(0))
        return noErr;
    const FSRef* item = spec->GetLocalRef(0);
    const char* kind = KindWord(spec->IsStrayFolder());
    char name[kFSRefNameBufferSize];
    if (OSErr status = get_fsref_name(item, name))
        tprintf("get_fspec_name() error %d for local stray %s\n", status, kind);
    else
        tprintf("Deleting local stray %s %s\n", kind, name);
    if (OSErr status = trash_local_stray(item)) {
        tprintf("TrashItem() error %d deleting local stray\n", status);
        return status;
    }
    return noErr;
}

struct LocalStray {
    FSRef item;
    bool isFolder;
    SInt64 date;
    std::string name;
};

// One item of the folder: remembered in strays, or kept. A non-zero result ends the read.
OSErr consider_item(TransferWindow* w, const FSRef& item, const FSCatalogInfo& info,
                    std::vector<LocalStray>& strays) {
    if (is_invisible(info))
        return noErr;
    const bool isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    char name[kFSRefNameBufferSize];
    if (OSErr status = get_fsref_name(&item, name))
        // Gone since the folder was read: nothing to delete.
        return status == fnfErr ? OSErr(noErr) : status;
    if (!has_counterpart(w, name, isFolder))
        strays.push_back({item, isFolder, UTCDateTimeToMacSeconds(info.contentModDate), name});
    return noErr;
}

} // namespace

OSErr trash_local_stray(const FSRef* item) {
    return OSErr(FSMoveObjectToTrashSync(item, nullptr, kFSFileOperationDefaultOptions));
}

OSErr delete_local_strays(TransferWindow* w) {
    if (w->command.did_preflight)
        return delete_queued_stray(w);
    if (w->command.is_preflight && w->location.missing_local_depth != 0)
        return noErr;
    FSIterator iterator = nullptr;
    if (OSErr status = FSOpenIterator(&w->command.local_folder, kFSIterateFlat, &iterator))
        return status;
    // Nothing moves until the whole folder has been read.
    std::vector<LocalStray> strays;
    OSErr result = noErr;
    for (;;) {
        FSCatalogInfo info;
        FSRef item;
        UInt32 found = 0;
        const OSErr status =
            FSGetCatalogInfoBulk(iterator, 1, &found, nullptr, kStrayInfo, &info, &item, nullptr, nullptr);
        if (found == 1 && (result = consider_item(w, item, info, strays)) != noErr)
            break;
        if (status == errFSNoMoreItems || (status == noErr && found == 0))
            break;
        if (status != noErr) {
            result = status;
            break;
        }
    }
    FSCloseIterator(iterator);
    if (result != noErr)
        return result;

    // Every local item that is not listed is a stray: the listing must be one to trust, or the user
    // must agree at the run's end.
    if (strays.empty())
        return noErr;
    switch (judge_stray_listing(w->command, true, describe_fsref(&w->command.local_folder))) {
    case StrayListing::Refused:
        return noErr;
    case StrayListing::Doubted: {
        std::vector<FSRef> items;
        for (const LocalStray& stray : strays)
            items.push_back(stray.item);
        doubt_local_strays(w, w->command.local_folder, items);
        return noErr;
    }
    case StrayListing::Trusted:
        break;
    }
    for (const LocalStray& stray : strays) {
        if (w->command.is_preflight) {
            tprintf("Queuing local stray %s %s for deletion\n", KindWord(stray.isFolder), stray.name.c_str());
            w->mAnnex->preflight.PushBack(
                TransferSpec::NewLocalStray(stray.item, stray.isFolder, stray.date));
        } else {
            tprintf("Deleting local stray %s %s\n", KindWord(stray.isFolder), stray.name.c_str());
        }
    }
    if (!w->command.is_preflight)
        for (const LocalStray& stray : strays)
            if (OSErr status = trash_local_stray(&stray.item))
                tprintf("TrashItem error %d deleting %s\n", status, describe_fsref(&stray.item).c_str());
    return noErr;
}
