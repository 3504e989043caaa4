#include "Platform/FSRefList.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of the bytes its allocator has given out (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

FSRef Ref(const std::string& path, UInt64 device, UInt64 inode) {
    FSRef ref{};
    std::memcpy(ref.path, path.data(), path.size());
    ref.device = device;
    ref.inode = inode;
    return ref;
}

TEST(FSRefList, ReadsBackTheReferencesPushedInOrder) {
    FSRefList list;
    EXPECT_TRUE(list.empty());
    const FSRef a = Ref("/tmp/a", 1, 2);
    const FSRef b = Ref("/tmp/folder with spaces/" + std::string(3000, 'b'), 3, 4);
    const FSRef c = Ref(std::string(sizeof(FSRef::path) - 1, 'c'), 5, 6); // the longest path
    for (const FSRef& ref : {a, b, c})
        list.push_back(ref);
    ASSERT_EQ(list.size(), 3u);
    // The bytes after each path's NUL read as zero, as an FSRef made with {} has them.
    const FSRef first = list[0], second = list[1], last = list.back();
    EXPECT_EQ(std::memcmp(&first, &a, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&second, &b, sizeof b), 0);
    EXPECT_EQ(std::memcmp(&last, &c, sizeof c), 0);
    size_t index = 0;
    for (const FSRef& ref : list)
        EXPECT_EQ(ref.inode, UInt64(2 * ++index));
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(list.ToVector().size(), 3u);
    list.clear();
    EXPECT_TRUE(list.empty());
}

// The list of a tree's downloaded files grows by about the length of each path, not by a whole
// FSRef (over 4 KiB) a file: a hundred thousand files hold megabytes, not 400 MiB.
TEST(FSRefList, AHundredThousandReferencesTakeAboutTheirPathsBytes) {
    const size_t count = 100000;
    const size_t before = HeapInUse();
    {
        FSRefList list;
        for (size_t i = 0; i < count; ++i)
            list.push_back(Ref("/home/someone/Downloads/tree/folder " + std::to_string(i / 100) + "/file " +
                                   std::to_string(i),
                               1, i));
        ASSERT_EQ(list.size(), count);
        const size_t taken = HeapInUse() - before;
        EXPECT_LT(taken, count * 256) << taken / count << " bytes a reference";
        EXPECT_EQ(list[count - 1].inode, count - 1);
    }
}

} // namespace
