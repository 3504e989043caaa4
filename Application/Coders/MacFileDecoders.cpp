/*
 * Decodes three Macintosh transfer formats, MacBinary, AppleSingle and MacHost, from a stream that
 * arrives in blocks of arbitrary size. Each Downloader method is a resumable state machine: mState
 * holds the current step and the counts still to come, and mTextBuffer holds bytes that could not
 * be used yet. A call joins the held bytes to the new block, runs steps until one lacks input,
 * then stores the remainder. Files go through the same sequence: create, open a fork, write,
 * close, flush, finish. A return of 1 asks for more input, 0 means the file is complete, and other
 * values are error codes.
 */
#include "Application/Coders/MacFileDecoders.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Application/Coders/MacFileFormats.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Platform/AppleDouble.h"
#include "Platform/ByteOrder.h"
#include "Platform/Forks.h"
#include "Platform/TextConversion.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/TextConversions.h"
#include "Utilities/TextEncoding.h"

namespace {

constexpr UInt16 kMacBinaryBlock = 128;
// The longest name a decoded file takes from its header.
constexpr size_t kNameLimit = 31;

// The three machines keep their step in the same field, mState.decoderState, so a number has
// meaning only to the method that is running. All three put the header at 0, so a zeroed step
// starts any of them.
enum MacBinaryState : UInt32 {
    kMacBinaryHeader = 0,   // the 128-byte header
    kMacBinaryData = 1,     // data-fork bytes, then their padding
    kMacBinaryResource = 2, // resource-fork bytes, then their padding
    kMacBinaryComment = 3,  // the comment; the file is complete once it is in
};

enum AppleSingleState : UInt32 {
    kAppleSingleHeader = 0,     // the header and the entry descriptors
    kAppleSingleNextEntry = 1,  // skipping to the current entry, which is then dispatched
    kAppleSingleName = 2,       // the name entry, whole
    kAppleSingleFinderInfo = 3, // the Finder information entry, whole
    kAppleSingleDates = 4,      // a dates entry, whole
    kAppleSingleComment = 5,    // the comment entry, whole
    kAppleSingleCreate = 6,     // a fork is next: the file is made first
    kAppleSingleResource = 7,   // resource-fork bytes
    kAppleSingleData = 8,       // data-fork bytes
    kAppleSingleEnded = 9,      // every entry is done; nothing may follow
};

enum MacHostState : UInt32 {
    kMacHostHeader = 0,         // magic, 4 bytes, Finder information
    kMacHostName = 1,           // the name, whole
    // A big-endian count. The data fork is already open by now, even if the count turns out to be
    // 0.
    kMacHostDataLength = 2,     //
    kMacHostData = 3,           //
    // Reading this count is also the point where the data fork is closed and the resource fork
    // opened.
    kMacHostResourceLength = 4, //
    kMacHostResource = 5,       //
    kMacHostAfterForks = 6,     // the extended variant's 10 bytes
    kMacHostEnd = 7,            // the extended variant's comment, then "EOF"
    kMacHostEnded = 8,          // nothing may follow
};

} // namespace

// The strings stand in enumerator order, so names[1], "Data", belongs to kMacBinaryData. A step
// added to or moved in an enum needs the same change here. The specializations sit between two
// unnamed namespaces because they must be declared in a scope that encloses the primary template.
template <> struct StepNames<MacBinaryState> {
    static constexpr const char* machine = "decoder.macbinary";
    static constexpr const char* names[] = {"Header", "Data", "Resource", "Comment"};
};
template <> struct StepNames<AppleSingleState> {
    static constexpr const char* machine = "decoder.applesingle";
    static constexpr const char* names[] = {"Header",  "NextEntry", "Name",     "FinderInfo", "Dates",
                                            "Comment", "Create",    "Resource", "Data",       "Ended"};
};
template <> struct StepNames<MacHostState> {
    static constexpr const char* machine = "decoder.machost";
    static constexpr const char* names[] = {"Header",   "Name",       "DataLength", "Data", "ResourceLength",
                                            "Resource", "AfterForks", "End",        "Ended"};
};

namespace {

using Platform::AppleDouble::kEntryComment;
using Platform::AppleDouble::kEntryDataFork;
using Platform::AppleDouble::kEntryFileDates;
using Platform::AppleDouble::kEntryFileInfo;
using Platform::AppleDouble::kEntryFinderInfo;
using Platform::AppleDouble::kEntryRealName;
using Platform::AppleDouble::kEntryResourceFork;
constexpr size_t kAppleSingleHeaderSize = Platform::AppleDouble::kHeaderSize;
constexpr size_t kAppleSingleDescriptorSize = Platform::AppleDouble::kDescriptorSize;
// The number of rows in the state's entry table; a static_assert in appsingle_dnld ties the two
// sizes together.
constexpr size_t kAppleSingleEntries = 8;

// Reads without any length check, as does Big32: callers first make sure that the whole header or
// field is available.
UInt16 Big16(const UInt8* bytes) {
    return UInt16(Platform::ReadBigEndian(bytes, 2));
}

UInt32 Big32(const UInt8* bytes) {
    return UInt32(Platform::ReadBigEndian(bytes, 4));
}

// The bytes a decoder works on: those still held from earlier calls followed by the block, or
// the block alone when none are held (it is then not copied). Keep holds what was not consumed.
class PendingBytes {
public:
    // Once bytes are held, the block is appended to them and all reading is done from the held
    // buffer, so the pointer from Bytes() stays good only until that buffer changes. Callers test
    // Status() first, because a failed append leaves the joined bytes incomplete.
    PendingBytes(Outlet& held, const UInt8* data, long count) : mHeld(held), mBytes(data), mCount(count) {
        if (held.Length() > 0) {
            mStatus = held.Append(data, UInt64(count));
            mBuffered = true;
            mBytes = held.Data();
            mCount = long(held.Length());
        }
    }
    OSErr Status() const { return mStatus; }
    const UInt8* Bytes() const { return mBytes; }
    long Count() const { return mCount; }
    // Called once per pass with the number of bytes used from the front. In the buffered case the
    // block is already in mHeld, so dropping the front is enough. Otherwise only the tail is
    // copied: with 100 bytes and 90 consumed, 10 are stored, and with all 100 consumed nothing is.
    OSErr Keep(long consumed) {
        if (mBuffered) {
            mHeld.Consume(UInt64(consumed));
            return noErr;
        }
        return consumed < mCount ? mHeld.Assign(mBytes + consumed, UInt64(mCount - consumed)) : OSErr(noErr);
    }

private:
    Outlet& mHeld;
    const UInt8* mBytes;
    long mCount;
    bool mBuffered = false;
    OSErr mStatus = noErr;
};

// The name of a header: at most 31 bytes in the encoding, as UTF-8.
OSErr NameFromBytes(const UInt8* bytes, size_t length, Utilities::TextEncoding encoding, std::string& name) {
    // The cut to kNameLimit counts encoded bytes and comes before the conversion, so the UTF-8
    // result may be longer than 31 bytes. Exceptions from the string or the conversion become an
    // OSErr here, since the decoders report failure only through return codes.
    try {
        name = TranscodeFromEncoding(
            std::string(reinterpret_cast<const char*>(bytes), std::min(length, kNameLimit)), encoding);
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
    return noErr;
}

// Keeps only the flag bits in kKeptFinderFlags and sets the location to {0, 0}, so an icon
// position stored in the stream is not carried over.
FileInfo FinderInfoOf(OSType type, OSType creator, UInt16 flags, UInt16 folder) {
    return FileInfo{type, creator, UInt16(flags & kKeptFinderFlags), {0, 0}, folder};
}

// An AppleSingle version 2 date as seconds since 1904; 0 for the unknown date.
UInt32 AppleSingleDate(UInt32 stored, bool since2000) {
    if (!since2000)
        return stored;
    if (stored == kAppleSingleUnknownDate)
        return 0;
    // The stored value is signed, so dates before 2000 are negative. 0xFFFFFFFF reads as -1 and
    // gives kSecondsFrom1904To2000 - 1, the last second of 1999. The sum is made in 64 bits so
    // that the signed addition cannot overflow.
    return UInt32(SInt64(SInt32(stored)) + kSecondsFrom1904To2000);
}

} // namespace

// Each pass of the loop performs one step and either advances `at` or sets `waiting`. The steps
// change mState as they consume bytes, so a later call resumes in the middle of a fork or its
// padding. atEnd matters only for padding that the stream leaves out.
long Downloader::mac_binary_dnld(const UInt8* data, long count, bool atEnd, FSRefList& finished) {
    PendingBytes pending(*mTextBuffer, data, count);
    if (pending.Status())
        return pending.Status();
    const UInt8* bytes = pending.Bytes();
    const long total = pending.Count();
    long at = 0;
    bool waiting = false;
    while (!waiting) {
        const long available = total - at;
        const UInt8* p = bytes + at;
        // The secondary header lies between the main header and the first fork, so it is skipped
        // before any later step may look at the bytes. It may span several calls: with 256 to skip
        // and 100 available, 156 remain for the next one.
        if (mState.decoderState != kMacBinaryHeader && mState.macBinarySecondaryHeader > 0) {
            const UInt16 skipped = UInt16(std::min<long>(available, mState.macBinarySecondaryHeader));
            mState.macBinarySecondaryHeader = UInt16(mState.macBinarySecondaryHeader - skipped);
            at += skipped;
            waiting = mState.macBinarySecondaryHeader > 0;
            continue;
        }
        switch (mState.decoderState) {
        case kMacBinaryHeader: {
            // The header is parsed only when whole. Until then nothing is consumed and Keep holds
            // the partial bytes.
            if (available < long(kMacBinaryHeaderSize)) {
                waiting = true;
                break;
            }
            const int format = mState.format;
            const UInt32 dataLength = Big32(p + 83);
            const UInt32 resourceLength = Big32(p + 87);
            mState.dataForkToCome = dataLength;
            mState.resourceForkToCome = resourceLength;
            // The bytes that bring the fork up to a whole block. A length of 300 leaves 44 in its
            // last block, so 84 follow. The outer remainder handles exact multiples: 256 gives 128
            // % 128 = 0 rather than a full extra block.
            mState.macBinaryDataPadding =
                UInt16((kMacBinaryBlock - dataLength % kMacBinaryBlock) % kMacBinaryBlock);
            mState.macBinaryResourcePadding =
                UInt16((kMacBinaryBlock - resourceLength % kMacBinaryBlock) % kMacBinaryBlock);
            mState.macBinaryCommentToCome = format == MACBINARY_I_FORMAT ? 0 : Big16(p + 99);
            // The secondary header is padded to whole 128-byte blocks, as MacBinary II lays it out.
            const UInt32 secondary = format == MACBINARY_I_FORMAT ? 0 : Big16(p + 120);
            // Rounds up to whole blocks: 130 becomes (130 + 127) / 128 * 128 = 256. 0xFF80 is the
            // largest multiple of 128 that the 16-bit field can hold; a length of 65535 would
            // round to 65536 and wrap to 0 without the limit.
            mState.macBinarySecondaryHeader = UInt16(std::min<UInt32>(
                0xFF80, (secondary + kMacBinaryBlock - 1) / kMacBinaryBlock * kMacBinaryBlock));
            mState.macBinaryCreationDate = Big32(p + 91);
            mState.macBinaryModificationDate = Big32(p + 95);
            std::string name;
            // Byte 106 selects the text encoding of the name; one that the platform does not offer
            // falls back to Mac Roman.
            Utilities::TextEncoding encoding(p[106]);
            if (!Platform::IsEncodingAvailable(encoding.Get()))
                encoding = Utilities::encodingMacRoman;
            // The length byte is limited to 63, the room the header has for the name, so a larger
            // value cannot read on into the type field at offset 65. NameFromBytes then shortens
            // it to 31.
            if (OSErr status = NameFromBytes(p + 2, std::min<size_t>(p[1], 63), encoding, name))
                return status;
            mState.recordedType = Big32(p + 65);
            mState.recordedCreator = Big32(p + 69);
            // The Finder flags are split in the header: byte 73 is the high half and byte 101 the
            // low half, so 0x40 and 0x01 combine to 0x4001.
            const UInt16 flags = UInt16(p[73] << 8 | p[101]);
            const FileInfo finder =
                FinderInfoOf(mState.recordedType, mState.recordedCreator, flags, Big16(p + 79));
            // The state keeps the header's real type and creator, while the file on disk gets the
            // partial ones below.
            std::memcpy(mState.finderInfo, &finder, sizeof finder);
            if (OSErr status = create_decoded_file(true, name))
                return status;
            // While it is written the file keeps its in-progress type; the flags, the folder and
            // (MacBinary III) the extended flags are its own already.
            FSCatalogInfo info;
            std::memset(&info, 0, sizeof info);
            const FileInfo partial =
                FinderInfoOf(kPartialFileType, kPartialFileCreator, flags, Big16(p + 79));
            std::memcpy(info.finderInfo, &partial, sizeof partial);
            // The extended flags are kept as they are stored, big-endian; byte 107 is their low byte.
            info.extFinderInfo[9] = p[107];
            // The extended Finder information is written only for MACBINARY_FORMAT; for the other
            // formats byte 107 is copied into info but not applied.
            const bool extended = format == MACBINARY_FORMAT;
            if (OSErr status = FSSetCatalogInfo(
                    &mPrimaryFile, kFSCatInfoFinderInfo | (extended ? kFSCatInfoFinderXInfo : kFSCatInfoNone),
                    &info))
                return status;
            mState.fileInProgress = 1;
            // Starts at the first fork that has bytes, and an empty fork is never opened. When
            // both are empty the comment step comes next, so the file is still finished.
            if (dataLength > 0) {
                SetDecoderStep(kMacBinaryData);
                if (OSErr status = open_output_fork(true, false))
                    return status;
            } else if (resourceLength > 0) {
                SetDecoderStep(kMacBinaryResource);
                if (OSErr status = open_output_fork(true, true))
                    return status;
            } else {
                SetDecoderStep(kMacBinaryComment);
            }
            // Only the main header is consumed here; a secondary header is taken off at the top of
            // the next pass.
            at += long(kMacBinaryHeaderSize);
            break;
        }
        case kMacBinaryData:
        case kMacBinaryResource: {
            const bool dataFork = mState.decoderState == kMacBinaryData;
            // Both forks share this code and differ only in which pair of counters they use. The
            // remaining count is stored back after each write, so a fork can arrive in any number
            // of pieces.
            UInt64 toCome = dataFork ? mState.dataForkToCome : mState.resourceForkToCome;
            const long taken = long(std::min<UInt64>(UInt64(available), toCome));
            // A pass that has no bytes for an unfinished fork writes nothing and just waits.
            if (taken > 0 || toCome == 0) {
                if (OSErr status = write_output(true, p, taken, UInt64(taken) == toCome))
                    return status;
                toCome -= UInt64(taken);
                at += taken;
                if (dataFork)
                    mState.dataForkToCome = toCome;
                else
                    mState.resourceForkToCome = toCome;
            }
            if (toCome > 0) {
                waiting = true;
                break;
            }
            UInt16 padding = dataFork ? mState.macBinaryDataPadding : mState.macBinaryResourcePadding;
            // Skips as much of the padding as has arrived. `available` was measured before the
            // fork bytes were taken, so the remainder is worked out again from `at`.
            const UInt16 skipped = UInt16(std::min<long>(total - at, padding));
            padding = UInt16(padding - skipped);
            at += skipped;
            // A stream may end right after its last fork, without the padding.
            if (padding > 0 && atEnd && at == total && mState.macBinaryCommentToCome == 0 &&
                (!dataFork || mState.resourceForkToCome == 0))
                padding = 0;
            // The exception above needs every condition: if a resource fork or a comment is still
            // to come, the padding has to be skipped in full, because that part begins only after
            // it.
            if (dataFork)
                mState.macBinaryDataPadding = padding;
            else
                mState.macBinaryResourcePadding = padding;
            if (padding > 0) {
                waiting = true;
                break;
            }
            // Reached once per fork, when both its bytes and its padding are done. The fork is
            // closed before the next one is opened, and the output is flushed only after the last.
            if (OSErr status = close_output_fork(true))
                return status;
            if (dataFork && mState.resourceForkToCome > 0) {
                if (OSErr status = open_output_fork(true, true))
                    return status;
                SetDecoderStep(kMacBinaryResource);
            } else {
                if (OSErr status = flush_decoded_output())
                    return status;
                SetDecoderStep(kMacBinaryComment);
            }
            break;
        }
        default: {
            if (!mState.fileInProgress) {
                // What follows the file (the comment's padding) belongs to no file.
                at = total;
                waiting = true;
                break;
            }
            const long comment = mState.macBinaryCommentToCome;
            // The comment is taken whole, so a partial one stays in the held bytes. A length of 0
            // passes at once, even with no input left.
            if (available < comment) {
                waiting = true;
                break;
            }
            if (comment > 0)
                if (OSErr status = FSSetFinderComment(&mPrimaryFile, p, size_t(comment)))
                    return status;
            mState.macBinaryCommentToCome = 0;
            at += comment;
            // Puts the recorded type and creator into the state's Finder information before the
            // file is finished, since the file has carried the in-progress pair until now.
            FileInfo finder;
            std::memcpy(&finder, mState.finderInfo, sizeof finder);
            finder.fileType = mState.recordedType;
            finder.fileCreator = mState.recordedCreator;
            std::memcpy(mState.finderInfo, &finder, sizeof finder);
            // The loop goes round once more after this. It ends there because fileInProgress is
            // then clear, and that pass discards whatever is left in the block.
            if (OSErr status = finish_decoded_file(true, nullptr, mState.macBinaryModificationDate, finished))
                return status;
            break;
        }
        }
    }
    if (OSErr status = pending.Keep(at))
        return status;
    // The comment step alone does not mean completion, as the comment may still be on its way;
    // fileInProgress tells the two apart.
    return mState.decoderState == kMacBinaryComment && !mState.fileInProgress ? 0 : 1;
}

// Reads the entries in order of offset, since the stream cannot be rewound. appleSinglePosition is
// the offset in the whole stream of the next unread byte and must move together with `at`, because
// entry offsets are compared with it. Small entries are collected in mState, and forks go straight
// to the file.
long Downloader::appsingle_dnld(const UInt8* data, long count, FSRefList& finished) {
    // An empty call after the end still reports success; any further byte is an error.
    if (mState.decoderState == kAppleSingleEnded)
        return count > 0 ? kAppleSingleEndedEarlyErr : 0;
    PendingBytes pending(*mTextBuffer, data, count);
    if (pending.Status())
        return pending.Status();
    const UInt8* bytes = pending.Bytes();
    const long total = pending.Count();
    long at = 0;
    bool waiting = false;
    while (!waiting && mState.decoderState != kAppleSingleEnded) {
        const long available = total - at;
        const UInt8* p = bytes + at;
        const UInt16 index = mState.appleSingleEntry;
        // Past the last entry, and before the header is read, these become 0 instead of reading
        // beyond the valid rows.
        const UInt32 id = index < mState.appleSingleEntryCount ? mState.appleSingleEntries[index][0] : 0;
        const UInt32 offset = index < mState.appleSingleEntryCount ? mState.appleSingleEntries[index][1] : 0;
        const UInt32 length = index < mState.appleSingleEntryCount ? mState.appleSingleEntries[index][2] : 0;
        // Summed in 64 bits: an offset of 0xFFFFFFF0 with a length of 0x20 would wrap to 0x10 in
        // 32.
        const UInt64 entryEnd = UInt64(offset) + length;
        switch (mState.decoderState) {
        case kAppleSingleHeader: {
            // The header and its descriptors, however few: a short stream with one small entry
            // is a whole file too.
            if (available < long(kAppleSingleHeaderSize) ||
                available < long(kAppleSingleHeaderSize + kAppleSingleDescriptorSize * Big16(p + 24))) {
                waiting = true;
                break;
            }
            // The read marks are cleared with every new header, so that finishing can tell entries
            // found in this stream from old values.
            mState.fileInProgress = 1;
            mState.appleSingleDatesRead = mState.appleSingleInfoRead = 0;
            mState.appleSingleNameRead = mState.appleSingleCommentRead = 0;
            const UInt16 entries = Big16(p + 24);
            struct Kept {
                UInt32 id, offset, length;
            } kept[kAppleSingleEntries];
            UInt16 count = 0;
            // Keeps the first eight entries of known kinds, in descriptor order. Other entries
            // take no row; their bytes are later skipped as a gap before the next kept entry.
            for (UInt16 i = 0; i < entries && count < kAppleSingleEntries; ++i) {
                const UInt8* d = p + kAppleSingleHeaderSize + i * kAppleSingleDescriptorSize;
                const UInt32 entryId = Big32(d);
                if (entryId == kEntryDataFork || entryId == kEntryResourceFork || entryId == kEntryRealName ||
                    entryId == kEntryComment || entryId == kEntryFileInfo || entryId == kEntryFileDates ||
                    entryId == kEntryFinderInfo)
                    kept[count++] = Kept{entryId, Big32(d + 4), Big32(d + 8)};
            }
            // Sorting by offset makes a single forward pass possible. Entries with equal offsets
            // keep their descriptor order, so an empty entry listed first is handled before the
            // one that shares its offset.
            std::stable_sort(kept, kept + count,
                             [](const Kept& a, const Kept& b) { return a.offset < b.offset; });
            static_assert(sizeof kept == sizeof mState.appleSingleEntries, "the state's entry table");
            // Kept has to match the layout of a table row: id, offset, length. Only the first
            // `count` rows are filled, which is why appleSingleEntryCount guards every later
            // lookup.
            std::memcpy(mState.appleSingleEntries, kept, sizeof kept);
            mState.appleSingleEntryCount = count;
            mState.appleSingleEntry = 0;
            // Uses the number of descriptors in the stream, not the number kept, because ignored
            // descriptors take up space too. With a 26-byte header and 12-byte descriptors, three
            // entries put the position at 62.
            mState.appleSinglePosition =
                UInt32(kAppleSingleHeaderSize + kAppleSingleDescriptorSize * entries);
            at += long(mState.appleSinglePosition);
            SetDecoderStep(kAppleSingleNextEntry);
            break;
        }
        case kAppleSingleNextEntry: {
            if (index >= mState.appleSingleEntryCount) {
                // Finishing: a stream whose forks were both empty still makes its file.
                if (!mState.appleSingleFileCreated) {
                    // The create step returns here with the index still past the last entry, and
                    // the second visit finishes the file.
                    SetDecoderStep(kAppleSingleCreate);
                    break;
                }
                FileInfo finder;
                std::memcpy(&finder, mState.finderInfo, sizeof finder);
                // Without a Finder information entry the file gets zero type, creator, flags and
                // folder, and the call below passes no extended information.
                if (!mState.appleSingleInfoRead)
                    finder = FinderInfoOf(0, 0, 0, 0);
                std::memcpy(mState.finderInfo, &finder, sizeof finder);
                if (mState.appleSingleCommentRead && mState.appleSingleComment[0] != 0)
                    if (OSErr status = FSSetFinderComment(&mPrimaryFile, mState.appleSingleComment,
                                                          std::strlen(mState.appleSingleComment)))
                        return status;
                UInt8 extended[16];
                std::memcpy(extended, mState.appleSingleExtendedInfo, sizeof extended);
                if (OSErr status = finish_decoded_file(
                        true, mState.appleSingleInfoRead ? extended : nullptr,
                        mState.appleSingleDatesRead ? mState.appleSingleModificationDate : 0, finished))
                    return status;
                mState.fileInProgress = 0;
                SetDecoderStep(kAppleSingleEnded);
                // Counts the rest of this block as used, so bytes after the last entry are dropped
                // when they arrive together with it.
                at = total;
                break;
            }
            if (offset < mState.appleSinglePosition) {
                // An entry that overlaps the one before it is passed over.
                ++mState.appleSingleEntry;
                break;
            }
            // The check above ensures that offset is not below the position, so the subtraction
            // cannot wrap. A gap may take several calls to cross, and the position records how far
            // it has got.
            const long skipped =
                long(std::min<UInt64>(UInt64(available), offset - mState.appleSinglePosition));
            mState.appleSinglePosition += UInt32(skipped);
            at += skipped;
            if (mState.appleSinglePosition < offset) {
                waiting = true;
                break;
            }
            switch (id) {
            case kEntryDataFork:
            case kEntryResourceFork:
                // An empty fork is stepped over without being opened. For the first fork with
                // bytes, the create step runs without advancing the entry index, so this same
                // entry is dispatched again once the file exists.
                if (length == 0) {
                    ++mState.appleSingleEntry;
                } else if (!mState.appleSingleFileCreated) {
                    SetDecoderStep(kAppleSingleCreate);
                } else {
                    if (OSErr status = open_output_fork(true, id == kEntryResourceFork))
                        return status;
                    SetDecoderStep(id == kEntryDataFork ? kAppleSingleData : kAppleSingleResource);
                }
                break;
            case kEntryRealName:
                SetDecoderStep(kAppleSingleName);
                break;
            case kEntryComment:
                SetDecoderStep(kAppleSingleComment);
                break;
            case kEntryFileInfo:
            case kEntryFileDates:
                SetDecoderStep(kAppleSingleDates);
                break;
            default:
                SetDecoderStep(kAppleSingleFinderInfo);
                break;
            }
            break;
        }
        case kAppleSingleName:
        case kAppleSingleFinderInfo:
        case kAppleSingleDates:
        case kAppleSingleComment: {
            // These entries are used only when complete; until then their bytes collect in the
            // held buffer, and neither the position nor the index moves.
            if (available < long(length)) {
                waiting = true;
                break;
            }
            if (mState.decoderState == kAppleSingleName) {
                // Stored as a length byte followed by raw bytes; the conversion waits until the
                // file is created.
                const size_t kept = std::min<size_t>(length, kNameLimit);
                mState.appleSingleName[0] = UInt8(kept);
                std::memcpy(mState.appleSingleName + 1, p, kept);
                mState.appleSingleNameRead = 1;
            } else if (mState.decoderState == kAppleSingleFinderInfo) {
                // Zero-filled first, so an entry shorter than 32 bytes reads as zeros in its
                // missing fields. The first 16 bytes supply type, creator and flags, with the
                // folder set to 0, and the last 16 are the extended information.
                UInt8 info[32] = {};
                std::memcpy(info, p, std::min<size_t>(length, sizeof info));
                const FileInfo finder = FinderInfoOf(Big32(info), Big32(info + 4), Big16(info + 8), 0);
                std::memcpy(mState.finderInfo, &finder, sizeof finder);
                std::memcpy(mState.appleSingleExtendedInfo, info + 16, 16);
                mState.appleSingleInfoRead = 1;
            } else if (mState.decoderState == kAppleSingleDates) {
                UInt8 dates[12] = {};
                std::memcpy(dates, p, std::min<size_t>(length, sizeof dates));
                // The entry's id decides how its dates count: kEntryFileDates from 2000,
                // kEntryFileInfo from 1904 already.
                const bool since2000 = id == kEntryFileDates;
                mState.appleSingleCreationDate = AppleSingleDate(Big32(dates), since2000);
                mState.appleSingleModificationDate = AppleSingleDate(Big32(dates + 4), since2000);
                mState.appleSingleBackupDate = AppleSingleDate(Big32(dates + 8), since2000);
                mState.appleSingleDatesRead = 1;
            } else {
                // Leaves one byte for the terminator, since finishing measures the comment with
                // strlen. A zero byte inside the comment therefore ends it early.
                const size_t kept = std::min<size_t>(length, sizeof mState.appleSingleComment - 1);
                std::memcpy(mState.appleSingleComment, p, kept);
                mState.appleSingleComment[kept] = 0;
                mState.appleSingleCommentRead = 1;
            }
            // Moves by the full stored length even when less was kept, so the next entry is found
            // at its own offset.
            at += long(length);
            mState.appleSinglePosition += length;
            ++mState.appleSingleEntry;
            SetDecoderStep(kAppleSingleNextEntry);
            break;
        }
        // Runs once per file, at the first fork with bytes or at the end if there is none. A name
        // entry therefore counts only if it lies before that fork; otherwise the name passed on is
        // empty.
        case kAppleSingleCreate: {
            std::string name;
            if (mState.appleSingleNameRead)
                if (OSErr status = NameFromBytes(mState.appleSingleName + 1, mState.appleSingleName[0],
                                                 Utilities::encodingMacRoman, name))
                    return status;
            if (OSErr status = create_decoded_file(true, name))
                return status;
            mState.appleSingleFileCreated = 1;
            SetDecoderStep(kAppleSingleNextEntry);
            break;
        }
        default: {
            // Handles both forks. For an entry at 100 with length 50, a block of 30 moves the
            // position to 130, and the next 20 bytes reach entryEnd at 150 and set `last`.
            const long taken =
                long(std::min<UInt64>(UInt64(available), entryEnd - mState.appleSinglePosition));
            const bool last = mState.appleSinglePosition + UInt64(taken) == entryEnd;
            if (OSErr status = write_output(true, p, taken, last))
                return status;
            at += taken;
            mState.appleSinglePosition += UInt32(taken);
            if (!last) {
                waiting = true;
                break;
            }
            // Closing before moving on lets the next entry open the other fork, whichever of the
            // two comes first in the stream.
            if (OSErr status = close_output_fork(true))
                return status;
            if (OSErr status = flush_decoded_output())
                return status;
            ++mState.appleSingleEntry;
            SetDecoderStep(kAppleSingleNextEntry);
            break;
        }
        }
    }
    if (mState.decoderState == kAppleSingleEnded) {
        // Nothing is held over from a finished stream, so Keep is not needed.
        mTextBuffer->Reset();
        return 0;
    }
    if (OSErr status = pending.Keep(at))
        return status;
    return 1;
}

// The fields have a fixed order: header, name, data fork, resource fork, then the ending. Each
// fork's length comes directly before its bytes, so macHostForkToCome serves both in turn.
long Downloader::mac_host_dnld(const UInt8* data, long count, FSRefList& finished) {
    if (mState.decoderState == kMacHostEnded)
        return count > 0 ? kMacHostEndedEarlyErr : 0;
    PendingBytes pending(*mTextBuffer, data, count);
    if (pending.Status())
        return pending.Status();
    const UInt8* bytes = pending.Bytes();
    const long total = pending.Count();
    long at = 0;
    bool waiting = false;
    while (!waiting && mState.decoderState != kMacHostEnded) {
        const long available = total - at;
        const UInt8* p = bytes + at;
        switch (mState.decoderState) {
        case kMacHostHeader: {
            if (available < 24) {
                waiting = true;
                break;
            }
            // A first byte of 0xFE marks the extended variant, which has 10 more bytes after the
            // forks and a comment before "EOF".
            mState.macHostExtended = p[0] == 0xFE;
            mState.macHostType = Big32(p + 8);
            const FileInfo finder = FinderInfoOf(Big32(p + 8), Big32(p + 12), Big16(p + 16), Big16(p + 22));
            std::memcpy(mState.finderInfo, &finder, sizeof finder);
            mState.fileInProgress = 1;
            SetDecoderStep(kMacHostName);
            at += 24;
            break;
        }
        case kMacHostName: {
            // The length byte must be present before it can be read, hence the two tests. A name
            // of 5 bytes needs 6 available.
            if (available < 1 || available < 1 + long(p[0])) {
                waiting = true;
                break;
            }
            std::string name;
            if (OSErr status = NameFromBytes(p + 1, p[0], Utilities::encodingMacRoman, name))
                return status;
            if (OSErr status = create_decoded_file(true, name))
                return status;
            if (OSErr status = open_output_fork(true, false))
                return status;
            // Skips the name at its stored length, although NameFromBytes uses at most 31 bytes of
            // it.
            at += 1 + long(p[0]);
            SetDecoderStep(kMacHostDataLength);
            break;
        }
        case kMacHostDataLength:
        case kMacHostResourceLength: {
            if (available < 4) {
                waiting = true;
                break;
            }
            mState.macHostForkToCome = Big32(p);
            if (mState.decoderState == kMacHostResourceLength) {
                // The data fork stays open until the resource length has arrived, and is closed
                // here so that the resource fork can take its place.
                if (OSErr status = close_output_fork(true))
                    return status;
                if (OSErr status = open_output_fork(true, true))
                    return status;
            }
            at += 4;
            SetDecoderStep(mState.decoderState == kMacHostDataLength ? kMacHostData : kMacHostResource);
            break;
        }
        case kMacHostData:
        case kMacHostResource: {
            const UInt32 toCome = mState.macHostForkToCome;
            const long taken = long(std::min<UInt64>(UInt64(available), toCome));
            // An empty fork also passes through here, as a write of 0 bytes marked as the last,
            // and moves on in the same pass.
            if (OSErr status = write_output(true, p, taken, UInt32(taken) == toCome))
                return status;
            at += taken;
            mState.macHostForkToCome = toCome - UInt32(taken);
            if (mState.macHostForkToCome > 0) {
                waiting = true;
                break;
            }
            SetDecoderStep(mState.decoderState == kMacHostData ? kMacHostResourceLength : kMacHostAfterForks);
            break;
        }
        case kMacHostAfterForks: {
            const long skipped = mState.macHostExtended ? 10 : 0;
            // The wait comes before the close: this step is repeated from the top when more input
            // arrives, and the fork must not be closed twice.
            if (available < skipped) {
                waiting = true;
                break;
            }
            if (OSErr status = close_output_fork(true))
                return status;
            if (OSErr status = flush_decoded_output())
                return status;
            at += skipped;
            SetDecoderStep(kMacHostEnd);
            break;
        }
        default: {
            // The size of the comment including its length byte, or 0 in the plain variant. With
            // nothing available it counts as 1, so p[0] is not read and the test below waits. An
            // extended file with a 5-byte comment needs 6 + 3 = 9 bytes.
            const long comment = mState.macHostExtended ? (available > 0 ? 1 + long(p[0]) : 1) : 0;
            if (available < comment + 3) {
                waiting = true;
                break;
            }
            // The marker is checked before the comment is set or the file finished, so a stream
            // whose lengths do not lead to "EOF" ends in an error instead of a completed file.
            if (std::memcmp(p + comment, "EOF", 3) != 0)
                return kMacHostEndedEarlyErr;
            // A value of 1 is just the length byte of an empty comment, so there is nothing to
            // set.
            if (comment > 1)
                if (OSErr status = FSSetFinderComment(&mPrimaryFile, p + 1, size_t(comment - 1)))
                    return status;
            if (OSErr status = finish_decoded_file(true, nullptr, 0, finished))
                return status;
            at += comment + 3;
            SetDecoderStep(kMacHostEnded);
            break;
        }
        }
    }
    if (mState.decoderState == kMacHostEnded) {
        // Bytes after "EOF" in the same block give the same error as bytes in a later call, even
        // though the file has been finished by then.
        const bool more = at < total;
        mTextBuffer->Reset();
        return more ? kMacHostEndedEarlyErr : 0;
    }
    if (OSErr status = pending.Keep(at))
        return status;
    return 1;
}
