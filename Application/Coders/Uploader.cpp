/*
 * Turns the items a user chose into a stream of upload steps and settles, for a file, its format,
 * remote name, estimated size and whether its forks can be read. A walk starts with
 * begin_upload_list, after which next_upload_item or next_transfer_spec is called until the result
 * drops below 1: 1 is an item, 0 the end, another value an error. Folders are walked depth first
 * through a stack of iterators indexed by depth. The current file and its format live in fields
 * that the walk, begin_transfer_spec and begin_single_upload fill in the same way, so the checks
 * and fork readers work from whichever ran last.
 */
#include "Application/Coders/Uploader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Platform/ResourceFile.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferNames.h"
#include "Utilities/utility.h"

namespace {

constexpr UInt16 kIsInvisible = 0x4000;
// An exclusive bound, in spite of its name: a fork of 0x7FFFFFFF bytes passes, one of 0x80000000
// does not.
constexpr UInt64 kLargest32BitFork = 0x80000000u;
// Also exclusive: a name of length 31 fits, one of length 32 does not.
constexpr size_t kLongestFormatName = 32;
// The upload list is a handle packed with FSRefs, so its byte size divided by this gives the
// number of items.
constexpr Size kListEntrySize = Size(sizeof(FSRef));
// A name in UTF-8 is at most kFSRefNameBufferSize bytes; its percent form three times as long.
constexpr size_t kRemoteNameBufferSize = 3 * kFSRefNameBufferSize;
// The walk reads the node flags to tell folders, the Finder information for the invisible bit, the
// modification date for the item, and the permissions for the file kind. Both the folder scan and
// the lookup of a chosen item ask for this same set, because the code after them reads the same
// fields.
constexpr FSCatalogInfoBitmap kWalkInfo =
    kFSCatInfoNodeFlags | kFSCatInfoFinderInfo | kFSCatInfoContentMod | kFSCatInfoPermissions;

// What the walk sends: folders and regular files. A symbolic link is never followed (it could lead
// out of the items the user chose), nor is a device, socket or pipe read.
bool Walkable(const FSCatalogInfo& info, const std::string& name) {
    // The folder test has to come first, since a folder's mode does not satisfy S_ISREG.
    if ((info.nodeFlags & kFSNodeIsDirectoryMask) || S_ISREG(info.permissions.mode))
        return true;
    tprintf("The local item \"%s\" is not a file or a folder (a link, a device): it is not uploaded\n",
            name.c_str());
    return false;
}

// The type whose preferred extension is used when a name sent as text needs one and the file's own
// type offers none.
const char kPlainTextIdentifier[] = "public.plain-text";

// A CR or LF would end the FTP command that carries the name; a NUL would cut it.
bool HoldsLineBreakOrNul(const std::string& name) {
    // The explicit length keeps the NUL in the search set; built from the bare literal, the string
    // would stop after the LF.
    return name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Formats subject to the fork size and name length limits below. The two checks let other formats
// through without looking at the file.
bool UsesThirtyTwoBitLengths(short format) {
    return format == MACBINARY_FORMAT || format == BINHEX_FORMAT || format == APPLESINGLE_FORMAT ||
           format == MACBINARY_II_FORMAT;
}

UInt16 FinderFlagsOf(const FSCatalogInfo& info) {
    // Files and folders keep their Finder flags at the same offset of the Finder information.
    UInt16 flags;
    // Copied bytewise, since finderInfo is a plain byte array and need not be aligned for a wider
    // read.
    std::memcpy(&flags, info.finderInfo + offsetof(FileInfo, finderFlags), sizeof flags);
    return flags;
}

// Turns an exception from the conversion into an error code. The output string is assigned after
// the conversion succeeds, so a throw leaves it as it was.
OSErr UTF8NameOf(const HFSUniStr255& name, std::string& utf8) {
    char buffer[kFSRefNameBufferSize];
    try {
        HFSNameToUTF8CString(name.length, name.unicode, buffer);
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
    utf8 = buffer;
    return noErr;
}

// The conversion rewrites the name in place, so it gets a buffer with room to grow rather than the
// string itself.
std::string RemoteNameOf(const std::string& localName, short serverType) {
    std::vector<char> buffer(kRemoteNameBufferSize);
    copy_cstring(buffer.data(), localName.c_str(), buffer.size());
    make_remote_name_c(buffer.data(), buffer.size(), ServerType(serverType));
    return buffer.data();
}

// The high byte comes first: 0x54455854 gives "TEXT".
std::string FourCharText(ResType type) {
    const char text[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    return text;
}

// Resources that every file of the platform may carry (icons, window positions, version and
// editor state...) and that a receiver loses nothing without.
const ResType kIgnoredResourceTypes[] = {
    MakeFourCharCode("8BIM"), MakeFourCharCode("BBST"), MakeFourCharCode("MPSR"),
    MakeFourCharCode("MWBB"), MakeFourCharCode("ScFS"), MakeFourCharCode("ckid"),
    MakeFourCharCode("unit"), MakeFourCharCode("usro"), MakeFourCharCode("vers"),
};

// One rule: a resource whose type is in types and whose ID is in ids does not force encoding.
// Another ID of a listed type does, so TEXT 128 is passed over while TEXT 129 counts.
struct InsignificantIDs {
    std::vector<ResType> types;
    std::vector<ResID> ids;
};

// Built on the first call and kept for the life of the program, so the pointers IDRuleFor hands
// out stay valid.
const std::vector<InsignificantIDs>& InsignificantIDTable() {
    static const std::vector<InsignificantIDs> table = {
        {{MakeFourCharCode("ICN#"), MakeFourCharCode("icl4"), MakeFourCharCode("icl8"),
          MakeFourCharCode("icm#"), MakeFourCharCode("icm4"), MakeFourCharCode("icm8"),
          MakeFourCharCode("ics#"), MakeFourCharCode("ics4"), MakeFourCharCode("ics8"),
          MakeFourCharCode("ich#"), MakeFourCharCode("ich4"), MakeFourCharCode("ich8"),
          MakeFourCharCode("icns"), MakeFourCharCode("ih32"), MakeFourCharCode("il32"),
          MakeFourCharCode("is32"), MakeFourCharCode("h8mk"), MakeFourCharCode("l8mk"),
          MakeFourCharCode("s8mk"), MakeFourCharCode("badg")},
         {-16455}},
        {{MakeFourCharCode("DPos"), MakeFourCharCode("WPos"), MakeFourCharCode("pref"),
          MakeFourCharCode("styl"), MakeFourCharCode("CRLF"), MakeFourCharCode("Un*x"),
          MakeFourCharCode("MoDE"), MakeFourCharCode("SiZE")},
         {128}},
        {{MakeFourCharCode("TEXT")}, {128, 256, 1002}},
        {{MakeFourCharCode("STR ")}, {-16397, -16396, 256}},
        {{MakeFourCharCode("STR#"), MakeFourCharCode("PAGE")}, {256}},
        {{MakeFourCharCode("JyPs")}, {1026}},
        {{MakeFourCharCode("ddRL")}, {1000}},
        {{MakeFourCharCode("ANPA")}, {10000}},
        {{MakeFourCharCode("blkx"), MakeFourCharCode("plst"), MakeFourCharCode("pnot")}, {0}},
    };
    return table;
}

// Null means that no rule covers the type, which HasSignificantResource takes as significant
// whatever the ID.
const InsignificantIDs* IDRuleFor(ResType type) {
    for (const InsignificantIDs& rule : InsignificantIDTable())
        if (std::find(rule.types.begin(), rule.types.end(), type) != rule.types.end())
            return &rule;
    return nullptr;
}

// The first resource, in the file's order, that only a resource-preserving format would carry;
// its transcript line is written. False when there is none.
bool HasSignificantResource(const Platform::ResourceFile& resources) {
    bool hasPreview = false;
    ResType previewType = 0;
    ResID previewID = 0;
    if (const Platform::ResourceFile::Resource* pnot = resources.Find(MakeFourCharCode("pnot"), 0)) {
        // A shorter resource cannot hold bytes 10 to 15 read below; its preview is then simply not
        // recognised and gets no exemption.
        if (pnot->data.size() >= 16) {
            // The step through UInt8 stops a byte of 0x80 or more from being sign-extended and
            // spoiling the bits it is combined with.
            const auto byte = [&](size_t at) { return UInt32(UInt8(pnot->data[at])); };
            hasPreview = true;
            previewType = byte(10) << 24 | byte(11) << 16 | byte(12) << 8 | byte(13);
            // Type and ID are stored high byte first, and the ID is signed: bytes BF B9 make
            // 0xBFB9, which is -16455.
            previewID = ResID(byte(14) << 8 | byte(15));
        }
    }
    for (size_t t = 0; t < resources.TypeCount(); ++t) {
        const ResType type = resources.TypeAt(t);
        // These types are passed over under any ID, unlike those in the ID table.
        if (std::find(std::begin(kIgnoredResourceTypes), std::end(kIgnoredResourceTypes), type) !=
            std::end(kIgnoredResourceTypes))
            continue;
        const InsignificantIDs* rule = IDRuleFor(type);
        for (size_t i = 0; i < resources.Count(type); ++i) {
            const Platform::ResourceFile::Resource* resource = resources.At(type, i);
            // The preview that pnot 0 points to is exempt before the rules are asked; its type may
            // have no rule and would otherwise force encoding.
            if (hasPreview && type == previewType && resource->id == previewID)
                continue;
            if (!rule) {
                tprintf("%s resource detected, file will be encoded\n", FourCharText(type).c_str());
                return true;
            }
            if (std::find(rule->ids.begin(), rule->ids.end(), resource->id) == rule->ids.end()) {
                tprintf("%s (%d) resource detected, file will be encoded\n", FourCharText(type).c_str(),
                        int(resource->id));
                return true;
            }
        }
    }
    return false;
}

// Proves that a fork can be opened for reading, without reading from it. The result is the error
// from opening or, failing that, the one from closing.
OSErr OpenAndClose(const FSRef* file, bool resourceFork) {
    FSIORefNum fork = 0;
    if (OSErr status = open_fork(file, resourceFork, fsRdPerm, &fork))
        return status;
    return close_fork(fork);
}

// The items of a list the walk cannot take, each named in the transcript as not sent.
void LogUnsentItems(Handle items, OSErr status) {
    tprintf("The items to upload could not be kept (error %d): none of them is sent\n", int(status));
    const Size count = items ? GetHandleSize(items) / kListEntrySize : 0;
    // Runs from the last entry to the first, the order in which the walk would have taken them. A
    // null handle counts as no entries.
    for (Size i = count; i-- > 0;) {
        FSRef ref;
        std::memcpy(&ref, *items + i * kListEntrySize, sizeof ref);
        HFSUniStr255 hfsName;
        std::string name;
        // An item whose name cannot be had still gets its line, so the transcript shows as many
        // lines as there were items.
        if (FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &hfsName, nullptr, nullptr) != noErr ||
            UTF8NameOf(hfsName, name) != noErr)
            name = "(an item that cannot be read)";
        tprintf("Not uploaded: %s\n", name.c_str());
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The record

Uploader::Uploader() = default;

// Iterators can still be open here when a walk was dropped inside a folder; they and the list
// belong to this object.
Uploader::~Uploader() {
    close_file();
    for (FSIterator& iterator : iterators) {
        if (iterator)
            FSCloseIterator(iterator);
        iterator = nullptr;
    }
    if (list)
        DisposeHandle(list);
}

// Prepares the current file to be sent afresh. The walk's list, iterators and depth are left
// alone, so the walk can go on afterwards.
void Uploader::reset() {
    upload_state.Reset();
    close_file();
}

// May be called repeatedly: fork is zeroed once closed. The cached size goes too, so the next
// question about it measures the file again.
void Uploader::close_file() {
    if (fork) {
        close_fork(fork);
        fork = 0;
    }
    forget_data_fork_size();
}

// The size is cached under the bytes of the FSRef it was measured for, so moving to another
// current_item causes a new measurement without being told. The null test keeps an empty cache
// from matching a null current_item. A failure returns -1 and stores nothing.
SInt64 Uploader::get_data_fork_size() {
    if (!IsNullFSRef(&sized_item) && std::memcmp(&sized_item, &current_item, sizeof sized_item) == 0)
        return data_fork_size;
    UInt64 size = 0;
    if (get_fork_sizes(&current_item, &size, nullptr))
        return -1;
    sized_item = current_item;
    data_fork_size = SInt64(size);
    return data_fork_size;
}

void Uploader::forget_data_fork_size() {
    sized_item = FSRef{};
    data_fork_size = -1;
}

// Opens a fork of its own, so the position of the fork held open for the transfer is not
// disturbed. Reaching the end during the read is not a failure: the count may then be smaller than
// length. An error gives -1.
long Uploader::read_data_fork_at(SInt64 offset, char* buffer, long length) const {
    FSIORefNum reading = 0;
    if (open_fork(&current_item, false, fsRdPerm, &reading))
        return -1;
    long count = length;
    OSErr status = set_fork_position(reading, fsFromStart, offset);
    if (!status)
        status = read_fork_blocks(reading, &count, buffer, true);
    close_fork(reading);
    return status == noErr || status == eofErr ? count : -1;
}

// ---------------------------------------------------------------------------------------------
// The walk

void Uploader::begin_upload_list(Handle newList, short textFormat, short binaryFormat, Boolean, Boolean,
                                 Boolean newOption, short lineEndStyle, short serverType) {
    // The walk shortens its list as it takes items, so it works on a copy. newList itself is still
    // read below if the copying fails.
    if (list)
        DisposeHandle(list);
    list = newList;
    list_error = copy_to_temp_handle(&list);
    // There is no result to return here, so the error waits in list_error until next_upload_item
    // finds no list entry to take.
    if (list_error)
        LogUnsentItems(newList, list_error);
    // A walk left unfinished must not lend its iterators (nor an entry read ahead) to this one.
    held = HeldEntry();
    for (FSIterator& iterator : iterators) {
        if (iterator)
            FSCloseIterator(iterator);
        iterator = nullptr;
    }
    // depth is the index of the innermost open folder's iterator; -1 means that the next item
    // comes from the chosen list.
    depth = -1;
    walk_in_folder = false;
    text_format = textFormat;
    binary_format = binaryFormat;
    option = newOption;
    line_end_style = lineEndStyle;
    server_type = serverType;
}

// Produces one step of the walk. A chosen folder A holding b.txt gives A with *entering 1, then
// b.txt, then A with *entering 0, and 0 once the list is empty. Skipped entries make the loop go
// round again rather than return.
short Uploader::next_upload_item(CodedFFname* item, char* entering, char* binary_xfer, char* macbin_xfer,
                                 char* optionOut, FSRef* file) {
    upload_state.Reset();
    *optionOut = char(option);
    *entering = 0;
    *item = CodedFFname();

    FSRef ref;
    FSCatalogInfo info;
    HFSUniStr255 hfsName;
    std::string name;
    for (;;) {
        if (depth >= 0) {
            // Entering a folder only raises depth; its iterator is opened here on the next call.
            // Until then walk_ref must still refer to that folder.
            FSIterator& iterator = iterators[depth];
            if (!iterator)
                if (OSErr status = FSOpenIterator(&walk_ref, kFSIterateFlat, &iterator))
                    return status;
            UInt32 found = 0;
            OSErr status = noErr;
            if (held.held) {
                // The entry peek_next_file_name read ahead, with the name it computed.
                held.held = false;
                found = held.found;
                status = held.status;
                info = held.info;
                ref = held.ref;
                hfsName = held.name;
                // The kind and name checks below can be bypassed: peek_next_file_name computes a
                // name only for an entry that has passed the same tests.
                if (held.computed) {
                    held.computed = false;
                    return take_file_item(ref, info, held.format, held.binary, held.macbinary, held.remote,
                                          item, binary_xfer, macbin_xfer, file);
                }
            } else {
                status = FSGetCatalogInfoBulk(iterator, 1, &found, nullptr, kWalkInfo, &info, &ref, nullptr,
                                              &hfsName);
            }
            // The count is looked at before the status, so an entry delivered together with
            // errFSNoMoreItems is still taken and the end is noticed on the following call.
            if (found == 0) {
                if (status != noErr && status != errFSNoMoreItems)
                    return status;
                // Nothing found but no error either: the folder is not finished, so ask again.
                if (status == noErr)
                    continue;
                // The folder is done: leave it.
                FSRef left = walk_ref;
                // If something in the folder was taken, walk_ref is that file or subfolder and the
                // folder being left is its parent. If nothing was, walk_ref is still the folder
                // itself, and asking for the parent would leave one level too many.
                if (walk_in_folder)
                    if (OSErr parentStatus =
                            FSGetCatalogInfo(&walk_ref, kFSCatInfoNone, nullptr, nullptr, nullptr, &left))
                        return parentStatus;
                FSCatalogInfo leftInfo;
                HFSUniStr255 leftName;
                // Failing to read the folder's name or date is not an error here. The leaving step
                // is still returned, so that entering and leaving steps stay paired.
                if (FSGetCatalogInfo(&left, kFSCatInfoContentMod, &leftInfo, &leftName, nullptr, nullptr) ==
                    noErr) {
                    std::string utf8;
                    if (UTF8NameOf(leftName, utf8) == noErr)
                        copy_cstring(item->name, RemoteNameOf(utf8, server_type).c_str(), sizeof item->name);
                    item->ldate = UTCDateTimeToMacSeconds(leftInfo.contentModDate);
                }
                walk_ref = left;
                // Later calls of local_counterpart_exists search this folder, the one just left.
                local_folder = left;
                walk_in_folder = true;
                // Close and clear the slot before depth drops. A stale iterator would be picked up
                // by the next folder entered at the same depth, which would then list the wrong
                // contents.
                FSCloseIterator(iterator);
                iterator = nullptr;
                --depth;
                item->code = kCodedFolder;
                item->size = -1;
                return 1;
            }
            if (FinderFlagsOf(info) & kIsInvisible)
                continue;
            if (OSErr nameStatus = UTF8NameOf(hfsName, name))
                return nameStatus;
            // The dot-file preference applies to entries found inside folders. An item taken from
            // the chosen list does not go through this test.
            if (name == ".DS_Store" || (name[0] == '.' && DontUploadDotFiles.Get()))
                continue;
            if (!Walkable(info, name))
                continue;
            break;
        }
        // Outside a folder, items are taken from the end of the list, where removal is a mere
        // shortening: a list of A, B, C yields C first.
        const Size size = list ? GetHandleSize(list) : 0;
        if (size < kListEntrySize) {
            // A list that could not be kept is the walk's failure, not an empty put.
            const OSErr failed = list_error;
            // Cleared once reported, so a further call returns 0, the ordinary end of the walk.
            list_error = noErr;
            return failed;
        }
        std::memcpy(&ref, *list + size - kListEntrySize, sizeof ref);
        // The entry is removed before anything that can fail, so an item that returns an error is
        // not met again on the next call.
        SetHandleSize(list, size - kListEntrySize);
        if (OSErr status = FSGetCatalogInfo(&ref, kWalkInfo, &info, &hfsName, nullptr, nullptr))
            return status;
        if (FinderFlagsOf(info) & kIsInvisible)
            continue;
        if (OSErr nameStatus = UTF8NameOf(hfsName, name))
            return nameStatus;
        if (!Walkable(info, name))
            continue;
        break;
    }

    // The entry has already been consumed, so a caller that carries on after this error gets the
    // next one.
    if (HoldsLineBreakOrNul(name))
        return kNameHoldsLineBreakErr;
    item->ldate = UTCDateTimeToMacSeconds(info.contentModDate);

    if (info.nodeFlags & kFSNodeIsDirectoryMask) {
        // depth + 1 is the iterator slot the folder would need. Refusing it before depth changes
        // leaves the walk in the parent, and the folder is passed over with its contents.
        if (depth + 1 >= kUploadWalkDepthLimit)
            return kUploadWalkTooDeepErr;
        const std::string remote = RemoteNameOf(name, server_type);
        // Tested again after conversion, because this is the name that goes to the server.
        if (HoldsLineBreakOrNul(remote))
            return kNameHoldsLineBreakErr;
        item->code = kCodedFolder;
        item->size = -1;
        copy_cstring(item->name, remote.c_str(), sizeof item->name);
        *entering = 1;
        // A folder from the list becomes current_item. A nested one leaves current_item as it was,
        // so *file does not point to it; walk_ref does.
        if (depth < 0)
            current_item = ref;
        ++depth;
        walk_ref = ref;
        // Nothing inside the new folder has been taken yet, which is what the leaving step needs
        // to know if it turns out empty.
        walk_in_folder = false;
        *file = current_item;
        return 1;
    }

    short format = 0;
    char binary = 0, macbinary = 0;
    std::string remote;
    if (const short named = file_item_name(ref, name, &format, &binary, &macbinary, &remote))
        return named;
    return take_file_item(ref, info, format, binary, macbinary, remote, item, binary_xfer, macbin_xfer, file);
}

// Shared by the walk and by peek_next_file_name, so the name announced ahead is worked out with
// the same settings as the name sent.
short Uploader::file_item_name(const FSRef& ref, const std::string& name, short* format, char* binary_xfer,
                               char* macbin_xfer, std::string* remote) const {
    return UploadFileNameAndFormat(ref, name, text_format, binary_format, server_type, format, binary_xfer,
                                   macbin_xfer, remote);
}

short UploadFileNameAndFormat(const FSRef& ref, const std::string& name, short text_format,
                              short binary_format, short server_type, short* format, char* binary_xfer,
                              char* macbin_xfer, std::string* remote) {
    try {
        // Text files get text_format and the rest binary_format. When that choice is
        // AUTOMATIC_FORMAT, the file's outgoing type and resources decide instead. A nonzero
        // result is an error code; with a zero result the name can still be empty, after a failure
        // that had no code.
        const Utilities::FileRef fileRef(ref, false);
        const AbstractType fileType = AbstractType::ForFile(fileRef, kDataType);
        *format = fileType.ConformsTo(*kTextType) ? text_format : binary_format;
        AbstractType encodedType = *kDataType;
        if (*format == AUTOMATIC_FORMAT) {
            encodedType = UploadAbstractTypeForFile(fileRef);
            *format = short(AbstractTypeToFormatCode(encodedType));
        } else {
            encodedType = FormatCodeToAbstractType(*format);
        }
        *binary_xfer = !encodedType.ConformsTo(*kTextType);
        *macbin_xfer = encodedType.ConformsTo(*kMacBinaryType);
        // Done after the format and both transfer flags are settled, so it affects the name alone:
        // an archive is named as plain data here, without an extension for the archive type.
        if (IsArchiveFormatCode(*format))
            encodedType = *kDataType;
        std::string extension;
        *remote = UploadNameForFormat(RemoteNameOf(name, server_type), encodedType, fileType, extension);
        if (HoldsLineBreakOrNul(*remote))
            return kNameHoldsLineBreakErr;
    } catch (...) {
        if (int32_t code = ErrorCodeFromCurrentException())
            return short(code);
        // A failure without a code leaves the name empty, as the walk always had it.
        remote->clear();
    }
    return 0;
}

// Makes the file the current one and then checks it. The fields and *file are set before the
// checks, so a refused file can still be identified by the caller. Returns 1 when it may be sent.
short Uploader::take_file_item(const FSRef& ref, const FSCatalogInfo& info, short format, char binary,
                               char macbinary, const std::string& remote, CodedFFname* item,
                               char* binary_xfer, char* macbin_xfer, FSRef* file) {
    item->ldate = UTCDateTimeToMacSeconds(info.contentModDate);
    item->code = kCodedFile;
    *binary_xfer = binary;
    *macbin_xfer = macbinary;
    copy_cstring(item->name, remote.c_str(), sizeof item->name);
    upload_format = format;
    current_item = ref;
    // The leaving step finds the folder as the parent of this file, so walk_ref has to follow each
    // file taken.
    walk_ref = ref;
    walk_in_folder = depth >= 0;
    size_estimate = UploadSizeEstimate(&ref, format, line_end_style);
    item->size = SInt64(size_estimate);

    *file = current_item;
    if (!UploadForksFitFormat(&current_item, upload_format))
        return kForkTooLargeForFormatErr;
    if (OSErr status = preflight_upload(this))
        return status;
    return 1;
}

// Tells the remote name of the next entry if it is a plain file, else an empty string. The
// iterator only moves forward, so the entry is kept in held for next_upload_item to consume, and
// repeated calls do not advance further. Between folders, or before a folder's first entry is
// read, there is no iterator and the answer is empty.
std::string Uploader::peek_next_file_name() {
    if (depth < 0 || !iterators[depth])
        return std::string();
    if (!held.held) {
        held.found = 0;
        held.status = FSGetCatalogInfoBulk(iterators[depth], 1, &held.found, nullptr, kWalkInfo, &held.info,
                                           &held.ref, nullptr, &held.name);
        held.held = true;
        held.computed = false;
    }
    if (held.computed)
        return held.remote;
    // Only an entry the walk takes as a file as it stands; anything else it looks at itself.
    std::string name;
    // The count is tested first, because without an entry the other held fields mean nothing. A
    // rejected entry stays held with computed false, so the walk applies its own checks and
    // reports its own error or transcript line.
    if (held.found == 0 || (FinderFlagsOf(held.info) & kIsInvisible) ||
        UTF8NameOf(held.name, name) != noErr || name.empty() || name == ".DS_Store" ||
        (name[0] == '.' && DontUploadDotFiles.Get()) || (held.info.nodeFlags & kFSNodeIsDirectoryMask) ||
        !S_ISREG(held.info.permissions.mode) || HoldsLineBreakOrNul(name))
        return std::string();
    // An error is not passed on here: the walk works the name out again and returns it.
    if (file_item_name(held.ref, name, &held.format, &held.binary, &held.macbinary, &held.remote) != 0 ||
        held.remote.empty())
        return std::string();
    held.computed = true;
    return held.remote;
}

// Wraps one step of the walk in a spec. An empty return means that *result is 0 for the end or an
// error code, so the caller has to look at it to tell them apart.
boost::optional<TransferSpecPtr> Uploader::next_transfer_spec(short* result) {
    CodedFFname item;
    char entering = 0, binary = 0, macbinary = 0, itemOption = 0;
    FSRef file = kNullFSRef;
    *result = next_upload_item(&item, &entering, &binary, &macbinary, &itemOption, &file);
    if (*result < 1)
        return boost::none;
    if (item.code == kCodedFolder)
        return TransferSpec::NewUploadFolder(item.name, entering != 0, current_item, local_folder,
                                             item.ldate);
    return TransferSpec::NewUploadFile(item.name, current_item, walk_ref,
                                       {binary != 0, macbinary != 0, itemOption != 0}, upload_format,
                                       SInt64(size_estimate), item.ldate);
}

// Restores the state for a file from its spec, which may be used after the walk has moved on. The
// old fork and cached size are dropped first. A reference the spec lacks leaves the field as it
// was.
void Uploader::begin_transfer_spec(const TransferSpecPtr& spec) {
    close_file();
    if (const FSRef* ref = spec->GetLocalRef(0))
        current_item = *ref;
    if (const FSRef* ref = spec->GetLocalRef(1))
        walk_ref = *ref;
    if (const FSRef* ref = spec->GetLocalRef(2))
        local_folder = *ref;
    upload_format = SInt16(spec->GetFormat());
    size_estimate = UInt64(spec->GetSize());
    upload_state.Reset();
}

// Sets up one file without a walk; the list and iterators are not touched. Success is 0 here,
// whereas take_file_item returns 1.
short Uploader::begin_single_upload(const FSRef* file, char* binary_xfer, char* macbin_xfer, short format,
                                    Boolean newOption, short lineEndStyle, short serverType) {
    upload_state.Reset();
    current_item = *file;
    walk_ref = *file;
    upload_format = format;
    option = newOption;
    line_end_style = lineEndStyle;
    server_type = serverType;
    close_file();

    char name[kFSRefNameBufferSize];
    // A name that cannot be read is let through at this point; a line break or NUL is refused when
    // the name is known.
    if (get_fsref_name(file, name) == noErr && HoldsLineBreakOrNul(name))
        return kNameHoldsLineBreakErr;

    // Resolved in place before the estimate and the switch, since neither has a useful answer for
    // AUTOMATIC_FORMAT.
    if (upload_format == AUTOMATIC_FORMAT)
        AutomaticUploadFormatCode(file, &upload_format);
    size_estimate = UploadSizeEstimate(file, upload_format, line_end_style);
    switch (upload_format) {
    case TEXT_FORMAT:
    case UNTYPED_TEXT_FORMAT:
    case BINHEX_FORMAT:
        *binary_xfer = 0;
        *macbin_xfer = 0;
        break;
    case MACBINARY_FORMAT:
    case MACBINARY_II_FORMAT:
        *binary_xfer = 1;
        *macbin_xfer = 1;
        break;
    // The flags stay as the caller set them, and preflight_upload answers these formats with
    // kUnreachableUploadErr.
    case MACHOST_FORMAT:
    case MACBINARY_I_FORMAT:
    case AUTOMATIC_FORMAT:
        break;
    default:
        *binary_xfer = 1;
        *macbin_xfer = 0;
        break;
    }
    if (OSErr status = preflight_upload(this))
        return status;
    if (!UploadForksFitFormat(file, upload_format))
        return kForkTooLargeForFormatErr;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Checks, sizes and names

short preflight_upload(Uploader* uploader) {
    // Opens the forks that the format needs, so that an unreadable file is refused before its
    // transfer starts.
    switch (uploader->upload_format) {
    case TEXT_FORMAT:
    case UNTYPED_TEXT_FORMAT:
    case BINARY_FORMAT:
    case STUFFIT_X_FORMAT:
    case GZIP_FORMAT:
    case ZIP_FORMAT:
    case TAR_GZIP_FORMAT:
        return OpenAndClose(&uploader->current_item, false);
    case MACBINARY_FORMAT:
    case BINHEX_FORMAT:
    case APPLESINGLE_FORMAT:
    case MACBINARY_II_FORMAT: {
        if (OSErr status = OpenAndClose(&uploader->current_item, false))
            return status;
        const OSErr status = OpenAndClose(&uploader->current_item, true);
        // eofErr on the resource fork is let pass, while the data fork above has no such
        // allowance.
        return status == eofErr ? OSErr(noErr) : status;
    }
    default:
        tprintf("preflight_upload() upload_format == %d, UNREACHABLE_ERR\n", int(uploader->upload_format));
        return kUnreachableUploadErr;
    }
}

// An estimate for the item's size, not a limit. Unreadable forks and formats without a rule give
// 0.
UInt64 UploadSizeEstimate(const FSRef* file, short format, short lineEndStyle) {
    UInt64 d = 0, r = 0;
    if (get_fork_sizes(file, &d, &r))
        return 0;
    switch (format) {
    case TEXT_FORMAT:
    case UNTYPED_TEXT_FORMAT:
        // Allows one extra byte for every 40 when line ends become two characters: 4000 bytes are
        // estimated as 4100.
        return lineEndStyle == kLineEndsCRLF ? d + d / 40 : d;
    case MACBINARY_FORMAT:
    case MACBINARY_II_FORMAT: {
        // Each fork is padded to a multiple of 128 after a 128-byte header: forks of 300 and 10
        // bytes give 128 + 384 + 128 = 640. An empty fork adds nothing.
        const auto roundUp = [](UInt32 length) { return UInt32((length + 127) & ~UInt32(127)); };
        return UInt32(128 + roundUp(UInt32(d)) + roundUp(UInt32(r)));
    }
    case BINARY_FORMAT:
    case STUFFIT_X_FORMAT:
    case GZIP_FORMAT:
    case ZIP_FORMAT:
    case TAR_GZIP_FORMAT:
        return d;
    case BINHEX_FORMAT:
        // The integer division comes first, so whole groups of 48 bytes count as 66: with 1000
        // bytes of data and no resources, 1282 / 48 is 26, and 26 * 66 + 49 is 1765.
        return (d + r + 282) / 48 * 66 + 49;
    case APPLESINGLE_FORMAT:
        return d + r + 392;
    default:
        return 0;
    }
}

// Each fork is held to the limit separately, not their sum. When the sizes cannot be read the
// answer is true, which leaves the error to whoever opens the forks.
bool UploadForksFitFormat(const FSRef* file, short format) {
    if (!UsesThirtyTwoBitLengths(format))
        return true;
    UInt64 d = 0, r = 0;
    if (get_fork_sizes(file, &d, &r))
        return true;
    return d < kLargest32BitFork && r < kLargest32BitFork;
}

// Within this file the automatic choice alone asks this, so a long name steers that choice away
// from MacBinary but does not refuse an upload whose format was set outright. An unreadable name
// counts as fitting.
bool UploadNameFitsFormat(const FSRef* file, short format) {
    if (!UsesThirtyTwoBitLengths(format))
        return true;
    try {
        return Utilities::FileRef(*file, false).GetName().size() < kLongestFormatName;
    } catch (...) {
        LogCurrentException();
        return true;
    }
}

AbstractType UploadAbstractTypeForFile(const Utilities::FileRef& file) {
    // What files of the type go as: a type of their own, or, by default, whatever keeps their
    // resource fork when they have one that matters.
    const AbstractType outgoing = AbstractType::ForFile(file, kDataType).GetOutgoingType();
    // Types with an outgoing type of their own are settled here, without a look at the resource
    // fork.
    if (outgoing.GetIdentifier() != kResourcePreservingType.GetIdentifier())
        return outgoing;
    try {
        UInt64 resourceSize = 0;
        // Thrown rather than returned, so that a failure at any step ends in the one handler
        // below: it is logged and the file goes as plain data.
        if (OSErr status = get_fork_sizes(file.Get(), nullptr, &resourceSize))
            ThrowOSError(OSError(status));
        if (resourceSize == 0)
            return *kDataType;
        std::string bytes;
        {
            Utilities::OpenFork fork(file, fsRdPerm, true);
            bytes.resize(size_t(fork.GetSize()));
            if (!bytes.empty())
                fork.Read(&bytes[0], bytes.size());
        }
        Platform::ResourceFile resources;
        if (OSErr status = resources.Read(bytes))
            ThrowOSError(OSError(status));
        if (!HasSignificantResource(resources))
            return *kDataType;
    } catch (...) {
        LogCurrentException();
        return *kDataType;
    }
    // Resources worth keeping are still given up when MacBinary cannot describe the file; it then
    // goes as plain data.
    if (UploadForksFitFormat(file.Get(), MACBINARY_FORMAT) &&
        UploadNameFitsFormat(file.Get(), MACBINARY_FORMAT))
        return *kMacBinaryType;
    return *kDataType;
}

// Has no error result. The handler is needed although UploadAbstractTypeForFile catches much
// itself, since making the FileRef and looking up the file's type can throw outside that
// function's own handler.
void AutomaticUploadFormatCode(const FSRef* file, short* format) {
    try {
        *format =
            short(AbstractTypeToFormatCode(UploadAbstractTypeForFile(Utilities::FileRef(*file, false))));
    } catch (...) {
        LogCurrentException();
        *format = BINARY_FORMAT;
    }
}

// Adds the extension that the encoding calls for. On return, extension holds what was put on the
// name, or is empty if the name comes back unchanged. The cases are tried in order and the first
// that applies returns.
std::string UploadNameForFormat(const std::string& name, const AbstractType& encodedType,
                                const AbstractType& fileType, std::string& extension) {
    extension.clear();
    const bool encodedAppends = encodedType.GetAppendOutgoingExtension();
    // Added even to a name that already has an extension: with a preferred extension of bin,
    // photo.jpg becomes photo.jpg.bin.
    if (encodedAppends) {
        const std::string preferred = encodedType.GetPreferredExtension();
        if (!preferred.empty()) {
            extension = preferred;
            return AddExtension(name, preferred);
        }
    }
    const std::string encodedIdentifier = encodedType.GetIdentifier();
    // Reached for text when the text type has no preferred extension of its own, as the branch
    // above would have returned otherwise.
    if (encodedAppends && encodedIdentifier == kTextType.GetIdentifier()) {
        if (fileType.ConformsTo(*kTextType)) {
            if (GetExtension(name).empty()) {
                extension = fileType.GetPreferredExtension();
                if (extension.empty())
                    extension = AbstractType(kPlainTextIdentifier).GetPreferredExtension();
                return AddExtension(name, extension);
            }
            // A text file's own extension stays.
        } else {
            extension = AbstractType(kPlainTextIdentifier).GetPreferredExtension();
            // A file that is not text but is sent as text has its extension replaced, not kept in
            // front of the new one.
            return ReplaceExtension(name, extension);
        }
    }
    // Plain data keeps the name's own extension; the file type's is supplied when the name has
    // none.
    if (encodedIdentifier == kDataType.GetIdentifier() && fileType.GetAppendOutgoingExtension() &&
        GetExtension(name).empty()) {
        const std::string preferred = fileType.GetPreferredExtension();
        if (!preferred.empty()) {
            extension = preferred;
            return AddExtension(name, preferred);
        }
    }
    return name;
}

// Tells whether a remote item has a match in local_folder, so that field must have been set, by
// the walk leaving a folder or by begin_transfer_spec. The remote name is first converted to its
// local form.
bool local_counterpart_exists(Uploader* uploader, CodedFFname* remoteItem, short serverType) {
    char name[256];
    copy_cstring(name, remoteItem->name, sizeof name);
    make_local_name_c(name, sizeof name, ServerType(serverType));
    const auto holds = [&](const std::string& candidate) {
        switch (remoteItem->code) {
        case kCodedFile:
            return find_file_in_folder(&uploader->local_folder, candidate.c_str(), nullptr);
        case kCodedFolder:
            return find_subfolder(&uploader->local_folder, candidate.c_str(), nullptr);
        default:
            // The kind of the remote item is not known, so a file or a folder of that name will
            // do.
            return find_file_in_folder(&uploader->local_folder, candidate.c_str(), nullptr) ||
                   find_subfolder(&uploader->local_folder, candidate.c_str(), nullptr);
        }
    };
    if (holds(name))
        return true;
    // An upload may have gained a bin extension on the way, so a remote report.bin also matches a
    // local report.
    return GetExtension(name) == "bin" && holds(StripSpecificExtension(name, "bin"));
}
