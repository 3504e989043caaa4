// The upload encoder: each transfer window owns one Uploader, which walks the local items of a put
// (files and whole folders), gives each file its transfer format, its name on the server and its
// size estimate, checks that the file can be encoded, and then produces the encoded bytes buffer
// by buffer for the protocol engine: text with converted line ends, the raw data fork, MacBinary
// III, BinHex 4.0 or AppleSingle. A raw upload (and a text upload without line-end conversion) can
// start at an offset, to resume.
//
// Who calls what: a put of a list calls begin_upload_list, then next_upload_item (directly or
// through next_transfer_spec) until it answers 0; each file it gives is then encoded by upload,
// possibly after begin_transfer_spec when the items were planned first. A single file uses
// begin_single_upload. reset and close_file end a file's encoding; the destructor closes an open
// fork and frees the list.
//
// Local files: the data fork is the file; the resource fork and the Finder information come from
// the file's AppleDouble sidecar where it has one (Platform/Forks.h), and are empty (zero Finder
// information, no resource fork) otherwise; the encoders then write what each format says for an
// empty resource fork.
//
// The format codes are those of Application/FileTypes/TransferFormatCommands.h: 1 text, 2 text variant,
// 3 MacBinary III, 4 raw, 5 BinHex 4.0, 6 AppleSingle, 10 MacBinary variant, 11 to 14 raw with a
// type. Statuses are 16-bit: 0 success; File Manager and Memory Manager statuses come back
// unchanged.
//
// Main thread only; an Uploader belongs to one window.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Application/Status/TransferSpec.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/StepMachine.h"
#include "Utilities/FileRef.h"

// The encoder's steps for the current file (upload_state), each traced as it changes. Every file
// starts at Start, which writes the format's header and opens the first fork; the raw and text
// encoders read only the data fork; MacBinary and BinHex read the data fork and then the resource
// fork, MacBinary then its Finder comment; AppleSingle reads the resource fork and then the data
// fork.
enum class UploadStep : SInt16 {
    Start,        // nothing written yet
    DataFork,     // reading the data fork
    ResourceFork, // reading the resource fork
    Comment,      // writing the Finder comment (MacBinary)
};
template <> struct StepNames<UploadStep> {
    static constexpr const char* machine = "upload";
    static constexpr const char* names[] = {"Start", "DataFork", "ResourceFork", "Comment"};
};

// A fork of the file is 2^31 bytes or larger and the format records fork lengths in 32 bits.
constexpr OSErr kForkTooLargeForFormatErr = -21021;
// A resumed upload found the server holding more bytes than the local file has.
constexpr OSErr kServerHoldsMoreThanFileErr = -21022;
// A format or encoder state without an encoder; a transcript line names it.
constexpr OSErr kUnreachableUploadErr = -32768;
// A folder nested deeper than kUploadWalkDepthLimit: not entered (the status the engine's folder
// stack gives for nesting beyond its own depth).
constexpr OSErr kUploadWalkTooDeepErr = -21026;
// A local name holds CR, LF or NUL: its remote name would end an FTP command early.
constexpr OSErr kNameHoldsLineBreakErr = -37;

// Line-end styles of text uploads.
enum : SInt16 { kLineEndsUnchanged = 0, kLineEndsCR = 1, kLineEndsLF = 2, kLineEndsCRLF = 3 };

// A walk is at most this many folders deep (the top-level folder counting as the first).
constexpr int kUploadWalkDepthLimit = 128;

class Uploader {
public:
    // Every field zero, no fork open, no list.
    Uploader();
    // Closes an open fork and the walk's iterators, frees the list.
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // A put of a list: list holds the top-level items as FSRefs, consumed from its end (its last
    // reference is the first item); a temporary copy of it is kept. When the copy cannot be had,
    // every item is named in the transcript as not sent and the walk's first next_upload_item
    // gives the failure (memFullErr) instead of 0. The MacBinary-support and server-type-9 flags
    // have no effect on the encoding.
    void begin_upload_list(Handle list, short textFormat, short binaryFormat, Boolean serverSupportsMacBinary,
                           Boolean serverType9, Boolean option, short lineEndStyle, short serverType);
    // The next item of the walk: 1 an item is ready (a folder to enter, with *entering set; a folder
    // to leave; or a file, its format resolved, its remote name and size estimate in item), 0
    // nothing is left, kForkTooLargeForFormatErr, or a File Manager status. binary_xfer and
    // macbin_xfer are the window's transfer flags, set for a file; *file is the current item.
    // An item whose local name holds CR, LF or NUL gives kNameHoldsLineBreakErr (its remote name would end an
    // FTP command); a folder beyond the depth limit kUploadWalkTooDeepErr. The walk goes on with
    // the next item at the following call.
    short next_upload_item(CodedFFname* item, char* entering, char* binary_xfer, char* macbin_xfer,
                           char* option, FSRef* file);
    // The next item as a transfer item; empty when the result is below 1.
    boost::optional<TransferSpecPtr> next_transfer_spec(short* result);
    // The remote name of the walk's next item when it is a file in the folder of the current item,
    // read ahead from the folder (the walk then gives that entry next, as read here); empty when it
    // is anything else or cannot be told. Lets a protocol open the next file while the current one
    // closes.
    std::string peek_next_file_name();
    // Takes the references, format and size estimate of an item planned earlier; state 0.
    void begin_transfer_spec(const TransferSpecPtr& spec);
    // One file, in format (AUTOMATIC_FORMAT is resolved for it): 0, kForkTooLargeForFormatErr or
    // the status of preflight_upload. The window's transfer flags are set by the format. A file
    // whose name holds CR, LF or NUL gives kNameHoldsLineBreakErr.
    short begin_single_upload(const FSRef* file, char* binary_xfer, char* macbin_xfer, short format,
                              Boolean option, short lineEndStyle, short serverType);

    // The next upload starts at offset bytes into the data fork: for format 4, and for format 1
    // with line ends unchanged; kUnreachableUploadErr for any other format.
    short set_resume_position(SInt64 offset);
    // State 0; an open fork is closed.
    void reset();
    // Closes an open fork.
    void close_file();
    // The current file's data-fork length, -1 when it cannot be read: read once for the file, so
    // that a store's setup, which asks at each of its polls, asks the disk once; read again after
    // forget_data_fork_size, close_file or for another current file.
    SInt64 get_data_fork_size();
    void forget_data_fork_size();
    // Up to length bytes of the current file's data fork from offset, read on a fork of their own
    // (the encoder's position stays): the count read, fewer only at the fork's end, or -1 when the
    // fork cannot be read. What a resumed upload compares the server's copy with.
    long read_data_fork_at(SInt64 offset, char* buffer, long length) const;

    // The record's fields, as the walk and the encoders share them.
    SInt16 upload_format = 0;      // format code of the current item
    UInt64 size_estimate = 0;      // bytes the current item is expected to send
    Handle list = nullptr;         // top-level items still to upload (FSRefs), consumed from the end
    OSErr list_error = noErr;      // the list could not be copied: the walk's failure, given once
    Step<UploadStep> upload_state; // the encoder's step; Start before its first
    FSRef current_item{};          // the file being uploaded (or a top-level folder)
    FSRef walk_ref{};              // the item being examined; in a folder walk, the last one examined
    FSRef local_folder{};          // the folder local_counterpart_exists looks in
    SInt16 text_format = 0;        // for files whose type conforms to public.text
    SInt16 binary_format = 0;      // for all others
    FSIORefNum fork = 0;           // the open fork being read, 0 when none
    FSIterator iterators[kUploadWalkDepthLimit] = {};
    SInt16 depth = -1; // -1 at the top level
    // The walk reference names an item inside the folder of the current depth (not that folder
    // itself, as it does right after entering it).
    Boolean walk_in_folder = false;
    Boolean option = false;    // handed back with each file item
    SInt16 line_end_style = 0; // of text uploads
    SInt16 server_type = 0;    // for remote names
    FSRef sized_item{};        // the file data_fork_size was read for (null: none)
    SInt64 data_fork_size = -1;
    // The entry of the current folder that peek_next_file_name read ahead, and for a file the
    // format, transfer flags and remote name it computed.
    struct HeldEntry {
        bool held = false;
        bool computed = false;
        OSErr status = noErr;
        UInt32 found = 0;
        FSCatalogInfo info{};
        FSRef ref{};
        HFSUniStr255 name{};
        short format = 0;
        char binary = 0;
        char macbinary = 0;
        std::string remote;
    } held;

    // Text: a CR held back for the next step.
    UInt8 held_byte = 0;
    SInt16 held_count = 0;
    // MacBinary: fork bytes still to send, the padding after each fork, the Finder comment.
    UInt64 macbin_data_left = 0;
    UInt64 macbin_resource_left = 0;
    UInt16 macbin_data_padding = 0;
    UInt16 macbin_resource_padding = 0;
    char comment[256] = {};
    // BinHex: the bit accumulator, the bits held (0, 2, 4 or 6), the output line's column, the CRC.
    UInt8 binhex_bits = 0;
    SInt16 binhex_phase = 0;
    SInt16 binhex_column = 0;
    UInt16 binhex_crc = 0;

private:
    // A file's format, transfer flags and remote name (empty when the type could not be read
    // without a status): 0 or a status.
    short file_item_name(const FSRef& ref, const std::string& name, short* format, char* binary_xfer,
                         char* macbin_xfer, std::string* remote) const;
    // The file as the walk's current item: next_upload_item's result.
    short take_file_item(const FSRef& ref, const FSCatalogInfo& info, short format, char binary,
                         char macbinary, const std::string& remote, CodedFFname* item, char* binary_xfer,
                         char* macbin_xfer, FSRef* file);
};

// Opens and closes the forks the format will read: 0, a File Manager status, or
// kUnreachableUploadErr for a format without encoder (7, 8, 9).
short preflight_upload(Uploader* uploader);

// The bytes an upload of the file in the format will send.
UInt64 UploadSizeEstimate(const FSRef* file, short format, short lineEndStyle);
// For the formats that record 32-bit fork lengths (3, 5, 6, 10): both forks below 2^31 bytes.
bool UploadForksFitFormat(const FSRef* file, short format);
// For the formats 3, 5, 6 and 10: the file's UTF-8 name shorter than 32 bytes.
bool UploadNameFitsFormat(const FSRef* file, short format);
// The format a put in these formats (textFormat for files of a text type, binaryFormat for the
// others) sends the file in, AUTOMATIC_FORMAT resolved, its transfer flags and its remote name for
// the server type, as the walk gives them: 0 or a status (kNameHoldsLineBreakErr for a name with
// CR, LF or NUL); the name is empty when the file's type could not be read without a status.
short UploadFileNameAndFormat(const FSRef& ref, const std::string& name, short textFormat, short binaryFormat,
                              short serverType, short* format, char* binary_xfer, char* macbin_xfer,
                              std::string* remote);
// The type an automatic upload sends the file as.
AbstractType UploadAbstractTypeForFile(const Utilities::FileRef& file);
// Its format code; 4 when anything fails.
void AutomaticUploadFormatCode(const FSRef* file, short* format);
// The remote name for the encoded type and the file's type; the extension added or used comes
// back through extension.
std::string UploadNameForFormat(const std::string& name, const AbstractType& encodedType,
                                const AbstractType& fileType, std::string& extension);
// Whether the uploader's local folder holds the local source of a remote entry (mirror uploads).
bool local_counterpart_exists(Uploader* uploader, CodedFFname* remoteItem, short serverType);

// The item's Finder comment as a Mac OS Roman C string into destination (256 bytes), at most 255
// bytes: its user.xdg.comment attribute, which file managers show and set (characters Mac OS Roman
// lacks become '?'), else the comment entry of its AppleDouble sidecar; empty, with noErr, when
// there is none. A File Manager
// status (destination empty) when the item cannot be reached.
OSErr get_finder_comment(const FSRef* item, char* destination);

// The encoders. Each fills buffer with at most *count bytes and sets *count to the bytes produced:
// 1 more is to come, 0 the file is complete (the last bytes still count), or a negative status.
short upload(Uploader* uploader, char* buffer, UInt64* count);
short text_upload(Uploader* uploader, char* buffer, UInt64* count);
short binary_upload(Uploader* uploader, char* buffer, UInt64* count);
short macbin_upload(Uploader* uploader, char* buffer, UInt64* count);
short binhex_upload(Uploader* uploader, char* buffer, UInt64* count);
short appsingle_upload(Uploader* uploader, char* buffer, UInt64* count);
short binary_upload_set_position(Uploader* uploader, SInt64 offset);
