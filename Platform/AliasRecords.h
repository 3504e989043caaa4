// Stands in for the Alias Manager: an alias record of our own that finds a file or folder again
// after it was renamed, moved below the home folder, or replaced by an atomic save.
//
// The record (version 1). Every integer is big-endian; the record is exactly as long as its
// fields, so it can be kept in the user's preferences and read back by any build:
//
//   offset  size  field
//        0     4  signature 'qals'
//        4     2  version, 1
//        6     2  flags: 0x1 the item is a folder, 0x2 the birth time is known; other bits 0
//        8     8  device number of the item (st_dev)
//       16     8  inode number (st_ino)
//       24     8  file system id (statfs f_fsid, first word in the high half)
//       32     8  birth time, seconds since 1970 (signed); 0 when not known
//       40     4  birth time, nanoseconds (below 10^9); 0 when not known
//       44     2  P, the length of the path
//       46     P  the absolute path (starts with "/", no NUL, 1 to 4095 bytes)
//     46+P     2  R, the length of the path relative to the home folder; 0 when the item was
//                 not below the home folder
//     48+P     R  that path (no NUL, no leading "/", no "." or ".." component)
//
// Resolution looks for the item itself first, since that is what the user chose: at the recorded
// path, at the home-relative path under the current home folder, then among the entries of the
// folders holding either (a rename in place). Only when the item is found nowhere does the item
// now at the path (then at the home-relative path) stand in for it, provided it is of the same
// kind: an atomic save replaces a file by a new one of the same name. The inode alone does not
// identify: the device (or, after a remount that renumbered devices, the file system id) must
// match too, and the birth time where both sides know it, so that a freed and reused inode
// number is not taken for the item.
//
// Statuses: noErr; fnfErr when the item to make an alias to, or the alias's target, is not
// there; paramErr for a null handle, a malformed record or a path that cannot be recorded;
// memFullErr when the handle cannot be had; otherwise the File Manager's status of the errno.
//
// A relative-path base (the Alias Manager's "from file") is not offered. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"

// A Memory Manager handle holding one alias record.
typedef Handle AliasHandle;

namespace Platform {

struct AliasRecord {
    std::string path;             // absolute
    std::string homeRelativePath; // empty when the item was not below the home folder
    bool isFolder = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t fileSystemID = 0;
    bool hasBirthTime = false;
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
};

enum : uint32_t {
    kAliasRecordSignature = 0x71616C73, // 'qals'
    kAliasRecordVersion = 1,
};

// The largest record the format allows is about 8 KiB (two paths of at most 4095 bytes and 48
// bytes of fields); readers of stored or streamed records refuse anything above this before
// allocating, with room left for a later version's fields.
constexpr Size kAliasRecordMaxSize = 64 * 1024;

// The record's bytes as described above; empty for a record that DecodeAliasRecord would refuse.
std::string EncodeAliasRecord(const AliasRecord& record);
// Reads a record of exactly size bytes; paramErr for anything but a well-formed record. Reads
// nothing outside the given bytes.
OSErr DecodeAliasRecord(const void* bytes, Size size, AliasRecord* record);

// Records the item that the absolute path names (a symbolic link is recorded as itself).
OSErr MakeAliasRecord(const std::string& path, AliasRecord* record);
// The absolute path at which the record's item is now found, as described above.
OSErr ResolveAliasRecord(const AliasRecord& record, std::string* path);

} // namespace Platform

// A new alias handle holding the record of the item at the absolute path; *alias is null on
// failure.
OSErr NewAliasForPath(const std::string& path, AliasHandle* alias);
// The absolute path of the alias's item. The handle is not changed.
OSErr ResolveAliasToPath(AliasHandle alias, std::string* path);

// The File Manager's forms. FSNewAlias records the item the reference names (fnfErr when it is no
// longer there); FSResolveAlias gives a reference to the item found, a symbolic link not followed.
OSErr FSNewAlias(const FSRef* target, AliasHandle* alias);
OSErr FSResolveAlias(AliasHandle alias, FSRef* target);
