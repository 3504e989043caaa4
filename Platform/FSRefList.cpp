/*
 * Trims an FSRef to its path's bytes and identity, and pads it back with zeros on reading.
 */
#include "Platform/FSRefList.h"

#include <cstring>

KeptFSRef::KeptFSRef(const FSRef& ref)
    : mPath(ref.path, strnlen(ref.path, sizeof ref.path)), mDevice(ref.device), mInode(ref.inode) {}

FSRef KeptFSRef::Get() const {
    FSRef ref{};
    std::memcpy(ref.path, mPath.data(), mPath.size());
    ref.device = mDevice;
    ref.inode = mInode;
    return ref;
}
