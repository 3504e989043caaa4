// Stands in for the Resource Manager, for reading: resource files in the classic resource-fork
// format, read from a file's resource fork (the AppleDouble sidecar of Platform/AppleDouble.h) or
// from any other fork (a shipped resource file keeps its resources in its data fork).
//
// How it behaves here:
// - Opening reads the whole fork and checks it before anything of it is used: every offset,
//   length and count of the header, the map (type list, reference lists, names) and the data is
//   checked against the fork. A fork that is empty or ends before the areas its header describes
//   gives eofErr; a map whose lists or names do not fit, whose reference lists overlap each other
//   or the map's own fields, whose resources' data run out of the data area or overlap, or that
//   holds a type, or a type and id, twice, gives mapReadErr. Such a file is not opened.
// - The resource chain: at the bottom the system file (kSystemResFile, empty here), above it the
//   application's default resources (resources/Quarn.rsrc of the main bundle, looked for on the
//   first call; when it is absent or damaged there is none), then the files opened, the newest on
//   top. Opening a file makes it current; UseResFile makes any file of the chain current; closing
//   the current file makes the one below it current. Get1… calls look in the current file only;
//   GetResource searches from the current file down the chain.
// - Every opening is a file of its own, with its own reference number and its own handles, also
//   when that fork is open already: nothing is written, so the copies never differ. The system
//   file and the application's resources stay open for the process (CloseResFile ignores them).
// - Permissions are checked to be the File Manager's but the fork is only ever read: nothing
//   writes resources here, so a fork opened with write permission is still never changed.
// - A resource's handle (a Memory Manager handle, GetHandleSize gives the data's length) is
//   loaded on first use and belongs to the file: the same handle comes back until
//   ReleaseResource disposes of it, DetachResource gives it to the caller, or the file closes.
// - Every call sets Platform::ResError: noErr, resNotFound (-192) with a null handle for a
//   resource that is not there, resFNotFound (-193) for a reference number that names no open
//   file, memFullErr when a handle cannot be had, or the File Manager's status of opening.
// - Main thread only, like the callers.
#pragma once

#include <string>
#include <vector>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"

typedef SInt16 ResID;
typedef SInt16 ResAttributes;
typedef SInt16 ResFileRefNum;
typedef SInt16 ResourceCount;
typedef SInt16 ResourceIndex;
typedef StringPtr* StringHandle;

constexpr OSErr resNotFound = -192;
constexpr OSErr resFNotFound = -193;
constexpr OSErr mapReadErr = -199;

enum : ResFileRefNum {
    kResFileNotOpened = -1,
    kSystemResFile = 0,
};

// Opens the resource file in the fork of that name (FSGetResourceForkName for the resource fork,
// the empty name for the data fork) and makes it the current one; *refNum is kResFileNotOpened on
// failure. The status is also ResError's.
OSErr FSOpenResourceFile(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName,
                         SInt8 permissions, ResFileRefNum* refNum);
// The same for the item's resource fork; kResFileNotOpened on failure (see ResError).
ResFileRefNum FSOpenResFile(const FSRef* ref, SInt8 permission);
// Disposes of the file's loaded resources (not the detached ones) and takes it out of the chain.
void CloseResFile(ResFileRefNum refNum);
void UseResFile(ResFileRefNum refNum);
ResFileRefNum CurResFile();
// The file that a resource handle belongs to; kResFileNotOpened (and resNotFound) for another
// handle.
ResFileRefNum HomeResFile(Handle resource);

Handle Get1Resource(ResType type, ResID id);
Handle GetResource(ResType type, ResID id);
// Resources of a type in the current file, by index from 1 in the file's order.
ResourceCount Count1Resources(ResType type);
Handle Get1IndResource(ResType type, ResourceIndex index);
// The types of the current file, by index from 1 in the file's order; *type is 0 when there is
// no such index.
ResourceCount Count1Types();
void Get1IndType(ResType* type, ResourceIndex index);

// Id, type and name (a Pascal string, empty when the resource has none) of a resource handle;
// any of them may be null.
void GetResInfo(Handle resource, ResID* id, ResType* type, Str255 name);
void ReleaseResource(Handle resource);
void DetachResource(Handle resource);

// The 'STR ' resource of that id from the chain: a handle holding a Pascal string. One whose
// length byte runs past its data counts as missing (null, resNotFound).
StringHandle GetString(SInt16 stringID);
// The string of that index (from 1) of the 'STR#' list of that id from the chain; an empty string
// when there is no such list or string, or when the list ends before the string does.
void GetIndString(Str255 theString, SInt16 strListID, SInt16 index);

namespace Platform {

// One resource file's contents, read from the bytes of a fork and checked in full.
class ResourceFile {
public:
    struct Resource {
        ResType type;
        ResID id;
        UInt8 attributes;
        std::string name; // the name's bytes; empty when it has none
        std::string data;
    };

    // Reads a whole fork: noErr, or eofErr or mapReadErr (see above), the contents then unchanged.
    OSErr Read(const std::string& fork);

    // The resources grouped by type, types and resources in the map's order.
    const std::vector<Resource>& Resources() const { return mResources; }
    size_t TypeCount() const { return mTypes.size(); }
    ResType TypeAt(size_t index) const { return mTypes.at(index).type; }
    size_t Count(ResType type) const;
    // From 0; null when there is no such resource.
    const Resource* At(ResType type, size_t index) const;
    const Resource* Find(ResType type, ResID id) const;
    // Its position in Resources().
    size_t IndexOf(const Resource& resource) const { return size_t(&resource - mResources.data()); }

private:
    struct TypeEntry {
        ResType type;
        size_t first;
        size_t count;
    };
    const TypeEntry* FindType(ResType type) const;

    std::vector<TypeEntry> mTypes;
    std::vector<Resource> mResources;
};

// The bytes of a resource fork holding the resources: the classic layout of header, reserved
// bytes, the data from offset 256, then the map (a copy of the header, the type list, the
// reference lists, the names). Types keep the order of their first resource, resources their
// order within a type; a resource with an empty name has none. What Read reads back as it was,
// unless a type and id occur twice or the fork would pass the format's limits (16 MiB of data,
// 64 KiB of map).
std::string WriteResourceFork(const std::vector<ResourceFile::Resource>& resources);

// The application's default resources, in the main bundle's resources folder.
std::string ApplicationResourceFilePath();

// Closes every file of the chain and forgets the application's resources, which are looked for
// again on the next call (tests bring bundles of their own).
void ResetResourceChain();

} // namespace Platform
