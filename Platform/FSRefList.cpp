#include "Platform/FSRefList.h"

#include <cstring>

void FSRefList::push_back(const FSRef& ref) {
    mEntries.push_back(
        Entry{std::string(ref.path, strnlen(ref.path, sizeof ref.path)), ref.device, ref.inode});
}

FSRef FSRefList::operator[](std::size_t index) const {
    const Entry& entry = mEntries.at(index);
    FSRef ref{};
    std::memcpy(ref.path, entry.path.data(), entry.path.size());
    ref.device = entry.device;
    ref.inode = entry.inode;
    return ref;
}
