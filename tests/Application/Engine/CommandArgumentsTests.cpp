/*
 * Pins the exact bits in which download and upload options travel as one UInt64, and the rules for
 * reading them back. The download cases go through Encode and compare either the word or the text
 * of the assertion thrown. The upload side is checked both ways: literal words against
 * encode_upload_args, then literal words through Decode, which flattens the result into two
 * formats and a string of option names. A format field of zero means no format was given, so those
 * cases also depend on the DefaultBinaryUploadFormat preference or on the window passed in. That
 * preference is shared by the whole process, so the fixture puts it back after each test.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"

namespace {

// The fields stand in the argument order of encode_download_args, so a row of five booleans in a
// case table reads like the call itself.
struct DownloadKinds {
    bool mirror;
    bool destructive;
    bool double_click_dnld;
    bool get_dnld;
    bool gurl_dnld;
};

UInt64 Encode(const DownloadKinds& k) {
    return encode_download_args(k.mirror, k.destructive, k.double_click_dnld, k.get_dnld, k.gurl_dnld);
}

// Destructive adds its own bit to the mirror bit instead of replacing it: 0x2000 | 0x4000 gives
// 0x6000. The other kinds each have a single bit and stand alone.
TEST(CommandArguments, DownloadWordsHoldOneKindAndDestructiveOnlyWithMirror) {
    const struct {
        DownloadKinds kinds;
        UInt64 word;
    } cases[] = {
        {{false, false, false, false, false}, 0},      {{true, false, false, false, false}, 0x2000},
        {{true, true, false, false, false}, 0x6000},   {{false, false, true, false, false}, 0x20000},
        {{false, false, false, true, false}, 0x40000}, {{false, false, false, false, true}, 0x80000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(Encode(c.kinds), c.word);
    }
}

// The first broken condition is named, even when a later one is broken too.
TEST(CommandArguments, AForbiddenDownloadCombinationIsAnAssertion) {
    // The rows also fix the order of the checks. With all five set, mirror makes the destructive
    // check pass, so the first condition to break is mirror with double_click_dnld, although every
    // later pair is broken as well.
    const struct {
        DownloadKinds kinds;
        const char* condition;
    } cases[] = {
        {{false, true, false, false, false}, "!(!mirror and destructive)"},
        {{false, true, true, false, false}, "!(!mirror and destructive)"},
        {{true, false, true, false, false}, "!(mirror and double_click_dnld)"},
        {{true, true, false, true, false}, "!(mirror and get_dnld)"},
        {{true, false, false, false, true}, "!(mirror and gurl_dnld)"},
        {{false, false, true, true, false}, "!(double_click_dnld and get_dnld)"},
        {{false, false, false, true, true}, "!(get_dnld and gurl_dnld)"},
        {{false, false, true, false, true}, "!(double_click_dnld and gurl_dnld)"},
        {{true, true, true, true, true}, "!(mirror and double_click_dnld)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        try {
            Encode(c.kinds);
            // Reached only when Encode returns. Without it a combination that is wrongly accepted
            // would pass the test silently.
            ADD_FAILURE() << "no assertion";
        } catch (const std::logic_error& error) {
            const std::string expected =
                std::string("Assertion (") + c.condition + ") failed in \"Application/interface\"";
            // rfind with position 0 can match only at the start, so this is a prefix test:
            // whatever the message says after the quoted place is left open.
            EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
        }
    }
}

// The text format sits in bits 22 to 26 and the binary format in bits 27 to 31. For {1, 3} that is
// 1 << 22 = 0x00400000 plus 3 << 27 = 0x18000000, together 0x18400000. A value of 33 keeps only
// its low five bits, 1, and -1 becomes 31, which fills its own field and nothing else.
TEST(CommandArguments, UploadWordsPackTwoFiveBitFormatsAndTheOptions) {
    const struct {
        UInt64 word;
        UInt64 expected;
    } cases[] = {
        {encode_upload_args({1, 3, false, false, false, false, false, false, false}), 0x18400000},
        {encode_upload_args({0, 0, false, false, false, false, false, false, false}), 0},
        {encode_upload_args({31, 31, false, false, false, false, false, false, false}), 0xFFC00000},
        // Cut to the low 5 bits, never into the neighbouring field or above bit 31.
        {encode_upload_args({32, 33, false, false, false, false, false, false, false}), 0x08000000},
        {encode_upload_args({-1, 0, false, false, false, false, false, false, false}), 0x07C00000},
        {encode_upload_args({0, -1, false, false, false, false, false, false, false}), 0xF8000000},
        {encode_upload_args({0, 0, true, false, false, false, false, false, false}), 0x100},
        {encode_upload_args({0, 0, false, true, false, false, false, false, false}), 0x200},
        {encode_upload_args({0, 0, false, false, true, false, false, false, false}), 0x400},
        {encode_upload_args({0, 0, false, false, false, true, false, false, false}), 0x800},
        {encode_upload_args({0, 0, false, false, false, false, true, false, false}), 0x1000},
        {encode_upload_args({0, 0, false, false, false, false, false, true, false}), 0x8000},
        {encode_upload_args({0, 0, false, false, false, false, false, false, true}), 0x200000},
        {encode_upload_args({4, 4, false, false, false, true, false, false, false}) | kDoNotShowFlag,
         0x21010800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.word, c.expected);
    }
}

// The formats start at -1, which no case expects, so a field that was never filled in shows up as
// a mismatch.
struct Decoded {
    short text = -1;
    short binary = -1;
    std::string options; // the names of the options set, in argument order
};

// tw may be null, in which case empty formats come from the preference and not from a window.
Decoded Decode(TransferWindow* tw, UInt64 flags) {
    Decoded d;
    const UploadArgs args = decode_upload_args(tw, flags);
    d.text = args.text_format;
    d.binary = args.binary_format;
    // This array and names below must keep the same order, since the loop pairs them by index. A
    // swap would report one option under the name of another.
    const bool set[7] = {args.use_stou, args.mirror, args.delete_strays, args.delete_local,
                         args.up_after, args.resume, args.quit_after};
    const char* const names[] = {"use_stou", "mirror", "delete_strays", "delete_local",
                                 "up_after", "resume", "quit_after"};
    for (int i = 0; i < 7; ++i)
        if (set[i])
            d.options += d.options.empty() ? names[i] : std::string(" ") + names[i];
    return d;
}

// What the transcript received while decode ran; its line ends are CR.
template <class Write> std::string TranscriptOf(const Write& write) {
    // Only the length of the earlier text is used, so the transcript may grow during write but
    // must not be cleared: substr throws when its start lies past the end.
    const std::string before = GetTranscriptWindow().Text();
    write();
    return GetTranscriptWindow().Text().substr(before.size());
}

class DecodeUploadArgs : public testing::Test {
protected:
    // Runs after a failed assertion too, so a changed preference does not leak into the next test.
    void TearDown() override { DefaultBinaryUploadFormat.Set(mDefaultFormat); }

    // Read while the fixture is constructed, before the test body can call Set. GoogleTest builds
    // a new fixture for each test, so the value is fresh each time.
    const short mDefaultFormat = DefaultBinaryUploadFormat.Get();
};

// The 9 in these rows is the preference's AUTOMATIC_FORMAT standing in for an empty field. In
// 0x00400000 only the text field is filled, so text is 1 and binary falls back to 9; 0x18000000 is
// the reverse case.
TEST_F(DecodeUploadArgs, EachOptionIsItsBitAndFormatsAreTheirFields) {
    const struct {
        UInt64 flags;
        short text;
        short binary;
        const char* options;
    } cases[] = {
        {0x8000, 9, 9, "resume"},
        {0x800, 9, 9, "delete_local"},
        {0x100, 9, 9, "use_stou"},
        {0x200 | 0x400, 9, 9, "mirror delete_strays"},
        {0x1000, 9, 9, "up_after"},
        {0x200000, 9, 9, "quit_after"},
        // General bits are no upload options.
        {kDoNotShowFlag | kBringToFrontFlag | kOtherFlag, 9, 9, ""},
        {0x18400000, 1, 3, ""},
        {0x00400000, 1, 9, ""},
        {0x18000000, 9, 3, ""},
        // An archive binary format deletes nothing: no format counts as an archive.
        {UInt64(GZIP_FORMAT) << 27 | UInt64(ZIP_FORMAT) << 22, 13, 12, ""},
        {encode_upload_args({5, 14, true, true, true, true, true, true, true}), 5, 14,
         "use_stou mirror delete_strays delete_local up_after resume quit_after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const Decoded d = Decode(nullptr, c.flags);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.binary, c.binary);
        EXPECT_EQ(d.options, c.options);
    }
}

TEST_F(DecodeUploadArgs, WithoutAWindowAnEmptyFormatIsThePreference) {
    // The expectations below hold only if the preference starts as automatic, so the test stops
    // here when it does not.
    ASSERT_EQ(DefaultBinaryUploadFormat.Get(), AUTOMATIC_FORMAT);
    Decoded d = Decode(nullptr, 0);
    EXPECT_EQ(d.text, AUTOMATIC_FORMAT);
    EXPECT_EQ(d.binary, AUTOMATIC_FORMAT);
    EXPECT_EQ(d.options, "");

    // Changing the preference shows that it is read at each decode. The text field of 0x00400000
    // is given and stays TEXT_FORMAT, and only the empty binary field follows the new value.
    DefaultBinaryUploadFormat.Set(GZIP_FORMAT);
    d = Decode(nullptr, 0x00400000);
    EXPECT_EQ(d.text, TEXT_FORMAT);
    EXPECT_EQ(d.binary, GZIP_FORMAT);
}

TEST_F(DecodeUploadArgs, WithAWindowAnEmptyFormatIsTheWindowsUploadFormat) {
    // Gzip is a value that no row expects, so a decode that used the preference in spite of the
    // window would be caught.
    DefaultBinaryUploadFormat.Set(GZIP_FORMAT);
    TransferWindow* w = OpenHeadlessTransferWindow(0, {});
    const struct {
        OSType upload_format;
        UInt64 flags;
        short text;
        short binary;
        const char* transcript;
    } cases[] = {
        {MakeFourCharCode("fHQX"), 0, 5, 5, ""},
        {MakeFourCharCode("fHQX"), 0x18000000, 5, 3, ""},
        {MakeFourCharCode("fMBN"), 0, 3, 3, ""},
        {MakeFourCharCode("fAUT"), 0, 9, 9, ""},
        // A window format that is no format command is raw data, noted once for both fields.
        {MakeFourCharCode("abcd"), 0, 4, 4, "CommandToFormatCode(): not IsValidFormatCommand(0x61626364)\r"},
        // A given format needs no default, so nothing is looked up or noted.
        {MakeFourCharCode("abcd"), 0x18400000, 1, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upload_format);
        w->upload_format = c.upload_format;
        Decoded d;
        // The transcript is compared as a whole, so an extra note fails the row as surely as a
        // missing one.
        EXPECT_EQ(TranscriptOf([&] { d = Decode(w, c.flags); }), c.transcript);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.binary, c.binary);
        EXPECT_EQ(d.options, "");
    }
    // The loop uses only EXPECT checks, which do not return, so a mismatch still gets here and the
    // window is closed.
    CloseHeadlessTransferWindow(w);
}

TEST_F(DecodeUploadArgs, EveryResultComesInTheOneValue) {
    // 0x18008000 is 3 << 27, the MacBinary format, plus the resume bit 0x8000.
    const UploadArgs args = decode_upload_args(nullptr, 0x18008000);
    EXPECT_EQ(args.binary_format, MACBINARY_FORMAT);
    EXPECT_TRUE(args.resume);
    // With every bit set, each option must come out true, whatever the neighbouring fields hold.
    const UploadArgs all = decode_upload_args(nullptr, ~UInt64(0));
    EXPECT_TRUE(all.use_stou && all.mirror && all.delete_strays && all.delete_local && all.up_after &&
                all.resume && all.quit_after);
}

} // namespace
