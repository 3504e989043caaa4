// The download decoder: each transfer window owns one Downloader, which receives the bytes of a
// file as the protocol engine retrieves them, tells from the first 128 bytes how they are encoded,
// decodes them into one or two local files, and at the end gives the files their type, creator,
// Finder flags, dates and final names and hands them to the post-download processing. Its whole
// state can be saved into a handle and rebuilt from it, which is how an interrupted download
// continues into the same partial files, also after a restart of the program.
//
// Who calls what: the session engine calls begin_download, then decode_block for every block read
// from the data connection (the last call with at_end set once the retrieve has finished without
// error), then close_output_files: finished after a successful retrieve, delete when the download
// is abandoned without a resume record, neither when the partial files stay for a resume. The
// resume records call save_restart_state on a failure and restore_restart_state (after
// begin_download) when the download is resumed. Main thread only; a Downloader belongs to one
// window. It is idle (no fork open, no buffers) between downloads; destroying it aborts an open
// download (its partial files are deleted).
//
// Local files:
// - The remote name becomes the local name by make_local_name_c for the server type, and the
//   file layer keeps that to one path component inside the destination folder (it refuses "",
//   "." and "..", writes "/" as ":" on disk, creates with O_EXCL | O_NOFOLLOW under the folder's
//   descriptor); a name it refuses fails the download with the File Manager's status.
// - While a download runs, and whenever it is left unfinished, the file's name ends in ".part"
//   (a name ending so already gets no second one) and its type and creator are 'Qtmp' and 'QRNh'.
//   Only close_output_files with finished renames it to its final name.
// - A clash takes the first of "name", "name 1.ext", "name 2.ext" ... whose ".part" name is free
//   and, unless replacing, whose final name is free too. Replacing replaces the existing file
//   only at the final rename, so an interrupted download never costs the user the old file; a
//   final name taken meanwhile (or a folder of that name when replacing) is numbered again.
// - Files are created with mode 0666 less the umask: a download never gets execute permission.
// - Data goes to the file through the 512-byte block buffer of the state: memory stays flat
//   however long the download.
// - The destination folder and its parent are held open (Platform/HeldFolder.h) from one download
//   to the next while the destination stays the same, until the end of the command: the files of
//   one folder are made, written, dated and renamed through one descriptor of it. The destination
//   before (and its parent) stays held while files finished there wait for their names.
// - A finished file is made durable before it takes its final name, without the transfer waiting
//   for the disk: its open file goes to the syncer (Platform/FileSyncer.h) under its ".part" name
//   and partial type, and only once its bytes are on disk does it get its final type, dates and
//   name and go to the post-processing (at the next begin_download or close, or at end_command).
//   Each folder that received final names is flushed once, when the renames move on to another
//   folder and at end_command, which waits for all of it: the command that downloaded reports
//   success only after end_command answered noErr. After a power cut a file is therefore either
//   complete under its final name or under its ".part" name (complete, or with what its last save
//   recorded), never a final name over bytes that were not on disk.
//
// Statuses are 16-bit: 0 for success; the codes of the transfer encodings are -21002 to -21017
// (named below); File Manager, Alias Manager and Memory Manager statuses come back unchanged.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>

#include "Application/Coders/Outlet.h"
#include "Platform/FSRefList.h"
#include "Platform/FileManager.h"
#include "Platform/FileSyncer.h"
#include "Platform/MacTypes.h"
#include "Protocols/StepMachine.h"
#include "Utilities/ServerTypes.h"

class TransferStatusUI;
namespace Platform {
class HeldFolder;
}

// The decoder's statuses.
constexpr OSErr kMacHostEndedEarlyErr = -21002;      // Macintosh-host stream ended early or ends wrongly
constexpr OSErr kMacBinaryIIEndedEarlyErr = -21003;  // MacBinary without signature ended early
constexpr OSErr kBinHexCRCErr = -21004;              // BinHex CRC mismatch, or a second file inside one
constexpr OSErr kBinHexEndedEarlyErr = -21005;       // BinHex ended early
constexpr OSErr kNoFolderBinHexErr = -21006;         // nothing written, no valid folder, BinHex expected
constexpr OSErr kNoFolderErr = -21007;               // nothing written, no valid destination folder
constexpr OSErr kMacBinaryIEndedEarlyErr = -21008;   // MacBinary I ended early
constexpr OSErr kAppleSingleEndedEarlyErr = -21009;  // AppleSingle ended early, or data after its end
constexpr OSErr kCannotSaveDownloadErr = -21011;     // format not yet detected, no output file, no buffer
constexpr OSErr kMacBinaryIIIEndedEarlyErr = -21012; // MacBinary III ended early
constexpr OSErr kBadDownloadStateErr = -21017;       // not a 'bSSD' block of 2190 bytes
constexpr OSErr kNoBinHexInsideErr = -21027;         // BinHex expected, none came: kept as it came

// The type and creator of a file being written.
constexpr OSType kPartialFileType = MakeFourCharCode("Qtmp");
constexpr OSType kPartialFileCreator = MakeFourCharCode("QRNh");

// The download state: 2190 bytes, copied byte for byte into a saved state, so its layout is fixed
// (offsets in the comments; integers in the machine's little-endian order; a flag is 0 or 1).
#pragma pack(push, 1)
struct DownloadState {
    char remoteName[256];               //    0 NUL-terminated UTF-8
    UInt64 primaryDataLength;           //  256 filled when the state is saved
    UInt64 primaryResourceLength;       //  264
    UInt64 secondaryDataLength;         //  272
    UInt64 secondaryResourceLength;     //  280
    UInt64 bytesWritten;                //  288 to output forks
    UInt64 bytesReceived;               //  296
    UInt8 firstBytes[128];              //  304
    UInt32 firstBytesHeld;              //  432
    SInt16 serverType;                  //  436
    SInt16 format;                      //  438 format code; 0 until detected
    SInt16 primaryFill;                 //  440 primary write buffer
    char primaryBlock[512];             //  442
    SInt16 secondaryFill;               //  954 secondary write buffer
    char secondaryBlock[512];           //  956
    UInt8 primaryDataForkOpen;          // 1468 the primary file's open fork is its data fork
    UInt8 secondaryDataForkOpen;        // 1469
    UInt8 notDetected;                  // 1470 the format is not yet detected
    UInt8 binary;                       // 1471 binary transfer
    UInt8 fileInProgress;               // 1472 a decoded file's header was read, its end not yet
    UInt8 folderValid;                  // 1473 the destination folder names an existing item
    UInt8 noBinHexSearch;               // 1474 do not look for BinHex in text
    UInt8 binHexExpected;               // 1475 text outside BinHex is dropped
    UInt8 binHexBits;                   // 1476 BinHex bit accumulator
    UInt8 reserved1477;                 // 1477
    UInt32 binHexPhase;                 // 1478 0, 6, 4 or 2 bits carried
    UInt32 partialLineLength;           // 1482 incomplete text line carried to the next block
    UInt32 decoderState;                // 1486 the decoder's step (SetDecoderStep)
    UInt64 dataForkToCome;              // 1490 BinHex, MacBinary
    UInt64 resourceForkToCome;          // 1498
    UInt8 finderInfo[16];               // 1506 of the decoded file, host order
    OSType recordedType;                // 1522 the primary file's type at the end (0: none)
    OSType recordedCreator;             // 1526
    UInt64 modificationDate;            // 1530 seconds since 1904 (0: none)
    UInt8 replaceExisting;              // 1538
    UInt8 openAfter;                    // 1539
    UInt8 decode;                       // 1540 decoding is enabled for this download
    UInt8 reserved1541;                 // 1541
    UInt16 binHexCRC;                   // 1542
    UInt8 reserved1544[16];             // 1544
    OSType macHostType;                 // 1560
    UInt32 macHostForkToCome;           // 1564
    UInt8 macHostExtended;              // 1568 first byte 0xFE
    UInt8 reserved1569;                 // 1569
    UInt16 macBinaryDataPadding;        // 1570
    UInt16 macBinaryResourcePadding;    // 1572
    UInt16 macBinaryCommentToCome;      // 1574
    UInt16 macBinarySecondaryHeader;    // 1576
    UInt32 macBinaryCreationDate;       // 1578
    UInt32 macBinaryModificationDate;   // 1582
    UInt16 appleSingleEntry;            // 1586 index of the current entry
    UInt16 appleSingleEntryCount;       // 1588 entries kept
    UInt32 appleSingleEntries[8][3];    // 1590 id, offset, length
    UInt32 appleSinglePosition;         // 1686
    UInt8 appleSingleName[256];         // 1690 length-prefixed
    UInt8 appleSingleExtendedInfo[16];  // 1946
    UInt32 appleSingleCreationDate;     // 1962
    UInt32 appleSingleModificationDate; // 1966
    UInt32 appleSingleBackupDate;       // 1970
    char appleSingleComment[202];       // 1974 NUL-terminated
    UInt8 appleSingleDatesRead;         // 2176
    UInt8 appleSingleInfoRead;          // 2177
    UInt8 appleSingleNameRead;          // 2178
    UInt8 appleSingleCommentRead;       // 2179
    UInt8 appleSingleFileCreated;       // 2180
    UInt8 reserved2181;                 // 2181
    UInt32 primaryFork;                 // 2182 open fork reference (0: none)
    UInt32 secondaryFork;               // 2186
};
#pragma pack(pop)
static_assert(sizeof(DownloadState) == 2190, "the download state is 2190 bytes");

// The BinHex decoder's run-length state: the last byte written, a flag that a 0x90 marker was
// read and its count is still to come, a flag that the last byte is valid (a run may repeat it).
struct RLEState {
    UInt8 bytes[3];

    // Both flags clear.
    void reset() { bytes[1] = bytes[2] = 0; }
};

// What the detection may choose besides raw and text: the decoding flag of the download and the
// AutoDecode settings of the encodings' types.
struct DetectionChoices {
    bool decode = false;      // the download's effective decoding flag
    bool macHost = false;     // "com.ostrel.machost"
    bool appleSingle = false; // "com.ostrel.applesingle"
    bool macBinary = false;   // "com.apple.macbinary-archive"
};

// Whether the 128 bytes are a MacBinary header for a stream of total bytes: bytes 0, 74, 126 and
// 127 zero; a name of 1..31 non-zero bytes; the CRC at 124..125, when not 0, that of bytes
// 0..123; a comment of at most 199 bytes; and with D and R the fork lengths rounded up to 128,
// total at most 128 + D + R + the comment length and, when the size is known, at least 128 + D + R.
bool IsMacBinaryHeader(const UInt8* header, UInt64 total, bool sizeKnown);

// The format code for the first held (at most 128) bytes of a stream of total bytes seen so far
// (sizeKnown: that is its whole size): Macintosh host (7), AppleSingle (6), MacBinary III (3) or
// MacBinary (10) when the transfer is binary, decoding is on and the encoding's AutoDecode is on;
// else raw (4) for a binary transfer and text (1) for a text transfer. BinHex is found inside text
// by the text decoder, never here.
int DetectDownloadFormat(const UInt8* held, size_t heldCount, UInt64 total, bool sizeKnown, bool binary,
                         const DetectionChoices& choices);

class Downloader {
public:
    // Told of every file the download finished, after its final rename: the file, the remote name
    // (null for a file decoded out of another), the decoding flag, the open-after flag, and the
    // caller's list of finished files. The default appends the file to the list.
    typedef boost::function<void(const FSRef& file, const char* remoteName, bool decode, bool openAfter,
                                 FSRefList& finished)>
        PostProcessor;

    Downloader();
    // abort_download.
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    void SetPostProcessor(const PostProcessor& postProcessor) { mPostProcessor = postProcessor; }
    // The post-processor every Downloader made from now on starts with (the session engine
    // installs its own, one of the upward calls listed in UpwardCalls.h); empty restores the one
    // that only appends the file.
    static void SetDefaultPostProcessor(const PostProcessor& postProcessor);

    // How a download is to be decoded and kept (begin_download).
    struct Options {
        bool binary = false;          // the bytes travel unchanged
        bool binhexExpected = false;  // text that should hold BinHex
        bool replaceExisting = false; // an existing file of the name is replaced
        bool openAfter = false;       // the finished file is opened
        bool decode = true;           // the formats detected are decoded
    };

    // Whether the file that a download of the remote name writes first (its ".part" file, under the
    // local name that begin_download's copy of the remote name gives) can be named on a local disk
    // (local_name_fits). A decoded file that carries its own name takes that name instead.
    static bool can_name_output(const char* remoteName, ServerType serverType);

    // Prepares a download: the state is cleared, the buffers made when missing (-108 as a thrown
    // OSError when memory is short), the effective decoding flag is decode AND DecodingEnabled,
    // BinHex is looked for in text (and, with binhexExpected, expected) only when the BinHex type
    // has AutoDecode and decoding is on. The folder's validity is whether it names an existing
    // item; the reference may be null. status may be null; it is told the detected format. A
    // download still open from before is closed first as unfinished (its partial files stay).
    void begin_download(const char* remoteName, TransferStatusUI* status, const FSRef* destinationFolder,
                        ServerType serverType, const Options& options);

    // Feeds one block (count may be 0). modificationDate is the remote file's, seconds since 1904,
    // 0 when unknown; atEnd says the retrieve has finished without error and this is the last call.
    // The first 128 bytes (or fewer at the end) are held back until the format is detected.
    // Returns a negative status, or 0 or more for success: before the end the decoder's answer (0
    // done or needing nothing, 1 expecting more), at the end 0 or 1 as the format's rule says.
    // Decoders that reach a file's end hand it to the post-processing into finished; the raw
    // decoder's file is finished by close_output_files.
    long decode_block(const UInt8* data, long count, UInt64 modificationDate, bool atEnd,
                      FSRefList& finished);

    // Ends the download: flushes and closes open forks; then with deleteFiles deletes the output
    // files, else with finished gives a raw or text file its final type, creator, Finder flags and
    // date, renames each output file to its final name and hands it to the post-processing; with
    // neither the files stay under their ".part" names for a resume. Always releases the buffers
    // and forgets the files. Returns 0 or the first failure; a file that could not be written
    // completely keeps its ".part" name and is not handed on. Where BinHex was expected, the bytes
    // as they came are written beside the decoding: a finished download that held BinHex drops
    // that copy, one that held none keeps it as a plain file (not decoded, not opened) and answers
    // kNoBinHexInsideErr.
    OSErr close_output_files(bool deleteFiles, bool finished, FSRefList& finishedFiles);
    // close_output_files deleting, not finished, into a list that is dropped.
    void abort_download();
    // The command that downloaded ends: waits until every file finished so far is on disk, gives
    // each its final name (in the order they finished) and hands it to the post-processing into
    // the list its close was given, then waits until the folders that received the names have
    // them on disk. noErr, or the first failure since the last end_command: of a flush (that file
    // keeps its ".part" name and is not handed on) or of a final rename. The folders held for the
    // command are let go.
    OSErr end_command();

    // The primary output file, else the secondary one; -50 when there is neither.
    OSErr get_output_file(FSRef* out) const;
    // The folder of the last begin_download (zeroed when none was given).
    const FSRef& destination_folder() const { return mDestinationFolder; }
    // The name the output file takes in that folder when it is finished (a clash's numbered name
    // included); empty when there is no output file.
    std::string saved_name() const;

    // Saves the state into the handle (emptied first): -21011 while the format is not yet
    // detected, with no output file or with a buffer missing. Outputs: the format code, the bytes
    // received, the file (primary, else secondary) with its fork lengths, and the other file (the
    // secondary one when the primary is valid, else null); the last two lengths are written only
    // when the primary file is invalid (the secondary's are then in the first two).
    struct SavedFiles {
        short format = 0;
        UInt64 bytesReceived = 0;
        FSRef file = {};
        UInt64 dataLength = 0;
        UInt64 resourceLength = 0;
        FSRef otherFile = {};
        UInt64 otherDataLength = 0;
        UInt64 otherResourceLength = 0;
    };
    OSErr save_restart_state(SavedFiles* saved, Handle state);
    // Rebuilds the state from a saved one: -21017 for anything but a 'bSSD' block of 2190 bytes,
    // -50 for a missing or short part, the Alias Manager's status when a file is not found; on a
    // failure the Downloader is unchanged. On success the forks that were open are opened again
    // for writing, cut back to their saved lengths and positioned at their ends, and the status
    // display is told the format. The status pointer and the post-processor stay.
    OSErr restore_restart_state(Handle state);
    static void dispose_restart_state(Handle state);
    // The bytes a saved state still held in the write buffer of the file whose lengths
    // save_restart_state gave (primary, else secondary), as its data fork's or its resource
    // fork's: closing that file wrote them, beyond the saved lengths. False for a state that is
    // not one.
    static bool saved_buffered_lengths(Handle state, UInt64* dataBytes, UInt64* resourceBytes);

    // For the resume records and the tests.
    const DownloadState& GetState() const { return mState; }

private:
    // The one writer of decoderState: each decoder's steps are an enum with a names table
    // (StepMachine.h), and a change is traced as Step::Set traces it.
    template <class Enum>
    void SetDecoderStep(Enum next, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        const Enum old = Enum(mState.decoderState);
        if (old == next)
            return;
        StepTrace::Changed(StepNames<Enum>::machine, StepTrace::NameOf(old), StepTrace::NameOf(next), file,
                           line);
        mState.decoderState = UInt32(next);
    }

    long run_decoder(const UInt8* data, long count, bool atEnd, FSRefList& finished);
    // decode_block's result at the end, from the decoder's last answer.
    long end_result(long decoderResult) const;
    long binary_dnld(const UInt8* data, long count, bool atEnd, FSRefList& finished);

    // The decoders of Application/Coders/TextDecoder.cpp: text with its line ends converted, and every
    // run of BinHex lines in it decoded into a file of its own (the secondary output).
    long text_dnld(const UInt8* data, long count, bool atEnd, FSRefList& finished);
    OSErr write_text(const UInt8* text, long length);
    long de_binhex(const UInt8* run, long length, FSRefList& finished);
    long parse_binhex(FSRefList& finished);
    void decode_hqx_chars(UInt8* buffer, long* length);
    // The decoders of Application/Coders/MacFileDecoders.cpp, each into the primary output.
    long mac_binary_dnld(const UInt8* data, long count, bool atEnd, FSRefList& finished);
    long appsingle_dnld(const UInt8* data, long count, FSRefList& finished);
    long mac_host_dnld(const UInt8* data, long count, FSRefList& finished);

    // The local name of the remote name, and a file created in the destination folder for a local
    // name (under its ".part" name, quarantined when asked).
    std::string local_name() const;
    OSErr create_output_file(const std::string& localName, FSRef* file);
    // The primary output of the raw and text decoders, made under the remote name with its data
    // fork open when it is not made yet.
    OSErr open_plain_output();
    // For the decoders of files that carry their own name: the name (UTF-8, as the header gave
    // it) made one local name, the primary or secondary output created for it.
    OSErr create_decoded_file(bool primary, const std::string& headerName);
    // The open fork of an output: opened for writing, written through its block buffer (flushed
    // with flush), closed after its buffer is flushed.
    OSErr open_output_fork(bool primary, bool resourceFork);
    OSErr write_output(bool primary, const UInt8* bytes, long count, bool flush);
    // keptFile: the fork's open file is handed over instead of closed.
    OSErr close_output_fork(bool primary, Platform::FileDescriptor* keptFile = nullptr);
    // A decoded file's fork is complete: the volume is flushed; a failure is told and answered, and
    // the file keeps its partial name.
    OSErr flush_decoded_output();
    // A decoded file is complete: its Finder information (and extended Finder information when
    // given) and modification date (0: none) are set, its folder touched, the volume flushed, it
    // takes its final name and goes to the post-processing (no remote name, no open-after); the
    // output is forgotten. A failed flush leaves it under its partial name.
    OSErr finish_decoded_file(bool primary, const UInt8* extendedInfo, UInt32 modificationDate,
                              FSRefList& finished);
    // Closes the output, then deletes or finishes it as close_output_files says.
    OSErr close_output(bool primary, bool plain, const char* remoteName, bool openAfter, bool deleteFile,
                       bool finished, FSRefList& finishedFiles);
    // The finished output's fork closed with its open file handed to the syncer, to be finished
    // (finish_durable_file) once its bytes are on disk; handedOnWithName: the post-processing gets
    // the remote name.
    OSErr hand_to_syncer(bool primary, bool plain, bool handedOnWithName, bool openAfter,
                         FSRefList& finishedFiles);
    // name: the file's name, read with its Finder information (empty when it could not be).
    void finish_plain_file(const FSRef& file, std::string* name = nullptr);
    // current: the file's name when known (empty: it is read); renamed: whether the file took
    // another name (or replaced an item).
    // The name a finished file of the name current takes: the local name when it replaces what
    // is there, else current without its partial suffix.
    std::string final_name(const std::string& current, const std::string& local) const;
    OSErr rename_to_final_name(FSRef& file, const std::string& localName,
                               const std::string& current = std::string(), bool* renamed = nullptr);
    void release_buffers();

    // A finished file whose bytes the syncer is making durable, with what its close knew.
    struct DurableWait {
        Platform::FileSyncer::Ticket ticket = 0; // 0: nothing to flush
        // By their paths: hundreds may wait, and an FSRef is over 4 KiB.
        KeptFSRef file;
        KeptFSRef folder;
        DownloadState state;
        bool plain = false;
        bool primary = false;
        bool openAfter = false;
        FSRefList* finishedFiles = nullptr; // null: not handed on
    };
    // The waiting files whose flush is done (wait: all of them, waiting for each) are finished
    // in order.
    void finish_durable_files(bool wait);
    // The first waiting file finished when its flush is done (wait: once it is); false when it
    // still waits.
    bool finish_first_durable_file(bool wait);
    OSErr finish_durable_file(DurableWait& waiting, int flushed);
    // A final name was given in folder: the folder that had the last ones before goes to the
    // syncer when it is another.
    void renamed_in_folder(const FSRef& folder);
    void flush_renamed_folder();

    DownloadState mState;
    std::unique_ptr<Outlet> mTextBuffer;
    std::unique_ptr<RLEState> mRunLength;
    std::unique_ptr<Outlet> mBinHexBuffer;
    FSRef mPrimaryFile;
    FSRef mSecondaryFile; // decoded from BinHex inside a text transfer
    FSRef mDestinationFolder;
    TransferStatusUI* mStatus = nullptr;
    PostProcessor mPostProcessor;
    std::deque<DurableWait> mDurableWaits;
    FSRef mRenamedFolder; // received final names not yet flushed (null: none)
    std::vector<Platform::FileSyncer::Ticket> mFolderFlushes;
    OSErr mDurableError = noErr; // the first since the last end_command
    std::unique_ptr<Platform::HeldFolder> mHeldDestination;
    std::unique_ptr<Platform::HeldFolder> mHeldParent; // the destination's parent
    // The destination before and its parent, while files finished there wait for their names.
    std::unique_ptr<Platform::HeldFolder> mHeldPrevious;
    std::unique_ptr<Platform::HeldFolder> mHeldPreviousParent;
};
