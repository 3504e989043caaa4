// Stands in for the File Manager's forks and the Finder information of a file. A file here has
// its data fork (the file itself) and a resource fork, which with the Finder information lives in
// the AppleDouble sidecar beside the file (Platform/AppleDouble.h); a file without a sidecar has
// an empty resource fork and Finder information of zeros. Open forks have reference numbers
// from 1 to 32767, from one process-wide table (guarded, though the callers are on the main
// thread). The Finder information itself is read and set through FSGetCatalogInfo and
// FSSetCatalogInfo (Platform/FileManager.h).
#pragma once

#include "Platform/FileDescriptor.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"

// The Finder information of a file, as FSCatalogInfo.finderInfo holds it.
struct FileInfo {
    OSType fileType;
    OSType fileCreator;
    UInt16 finderFlags;
    SInt16 location[2]; // vertical, horizontal
    UInt16 reservedField;
};
static_assert(sizeof(FileInfo) == 16, "the Finder information is 16 bytes");

enum : UInt16 {
    kHasCustomIcon = 0x0400, // in finderFlags
    kIsAlias = 0x8000,
};

// Fork permissions and positioning.
enum : SInt8 {
    fsCurPerm = 0,
    fsRdPerm = 1,
    fsWrPerm = 2,
    fsRdWrPerm = 3,
    fsRdWrShPerm = 4,
};

enum : UInt16 {
    fsAtMark = 0,
    fsFromStart = 1,
    fsFromLEOF = 2,
    fsFromMark = 3,
};

// Forks: the data fork has the empty name, the resource fork "RESOURCE_FORK"; other names give
// errFSForkNotFound. Folders have no forks (notAFileErr). Opening the resource fork with a write
// permission makes the sidecar when there is none; for reading (and with fsCurPerm) a missing
// one is an empty fork, opened for reading only. Reads that end early give eofErr with the count
// of what was read. Positions beyond the end give eofErr (the position is then the end), before
// the start posErr. Writing a fork opened only for reading gives wrPermErr. No deny modes are
// enforced. A data fork open for writing knows its size from its opening and its own writes:
// writing at or before that size does not ask the file (a file cut shorter by another program
// meanwhile gets a hole there rather than eofErr). The first opening of a file's data fork for
// writing after FSCreateFileUnicode made it in a held folder uses the descriptor the creation
// opened.
OSErr FSGetDataForkName(HFSUniStr255* dataForkName);
OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName);
OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum);
// Makes an empty resource fork; errFSForkExists when the item has one (a sidecar with a resource
// fork entry). The data fork always exists.
OSErr FSCreateResourceFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName,
                           UInt32 flags);
OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount);
OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount);
// This stand-in's own: FSWriteFork of two byte ranges, the second right after the first, in one
// write of the system where it takes them whole. actualCount: the bytes of both written.
OSErr FSWriteForkParts(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, const void* first,
                       ByteCount firstCount, const void* second, ByteCount secondCount,
                       ByteCount* actualCount);
OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position);
OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize);
OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
OSErr FSFlushFork(FSIORefNum forkRefNum);
OSErr FSCloseFork(FSIORefNum forkRefNum);
// This stand-in's own: closes the fork and hands its open file over to the caller (invalid for
// a missing resource fork), for a flush that outlives the fork (Platform/FileSyncer.h).
OSErr FSCloseForkKeepingFile(FSIORefNum forkRefNum, Platform::FileDescriptor* file);

// The Finder comment of a file or folder, bytes in Mac OS Roman (at most 255 are kept): in the
// comment entry of the item's sidecar and, as UTF-8, in the freedesktop attribute
// user.xdg.comment where the file system has user attributes (elsewhere the sidecar alone keeps
// it). An empty comment removes both. noErr or the File Manager status.
OSErr FSSetFinderComment(const FSRef* ref, const void* bytes, size_t length);
