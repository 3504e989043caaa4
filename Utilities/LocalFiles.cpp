/*
 * Works on local files and folders through FSRefs: it creates, finds, dates, names, compares and
 * trashes them, reads and writes their forks, and keeps the program's temporary items. Functions
 * that return OSErr and call code that may throw turn the exception into a status before it
 * leaves. Files and folders are created through one loop that settles name clashes. Temporary
 * items live below one private folder, and deletion accepts an item only by its place below that
 * same folder. The buffered fork writer keeps its state with the caller and needs a last call with
 * flush set to bring out the remaining bytes.
 */
#include "Utilities/LocalFiles.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Platform/SystemFolders.h"
#include "Platform/Trash.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/MacTime.h"
#include "Utilities/TextConversions.h"
#include "Utilities/utility.h"

namespace {

const char kApplicationFolderName[] = "com.ostrel.Quarn";
// Creation and deletion share this text: delete_temporary_item accepts a holding folder only when
// its name begins with it, so a numbered name must keep it in front.
const char kTemporaryFolderName[] = "Quarn Temporary Folder";
// sizeof counts the terminating zero, which must stay out of the prefix comparison.
constexpr size_t kTemporaryFolderNameLength = sizeof kTemporaryFolderName - 1;
constexpr SInt64 kLargestDate = 0xFFFFFFFFFFFFLL; // what the 48 bits of a UTCDateTime hold
constexpr size_t kCompareChunk = 131072;

// The status of the exception being handled, which a status-style caller returns.
OSErr StatusFromCurrentException() {
    // Call this only inside a catch block: the bare throw raises the current exception again to
    // sort it by type, and with none active it would end the program.
    try {
        throw;
    } catch (const OSError& error) {
        return OSErr(error.GetNumber());
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
}

// The common shape of the two creators below, which lets one clash loop serve files and folders.
typedef OSErr (*CreateCall)(const FSRef* parent, const HFSUniStr255& name, FSRef* made);

OSErr CreateFile(const FSRef* parent, const HFSUniStr255& name, FSRef* made) {
    return FSCreateFileUnicode(parent, name.length, name.unicode, kFSCatInfoNone, nullptr, made, nullptr);
}

OSErr CreateFolder(const FSRef* parent, const HFSUniStr255& name, FSRef* made) {
    return FSCreateDirectoryUnicode(parent, name.length, name.unicode, kFSCatInfoNone, nullptr, made, nullptr,
                                    nullptr);
}

// Creates under the name, deleting what holds it (replace) or numbering the name until it is free.
OSErr CreateWithClashes(const FSRef* parent, const char* name, Boolean replace, CreateCall create,
                        FSRef* made) {
    HFSUniStr255 hfsName;
    if (OSErr status = OSErr(UTF8ToHFSName(name, &hfsName.length, hfsName.unicode)))
        return status;
    // Only dupFNErr leads to another round; success and every other failure return at once. A name
    // that is taken again between the clearing and the next attempt simply costs one more round.
    for (;;) {
        OSErr status = create(parent, hfsName, made);
        if (status != dupFNErr)
            return status;
        if (replace) {
            FSRef existing;
            if ((status = FSMakeFSRefUnicode(parent, hfsName.length, hfsName.unicode, 0, &existing)) != noErr)
                return status;
            // A deletion that fails must end the loop, or the same clash would come back forever.
            if ((status = FSDeleteObject(&existing)) != noErr)
                return status;
        } else if ((status = make_unique_name(parent, &hfsName)) != noErr) {
            return status;
        }
    }
}

// Fills both dates from one value; which decides the ones that are stored. The seconds are split
// into the upper 16 and lower 32 bits, so 0x100000005 gives a high part of 1 and a low part of 5,
// and the fraction is set to zero.
OSErr SetDates(const FSRef* item, SInt64 since1904, FSCatalogInfoBitmap which) {
    if (since1904 < 0 || since1904 > kLargestDate)
        return paramErr;
    FSCatalogInfo info;
    info.contentModDate = UTCDateTime{UInt16(since1904 >> 32), UInt32(since1904), 0};
    info.attributeModDate = info.contentModDate;
    return FSSetCatalogInfo(item, which, &info);
}

// False covers a null or unconvertible name, a missing child, unreadable information and a child
// of the other kind. The result may be null when only the answer matters, and it is written only
// on success.
bool FindChildOfKind(const FSRef* folder, const char* name, FSRef* result, bool wantFolder) {
    HFSUniStr255 hfsName;
    FSRef child;
    FSCatalogInfo info;
    if (!name || UTF8ToHFSName(name, &hfsName.length, hfsName.unicode) != noErr ||
        FSMakeFSRefUnicode(folder, hfsName.length, hfsName.unicode, 0, &child) != noErr ||
        FSGetCatalogInfo(&child, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) != noErr)
        return false;
    if (((info.nodeFlags & kFSNodeIsDirectoryMask) != 0) != wantFolder)
        return false;
    if (result)
        *result = child;
    return true;
}

FSRef ParentOf(const FSRef* item, OSErr& status) {
    FSRef parent;
    status = FSGetCatalogInfo(item, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent);
    // The root has no parent although the call succeeds. Turning that into dirNFErr spares the
    // callers a test of their own; the returned reference means something only when status is
    // noErr.
    if (status == noErr && IsNullFSRef(&parent))
        status = dirNFErr;
    return parent;
}

// Keeps a folder to this user alone.
OSErr KeepPrivate(const FSRef* folder) {
    FSCatalogInfo info;
    if (OSErr status = FSGetCatalogInfo(folder, kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr))
        return status;
    // Ownership is tested before the mode, so a folder of another user is refused even when its
    // permission bits are already right.
    if (info.permissions.userID != geteuid())
        return permErr;
    if ((info.permissions.mode & 07777) == 0700)
        return noErr;
    // Only the low twelve bits are replaced, and what lies above them is kept: 040755 becomes
    // 040700.
    info.permissions.mode = UInt16((info.permissions.mode & ~07777) | 0700);
    return FSSetCatalogInfo(folder, kFSCatInfoPermissions, &info);
}

} // namespace

OSErr create_file_in_folder(const FSRef* parent, const char* name, OSType creator, OSType type,
                            Boolean replace, FSRef* result) {
    FSRef made;
    if (OSErr status = CreateWithClashes(parent, name, replace, CreateFile, &made))
        return status;
    // The result is handed out before the type and creator are set. When that step fails, the
    // caller gets an error status, but the file exists and the result refers to it.
    if (result)
        *result = made;
    try {
        Utilities::FileRef(made, false).SetTypeAndCreator(creator, type);
    } catch (...) {
        return StatusFromCurrentException();
    }
    return noErr;
}

OSErr create_folder_in_folder(const FSRef* parent, const char* name, FSRef* result, Boolean replace) {
    FSRef made;
    if (OSErr status = CreateWithClashes(parent, name, replace, CreateFolder, &made))
        return status;
    if (result)
        *result = made;
    // The status is dropped on purpose of the result: once the folder exists, a failed date change
    // or notification does not make the creation fail.
    touch_folder(&made);
    return noErr;
}

// Takes the wanted name and replaces it with a free one; on failure the name stays as it was.
// Nothing reserves the new name, so a creation with it can still clash, which CreateWithClashes
// answers by asking again.
OSErr make_unique_name(const FSRef* parent, HFSUniStr255* name) {
    try {
        const Utilities::FileRef folder(*parent, true);
        char text[kFSRefNameBufferSize];
        HFSNameToUTF8CString(name->length, name->unicode, text);
        const std::string unique = Utilities::FirstUnusedNumberedName(folder, text);
        HFSUniStr255 converted;
        if (OSErr status = OSErr(UTF8ToHFSName(unique.c_str(), &converted.length, converted.unicode)))
            return status;
        *name = converted;
        return noErr;
    } catch (...) {
        return StatusFromCurrentException();
    }
}

OSErr touch_folder(const FSRef* folder) {
    // Moves the count from the Unix epoch to the 1904 epoch that SetDates expects.
    const SInt64 now = SInt64(time(nullptr)) + kMacSecondsOfUnixEpoch;
    FSCatalogInfo info;
    FSRef parent;
    if (OSErr status = FSGetCatalogInfo(folder, kFSCatInfoContentMod, &info, nullptr, nullptr, &parent))
        return status;
    // A folder whose entries changed this second is dated now already (the system moves the date
    // with each change): setting it again would only cut off the fraction of the second.
    if (UTCDateTimeToMacSeconds(info.contentModDate) != now)
        if (OSErr status = SetDates(folder, now, kFSCatInfoContentMod))
            return status;
    if (IsNullFSRef(&parent))
        return noErr; // the root folder: nothing above it to tell
    // The notification's status is the function's result, so an error here can follow a date that
    // was already changed.
    return OSErr(FNNotify(&parent, kFNDirectoryModifiedMessage, 0));
}

OSErr touch_parent_folder(const FSRef* item) {
    OSErr status = noErr;
    FSRef parent = ParentOf(item, status);
    // For the root folder this gives dirNFErr, since ParentOf finds nothing above it.
    return status ? status : touch_folder(&parent);
}

bool find_subfolder(const FSRef* folder, const char* name, FSRef* result) {
    return FindChildOfKind(folder, name, result, true);
}

bool find_file_in_folder(const FSRef* folder, const char* name, FSRef* result) {
    return FindChildOfKind(folder, name, result, false);
}

// Asks for a single entry, which is enough to tell whether there are any. False also stands for a
// folder that could not be opened or read, so it is no proof of emptiness.
bool folder_holds_items(const FSRef* folder) {
    FSIterator iterator = nullptr;
    if (FSOpenIterator(folder, kFSIterateFlat, &iterator) != noErr)
        return false;
    UInt32 found = 0;
    FSRef item;
    const OSErr status =
        FSGetCatalogInfoBulk(iterator, 1, &found, nullptr, kFSCatInfoNone, nullptr, &item, nullptr, nullptr);
    FSCloseIterator(iterator);
    // The end of the listing may be reported together with the last entry, so errFSNoMoreItems
    // does not rule out a found item; the count decides.
    return (status == noErr || status == errFSNoMoreItems) && found > 0;
}

// The conversion is given no buffer size, so the destination must have room for
// kFSRefNameBufferSize bytes, as the callers here provide.
OSErr get_fsref_name(const FSRef* item, char* destination) {
    HFSUniStr255 name;
    if (OSErr status = FSGetCatalogInfo(item, kFSCatInfoNone, nullptr, &name, nullptr, nullptr))
        return status;
    try {
        HFSNameToUTF8CString(name.length, name.unicode, destination);
    } catch (...) {
        return StatusFromCurrentException();
    }
    return noErr;
}

// Two limits apply: NAME_MAX counts UTF-8 bytes, while the HFS name counts UTF-16 units. A hundred
// characters of three bytes each are only 100 units but 300 bytes, and do not fit.
bool local_name_fits(const std::string& name) {
    HFSUniStr255 units;
    return name.size() <= NAME_MAX && UTF8ToHFSName(name.c_str(), &units.length, units.unicode) == noErr;
}

OSErr get_fsref_pname(const FSRef* item, StringPtr destination) {
    char name[kFSRefNameBufferSize];
    // Set first, so that every failure leaves a valid empty Pascal string. The destination needs
    // up to 256 bytes: the length byte and 255 bytes of name, without a terminator.
    destination[0] = 0;
    if (OSErr status = get_fsref_name(item, name))
        return status;
    const size_t length = std::strlen(name);
    // The length byte cannot count more; a shortened name would name another item.
    if (length > 255)
        return errFSNameTooLong;
    destination[0] = UInt8(length);
    std::memcpy(destination + 1, name, length);
    return noErr;
}

bool is_copy_protected(const FSRef* item) {
    FSCatalogInfo info;
    return FSGetCatalogInfo(item, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) == noErr &&
           (info.nodeFlags & kFSNodeCopyProtectMask) != 0;
}

// Gives seconds since 1904, or the failing status in place of a date. Dates are built from 48 bits
// and cannot be negative, so a negative result is an error code.
SInt64 get_mod_date(const FSRef* item) {
    FSCatalogInfo info;
    if (OSErr status = FSGetCatalogInfo(item, kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr))
        return status;
    return SInt64(info.contentModDate.highSeconds) << 32 | info.contentModDate.lowSeconds;
}

// Changes the attribute date along with the content date, unlike touch_folder, which sets the
// content date alone.
OSErr set_mod_date(const FSRef* item, SInt64 seconds) {
    return SetDates(item, seconds, kFSCatInfoContentMod | kFSCatInfoAttrMod);
}

OSErr get_fork_sizes(const FSRef* item, UInt64* dataSize, UInt64* resourceSize) {
    FSCatalogInfo info;
    if (OSErr status = FSGetCatalogInfo(item, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &info, nullptr,
                                        nullptr, nullptr))
        return status;
    if (dataSize)
        *dataSize = info.dataLogicalSize;
    if (resourceSize)
        *resourceSize = info.rsrcLogicalSize;
    return noErr;
}

OSErr get_type_creator(const FSRef* item, OSType* type, OSType* creator) {
    FSCatalogInfo info;
    if (OSErr status = FSGetCatalogInfo(item, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr))
        return status;
    FileInfo finder;
    // The information arrives as plain bytes, so it is copied into the structure and not read
    // through a cast pointer.
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    if (type)
        *type = finder.fileType;
    if (creator)
        *creator = finder.fileCreator;
    return noErr;
}

// A comparison that fails counts as different. delete_temporary_item relies on this: in doubt it
// deletes nothing.
bool same_fsref(const FSRef* a, const FSRef* b) {
    return FSCompareFSRefs(a, b) == noErr;
}

bool files_identical(const Utilities::FileRef& a, const Utilities::FileRef& b) {
    Utilities::OpenFork first(a, fsRdPerm, false);
    Utilities::OpenFork second(b, fsRdPerm, false);
    SInt64 left = first.GetSize();
    // With equal sizes one counter can drive both reads below, and two empty forks are identical
    // without a read.
    if (left != second.GetSize())
        return false;
    std::vector<char> firstBytes(kCompareChunk), secondBytes(kCompareChunk);
    while (left > 0) {
        // The last round takes what is left: 300000 bytes are compared as 131072, 131072 and
        // 37856.
        const ByteCount count = ByteCount(std::min<SInt64>(left, SInt64(kCompareChunk)));
        first.Read(firstBytes.data(), count);
        second.Read(secondBytes.data(), count);
        if (std::memcmp(firstBytes.data(), secondBytes.data(), count) != 0)
            return false;
        left -= SInt64(count);
    }
    return true;
}

std::string describe_fsref(const FSRef* item) {
    char name[kFSRefNameBufferSize];
    if (get_fsref_name(item, name) != noErr)
        return "<FSRef «Unknown»>";
    return std::string("<FSRef ") + name + ">";
}

int compare_fsrefs_by_name(const void* a, const void* b) {
    char first[kFSRefNameBufferSize], second[kFSRefNameBufferSize];
    if (get_fsref_name(static_cast<const FSRef*>(a), first) != noErr)
        return 1;
    if (get_fsref_name(static_cast<const FSRef*>(b), second) != noErr)
        return -1;
    // The sign is turned round, so sorting with this function gives the reverse of compare_names
    // order.
    return -compare_names(first, second, false);
}

OSErr move_to_trash(const FSRef* item) {
    // Works on a copy, because resolving overwrites the reference it is given. When the item is an
    // alias, its target goes to the trash.
    FSRef target = *item;
    Boolean isFolder = false, wasAliased = false;
    OSStatus status =
        FSResolveAliasFileWithMountFlags(&target, true, &isFolder, &wasAliased, kResolveAliasFileNoUI);
    // A link whose target is gone goes itself.
    if (status != noErr && status != fnfErr)
        return OSErr(status);
    std::vector<UInt8> path(PATH_MAX);
    if ((status = FSRefMakePath(&target, path.data(), UInt32(path.size()))) != noErr)
        return OSErr(status);
    return OSErr(FSPathMoveObjectToTrashSync(reinterpret_cast<const char*>(path.data()), nullptr,
                                             kFSFileOperationDefaultOptions));
}

OSErr flush_volume(const FSRef* item) {
    FSCatalogInfo info;
    if (OSErr status = FSGetCatalogInfo(item, kFSCatInfoVolume, &info, nullptr, nullptr, nullptr))
        return status;
    // Flushes the whole volume that holds the item, not the item alone.
    return FSFlushVolume(info.volume);
}

// On success the caller owns the open fork and must give it to close_fork.
OSErr open_fork(const FSRef* item, Boolean resourceFork, SInt8 permission, FSIORefNum* fork) {
    HFSUniStr255 forkName;
    if (OSErr status = resourceFork ? FSGetResourceForkName(&forkName) : FSGetDataForkName(&forkName))
        return status;
    return FSOpenFork(item, forkName.length, forkName.unicode, permission, fork);
}

OSErr close_fork(FSIORefNum fork) {
    return FSCloseFork(fork);
}

OSErr set_fork_size(FSIORefNum fork, UInt16 positionMode, SInt64 offset) {
    return FSSetForkSize(fork, positionMode, offset);
}

OSErr set_fork_position(FSIORefNum fork, UInt16 positionMode, SInt64 offset) {
    return FSSetForkPosition(fork, positionMode, offset);
}

OSErr get_fork_size(FSIORefNum fork, SInt64* size) {
    return FSGetForkSize(fork, size);
}

// On entry count is the number of bytes wanted, on return the number moved, also after an error:
// asking for 100 bytes with 40 left gives eofErr and a count of 40.
OSErr read_fork(FSIORefNum fork, long* count, void* buffer) {
    // A negative count would turn into a huge one in the unsigned ByteCount.
    if (*count < 0)
        return paramErr;
    ByteCount moved = 0;
    OSErr status = FSReadFork(fork, fsAtMark, 0, ByteCount(*count), buffer, &moved);
    *count = long(moved);
    return status;
}

OSErr read_fork_bytes(FSIORefNum fork, long* count, void* buffer) {
    return read_fork(fork, count, buffer);
}

// As with read_fork, count returns the bytes really moved, so after a failure the caller knows how
// far the write came.
OSErr write_fork(FSIORefNum fork, long* count, const void* buffer) {
    if (*count < 0)
        return paramErr;
    ByteCount moved = 0;
    OSErr status = FSWriteFork(fork, fsAtMark, 0, ByteCount(*count), buffer, &moved);
    *count = long(moved);
    return status;
}

OSErr read_fork_blocks(FSIORefNum fork, long* count, void* buffer, Boolean exact) {
    // Rounds down to whole blocks, so two blocks and ten bytes become two blocks, and the caller
    // sees the reduced count. A request below one block is left alone, since rounding would make
    // it zero.
    if (!exact && *count > kForkBlockSize)
        *count -= *count % kForkBlockSize;
    return read_fork(fork, count, buffer);
}

// The caller keeps block, which has room for kForkBlockSize bytes, and fill, the number of bytes
// waiting in it, between calls. With blocks of 8, a fill of 5 and 20 bytes given, 3 bytes fill the
// block, 24 bytes are written and 1 stays buffered. On return count is the number of source bytes
// taken, whether written or buffered.
OSErr write_fork_buffered(FSIORefNum fork, SInt16* fill, char* block, long* count, const void* source,
                          Boolean flush) {
    const char* bytes = static_cast<const char*>(source);
    const long given = *count;
    long taken = 0;
    // The buffer when it is full (or flushed), written ahead of the rest.
    long head = 0;
    if (*fill > 0) {
        const long moved = std::min<long>(given, kForkBlockSize - *fill);
        std::memcpy(block + *fill, bytes, size_t(moved));
        *fill = SInt16(*fill + moved);
        taken = moved;
        // A block that is still not full has swallowed the whole source, so nothing is left over
        // here.
        if (*fill < kForkBlockSize && !flush) {
            *count = taken;
            return noErr;
        }
        head = *fill;
    }
    const long rest = given - taken;
    // Without flush only whole blocks go out directly; with flush the odd tail goes too.
    const long direct = flush ? rest : rest - rest % kForkBlockSize;
    // The buffer's block and the whole blocks after it go to the fork in one write.
    ByteCount written = 0;
    // With an empty buffer and less than a block given, or nothing at all to flush, there is
    // nothing to write and the fork is not touched.
    const OSErr status = head + direct > 0 ? FSWriteForkParts(fork, fsAtMark, 0, block, ByteCount(head),
                                                              bytes + taken, ByteCount(direct), &written)
                                           : OSErr(noErr);
    // Once the buffered part is out, the buffer is empty and the surplus came from the source. In
    // the example above, a write that fails after 12 bytes gives 3 + 12 - 8 = 7 taken.
    if (written >= ByteCount(head)) {
        if (head > 0)
            *fill = 0;
        taken += long(written) - head;
    }
    if (status) {
        *count = taken;
        return status;
    }
    const long left = given - taken;
    // What remains is less than a block, or nothing after a flush, so it fits into the buffer,
    // which is empty at this point.
    std::memcpy(block, bytes + taken, size_t(left));
    *fill = SInt16(left);
    *count = given;
    return noErr;
}

bool fork_at_eof(FSIORefNum fork) {
    SInt64 position = 0, size = 0;
    // An error counts as the end, so a loop that reads until the end stops on a fork that cannot
    // be queried.
    if (FSGetForkPosition(fork, &position) != noErr || FSGetForkSize(fork, &size) != noErr)
        return true;
    return position == size;
}

OSErr new_temp_handle(Handle* handle, Size size) {
    OSErr status = noErr;
    *handle = TempNewHandle(size, &status);
    // A null handle is a failure even when the status claims none; memFullErr then keeps the
    // caller from taking it for success.
    if (!*handle)
        return status ? status : OSErr(memFullErr);
    return noErr;
}

OSErr new_temp_handle_with_data(const void* bytes, Handle* handle, Size count) {
    if (OSErr status = new_temp_handle(handle, count))
        return status;
    // With a count of zero the source may be null, which is how copy_to_temp_handle makes an empty
    // handle from a null one.
    if (count > 0)
        std::memcpy(**handle, bytes, size_t(count));
    return noErr;
}

// Puts a copy in place of the caller's handle, or null on failure. The original is not disposed
// of, so the caller must have kept another reference to it.
OSErr copy_to_temp_handle(Handle* handle) {
    const Handle original = *handle;
    Handle copy = nullptr;
    OSErr status = new_temp_handle_with_data(original ? *original : nullptr, &copy,
                                             original ? GetHandleSize(original) : 0);
    *handle = copy;
    return status;
}

OSErr application_temp_folder(FSRef* result) {
    FSRef cleanup;
    if (OSErr status = FSFindFolder(kUserDomain, kChewableItemsFolderType, kCreateFolder, &cleanup))
        return status;
    FSRef folder;
    if (!find_subfolder(&cleanup, kApplicationFolderName, &folder))
        if (OSErr status = create_folder_in_folder(&cleanup, kApplicationFolderName, &folder, false))
            return status;
    // Runs for a folder that was found as well as for a new one, so a folder owned by someone else
    // gives permErr and is never handed out.
    if (OSErr status = KeepPrivate(&folder))
        return status;
    *result = folder;
    return noErr;
}

// The first argument is ignored. Each folder asks for the same fixed name and gets a numbered one
// on a clash, which is the name delete_temporary_item looks for.
OSErr create_temporary_folder(const char*, FSRef* result) {
    FSRef parent;
    if (OSErr status = application_temp_folder(&parent))
        return status;
    FSRef made;
    if (OSErr status = create_folder_in_folder(&parent, kTemporaryFolderName, &made, false))
        return status;
    // What goes in is the user's alone, whatever the umask.
    if (OSErr status = KeepPrivate(&made))
        return status;
    *result = made;
    return noErr;
}

// Deletes an item in just two places: directly in the application's temporary folder, or in a
// temporary folder directly below it. Anything else is left alone without a report.
void delete_temporary_item(const FSRef* item) {
    OSErr status = noErr;
    const FSRef holder = ParentOf(item, status);
    if (status)
        return;
    FSRef temporary;
    if (application_temp_folder(&temporary) != noErr)
        return;
    // Compared by identity, never by path text.
    if (same_fsref(&holder, &temporary)) {
        FSDeleteObject(item);
        return;
    }
    char name[kFSRefNameBufferSize];
    if (get_fsref_name(&holder, name) != noErr || std::strlen(name) < kTemporaryFolderNameLength ||
        std::strncmp(name, kTemporaryFolderName, kTemporaryFolderNameLength) != 0)
        return;
    // The name alone proves nothing, since a folder elsewhere could bear it; its parent must also
    // be the application's temporary folder.
    const FSRef above = ParentOf(&holder, status);
    if (status || !same_fsref(&above, &temporary))
        return;
    // The holding folder is tried only after its item is gone; if the item cannot be deleted, both
    // stay.
    if (FSDeleteObject(item) == noErr)
        FSDeleteObject(&holder);
}
