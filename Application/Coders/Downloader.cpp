#include "Application/Coders/Downloader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <boost/optional.hpp>

#include "Application/Coders/MacFileFormats.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Status/TransferStatusUI.h"
#include "Platform/AliasRecords.h"
#include "Platform/AppleDouble.h"
#include "Platform/Forks.h"
#include "Platform/HeldFolder.h"
#include "Platform/MemoryManager.h"
#include "Platform/TextConversion.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/TemporaryItems.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferNames.h"
#include "Utilities/utility.h"

namespace {

const char kStateTag[4] = {'b', 'S', 'S', 'D'};
const UInt8 kRunLengthTag[4] = {0x31, 0x45, 0x4C, 0x52}; // 'RLE1', little-endian
constexpr UInt32 kStateSize = sizeof(DownloadState);
constexpr UInt32 kRunLengthSize = sizeof(RLEState);
constexpr size_t kHeaderSize = 128;
const std::string kPartialSuffix = ".part";
// Clash numbers tried before a folder counts as full.
constexpr int kMostClashNumbers = 10000;
// Finished files waiting for the disk before the next one waits for the first.
constexpr size_t kMostDurableWaits = 512;

UInt32 Big32(const UInt8* bytes) {
    return UInt32(bytes[0]) << 24 | UInt32(bytes[1]) << 16 | UInt32(bytes[2]) << 8 | bytes[3];
}

UInt32 RoundUpTo128(UInt32 length) {
    return (length + 127) & ~UInt32(127);
}

bool AutoDecodes(const LazyType& type) {
    try {
        return type->GetAutoDecode();
    } catch (...) {
        return false;
    }
}

// Text, raw and BinHex files are finished as plain files (for BinHex: the text around it).
bool FinishedAsPlainFile(int format) {
    return format == TEXT_FORMAT || format == BINARY_FORMAT || format == BINHEX_FORMAT;
}

bool EndsWithPartialSuffix(const std::string& name) {
    return name.size() >= kPartialSuffix.size() &&
           name.compare(name.size() - kPartialSuffix.size(), kPartialSuffix.size(), kPartialSuffix) == 0;
}

std::string PartialName(const std::string& name) {
    return EndsWithPartialSuffix(name) ? name : name + kPartialSuffix;
}

// The clash numbering of the file layer: "base n.ext" (n from 1), the name itself for 0.
std::string NumberedName(const std::string& name, int number) {
    if (number == 0)
        return name;
    const std::string extension = GetExtension(name);
    const std::string numbered = RemoveExtension(name) + " " + std::to_string(number);
    return extension.empty() ? numbered : AddExtension(numbered, extension);
}

// fnfErr when the folder lacks the name, noErr (with the item) when it has it, bdNamErr for a name
// that is no single component.
OSErr LookUp(const FSRef& folder, const std::string& name, FSRef* item) {
    HFSUniStr255 hfsName;
    if (OSErr status = OSErr(UTF8ToHFSName(name.c_str(), &hfsName.length, hfsName.unicode)))
        return status;
    return FSMakeFSRefUnicode(&folder, hfsName.length, hfsName.unicode, 0, item);
}

// What a file made for a type of the name gets as its type code: the type's preferred one when
// its application says nothing of itself. Files are not bound to one application here: the
// desktop opens a file by its type.
OSType PlainFileType(const std::string& name) {
    try {
        const AbstractType type = AbstractType::ForFileName(name, kDataType);
        const boost::optional<Utilities::ApplicationRef> application = type.GetApplication();
        if (application && !application->GetInfoDictionary())
            return type.GetPreferredFileType();
    } catch (...) {
    }
    return 0;
}

OSErr AppendAlias(Handle state, const FSRef& file) {
    UInt32 length = 0;
    if (IsNullFSRef(&file))
        return AppendToHandle(state, &length, 4);
    AliasHandle alias = nullptr;
    if (OSErr status = FSNewAlias(&file, &alias))
        return status;
    length = UInt32(GetHandleSize(alias));
    OSErr status = AppendToHandle(state, &length, 4);
    if (!status)
        status = AppendToHandle(state, *alias, Size(length));
    DisposeHandle(alias);
    return status;
}

OSErr ReadAlias(Handle state, Size* offset, FSRef* file) {
    const Size size = GetHandleSize(state);
    UInt32 length;
    if (size - *offset < 4)
        return paramErr;
    std::memcpy(&length, *state + *offset, 4);
    if (size - *offset - 4 < Size(length))
        return paramErr;
    std::memset(file, 0, sizeof *file);
    if (length > 0) {
        AliasHandle alias = nullptr;
        if (OSErr status = PtrToHand(*state + *offset + 4, &alias, long(length)))
            return status;
        OSErr status = FSResolveAlias(alias, file);
        DisposeHandle(alias);
        if (status)
            return status;
    }
    *offset += 4 + Size(length);
    return noErr;
}

// Opens again the fork that a saved state had open (*fork not 0 on entry), cut back to its saved
// length and positioned at its end; *fork is then its new reference, or 0.
OSErr ReopenFork(const FSRef& file, bool dataFork, UInt64 dataLength, UInt64 resourceLength, UInt32* fork) {
    const bool wasOpen = *fork != 0;
    *fork = 0;
    if (!wasOpen)
        return noErr;
    FSIORefNum opened = 0;
    if (OSErr status = open_fork(&file, !dataFork, fsWrPerm, &opened))
        return status;
    OSErr status = set_fork_size(opened, fsFromStart, SInt64(dataFork ? dataLength : resourceLength));
    if (!status)
        status = set_fork_position(opened, fsFromLEOF, 0);
    if (status) {
        close_fork(opened);
        return status;
    }
    *fork = UInt32(opened);
    return noErr;
}

} // namespace

bool IsMacBinaryHeader(const UInt8* header, UInt64 total, bool sizeKnown) {
    if (header[0] != 0 || header[74] != 0 || header[126] != 0 || header[127] != 0)
        return false;
    const UInt8 nameLength = header[1];
    if (nameLength < 1 || nameLength > 31 ||
        std::find(header + 2, header + 2 + nameLength, 0) != header + 2 + nameLength)
        return false;
    const UInt16 crc = UInt16(header[124] << 8 | header[125]);
    if (crc != 0 && crc != calc_crc16(header, 124, 0))
        return false;
    const UInt16 commentLength = UInt16(header[99] << 8 | header[100]);
    if (commentLength > 199)
        return false;
    const UInt64 forks = UInt64(RoundUpTo128(Big32(header + 83))) + RoundUpTo128(Big32(header + 87));
    if (sizeKnown && total < kHeaderSize + forks)
        return false;
    return total <= kHeaderSize + forks + commentLength;
}

int DetectDownloadFormat(const UInt8* held, size_t heldCount, UInt64 total, bool sizeKnown, bool binary,
                         const DetectionChoices& choices) {
    if (choices.decode && binary) {
        if (choices.macHost && heldCount >= 4 && (held[0] == 0xFE || held[0] == 0xFF) &&
            std::memcmp(held + 1, "Mac", 3) == 0)
            return MACHOST_FORMAT;
        static const UInt8 kAppleSingleMagic[4] = {0x00, 0x05, 0x16, 0x00};
        static const UInt8 kVersion2[4] = {0x00, 0x02, 0x00, 0x00};
        static const UInt8 kVersion1[4] = {0x00, 0x01, 0x00, 0x00};
        if (choices.appleSingle && heldCount >= 8 && std::memcmp(held, kAppleSingleMagic, 4) == 0 &&
            (std::memcmp(held + 4, kVersion2, 4) == 0 ||
             (heldCount >= 24 && std::memcmp(held + 4, kVersion1, 4) == 0 &&
              std::memcmp(held + 8, "Macintosh       ", 16) == 0)))
            return APPLESINGLE_FORMAT;
        if (choices.macBinary && heldCount >= kHeaderSize && IsMacBinaryHeader(held, total, sizeKnown))
            return std::memcmp(held + 102, "mBIN", 4) == 0 ? MACBINARY_FORMAT : MACBINARY_II_FORMAT;
    }
    return binary ? BINARY_FORMAT : TEXT_FORMAT;
}

namespace {

Downloader::PostProcessor& DefaultPostProcessor() {
    static Downloader::PostProcessor postProcessor;
    return postProcessor;
}

} // namespace

void Downloader::SetDefaultPostProcessor(const PostProcessor& postProcessor) {
    DefaultPostProcessor() = postProcessor;
}

Downloader::Downloader()
    : mPostProcessor(DefaultPostProcessor()
                         ? DefaultPostProcessor()
                         : PostProcessor([](const FSRef& file, const char*, bool, bool, FSRefList& finished) {
                               finished.push_back(file);
                           })),
      mHeldDestination(new Platform::HeldFolder), mHeldParent(new Platform::HeldFolder),
      mHeldPrevious(new Platform::HeldFolder), mHeldPreviousParent(new Platform::HeldFolder) {
    std::memset(&mState, 0, sizeof mState);
    std::memset(&mPrimaryFile, 0, sizeof mPrimaryFile);
    std::memset(&mSecondaryFile, 0, sizeof mSecondaryFile);
    std::memset(&mDestinationFolder, 0, sizeof mDestinationFolder);
    std::memset(&mRenamedFolder, 0, sizeof mRenamedFolder);
}

Downloader::~Downloader() {
    abort_download();
    // The files already finished still take their final names, for no list: the lists may be
    // gone with their window.
    for (DurableWait& waiting : mDurableWaits)
        waiting.finishedFiles = nullptr;
    end_command();
}

void Downloader::begin_download(const char* remoteName, TransferStatusUI* status,
                                const FSRef* destinationFolder, ServerType serverType,
                                const Options& options) {
    const bool binary = options.binary;
    const bool binhexExpected = options.binhexExpected;
    const bool replaceExisting = options.replaceExisting;
    const bool openAfter = options.openAfter;
    const bool decode = options.decode;
    if (mState.primaryFork != 0 || mState.secondaryFork != 0) {
        FSRefList dropped;
        close_output_files(false, false, dropped);
    }
    const bool decoding = decode && DecodingEnabled.Get();
    std::memset(&mState, 0, sizeof mState);
    mState.notDetected = 1;
    copy_cstring(mState.remoteName, remoteName ? remoteName : "", sizeof mState.remoteName);
    mStatus = status;
    mState.binary = binary;
    mState.serverType = SInt16(serverType);
    mState.replaceExisting = replaceExisting;
    mState.openAfter = openAfter;
    mState.decode = decoding;
    std::memset(&mPrimaryFile, 0, sizeof mPrimaryFile);
    std::memset(&mSecondaryFile, 0, sizeof mSecondaryFile);

    if (!mTextBuffer)
        mTextBuffer.reset(new OutletPtr);
    if (!mRunLength)
        mRunLength.reset(new RLEState{});
    if (!mBinHexBuffer)
        mBinHexBuffer.reset(new OutletPtr);

    const bool binHexDecodes = decoding && AutoDecodes(kBinHexType);
    mState.noBinHexSearch = !binHexDecodes;
    mState.binHexExpected = binhexExpected && binHexDecodes;

    // Files finished before whose bytes are on disk by now take their names.
    finish_durable_files(false);
    std::memset(&mDestinationFolder, 0, sizeof mDestinationFolder);
    if (destinationFolder)
        mDestinationFolder = *destinationFolder;
    // The folder and its parent are taken once for the files that go into it (their folder valid
    // meanwhile as the checked references say).
    FSRef parent;
    const bool taken = mHeldDestination->Holds(&mDestinationFolder);
    // The folder whose finished files still wait for their names stays held (with its parent)
    // until they have them.
    bool heldWaiting = false;
    if (!taken && !mDurableWaits.empty()) {
        const FSRef waitingFolder = mDurableWaits.back().folder.Get();
        heldWaiting = mHeldDestination->Holds(&waitingFolder);
    }
    if (heldWaiting) {
        std::swap(mHeldDestination, mHeldPrevious);
        std::swap(mHeldParent, mHeldPreviousParent);
    }
    mState.folderValid = !IsNullFSRef(&mDestinationFolder) &&
                         FSGetCatalogInfo(&mDestinationFolder, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                          taken ? nullptr : &parent) == noErr;
    if (!mState.folderValid) {
        mHeldDestination->Release();
        mHeldParent->Release();
    } else if (!taken) {
        mHeldDestination->Hold(&mDestinationFolder);
        if (IsNullFSRef(&parent) || mHeldParent->Hold(&parent) != noErr)
            mHeldParent->Release();
    }
}

long Downloader::decode_block(const UInt8* data, long count, UInt64 modificationDate, bool atEnd,
                              FSRefList& finished) {
    static const UInt8 kNoBytes = 0;
    if (!data || count < 0)
        count = 0;
    if (count == 0)
        data = &kNoBytes;
    mState.bytesReceived += UInt64(count);
    if (modificationDate != 0)
        mState.modificationDate = modificationDate;
    if (count == 0 && !atEnd)
        return 0;

    long result = 0;
    if (mState.notDetected) {
        const long taken = std::min<long>(count, long(kHeaderSize - mState.firstBytesHeld));
        std::memcpy(mState.firstBytes + mState.firstBytesHeld, data, size_t(taken));
        mState.firstBytesHeld += UInt32(taken);
        data += taken;
        count -= taken;
        if (!atEnd && mState.firstBytesHeld < kHeaderSize)
            return 0;

        DetectionChoices choices;
        choices.decode = mState.decode;
        if (choices.decode && mState.binary) {
            choices.macHost = AutoDecodes(kMacHostType);
            choices.appleSingle = AutoDecodes(kAppleSingleType);
            choices.macBinary = AutoDecodes(kMacBinaryType);
        }
        const bool sizeKnown = atEnd && count == 0;
        mState.format = SInt16(DetectDownloadFormat(mState.firstBytes, mState.firstBytesHeld,
                                                    mState.firstBytesHeld + UInt64(count), sizeKnown,
                                                    mState.binary, choices));
        if (mStatus)
            mStatus->SafeSetFormat(mState.format);
        result = run_decoder(mState.firstBytes, long(mState.firstBytesHeld), sizeKnown, finished);
        mState.notDetected = 0;
        // The first call was the last one: nothing is left for a second.
        if (result < 0 || sizeKnown)
            return result < 0 || !atEnd ? result : end_result(result);
    }
    result = run_decoder(data, count, atEnd, finished);
    if (result < 0 || !atEnd)
        return result;
    return end_result(result);
}

long Downloader::end_result(long decoderResult) const {
    if (decoderResult == 1) {
        switch (mState.format) {
        case MACBINARY_FORMAT:
            return kMacBinaryIIIEndedEarlyErr;
        case BINHEX_FORMAT:
            return kBinHexEndedEarlyErr;
        case APPLESINGLE_FORMAT:
            return kAppleSingleEndedEarlyErr;
        case MACHOST_FORMAT:
            return kMacHostEndedEarlyErr;
        case MACBINARY_I_FORMAT:
            return kMacBinaryIEndedEarlyErr;
        case MACBINARY_II_FORMAT:
            return kMacBinaryIIEndedEarlyErr;
        default:
            return 1;
        }
    }
    if (mState.fileInProgress && mState.format == BINHEX_FORMAT)
        return kBinHexEndedEarlyErr;
    if (mState.bytesWritten == 0 && !mState.folderValid)
        return mState.binHexExpected ? kNoFolderBinHexErr : kNoFolderErr;
    return 0;
}

long Downloader::run_decoder(const UInt8* data, long count, bool atEnd, FSRefList& finished) {
    switch (mState.format) {
    case TEXT_FORMAT:
    case BINHEX_FORMAT:
        return text_dnld(data, count, atEnd, finished);
    case MACBINARY_FORMAT:
    case MACBINARY_I_FORMAT:
    case MACBINARY_II_FORMAT:
        return mac_binary_dnld(data, count, atEnd, finished);
    case BINARY_FORMAT:
        return binary_dnld(data, count, atEnd, finished);
    case APPLESINGLE_FORMAT:
        return appsingle_dnld(data, count, finished);
    case MACHOST_FORMAT:
        return mac_host_dnld(data, count, finished);
    default:
        return 0;
    }
}

bool Downloader::can_name_output(const char* remoteName, ServerType serverType) {
    return local_name_fits(
        PartialName(local_name_in_buffer(remoteName, sizeof DownloadState::remoteName, serverType)));
}

std::string Downloader::local_name() const {
    return local_name_in_buffer(mState.remoteName, sizeof mState.remoteName, ServerType(mState.serverType));
}

OSErr Downloader::create_output_file(const std::string& local, FSRef* file) {
    for (int number = 0; number < kMostClashNumbers; ++number) {
        const std::string finalName = NumberedName(local, number);
        const std::string partial = PartialName(finalName);
        FSRef existing;
        // Checks the final name too, so that a name the file layer refuses fails before any byte.
        OSErr status = LookUp(mDestinationFolder, finalName, &existing);
        if (status == noErr && !mState.replaceExisting && partial != finalName)
            continue;
        if (status != noErr && status != fnfErr)
            return status;
        HFSUniStr255 hfsName;
        if ((status = OSErr(UTF8ToHFSName(partial.c_str(), &hfsName.length, hfsName.unicode))) != noErr)
            return status;
        FSCatalogInfo info;
        std::memset(&info, 0, sizeof info);
        const FileInfo finder = {kPartialFileType, kPartialFileCreator, 0, {0, 0}, 0};
        std::memcpy(info.finderInfo, &finder, sizeof finder);
        status = FSCreateFileUnicode(&mDestinationFolder, hfsName.length, hfsName.unicode,
                                     kFSCatInfoFinderInfo, &info, file, nullptr);
        if (status == dupFNErr)
            continue;
        if (status)
            return status;
        if (QuarantineDownloads.Get()) {
            try {
                Utilities::SetQuarantineAttributes(Utilities::FileRef(*file, false), boost::none,
                                                   boost::none);
            } catch (...) {
                // Best effort: a file system without user attributes keeps no marks.
            }
        }
        return noErr;
    }
    return dupFNErr;
}

OSErr Downloader::open_plain_output() {
    if (!IsNullFSRef(&mPrimaryFile))
        return noErr;
    if (!mState.folderValid)
        return mState.binHexExpected ? kNoFolderBinHexErr : kNoFolderErr;
    FSRef made;
    if (OSErr status = create_output_file(local_name(), &made))
        return status;
    mPrimaryFile = made;
    mState.recordedType = 0;
    mState.recordedCreator = kPartialFileCreator;
    return open_output_fork(true, false);
}

long Downloader::binary_dnld(const UInt8* data, long count, bool atEnd, FSRefList&) {
    if (OSErr status = open_plain_output())
        return status;
    if (mState.primaryFork == 0)
        return count > 0 ? fnOpnErr : 0;
    // The file is finished, renamed and handed on by close_output_files, once the engine says
    // that the download is complete.
    return write_output(true, data, count, atEnd);
}

OSErr Downloader::create_decoded_file(bool primary, const std::string& headerName) {
    if (!mState.folderValid)
        return mState.binHexExpected ? kNoFolderBinHexErr : kNoFolderErr;
    // A name from inside the stream is a classic Mac name: the whole text is one name, which the
    // same rules as a remote name make local. A stream without a name takes the remote one.
    std::string local = local_name();
    if (!headerName.empty()) {
        char name[sizeof mState.remoteName];
        copy_cstring(name, headerName.c_str(), sizeof name);
        make_local_name_c(name, sizeof name, ServerType::MacOS);
        local = name;
    }
    FSRef made;
    if (OSErr status = create_output_file(local, &made))
        return status;
    (primary ? mPrimaryFile : mSecondaryFile) = made;
    if (primary && mState.bytesWritten == 0)
        mState.bytesWritten = 1;
    return noErr;
}

OSErr Downloader::open_output_fork(bool primary, bool resourceFork) {
    FSIORefNum fork = 0;
    if (OSErr status = open_fork(primary ? &mPrimaryFile : &mSecondaryFile, resourceFork, fsWrPerm, &fork))
        return status;
    if (primary) {
        mState.primaryFork = UInt32(fork);
        mState.primaryDataForkOpen = !resourceFork;
    } else {
        mState.secondaryFork = UInt32(fork);
        mState.secondaryDataForkOpen = !resourceFork;
    }
    return noErr;
}

OSErr Downloader::write_output(bool primary, const UInt8* bytes, long count, bool flush) {
    static const UInt8 kNothing = 0;
    if (!bytes || count <= 0) {
        bytes = &kNothing;
        count = 0;
    }
    const UInt32 fork = primary ? mState.primaryFork : mState.secondaryFork;
    if (fork == 0)
        return count > 0 || flush ? OSErr(fnOpnErr) : OSErr(noErr);
    SInt16 fill = primary ? mState.primaryFill : mState.secondaryFill;
    char* block = primary ? mState.primaryBlock : mState.secondaryBlock;
    long taken = count;
    const OSErr status = write_fork_buffered(FSIORefNum(fork), &fill, block, &taken, bytes, flush);
    (primary ? mState.primaryFill : mState.secondaryFill) = fill;
    mState.bytesWritten += UInt64(taken);
    return status;
}

OSErr Downloader::close_output_fork(bool primary, Platform::FileDescriptor* keptFile) {
    const UInt32 fork = primary ? mState.primaryFork : mState.secondaryFork;
    if (fork == 0)
        return noErr;
    OSErr status = write_output(primary, nullptr, 0, true);
    const OSErr closed =
        keptFile ? FSCloseForkKeepingFile(FSIORefNum(fork), keptFile) : close_fork(FSIORefNum(fork));
    if (primary) {
        mState.primaryFork = 0;
        mState.primaryFill = 0;
    } else {
        mState.secondaryFork = 0;
        mState.secondaryFill = 0;
    }
    return status ? status : closed;
}

OSErr Downloader::flush_decoded_output() {
    // A flush's failure is told once: a later flush would not tell it again.
    const OSErr status = flush_volume(&mDestinationFolder);
    if (status)
        tprintf("%s could not be written to disk (error %d): it keeps its partial name\n", mState.remoteName,
                int(status));
    return status;
}

OSErr Downloader::finish_decoded_file(bool primary, const UInt8* extendedInfo, UInt32 modificationDate,
                                      FSRefList& finished) {
    FSRef& file = primary ? mPrimaryFile : mSecondaryFile;
    if (OSErr status = close_output_fork(primary))
        return status;
    FSCatalogInfo info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.finderInfo, mState.finderInfo, sizeof info.finderInfo);
    if (extendedInfo)
        std::memcpy(info.extFinderInfo, extendedInfo, sizeof info.extFinderInfo);
    if (OSErr status = FSSetCatalogInfo(
            &file, kFSCatInfoFinderInfo | (extendedInfo ? kFSCatInfoFinderXInfo : kFSCatInfoNone), &info))
        return status;
    if (modificationDate != 0)
        if (OSErr status = set_mod_date(&file, SInt64(modificationDate)))
            return status;
    touch_folder(&mDestinationFolder);
    if (OSErr status = flush_decoded_output())
        return status;
    // The file was made under "<name>.part": its final name is that without the suffix.
    std::string current;
    try {
        current = Utilities::FileRef(file, false).GetName();
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
    const std::string local =
        EndsWithPartialSuffix(current) ? current.substr(0, current.size() - kPartialSuffix.size()) : current;
    if (OSErr status = rename_to_final_name(file, local))
        return status;
    mState.fileInProgress = 0;
    if (mPostProcessor)
        mPostProcessor(file, nullptr, mState.decode, false, finished);
    std::memset(&file, 0, sizeof file);
    return noErr;
}

OSErr Downloader::close_output_files(bool deleteFiles, bool finished, FSRefList& finishedFiles) {
    OSErr result = noErr;
    if (!IsNullFSRef(&mPrimaryFile) && mState.binHexExpected && finished && !deleteFiles) {
        // The copy of the bytes as they came (text_dnld): not needed once BinHex was decoded;
        // without any, the file itself, which nothing may decode or open as if it were the result.
        const bool held = mState.format == BINHEX_FORMAT;
        if (!held) {
            tprintf("%s holds no BinHex: it is kept as it came, not decoded\n", mState.remoteName);
            mState.decode = 0;
        }
        result = close_output(true, true, mState.remoteName, false, held, !held, finishedFiles);
        if (!held && result == noErr)
            result = kNoBinHexInsideErr;
    } else if (!IsNullFSRef(&mPrimaryFile)) {
        result = close_output(true, FinishedAsPlainFile(mState.format), mState.remoteName, mState.openAfter,
                              deleteFiles, finished, finishedFiles);
    }
    if (!IsNullFSRef(&mSecondaryFile)) {
        const OSErr status = close_output(false, false, nullptr, false, deleteFiles, finished, finishedFiles);
        if (result == noErr)
            result = status;
    }
    release_buffers();
    std::memset(&mPrimaryFile, 0, sizeof mPrimaryFile);
    std::memset(&mSecondaryFile, 0, sizeof mSecondaryFile);
    return result;
}

OSErr Downloader::close_output(bool primary, bool plain, const char* remoteName, bool openAfter,
                               bool deleteFile, bool finished, FSRefList& finishedFiles) {
    FSRef& file = primary ? mPrimaryFile : mSecondaryFile;
    if (finished && !deleteFile)
        return hand_to_syncer(primary, plain, remoteName != nullptr, openAfter, finishedFiles);
    OSErr result = close_output_fork(primary);
    if (deleteFile) {
        const OSErr status = FSDeleteObject(&file);
        if (result == noErr && status != fnfErr)
            result = status;
    } else if (finished && result == noErr) {
        if (plain)
            finish_plain_file(file);
        result = rename_to_final_name(file, local_name());
    }
    touch_folder(&mDestinationFolder);
    flush_volume(&mDestinationFolder);
    FSCatalogInfo info;
    if (finished && !deleteFile && result == noErr &&
        FSGetCatalogInfo(&file, kFSCatInfoNone, &info, nullptr, nullptr, nullptr) == noErr && mPostProcessor)
        mPostProcessor(file, remoteName, mState.decode, openAfter, finishedFiles);
    return result;
}

OSErr Downloader::hand_to_syncer(bool primary, bool plain, bool handedOnWithName, bool openAfter,
                                 FSRefList& finishedFiles) {
    Platform::FileDescriptor written;
    const OSErr result = close_output_fork(primary, &written);
    // A file that could not be written completely keeps its ".part" name.
    if (result) {
        touch_folder(&mDestinationFolder);
        return result;
    }
    DurableWait waiting;
    waiting.file = KeptFSRef(primary ? mPrimaryFile : mSecondaryFile);
    waiting.folder = KeptFSRef(mDestinationFolder);
    waiting.state = mState;
    waiting.plain = plain;
    waiting.primary = primary && handedOnWithName;
    waiting.openAfter = openAfter;
    waiting.finishedFiles = &finishedFiles;
    // A fork the decoder closed before is on disk already (it was flushed then).
    if (written.Valid())
        waiting.ticket = Platform::FileSyncer::Shared().Submit(std::move(written), false);
    mDurableWaits.push_back(waiting);
    finish_durable_files(false);
    // Each waiting file holds its descriptor: a disk far slower than the transfer holds up the
    // transfer rather than the program running out of descriptors.
    while (mDurableWaits.size() > kMostDurableWaits)
        finish_first_durable_file(true);
    return noErr;
}

void Downloader::finish_durable_files(bool wait) {
    while (!mDurableWaits.empty() && finish_first_durable_file(wait)) {
    }
}

bool Downloader::finish_first_durable_file(bool wait) {
    DurableWait& waiting = mDurableWaits.front();
    int flushed = 0;
    if (waiting.ticket != 0) {
        if (wait) {
            flushed = Platform::FileSyncer::Shared().Wait(waiting.ticket);
        } else if (const boost::optional<int> answer = Platform::FileSyncer::Shared().Take(waiting.ticket)) {
            flushed = *answer;
        } else {
            return false;
        }
    }
    const OSErr status = finish_durable_file(waiting, flushed);
    if (status && mDurableError == noErr)
        mDurableError = status;
    mDurableWaits.pop_front();
    return true;
}

OSErr Downloader::finish_durable_file(DurableWait& waiting, int flushed) {
    if (flushed != 0) {
        tprintf("%s could not be written to disk (errno %d): it keeps its partial name\n",
                waiting.state.remoteName, flushed);
        return FSStatusFromErrno(flushed);
    }
    FSRef file = waiting.file.Get();
    FSRef folder = waiting.folder.Get();
    // The finishing steps read the state and folder of the download they finish.
    std::swap(mState, waiting.state);
    std::swap(mDestinationFolder, folder);
    std::string current;
    if (waiting.plain)
        finish_plain_file(file, &current);
    bool renamed = false;
    const OSErr result = rename_to_final_name(file, local_name(), current, &renamed);
    // A rename dated the folder already (the system moves its date with its entries).
    if (!renamed)
        touch_folder(&mDestinationFolder);
    std::swap(mState, waiting.state);
    std::swap(mDestinationFolder, folder);
    if (result)
        return result;
    renamed_in_folder(folder);
    FSCatalogInfo info;
    // A file that has just taken its name is there; one that kept its name is looked for.
    if (waiting.finishedFiles && mPostProcessor &&
        (renamed || FSGetCatalogInfo(&file, kFSCatInfoNone, &info, nullptr, nullptr, nullptr) == noErr))
        mPostProcessor(file, waiting.primary ? waiting.state.remoteName : nullptr, waiting.state.decode,
                       waiting.openAfter, *waiting.finishedFiles);
    return noErr;
}

void Downloader::renamed_in_folder(const FSRef& folder) {
    // Whether it is the same folder, by identity: both were checked when the files went into them.
    if (!IsNullFSRef(&mRenamedFolder) &&
        (mRenamedFolder.device != folder.device || mRenamedFolder.inode != folder.inode))
        flush_renamed_folder();
    mRenamedFolder = folder;
}

void Downloader::flush_renamed_folder() {
    if (IsNullFSRef(&mRenamedFolder))
        return;
    Platform::FileDescriptor folder;
    const OSErr status = FSOpenFolderForFlush(&mRenamedFolder, &folder);
    std::memset(&mRenamedFolder, 0, sizeof mRenamedFolder);
    // A folder that went away has no names left to keep.
    if (status == noErr)
        mFolderFlushes.push_back(Platform::FileSyncer::Shared().Submit(std::move(folder), true));
    else if (status != fnfErr && mDurableError == noErr)
        mDurableError = status;
}

OSErr Downloader::end_command() {
    finish_durable_files(true);
    flush_renamed_folder();
    for (const Platform::FileSyncer::Ticket ticket : mFolderFlushes)
        if (const int flushed = Platform::FileSyncer::Shared().Wait(ticket))
            if (mDurableError == noErr)
                mDurableError = FSStatusFromErrno(flushed);
    mFolderFlushes.clear();
    // Held no longer than a command, so that no later command works on a folder read before.
    mHeldDestination->Release();
    mHeldParent->Release();
    mHeldPrevious->Release();
    mHeldPreviousParent->Release();
    const OSErr result = mDurableError;
    mDurableError = noErr;
    return result;
}

void Downloader::finish_plain_file(const FSRef& file, std::string* name) {
    const SInt64 date = SInt64(mState.modificationDate);
    bool dated = date != 0 && !DontPreserveDates.Get();
    FSCatalogInfo info;
    HFSUniStr255 hfsName;
    if (FSGetCatalogInfo(&file, kFSCatInfoFinderInfo, &info, name ? &hfsName : nullptr, nullptr, nullptr) ==
        noErr) {
        if (name && !Platform::UTF8FromUTF16(reinterpret_cast<const char16_t*>(hfsName.unicode),
                                             hfsName.length, *name))
            name->clear();
        FileInfo finder;
        std::memcpy(&finder, info.finderInfo, sizeof finder);
        if (mState.recordedType != 0 || mState.recordedCreator != kPartialFileCreator) {
            finder.fileType = mState.recordedType;
            finder.fileCreator = mState.recordedCreator;
        } else {
            finder.fileType = PlainFileType(local_name());
            finder.fileCreator = 0;
        }
        finder.finderFlags &= kKeptFinderFlags;
        std::memcpy(info.finderInfo, &finder, sizeof finder);
        // The date goes with the Finder information, in one call on the file (set after the
        // information is written, as in two calls); a date the File Manager cannot hold, or one
        // the call did not get to set, is left to set_mod_date.
        FSCatalogInfoBitmap which = kFSCatInfoFinderInfo;
        MacSecondsToUTCDateTime(date, &info.contentModDate);
        if (dated && UTCDateTimeToMacSeconds(info.contentModDate) == date)
            which |= kFSCatInfoContentMod;
        if (FSSetCatalogInfo(&file, which, &info) == noErr && (which & kFSCatInfoContentMod))
            dated = false;
        // A finished plain file keeps no "._" file beside it for nothing.
        Platform::AppleDouble::RemoveEmptySidecar(&file);
    }
    if (dated)
        set_mod_date(&file, date);
}

OSErr Downloader::rename_to_final_name(FSRef& file, const std::string& local, const std::string& known,
                                       bool* renamed) {
    if (renamed)
        *renamed = false;
    std::string current = known;
    if (current.empty()) {
        try {
            current = Utilities::FileRef(file, false).GetName();
        } catch (...) {
            return OSErr(ErrorCodeFromCurrentException());
        }
    }
    const std::string target = final_name(current, local);
    if (target == current)
        return noErr;

    FSRef existing;
    if (mState.replaceExisting && LookUp(mDestinationFolder, target, &existing) == noErr) {
        FSRef replaced;
        Platform::ErrorObject error;
        if (Platform::ReplaceItem(&existing, &file, 0, &replaced, &error)) {
            file = replaced;
            if (renamed)
                *renamed = true;
            return noErr;
        }
        // What cannot be replaced (a folder of that name) stays; the file takes a numbered name.
    }
    for (int number = 0; number < kMostClashNumbers; ++number) {
        HFSUniStr255 hfsName;
        const std::string name = NumberedName(target, number);
        if (OSErr status = OSErr(UTF8ToHFSName(name.c_str(), &hfsName.length, hfsName.unicode)))
            return status;
        FSRef made;
        const OSErr status = FSRenameUnicode(&file, hfsName.length, hfsName.unicode, 0, &made);
        if (status == noErr) {
            file = made;
            if (renamed)
                *renamed = true;
            return noErr;
        }
        if (status != dupFNErr)
            return status;
    }
    return dupFNErr;
}

std::string Downloader::final_name(const std::string& current, const std::string& local) const {
    if (mState.replaceExisting)
        return local;
    if (EndsWithPartialSuffix(local) || !EndsWithPartialSuffix(current))
        return current;
    return current.substr(0, current.size() - kPartialSuffix.size());
}

std::string Downloader::saved_name() const {
    FSRef file;
    if (get_output_file(&file))
        return std::string();
    try {
        return final_name(Utilities::FileRef(file, false).GetName(), local_name());
    } catch (...) {
        return std::string();
    }
}

void Downloader::release_buffers() {
    mTextBuffer.reset();
    mRunLength.reset();
    mBinHexBuffer.reset();
}

void Downloader::abort_download() {
    FSRefList dropped;
    close_output_files(true, false, dropped);
}

OSErr Downloader::get_output_file(FSRef* out) const {
    if (!IsNullFSRef(&mPrimaryFile))
        *out = mPrimaryFile;
    else if (!IsNullFSRef(&mSecondaryFile))
        *out = mSecondaryFile;
    else
        return paramErr;
    return noErr;
}

OSErr Downloader::save_restart_state(SavedFiles* saved, Handle state) {
    const bool primaryValid = !IsNullFSRef(&mPrimaryFile);
    const bool secondaryValid = !IsNullFSRef(&mSecondaryFile);
    if (mState.notDetected || (!primaryValid && !secondaryValid) || !mTextBuffer || !mRunLength ||
        !mBinHexBuffer)
        return kCannotSaveDownloadErr;
    HUnlock(state);
    if (OSErr status = grow_handle(state, 0))
        return status;

    UInt64 lengths[4] = {0, 0, 0, 0};
    if (primaryValid)
        if (OSErr status = get_fork_sizes(&mPrimaryFile, &lengths[0], &lengths[1]))
            return status;
    if (secondaryValid)
        if (OSErr status = get_fork_sizes(&mSecondaryFile, &lengths[2], &lengths[3]))
            return status;
    mState.primaryDataLength = lengths[0];
    mState.primaryResourceLength = lengths[1];
    mState.secondaryDataLength = lengths[2];
    mState.secondaryResourceLength = lengths[3];

    OSErr status = AppendToHandle(state, kStateTag, 4);
    if (!status)
        status = AppendToHandle(state, &kStateSize, 4);
    if (!status)
        status = AppendToHandle(state, &mState, kStateSize);
    if (!status)
        status = AppendAlias(state, mPrimaryFile);
    if (!status)
        status = AppendAlias(state, mSecondaryFile);
    if (!status)
        status = AppendAlias(state, mDestinationFolder);
    if (!status)
        status = mTextBuffer->Save(state);
    if (!status)
        status = AppendToHandle(state, kRunLengthTag, 4);
    if (!status)
        status = AppendToHandle(state, &kRunLengthSize, 4);
    if (!status)
        status = AppendToHandle(state, mRunLength->bytes, kRunLengthSize);
    if (!status)
        status = mBinHexBuffer->Save(state);
    if (status)
        return status;

    saved->format = mState.format;
    saved->bytesReceived = mState.bytesReceived;
    if (primaryValid) {
        saved->file = mPrimaryFile;
        saved->dataLength = lengths[0];
        saved->resourceLength = lengths[1];
        saved->otherFile = mSecondaryFile;
    } else {
        saved->file = mSecondaryFile;
        saved->dataLength = lengths[2];
        saved->resourceLength = lengths[3];
        std::memset(&saved->otherFile, 0, sizeof saved->otherFile);
        saved->otherDataLength = 0;
        saved->otherResourceLength = 0;
    }
    return noErr;
}

namespace {

// The head of a saved state: its tag, its length and the state record, which *offset then
// follows.
OSErr ReadStateHead(Handle state, DownloadState* head, Size* offset) {
    if (!state)
        return kBadDownloadStateErr;
    const Size size = GetHandleSize(state);
    UInt32 length = 0;
    if (size < 8 || std::memcmp(*state, kStateTag, 4) != 0 ||
        (std::memcpy(&length, *state + 4, 4), length) != kStateSize)
        return kBadDownloadStateErr;
    if (size < Size(8 + kStateSize))
        return paramErr;
    std::memcpy(head, *state + 8, kStateSize);
    *offset = 8 + kStateSize;
    return noErr;
}

} // namespace

bool Downloader::saved_buffered_lengths(Handle state, UInt64* dataBytes, UInt64* resourceBytes) {
    *dataBytes = *resourceBytes = 0;
    DownloadState head;
    Size offset = 0;
    if (ReadStateHead(state, &head, &offset) || GetHandleSize(state) - offset < 4)
        return false;
    // The primary file's alias: empty when the primary file was not valid.
    UInt32 primaryAlias = 0;
    std::memcpy(&primaryAlias, *state + offset, 4);
    const bool primaryValid = primaryAlias > 0;
    const bool open = primaryValid ? head.primaryFork != 0 : head.secondaryFork != 0;
    const SInt16 fill = primaryValid ? head.primaryFill : head.secondaryFill;
    if (open && fill > 0)
        *((primaryValid ? head.primaryDataForkOpen : head.secondaryDataForkOpen) ? dataBytes
                                                                                 : resourceBytes) =
            UInt64(fill);
    return true;
}

OSErr Downloader::restore_restart_state(Handle state) {
    DownloadState restored;
    Size offset = 0;
    if (OSErr status = ReadStateHead(state, &restored, &offset))
        return status;
    const Size size = GetHandleSize(state);
    FSRef primary, secondary, folder;
    if (OSErr status = ReadAlias(state, &offset, &primary))
        return status;
    if (OSErr status = ReadAlias(state, &offset, &secondary))
        return status;
    if (OSErr status = ReadAlias(state, &offset, &folder))
        return status;
    std::unique_ptr<Outlet> text(new OutletPtr);
    if (OSErr status = text->Restore(state, &offset))
        return status;
    std::unique_ptr<RLEState> runLength(new RLEState{});
    UInt32 runLengthSize = 0;
    if (size - offset < Size(8 + kRunLengthSize) || std::memcmp(*state + offset, kRunLengthTag, 4) != 0 ||
        (std::memcpy(&runLengthSize, *state + offset + 4, 4), runLengthSize) != kRunLengthSize)
        return paramErr;
    std::memcpy(runLength->bytes, *state + offset + 8, kRunLengthSize);
    offset += 8 + kRunLengthSize;
    std::unique_ptr<Outlet> binHex(new OutletPtr);
    if (OSErr status = binHex->Restore(state, &offset))
        return status;

    mState = restored;
    mPrimaryFile = primary;
    mSecondaryFile = secondary;
    mDestinationFolder = folder;
    mTextBuffer = std::move(text);
    mRunLength = std::move(runLength);
    mBinHexBuffer = std::move(binHex);

    // The saved fork references only mark the forks that were open.
    UInt32 primaryFork = mState.primaryFork, secondaryFork = mState.secondaryFork;
    mState.primaryFork = 0;
    mState.secondaryFork = 0;
    if (OSErr status = ReopenFork(mPrimaryFile, mState.primaryDataForkOpen != 0, mState.primaryDataLength,
                                  mState.primaryResourceLength, &primaryFork))
        return status;
    mState.primaryFork = primaryFork;
    if (OSErr status = ReopenFork(mSecondaryFile, mState.secondaryDataForkOpen != 0,
                                  mState.secondaryDataLength, mState.secondaryResourceLength, &secondaryFork))
        return status;
    mState.secondaryFork = secondaryFork;
    if (mStatus)
        mStatus->SafeSetFormat(mState.format);
    return noErr;
}

void Downloader::dispose_restart_state(Handle state) {
    if (state)
        DisposeHandle(state);
}
