/*
 * Checks convert_line_endings on text held in Memory Manager handles, which it converts in place.
 * Text may come in chunks: a CR at the end of a chunk is held in the pendingCR flag, which the
 * caller carries from call to call, and the last-chunk flag settles it. ConvertChunks plays such a
 * caller for the table of cases. The other tests call the converter directly to look at the
 * handle's lock state and at a failed allocation.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"
#include "Utilities/LineEndings.h"

namespace {

// Takes the length from the handle, since its bytes do not end in a null.
std::string Contents(Handle handle) {
    return std::string(*handle, GetHandleSize(handle));
}

Handle NewText(const std::string& text) {
    Handle handle = nullptr;
    PtrToHand(text.data(), &handle, Size(text.size()));
    return handle;
}

// Converts the chunks in turn, the last with the last-chunk flag, and joins what comes out.
std::string ConvertChunks(short mode, const std::vector<std::string>& chunks) {
    std::string converted;
    Boolean pendingCR = false;
    for (size_t i = 0; i < chunks.size(); ++i) {
        Handle text = NewText(chunks[i]);
        EXPECT_EQ(noErr, convert_line_endings(text, mode, &pendingCR, i + 1 == chunks.size()));
        converted += Contents(text);
        DisposeHandle(text);
    }
    // After the last chunk no CR may still be held, or it would be missing from the joined text.
    EXPECT_FALSE(pendingCR);
    return converted;
}

TEST(LineEndings, EveryLineEndBecomesTheModes) {
    const std::string mixed = "a\r\nb\rc\nd\r\re\n\nf";
    const std::string many(300, '\n');
    std::string manyCRLF;
    for (int i = 0; i < 300; ++i)
        manyCRLF += "\r\n";
    // In the split cases "ab\r" cannot be finished until the next chunk shows whether an LF
    // belongs to the CR: "\ncd" gives one line end in all, "\r" gives two.
    struct Case {
        const char* what;
        short mode;
        std::vector<std::string> chunks;
        std::string expected;
    } cases[] = {
        {"mixed to CR", kLineEndingsCR, {mixed}, "a\rb\rc\rd\r\re\r\rf"},
        {"mixed to LF", kLineEndingsLF, {mixed}, "a\nb\nc\nd\n\ne\n\nf"},
        {"mixed to CR LF", kLineEndingsCRLF, {mixed}, "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n\r\nf"},
        {"CR LF split between chunks", kLineEndingsLF, {"ab\r", "\ncd"}, "ab\ncd"},
        {"CR LF split, to CR LF", kLineEndingsCRLF, {"ab\r", "\ncd"}, "ab\r\ncd"},
        {"a held CR before other text", kLineEndingsLF, {"ab\r", "cd"}, "ab\ncd"},
        {"a held CR before a CR", kLineEndingsLF, {"ab\r", "\r"}, "ab\n\n"},
        {"the last chunk ends in CR", kLineEndingsLF, {"x\r"}, "x\n"},
        {"a held CR and an empty last chunk", kLineEndingsCRLF, {"x\r", ""}, "x\r\n"},
        {"a CR alone in a middle chunk", kLineEndingsCR, {"x", "\r", "\ny"}, "x\ry"},
        {"empty text", kLineEndingsCRLF, {""}, ""},
        {"text that outgrows the first estimate", kLineEndingsCRLF, {many}, manyCRLF},
        {"mode 0 changes nothing", 0, {mixed}, mixed},
        {"mode 4 changes nothing", 4, {mixed}, mixed},
    };
    for (auto& c : cases)
        EXPECT_EQ(ConvertChunks(c.mode, c.chunks), c.expected) << c.what;
}

// The text grows from 8 to 10 bytes, so the conversion has to change the block's size; the lock
// bit is tried both clear and set.
TEST(LineEndings, TheHandleKeepsItsLockState) {
    for (bool locked : {false, true}) {
        Handle text = NewText("one\ntwo\n");
        if (locked)
            HLock(text);
        Boolean pendingCR = false;
        convert_line_endings(text, kLineEndingsCRLF, &pendingCR, true);
        EXPECT_EQ(Contents(text), "one\r\ntwo\r\n");
        EXPECT_EQ((HGetState(text) & kHandleLockedBit) != 0, locked);
        DisposeHandle(text);
    }
}

TEST(LineEndings, WithoutMemoryTheTextStaysAsItWasAndTheFailureIsReported) {
    // Lone CRs all become CR LF, so the estimate (twice the 201 bytes with the held CR, plus 1)
    // runs short at the end; it is the largest block there is, so it cannot grow.
    const std::string lines(200, '\r');
    Handle text = NewText(lines);
    Boolean pendingCR = true;
    const Size largest = Platform::SetLargestHandleSize(2 * 201 + 1);
    EXPECT_EQ(memFullErr, convert_line_endings(text, kLineEndingsCRLF, &pendingCR, true))
        << "the failure is reported";
    Platform::SetLargestHandleSize(largest);
    // The held CR is written back in front of the text, giving 201 CRs, and the flag is cleared.
    // No line end is lost, so the retry below, with the old limit back, converts all 201.
    EXPECT_EQ(Contents(text), "\r" + lines);
    EXPECT_FALSE(pendingCR);

    EXPECT_EQ(noErr, convert_line_endings(text, kLineEndingsCRLF, &pendingCR, true));
    std::string converted;
    for (int i = 0; i < 201; ++i)
        converted += "\r\n";
    EXPECT_EQ(Contents(text), converted);
    DisposeHandle(text);
}

} // namespace
