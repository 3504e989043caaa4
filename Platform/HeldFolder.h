// A folder held open for a walk, part of the File Manager stand-in (Platform/FileManager.h). While
// it is held, the calls on the items in the folder (and on the folder as a parent) reach them
// through its descriptor, opened once, rather than by opening the folder's path again for each
// call; and whether an item has an AppleDouble sidecar is read from the names the folder held when
// it was taken (one read of the folder, kept up to date by this layer's own sidecar changes), not
// looked for item by item. Each item is still checked to be the referenced one (device and inode);
// an item not found so is looked for by its path as without the hold. The folder is the one that
// was taken: moved away meanwhile, the calls still reach it. Every open FSIterator holds its folder
// in the same way. Main thread only, like the File Manager's callers.
#pragma once

#include "Platform/FileManagerTypes.h"

namespace Platform {

class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Takes the folder (checked against the reference) and reads its names; a folder held already
    // by this one stays held, another one is let go first. noErr or the File Manager status (then
    // nothing is held).
    OSErr Hold(const FSRef* folder);
    bool Holds(const FSRef* folder) const;
    void Release();

private:
    void* mEntry = nullptr;
    FSRef mFolder = {};
};

} // namespace Platform
