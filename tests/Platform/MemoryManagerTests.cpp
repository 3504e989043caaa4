/*
 * Checks memory handles, the status their calls leave behind, overlapping byte moves, and the
 * return of zeroed pages to the system. A handle points to a block pointer, so the tests reach the
 * bytes through *handle and dispose of each handle they make. Many calls report failure through
 * MemError(), which has to be read before another call can change it. The limit on handle size is
 * shared state, so the test that lowers it puts the old value back.
 */
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/ManagerErrors.h"
#include "Platform/MemoryManager.h"

namespace {

// Takes the length from the handle, not from a terminator, so zero bytes count as content. The
// handle must not be null, as it is dereferenced.
std::string Contents(Handle handle) {
    return std::string(*handle, GetHandleSize(handle));
}

TEST(MemoryManager, ALockedHandleShrinksInPlaceButCannotGrow) {
    Handle handle = nullptr;
    ASSERT_EQ(PtrToHand("abcdef", &handle, 6), noErr);
    HLock(handle);
    EXPECT_EQ(HGetState(handle) & kHandleLockedBit, kHandleLockedBit);
    // Kept to prove that the block does not move while locked; code holding such a pointer relies
    // on that.
    char* block = *handle;

    // One byte more than the six it has. The refusal must leave both size and bytes as they were.
    SetHandleSize(handle, 7);
    EXPECT_EQ(Platform::MemError(), memFullErr);
    EXPECT_EQ(Contents(handle), "abcdef");

    SetHandleSize(handle, 3);
    EXPECT_EQ(Platform::MemError(), noErr);
    EXPECT_EQ(*handle, block);
    EXPECT_EQ(Contents(handle), "abc");

    // Even back within the bytes it once had, a locked block does not grow.
    SetHandleSize(handle, 5);
    EXPECT_EQ(Platform::MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(handle), 3);

    HUnlock(handle);
    EXPECT_EQ(HGetState(handle) & kHandleLockedBit, 0);
    // Once unlocked the block may move in order to grow, so the old block pointer is no longer
    // compared. The three bytes that remained must survive.
    SetHandleSize(handle, 100000);
    EXPECT_EQ(Platform::MemError(), noErr);
    EXPECT_EQ(GetHandleSize(handle), 100000);
    EXPECT_EQ(std::string(*handle, 3), "abc");
    DisposeHandle(handle);
}

TEST(MemoryManager, StatusesOfFailingCalls) {
    // The call returns the previous limit, which is restored at the end so that later tests can
    // make larger handles.
    const Size largest = Platform::SetLargestHandleSize(1000);
    Handle handle = NewHandle(10);
    // Each run function returns the status it saw, or OSErr(1) when a call that should fail gave a
    // handle. The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* call;
        OSErr (*run)(Handle);
        OSErr status;
    } cases[] = {
        {"NewHandle(-1)", [](Handle) { return NewHandle(-1) ? OSErr(1) : Platform::MemError(); }, memFullErr},
        {"NewHandle above the largest",
         [](Handle) { return NewHandle(1001) ? OSErr(1) : Platform::MemError(); }, memFullErr},
        {"NewHandleClear(0)",
         [](Handle) {
             Handle h = NewHandleClear(0);
             // The status is read before DisposeHandle(), which may set one of its own. A size of
             // zero is valid and must give a real handle, not null.
             OSErr status = h && GetHandleSize(h) == 0 ? Platform::MemError() : OSErr(1);
             DisposeHandle(h);
             return status;
         },
         noErr},
        {"TempNewHandle(-5)",
         [](Handle) {
             // Starts at a value that is not expected, so a call that never writes the result
             // fails the case.
             OSErr result = 1;
             return TempNewHandle(-5, &result) ? OSErr(1) : result;
         },
         memFullErr},
        {"SetHandleSize(-1)", [](Handle h) { return SetHandleSize(h, -1), Platform::MemError(); },
         memFullErr},
        {"SetHandleSize above the largest",
         [](Handle h) { return SetHandleSize(h, 5000), Platform::MemError(); }, memFullErr},
        {"GetHandleSize(null)", [](Handle) { return GetHandleSize(nullptr), Platform::MemError(); },
         nilHandleErr},
        {"SetHandleSize(null)", [](Handle) { return SetHandleSize(nullptr, 4), Platform::MemError(); },
         nilHandleErr},
        {"HLock(null)", [](Handle) { return HLock(nullptr), Platform::MemError(); }, nilHandleErr},
        {"HGetState(null)", [](Handle) { return HGetState(nullptr), Platform::MemError(); }, nilHandleErr},
        {"DisposeHandle(null)", [](Handle) { return DisposeHandle(nullptr), Platform::MemError(); },
         nilHandleErr},
        {"HandToHand of null",
         [](Handle) {
             Handle none = nullptr;
             return HandToHand(&none);
         },
         nilHandleErr},
        {"PtrToHand of null bytes",
         [](Handle) {
             Handle out;
             return PtrToHand(nullptr, &out, 3);
         },
         paramErr},
    };
    for (auto& c : cases) {
        // Plants a status that no case expects, so a call that leaves MemError() alone cannot pass
        // on the result of the case before it.
        Platform::SetMemError(12345);
        EXPECT_EQ(c.run(handle), c.status) << c.call;
    }
    EXPECT_EQ(GetHandleSize(handle), 10); // the failed resizes left it alone
    DisposeHandle(handle);
    Platform::SetLargestHandleSize(largest);
}

TEST(MemoryManager, CopiesAreIndependentOfTheirSource) {
    char bytes[] = "payload";
    Handle copy = nullptr;
    ASSERT_EQ(PtrToHand(bytes, &copy, 7), noErr);
    bytes[0] = 'P';
    EXPECT_EQ(Contents(copy), "payload");

    // HandToHand() replaces the handle it is given with one to a copy, so second starts as the
    // original and must end up different.
    Handle second = copy;
    ASSERT_EQ(HandToHand(&second), noErr);
    ASSERT_NE(second, copy);
    (*copy)[0] = 'X';
    EXPECT_EQ(Contents(second), "payload");

    Handle empty = nullptr;
    // A null source is accepted when there are no bytes to copy, whereas three bytes from null
    // give paramErr in the test above.
    ASSERT_EQ(PtrToHand(nullptr, &empty, 0), noErr);
    EXPECT_EQ(GetHandleSize(empty), 0);

    Handle cleared = NewHandleClear(64);
    EXPECT_EQ(Contents(cleared), std::string(64, '\0'));

    for (Handle h : {copy, second, empty, cleared})
        DisposeHandle(h);
}

TEST(MemoryManager, BlockMoveDataHandlesOverlap) {
    char text[] = "abcdef";
    // Moves "abcd" two places up over itself. Copying byte by byte from the front would reread
    // bytes already overwritten and give "ababab".
    BlockMoveData(text, text + 2, 4);
    EXPECT_STREQ(text, "ababcd");
    // The opposite overlap: here copying from the back would go wrong, giving "cdcdcd".
    BlockMoveData(text + 2, text, 4);
    EXPECT_STREQ(text, "abcdcd");
}

// The pages of the range that are mapped (mincore); a page of zeros that was read since counts too.
size_t ResidentPages(const void* start, size_t pages) {
    // mincore() fills in one byte per page, whose lowest bit tells whether the page is resident.
    // The start address must lie on a page boundary.
    std::vector<unsigned char> resident(pages);
    EXPECT_EQ(mincore(const_cast<void*>(start), pages * size_t(sysconf(_SC_PAGESIZE)), resident.data()), 0);
    size_t count = 0;
    for (unsigned char r : resident)
        count += r & 1;
    return count;
}

TEST(MemoryManager, ZeroPagesGoBackAndReadAsZeroWhilePagesWithDataStay) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t pages = 64;
    auto* block = static_cast<unsigned char*>(Platform::AllocatePages(pages * page));
    // Newly allocated pages take up no memory until they are first touched.
    EXPECT_EQ(ResidentPages(block, pages), 0u);
    // Every page written, most of them with zeros; two hold a byte each, one at a page's edge.
    std::memset(block, 0, pages * page);
    block[3 * page + 17] = 0x5A;
    // This is the last byte of page 40, so a scan that stops short of a page's end would lose it.
    block[41 * page - 1] = 0xA5;
    EXPECT_EQ(ResidentPages(block, pages), pages);

    // A range that starts and ends inside pages covers those pages whole.
    Platform::ReleaseZeroPages(block + 100, pages * page - 200);
    // Pages 3 and 40 remain. This count must come before the loop below, since reading a released
    // page can make it resident again.
    EXPECT_EQ(ResidentPages(block, pages), 2u);
    EXPECT_EQ(block[3 * page + 17], 0x5A);
    EXPECT_EQ(block[41 * page - 1], 0xA5);
    for (size_t i = 0; i < pages * page; ++i) {
        if (i != 3 * page + 17 && i != 41 * page - 1) {
            ASSERT_EQ(block[i], 0) << i;
        }
    }
    Platform::FreePages(block, pages * page);
}

} // namespace
