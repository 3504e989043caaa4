// The text decoder: line ends made the preference's in every split of the stream, and BinHex 4.0
// found inside text and decoded (files of macutils' binhex and of Convert::BinHex), its CRCs
// checked, one-line files included.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/MacFileFormats.h"
#include "Application/Coders/TextDecoder.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Platform/MemoryManager.h"
#include "Utilities/utility.h"
#include "tests/Application/Coders/DecoderTestSupport.h"

namespace {

using Names = std::vector<std::string>;
using TestSupport::FindProgram;
using TestSupport::RandomBytes;

// --- A BinHex writer of the test's own, for streams the tools do not write (wrong CRCs) --------

std::string BinHexStream(const MacFileFixture& file) {
    // The length byte, the version zero and the eighteen bytes from type to resource size surround
    // the name, so the header takes 1 + name + 19 bytes. The wrong-CRC test computes its offsets
    // from this sum, so a field added here must be added there too.
    std::string header = std::string(1, char(file.name.size())) + file.name + '\0' + BigBytes(file.type, 4) +
                         BigBytes(file.creator, 4) + BigBytes(file.flags, 2) + BigBytes(file.data.size(), 4) +
                         BigBytes(file.resource.size(), 4);
    // Each CRC starts from 0 and covers its own part alone, stored high byte first. An empty fork
    // still gets its two CRC bytes, so the three CRCs are present in every stream.
    const auto crc = [](const std::string& bytes) {
        return BigBytes(calc_crc16(bytes.data(), bytes.size(), 0), 2);
    };
    return header + crc(header) + file.data + crc(file.data) + file.resource + crc(file.resource);
}

// The stream run-length escaped (no runs), in digits, in lines of 64 between the two colons.
std::string HqxText(const std::string& stream) {
    // The marker 0x90 introduces a run, so a literal one is written as 0x90 0x00. Escaping comes
    // before the digits are made, and the CRCs inside the stream were taken over the unescaped
    // bytes.
    std::string escaped;
    for (char byte : stream) {
        escaped += byte;
        if (UInt8(byte) == kRunLengthMarker)
            escaped += '\0';
    }
    std::string digits;
    // Eight bits go in and six come out, with held counting those not yet written. The byte 0x41
    // gives digit 16 from its top six bits and leaves 01 held. Older bits stay in the upper part
    // of bits, where the mask keeps them out of a digit.
    UInt32 bits = 0;
    int held = 0;
    for (char byte : escaped) {
        bits = bits << 8 | UInt8(byte);
        for (held += 8; held >= 6; held -= 6)
            digits += kBinHexAlphabet[(bits >> (held - 6)) & 0x3F];
    }
    // Two or four bits can remain; they are moved to the top of a last digit and filled with
    // zeros. After the single byte 0x41 the held 01 becomes 010000, digit 16 again.
    if (held > 0)
        digits += kBinHexAlphabet[(bits << (6 - held)) & 0x3F];
    std::string text = "(This file must be converted with BinHex 4.0)\n\n:";
    // The opening colon takes the first column, so the first line has 63 digits and the later ones
    // 64. The line end is written before the next digit, not after the 64th character, so digits
    // that end with a full line leave no empty line; the closing colon then follows on the same
    // line.
    size_t column = 1;
    for (char digit : digits) {
        if (column == 64) {
            text += '\n';
            column = 0;
        }
        text += digit;
        ++column;
    }
    return text + ":\n";
}

// Runs whole downloads through a real Downloader, after which the tests look at what is left in
// the folder and in mFinished.
class TextDecoderTest : public DecoderTest {
protected:
    // A text download of the stream in blocks of the pattern; the answer at the end.
    long Download(const std::string& remote, const std::string& stream, const std::vector<size_t>& pattern,
                  bool binhexExpected = false) {
        Downloader downloader;
        Begin(downloader, remote, false, binhexExpected);
        const long answer = Feed(downloader, stream, pattern);
        // A negative answer from Feed is a decoding error, and the files are then closed with the
        // second argument false; the CRC test finds them as .part files. The closing results are
        // checked here, so a caller whose close is expected to fail has to drive the Downloader
        // itself.
        if (answer >= 0) {
            EXPECT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
            EXPECT_EQ(noErr, downloader.end_command());
        } else {
            downloader.close_output_files(false, false, mFinished);
        }
        return answer;
    }
};

// --- Line ends ---------------------------------------------------------------------------------

TEST_F(TextDecoderTest, LineEndsBecomeThePreferencesInEverySplitOfTheStream) {
    const std::string longLine(300, 'x');
    struct Case {
        const char* label;
        std::string text;
        std::vector<size_t> blocks;
        short style;
        std::string expected;
    };
    // Styles 1, 2 and 3 are CR, LF and CR LF. With blocks of 3, "ab\r\ncd" arrives as "ab\r" and
    // "\ncd": the LF must be taken as the second half of the CR before it, while in "ab\rcd" that
    // same CR stands alone. A CR as the very last byte has no successor to settle it and must
    // still come out as one line end.
    const Case cases[] = {
        {"mixed to LF", "a\r\nb\rc\nd", {100}, 2, "a\nb\nc\nd"},
        {"mixed to CR LF", "a\r\nb\rc\nd", {100}, 3, "a\r\nb\r\nc\r\nd"},
        {"mixed to CR", "a\r\nb\rc\nd", {100}, 1, "a\rb\rc\rd"},
        {"CR LF split between blocks", "ab\r\ncd", {3}, 2, "ab\ncd"},
        {"CR LF split, to CR LF", "ab\r\ncd", {3}, 3, "ab\r\ncd"},
        {"CR at a block's end, then text", "ab\rcd", {3}, 2, "ab\ncd"},
        {"a byte a block", "l1\r\nl2\rl3\nl4", {1}, 3, "l1\r\nl2\r\nl3\r\nl4"},
        {"the last byte a lone CR", "x\r", {2}, 3, "x\r\n"},
        {"the last byte a lone CR, to LF", "x\r", {1}, 2, "x\n"},
        {"lines longer than a BinHex line, split",
         longLine + "\r\n" + longLine,
         {7, 100},
         2,
         longLine + "\n" + longLine},
        {"nothing", "", {1}, 3, ""},
    };
    for (bool search : {true, false}) {
        kBinHexType->SetAutoDecode(search);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.label << (search ? ", BinHex looked for" : ", no BinHex search"));
            // Every case saves under the same name, so each needs an empty folder for the file
            // list and the contents to be its own.
            NewFolder();
            NewLineStyle.Set(c.style);
            ASSERT_EQ(0, Download("notes.txt", c.text, c.blocks));
            EXPECT_EQ(Names{"notes.txt"}, Files());
            EXPECT_EQ(c.expected, TestSupport::ReadWholeFile(Path("notes.txt")));
        }
    }
}

TEST_F(TextDecoderTest, AFailedLineEndConversionIsReported) {
    NewLineStyle.Set(3);
    Downloader downloader;
    Begin(downloader, "notes.txt", false);
    // Every lone CR becomes two bytes: the converted text outgrows the largest block there is.
    const std::string text(4000, '\r');
    // The 4000 bytes of input fit under the limit of 4100, but the 8000 bytes after conversion do
    // not, so it is the conversion that runs out of room. The limit outlives the Downloader, so it
    // is put back right after the call, with no ASSERT between that could return early and leave
    // it set for later tests.
    const Size largest = Platform::SetLargestHandleSize(4100);
    const long answer = downloader.decode_block(reinterpret_cast<const UInt8*>(text.data()),
                                                long(text.size()), 0, false, mFinished);
    Platform::SetLargestHandleSize(largest);
    EXPECT_EQ(memFullErr, answer);
}

// --- BinHex pieces -----------------------------------------------------------------------------

TEST(TextDecoderRunLength, RunsDecodeAlsoWhenSplitBetweenCalls) {
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;
    };
    // The count includes the byte already written: 0x41 0x90 0x04 is four A's in all, and a count
    // of 1 adds nothing. After an escaped 0x90 a run repeats the 0x90 itself. Two runs in a row
    // add up, so A with counts 2 and 2 gives AAA. Strings with a zero byte are given their length,
    // or they would end at that zero.
    const Case cases[] = {
        {{"\x41\x90\x04"}, "AAAA"},
        {{std::string("\x90\x00", 2)}, "\x90"},
        {{std::string("\x41\x90\x00\x90\x03", 5)}, "\x41\x90\x90\x90"},
        {{"\x41\x90", "\x03"}, "AAA"},
        {{"\x41", "\x90", "\x02\x90\x02"}, "AAA"},
        {{"\x42\x90\x01"}, "B"},
    };
    for (const Case& c : cases) {
        OutletPtr sink;
        // One state serves all pieces of a case, because a marker at the end of a piece gets its
        // count, and the byte to repeat, from different calls.
        RLEState state{};
        for (const std::string& piece : c.pieces)
            ASSERT_EQ(noErr, rle90_decode(&state, reinterpret_cast<const UInt8*>(piece.data()),
                                          long(piece.size()), &sink));
        EXPECT_EQ(c.expected, std::string(reinterpret_cast<const char*>(sink.Data()), sink.Length()));
    }
}

TEST(TextDecoderLines, BinHexLinesAreToldFromText) {
    const std::string digits63(63, 'A');
    const std::string hqx = HqxText(BinHexStream({"x", "abc", "de"}));
    // The stream for this small file is 32 bytes, 43 digits when nothing needs escaping, so
    // everything from the first colon to the closing one stands on a single line.
    const std::string oneLine = hqx.substr(hqx.find(':'));
    std::string badCRC = oneLine;
    // This digit falls inside the header, whose CRC is left as it was. Choosing between A and B
    // changes the digit whatever it was and keeps it in the alphabet, so the line still looks like
    // BinHex and just the CRC can tell it from text.
    badCRC[10] = badCRC[10] == 'A' ? 'B' : 'A';
    struct Case {
        const char* label;
        std::string line;
        bool within;
        long lineLength;
        bool binHex;
    };
    // The expected length counts the line end: 64 characters and LF make 65, with CR LF 66.
    // Outside BinHex a line must open with a colon and be full; inside, it must be full or hold
    // the closing colon, after which blanks and a full stop are accepted but an x is not. The
    // letter o is absent from the BinHex alphabet, so that line fails on its digit although its
    // length is right.
    const Case cases[] = {
        {"a first line", ":" + digits63 + "\n", false, 65, true},
        {"a first line, CR LF", ":" + digits63 + "\r\n", false, 66, true},
        {"a first line one short", ":" + digits63.substr(1) + "\n", false, 65, false},
        {"no colon outside BinHex", "A" + digits63 + "\n", false, 65, false},
        {"a full line inside", "A" + digits63 + "\n", true, 65, true},
        {"62 digits inside", std::string(62, 'A') + "\n", true, 65, false},
        {"the last line", "AAAA:  .\n", true, 65, true},
        {"the last line, other bytes after", "AAAA: x\n", true, 65, false},
        {"text", "Hello, world\n", true, 65, false},
        {"a byte that is no digit", ":" + digits63.substr(1) + "o\n", false, 65, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.binHex, is_binhex_line(reinterpret_cast<const UInt8*>(c.line.data()), long(c.line.size()),
                                           c.within, c.lineLength))
            << c.label;
    const auto oneLiner = [](const std::string& line) {
        return is_one_line_binhex(reinterpret_cast<const UInt8*>(line.data()), long(line.size()));
    };
    EXPECT_TRUE(oneLiner(oneLine)) << oneLine;
    EXPECT_FALSE(oneLiner(badCRC)) << "a wrong CRC is text";
    // Both characters between these colons are BinHex digits, so colons and alphabet alone would
    // accept it.
    EXPECT_FALSE(oneLiner(":-):\n")) << "a smiley is text";
    EXPECT_FALSE(oneLiner(":" + digits63 + "\n")) << "no closing colon";
}

// --- BinHex of other programs --------------------------------------------------------------------

MacFileFixture SampleFile() {
    // Runs of zeros and 0x90 bytes, which the encoders compress and escape.
    std::string data = RandomBytes(2500, 21) + std::string(300, '\0') + std::string(5, '\x90') + "end";
    // A run's count is one byte, so the 300 zeros of the data fork cannot be written as a single
    // run. The resource fork ends in a run of the marker itself, which needs both an escape and a
    // count.
    return MacFileFixture{"Read Me", data, RandomBytes(700, 22) + std::string(40, '\x90')};
}

// Pairs an encoder with the check that its programs are installed; the tests ask available before
// they call encode.
struct Encoder {
    const char* label;
    std::string (*encode)(const MacFileFixture&);
    bool (*available)();
};

// One of the two programs missing counts as macutils not being installed.
bool HaveMacutils() {
    return !FindProgram("binhex").empty() && !FindProgram("hexbin").empty();
}

const Encoder kEncoders[] = {
    {"macutils' binhex", MacutilsBinHex, HaveMacutils},
    {"Convert::BinHex", PerlBinHex, HavePerlBinHex},
};

TEST_F(TextDecoderTest, BinHexOfOtherProgramsDecodesIntoTheSameFile) {
    const MacFileFixture file = SampleFile();
    // Counts the encoders that ran, so that the test passes with one of them installed and is
    // reported as skipped when there is none.
    int encoders = 0;
    for (const Encoder& encoder : kEncoders) {
        if (!encoder.available()) {
            std::cout << "[ SKIPPED  ] " << encoder.label
                      << " is not installed (macutils, libconvert-binhex-perl)\n";
            continue;
        }
        ++encoders;
        const std::string hqx = encoder.encode(file);
        // The style is the user's preference and served is what the stream arrives with. Neither
        // may alter a byte of the forks, so all 36 combinations for an encoder must give the same
        // file. The blocks go from everything at once down to single bytes, with 65 and 7 moving
        // the cuts about within the lines.
        for (short style : {1, 2, 3})
            for (short served : {1, 2, 3})
                for (const std::vector<size_t>& blocks :
                     std::vector<std::vector<size_t>>{{100000}, {1}, {65, 7}, {1000}}) {
                    SCOPED_TRACE(testing::Message()
                                 << encoder.label << ", style " << style << ", served with " << served
                                 << ", blocks of " << blocks[0]);
                    NewFolder();
                    NewLineStyle.Set(style);
                    ASSERT_EQ(0, Download("sample.hqx", WithLineEnds(hqx, served), blocks, true));
                    EXPECT_EQ(Names{"Read Me"}, Files()) << "only the decoded file";
                    ExpectDecodedFile(Path("Read Me"), file);
                    EXPECT_EQ(1u, mFinished.size());
                }
    }
    if (encoders == 0)
        GTEST_SKIP() << "neither macutils nor Convert::BinHex is installed";
}

TEST_F(TextDecoderTest, TextAroundBinHexGoesToTheTextFile) {
    const MacFileFixture first{"First", RandomBytes(500, 1), RandomBytes(100, 2)};
    const MacFileFixture second{"Second", RandomBytes(90, 3), ""};
    // Each HqxText brings its own introduction line, which lies outside the colons and so counts
    // as text, just like the sentence in the middle. The second file has an empty resource fork,
    // so its end must be found without any fork bytes.
    const std::string stream =
        HqxText(BinHexStream(first)) + "Between the two.\n" + HqxText(BinHexStream(second));
    for (bool expected : {false, true}) {
        SCOPED_TRACE(expected ? "BinHex expected" : "BinHex not expected");
        NewFolder();
        ASSERT_EQ(0, Download("both.txt", stream, {333}, expected));
        ExpectDecodedFile(Path("First"), first);
        ExpectDecodedFile(Path("Second"), second);
        if (expected) {
            EXPECT_EQ((Names{"First", "Second"}), Files()) << "no text file";
        } else {
            EXPECT_EQ((Names{"First", "Second", "both.txt"}), Files());
            EXPECT_EQ("(This file must be converted with BinHex 4.0)\n\nBetween the two.\n"
                      "(This file must be converted with BinHex 4.0)\n\n",
                      TestSupport::ReadWholeFile(Path("both.txt")));
        }
    }
}

// A download that should hold BinHex and holds none (or nothing at all) is kept as it came, line
// ends and all, under its own name, and the end says it could not be decoded. The file is not
// handed on for decoding or opening.
TEST_F(TextDecoderTest, ADownloadExpectedToHoldBinHexThatHoldsNoneIsKeptAsItCame) {
    for (const std::string& stream :
         {std::string("Not BinHex at all.\r\nJust text\rand more\n"),
          std::string("(This file must be converted with BinHex 4.0)\n\n"), std::string()}) {
        SCOPED_TRACE(stream);
        NewFolder();
        Downloader downloader;
        Begin(downloader, "notes.hqx", false, true);
        // That no BinHex is there can be known only once the stream has ended, so feeding must
        // succeed and the error comes from the close. The command itself still ends without one.
        ASSERT_GE(Feed(downloader, stream, {7}), 0);
        EXPECT_EQ(kNoBinHexInsideErr, downloader.close_output_files(false, true, mFinished));
        EXPECT_EQ(noErr, downloader.end_command());
        EXPECT_EQ(Names{"notes.hqx"}, Files());
        EXPECT_EQ(stream, TestSupport::ReadWholeFile(Path("notes.hqx")));
    }
}

TEST_F(TextDecoderTest, AOneLineBinHexFileIsDecoded) {
    const MacFileFixture tiny{"Tiny", "abc", "de"};
    std::vector<std::pair<std::string, std::string>> streams = {
        {"the test's writer", HqxText(BinHexStream(tiny))}};
    // Encoders that are not installed are left out without a skip, since the test's own writer
    // gives at least one stream.
    for (const Encoder& encoder : kEncoders)
        if (encoder.available())
            streams.emplace_back(encoder.label, encoder.encode(tiny));
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.first);
        const size_t colon = stream.second.find(':');
        ASSERT_NE(std::string::npos, colon);
        // The distance is the length of the line with its opening colon; for the test's writer
        // that is 49 characters, if nothing is escaped. A missing line end makes the difference
        // huge, so that fails here as well.
        ASSERT_LT(stream.second.find('\n', colon) - colon, 64u) << "the BinHex is one short line";
        for (bool atTheEnd : {false, true}) {
            NewFolder();
            // Also as the very last line, without a line end.
            const std::string text =
                atTheEnd ? stream.second.substr(0, stream.second.find_last_not_of('\n') + 1) : stream.second;
            // Blocks of 40 cut the short line too: in the test writer's stream it starts at offset
            // 47, so the block boundary at 80 falls inside it and the decoder must join the halves
            // before it can judge the line.
            ASSERT_EQ(0, Download("tiny.hqx", text, {40}, true));
            EXPECT_EQ(Names{"Tiny"}, Files());
            ExpectDecodedFile(Path("Tiny"), tiny);
        }
    }
}

// The BinHex decoder's steps are traced as they change: header, lengths, the two forks, the end.
TEST_F(TextDecoderTest, TheBinHexDecodersStepsAreTraced) {
    const MacFileFixture file{"Traced", RandomBytes(600, 7), RandomBytes(120, 8)};
    // The trace has to exist before the download starts, or the first step would be missed.
    DecoderStepTrace trace;
    ASSERT_EQ(0, Download("traced.hqx", HqxText(BinHexStream(file)), {200}, true));
    // The whole list is compared, so a repeated step fails the test as well. The data fork alone
    // fills several blocks of 200, yet entering it may be traced just once.
    EXPECT_EQ((Names{"decoder.binhex [ExpectingHeader] -> [ExpectingLengths]",
                     "decoder.binhex [ExpectingLengths] -> [InDataFork]",
                     "decoder.binhex [InDataFork] -> [InResourceFork]",
                     "decoder.binhex [InResourceFork] -> [FileComplete]"}),
              trace.steps);
}

TEST_F(TextDecoderTest, AWrongCRCFailsAndLeavesNoCompleteFile) {
    const MacFileFixture file{"Broken", RandomBytes(1000, 5), RandomBytes(300, 6)};
    const std::string stream = BinHexStream(file);
    // For the name Broken the header ends at 1 + 6 + 19 = 26. Two CRC bytes and 1000 data bytes
    // later the data CRC is at 1028, and the resource CRC is at 1028 + 2 + 300 = 1330.
    const size_t headerCRC = 1 + file.name.size() + 19;
    const size_t dataCRC = headerCRC + 2 + file.data.size();
    const size_t resourceCRC = dataCRC + 2 + file.resource.size();
    const UInt16 crcs[] = {calc_crc16(stream.data(), headerCRC, 0),
                           calc_crc16(file.data.data(), file.data.size(), 0),
                           calc_crc16(file.resource.data(), file.resource.size(), 0)};
    struct Case {
        const char* part;
        size_t offset;
    };
    const Case cases[] = {{"header", headerCRC}, {"data fork", dataCRC}, {"rsrc fork", resourceCRC}};
    // The index picks a case and its sound CRC together, so cases and crcs must keep the same
    // order.
    for (size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.part);
        NewFolder();
        std::string broken = stream;
        // The second byte is the low one, so the stored CRC becomes the sound value with its last
        // bit flipped. The change is made before HqxText, so the escaping stays right even if the
        // new byte happens to be 0x90.
        broken[c.offset + 1] = char(broken[c.offset + 1] ^ 0x01);
        long answer = 0;
        const std::string transcript =
            TranscriptOf([&] { answer = Download("broken.hqx", HqxText(broken), {200}, true); });
        EXPECT_EQ(kBinHexCRCErr, answer);
        // The first number in the message is the CRC computed from the bytes, which are intact,
        // and the second is the altered one read from the stream.
        char line[100];
        // The transcript window ends its lines with CR.
        snprintf(line, sizeof line, "Binhex %s CRC is %x, should be %x\r", c.part, unsigned(crcs[i]),
                 unsigned(crcs[i] ^ 0x01));
        EXPECT_NE(std::string::npos, transcript.find(line)) << transcript;
        // The decoded file's part, and the bytes as they came, which a BinHex download keeps beside.
        EXPECT_EQ((Names{"Broken.part", "broken.hqx.part"}), Files()) << "only the partial files";
        EXPECT_TRUE(mFinished.empty());
    }
}

} // namespace
