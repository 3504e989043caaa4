// A list of item references kept in the bytes of their paths: an FSRef is over 4 KiB (a whole
// PATH_MAX path), so a list of one per downloaded file of a large tree would take gigabytes.
// Each entry is made back into an FSRef when read; the list reads as the references pushed, in
// order (the bytes after each path's NUL read as zero).
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/FileManagerTypes.h"

// One item reference kept in the bytes of its path, made back into an FSRef when read.
class KeptFSRef {
public:
    KeptFSRef() = default;
    explicit KeptFSRef(const FSRef& ref);
    FSRef Get() const;

private:
    std::string mPath;
    UInt64 mDevice = 0;
    UInt64 mInode = 0;
};

class FSRefList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FSRef;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = FSRef;

        const_iterator(const FSRefList* list, std::size_t index) : mList(list), mIndex(index) {}
        FSRef operator*() const { return (*mList)[mIndex]; }
        const_iterator& operator++() {
            ++mIndex;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return mIndex == other.mIndex; }
        bool operator!=(const const_iterator& other) const { return mIndex != other.mIndex; }

    private:
        const FSRefList* mList;
        std::size_t mIndex;
    };

    void push_back(const FSRef& ref) { mEntries.emplace_back(ref); }
    FSRef operator[](std::size_t index) const { return mEntries.at(index).Get(); }
    FSRef back() const { return (*this)[mEntries.size() - 1]; }
    std::size_t size() const { return mEntries.size(); }
    bool empty() const { return mEntries.empty(); }
    void clear() { mEntries.clear(); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, mEntries.size()); }
    std::vector<FSRef> ToVector() const { return std::vector<FSRef>(begin(), end()); }

private:
    std::vector<KeptFSRef> mEntries;
};
