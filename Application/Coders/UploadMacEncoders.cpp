// The upload encoders that carry a whole Macintosh file: MacBinary III, BinHex 4.0 and AppleSingle
// (version 2). Each step fills the engine's buffer with the next part of the stream and never
// writes past its capacity; a capacity too small for the part that must go out whole (a header)
// produces nothing and asks for another step.
//
// Names go out in a Macintosh script encoding, the one every reader of these formats decodes
// them with; fork lengths in 32 bits, which the walk has checked (kForkTooLargeForFormatErr).
#include "Application/Coders/Uploader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Application/Coders/MacFileFormats.h"
#include "Platform/AppleDouble.h"
#include "Platform/CoreFoundation.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Platform/TextConversion.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// The longest name this system's MacBinary detection (and a Macintosh volume) takes.
constexpr size_t kMacBinaryNameLimit = 31;
// The longest comment this system's MacBinary detection takes.
constexpr size_t kMacBinaryCommentLimit = 199;
// A BinHex name is 1 to 63 bytes.
constexpr size_t kBinHexNameLimit = 63;
const char kBinHexPreamble[] = "(This file must be converted with BinHex 4.0)\r\n\r\n";
constexpr size_t kBinHexPreambleLength = sizeof kBinHexPreamble - 1;

constexpr size_t kAppleSingleHeaderSize = Platform::AppleDouble::kHeaderSize;
constexpr size_t kAppleSingleDescriptorSize = Platform::AppleDouble::kDescriptorSize;
constexpr UInt16 kAppleSingleEntryCount = 6;
constexpr size_t kAppleSingleFinderInfoSize = Platform::AppleDouble::kFinderInfoSize;
constexpr size_t kAppleSingleDatesSize = 16;
constexpr UInt64 kLargest32BitFork = 0x7FFFFFFF;

// Reads go out in at most this many bytes, which a long always holds; BinHex reads at most
// kLargestBinHexRead, so that its scratch blocks stay well within what memory gives out.
constexpr UInt64 kLargestRead = 0x40000000;
constexpr UInt64 kLargestBinHexRead = 0x04000000;

void PutBig16(UInt8* bytes, UInt16 value) {
    bytes[0] = UInt8(value >> 8);
    bytes[1] = UInt8(value);
}

void PutBig32(UInt8* bytes, UInt32 value) {
    bytes[0] = UInt8(value >> 24);
    bytes[1] = UInt8(value >> 16);
    bytes[2] = UInt8(value >> 8);
    bytes[3] = UInt8(value);
}

void AppendBig16(std::string& bytes, UInt16 value) {
    UInt8 field[2];
    PutBig16(field, value);
    bytes.append(reinterpret_cast<const char*>(field), sizeof field);
}

void AppendBig32(std::string& bytes, UInt32 value) {
    UInt8 field[4];
    PutBig32(field, value);
    bytes.append(reinterpret_cast<const char*>(field), sizeof field);
}

// What the encoders take from the file's catalog.
struct MacFileInfo {
    FileInfo finder;
    UInt16 extendedFlags;
    bool copyProtected;
    UInt64 dataLength;
    UInt64 resourceLength;
    SInt64 created;  // seconds since 1904
    SInt64 modified; //
    SInt64 backedUp; // 0: never
    HFSUniStr255 name;
};

OSErr GetMacFileInfo(const FSRef* file, MacFileInfo& info) {
    FSCatalogInfo catalog;
    const FSCatalogInfoBitmap wanted = kFSCatInfoNodeFlags | kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo |
                                       kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoBackupDate |
                                       kFSCatInfoDataSizes | kFSCatInfoRsrcSizes;
    if (OSErr status = FSGetCatalogInfo(file, wanted, &catalog, &info.name, nullptr, nullptr))
        return status;
    std::memcpy(&info.finder, catalog.finderInfo, sizeof info.finder);
    // The extended Finder information comes as it is stored: big-endian.
    info.extendedFlags = UInt16(catalog.extFinderInfo[8] << 8 | catalog.extFinderInfo[9]);
    info.copyProtected = (catalog.nodeFlags & kFSNodeCopyProtectMask) != 0;
    info.dataLength = catalog.dataLogicalSize;
    info.resourceLength = catalog.rsrcLogicalSize;
    info.created = UTCDateTimeToMacSeconds(catalog.createDate);
    info.modified = UTCDateTimeToMacSeconds(catalog.contentModDate);
    info.backedUp = UTCDateTimeToMacSeconds(catalog.backupDate);
    if (info.dataLength > kLargest32BitFork || info.resourceLength > kLargest32BitFork)
        return kForkTooLargeForFormatErr;
    return noErr;
}

// A Macintosh name: its bytes and the script they are in.
struct MacName {
    std::string bytes;
    UInt8 script;
};

// The scripts whose encodings a name is tried in, Roman first; the encoding number of each
// Macintosh script is the script code.
const UInt8 kNameScripts[] = {0 /* Roman */, 29 /* Central European */, 7 /* Cyrillic */, 6 /* Greek */};

// The name in the first of the scripts that holds it whole; in Roman with "_" for what it cannot
// hold when none does. Each of these encodings is one byte a character, so the name is cut after
// any byte.
MacName MacNameOf(const HFSUniStr255& name, bool anyScript, size_t limit) {
    const char16_t* units = reinterpret_cast<const char16_t*>(name.unicode);
    for (UInt8 script : kNameScripts) {
        if (script != 0 && !anyScript)
            break;
        const Platform::EncodedText encoded =
            Platform::EncodeFromUTF16(script, units, name.length, 0, false, SIZE_MAX);
        if (encoded.unitsConverted == name.length)
            return MacName{encoded.bytes.substr(0, limit), script};
    }
    const Platform::EncodedText lossy = Platform::EncodeFromUTF16(0, units, name.length, '_', false, limit);
    return MacName{lossy.bytes, 0};
}

// The seconds since 1904 in the 32 bits of a MacBinary date.
UInt32 MacBinaryDate(SInt64 seconds) {
    return UInt32(UInt64(seconds));
}

// The seconds since 1904 as AppleSingle's signed seconds since 2000; the unknown date for a date
// never set (0) and for one that 32 bits cannot hold.
UInt32 AppleSingleDate(SInt64 seconds) {
    if (seconds == 0)
        return kAppleSingleUnknownDate;
    const SInt64 since2000 = seconds - kSecondsFrom1904To2000;
    if (since2000 < INT32_MIN || since2000 > INT32_MAX)
        return kAppleSingleUnknownDate;
    return UInt32(SInt32(since2000));
}

long ReadCount(UInt64 count) {
    return long(std::min(count, kLargestRead));
}

// Reads up to count bytes of the open fork (whole blocks unless exact); the end of the fork is no
// error. *atEnd tells whether the fork is at its end afterwards.
OSErr ReadForkPart(FSIORefNum fork, char* buffer, long* count, bool exact, bool* atEnd) {
    OSErr status = read_fork_blocks(fork, count, buffer, exact);
    if (status == eofErr) {
        *atEnd = true;
        return noErr;
    }
    if (status)
        return status;
    *atEnd = fork_at_eof(fork);
    return noErr;
}

// Closes the open fork, handing back the status of closing it.
OSErr CloseForkChecked(Uploader* uploader) {
    const FSIORefNum fork = uploader->fork;
    uploader->fork = 0;
    return fork != 0 ? close_fork(fork) : OSErr(noErr);
}

OSErr OpenFork(Uploader* uploader, bool resourceFork) {
    FSIORefNum fork = 0;
    if (OSErr status = open_fork(&uploader->current_item, resourceFork, fsRdPerm, &fork))
        return status;
    uploader->fork = fork;
    return noErr;
}

// --- MacBinary ---------------------------------------------------------------------------------

void BuildMacBinaryHeader(const MacFileInfo& info, const MacName& name, size_t commentLength, UInt8* header) {
    std::memset(header, 0, kMacBinaryHeaderSize);
    header[1] = UInt8(name.bytes.size());
    std::memcpy(header + 2, name.bytes.data(), name.bytes.size());
    PutBig32(header + 65, info.finder.fileType);
    PutBig32(header + 69, info.finder.fileCreator);
    header[73] = UInt8(info.finder.finderFlags >> 8);
    PutBig16(header + 75, UInt16(info.finder.location[0]));
    PutBig16(header + 77, UInt16(info.finder.location[1]));
    header[81] = info.copyProtected ? 1 : 0;
    PutBig32(header + 83, UInt32(info.dataLength));
    PutBig32(header + 87, UInt32(info.resourceLength));
    PutBig32(header + 91, MacBinaryDate(info.created));
    PutBig32(header + 95, MacBinaryDate(info.modified));
    header[100] = UInt8(commentLength);
    header[101] = UInt8(info.finder.finderFlags);
    std::memcpy(header + 102, "mBIN", 4);
    // The script of the name and the low byte of the extended Finder flags (what the extended
    // Finder information keeps as its script and extended flags bytes).
    header[106] = name.script;
    header[107] = UInt8(info.extendedFlags);
    header[122] = 130;
    header[123] = 129;
    PutBig16(header + 124, calc_crc16(header, 124, 0));
}

// One step of a fork and the zero padding after it: bytes go out while *left counts any, then the
// padding, as much of each as the room takes. True in *done once both are out.
OSErr MacBinaryForkStep(Uploader* uploader, char* buffer, UInt64 room, UInt64* left, UInt16* padding,
                        UInt64* produced, bool* done) {
    *produced = 0;
    *done = false;
    if (*left > 0 && room > 0) {
        const bool rest = room >= *left;
        long count = ReadCount(rest ? *left : room);
        bool atEnd = false;
        if (OSErr status = ReadForkPart(uploader->fork, buffer, &count, rest, &atEnd))
            return status;
        *left -= UInt64(count);
        *produced = UInt64(count);
        room -= UInt64(count);
        // The fork ended before the length the header gave: what follows would be misread.
        if (*left > 0 && atEnd)
            return eofErr;
    }
    if (*left == 0) {
        const UInt16 zeros = UInt16(std::min<UInt64>(*padding, room));
        std::memset(buffer + *produced, 0, zeros);
        *padding = UInt16(*padding - zeros);
        *produced += zeros;
        *done = *padding == 0;
    }
    return noErr;
}

// The comment that file managers show and set, the item's user.xdg.comment attribute (UTF-8), as
// Mac OS Roman into destination (256 bytes), characters it cannot hold as '?'. False when the item
// has none (or the file system keeps no such attributes).
bool CommentAttribute(int folder, const std::string& leaf, char* destination) {
    Platform::FileDescriptor file(
        openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.Valid())
        return false;
    char text[1024];
    const ssize_t length = fgetxattr(file.Get(), "user.xdg.comment", text, sizeof text);
    if (length <= 0)
        return false;
    std::string checked;
    if (!Platform::DecodeToUTF8(kCFStringEncodingUTF8, text, size_t(length), checked))
        return false;
    const std::u16string units = Platform::UTF16FromUTF8(checked);
    const Platform::EncodedText roman =
        Platform::EncodeFromUTF16(kCFStringEncodingMacRoman, units.data(), units.size(), '?', false, 255);
    std::memcpy(destination, roman.bytes.data(), roman.bytes.size());
    destination[roman.bytes.size()] = 0;
    return true;
}

} // namespace

OSErr get_finder_comment(const FSRef* item, char* destination) {
    destination[0] = 0;
    FSRef parent;
    if (OSErr status = FSGetCatalogInfo(item, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent))
        return status;
    if (IsNullFSRef(&parent))
        return noErr;
    Platform::FileDescriptor folder(open(parent.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid())
        return FSStatusFromErrno(errno);
    struct stat st;
    if (fstat(folder.Get(), &st) != 0)
        return FSStatusFromErrno(errno);
    if (UInt64(st.st_dev) != parent.device || UInt64(st.st_ino) != parent.inode)
        return fnfErr;
    const char* slash = std::strrchr(item->path, '/');
    const std::string leaf = slash ? slash + 1 : item->path;
    if (CommentAttribute(folder.Get(), leaf, destination))
        return noErr;
    Platform::FileDescriptor sidecar = Platform::AppleDouble::OpenSidecarForReading(folder.Get(), leaf);
    Platform::AppleDouble::SidecarLayout layout;
    if (!sidecar.Valid() || !Platform::AppleDouble::ReadLayout(sidecar.Get(), layout))
        return noErr;
    const Platform::AppleDouble::SidecarEntry* entry = layout.Find(Platform::AppleDouble::kEntryComment);
    if (!entry)
        return noErr;
    const size_t length = std::min<size_t>(entry->length, 255);
    size_t done = 0;
    while (done < length) {
        const ssize_t n =
            pread(sidecar.Get(), destination + done, length - done, off_t(entry->offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const OSErr status = n < 0 ? FSStatusFromErrno(errno) : OSErr(ioErr);
            destination[0] = 0;
            return status;
        }
        done += size_t(n);
    }
    destination[length] = 0;
    return noErr;
}

short macbin_upload(Uploader* uploader, char* buffer, UInt64* count) {
    const UInt64 capacity = *count;
    *count = 0;
    switch (uploader->upload_state) {
    case UploadStep::Start: {
        if (capacity < kMacBinaryHeaderSize)
            return 1;
        MacFileInfo info;
        if (OSErr status = GetMacFileInfo(&uploader->current_item, info))
            return status;
        if (get_finder_comment(&uploader->current_item, uploader->comment) != noErr)
            uploader->comment[0] = 0;
        uploader->comment[kMacBinaryCommentLimit] = 0;
        const MacName name = MacNameOf(info.name, true, kMacBinaryNameLimit);
        BuildMacBinaryHeader(info, name, std::strlen(uploader->comment), reinterpret_cast<UInt8*>(buffer));
        uploader->macbin_data_left = info.dataLength;
        uploader->macbin_resource_left = info.resourceLength;
        uploader->macbin_data_padding = UInt16(-info.dataLength & 127);
        uploader->macbin_resource_padding = UInt16(-info.resourceLength & 127);
        if (OSErr status = OpenFork(uploader, false))
            return status;
        *count = kMacBinaryHeaderSize;
        uploader->upload_state.Set(UploadStep::DataFork);
        return 1;
    }
    case UploadStep::DataFork:
    case UploadStep::ResourceFork: {
        const bool data = uploader->upload_state == UploadStep::DataFork;
        bool done = false;
        if (OSErr status = MacBinaryForkStep(
                uploader, buffer, capacity,
                data ? &uploader->macbin_data_left : &uploader->macbin_resource_left,
                data ? &uploader->macbin_data_padding : &uploader->macbin_resource_padding, count, &done))
            return status;
        if (!done)
            return 1;
        if (OSErr status = CloseForkChecked(uploader))
            return status;
        if (!data) {
            uploader->upload_state.Set(UploadStep::Comment);
            return 1;
        }
        const OSErr status = OpenFork(uploader, true);
        if (status == eofErr) {
            uploader->upload_state.Set(UploadStep::Comment);
            return 1;
        }
        if (status)
            return status;
        uploader->upload_state.Set(UploadStep::ResourceFork);
        return 1;
    }
    case UploadStep::Comment: {
        const size_t length = std::strlen(uploader->comment);
        if (length == 0)
            return 0;
        if (capacity < length)
            return 1;
        std::memcpy(buffer, uploader->comment, length);
        *count = length;
        return 0;
    }
    default:
        tprintf("macbin_upload() upload_state == %d, UNREACHABLE_ERR\n", int(uploader->upload_state.Get()));
        return kUnreachableUploadErr;
    }
}

// --- BinHex ------------------------------------------------------------------------------------

namespace {

// The output of escaped bytes, given the bits and the column carried in, with the closing when
// finishing; the preamble and the opening ':' are not counted.
UInt64 BinHexOutputLength(UInt64 escaped, int phase, int column, bool finishing) {
    const UInt64 bits = UInt64(phase) + 8 * escaped;
    UInt64 characters = bits / 6;
    if (finishing && bits % 6 != 0)
        ++characters;
    const UInt64 lineEnds = (UInt64(column) + characters) / kBinHexLineLength;
    return characters + 2 * lineEnds + (finishing ? 2 + 1 : 0);
}

// Characters go into the buffer; each full line gets its CR LF.
class BinHexWriter {
public:
    BinHexWriter(Uploader* uploader, char* buffer) : mUploader(uploader), mBuffer(buffer) {}

    void Raw(const char* bytes, size_t count) {
        std::memcpy(mBuffer + mLength, bytes, count);
        mLength += count;
    }

    void Character(char character) {
        mBuffer[mLength++] = character;
        if (++mUploader->binhex_column == kBinHexLineLength) {
            Raw("\r\n", 2);
            mUploader->binhex_column = 0;
        }
    }

    // Six bits at a time, most significant first; what is left over waits in the accumulator.
    void Bytes(const UInt8* bytes, size_t count) {
        unsigned accumulator = mUploader->binhex_bits;
        int bits = mUploader->binhex_phase;
        for (size_t i = 0; i < count; ++i) {
            accumulator = (accumulator << 8 | bytes[i]) & 0x3FFF;
            bits += 8;
            while (bits >= 6) {
                bits -= 6;
                Character(kBinHexAlphabet[(accumulator >> bits) & 0x3F]);
            }
        }
        mUploader->binhex_bits = UInt8(accumulator & ((1u << bits) - 1));
        mUploader->binhex_phase = SInt16(bits);
    }

    void Close() {
        if (mUploader->binhex_phase > 0)
            Character(kBinHexAlphabet[(mUploader->binhex_bits << (6 - mUploader->binhex_phase)) & 0x3F]);
        mUploader->binhex_bits = 0;
        mUploader->binhex_phase = 0;
        Raw(":\r\n", 3);
    }

    size_t Length() const { return mLength; }

private:
    Uploader* mUploader;
    char* mBuffer;
    size_t mLength = 0;
};

// Each 0x90 gets a 0 count after it: the byte itself, not a run.
size_t EscapeRuns(const UInt8* bytes, size_t count, UInt8* escaped) {
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        escaped[length++] = bytes[i];
        if (bytes[i] == kRunLengthMarker)
            escaped[length++] = 0;
    }
    return length;
}

struct ScratchBlock {
    explicit ScratchBlock(Size size) : bytes(reinterpret_cast<UInt8*>(NewPtr(size))) {}
    ~ScratchBlock() { DisposePtr(reinterpret_cast<Ptr>(bytes)); }
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    UInt8* bytes;
};

std::string BinHexHeader(const MacFileInfo& info) {
    const MacName name = MacNameOf(info.name, false, kBinHexNameLimit);
    std::string header;
    header += char(name.bytes.size());
    header += name.bytes;
    header += '\0';
    AppendBig32(header, info.finder.fileType);
    AppendBig32(header, info.finder.fileCreator);
    AppendBig16(header, UInt16(info.finder.finderFlags & kKeptFinderFlags));
    AppendBig32(header, UInt32(info.dataLength));
    AppendBig32(header, UInt32(info.resourceLength));
    AppendBig16(header, calc_crc16(header.data(), header.size(), 0));
    return header;
}

// The first step: the preamble, ':' and the header, when the buffer holds them whole.
short BinHexHeaderStep(Uploader* uploader, char* buffer, UInt64 capacity, UInt64* count) {
    MacFileInfo info;
    if (OSErr status = GetMacFileInfo(&uploader->current_item, info))
        return status;
    const std::string header = BinHexHeader(info);
    ScratchBlock escaped(Size(2 * header.size()));
    if (!escaped.bytes)
        return memFullErr;
    const size_t length =
        EscapeRuns(reinterpret_cast<const UInt8*>(header.data()), header.size(), escaped.bytes);
    if (kBinHexPreambleLength + 1 + BinHexOutputLength(length, 0, 1, false) > capacity)
        return 1;
    if (OSErr status = OpenFork(uploader, false))
        return status;
    uploader->binhex_bits = 0;
    uploader->binhex_phase = 0;
    uploader->binhex_column = 0;
    BinHexWriter writer(uploader, buffer);
    writer.Raw(kBinHexPreamble, kBinHexPreambleLength);
    writer.Character(':');
    writer.Bytes(escaped.bytes, length);
    uploader->binhex_crc = 0;
    uploader->upload_state.Set(UploadStep::DataFork);
    *count = writer.Length();
    return 1;
}

} // namespace

short binhex_upload(Uploader* uploader, char* buffer, UInt64* count) {
    const UInt64 capacity = *count;
    *count = 0;
    if (uploader->upload_state == UploadStep::Start)
        return BinHexHeaderStep(uploader, buffer, capacity, count);
    if (uploader->upload_state != UploadStep::DataFork && uploader->upload_state != UploadStep::ResourceFork)
        return 1;

    // A quarter of the buffer, less the CRC, leaves room for the escapes and the six-bit
    // characters; a small buffer takes what surely fits: every byte escaped, the CRCs of both
    // forks and the closing after them.
    constexpr UInt64 kTrailer = 2 + 2;
    UInt64 most = std::min(capacity / 4 > 2 ? capacity / 4 - 2 : 0, kLargestBinHexRead);
    const int phase = uploader->binhex_phase, column = uploader->binhex_column;
    while (most > 0 && BinHexOutputLength(2 * (most + kTrailer), phase, column, true) > capacity)
        --most;
    if (BinHexOutputLength(2 * (most + kTrailer), phase, column, true) > capacity)
        return 1;

    ScratchBlock raw(Size(most + kTrailer));
    ScratchBlock escaped(Size(2 * (most + kTrailer)));
    if (!raw.bytes || !escaped.bytes)
        return memFullErr;
    long read = ReadCount(most);
    bool atEnd = false;
    if (OSErr status = ReadForkPart(uploader->fork, reinterpret_cast<char*>(raw.bytes), &read, false, &atEnd))
        return status;
    if (read == 0 && !atEnd)
        return 1;
    size_t length = size_t(read);
    uploader->binhex_crc = calc_crc16(raw.bytes, length, uploader->binhex_crc);
    bool complete = false;
    if (atEnd) {
        PutBig16(raw.bytes + length, uploader->binhex_crc);
        length += 2;
        uploader->binhex_crc = 0;
        if (OSErr status = CloseForkChecked(uploader))
            return status;
        if (uploader->upload_state == UploadStep::DataFork) {
            const OSErr status = OpenFork(uploader, true);
            if (status == eofErr) {
                PutBig16(raw.bytes + length, 0);
                length += 2;
                complete = true;
            } else if (status) {
                return status;
            } else {
                uploader->upload_state.Set(UploadStep::ResourceFork);
            }
        } else {
            complete = true;
        }
    }
    BinHexWriter writer(uploader, buffer);
    writer.Bytes(escaped.bytes, EscapeRuns(raw.bytes, length, escaped.bytes));
    if (complete)
        writer.Close();
    *count = writer.Length();
    return complete ? 0 : 1;
}

// --- AppleSingle -------------------------------------------------------------------------------

short appsingle_upload(Uploader* uploader, char* buffer, UInt64* count) {
    const UInt64 capacity = *count;
    *count = 0;
    switch (uploader->upload_state) {
    case UploadStep::Start: {
        if (capacity <= kAppleSingleHeaderSize + kAppleSingleEntryCount * kAppleSingleDescriptorSize - 1)
            return 1;
        MacFileInfo info;
        if (OSErr status = GetMacFileInfo(&uploader->current_item, info))
            return status;
        char comment[256];
        if (get_finder_comment(&uploader->current_item, comment) != noErr)
            comment[0] = 0;
        const MacName name = MacNameOf(info.name, false, SIZE_MAX);
        const UInt32 commentLength = UInt32(std::strlen(comment));

        std::string block;
        AppendBig32(block, 0x00051600);
        AppendBig32(block, 0x00020000);
        block.append(16, '\0');
        AppendBig16(block, kAppleSingleEntryCount);
        const struct {
            UInt32 id;
            UInt64 length;
        } entries[kAppleSingleEntryCount] = {
            {Platform::AppleDouble::kEntryRealName, name.bytes.size()},
            {Platform::AppleDouble::kEntryFinderInfo, kAppleSingleFinderInfoSize},
            {Platform::AppleDouble::kEntryFileDates, kAppleSingleDatesSize},
            {Platform::AppleDouble::kEntryComment, commentLength},
            {Platform::AppleDouble::kEntryResourceFork, info.resourceLength},
            {Platform::AppleDouble::kEntryDataFork, info.dataLength},
        };
        UInt64 offset = kAppleSingleHeaderSize + kAppleSingleEntryCount * kAppleSingleDescriptorSize;
        for (const auto& entry : entries) {
            AppendBig32(block, entry.id);
            AppendBig32(block, UInt32(offset));
            AppendBig32(block, UInt32(entry.length));
            offset += entry.length;
        }
        block += name.bytes;
        AppendBig32(block, info.finder.fileType);
        AppendBig32(block, info.finder.fileCreator);
        AppendBig16(block, info.finder.finderFlags);
        AppendBig16(block, UInt16(info.finder.location[0]));
        AppendBig16(block, UInt16(info.finder.location[1]));
        AppendBig16(block, 0);
        block.append(8, '\0');
        AppendBig16(block, info.extendedFlags);
        block.append(6, '\0');
        AppendBig32(block, AppleSingleDate(info.created));
        AppendBig32(block, AppleSingleDate(info.modified));
        AppendBig32(block, AppleSingleDate(info.backedUp));
        AppendBig32(block, 0);
        block.append(comment, commentLength);
        if (block.size() > capacity)
            return 1;

        OSErr status = OpenFork(uploader, true);
        if (status == eofErr && info.resourceLength == 0) {
            status = OpenFork(uploader, false);
            if (!status)
                uploader->upload_state.Set(UploadStep::DataFork);
        } else if (!status) {
            uploader->upload_state.Set(UploadStep::ResourceFork);
        }
        if (status)
            return status;
        std::memcpy(buffer, block.data(), block.size());
        *count = block.size();
        return 1;
    }
    case UploadStep::ResourceFork:
    case UploadStep::DataFork: {
        long read = ReadCount(capacity);
        bool atEnd = false;
        if (OSErr status = ReadForkPart(uploader->fork, buffer, &read, false, &atEnd))
            return status;
        *count = UInt64(read);
        if (!atEnd)
            return 1;
        if (uploader->upload_state == UploadStep::DataFork)
            return CloseForkChecked(uploader);
        if (OSErr status = CloseForkChecked(uploader))
            return status;
        if (OSErr status = OpenFork(uploader, false))
            return status;
        uploader->upload_state.Set(UploadStep::DataFork);
        return 1;
    }
    default:
        tprintf("appsingle_upload() upload_state == %d, UNREACHABLE_ERR\n",
                int(uploader->upload_state.Get()));
        return kUnreachableUploadErr;
    }
}
