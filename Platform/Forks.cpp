/*
 * Opens, reads, writes, resizes and closes a file's data and resource forks by reference number. A
 * data fork is the file itself; a resource fork is a byte range inside the file's AppleDouble
 * sidecar, with its length stored there too. Opening registers an entry in a shared table; later
 * calls look it up, turn mode and offset into a position and work there until closing removes it.
 * One non-recursive mutex guards the table and is held during that I/O, so calls on open forks run
 * one at a time. Finder comments go to both the sidecar and an extended attribute.
 */
#include "Platform/Forks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Platform/AppleDouble.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FileItems.h"
#include "Platform/TextConversion.h"

namespace {

using namespace Platform::FileItems;
using namespace Platform::AppleDouble;
using Platform::FileDescriptor;

const char16_t kResourceForkName[] = u"RESOURCE_FORK";
// The freedesktop attribute of a file's comment.
const char kCommentAttribute[] = "user.xdg.comment";
// The platform's number of Mac OS Roman, in which Finder comments are kept.
constexpr uint32_t kMacRomanEncoding = 0;
constexpr size_t kResourceForkNameLength = sizeof kResourceForkName / sizeof kResourceForkName[0] - 1;

// What a reference number stands for. It owns the descriptor, and byte n of the fork is byte base
// + n of the file, with base 0 for a data fork.
struct OpenForkEntry {
    FileDescriptor fd; // invalid for a missing resource fork opened for reading
    bool resource = false;
    bool writable = false;
    SInt64 position = 0;
    UInt64 base = 0;        // where the fork's bytes begin in the file
    UInt64 lengthField = 0; // resource fork: the file offset of its 32-bit length
    // A data fork opened for writing: its size as this fork last saw or left it (-1: unknown).
    // Writes at or before it need not ask the file.
    SInt64 knownSize = -1;
};

std::mutex sForksMutex;
std::map<FSIORefNum, OpenForkEntry> sForks;
FSIORefNum sNextFork = 1;

// A missing resource fork counts as empty, a present one has the length recorded in its sidecar,
// and a data fork has the size the file system reports now.
OSErr ForkSize(const OpenForkEntry& fork, SInt64& size) {
    if (!fork.fd.Valid()) {
        size = 0;
        return noErr;
    }
    if (fork.resource) {
        UInt8 length[4];
        if (!ReadAt(fork.fd.Get(), length, sizeof length, off_t(fork.lengthField)))
            return ioErr;
        size = Big32(length);
        return noErr;
    }
    struct stat st;
    if (fstat(fork.fd.Get(), &st) != 0)
        return LastErrorStatus();
    size = st.st_size;
    return noErr;
}

OSErr SetResourceLength(const OpenForkEntry& fork, UInt64 length) {
    UInt8 bytes[4];
    PutBig32(bytes, UInt32(length));
    return WriteAt(fork.fd.Get(), bytes, sizeof bytes, off_t(fork.lengthField)) ? OSErr(noErr)
                                                                                : LastErrorStatus();
}

// The position that a mode and offset name; posErr before the start.
OSErr ResolvePosition(const OpenForkEntry& fork, UInt16 mode, SInt64 offset, SInt64 size, SInt64& position) {
    SInt64 from = 0;
    // Only the low two bits of the mode choose the base. fsAtMark returns early because it ignores
    // the offset. With size 100, fsFromLEOF and offset -30 give 70, while -101 gives -1 and so
    // posErr.
    switch (mode & 0x03) {
    case fsAtMark:
        position = fork.position;
        return noErr;
    case fsFromStart:
        from = 0;
        break;
    case fsFromLEOF:
        from = size;
        break;
    case fsFromMark:
        from = fork.position;
        break;
    }
    if (__builtin_add_overflow(from, offset, &position) || position < 0)
        return posErr;
    return noErr;
}

// The fork's size and the position a mode and offset name in it. A position past the end is
// eofErr, with the mark moved to the end.
OSErr SeekPosition(OpenForkEntry& fork, UInt16 mode, SInt64 offset, SInt64& size, SInt64& position) {
    if (OSErr status = ForkSize(fork, size))
        return status;
    if (OSErr status = ResolvePosition(fork, mode, offset, size, position))
        return status;
    // The end itself is allowed, so an append can start there: with size 100, position 100 passes
    // and 101 gives eofErr.
    if (position > size) {
        fork.position = size;
        return eofErr;
    }
    return noErr;
}

// The pointer leads into sForks, so hold sForksMutex from the lookup to the last use; otherwise a
// close on another thread could erase the entry.
OpenForkEntry* FindFork(FSIORefNum refNum) {
    auto found = sForks.find(refNum);
    return found == sForks.end() ? nullptr : &found->second;
}

// Takes sForksMutex itself, so call it without the lock. Numbers run from 1 to 0x7FFF and start
// again at 1, skipping those still open; 0 is never given out. A full round without a free number
// gives tmfoErr.
OSErr RegisterFork(OpenForkEntry&& fork, FSIORefNum* refNum) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    for (int tries = 0; tries < 0x7FFF; ++tries) {
        FSIORefNum candidate = sNextFork;
        sNextFork = FSIORefNum(sNextFork == 0x7FFF ? 1 : sNextFork + 1);
        if (sForks.count(candidate) == 0) {
            sForks.emplace(candidate, std::move(fork));
            *refNum = candidate;
            return noErr;
        }
    }
    return tmfoErr;
}

} // namespace

OSErr FSGetDataForkName(HFSUniStr255* dataForkName) {
    if (!dataForkName)
        return paramErr;
    dataForkName->length = 0;
    return noErr;
}

OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName) {
    if (!resourceForkName)
        return paramErr;
    resourceForkName->length = UInt16(kResourceForkNameLength);
    std::memcpy(resourceForkName->unicode, kResourceForkName, kResourceForkNameLength * sizeof(UniChar));
    return noErr;
}

namespace {

// Which fork a name chooses: false for the data fork, true for the resource fork.
OSErr ForkOfName(UniCharCount length, const UniChar* name, bool& resource) {
    if (length == 0) {
        resource = false;
        return noErr;
    }
    if (name && length == kResourceForkNameLength &&
        std::memcmp(name, kResourceForkName, length * sizeof(UniChar)) == 0) {
        resource = true;
        return noErr;
    }
    return errFSForkNotFound;
}

} // namespace

OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum) {
    if (!forkRefNum)
        return paramErr;
    bool resource = false;
    if (OSErr status = ForkOfName(forkNameLength, forkName, resource))
        return status;
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    if (place.IsRoot() || !S_ISREG(place.st.st_mode))
        return notAFileErr;
    // Anything but fsRdPerm asks for writing. fsCurPerm, held in mayRead, asks for it too but can
    // settle for reading.
    const SInt8 access = SInt8(permissions & 0x07);
    const bool mayRead = access == fsCurPerm;
    bool write = access != fsRdPerm;

    OpenForkEntry fork;
    fork.resource = resource;
    if (!resource && write)
        fork.fd = TakeMadeFile(place.st);
    if (fork.fd.Valid()) {
        // The file just made, still at its name (OpenItem checked): its descriptor is the fork's.
        fork.knownSize = SInt64(place.st.st_size);
    } else if (!resource) {
        // O_NOFOLLOW refuses a symbolic link at the name, and O_NONBLOCK keeps the open from
        // hanging on a FIFO; either may have taken the name since OpenItem looked.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        fork.fd.Reset(openat(place.folder.Get(), place.leaf.c_str(), flags | (write ? O_RDWR : O_RDONLY)));
        if (!fork.fd.Valid() && write && mayRead && (errno == EACCES || errno == EROFS)) {
            write = false;
            fork.fd.Reset(openat(place.folder.Get(), place.leaf.c_str(), flags | O_RDONLY));
        }
        if (!fork.fd.Valid())
            return MissingStatus(errno);
        struct stat st;
        if (fstat(fork.fd.Get(), &st) != 0)
            return LastErrorStatus();
        // The name was opened again after OpenItem checked it, so the descriptor itself is
        // compared with the reference to catch a file swapped in between.
        if (OSErr status = CompareIdentity(st, ref))
            return status;
        ClearNonBlocking(fork.fd.Get());
        if (write)
            fork.knownSize = SInt64(st.st_size);
    } else {
        SidecarLayout layout;
        // Only an explicit write permission makes a resource fork that is not there.
        OSErr status = write
                           ? OpenSidecarForWriting(place.folder.Get(), place.leaf, !mayRead, fork.fd, layout)
                           : OSErr(noErr);
        // With fsCurPerm, any failure to open the sidecar for writing falls back to reading.
        if (write && status && mayRead) {
            write = false;
            status = noErr;
        }
        if (status)
            return status;
        if (!write) {
            fork.fd = OpenSidecarForReading(place.folder.Get(), place.leaf);
            // A sidecar that cannot be parsed or has no resource fork entry is treated like a
            // missing one: the fork still opens, with an invalid descriptor, and reads as empty.
            if (fork.fd.Valid() && (!ReadLayout(fork.fd.Get(), layout) || !layout.Find(kEntryResourceFork)))
                fork.fd.Reset();
        }
        if (fork.fd.Valid()) {
            fork.base = layout.Find(kEntryResourceFork)->offset;
            fork.lengthField = layout.LengthField(kEntryResourceFork);
        }
    }
    fork.writable = write;
    return RegisterFork(std::move(fork), forkRefNum);
}

OSErr FSCreateResourceFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, UInt32) {
    bool resource = false;
    if (OSErr status = ForkOfName(forkNameLength, forkName, resource))
        return status;
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    // Asking for the data fork is answered as already existing, but only after the reference
    // itself has been resolved.
    if (!resource)
        return errFSForkExists;
    if (place.IsRoot() || !S_ISREG(place.st.st_mode))
        return notAFileErr;
    {
        FileDescriptor existing = OpenSidecarForReading(place.folder.Get(), place.leaf);
        SidecarLayout layout;
        if (existing.Valid() && ReadLayout(existing.Get(), layout) && layout.Find(kEntryResourceFork))
            return errFSForkExists;
    }
    FileDescriptor sidecar;
    SidecarLayout layout;
    return OpenSidecarForWriting(place.folder.Get(), place.leaf, true, sidecar, layout);
}

// Reads no further than the end of the fork and leaves the mark after the last byte read. With
// size 100, position 90 and a request of 20, it reads 10 bytes, moves the mark to 100 and returns
// eofErr.
OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    if (actualCount)
        *actualCount = 0;
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!buffer && requestCount > 0)
        return paramErr;
    SInt64 size = 0, position = 0;
    if (OSErr status = SeekPosition(*fork, positionMode, positionOffset, size, position))
        return status;
    // SeekPosition has ruled out a position past the end, so the difference cannot be negative. A
    // missing resource fork gives 0 here, so its invalid descriptor is never read.
    const ByteCount wanted = std::min<ByteCount>(requestCount, ByteCount(size - position));
    ByteCount done = 0;
    char* bytes = static_cast<char*>(buffer);
    while (done < wanted) {
        ssize_t n = pread(fork->fd.Get(), bytes + done, wanted - done, off_t(fork->base + position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fork->position = SInt64(position + done);
            if (actualCount)
                *actualCount = done;
            return LastErrorStatus();
        }
        if (n == 0)
            break;
        done += ByteCount(n);
    }
    fork->position = SInt64(position + done);
    if (actualCount)
        *actualCount = done;
    return done < requestCount ? eofErr : OSErr(noErr);
}

// Passes its buffer on as the first part. It must not lock sForksMutex, which FSWriteForkParts
// takes.
OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount) {
    return FSWriteForkParts(forkRefNum, positionMode, positionOffset, buffer, requestCount, nullptr, 0,
                            actualCount);
}

OSErr FSWriteForkParts(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, const void* first,
                       ByteCount firstCount, const void* second, ByteCount secondCount,
                       ByteCount* actualCount) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    if (actualCount)
        *actualCount = 0;
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!fork->writable)
        return wrPermErr;
    if ((!first && firstCount > 0) || (!second && secondCount > 0))
        return paramErr;
    const ByteCount requestCount = firstCount + secondCount;
    SInt64 size = 0, position = 0;
    // A position this fork knows to lie inside the file needs no look at the file's size.
    const bool known =
        fork->knownSize >= 0 && (positionMode & 0x03) != fsFromLEOF &&
        ResolvePosition(*fork, positionMode, positionOffset, fork->knownSize, position) == noErr &&
        position <= fork->knownSize;
    if (known)
        size = fork->knownSize;
    else if (OSErr status = SeekPosition(*fork, positionMode, positionOffset, size, position))
        return status;
    if (fork->resource && UInt64(position) + requestCount > kLargestEntry)
        return fileBoundsErr;
    ByteCount done = 0;
    OSErr status = noErr;
    while (done < requestCount) {
        struct iovec parts[2];
        int count = 0;
        if (done < firstCount)
            parts[count++] = {const_cast<char*>(static_cast<const char*>(first)) + done, firstCount - done};
        // The parts are rebuilt from done after a short write. With 10 bytes in the first, 100 in
        // the second and 30 written, the first is dropped and the second goes on at byte 20 with
        // 80 left.
        const ByteCount secondDone = done > firstCount ? done - firstCount : 0;
        if (secondCount > secondDone)
            parts[count++] = {const_cast<char*>(static_cast<const char*>(second)) + secondDone,
                              secondCount - secondDone};
        ssize_t n = pwritev(fork->fd.Get(), parts, count, off_t(fork->base + position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            status = LastErrorStatus();
            break;
        }
        done += ByteCount(n);
    }
    // Runs after a failure too, so the mark and the sizes below take in what was written before
    // the error.
    fork->position = SInt64(position + done);
    // A write inside the fork must not shrink the known size: from 100, a write ending at 60 keeps
    // 100 and one ending at 110 makes it 110.
    if (fork->knownSize >= 0)
        fork->knownSize = std::max(size, fork->position);
    // The stored length changes only when the fork grew, and after the bytes are written, so it
    // does not run ahead of them. An earlier write error outranks a failure here.
    if (fork->resource && fork->position > size)
        if (OSErr lengthStatus = SetResourceLength(*fork, UInt64(fork->position)))
            status = status ? status : lengthStatus;
    if (actualCount)
        *actualCount = done;
    return status;
}

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!position)
        return paramErr;
    *position = fork->position;
    return noErr;
}

OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    SInt64 size = 0, position = 0;
    if (OSErr status = SeekPosition(*fork, positionMode, positionOffset, size, position))
        return status;
    fork->position = position;
    return noErr;
}

OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!forkSize)
        return paramErr;
    return ForkSize(*fork, *forkSize);
}

// Uses ResolvePosition rather than SeekPosition, because a size beyond the end is how a fork is
// made longer. With size 100, fsFromLEOF and 50 give 150, and the added bytes read as zero.
OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!fork->writable)
        return wrPermErr;
    SInt64 size = 0, newSize = 0;
    if (OSErr status = ForkSize(*fork, size))
        return status;
    if (OSErr status = ResolvePosition(*fork, positionMode, positionOffset, size, newSize))
        return status;
    if (fork->resource && UInt64(newSize) > kLargestEntry)
        return fileBoundsErr;
    // This ends the whole file at base + newSize, so a resource fork has to be the last entry of
    // its sidecar.
    if (ftruncate(fork->fd.Get(), off_t(fork->base + UInt64(newSize))) != 0)
        return LastErrorStatus();
    if (fork->knownSize >= 0)
        fork->knownSize = newSize;
    if (fork->resource)
        if (OSErr status = SetResourceLength(*fork, UInt64(newSize)))
            return status;
    // Shrinking pulls a mark beyond the new end back to it: mark 80 and new size 50 give 50.
    // Growing leaves it alone.
    fork->position = std::min(fork->position, newSize);
    return noErr;
}

OSErr FSFlushFork(FSIORefNum forkRefNum) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    return !fork->fd.Valid() || fsync(fork->fd.Get()) == 0 ? OSErr(noErr) : LastErrorStatus();
}

OSErr FSCloseFork(FSIORefNum forkRefNum) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    return sForks.erase(forkRefNum) == 1 ? OSErr(noErr) : rfNumErr;
}

// Ends the reference number but hands the open descriptor to the caller, who then owns it. It is
// moved out before the erase, which would otherwise destroy it with the entry.
OSErr FSCloseForkKeepingFile(FSIORefNum forkRefNum, FileDescriptor* file) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    const auto found = sForks.find(forkRefNum);
    if (found == sForks.end())
        return rfNumErr;
    *file = std::move(found->second.fd);
    sForks.erase(found);
    return noErr;
}

// Stores the comment as the given bytes in the sidecar, cut to 255, then as UTF-8 in an extended
// attribute of the item. An empty comment removes the attribute.
OSErr FSSetFinderComment(const FSRef* ref, const void* bytes, size_t length) {
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    if (place.IsRoot())
        return paramErr;
    const std::string comment(static_cast<const char*>(bytes), std::min<size_t>(length, 255));
    if (OSErr status = WriteSidecarEntry(place.folder.Get(), place.leaf, kEntryComment, comment))
        return status;
    // The attribute is set through a descriptor, so the item compared with the reference is the
    // very one changed, even if its name moves meanwhile.
    FileDescriptor item(openat(place.folder.Get(), place.leaf.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!item.Valid())
        return MissingStatus(errno);
    if (fstat(item.Get(), &st) != 0)
        return LastErrorStatus();
    if (OSErr status = CompareIdentity(st, ref))
        return status;
    std::string text;
    if (!comment.empty() && !Platform::DecodeToUTF8(kMacRomanEncoding, comment.data(), comment.size(), text))
        return paramErr;
    const int result = text.empty() ? fremovexattr(item.Get(), kCommentAttribute)
                                    : fsetxattr(item.Get(), kCommentAttribute, text.data(), text.size(), 0);
    // The sidecar already holds the comment, so a file system without extended attributes still
    // counts as success, as does removing an attribute that was not there.
    if (result == 0 || errno == ENOTSUP || errno == EOPNOTSUPP || (text.empty() && errno == ENODATA))
        return noErr;
    return LastErrorStatus();
}
