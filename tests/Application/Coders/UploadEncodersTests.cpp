// The plain upload encoders: line-end conversion of text (also across the steps of small
// buffers), the raw data fork in whole blocks, a raw upload resumed at an offset, the formats
// and states without encoder, and starting a file again.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Application/Coders/Uploader.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Platform/FileManager.h"
#include "Utilities/FileRef.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using testing::HasSubstr;
using Capacities = std::vector<UInt64>;

constexpr short kUnix = short(ServerType::Unix);

// Line ends shown, for the messages.
std::string Visible(const std::string& text) {
    // Both sides of a comparison pass through here, so the result is still a comparison of the
    // texts, while a failure shows which line ends differ.
    std::string shown;
    for (char c : text)
        shown += c == '\r' ? std::string("<CR>") : c == '\n' ? std::string("<LF>") : std::string(1, c);
    return shown;
}

// Begin and Drain are static and keep nothing between calls; the progress of an upload lives in
// the Uploader, which is why a test can start, reposition or reset it and then drain what is left.
class UploaderEncoderTest : public testing::Test {
protected:
    void SetUp() override { mSandbox = TestSupport::MakeTemporaryFolder("upload-encoders"); }

    // The same name gives the same path again, so a test that needs several files must name them
    // apart.
    std::string File(const std::string& name, const std::string& contents) const {
        const std::string path = mSandbox + "/" + name;
        TestSupport::WriteWholeFile(path, contents);
        return path;
    }

    // A single upload of the file, prepared as the engine prepares it.
    static void Begin(Uploader& uploader, const std::string& path, short format, short lineEndStyle) {
        const FSRef ref = RefOf(path);
        char binary = 0, macbinary = 0;
        // A failed ASSERT returns from this helper but not from the calling test, which goes on
        // with an upload that was not set up. The two flags are needed for the call and are not
        // looked at afterwards.
        ASSERT_EQ(
            0, uploader.begin_single_upload(&ref, &binary, &macbinary, format, false, lineEndStyle, kUnix));
    }

    // Every step until the file is complete, each with a buffer of exactly its capacity (the
    // capacities taken in turn); the bytes produced by each step go to steps when given.
    static std::string Drain(Uploader& uploader, const Capacities& capacities,
                             std::vector<std::string>* steps = nullptr) {
        std::string all;
        // The bound turns an encoder that keeps asking for another step without finishing into a
        // test failure instead of a hang.
        for (size_t i = 0; i < 200000; ++i) {
            const UInt64 capacity = capacities[i % capacities.size()];
            // The buffer is allocated anew at the exact capacity, so a write past the end leaves
            // the allocation, where a memory checker can notice it.
            std::unique_ptr<char[]> buffer(new char[capacity]);
            // The count goes in as the room available and comes back as the bytes produced.
            UInt64 count = capacity;
            const short result = upload(&uploader, buffer.get(), &count);
            EXPECT_LE(count, capacity) << "step " << i;
            // A result of 1 means more steps follow and 0 that the file is complete; anything else
            // is an error. A count above the capacity also stops here, because appending that many
            // bytes would read beyond the buffer.
            if (result < 0 || result > 1 || count > capacity) {
                ADD_FAILURE() << "step " << i << " gave " << result;
                return all;
            }
            // The bytes are taken before the result is looked at, since the step that completes
            // the file can bring bytes too.
            all.append(buffer.get(), size_t(count));
            if (steps)
                steps->emplace_back(buffer.get(), size_t(count));
            if (result == 0)
                return all;
        }
        ADD_FAILURE() << "the upload does not end";
        return all;
    }

    std::string mSandbox;
};

// ---------------------------------------------------------------------------------------------
// Text

TEST_F(UploaderEncoderTest, TextLineEndsBecomeThoseOfTheStyle) {
    struct Case {
        std::string text;
        std::string cr;
        std::string lf;
        std::string crlf;
    };
    // A CR directly followed by LF is one line end, in that order alone: "\r\r\n\n" holds three
    // and "\n\r" two. The 700 CRs double to 1400 bytes with CR LF, so the output outgrows the
    // input by as much as it can.
    const Case cases[] = {
        {"a\r\nb\rc\n", "a\rb\rc\r", "a\nb\nc\n", "a\r\nb\r\nc\r\n"},
        {"ends in CR\r", "ends in CR\r", "ends in CR\n", "ends in CR\r\n"},
        {"\r\r\n\n", "\r\r\r", "\n\n\n", "\r\n\r\n\r\n"},
        {"\n\r", "\r\r", "\n\n", "\r\n\r\n"},
        {"\r", "\r", "\n", "\r\n"},
        {"no line ends", "no line ends", "no line ends", "no line ends"},
        {"", "", "", ""},
        {std::string(700, '\r'), std::string(700, '\r'), std::string(700, '\n'),
         [] {
             std::string s;
             for (int i = 0; i < 700; ++i)
                 s += "\r\n";
             return s;
         }()},
    };
    // Small and odd capacities put step boundaries everywhere, right after a CR too; 4 is the
    // least a step needs to pass a held CR on with CR LF line ends.
    const Capacities patterns[] = {{65536}, {4}, {5}, {4, 11}, {7, 4, 9, 6, 13}, {1001}};
    int serial = 0;
    for (const Case& c : cases) {
        const std::string path = File("text " + std::to_string(++serial), c.text);
        for (short format : {TEXT_FORMAT, UNTYPED_TEXT_FORMAT}) {
            for (short style : {kLineEndsUnchanged, kLineEndsCR, kLineEndsLF, kLineEndsCRLF}) {
                // With the unchanged style the file's own mixture of line ends is expected back
                // byte for byte.
                const std::string& expected = style == kLineEndsCR     ? c.cr
                                              : style == kLineEndsLF   ? c.lf
                                              : style == kLineEndsCRLF ? c.crlf
                                                                       : c.text;
                for (const Capacities& capacities : patterns) {
                    SCOPED_TRACE(Visible(c.text.substr(0, 40)) + " format " + std::to_string(format) +
                                 " style " + std::to_string(style) + " first capacity " +
                                 std::to_string(capacities[0]));
                    Uploader uploader;
                    Begin(uploader, path, format, style);
                    EXPECT_EQ(Visible(Drain(uploader, capacities)), Visible(expected));
                }
            }
        }
    }
}

// A CR at the end of a step waits for the next one, so that a CR LF cut by the step boundary
// stays one line end.
TEST_F(UploaderEncoderTest, ACRAtTheEndOfAStepIsHeldForTheNext) {
    struct Case {
        short style;
        UInt64 capacity;
        std::vector<std::string> steps;
    };
    // With room for 3, the first step reads "ab\r", keeps the CR back and gives "ab"; the next
    // sees the LF, writes one line end and adds the c. With CR LF each byte read may become two,
    // so a capacity of 6 cuts the file at the same places as 3 does for the other styles.
    const Case cases[] = {
        {kLineEndsCR, 3, {"ab", "\rc", "d"}},
        {kLineEndsLF, 3, {"ab", "\nc", "d"}},
        {kLineEndsCRLF, 6, {"ab", "\r\nc", "d"}},
    };
    const std::string path = File("split", "ab\r\ncd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        Uploader uploader;
        Begin(uploader, path, TEXT_FORMAT, c.style);
        std::vector<std::string> steps;
        Drain(uploader, {c.capacity}, &steps);
        EXPECT_EQ(steps, c.steps);
    }
}

// ---------------------------------------------------------------------------------------------
// Raw data and resuming

TEST_F(UploaderEncoderTest, RawUploadsSendTheDataForkInWholeBlocks) {
    const std::string bytes = TestSupport::RandomBytes(5000, 17);
    const std::string path = File("raw.bin", bytes);
    struct Case {
        short format;
        short style;
    };
    // The binary format is given a CR LF style to show that it has no effect there, while for the
    // two text formats it is style 0 that sends the bytes as they are.
    const Case cases[] = {
        {BINARY_FORMAT, kLineEndsCRLF}, {STUFFIT_X_FORMAT, 0}, {GZIP_FORMAT, 0},         {ZIP_FORMAT, 0},
        {TAR_GZIP_FORMAT, 0},           {TEXT_FORMAT, 0},      {UNTYPED_TEXT_FORMAT, 0},
    };
    for (const Case& c : cases) {
        for (const Capacities& capacities : {Capacities{131072}, Capacities{1, 511, 512, 513, 1500, 4096}}) {
            SCOPED_TRACE("format " + std::to_string(c.format) + " first capacity " +
                         std::to_string(capacities[0]));
            Uploader uploader;
            Begin(uploader, path, c.format, c.style);
            std::vector<std::string> steps;
            EXPECT_EQ(Drain(uploader, capacities, &steps), bytes);
            // The last step is left out because it carries the remainder. The second list gives 1,
            // 511, 512, 512 and 1024 bytes, and the sixth step has room for 4096 but finds just
            // 2440 left. With 131072 a single step must both bring all the bytes and report the
            // end, as an empty step after it would fail the size check.
            for (size_t i = 0; i + 1 < steps.size(); ++i) {
                const UInt64 capacity = capacities[i % capacities.size()];
                EXPECT_EQ(steps[i].size(), capacity > 512 ? capacity - capacity % 512 : capacity)
                    << "step " << i;
            }
        }
    }

    Uploader empty;
    Begin(empty, File("empty", ""), BINARY_FORMAT, 0);
    char buffer[16];
    // Without room the step cannot report the end, even of an empty file, so it answers that more
    // is to come. The same uploader then finishes as soon as it has room.
    UInt64 count = 0;
    EXPECT_EQ(1, upload(&empty, buffer, &count)) << "nothing fits in no room";
    EXPECT_EQ(count, 0u);
    count = sizeof buffer;
    EXPECT_EQ(0, upload(&empty, buffer, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(UploaderEncoderTest, AResumedRawUploadStartsAtTheOffset) {
    const std::string bytes = TestSupport::RandomBytes(5000, 23);
    const std::string path = File("resumed.bin", bytes);
    for (short format : {BINARY_FORMAT, TEXT_FORMAT}) {
        SCOPED_TRACE(format);
        Uploader uploader;
        Begin(uploader, path, format, kLineEndsUnchanged);
        ASSERT_EQ(0, uploader.set_resume_position(1000));
        // Setting the position already moves the state to the data fork, so the first step goes on
        // from there instead of starting the file at 0.
        EXPECT_EQ(uploader.upload_state, UploadStep::DataFork);
        EXPECT_EQ(Drain(uploader, {1024}), bytes.substr(1000));
    }

    // Positioned again after a first step.
    Uploader repositioned;
    Begin(repositioned, path, BINARY_FORMAT, kLineEndsUnchanged);
    char first[100];
    UInt64 count = sizeof first;
    ASSERT_EQ(1, upload(&repositioned, first, &count));
    // The offset counts from the start of the file, not from the 100 bytes already sent, so 904
    // bytes remain, in steps of 512 and 392.
    ASSERT_EQ(0, repositioned.set_resume_position(4096));
    EXPECT_EQ(Drain(repositioned, {512}), bytes.substr(4096));

    struct Refused {
        short format;
        short style;
    };
    // In these formats the stream sent is not the data fork byte for byte, because of headers,
    // encoding or converted line ends, so an offset in the stream names no matching place in the
    // file. The refusal must leave the uploader as it was, at the start and with no fork open.
    const Refused refused[] = {
        {MACBINARY_FORMAT, 0},   {MACBINARY_II_FORMAT, 0},     {BINHEX_FORMAT, 0},
        {APPLESINGLE_FORMAT, 0}, {TEXT_FORMAT, kLineEndsCRLF}, {TEXT_FORMAT, kLineEndsCR},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE("format " + std::to_string(r.format) + " style " + std::to_string(r.style));
        Uploader uploader;
        Begin(uploader, path, r.format, r.style);
        EXPECT_EQ(kUnreachableUploadErr, uploader.set_resume_position(1000));
        EXPECT_EQ(uploader.upload_state, UploadStep::Start);
        EXPECT_EQ(uploader.fork, 0);
    }
}

TEST_F(UploaderEncoderTest, ResetStartsTheFileAgainAndTheForkSizeIsTheDataFork) {
    const std::string bytes = TestSupport::RandomBytes(3000, 5);
    const std::string path = File("again.bin", bytes);
    Uploader uploader;
    Begin(uploader, path, BINARY_FORMAT, 0);
    EXPECT_EQ(uploader.get_data_fork_size(), 3000);
    char part[512];
    // 512 of the 3000 bytes leave the upload unfinished with its fork open, which gives reset
    // something to close. The full contents from the drain then show that it begins at the first
    // byte again.
    UInt64 count = sizeof part;
    ASSERT_EQ(1, upload(&uploader, part, &count));
    EXPECT_NE(uploader.fork, 0);
    uploader.reset();
    EXPECT_EQ(uploader.fork, 0);
    EXPECT_EQ(uploader.upload_state, UploadStep::Start);
    EXPECT_EQ(Drain(uploader, {2048}), bytes);
    uploader.close_file();
    EXPECT_EQ(uploader.fork, 0);

    std::remove(path.c_str());
    EXPECT_EQ(uploader.get_data_fork_size(), -1);
    // The completed upload has left the start state, so the reset is what makes the next step try
    // to open the file again, and the missing file shows there. The count must be cleared even
    // though the step failed.
    uploader.reset();
    count = sizeof part;
    EXPECT_EQ(fnfErr, upload(&uploader, part, &count)) << "a file gone before its first step";
    EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------------------------------------
// What has no encoder

TEST_F(UploaderEncoderTest, FormatsAndStatesWithoutEncoderAreReportedAsUnreachable) {
    const FSRef ref = RefOf(File("any", "data"));
    struct Case {
        short format;
        short style;
        SInt16 state;
        std::function<short(Uploader*, char*, UInt64*)> step;
        const char* transcript;
    };
    // The transcript names the function that refused, which shows the path taken: a text upload
    // with LF ends in text_upload, one with unchanged line ends in binary_upload. The last case
    // calls binary_upload directly instead of going through upload.
    const Case cases[] = {
        {MACHOST_FORMAT, 0, 0, upload, "upload() upload_format == 7, UNREACHABLE_ERR"},
        {MACBINARY_I_FORMAT, 0, 0, upload, "upload() upload_format == 8, UNREACHABLE_ERR"},
        {AUTOMATIC_FORMAT, 0, 0, upload, "upload() upload_format == 9, UNREACHABLE_ERR"},
        {0, 0, 0, upload, "upload() upload_format == 0, UNREACHABLE_ERR"},
        {15, 0, 0, upload, "upload() upload_format == 15, UNREACHABLE_ERR"},
        {TEXT_FORMAT, kLineEndsLF, 2, upload, "text_upload() upload_state == 2, UNREACHABLE_ERR"},
        {TEXT_FORMAT, kLineEndsUnchanged, 3, upload, "binary_upload() upload_state == 3, UNREACHABLE_ERR"},
        {BINARY_FORMAT, 0, -1, binary_upload, "binary_upload() upload_state == -1, UNREACHABLE_ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transcript);
        Uploader uploader;
        // The fields are set by hand because these combinations of format and state are not ones
        // that Begin is meant to produce. The file does exist, so the refusal cannot come from a
        // missing file.
        uploader.current_item = ref;
        uploader.upload_format = c.format;
        uploader.line_end_style = c.style;
        uploader.upload_state.Set(UploadStep(c.state));
        char buffer[64];
        UInt64 count = sizeof buffer;
        short result = 0;
        // The step runs inside TranscriptOf and hands its result out by reference, so result and
        // count are valid only after this line.
        EXPECT_THAT(TranscriptOf([&] { result = c.step(&uploader, buffer, &count); }),
                    HasSubstr(c.transcript));
        EXPECT_EQ(result, kUnreachableUploadErr);
        // The count went in as 64, so the zero shows that a refusal clears it and a caller does
        // not send an unfilled buffer.
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(uploader.fork, 0);
    }

    Uploader uploader;
    uploader.current_item = ref;
    uploader.upload_format = BINARY_FORMAT;
    // Repositioning works from the start and after a first step, as the resume test shows, but
    // state 2 belongs to neither. The function is called directly so that its own message can be
    // checked.
    uploader.upload_state.Set(UploadStep(2));
    short result = 0;
    EXPECT_THAT(TranscriptOf([&] { result = binary_upload_set_position(&uploader, 10); }),
                HasSubstr("binary_upload_set_position() upload_state == 2, UNREACHABLE_ERR"));
    EXPECT_EQ(result, kUnreachableUploadErr);
}

} // namespace
