// The MacBinary III, BinHex 4.0 and AppleSingle upload encoders, checked against decoders that
// are not this system's: macutils' macsave and hexbin (skipped when they are not installed), a
// reader of AppleSingle written here from its published layout, and a BinHex character decoder
// and CRC of the tests' own. Fixture files get their forks and Finder information through the
// fork layer, as the encoders read them.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/Uploader.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Protocols/StepMachine.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/MacTime.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::RandomBytes;
using TestSupport::ReadWholeFile;
using TestSupport::WriteWholeFile;

// The value fits an unsigned 32-bit date field but not a signed one, which ends at 2147483647, so
// the checks cast to UInt32 before comparing.
constexpr SInt64 kModified = 3800000000; // 2024-05-31, seconds since 1904
// AppleSingle dates count from 2000, while the Finder and MacBinary count from 1904. Subtracting
// this turns kModified into 3800000000 - 3029529600 = 770470400.
constexpr SInt64 kSecondsFrom1904To2000 = 3029529600;
// The blank line belongs to the preamble: the opening ':' must follow the second line end
// directly. There is no ':' in this text, and BinHexBytes relies on that to find the start.
const std::string kPreamble = "(This file must be converted with BinHex 4.0)\r\n\r\n";
// A character's position is its six-bit value, from '!' for 0 to 'r' for 63. Reordering the string
// would break BinHexBytes, which looks values up by position.
const std::string kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// --- Independent pieces ------------------------------------------------------------------------

// CRC-16/XMODEM, bit by bit.
UInt16 Crc16(const std::string& bytes) {
    // Starting from zero makes the CRC of no bytes 0, which is why the tests expect two zero bytes
    // after an empty BinHex fork.
    UInt16 crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= UInt16(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = UInt16(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Reads an unsigned big-endian number of up to four bytes; 01 02 with width 2 gives 258. The
// access through at() throws on an offset past the end instead of reading stray memory, so callers
// check sizes first.
UInt32 Big(const std::string& bytes, size_t offset, size_t width) {
    UInt32 value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value << 8 | UInt8(bytes.at(offset + i));
    return value;
}

// Writes the low width bytes of the value, highest first, and drops the rest: 0x00002140 with
// width 2 gives 21 40. Negative coordinates are cast to UInt16 by the callers, so -12 becomes FF
// F4.
std::string BigBytes(UInt32 value, size_t width) {
    std::string bytes;
    for (size_t i = width; i-- > 0;)
        bytes += char(value >> (8 * i));
    return bytes;
}

// BinHex's escape of the run-length marker: 0x90 becomes 0x90 0x00.
std::string EscapeMarkers(const std::string& bytes) {
    std::string escaped;
    for (char byte : bytes) {
        escaped += byte;
        // The cast matters where char is signed: the byte 0x90 would then be -112 and never equal
        // the marker.
        if (UInt8(byte) == 0x90)
            escaped += '\0';
    }
    return escaped;
}

// A BinHex header with its CRC.
std::string BinHexHeader(const std::string& name, const std::string& typeAndCreator, UInt16 flags,
                         UInt32 dataLength, UInt32 resourceLength) {
    // The '\0' after the name is appended as a single character, so it stays in the string as the
    // version byte. For "Empty" this makes 1 + 5 + 1 + 8 + 2 + 4 + 4 = 25 bytes, and 27 with the
    // CRC.
    std::string header = char(name.size()) + name + '\0' + typeAndCreator + BigBytes(flags, 2) +
                         BigBytes(dataLength, 4) + BigBytes(resourceLength, 4);
    // The CRC covers the header as it is before escaping. Callers run EscapeMarkers over the
    // result, because a length, a flag byte or the CRC itself may contain 0x90.
    return header + BigBytes(Crc16(header), 2);
}

// The outer remainder keeps a full block from gaining another one: 129 bytes get 127 zeros, while
// 0 and 128 bytes get none.
std::string RoundUpTo128(const std::string& bytes) {
    return bytes + std::string((128 - bytes.size() % 128) % 128, '\0');
}

// The bytes a BinHex text carries before run-length expansion: the characters from the opening
// ':' to the closing one, line ends skipped, six bits each; incomplete bits at the end dropped.
std::string BinHexBytes(const std::string& text) {
    // The first two colons delimit the text, since ':' is not in the alphabet. If there is none,
    // open + 1 wraps to 0 and the second search fails as well, so the check below covers both.
    const size_t open = text.find(":");
    const size_t close = text.find(":", open + 1);
    if (open == std::string::npos || close == std::string::npos)
        return "(no BinHex text)";
    // The error returns are readable strings rather than test failures: they match no expected
    // bytes, so the caller's comparison fails and shows the reason.
    std::string bytes;
    unsigned accumulator = 0;
    int bits = 0;
    for (size_t i = open + 1; i < close; ++i) {
        if (text[i] == '\r' || text[i] == '\n')
            continue;
        const size_t value = kAlphabet.find(text[i]);
        if (value == std::string::npos)
            return "(bad character)";
        // At most six bits are left over when a character arrives, so twelve bits hold all that is
        // still needed. Values 1 and 2 make 0x042: the byte 0x04 goes out and four bits wait for
        // the next character.
        accumulator = (accumulator << 6 | unsigned(value)) & 0xFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += char(accumulator >> bits);
        }
    }
    return bytes;
}

// An AppleSingle file, read by its published layout: the entries by id, in the order of the
// descriptors.
struct AppleSingleFile {
    // Both vectors keep the order of the descriptors, index for index, which the map loses by
    // sorting on the id. The layout checks walk the vectors and use the map for the contents.
    std::vector<UInt32> ids;
    std::vector<UInt32> offsets;
    std::map<UInt32, std::string> entries;
};

::testing::AssertionResult ParseAppleSingle(const std::string& bytes, AppleSingleFile& file) {
    // The fixed header is 4 bytes of magic number, 4 of version, 16 of filler and 2 for the number
    // of entries.
    if (bytes.size() < 26)
        return ::testing::AssertionFailure() << "shorter than a header";
    if (Big(bytes, 0, 4) != 0x00051600 || Big(bytes, 4, 4) != 0x00020000)
        return ::testing::AssertionFailure() << "not AppleSingle version 2";
    if (bytes.substr(8, 16) != std::string(16, '\0'))
        return ::testing::AssertionFailure() << "filler is not zero";
    const size_t count = Big(bytes, 24, 2);
    // Each descriptor takes 12 bytes: id, offset and length. This has to come before the loop,
    // where Big would throw on a truncated table instead of giving a test failure.
    if (bytes.size() < 26 + 12 * count)
        return ::testing::AssertionFailure() << "descriptors cut off";
    for (size_t i = 0; i < count; ++i) {
        const UInt32 id = Big(bytes, 26 + 12 * i, 4), offset = Big(bytes, 30 + 12 * i, 4),
                     length = Big(bytes, 34 + 12 * i, 4);
        // The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFFFF with length 1 would wrap
        // to 0 and pass.
        if (UInt64(offset) + length > bytes.size())
            return ::testing::AssertionFailure() << "entry " << id << " beyond the end";
        // A repeated id would overwrite the earlier entry in the map and hide it from the tests,
        // so it is an error here.
        if (file.entries.count(id))
            return ::testing::AssertionFailure() << "entry " << id << " twice";
        file.ids.push_back(id);
        file.offsets.push_back(offset);
        file.entries[id] = bytes.substr(offset, length);
    }
    return ::testing::AssertionSuccess();
}

using TestSupport::FindProgram;

// --- Fixtures ----------------------------------------------------------------------------------

struct MacFile {
    // The tests fill these fields by position, so a new field belongs at the end and the order
    // must not change. Fields left out take the defaults below, a plain text file with no flags at
    // the origin.
    std::string name;
    std::string data;
    std::string resource;
    OSType type = MakeFourCharCode("TEXT");
    OSType creator = MakeFourCharCode("ttxt");
    UInt16 flags = 0;
    UInt16 extendedFlags = 0;
    SInt16 vertical = 0;
    SInt16 horizontal = 0;
};

// The file with its forks and Finder information, made through the fork layer.
FSRef MakeFile(const std::string& folder, const MacFile& file) {
    const std::string path = folder + "/" + file.name;
    WriteWholeFile(path, file.data);
    const FSRef ref = RefOf(path);
    // An empty resource fork is not opened at all, so such fixtures test files that were never
    // given one.
    if (!file.resource.empty()) {
        FSIORefNum fork = 0;
        EXPECT_EQ(noErr, open_fork(&ref, true, fsWrPerm, &fork));
        // write_fork takes the count through a pointer, so the size needs a variable of its own.
        long count = long(file.resource.size());
        EXPECT_EQ(noErr, write_fork(fork, &count, file.resource.data()));
        EXPECT_EQ(noErr, close_fork(fork));
    }
    FSCatalogInfo info{};
    // The inner braces are the icon's position, vertical before horizontal, and the last 0 is the
    // folder. The structure is then copied as raw bytes into the catalog record.
    const FileInfo finder{file.type, file.creator, file.flags, {file.vertical, file.horizontal}, 0};
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    // The extended flags are the two bytes at offset 8 of the second 16-byte half, so they show up
    // at offset 24 of the 32-byte AppleSingle entry. They are stored high byte first: 0x0184
    // becomes 01 84.
    info.extFinderInfo[8] = UInt8(file.extendedFlags >> 8);
    info.extFinderInfo[9] = UInt8(file.extendedFlags);
    EXPECT_EQ(noErr, FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info));
    // The date is set last, because writing the file earlier gives it the current time.
    EXPECT_EQ(noErr, set_mod_date(&ref, kModified));
    return ref;
}

// A sidecar as other systems write it, with a comment entry: Finder information, the comment,
// then the resource fork.
FSRef MakeFileWithComment(const std::string& folder, const MacFile& file, const std::string& comment) {
    const std::string path = folder + "/" + file.name;
    WriteWholeFile(path, file.data);
    // The pieces add up to the 32 bytes declared in the descriptor: 14 up to the position, 2 for
    // the folder, 8 reserved, 2 of extended flags and 6 more zeros.
    std::string finder = BigBytes(file.type, 4) + BigBytes(file.creator, 4) + BigBytes(file.flags, 2) +
                         BigBytes(UInt16(file.vertical), 2) + BigBytes(UInt16(file.horizontal), 2) +
                         std::string(2 + 8, '\0') + BigBytes(file.extendedFlags, 2) + std::string(6, '\0');
    // Three descriptors end at 26 + 36 = 62, where the Finder information starts. The comment
    // follows at 94, and the resource fork directly after it: a comment of 22 bytes puts the fork
    // at 116.
    const UInt32 infoOffset = 26 + 3 * 12, commentOffset = infoOffset + 32,
                 forkOffset = commentOffset + UInt32(comment.size());
    // The magic number ends in 07, which marks AppleDouble, not the 00 of AppleSingle: the data
    // fork is no entry here but stays in the file itself. The ids are 9 for Finder information, 4
    // for the comment and 2 for the resource fork.
    std::string sidecar = BigBytes(0x00051607, 4) + BigBytes(0x00020000, 4) + std::string(16, '\0') +
                          BigBytes(3, 2) + BigBytes(9, 4) + BigBytes(infoOffset, 4) + BigBytes(32, 4) +
                          BigBytes(4, 4) + BigBytes(commentOffset, 4) + BigBytes(UInt32(comment.size()), 4) +
                          BigBytes(2, 4) + BigBytes(forkOffset, 4) +
                          BigBytes(UInt32(file.resource.size()), 4);
    sidecar += finder + comment + file.resource;
    // The sidecar is found by its name, "._" before the file's own, in the same folder.
    WriteWholeFile(folder + "/._" + file.name, sidecar);
    const FSRef ref = RefOf(path);
    EXPECT_EQ(noErr, set_mod_date(&ref, kModified));
    return ref;
}

// The fixtures set no creation date, so the tests read back what the system gives and compare the
// headers with that. The result counts seconds from 1904.
SInt64 CreationDate(const FSRef& file) {
    FSCatalogInfo info;
    EXPECT_EQ(noErr, FSGetCatalogInfo(&file, kFSCatInfoCreateDate, &info, nullptr, nullptr, nullptr));
    return UTCDateTimeToMacSeconds(info.createDate);
}

// The count goes in as the buffer's capacity and comes out as the bytes produced. A negative
// result is an error, 0 means the file is complete, and a positive one asks for another call.
typedef short (*Encoder)(Uploader*, char*, UInt64*);

// Any format other than the two named falls to AppleSingle, here and in FormatName, so a new
// format needs a case in both.
Encoder EncoderFor(short format) {
    switch (format) {
    case MACBINARY_FORMAT:
        return macbin_upload;
    case BINHEX_FORMAT:
        return binhex_upload;
    default:
        return appsingle_upload;
    }
}

const char* FormatName(short format) {
    switch (format) {
    case MACBINARY_FORMAT:
        return "MacBinary";
    case BINHEX_FORMAT:
        return "BinHex";
    default:
        return "AppleSingle";
    }
}

// Runs the encoder to the end, the capacities of the steps cycling through the list. Every step
// must stay within its capacity (bytes after it are watched) and the steps must get on.
std::string Encode(const FSRef& file, short format, const std::vector<UInt64>& capacities) {
    // The buffer is this much longer than the capacity told to the encoder. The extra bytes keep
    // the fill value unless a step writes past its limit.
    constexpr size_t kGuard = 64;
    Uploader uploader;
    uploader.current_item = file;
    uploader.upload_format = format;
    uploader.upload_state.Reset();
    const Encoder encoder = EncoderFor(format);
    std::string produced;
    size_t idle = 0;
    for (size_t step = 0;; ++step) {
        // With the list {200, 3} the steps get 200, 3, 200, 3 and so on. The list must not be
        // empty, or the remainder would divide by zero.
        const UInt64 capacity = capacities[step % capacities.size()];
        std::vector<char> buffer(capacity + kGuard, char(0xA5));
        UInt64 count = capacity;
        const short result = encoder(&uploader, buffer.data(), &count);
        if (result < 0) {
            ADD_FAILURE() << FormatName(format) << " step " << step << " failed with " << result;
            break;
        }
        // These are EXPECT checks because ASSERT needs a function returning void, so the loop goes
        // on after a failure.
        EXPECT_LE(count, capacity) << "step " << step;
        EXPECT_EQ(std::string(kGuard, char(0xA5)), std::string(buffer.data() + capacity, kGuard))
            << FormatName(format) << " wrote beyond the capacity " << capacity << " at step " << step;
        // The smaller of the two is taken because a count above the capacity has only been
        // reported so far, and copying that many bytes could read past the buffer.
        produced.append(buffer.data(), size_t(std::min(count, capacity)));
        if (result == 0)
            break;
        // A step may produce nothing when its buffer is too small, so only an unbroken row of such
        // steps counts as being stuck. A list of six capacities allows ten in a row, enough for
        // each size to have its turn, and the eleventh ends the loop.
        idle = count == 0 ? idle + 1 : 0;
        if (idle > capacities.size() + 4) {
            ADD_FAILURE() << FormatName(format) << " makes no progress at step " << step;
            break;
        }
    }
    // Zero stands for no open fork. This is checked after a failed step too, so an encoder must
    // close its fork on errors as well as at the end.
    EXPECT_EQ(0, uploader.fork) << "a fork is left open";
    return produced;
}

// One mebibyte is far more than any fixture needs, so the capacity never limits a step and the
// result serves as the reference for runs with small buffers.
std::string Encode(const FSRef& file, short format) {
    return Encode(file, format, {1 << 20});
}

class UploadMacEncodersTest : public testing::Test {
protected:
    // The folder is made anew for each test, so fixtures with equal names in different tests do
    // not meet.
    void SetUp() override { mFolder = TestSupport::MakeTemporaryFolder("upload-mac"); }

    std::string mFolder;
};

// --- Independent decoders ----------------------------------------------------------------------

struct RoundTripCase {
    const char* label;
    MacFile file;
    // It differs from file.name when that is not ASCII: the é of "Café.txt" takes two bytes in
    // UTF-8 but is the single byte 0x8E in Mac Roman.
    std::string macName; // the name as the header carries it
};

std::vector<RoundTripCase> RoundTripCases() {
    std::string runs = RandomBytes(3000, 7);
    // Five markers in a row land within the first 777 bytes, so the resource fork of the case, cut
    // from the same bytes, holds them too.
    runs.replace(100, 5, "\x90\x90\x90\x90\x90");
    // The length is given because the literal starts with a zero byte and would otherwise count as
    // empty. The marker between zeros tells an escape from a real zero: 00 90 00 has to be sent as
    // 00 90 00 00.
    runs.replace(2000, 3, "\0\x90\0", 3);
    // The sizes cover both sides of MacBinary's padding: 129 bytes need 127 zeros, while forks of
    // 512 and 128 bytes need none. The other cases leave out one fork or both.
    return {
        {"both forks",
         {"Read Me", RandomBytes(1000, 1), RandomBytes(300, 2), MakeFourCharCode("TEXT"),
          MakeFourCharCode("ttxt")},
         "Read Me"},
        {"empty", {"Empty", "", "", MakeFourCharCode("BINA"), MakeFourCharCode("prog")}, "Empty"},
        {"data fork only",
         {"data.bin", RandomBytes(5000, 3), "", MakeFourCharCode("BINA"), MakeFourCharCode("hDmp")},
         "data.bin"},
        {"resource fork only",
         {"Icon file", "", RandomBytes(129, 4), MakeFourCharCode("rsrc"), MakeFourCharCode("RSED")},
         "Icon file"},
        {"0x90 bytes",
         {"runs", runs, runs.substr(0, 777), MakeFourCharCode("DATA"), MakeFourCharCode("run!")},
         "runs"},
        {"block-sized forks",
         {"blocks", RandomBytes(512, 5), RandomBytes(128, 6), MakeFourCharCode("BLK "),
          MakeFourCharCode("blk ")},
         "blocks"},
        {"Roman name",
         {"Café.txt", "coffee", "beans", MakeFourCharCode("TEXT"), MakeFourCharCode("R*ch")},
         "Caf\x8e.txt"},
    };
}

class UploadMacDecoders : public UploadMacEncodersTest {
protected:
    // Runs the macutils program in a new folder on the encoded file (decoded into name.info,
    // name.data and name.rsrc) and checks what it wrote.
    void Decode(const std::string& program, const std::string& options, const std::string& encoded,
                const RoundTripCase& c) {
        // A folder for each call keeps the search for the .info file below from finding the result
        // of an earlier case.
        const std::string folder = TestSupport::MakeTemporaryFolder(program);
        const std::string input = folder + "/input";
        WriteWholeFile(input, encoded);
        int status = 0;
        // A shell is needed for the change of folder and the redirected input, as the programs
        // write into the current folder.
        const std::string output = TestSupport::RunProgram(
            {"sh", "-c", "cd '" + folder + "' && " + program + " -3 " + options + " < input"}, "", &status);
        ASSERT_EQ(0, status) << output;
        std::string base;
        // The decoder names its output after the name in the header and may alter it, so the file
        // is found by its ending. The length test passes over an entry that is nothing but
        // ".info".
        for (const std::string& entry : TestSupport::FolderEntries(folder))
            if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, ".info") == 0)
                base = folder + "/" + entry.substr(0, entry.size() - 5);
        ASSERT_FALSE(base.empty()) << program << " wrote no file: " << output;
        const std::string info = ReadWholeFile(base + ".info");
        // The checks after this index fixed positions of the header, so a short file has to stop
        // the function here.
        ASSERT_GE(info.size(), 128u);
        // The .info file is laid out like a MacBinary header: the length of the name in byte 1,
        // the name from byte 2, and type and creator from byte 65.
        EXPECT_EQ(c.macName, info.substr(2, UInt8(info[1])));
        EXPECT_EQ(BigBytes(c.file.type, 4) + BigBytes(c.file.creator, 4), info.substr(65, 8));
        // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary bytes.
        EXPECT_TRUE(ReadWholeFile(base + ".data") == c.file.data) << "data fork differs";
        EXPECT_TRUE(ReadWholeFile(base + ".rsrc") == c.file.resource) << "resource fork differs";
    }
};

TEST_F(UploadMacDecoders, MacsaveRestoresMacBinaryFiles) {
    if (FindProgram("macsave").empty())
        GTEST_SKIP() << "macsave (Debian's macutils) is not installed";
    for (const RoundTripCase& c : RoundTripCases()) {
        SCOPED_TRACE(c.label);
        const FSRef file = MakeFile(mFolder, c.file);
        Decode("macsave", "", Encode(file, MACBINARY_FORMAT), c);
    }
}

TEST_F(UploadMacDecoders, HexbinRestoresBinHexFiles) {
    if (FindProgram("hexbin").empty())
        GTEST_SKIP() << "hexbin (Debian's macutils) is not installed";
    std::vector<RoundTripCase> cases = RoundTripCases();
    // A data fork whose characters fill the last line, so that the closing ':' is alone on one.
    for (size_t size = 0; size < 200; ++size) {
        const MacFile file{"alone " + std::to_string(size), std::string(size, 'a'), ""};
        const std::string text = Encode(MakeFile(mFolder, file), BINHEX_FORMAT);
        // The last five characters must be a line end, the lone ':' and the final line end.
        if (text.compare(text.size() - 5, 5, "\r\n:\r\n") == 0) {
            cases.push_back({"closing ':' on a line of its own", file, file.name});
            break;
        }
    }
    // Fails if no size below 200 gave such a text; otherwise the special case would drop out
    // unnoticed.
    ASSERT_EQ(RoundTripCases().size() + 1, cases.size());
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.label);
        const FSRef file = MakeFile(mFolder, c.file);
        Decode("hexbin", "", Encode(file, BINHEX_FORMAT), c);
    }
}

TEST_F(UploadMacEncodersTest, AppleSingleHoldsEveryEntryOfTheFile) {
    const MacFile fixture{"Notes",
                          RandomBytes(2000, 8),
                          RandomBytes(700, 9),
                          MakeFourCharCode("TEXT"),
                          MakeFourCharCode("ttxt"),
                          0x2140,
                          0x0084,
                          -12,
                          345};
    struct Case {
        const char* label;
        std::string comment;
        // True builds the sidecar byte by byte with MakeFileWithComment; false leaves it to the
        // fork layer, which is given no comment.
        bool hand;
    };
    const Case cases[] = {
        {"sidecar of the fork layer", "", false},
        {"sidecar with a comment", "What the Finder showed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MacFile file = fixture;
        // Different names keep the second file away from the first one's sidecar.
        file.name += c.hand ? " 2" : " 1";
        const FSRef ref = c.hand ? MakeFileWithComment(mFolder, file, c.comment) : MakeFile(mFolder, file);
        const std::string encoded = Encode(ref, APPLESINGLE_FORMAT);
        AppleSingleFile parsed;
        ASSERT_TRUE(ParseAppleSingle(encoded, parsed));
        // The data fork (1) comes last and the resource fork (2) just before it, after the small
        // entries. The comment (4) is listed even when it is empty, so both cases have six
        // entries.
        EXPECT_EQ((std::vector<UInt32>{3, 9, 8, 4, 2, 1}), parsed.ids);
        ASSERT_EQ(6u, parsed.offsets.size());
        // The header and six descriptors take 26 + 6 * 12 = 98 bytes, and the name starts right
        // after them.
        EXPECT_EQ(98u, parsed.offsets[0]);
        // The entries must touch. With the comment, "Notes 2" puts the Finder information at 105,
        // the dates at 137, the comment at 153, the resource fork at 175 and the data fork at 875.
        for (size_t i = 1; i < parsed.ids.size(); ++i)
            EXPECT_EQ(parsed.offsets[i - 1] + parsed.entries[parsed.ids[i - 1]].size(), parsed.offsets[i])
                << "entry " << parsed.ids[i] << " does not follow the one before";
        EXPECT_EQ(encoded.size(), parsed.offsets[5] + parsed.entries[1].size());

        EXPECT_EQ(file.name, parsed.entries[3]);
        const std::string& info = parsed.entries[9];
        ASSERT_EQ(32u, info.size());
        EXPECT_EQ("TEXTttxt", info.substr(0, 8));
        EXPECT_EQ(0x2140u, Big(info, 8, 2));
        // Big returns unsigned numbers, so the expected -12 is cast as well and both sides are
        // 65524.
        EXPECT_EQ(UInt16(-12), Big(info, 10, 2));
        EXPECT_EQ(345u, Big(info, 12, 2));
        EXPECT_EQ(0u, Big(info, 14, 2)) << "folder";
        EXPECT_EQ(std::string(8, '\0'), info.substr(16, 8));
        EXPECT_EQ(0x0084u, Big(info, 24, 2)) << "extended Finder flags";
        EXPECT_EQ(std::string(6, '\0'), info.substr(26, 6));
        const std::string& dates = parsed.entries[8];
        ASSERT_EQ(16u, dates.size());
        EXPECT_EQ(UInt32(CreationDate(ref) - kSecondsFrom1904To2000), Big(dates, 0, 4));
        EXPECT_EQ(UInt32(kModified - kSecondsFrom1904To2000), Big(dates, 4, 4));
        EXPECT_EQ(0x80000000u, Big(dates, 8, 4)) << "a file never backed up has an unknown backup date";
        EXPECT_EQ(0u, Big(dates, 12, 4));
        EXPECT_EQ(c.comment, parsed.entries[4]);
        EXPECT_TRUE(parsed.entries[2] == file.resource) << "resource fork differs";
        EXPECT_TRUE(parsed.entries[1] == file.data) << "data fork differs";

        DetectionChoices choices;
        choices.decode = choices.appleSingle = true;
        // Detection is handed 128 as the number of bytes and the full size separately, so the
        // format has to be recognised from the start of the file.
        EXPECT_EQ(APPLESINGLE_FORMAT, DetectDownloadFormat(reinterpret_cast<const UInt8*>(encoded.data()),
                                                           128, encoded.size(), true, true, choices));
    }
}

// --- MacBinary ---------------------------------------------------------------------------------

TEST_F(UploadMacEncodersTest, MacBinaryHeaderAndPaddedForks) {
    const std::string resource = RandomBytes(200, 11);
    // The sizes lie around the edge of a block: 0 and 128 need no padding, while 127, 129 and 1000
    // do.
    const size_t dataSizes[] = {0, 1, 127, 128, 129, 1000};
    for (size_t size : dataSizes) {
        SCOPED_TRACE(size);
        MacFile file{"forks " + std::to_string(size),
                     RandomBytes(size, unsigned(size)),
                     resource,
                     MakeFourCharCode("APPL"),
                     MakeFourCharCode("Qrn!"),
                     0x2103,
                     0x0184,
                     40,
                     -7};
        const FSRef ref = MakeFile(mFolder, file);
        const std::string encoded = Encode(ref, MACBINARY_FORMAT);
        // For 129 data bytes the total is 128 + 256 + 256 = 640, as the 200 resource bytes also
        // fill two blocks. An empty data fork takes no block, which leaves 384.
        ASSERT_EQ(128 + RoundUpTo128(file.data).size() + RoundUpTo128(resource).size(), encoded.size());
        EXPECT_TRUE(encoded.substr(128, RoundUpTo128(file.data).size()) == RoundUpTo128(file.data));
        // The substring runs to the end of the file, so this also shows that nothing follows the
        // padded resource fork.
        EXPECT_TRUE(encoded.substr(128 + RoundUpTo128(file.data).size()) == RoundUpTo128(resource));

        const std::string header = encoded.substr(0, 128);
        EXPECT_EQ(0, header[0]);
        EXPECT_EQ(file.name, header.substr(2, UInt8(header[1])));
        EXPECT_EQ("APPLQrn!", header.substr(65, 8));
        // The Finder flags are split in MacBinary: of 0x2103 the high byte 21 is at 73 and the low
        // byte 03 at 101.
        EXPECT_EQ(0x21, UInt8(header[73]));
        EXPECT_EQ(0, header[74]);
        EXPECT_EQ(0x03, UInt8(header[101]));
        EXPECT_EQ(40u, Big(header, 75, 2));
        EXPECT_EQ(UInt16(-7), Big(header, 77, 2));
        EXPECT_EQ(0, header[81]);
        EXPECT_EQ(size, Big(header, 83, 4));
        EXPECT_EQ(resource.size(), Big(header, 87, 4));
        EXPECT_EQ(UInt32(CreationDate(ref)), Big(header, 91, 4));
        EXPECT_EQ(UInt32(kModified), Big(header, 95, 4));
        EXPECT_EQ(0u, Big(header, 99, 2)) << "no comment";
        EXPECT_EQ("mBIN", header.substr(102, 4));
        EXPECT_EQ(0, header[106]) << "the Roman script";
        EXPECT_EQ(0x84, UInt8(header[107])) << "extended Finder flags";
        // 130 is the version of MacBinary III, and the 129 after it says that a reader of
        // MacBinary II is enough.
        EXPECT_EQ(130, UInt8(header[122]));
        EXPECT_EQ(129, UInt8(header[123]));
        // The CRC covers bytes 0 to 123 and is stored right behind them, so it can only be
        // calculated once every other field is filled in.
        EXPECT_EQ(Crc16(header.substr(0, 124)), Big(header, 124, 2));
        EXPECT_EQ(0u, Big(header, 126, 2));

        // This system's download side takes it for MacBinary III.
        DetectionChoices choices;
        choices.decode = choices.macBinary = true;
        EXPECT_EQ(MACBINARY_FORMAT, DetectDownloadFormat(reinterpret_cast<const UInt8*>(encoded.data()), 128,
                                                         encoded.size(), true, true, choices));
    }
}

TEST_F(UploadMacEncodersTest, MacBinaryCommentFollowsTheResourceForkUnpadded) {
    struct Case {
        const char* label;
        std::string comment;
        std::string sent;
    };
    const std::string longComment = RandomBytes(250, 12);
    std::string printable;
    // Every byte becomes a capital letter, so the comment holds no zero byte. Without the cast a
    // byte above 127 could be negative where char is signed, and the remainder with it; 0x90 is
    // 144, and 144 % 26 = 14 gives 'O'.
    for (char ch : longComment)
        printable += char('A' + UInt8(ch) % 26);
    const Case cases[] = {
        {"a comment", "Version 2, for the printer", "Version 2, for the printer"},
        // Longer comments make the header one that readers (this system's among them) refuse.
        {"a comment of 250 bytes", printable, printable.substr(0, 199)},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MacFile file{"commented " + std::to_string(++index), RandomBytes(10, 13), RandomBytes(130, 14)};
        const FSRef ref = MakeFileWithComment(mFolder, file, c.comment);
        const std::string encoded = Encode(ref, MACBINARY_FORMAT);
        // The header has to state the length that is sent, not that of the original comment: 199
        // for the comment of 250 bytes.
        EXPECT_EQ(c.sent.size(), Big(encoded, 99, 2));
        // Ten data bytes fill one block and 130 resource bytes two, so the comment starts at 512.
        // The long one ends the file at 711, with no padding after it.
        ASSERT_EQ(128 + 128 + 256 + c.sent.size(), encoded.size());
        EXPECT_TRUE(encoded.substr(256, 256) == RoundUpTo128(file.resource));
        EXPECT_EQ(c.sent, encoded.substr(512));
        DetectionChoices choices;
        choices.decode = choices.macBinary = true;
        EXPECT_EQ(MACBINARY_FORMAT, DetectDownloadFormat(reinterpret_cast<const UInt8*>(encoded.data()), 128,
                                                         encoded.size(), true, true, choices));
    }
}

// The encoder's steps are traced as they change: each format's way through the forks.
class UploadStepTrace : public StepTrace::Sink {
public:
    // The sink is shared by the whole program, so only one of these objects may exist at a time:
    // the destructor sets it to null and does not restore an earlier one.
    UploadStepTrace() { StepTrace::SetSink(this); }
    ~UploadStepTrace() override { StepTrace::SetSink(nullptr); }
    void StepChanged(const char* machine, const std::string& line) override {
        // Only the upload machine's lines are kept, cut before " (" so that details in brackets do
        // not matter. A line without brackets is kept whole, since the failed search returns npos.
        if (std::string(machine) == "upload")
            steps.push_back(line.substr(0, line.find(" (")));
    }
    std::vector<std::string> steps;
};

TEST_F(UploadMacEncodersTest, EachFormatsStepsAreTracedThroughTheForks) {
    struct Case {
        short format;
        std::vector<std::string> steps;
    };
    // AppleSingle goes through the resource fork first because its data fork is the last entry.
    // Only MacBinary has a step for the comment; AppleSingle sends it with its header block.
    const Case cases[] = {
        {MACBINARY_FORMAT,
         {"[Start] -> [DataFork]", "[DataFork] -> [ResourceFork]", "[ResourceFork] -> [Comment]"}},
        {BINHEX_FORMAT, {"[Start] -> [DataFork]", "[DataFork] -> [ResourceFork]"}},
        {APPLESINGLE_FORMAT, {"[Start] -> [ResourceFork]", "[ResourceFork] -> [DataFork]"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatName(c.format));
        const MacFile file{"traced " + std::to_string(++index), RandomBytes(300, 21), RandomBytes(200, 22)};
        const FSRef ref = MakeFile(mFolder, file);
        // Created after the fixture and inside the loop, so each case starts with an empty list
        // and records only its own encoding.
        UploadStepTrace trace;
        Encode(ref, c.format);
        EXPECT_EQ(c.steps, trace.steps);
    }
}

// Names travel in a Macintosh script, marked in byte 106, which the download side decodes them
// by; BinHex and AppleSingle names are read as Mac Roman everywhere.
TEST_F(UploadMacEncodersTest, NamesGoOutInAMacintoshScript) {
    struct Case {
        const char* name;
        std::string macBinary;
        int script;
        const char* decoded;   // what the download side makes of it; none for a lossy name
        std::string romanOnly; // BinHex and AppleSingle
    };
    // The string is 39 bytes long. MacBinary sends the first 31, while BinHex and AppleSingle
    // carry all of it.
    const std::string fortyBytes = "A name of forty bytes, longer than 31.x";
    // Script 29 is Central European, 7 Cyrillic, 6 Greek and 0 Roman. A name that fits none of
    // these goes out as Roman with '_' for each lost character. The "d" in the third case is a
    // separate literal because it would otherwise be read as a digit of the hex escape.
    const Case cases[] = {
        {"plain.txt", "plain.txt", 0, "plain.txt", "plain.txt"},
        {"Café.txt", "Caf\x8e.txt", 0, "Café.txt", "Caf\x8e.txt"},
        {"Łódź", std::string("\xfc\x97") + "d\x90", 29, "Łódź", std::string("_\x97") + "d_"},
        {"Привет", "\x8f\xf0\xe8\xe2\xe5\xf2", 7, "Привет", "______"},
        {"λέξη", "\xec\xdb\xea\xe8", 6, "λέξη", "____"},
        {"日本語.txt", "___.txt", 0, nullptr, "___.txt"},
        {fortyBytes.c_str(), fortyBytes.substr(0, 31), 0, "A name of forty bytes, longer t", fortyBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FSRef ref = MakeFile(mFolder, MacFile{c.name, "x", ""});
        const std::string macBinary = Encode(ref, MACBINARY_FORMAT);
        EXPECT_EQ(c.macBinary, macBinary.substr(2, UInt8(macBinary[1])));
        EXPECT_EQ(c.script, UInt8(macBinary[106]));
        if (c.decoded) {
            // The download side decodes the name in the encoding of the script.
            EXPECT_EQ(c.decoded, TranscodeFromEncodingOnly(
                                     c.macBinary, Utilities::TextEncoding(CFStringEncoding(c.script))));
        }
        // The name is read without undoing escapes. That works because no Roman name in the table
        // contains 0x90; a case that did would need unescaping here.
        const std::string binHex = BinHexBytes(Encode(ref, BINHEX_FORMAT));
        EXPECT_EQ(c.romanOnly, binHex.substr(1, UInt8(binHex[0])));
        AppleSingleFile parsed;
        ASSERT_TRUE(ParseAppleSingle(Encode(ref, APPLESINGLE_FORMAT), parsed));
        EXPECT_EQ(c.romanOnly, parsed.entries[3]);
    }
}

// --- BinHex ------------------------------------------------------------------------------------

TEST_F(UploadMacEncodersTest, BinHexOfAnEmptyFileIsHeaderAndTwoEmptyForks) {
    const FSRef ref = MakeFile(
        mFolder, MacFile{"Empty", "", "", MakeFourCharCode("TEXT"), MakeFourCharCode("ttxt"), 0x2301});
    const std::string text = Encode(ref, BINHEX_FORMAT);
    EXPECT_EQ(kPreamble + ":", text.substr(0, kPreamble.size() + 1));
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(":\r\n", text.substr(text.size() - 3));
    // The first carriage return after the preamble is the one ending the text. The 31 bytes before
    // escaping take 42 characters, and with both colons that is well below the 64 of a line.
    EXPECT_EQ(text.size() - 2, text.find('\r', kPreamble.size())) << "all on one line";
    // The file has the flags 0x2301, but the header is expected to carry 0x2000: the bits of
    // 0x0301 are not sent.
    const std::string header = BinHexHeader("Empty", "TEXTttxt", 0x2000, 0, 0);
    EXPECT_EQ(EscapeMarkers(header) + std::string(4, '\0'), BinHexBytes(text))
        << "the header, then a zero CRC for each fork";
}

TEST_F(UploadMacEncodersTest, BinHexEscapesEveryRunMarker) {
    struct Case {
        const char* label;
        std::string data;
        std::string sent;
    };
    // The expected strings have explicit lengths because the zero bytes in them would end a plain
    // literal. The "b" stands apart because it would otherwise be taken as part of the hex number.
    const Case cases[] = {
        {"one marker", "\x90", std::string("\x90\0", 2)},
        {"markers in a row", "\x90\x90", std::string("\x90\0\x90\0", 4)},
        {"a marker among bytes",
         "a\x90"
         "b",
         std::string("a\x90\0b", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const FSRef ref = MakeFile(mFolder, MacFile{"m", c.data, ""});
        // The length in the header counts the fork's own bytes, not the escapes: "a", marker, "b"
        // is announced as 3 though 4 bytes are sent.
        const std::string header = BinHexHeader("m", "TEXTttxt", 0, UInt32(c.data.size()), 0);
        // The data's CRC is of the bytes before the escapes.
        EXPECT_EQ(EscapeMarkers(header) + c.sent + EscapeMarkers(BigBytes(Crc16(c.data), 2)) +
                      std::string(2, '\0'),
                  BinHexBytes(Encode(ref, BINHEX_FORMAT)));
    }
}

TEST_F(UploadMacEncodersTest, BinHexLinesAreSixtyFourCharacters) {
    // These forks hold 8000 bytes, which is over 10600 characters or some 166 lines, enough for
    // the check of more than 100 below.
    const FSRef ref = MakeFile(mFolder, MacFile{"lines", RandomBytes(5000, 21), RandomBytes(3000, 22)});
    const std::string text = Encode(ref, BINHEX_FORMAT);
    ASSERT_EQ(kPreamble, text.substr(0, kPreamble.size()));
    std::vector<std::string> lines;
    for (size_t start = kPreamble.size(); start < text.size();) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(std::string::npos, end) << "the text ends in a line end";
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(':', lines.front()[0]);
    EXPECT_EQ(':', lines.back().back());
    // The opening ':' counts towards the 64 characters of the first line. The last line is left
    // out here because it may be shorter.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        ASSERT_EQ(64u, lines[i].size()) << "line " << i;
    EXPECT_LE(lines.back().size(), 64u);
    const std::string characters = text.substr(kPreamble.size());
    for (size_t i = 0; i < characters.size(); ++i) {
        const char ch = characters[i];
        if (ch != '\r' && ch != '\n' && ch != ':') {
            ASSERT_NE(std::string::npos, kAlphabet.find(ch)) << "character " << i;
        }
    }
}

// --- Steps -------------------------------------------------------------------------------------

TEST_F(UploadMacEncodersTest, SmallStepsGiveTheBytesOfOneStep) {
    std::string data = RandomBytes(3000, 31);
    // Four markers in a row make it likely that a small step ends near one. A marker and its zero
    // byte must come out whole, or be taken up again correctly, wherever the buffer fills up.
    data.replace(1000, 4, "\x90\x90\x90\x90");
    const FSRef plain =
        MakeFile(mFolder, MacFile{"steps", data, RandomBytes(1300, 32), MakeFourCharCode("DATA"),
                                  MakeFourCharCode("step"), 0x0100});
    const FSRef commented =
        MakeFileWithComment(mFolder, MacFile{"noted", data, RandomBytes(300, 33)}, "A comment");
    struct Case {
        short format;
        std::vector<UInt64> capacities;
    };
    // Each list starts with a capacity that holds the header, so the small ones mostly strike
    // inside the forks. Single bytes, sizes around 512 and mixed lists move the ends of the steps
    // across padding, line ends and escapes.
    const Case cases[] = {
        {MACBINARY_FORMAT, {128}},
        {MACBINARY_FORMAT, {129, 1}},
        {MACBINARY_FORMAT, {511, 512, 513}},
        {MACBINARY_FORMAT, {4097}},
        {MACBINARY_FORMAT, {200, 3, 127, 1000}},
        {BINHEX_FORMAT, {200}},
        {BINHEX_FORMAT, {200, 16}},
        {BINHEX_FORMAT, {300, 1, 2, 12, 40, 65}},
        {BINHEX_FORMAT, {511, 512, 513}},
        {BINHEX_FORMAT, {4097}},
        {APPLESINGLE_FORMAT, {200}},
        {APPLESINGLE_FORMAT, {300, 1}},
        {APPLESINGLE_FORMAT, {511, 512, 513}},
        {APPLESINGLE_FORMAT, {4097, 7}},
    };
    for (const FSRef& ref : {plain, commented}) {
        std::map<short, std::string> whole;
        for (short format : {MACBINARY_FORMAT, BINHEX_FORMAT, APPLESINGLE_FORMAT})
            whole[format] = Encode(ref, short(format));
        for (const Case& c : cases) {
            std::string capacities;
            for (UInt64 capacity : c.capacities)
                capacities += " " + std::to_string(capacity);
            SCOPED_TRACE(std::string(ref.path) + " " + FormatName(c.format) + capacities);
            // The result must not depend on how the output was cut up, so anything carried between
            // steps, such as spare bits, the CRC or the line position, has to survive in the
            // uploader.
            EXPECT_TRUE(Encode(ref, c.format, c.capacities) == whole[c.format]);
        }
    }
}

TEST_F(UploadMacEncodersTest, HeadersWaitForABufferThatHoldsThem) {
    const FSRef ref = MakeFile(mFolder, MacFile{"a name long enough to matter", "data", "resource"});
    struct Case {
        short format;
        UInt64 capacity;
    };
    // MacBinary needs 128 bytes; AppleSingle its whole block (98 + 28 + 48 here); BinHex its
    // preamble, ':' and the header's characters.
    const Case cases[] = {
        {MACBINARY_FORMAT, 0},     {MACBINARY_FORMAT, 127}, {APPLESINGLE_FORMAT, 97},
        {APPLESINGLE_FORMAT, 173}, {BINHEX_FORMAT, 0},      {BINHEX_FORMAT, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FormatName(c.format)) + " " + std::to_string(c.capacity));
        Uploader uploader;
        uploader.current_item = ref;
        uploader.upload_format = c.format;
        // The extra byte gives the encoder a real address even when the capacity is 0.
        std::vector<char> buffer(c.capacity + 1);
        UInt64 count = c.capacity;
        // The result 1 with a count of 0 asks for another call. The state stays at Start and no
        // fork is open, so the caller can simply try again with a larger buffer.
        EXPECT_EQ(1, EncoderFor(c.format)(&uploader, buffer.data(), &count));
        EXPECT_EQ(0u, count);
        EXPECT_EQ(UploadStep::Start, uploader.upload_state);
        EXPECT_EQ(0, uploader.fork);
    }
}

TEST_F(UploadMacEncodersTest, UnknownStatesAndMissingFiles) {
    const FSRef ref = MakeFile(mFolder, MacFile{"gone", "data", ""});
    struct Case {
        short format;
        SInt16 state;
        short result;
        const char* transcript;
    };
    // MacBinary and AppleSingle report a state they do not know as an error and name it in the
    // transcript. BinHex returns 1 without output or message, so a loop around it needs its own
    // check for progress.
    const Case cases[] = {
        {MACBINARY_FORMAT, 4, kUnreachableUploadErr, "macbin_upload() upload_state == 4, UNREACHABLE_ERR\r"},
        {APPLESINGLE_FORMAT, 3, kUnreachableUploadErr,
         "appsingle_upload() upload_state == 3, UNREACHABLE_ERR\r"},
        {BINHEX_FORMAT, 3, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatName(c.format));
        Uploader uploader;
        uploader.current_item = ref;
        uploader.upload_state.Set(UploadStep(c.state));
        char buffer[256];
        UInt64 count = sizeof buffer;
        // The transcript is shared and may hold text from earlier cases, so only what was added
        // after this point is compared.
        const std::string before = GetTranscriptWindow().Text();
        EXPECT_EQ(c.result, EncoderFor(c.format)(&uploader, buffer, &count));
        EXPECT_EQ(0u, count);
        EXPECT_EQ(c.transcript, GetTranscriptWindow().Text().substr(before.size()));
    }
    // The reference still carries the path after the file is gone, so each encoder meets the
    // missing file on its first call and must return with no fork open.
    ASSERT_EQ(0, unlink(ref.path));
    for (short format : {MACBINARY_FORMAT, BINHEX_FORMAT, APPLESINGLE_FORMAT}) {
        SCOPED_TRACE(FormatName(format));
        Uploader uploader;
        uploader.current_item = ref;
        char buffer[4096];
        UInt64 count = sizeof buffer;
        EXPECT_EQ(fnfErr, EncoderFor(format)(&uploader, buffer, &count));
        EXPECT_EQ(0, uploader.fork);
    }
}

// --- Finder comments ---------------------------------------------------------------------------

TEST_F(UploadMacEncodersTest, FinderCommentComesFromTheSidecar) {
    const std::string longest = std::string(300, 'c');
    struct Case {
        const char* label;
        bool sidecar;
        std::string comment;
        std::string read;
    };
    // The second case does have a comment entry, of length 0, and must read the same as no sidecar
    // at all. The last is cut to 255 bytes, which leaves room for the ending zero in a buffer of
    // 256.
    const Case cases[] = {
        {"no sidecar", false, "", ""},
        {"a sidecar without comment", true, "", ""},
        {"a comment", true, "On the desk", "On the desk"},
        {"a comment of 300 bytes", true, longest, longest.substr(0, 255)},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MacFile file{"file " + std::to_string(++index), "data", ""};
        const FSRef ref = c.sidecar ? MakeFileWithComment(mFolder, file, c.comment) : MakeFile(mFolder, file);
        char comment[256];
        // The filler has no zero byte, so the string only ends properly if the call writes one,
        // also when there is no comment to copy.
        std::memset(comment, 'x', sizeof comment);
        EXPECT_EQ(noErr, get_finder_comment(&ref, comment));
        EXPECT_EQ(c.read, std::string(comment));
    }
}

} // namespace
