/*
 * Keeps records of running and stopped downloads so that a partial file can be resumed, even after
 * a relaunch. Each record lives in the linked list gRestartInfos and, flattened to bytes, in a
 * preferences dictionary under its id as text. SaveRestartInfo builds a record from the window's
 * downloader and writes it to both; LoadRestartInfosAtLaunch rebuilds the list and drops entries
 * whose partial file no longer fits. FindStoppedDownload and ResumePartialDownloadFile search the
 * list by URL and folder or by file, and ResumeRecordedDownload turns a record into a resume
 * command. The list owns its records, so a pointer into it lasts until that record is removed or
 * replaced.
 */
#include "Application/Engine/RestartRecords.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "Application/Coders/Downloader.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/AliasRecords.h"
#include "Platform/CoreFoundation.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Platform/MonotonicClock.h"
#include "Platform/PreferencesDomain.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/CFHolders.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

const char* const kResumeDownloadRecordsKey = "ResumeDownloadRecords";

namespace {

// Where these holders are built with false as second argument, they take over the reference a
// Create or Copy function returned; the default would retain once more and leak.
typedef boost::intrusive_ptr<const __CFType> CFHolder;

constexpr UInt32 kRestartInfoTag = 0x52535436; // 'RST6'
// The last head field is four bytes at 228, so the head ends exactly at 232. UnflattenRestartInfo
// refuses a form with another size, so changing this makes the records already stored unreadable.
constexpr UInt32 kHeadSize = 232;
constexpr UInt16 kBinHexFormat = 5;

RestartInfo* gRestartInfos = nullptr;

// Little-endian integers at offsets of a byte block.
template <typename T> void PutLE(char* at, T value) {
    // Shifting instead of copying memory gives the same bytes on every processor: a 16-bit 0x0102
    // becomes 02 01. A negative value is sign-extended first and keeps its low bytes.
    for (size_t i = 0; i < sizeof(T); ++i)
        at[i] = char((UInt64(value) >> (8 * i)) & 0xFF);
}

template <typename T> T GetLE(const char* at) {
    UInt64 value = 0;
    // The step through UInt8 matters where char is signed: a byte FF would otherwise widen to all
    // ones and overwrite the higher bytes.
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= UInt64(UInt8(at[i])) << (8 * i);
    // Narrowing restores the sign: FF FF read as SInt16 gives -1.
    return T(value);
}

void AppendLE32(std::vector<char>* bytes, UInt32 value) {
    char word[4];
    PutLE(word, value);
    bytes->insert(bytes->end(), word, word + 4);
}

// Writes a four-byte length and then the data, so "abc" becomes 03 00 00 00 61 62 63. An empty
// block still takes its four length bytes, which BlockReader needs to keep its place.
void AppendBlock(std::vector<char>* bytes, const char* data, size_t size) {
    AppendLE32(bytes, UInt32(size));
    bytes->insert(bytes->end(), data, data + size);
}

// The offsets must agree with ReadHead. PutLE takes its width from the type of the field, while
// ReadHead names the width itself, so a changed field type in RestartInfo needs a change in both.
// Bytes between the fields stay zero.
void WriteHead(const RestartInfo& r, char* head) {
    std::memset(head, 0, kHeadSize);
    PutLE(head + 82, r.data_fork_size);
    PutLE(head + 90, r.resource_fork_size);
    PutLE(head + 184, r.bytes_received);
    PutLE(head + 200, r.save_ticks);
    PutLE(head + 208, r.total_size);
    PutLE(head + 216, r.format_code);
    PutLE(head + 218, r.record_id);
    head[220] = char(r.auth_code);
    head[221] = char(r.data_protected);
    head[222] = char(r.binary_mode);
    head[223] = char(r.macbinary_mode);
    head[224] = char(r.is_binhex);
    head[225] = char(r.in_progress);
    head[226] = char(r.hidden);
    PutLE(head + 228, r.window_serial);
}

// Fills in just what the head holds; stored_running is not part of it and is derived from
// in_progress by LoadRestartInfos.
void ReadHead(const char* head, RestartInfo* r) {
    r->data_fork_size = GetLE<SInt64>(head + 82);
    r->resource_fork_size = GetLE<SInt64>(head + 90);
    r->bytes_received = GetLE<SInt64>(head + 184);
    r->save_ticks = GetLE<UInt64>(head + 200);
    r->total_size = GetLE<SInt64>(head + 208);
    r->format_code = GetLE<UInt16>(head + 216);
    r->record_id = GetLE<SInt16>(head + 218);
    r->auth_code = UInt8(head[220]);
    r->data_protected = UInt8(head[221]);
    r->binary_mode = UInt8(head[222]);
    r->macbinary_mode = UInt8(head[223]);
    r->is_binhex = UInt8(head[224]);
    r->in_progress = UInt8(head[225]);
    r->hidden = UInt8(head[226]);
    r->window_serial = GetLE<UInt32>(head + 228);
}

// The alias record's bytes of a file; empty when the reference is not valid.
OSErr AliasBytes(const FSRef& ref, std::string* bytes) {
    bytes->clear();
    // A record may have no second file; its null reference becomes an empty block, which
    // UnflattenRestartInfo turns back into a null reference.
    if (IsNullFSRef(&ref))
        return noErr;
    AliasHandle alias = nullptr;
    if (const OSErr made = FSNewAlias(&ref, &alias))
        return made;
    bytes->assign(*alias, size_t(GetHandleSize(alias)));
    DisposeHandle(alias);
    return noErr;
}

// The file an alias record names. The record must find the very file it was made of: an item that
// took its place under the path (another file given the partial file's name) is not that file.
OSErr ResolveAliasBytes(const char* data, size_t size, FSRef* ref) {
    Platform::AliasRecord record;
    if (const OSErr decoded = Platform::DecodeAliasRecord(data, Size(size), &record))
        return decoded;
    Handle alias = nullptr;
    // FSResolveAlias takes a handle, so the bytes are copied into a new one; it is disposed of
    // before the result is looked at, which covers success and failure alike.
    if (const OSErr copied = PtrToHand(data, &alias, long(size)))
        return copied;
    const OSErr resolved = FSResolveAlias(alias, ref);
    DisposeHandle(alias);
    if (resolved)
        return resolved;
    if (ref->device != record.device || ref->inode != record.inode)
        return fnfErr;
    return noErr;
}

// A reader of length-prefixed blocks that never passes the end of its bytes.
class BlockReader {
public:
    // Keeps a reference to the bytes and hands out pointers into them, so the vector must outlive
    // the reader and stay unchanged while those pointers are used.
    explicit BlockReader(const std::vector<char>& bytes) : mBytes(bytes) {}
    bool Next(const char** data, size_t* size) {
        if (mBytes.size() - mAt < 4)
            return false;
        const UInt32 length = GetLE<UInt32>(mBytes.data() + mAt);
        // Compares by subtraction, so that a huge stored length cannot wrap around: with 10 bytes
        // left and a length of 7, 10 - 4 = 6 is less than 7 and the read fails.
        if (mBytes.size() - mAt - 4 < length)
            return false;
        *data = mBytes.data() + mAt + 4;
        *size = length;
        mAt += 4 + length;
        return true;
    }
    // Makes no check of its own: the caller must know that count bytes are there, as the
    // subtractions in Next rely on mAt staying within the size.
    void Skip(size_t count) { mAt += count; }

private:
    const std::vector<char>& mBytes;
    size_t mAt = 0;
};

// Signed decimal, so id -5 has the key "-5"; ParseKey turns it back.
std::string KeyText(SInt16 id) {
    return std::to_string(int(id));
}

Utilities::CFStringRef ApplicationID() {
    return Utilities::MakeCFString(kApplicationID);
}

Utilities::CFStringRef RecordsKey() {
    return Utilities::MakeCFString(kResumeDownloadRecordsKey);
}

// The stored dictionary; null when absent or not a dictionary.
CFHolder CopyResumeDownloadRecords() {
    const CFHolder value(CFPreferencesCopyAppValue(RecordsKey().get(), ApplicationID().get()), false);
    if (!value || CFGetTypeID(value.get()) != CFDictionaryGetTypeID())
        return CFHolder();
    return value;
}

void SetResumeDownloadRecords(CFDictionaryRef records) {
    CFPreferencesSetAppValue(RecordsKey().get(), records, ApplicationID().get());
    // Writes the change out at once, so a record saved during a download is still there if the
    // program ends unexpectedly.
    CFPreferencesAppSynchronize(ApplicationID().get());
}

typedef boost::intrusive_ptr<__CFDictionary> MutableDictionary;

// Preference values are immutable, so each edit is made on a copy that is then stored whole. With
// nothing stored it starts an empty dictionary, whose callbacks retain keys and values and so let
// the callers release theirs.
MutableDictionary MutableCopyOf(const CFHolder& stored) {
    if (stored)
        return MutableDictionary(
            CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(stored.get())), false);
    return MutableDictionary(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks),
                             false);
}

// The fork lengths and Finder information of a file.
OSErr ReadFileFacts(const FSRef& file, SInt64* dataLength, SInt64* resourceLength, OSType* type,
                    OSType* creator) {
    FSCatalogInfo info;
    std::memset(&info, 0, sizeof info);
    if (const OSErr read =
            FSGetCatalogInfo(&file, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes | kFSCatInfoFinderInfo, &info,
                             nullptr, nullptr, nullptr))
        return read;
    *dataLength = SInt64(info.dataLogicalSize);
    *resourceLength = SInt64(info.rsrcLogicalSize);
    FileInfo finder;
    // The catalog holds the Finder information as plain bytes; copying them into a FileInfo gives
    // access to the type and creator.
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    *type = finder.fileType;
    *creator = finder.fileCreator;
    return noErr;
}

// Why a stored entry is dropped at launch; null when it is kept.
// Why a stored record is dropped at launch. A file that grew is kept: it may hold what its
// download wrote after the record's save.
const char* DropReason(const RestartInfo& record, SInt64* dataLength = nullptr,
                       SInt64* resourceLength = nullptr) {
    SInt64 data = 0, resource = 0;
    OSType type = 0, creator = 0;
    if (ReadFileFacts(record.local_file, &data, &resource, &type, &creator))
        return "its partial file cannot be read";
    // A download resumed at the recorded length would leave a gap in a shorter file. With 5000
    // bytes recorded, a file of 4096 is dropped and one of 6000 passes this test.
    if (data < record.data_fork_size || resource < record.resource_fork_size)
        return "its partial file is shorter than recorded";
    if (type != kPartialFileType || creator != kPartialFileCreator)
        return "its file is no longer a partial download";
    // The lengths are handed out only when the record is kept; after a reason is returned the
    // caller's variables are unchanged.
    if (dataLength)
        *dataLength = data;
    if (resourceLength)
        *resourceLength = resource;
    return nullptr;
}

bool ParseKey(const std::string& text, SInt16* id) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old value
    // would reject a good key.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Refuses trailing text ("12x"), numbers outside SInt16 ("40000") and 0, which stands for "no
    // id yet" in StoreRestartInfoRecord.
    if (errno || *end || value < -32768 || value > 32767 || value == 0)
        return false;
    *id = SInt16(value);
    return true;
}

} // namespace

// The handle starts empty so that the downloader's state and UnflattenRestartInfo have something
// to fill or resize; the record owns it until its destructor.
RestartInfo::RestartInfo() : downloader_state(NewHandle(0)) {}

RestartInfo::~RestartInfo() {
    if (downloader_state)
        DisposeHandle(downloader_state);
}

RestartInfo* RestartInfoList() {
    return gRestartInfos;
}

// The form is the tag, the head size, the head and four blocks in fixed order: URL, file alias,
// second alias, downloader state. With four empty blocks it is 8 + 232 + 16 = 256 bytes. After an
// error, bytes may hold an unfinished form, so the caller must not store it.
OSErr FlattenRestartInfo(const RestartInfo& record, std::vector<char>* bytes) {
    try {
        std::string local, second;
        if (const OSErr made = AliasBytes(record.local_file, &local))
            return made;
        if (const OSErr made = AliasBytes(record.second_file, &second))
            return made;
        AppendLE32(bytes, kRestartInfoTag);
        AppendLE32(bytes, kHeadSize);
        char head[kHeadSize];
        WriteHead(record, head);
        bytes->insert(bytes->end(), head, head + kHeadSize);
        AppendBlock(bytes, record.url.data(), record.url.size());
        AppendBlock(bytes, local.data(), local.size());
        AppendBlock(bytes, second.data(), second.size());
        const size_t stateSize = record.downloader_state ? size_t(GetHandleSize(record.downloader_state)) : 0;
        AppendBlock(bytes, stateSize ? *record.downloader_state : "", stateSize);
        return noErr;
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
}

OSErr UnflattenRestartInfo(const std::vector<char>& bytes, RestartInfo* record) {
    // The size test comes first because the two reads after it, and the Skip below, need 240 bytes
    // to be there.
    if (bytes.size() < 8 + kHeadSize || GetLE<UInt32>(bytes.data()) != kRestartInfoTag ||
        GetLE<UInt32>(bytes.data() + 4) != kHeadSize)
        return kRestartInfoDamagedErr;
    BlockReader reader(bytes);
    reader.Skip(8 + kHeadSize);
    const char* url = nullptr;
    const char* local = nullptr;
    const char* second = nullptr;
    const char* state = nullptr;
    size_t urlSize = 0, localSize = 0, secondSize = 0, stateSize = 0;
    // Every block is located before the record is touched, so a form cut short leaves it
    // unchanged. A file that fails to resolve further down leaves it half filled, and
    // LoadRestartInfos then deletes it.
    if (!reader.Next(&url, &urlSize) || !reader.Next(&local, &localSize) ||
        !reader.Next(&second, &secondSize) || !reader.Next(&state, &stateSize))
        return kRestartInfoDamagedErr;
    try {
        ReadHead(bytes.data() + 8, record);
        record->next = nullptr;
        record->url.assign(url, url + urlSize);
        std::memset(&record->local_file, 0, sizeof record->local_file);
        std::memset(&record->second_file, 0, sizeof record->second_file);
        if (localSize)
            if (const OSErr resolved = ResolveAliasBytes(local, localSize, &record->local_file))
                return resolved;
        if (secondSize)
            if (const OSErr resolved = ResolveAliasBytes(second, secondSize, &record->second_file))
                return resolved;
        SetHandleSize(record->downloader_state, Size(stateSize));
        // The handle is dereferenced after the resize because resizing may move its block.
        if (stateSize)
            std::memcpy(*record->downloader_state, state, stateSize);
        return noErr;
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
}

// An id of 0 asks for a fresh key; another id overwrites the entry stored under it, which is how
// HideRestartInfo updates a record in place. *used is set only on success.
OSErr StoreRestartInfoRecord(const std::vector<char>& bytes, SInt16 id, SInt16* used) {
    try {
        const MutableDictionary records = MutableCopyOf(CopyResumeDownloadRecords());
        if (!records)
            return memFullErr;
        if (id == 0) {
            // Every one of the 65535 keys taken leaves no id to draw.
            if (CFDictionaryGetCount(records.get()) >= 65535)
                return memFullErr;
            do
                id = SInt16(UInt16(random() & 0xFFFF));
            while (id == 0 ||
                   CFDictionaryContainsKey(records.get(), Utilities::MakeCFString(KeyText(id)).get()));
        }
        const CFHolder data(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())),
            false);
        CFDictionarySetValue(records.get(), Utilities::MakeCFString(KeyText(id)).get(), data.get());
        SetResumeDownloadRecords(records.get());
        *used = id;
        return noErr;
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
}

OSErr RemoveRestartInfoRecord(SInt16 id) {
    try {
        const CFHolder stored = CopyResumeDownloadRecords();
        // With nothing stored there is nothing to remove, and returning here avoids writing an
        // empty dictionary. An id that is not in the dictionary also ends in noErr.
        if (!stored)
            return noErr;
        const MutableDictionary records = MutableCopyOf(stored);
        CFDictionaryRemoveValue(records.get(), Utilities::MakeCFString(KeyText(id)).get());
        SetResumeDownloadRecords(records.get());
        return noErr;
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
}

RestartInfo* LoadRestartInfos() {
    const CFHolder stored = CopyResumeDownloadRecords();
    if (!stored)
        return nullptr;
    const CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(stored.get());
    // Entries are removed from this copy while the loop reads the original. The keys and values
    // fetched below are borrowed from the original, so stored has to stay alive until the loop is
    // done.
    const MutableDictionary records = MutableCopyOf(stored);
    bool changed = false;
    RestartInfo* list = nullptr;
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    if (count)
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (CFIndex index = 0; index < count; ++index) {
        const CFTypeRef key = static_cast<CFTypeRef>(keys[size_t(index)]);
        const CFTypeRef value = static_cast<CFTypeRef>(values[size_t(index)]);
        const char* reason = nullptr;
        RestartInfo* record = nullptr;
        if (CFGetTypeID(key) != CFStringGetTypeID() || CFGetTypeID(value) != CFDataGetTypeID()) {
            reason = "it is not data under a text key";
        } else {
            const CFDataRef data = static_cast<CFDataRef>(value);
            const char* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
            const std::vector<char> form(bytes, bytes + CFDataGetLength(data));
            record = new RestartInfo;
            if (const OSErr read = UnflattenRestartInfo(form, record)) {
                tprintf("UnflattenRestartInfo: %d\n", int(read));
                reason = "it cannot be read";
            } else {
                reason = DropReason(*record);
            }
        }
        if (reason) {
            // record is still null when the entry was not data under a text key; deleting null
            // does nothing.
            delete record;
            CFDictionaryRemoveValue(records.get(), key);
            changed = true;
            continue;
        }
        const std::string keyText = UTF8FromCFString(Utilities::CFStringRef(static_cast<::CFStringRef>(key)));
        SInt16 id = 0;
        // An entry whose key is no id is passed over but stays in the preferences, unlike the
        // entries dropped above.
        if (!ParseKey(keyText, &id)) {
            tprintf("LoadRestartInfos: the key \"%s\" is not an id\n", keyText.c_str());
            delete record;
            continue;
        }
        // No download is running yet when records are loaded, so the running mark is cleared. Its
        // stored value is kept apart because PartialFileMismatch accepts growth of the file if the
        // download was running at its last save.
        record->stored_running = record->in_progress;
        record->in_progress = 0;
        record->record_id = id;
        record->next = list;
        list = record;
    }
    // Written once after the loop, and not at all when every entry was kept.
    if (changed)
        SetResumeDownloadRecords(records.get());
    return list;
}

void LoadRestartInfosAtLaunch() {
    // Frees the list of an earlier call first; otherwise its records would leak when the head is
    // replaced.
    ForgetRestartInfosForTesting();
    gRestartInfos = LoadRestartInfos();
}

void ForgetRestartInfosForTesting() {
    while (RestartInfo* record = gRestartInfos) {
        gRestartInfos = record->next;
        delete record;
    }
}

void RemoveStoredResumeRecordsForTesting() {
    // A null value removes the whole key from the preferences; the list in memory is left as it
    // is.
    SetResumeDownloadRecords(nullptr);
}

// The record returned still belongs to the list: the caller must not delete it, nor use it after
// RemoveRestartInfo or SaveRestartInfo for the same file.
RestartInfo* FindRestartInfo(const FSRef* file) {
    for (RestartInfo* record = gRestartInfos; record; record = record->next)
        if (same_fsref(&record->local_file, file))
            return record;
    return nullptr;
}

void RemoveRestartInfo(const FSRef* file) {
    // link points at the pointer that leads to the record, either the list head or the previous
    // record's next, so unlinking needs no special case for the first one.
    for (RestartInfo** link = &gRestartInfos; *link; link = &(*link)->next) {
        RestartInfo* record = *link;
        if (!same_fsref(&record->local_file, file))
            continue;
        *link = record->next;
        // An id of 0 means that the record has no stored entry. A failed removal is logged, and
        // the record still leaves the list.
        if (record->record_id)
            if (const OSErr removed = RemoveRestartInfoRecord(record->record_id))
                tprintf("RemoveRestartInfoRecord: %d\n", int(removed));
        delete record;
        ResumeRecordsChanged();
        return;
    }
}

const char* PartialFileMismatch(const RestartInfo& record) {
    SInt64 dataLength = 0, resourceLength = 0;
    if (const char* reason = DropReason(record, &dataLength, &resourceLength))
        return reason;
    // Closing the file wrote what its write buffer held, beyond the recorded lengths.
    UInt64 bufferedData = 0, bufferedResource = 0;
    Downloader::saved_buffered_lengths(record.downloader_state, &bufferedData, &bufferedResource);
    // With 10000 bytes recorded and 512 in the saved buffer, a stopped download's file may be up
    // to 10512 long; at 10513 something else has written to it. A download that was running at its
    // last save went on writing afterwards, so its growth is accepted.
    if (!record.stored_running && (dataLength > record.data_fork_size + SInt64(bufferedData) ||
                                   resourceLength > record.resource_fork_size + SInt64(bufferedResource)))
        return "its partial file has grown since its download stopped";
    return nullptr;
}

void ResumeRecordsChanged() {
    GetSessionInterface().ResumeRecordsChanged();
}

bool HasResumableDownload() {
    // Hidden records do not count here, yet they stay in the list, where FindStoppedDownload and
    // ResumePartialDownloadFile can still find them.
    for (const RestartInfo* record = gRestartInfos; record; record = record->next)
        if (!record->in_progress && !record->hidden)
            return true;
    return false;
}

namespace {

// The address a record keeps of the window's current item.
boost::optional<std::string> CurrentItemURL(TransferWindow* w) {
    return Deprecated::CurrentTransferWindowItemURL(w, false);
}

// A new record of the window's download; null when there is none to record.
RestartInfo* BuildRecord(TransferWindow* w, bool in_progress) {
    if (!w->progress.downloader)
        return nullptr;
    RestartInfo* record = new RestartInfo;
    Downloader::SavedFiles saved;
    // The downloader writes its state straight into the new record's handle, so leaving early must
    // delete the record. Without a valid working folder or an item name there is no URL to find
    // the download by later.
    if (w->progress.downloader->save_restart_state(&saved, record->downloader_state) ||
        !w->location.work_dir_valid || !w->command.cur_name.name[0]) {
        delete record;
        return nullptr;
    }
    const boost::optional<std::string> url = CurrentItemURL(w);
    if (!url) {
        delete record;
        return nullptr;
    }
    record->url.assign(url->begin(), url->end());
    // The URL is kept with a closing zero byte, so "abc" is stored as 4 bytes; readers use
    // strnlen, which gives 3 again and stays within the vector.
    record->url.push_back('\0');
    record->local_file = saved.file;
    record->second_file = saved.otherFile;
    record->format_code = UInt16(saved.format);
    record->bytes_received = SInt64(saved.bytesReceived);
    record->data_fork_size = SInt64(saved.dataLength);
    record->resource_fork_size = SInt64(saved.resourceLength);
    record->binary_mode = w->command.binary_xfer;
    record->macbinary_mode = w->command.macbin_xfer;
    record->is_binhex = record->format_code == kBinHexFormat;
    record->save_ticks = TickCount();
    // An unknown size, whether the status is absent or its figure negative, is recorded as 0.
    record->total_size =
        w->progress.status_ui ? std::max<SInt64>(w->progress.status_ui->GetApproxSize(), 0) : 0;
    record->in_progress = in_progress;
    // The serial serves to bring the window of a running download to the front; a stopped one has
    // no window to name.
    record->window_serial = in_progress ? w->serial : 0;
    record->stored_running = in_progress;
    record->auth_code = UInt8(w->connection.auth_code & 0xFF);
    record->data_protected = DataConnectionIsProtected(w);
    record->hidden = 0;
    return record;
}

} // namespace

// Tries to replace the file's record with a fresh one. If that cannot be done and the download has
// stopped, it falls back to marking the existing record as stopped. Returns true when either way
// worked.
bool SaveRestartInfo(TransferWindow* w, bool in_progress) {
    if (w->progress.last_decode_result == 0) {
        if (RestartInfo* record = BuildRecord(w, in_progress)) {
            SInt16 id = 0;
            if (const RestartInfo* existing = FindRestartInfo(&record->local_file)) {
                // The id is taken before RemoveRestartInfo deletes the old record, so the new one
                // is stored under the same key. If the old one had no stored entry, id stays 0 and
                // a new key is drawn.
                id = existing->record_id;
                RemoveRestartInfo(&record->local_file);
            }
            // The record joins the list before it is stored, so after a failed store it can still
            // be found during this run, including by the lookup further down.
            record->next = gRestartInfos;
            gRestartInfos = record;
            std::vector<char> form;
            OSErr status = FlattenRestartInfo(*record, &form);
            SInt16 used = 0;
            if (!status)
                status = StoreRestartInfoRecord(form, id, &used);
            if (!status) {
                // The stored head keeps the id it had; loading takes the id from the key.
                record->record_id = used;
                ResumeRecordsChanged();
                return true;
            }
            tprintf("SaveRestartInfo: %d\n", int(status));
        }
    }
    if (in_progress || !w->progress.downloader)
        return false;
    FSRef file;
    if (w->progress.downloader->get_output_file(&file))
        return false;
    RestartInfo* existing = FindRestartInfo(&file);
    if (!existing)
        return false;
    // Once the mark is cleared, HasResumableDownload can count the record and FindStoppedDownload
    // can choose it.
    existing->in_progress = 0;
    existing->window_serial = 0;
    ResumeRecordsChanged();
    return true;
}

// Matches on URL and on the folder that holds the partial file, since the same item may have been
// downloaded to several folders. Returns the first record that fits, and records saved in this run
// stand before the loaded ones. The result belongs to the list.
RestartInfo* FindStoppedDownload(TransferWindow* w, const FSRef& folder) {
    // Without records there is nothing to find, and no item's URL to make (each file of a walk).
    if (!gRestartInfos || !w->location.work_dir_valid || !w->command.cur_name.name[0])
        return nullptr;
    const boost::optional<std::string> url = CurrentItemURL(w);
    if (!url)
        return nullptr;
    for (RestartInfo* record = gRestartInfos; record; record = record->next) {
        if (record->in_progress ||
            std::string(record->url.data(), strnlen(record->url.data(), record->url.size())) != *url)
            continue;
        FSRef parent;
        if (FSGetCatalogInfo(&record->local_file, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent) ||
            !same_fsref(&parent, &folder))
            continue;
        // A partial file that no longer fits does not end the search; a later record for the same
        // item may still do.
        if (const char* mismatch = PartialFileMismatch(*record)) {
            tprintf("The partial file of %s is not resumed: %s\n", w->command.cur_name.name, mismatch);
            continue;
        }
        return record;
    }
    return nullptr;
}

OSStatus ResumePartialDownloadFile(const FSRef* file) {
    try {
        // Asks for no information at all: the call serves to tell whether the file is still there,
        // so that a missing file gets its own error code.
        if (const OSErr found = FSGetCatalogInfo(file, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr))
            return found == fnfErr ? kPartialFileMissingErr : found;
        const RestartInfo* record = FindRestartInfo(file);
        if (!record)
            return kNoRestartInfoErr;
        if (record->in_progress) {
            // The window may have closed since the save; that is no error, and the running
            // download is not started a second time.
            if (TransferWindow* w = TransferWindowFromSerial(record->window_serial))
                BringTransferWindowToFront(w->mAnnex);
            return noErr;
        }
        return ResumeRecordedDownload(*record, file);
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

// Rebuilds from the record what a resume command needs: the item's name, its parent folder as
// location and the local partial file. Uses the record alone and no transfer window.
OSStatus ResumeRecordedDownload(const RestartInfo& record, const FSRef* file) {
    try {
        const std::string url(record.url.data(), strnlen(record.url.data(), record.url.size()));
        const RemoteItemSpecPtr remote = RemoteItemSpec::TryCreateFromURL(
            url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        if (!remote)
            return paramErr;
        CodedFFname item;
        // The item gets the protection recorded with the download, as the specification made from
        // the URL is given no security options.
        item.authentication = record.auth_code;
        item.encrypt = record.data_protected;
        copy_cstring(item.name, remote->GetName().c_str(), sizeof item.name);
        CodedFFnameList names;
        names.Append(item);
        const RemoteItemSpecPtr parent = remote->GetParent();
        // An item without a parent serves as its own location.
        ItemAccessSpecConstOptionalPtr location =
            boost::make_shared<ItemAccessSpec>(parent ? parent : remote, SessionOptions());
        // The command receives its files as the raw bytes of FSRef structures in a handle, here
        // exactly one.
        const Utilities::Handle files(reinterpret_cast<const char*>(file), Size(sizeof *file));
        return do_command(
            CommandRequest(CMD_RESUME_GET).WithItem(location).WithNames(&names).WithFiles(files.Get()));
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

OSErr HideRestartInfo(RestartInfo* record) {
    record->hidden = 1;
    std::vector<char> form;
    OSErr status = FlattenRestartInfo(*record, &form);
    SInt16 used = 0;
    // Stores the record under its present id, so the entry is overwritten; an id of 0 gets a new
    // key, which is why record_id is set again below.
    if (!status)
        status = StoreRestartInfoRecord(form, record->record_id, &used);
    if (!status)
        record->record_id = used;
    else
        tprintf("HideRestartInfo: %d\n", int(status));
    // Both updates run after a failed store too, because the record in memory is hidden in either
    // case.
    UpdateAllSecurityStatus();
    ResumeRecordsChanged();
    return status;
}
