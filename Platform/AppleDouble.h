// Stands in for the platform's resource forks and Finder information on file systems that have
// neither: an AppleDouble (version 2) sidecar "._name" beside the item, as other systems write
// them. Finder information alone, for an item without a sidecar, is kept in the item's own extended
// attribute "user.com.apple.FinderInfo" (the 32 bytes as a sidecar holds them) where the file system
// has user attributes and lets it be set, and in a sidecar where not; an item with a sidecar keeps
// it there, and a sidecar made later takes the attribute's bytes in, so each item keeps its Finder
// information in one place, and items written either way read alike. A header (magic, version, 16 filler
// bytes, entry count), 12-byte entry descriptors (id, offset, length), then the entries, all big-endian. What
// is written here: Finder information (32 bytes: 16 of Finder information, 16 extended) and the resource fork
// last, so that the fork can grow in place. A sidecar written by another program is read as it is and
// rewritten whole (every entry kept) before it is first written; a file that is not AppleDouble is never
// overwritten. Sidecars are reached through the descriptor of the item's folder and never
// followed when they are links.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"

namespace Platform {
namespace AppleDouble {

// The entry ids of AppleSingle and AppleDouble (RFC 1740), the sidecars' and the encoders'.
constexpr UInt32 kEntryDataFork = 1;
constexpr UInt32 kEntryResourceFork = 2;
constexpr UInt32 kEntryRealName = 3;
constexpr UInt32 kEntryComment = 4;
constexpr UInt32 kEntryFileInfo = 7;  // version 1: three dates since 1904
constexpr UInt32 kEntryFileDates = 8; // version 2: dates since 2000
constexpr UInt32 kEntryFinderInfo = 9;
constexpr size_t kHeaderSize = 26;
constexpr size_t kDescriptorSize = 12;
constexpr size_t kFinderInfoSize = 32;
constexpr UInt64 kLargestEntry = 0xFFFFFFFFu;

struct SidecarEntry {
    UInt32 id;
    UInt32 offset;
    UInt32 length;
};

struct SidecarLayout {
    std::vector<SidecarEntry> entries;
    UInt64 fileSize = 0;

    const SidecarEntry* Find(UInt32 id) const {
        for (const SidecarEntry& entry : entries)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }
    // The file offset of the entry's length field.
    UInt64 LengthField(UInt32 id) const {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].id == id)
                return kHeaderSize + i * kDescriptorSize + 8;
        return 0;
    }
};

bool IsSidecarName(const std::string& name);
std::string SidecarName(const std::string& name);

// Reads the header and the descriptors; false when the file is not an AppleDouble file whose
// entries all lie inside it. Nothing beyond the file is read.
bool ReadLayout(int fd, SidecarLayout& layout);

// Opens the item's sidecar for reading; an invalid descriptor when it has none (or the name is
// not a regular file). In a held folder whose names are known, a sidecar it lacked is not looked
// for.
FileDescriptor OpenSidecarForReading(int folder, const std::string& leaf);
// Opens the item's sidecar for writing in a writable layout, making it when create is set.
// Without create, a missing sidecar gives fnfErr.
OSErr OpenSidecarForWriting(int folder, const std::string& leaf, bool create, FileDescriptor& sidecar,
                            SidecarLayout& layout);
// The stored Finder information (32 bytes, zero when absent: the sidecar's, else the attribute's)
// and the resource fork's length.
// With the item's stat (st), an attribute read through a held folder is not read again while the
// item is unchanged.
void ReadSidecar(int folder, const std::string& leaf, UInt8 info[kFinderInfoSize], UInt64* forkLength,
                 const struct stat* st = nullptr);
// Changes the stored Finder information: the first 16 bytes from finder, the last 16 from
// extended, each when given; in the sidecar when the item has one, else in the attribute (removed
// when all zero), else in a new sidecar. No sidecar is made to hold only zero bytes. With the item's
// stat (st), an attribute just read through a held folder is not read again; with an open
// descriptor of the item (item), the attribute is set through it.
OSErr WriteSidecarInfo(int folder, const std::string& leaf, const UInt8* finder, const UInt8* extended,
                       const struct stat* st = nullptr, int item = -1);
// Sets the bytes of an entry other than the Finder information and the resource fork (the
// comment, 4), keeping every other entry; empty bytes remove the entry. No sidecar is made to hold
// nothing.
OSErr WriteSidecarEntry(int folder, const std::string& leaf, UInt32 id, const std::string& bytes);
// Takes the sidecar along after its item was renamed or moved. The item has moved already, so a
// sidecar that cannot follow is left behind.
void MoveSidecar(int fromFolder, const std::string& fromLeaf, int toFolder, const std::string& toLeaf);
void RemoveSidecar(int folder, const std::string& leaf);
// Removes the item's sidecar when it holds nothing but Finder information of zeros and an empty
// resource fork, as a file that lost its marks keeps it; any other sidecar stays.
void RemoveEmptySidecar(const FSRef* item);
// The Finder information between the sidecar's big-endian form and the machine's: a file's begins
// with two four-character codes, a folder's with a rectangle of 16-bit numbers.
void FinderInfoToHost(const UInt8* stored, bool folder, UInt8* host);
void FinderInfoFromHost(const UInt8* host, bool folder, UInt8* stored);

} // namespace AppleDouble
} // namespace Platform
