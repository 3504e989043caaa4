// The decoders of whole Macintosh files: MacBinary as macutils writes it, AppleSingle laid out as
// RFC 1740 gives it, and the Macintosh-host stream; each into the same forks, Finder information,
// date and comment, under a name that stays inside the download folder.
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>
#include <sys/xattr.h>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/MacFileDecoders.h"
#include "Application/Coders/MacFileFormats.h"
#include "Application/Coders/Uploader.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Utilities/utility.h"
#include "tests/Application/Coders/DecoderTestSupport.h"

namespace {

using Names = std::vector<std::string>;
using TestSupport::FindProgram;
using TestSupport::RandomBytes;

// Reads four bytes high byte first, so 00 01 02 03 gives 0x00010203. The UInt8 casts keep a byte
// of 0x80 or more from being sign-extended into the higher bits. The caller must make sure that
// offset + 3 lies inside the string.
UInt32 Big32At(const std::string& bytes, size_t offset) {
    return UInt32(UInt8(bytes[offset])) << 24 | UInt32(UInt8(bytes[offset + 1])) << 16 |
           UInt32(UInt8(bytes[offset + 2])) << 8 | UInt8(bytes[offset + 3]);
}

// The comment of the file in its sidecar, and in user.xdg.comment ("<none>" where the file
// system has no user attributes).
std::string SidecarComment(const std::string& path) {
    const FSRef ref = RefOf(path);
    char comment[256];
    EXPECT_EQ(noErr, get_finder_comment(&ref, comment));
    return comment;
}

// Tells "no attribute on this file" from "no attributes on this file system". Only ENOTSUP or
// EOPNOTSUPP clears supported; an attribute that was never written leaves it true and returns an
// empty string, so the caller's comparison fails instead of being passed over.
std::string AttributeComment(const std::string& path, bool* supported) {
    char value[512];
    const ssize_t length = lgetxattr(path.c_str(), "user.xdg.comment", value, sizeof value);
    *supported = length >= 0 || (errno != ENOTSUP && errno != EOPNOTSUPP);
    // An attribute value carries no terminating zero, so the string is built from the returned
    // length.
    return length > 0 ? std::string(value, size_t(length)) : "";
}

class MacFileDecodersTest : public DecoderTest {
protected:
    // Runs one stream through a Downloader of its own, from Begin to the closing of its files, and
    // returns what the decoding answered. The pattern gives the block sizes, so that a test can
    // move the block borders across the stream.
    long Download(const std::string& remote, const std::string& stream, const std::vector<size_t>& pattern) {
        Downloader downloader;
        Begin(downloader, remote, true);
        const long answer = Feed(downloader, stream, pattern);
        // Kept in the fixture because the Downloader ends with this call and the tests check the
        // format afterwards.
        mFormat = downloader.GetState().format;
        // The files are closed after a failed decoding too, with the answer passed on as success
        // or failure; the tests then look at what is left in the folder.
        downloader.close_output_files(false, answer >= 0, mFinished);
        return answer;
    }
    int mFormat = 0;
};

// --- MacBinary ---------------------------------------------------------------------------------

class MacBinaryDecoderTest : public MacFileDecodersTest {
protected:
    void SetUp() override {
        MacFileDecodersTest::SetUp();
        // Both programs are needed to make the sample files. A skip raised in SetUp keeps the test
        // body from running at all.
        if (FindProgram("binhex").empty() || FindProgram("hexbin").empty())
            GTEST_SKIP() << "macutils (binhex, hexbin) is not installed";
    }
};

// A header changed by hand, its CRC made right again (macutils writes none).
void Patch(std::string& macBinary, size_t offset, const std::string& bytes) {
    // Replaces as many bytes as it writes, so everything behind the patch stays at its offset.
    // Bytes that contain a zero must be passed with an explicit length.
    macBinary.replace(offset, bytes.size(), bytes);
    // The CRC covers bytes 0 to 123 and is stored high byte first in 124 and 125, so it has to be
    // computed after the replacement.
    const UInt16 crc = calc_crc16(macBinary.data(), 124, 0);
    macBinary[124] = char(crc >> 8);
    macBinary[125] = char(crc);
}

TEST_F(MacBinaryDecoderTest, MacutilsFilesDecodeIntoTheSameForksAndFinderInformation) {
    // The fork sizes sit on both sides of the 128-byte padding: 1000 bytes need 24 more to reach
    // 1024, 512 bytes need none, and empty forks take no room.
    const MacFileFixture files[] = {
        {"Both Forks", RandomBytes(1000, 1), RandomBytes(300, 2)},
        {"Whole Blocks", RandomBytes(512, 3), ""},
        {"One Byte", "x", ""},
        {"Resource Only", "", RandomBytes(200, 4)},
        {"Empty", "", ""},
    };
    for (const MacFileFixture& file : files) {
        const std::string macBinary = MacutilsMacBinary(file);
        // The header must be whole before Big32At reads bytes 95 to 98 of it below.
        ASSERT_GE(macBinary.size(), 128u);
        // One large block, single bytes, and a pair whose first size is one byte more than the
        // 128-byte header. The result must not depend on where the stream is cut.
        for (const std::vector<size_t>& blocks : std::vector<std::vector<size_t>>{{100000}, {1}, {129, 77}}) {
            SCOPED_TRACE(testing::Message() << file.name << ", blocks of " << blocks[0]);
            NewFolder();
            ASSERT_EQ(0, Download("download.bin", macBinary, blocks));
            EXPECT_EQ(MACBINARY_II_FORMAT, mFormat);
            // The name comes from the header, not from the remote name download.bin.
            EXPECT_EQ(Names{file.name}, Files());
            ExpectDecodedFile(Path(file.name), file);
            const FSRef ref = RefOf(Path(file.name));
            // The header's date is an unsigned 32-bit count of seconds since 1904. Widening it to
            // SInt64 keeps values from 0x80000000 up, which begin in 1972, positive.
            EXPECT_EQ(SInt64(Big32At(macBinary, 95)), get_mod_date(&ref)) << "the header's date";
            EXPECT_EQ(1u, mFinished.size());
        }
    }
}

TEST_F(MacBinaryDecoderTest, HeaderVariantsAndEnds) {
    const MacFileFixture file{"Sample", RandomBytes(300, 5), ""};
    const std::string plain = MacutilsMacBinary(file);
    std::string third = plain;
    // The signature mBIN at offset 102 is what makes the header MacBinary III; without it the same
    // file is reported as MacBinary II.
    Patch(third, 102, "mBIN");
    Patch(third, 107, "\x40");
    std::string commented = plain;
    // The length is given because the bytes start with a zero, at which a plain literal would end.
    // 0x000B is 11, the length of "Old comment".
    Patch(commented, 99, std::string("\x00\x0B", 2));
    commented += "Old comment";
    std::string evil = plain;
    // Offset 1 holds the length byte of the name and the name follows it: 7 for "../evil", in
    // place of 6 for "Sample".
    Patch(evil, 1, "\x07../evil");
    std::string slash = plain;
    // The literal is split because "a" is a hexadecimal digit and would otherwise be read as part
    // of the escape.
    Patch(slash, 1,
          "\x03"
          "a/b");
    // One header variant with the answer and format it must give. An empty name marks a stream
    // that must fail and leave only its partial file.
    struct Case {
        const char* label;
        std::string stream;
        long answer;
        int format;
        std::string name;
    };
    // The data fork has 300 bytes. A stream of 428 bytes is therefore complete without its
    // padding, while one of 328 lacks 100 bytes and fails with the error of its own version. A
    // slash in a name becomes a colon, which leaves "../evil" a single file name without a path.
    const Case cases[] = {
        {"MacBinary III", third, 0, MACBINARY_FORMAT, "Sample"},
        {"no padding after the last fork", plain.substr(0, 128 + 300), 0, MACBINARY_II_FORMAT, "Sample"},
        {"a comment", commented, 0, MACBINARY_II_FORMAT, "Sample"},
        {"ends in the data fork", plain.substr(0, 128 + 200), kMacBinaryIIEndedEarlyErr, MACBINARY_II_FORMAT,
         ""},
        {"ends in the data fork, III", third.substr(0, 128 + 200), kMacBinaryIIIEndedEarlyErr,
         MACBINARY_FORMAT, ""},
        {"a name that climbs", evil, 0, MACBINARY_II_FORMAT, "..:evil"},
        {"a name with a slash", slash, 0, MACBINARY_II_FORMAT, "a:b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewFolder();
        // Blocks of 64 bytes split the 128-byte header, so it has to be gathered over more than
        // one block.
        EXPECT_EQ(c.answer, Download("sample.bin", c.stream, {64}));
        EXPECT_EQ(c.format, mFormat);
        if (c.name.empty()) {
            // The capital S shows that the partial file already bears the header's name and not
            // that of sample.bin.
            EXPECT_EQ(Names{"Sample.part"}, Files()) << "only the partial file";
            continue;
        }
        EXPECT_EQ(Names{c.name}, Files());
        ExpectDecodedFile(Path(c.name), file);
    }
    NewFolder();
    // Decoded again because each case above started a new folder; the extended flags are checked
    // apart from the fixture's comparison.
    ASSERT_EQ(0, Download("sample.bin", third, {1000}));
    const FSRef ref = RefOf(Path("Sample"));
    FSCatalogInfo info;
    ASSERT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoFinderXInfo, &info, nullptr, nullptr, nullptr));
    EXPECT_EQ(0x00, info.extFinderInfo[8]) << "byte 107 is the low byte of the extended flags";
    EXPECT_EQ(0x40, info.extFinderInfo[9]);

    NewFolder();
    ASSERT_EQ(0, Download("sample.bin", commented, {1000}));
    EXPECT_EQ("Old comment", SidecarComment(Path("Sample")));
    bool supported = false;
    const std::string attribute = AttributeComment(Path("Sample"), &supported);
    // The sidecar must hold the comment on every file system; the attribute is compared only where
    // the file system can store one.
    if (supported) {
        EXPECT_EQ("Old comment", attribute);
    }
}

// --- AppleSingle -------------------------------------------------------------------------------

struct Entry {
    // The entry's number in the descriptor. The tests use 1 for the data fork, 2 for the resource
    // fork, 3 for the name, 4 for the comment, 7 for version 1 file information, 8 for dates and 9
    // for Finder information.
    UInt32 id;
    std::string bytes;
};

// An AppleSingle file (RFC 1740): the header, the descriptors (in the order given by order, as
// indexes into entries; all of them in turn when empty), the entries laid out in their order.
std::string AppleSingle(UInt32 version, const std::vector<Entry>& entries, std::vector<size_t> order = {}) {
    // A given order should name each index once, since the header's count is taken from entries
    // and not from order.
    if (order.empty())
        for (size_t i = 0; i < entries.size(); ++i)
            order.push_back(i);
    // The fixed part is 26 bytes: 4 of magic number, 4 of version, 16 that hold a space-padded
    // system name in version 1 and zeros in version 2, and 2 for the count.
    std::string file = BigBytes(0x00051600, 4) + BigBytes(version, 4) +
                       (version == 0x00010000 ? std::string("Macintosh       ") : std::string(16, '\0')) +
                       BigBytes(entries.size(), 2);
    std::vector<UInt32> offsets;
    // The first entry starts behind the header and all 12-byte descriptors; with two entries that
    // is 26 + 24 = 50.
    UInt32 offset = UInt32(26 + 12 * entries.size());
    // Offsets follow the order of the entries, whatever the order of the descriptors, so that
    // shuffling the descriptors leaves the entry bytes where they are.
    for (const Entry& entry : entries) {
        offsets.push_back(offset);
        offset += UInt32(entry.bytes.size());
    }
    for (size_t i : order)
        file += BigBytes(entries[i].id, 4) + BigBytes(offsets[i], 4) + BigBytes(entries[i].bytes.size(), 4);
    for (const Entry& entry : entries)
        file += entry.bytes;
    return file;
}

// Builds 32 bytes, two halves of 16. The extended flags come after 8 zeros in the second half, at
// bytes 24 and 25.
std::string FinderInfoEntry(const MacFileFixture& file, UInt16 extendedFlags) {
    return BigBytes(file.type, 4) + BigBytes(file.creator, 4) + BigBytes(file.flags, 2) +
           std::string(6, '\0') + std::string(8, '\0') + BigBytes(extendedFlags, 2) + std::string(6, '\0');
}

TEST_F(MacFileDecodersTest, AppleSingleFilesDecodeIntoTheSameFile) {
    const MacFileFixture file{"Notes", RandomBytes(3000, 7), RandomBytes(500, 8)};
    // Expected from a stream with a data entry alone: the remote name, and zeros for type, creator
    // and flags because no Finder information arrives.
    const MacFileFixture small{"download.as", "tiny", "", 0, 0, 0};
    const MacFileFixture empty{"Empty", "", ""};
    const UInt32 since2000 = 700000000; // 2022
    // The second of the four dates is the one expected as modification date. The first is 5
    // seconds earlier, so taking the wrong one would show.
    const std::vector<Entry> full = {
        {3, file.name},
        {9, FinderInfoEntry(file, 0x0040)},
        {8, BigBytes(since2000 - 5, 4) + BigBytes(since2000, 4) + BigBytes(0x80000000u, 4) + BigBytes(0, 4)},
        {4, "A comment"},
        {2, file.resource},
        {1, file.data},
    };
    struct Case {
        const char* label;
        std::string stream;
        MacFileFixture expected;
        // Counted in seconds since 1904, as get_mod_date returns it; 64 bits because 3100000000
        // does not fit a signed 32-bit number.
        SInt64 date; // 0: not checked
        std::string comment;
    };
    // When the data fork lies before the name, the file is created before its name has been read,
    // and so it keeps the remote name.
    MacFileFixture remoteNamed = file;
    remoteNamed.name = "download.as";
    // Shuffled descriptors still give the name Notes, because the name's bytes come first in the
    // file; their position counts, not the descriptor's. Version 2 dates count from 2000 and need
    // the offset to 1904 added, while the version 1 date is expected unchanged. The shortest
    // stream has 26 + 12 + 4 = 42 bytes.
    const Case cases[] = {
        {"version 2, every entry", AppleSingle(0x00020000, full), file, since2000 + kSecondsFrom1904To2000,
         "A comment"},
        {"descriptors out of order", AppleSingle(0x00020000, full, {5, 4, 3, 2, 1, 0}), file, 0, "A comment"},
        {"the data fork before the name",
         AppleSingle(0x00020000,
                     {{1, file.data}, {3, file.name}, {9, FinderInfoEntry(file, 0)}, {2, file.resource}}),
         remoteNamed, 0, ""},
        {"version 1 with its file information",
         AppleSingle(0x00010000, {{3, file.name},
                                  {9, FinderInfoEntry(file, 0)},
                                  {7, BigBytes(3000000000u, 4) + BigBytes(3100000000u, 4) + BigBytes(0, 4) +
                                          BigBytes(0, 4)},
                                  {1, file.data},
                                  {2, file.resource}}),
         file, 3100000000, ""},
        {"shorter than 122 bytes", AppleSingle(0x00020000, {{1, "tiny"}}), small, 0, ""},
        {"dates of 0 are 1 January 2000",
         AppleSingle(0x00020000, {{3, "Empty"}, {9, FinderInfoEntry(empty, 0)}, {8, std::string(16, '\0')}}),
         empty, kSecondsFrom1904To2000, ""},
    };
    for (const Case& c : cases) {
        // A size of 30 reaches 4 bytes past the 26-byte header, into the first descriptor.
        for (const std::vector<size_t>& blocks : std::vector<std::vector<size_t>>{{100000}, {1}, {30, 333}}) {
            SCOPED_TRACE(testing::Message() << c.label << ", blocks of " << blocks[0]);
            NewFolder();
            ASSERT_EQ(0, Download("download.as", c.stream, blocks));
            EXPECT_EQ(APPLESINGLE_FORMAT, mFormat);
            EXPECT_EQ(Names{c.expected.name}, Files());
            ExpectDecodedFile(Path(c.expected.name), c.expected);
            const FSRef ref = RefOf(Path(c.expected.name));
            if (c.date != 0) {
                EXPECT_EQ(c.date, get_mod_date(&ref));
            }
            // Checked in every case, so a stream without a comment entry must leave an empty
            // comment.
            EXPECT_EQ(c.comment, SidecarComment(Path(c.expected.name)));
        }
    }
}

TEST_F(MacFileDecodersTest, AppleSingleStreamsThatEndWrongFail) {
    // The data fork is laid out last, so cutting off one byte leaves it one short, after the name
    // has been read.
    const std::string stream = AppleSingle(0x00020000, {{3, "Cut"}, {1, RandomBytes(400, 9)}});
    NewFolder();
    EXPECT_EQ(kAppleSingleEndedEarlyErr, Download("cut.as", stream.substr(0, stream.size() - 1), {100}));
    EXPECT_EQ(Names{"Cut.part"}, Files());

    NewFolder();
    // Driven by hand, since Download closes its Downloader and a further block has to reach the
    // same decoder here.
    Downloader downloader;
    Begin(downloader, "more.as", true);
    EXPECT_EQ(0, downloader.decode_block(reinterpret_cast<const UInt8*>(stream.data()), long(stream.size()),
                                         0, false, mFinished));
    // The whole stream was accepted one call earlier; the decoder must remember its end between
    // blocks and refuse even one byte more.
    EXPECT_EQ(kAppleSingleEndedEarlyErr,
              downloader.decode_block(reinterpret_cast<const UInt8*>("x"), 1, 0, false, mFinished))
        << "data after the last entry";
}

// --- Macintosh host ----------------------------------------------------------------------------

std::string MacHostStream(const MacFileFixture& file, bool extended, const std::string& comment,
                          const std::string& end = "EOF") {
    // The first byte tells the extended form, 0xFE, from the plain one, 0xFF. The name's length
    // stands at byte 24 in a single byte, so a name can have at most 255 characters. Each fork
    // follows its own 4-byte length without padding.
    std::string stream = std::string(1, char(extended ? 0xFE : 0xFF)) + "Mac" + std::string(4, '\0') +
                         BigBytes(file.type, 4) + BigBytes(file.creator, 4) + BigBytes(file.flags, 2) +
                         std::string(4, '\0') + BigBytes(0, 2) + char(file.name.size()) + file.name +
                         BigBytes(file.data.size(), 4) + file.data + BigBytes(file.resource.size(), 4) +
                         file.resource;
    // Only the extended form has this part between the forks and the end mark: 10 zero bytes, then
    // the comment behind its length byte.
    if (extended)
        stream += std::string(10, '\0') + char(comment.size()) + comment;
    return stream + end;
}

TEST_F(MacFileDecodersTest, MacintoshHostStreams) {
    const MacFileFixture file{"Host File", RandomBytes(900, 10), RandomBytes(150, 11)};
    struct Case {
        const char* label;
        std::string stream;
        long answer;
        std::string comment;
    };
    // Both failing streams carry complete forks. The end mark alone decides, whether its last
    // letter is wrong or never comes.
    const Case cases[] = {
        {"plain", MacHostStream(file, false, ""), 0, ""},
        {"extended with a comment", MacHostStream(file, true, "Said the host"), 0, "Said the host"},
        {"a wrong end mark", MacHostStream(file, false, "", "EOX"), kMacHostEndedEarlyErr, ""},
        {"cut before the end mark", MacHostStream(file, false, "", "EO"), kMacHostEndedEarlyErr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewFolder();
        EXPECT_EQ(c.answer, Download("host.bin", c.stream, {50}));
        EXPECT_EQ(MACHOST_FORMAT, mFormat);
        if (c.answer != 0) {
            // Complete forks are not enough for the final name; without the end mark the file
            // stays partial.
            EXPECT_EQ(Names{"Host File.part"}, Files());
            continue;
        }
        ExpectDecodedFile(Path("Host File"), file);
        EXPECT_EQ(c.comment, SidecarComment(Path("Host File")));
    }

    NewFolder();
    const std::string stream = MacHostStream(file, false, "");
    Downloader downloader;
    Begin(downloader, "host.bin", true);
    EXPECT_EQ(0, downloader.decode_block(reinterpret_cast<const UInt8*>(stream.data()), long(stream.size()),
                                         0, false, mFinished));
    // As with AppleSingle, a stream that was complete after one block fails when another byte
    // follows it.
    EXPECT_EQ(kMacHostEndedEarlyErr,
              downloader.decode_block(reinterpret_cast<const UInt8*>("!"), 1, 0, false, mFinished))
        << "a byte after the end mark";
}

// --- Durability --------------------------------------------------------------------------------

// A decoded file whose flush to the disk fails (the error syncfs tells) keeps its partial name, is
// handed on to nothing, and fails the download, as a plain file whose flush fails does.
TEST_F(MacFileDecodersTest, ADecodedFileWhoseFlushFailsKeepsItsPartialName) {
    const MacFileFixture file{"Flushed", RandomBytes(700, 12), RandomBytes(90, 13)};
    // The other decoders need no macutils, so its absence passes over only the MacBinary and
    // BinHex rows instead of skipping the whole test.
    const bool macutils = !FindProgram("binhex").empty() && !FindProgram("hexbin").empty();
    struct Case {
        const char* label;
        std::string stream;
        bool binary;
        bool available;
    };
    const Case cases[] = {
        {"MacBinary", macutils ? MacutilsMacBinary(file) : "", true, macutils},
        {"BinHex", macutils ? MacutilsBinHex(file) : "", false, macutils},
        {"AppleSingle",
         AppleSingle(0x00020000,
                     {{3, file.name}, {9, FinderInfoEntry(file, 0)}, {2, file.resource}, {1, file.data}}),
         true, true},
        {"Macintosh host", MacHostStream(file, false, ""), true, true},
    };
    int flushes = 0;
    // Every volume flush now fails with EIO. The function holds a reference to the local counter
    // and must be taken out before the test returns, so the loop uses EXPECT and not ASSERT, which
    // would leave early.
    SetVolumeFlushFunction([&flushes](int) {
        ++flushes;
        return EIO;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.available) {
            std::cout << "[ SKIPPED  ] " << c.label << ": macutils (binhex, hexbin) is not installed\n";
            continue;
        }
        NewFolder();
        // Counted anew for each case, so an earlier decoder's flush cannot stand in for this
        // one's.
        flushes = 0;
        Downloader downloader;
        // Download always begins a binary transfer; BinHex is text and needs other arguments, so
        // the steps are written out here.
        Begin(downloader, "flushed.bin", c.binary, !c.binary);
        const long answer = Feed(downloader, c.stream, {100});
        downloader.close_output_files(false, answer >= 0, mFinished);
        // The answer was taken before close_output_files, so the failed flush has to show in the
        // decoding itself, as ioErr for EIO.
        EXPECT_EQ(answer, ioErr);
        EXPECT_GE(flushes, 1);
        const Names files = Files();
        // Searched for rather than compared with the whole list, so other files beside the partial
        // one do not matter.
        EXPECT_NE(std::find(files.begin(), files.end(), "Flushed.part"), files.end())
            << testing::PrintToString(files);
        EXPECT_EQ(std::find(files.begin(), files.end(), "Flushed"), files.end()) << "no final name";
        EXPECT_TRUE(mFinished.empty());
    }
    // Removes the failing function, which later tests would otherwise call after its counter is
    // gone.
    SetVolumeFlushFunction({});
}

// --- Traced steps ------------------------------------------------------------------------------

// The decoders' steps are traced as they change, each decoder as a machine of its own: the way
// through an AppleSingle file's entries and through a Macintosh-host stream.
TEST_F(MacFileDecodersTest, EachDecodersStepsAreTraced) {
    const MacFileFixture file{"Traced", RandomBytes(700, 12), RandomBytes(90, 13)};
    struct Case {
        const char* label;
        std::string stream;
        Names steps;
    };
    // Each AppleSingle entry goes back to NextEntry. Create comes once, between the name and the
    // first fork, which is why a name that follows a fork comes too late. The plain Macintosh-host
    // stream has no comment, so AfterForks leads straight to End.
    const Case cases[] = {
        {"AppleSingle",
         AppleSingle(0x00020000, {{3, file.name}, {2, file.resource}, {1, file.data}}),
         {"decoder.applesingle [Header] -> [NextEntry]", "decoder.applesingle [NextEntry] -> [Name]",
          "decoder.applesingle [Name] -> [NextEntry]", "decoder.applesingle [NextEntry] -> [Create]",
          "decoder.applesingle [Create] -> [NextEntry]", "decoder.applesingle [NextEntry] -> [Resource]",
          "decoder.applesingle [Resource] -> [NextEntry]", "decoder.applesingle [NextEntry] -> [Data]",
          "decoder.applesingle [Data] -> [NextEntry]", "decoder.applesingle [NextEntry] -> [Ended]"}},
        {"Macintosh host",
         MacHostStream(file, false, ""),
         {"decoder.machost [Header] -> [Name]", "decoder.machost [Name] -> [DataLength]",
          "decoder.machost [DataLength] -> [Data]", "decoder.machost [Data] -> [ResourceLength]",
          "decoder.machost [ResourceLength] -> [Resource]", "decoder.machost [Resource] -> [AfterForks]",
          "decoder.machost [AfterForks] -> [End]", "decoder.machost [End] -> [Ended]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewFolder();
        // Must exist before the download starts to catch the first step, and is made anew for each
        // case so that steps do not pile up.
        DecoderStepTrace trace;
        ASSERT_EQ(0, Download("download.bin", c.stream, {100000}));
        EXPECT_EQ(c.steps, trace.steps);
    }
}

} // namespace
