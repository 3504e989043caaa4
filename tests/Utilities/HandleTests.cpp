/*
 * Exercises the owning wrapper Utilities::Handle and the free function grow_handle: sizes and
 * contents, the status carried by a failed construction, and who owns the block after a release or
 * a move. Some tests change settings that outlive them, such as the largest handle size, so they
 * keep the value that the setter returns and put it back at the end.
 */
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Platform/ManagerErrors.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Handle.h"

namespace {

// The length comes from the handle, not from a terminator, so bytes after an embedded null are
// compared too.
std::string Contents(Handle handle) {
    return std::string(*handle, GetHandleSize(handle));
}

// Gives 0 when nothing is thrown, so a constructor that wrongly succeeds also fails the comparison
// with a non-zero status.
int ThrownStatus(void (*construct)()) {
    try {
        construct();
    } catch (const OSError& error) {
        return error.GetNumber();
    }
    return 0;
}

TEST(Handle, SizesOfTheConstructors) {
    EXPECT_EQ(Utilities::Handle().GetSize(), 0);
    // A requested size of 0 yields one byte, while the default constructor and a copy of 0 bytes
    // stay at 0.
    EXPECT_EQ(Utilities::Handle(Size(0)).GetSize(), 1);
    EXPECT_EQ(Utilities::Handle(Size(37)).GetSize(), 37);
    EXPECT_EQ(Utilities::Handle("abc", 0).GetSize(), 0);

    Utilities::Handle copy("abc\0d", 5);
    EXPECT_EQ(Contents(copy.Get()), std::string("abc\0d", 5));
}

TEST(Handle, FailingConstructorsThrowTheMemoryManagersStatus) {
    const Size largest = Platform::SetLargestHandleSize(100);
    EXPECT_EQ(ThrownStatus([] { Utilities::Handle(Size(101)); }), memFullErr);
    EXPECT_EQ(ThrownStatus([] { Utilities::Handle(std::string(200, 'x').data(), 200); }), memFullErr);
    Platform::SetLargestHandleSize(largest);

    // Adopting a null handle: the last status, or out of memory when there is none.
    EXPECT_EQ(ThrownStatus([] {
                  Platform::SetMemError(nilHandleErr);
                  Utilities::Handle(::Handle(nullptr));
              }),
              nilHandleErr);
    EXPECT_EQ(ThrownStatus([] {
                  Platform::SetMemError(noErr);
                  // The resource status is set to show that it is ignored here: with no memory
                  // error the result is memFullErr, not -192.
                  Platform::SetResError(-192);
                  Utilities::Handle(::Handle(nullptr));
              }),
              memFullErr);
}

TEST(Handle, ReleaseHandsOverOwnershipAndGetThenFails) {
    Utilities::Handle owner("xyz", 3);
    ::Handle raw = owner.Release();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(Contents(raw), "xyz");
    try {
        owner.Get();
        FAIL() << "Get returned";
    } catch (const std::logic_error& error) {
        // The search text stops before the line number, so edits to the header do not break it.
        EXPECT_NE(std::string(error.what())
                      .find("Assertion (mHandle) failed in \"Utilities/Handle\", function \"::Handle "
                            "Utilities::Handle::Get() const\", line "),
                  std::string::npos);
    }
    EXPECT_THROW(owner.GetSize(), std::logic_error);

    // The adopted handle is disposed of by its new owner.
    Utilities::Handle adopted(raw);
    Utilities::Handle moved(std::move(adopted));
    EXPECT_EQ(moved.Get(), raw);
    EXPECT_THROW(adopted.Get(), std::logic_error);
}

TEST(Handle, GrowHandleKeepsTheContents) {
    Utilities::Handle handle("abcd", 4);
    EXPECT_EQ(grow_handle(handle.Get(), 5000), noErr);
    EXPECT_EQ(handle.GetSize(), 5000);
    EXPECT_EQ(std::string(*handle.Get(), 4), "abcd");

    // A locked handle cannot move, so it cannot grow; it stays as it was.
    HLock(handle.Get());
    EXPECT_EQ(grow_handle(handle.Get(), 6000), memFullErr);
    EXPECT_EQ(handle.GetSize(), 5000);
    // Shrinking from 5000 to 4 bytes needs no move, so it works while locked.
    EXPECT_EQ(grow_handle(handle.Get(), 4), noErr);
    EXPECT_EQ(Contents(handle.Get()), "abcd");
    HUnlock(handle.Get());

    // Past the largest block, even moving it fails: the contents come back at the old size.
    const Size largest = Platform::SetLargestHandleSize(1000);
    EXPECT_EQ(grow_handle(handle.Get(), 1001), memFullErr);
    EXPECT_EQ(Contents(handle.Get()), "abcd");
    Platform::SetLargestHandleSize(largest);

    EXPECT_EQ(grow_handle(nullptr, 10), nilHandleErr);
}

} // namespace
