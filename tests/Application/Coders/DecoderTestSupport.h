// What the download decoders' tests share: a download folder of the test's own, feeding a stream
// in blocks of given sizes, the forks and Finder information of what was decoded, and the
// encoders of other programs (macutils, the Perl module Convert::BinHex) that make the streams.
#pragma once

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Protocols/StepMachine.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/support/TestSupport.h"

// A Macintosh file as a decoder should give it back.
struct MacFileFixture {
    std::string name;
    std::string data;
    std::string resource;
    OSType type = MakeFourCharCode("TEXT");
    OSType creator = MakeFourCharCode("ttxt");
    UInt16 flags = 0x2400; // invisible-free bits that travel: custom icon, has bundle
};

inline std::string BigBytes(UInt64 value, size_t width) {
    std::string bytes(width, '\0');
    for (size_t i = 0; i < width; ++i)
        bytes[width - 1 - i] = char(value >> (8 * i));
    return bytes;
}

inline std::string ReadFork(const std::string& path, bool resource) {
    const FSRef ref = RefOf(path);
    FSIORefNum fork = 0;
    if (open_fork(&ref, resource, fsRdPerm, &fork) != noErr)
        return "<no fork>";
    SInt64 size = 0;
    get_fork_size(fork, &size);
    std::string bytes(size_t(size), '\0');
    long count = long(size);
    if (size > 0)
        read_fork_bytes(fork, &count, &bytes[0]);
    close_fork(fork);
    return bytes;
}

inline FileInfo FinderInfoAt(const std::string& path) {
    const FSRef ref = RefOf(path);
    FSCatalogInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr));
    FileInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    return finder;
}

// The file at the path holds the fixture's forks, type, creator and Finder flags.
inline void ExpectDecodedFile(const std::string& path, const MacFileFixture& file) {
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st)) << path << " was not made";
    EXPECT_TRUE(ReadFork(path, false) == file.data) << "data fork differs";
    EXPECT_TRUE(ReadFork(path, true) == file.resource) << "resource fork differs";
    const FileInfo finder = FinderInfoAt(path);
    EXPECT_EQ(file.type, finder.fileType);
    EXPECT_EQ(file.creator, finder.fileCreator);
    EXPECT_EQ(file.flags, finder.finderFlags);
}

// Runs a shell command line in the folder; its standard output, or a test failure.
inline std::string RunIn(const std::string& folder, const std::string& command) {
    int status = 0;
    const std::string output =
        TestSupport::RunProgram({"sh", "-c", "cd '" + folder + "' && " + command}, "", &status);
    EXPECT_EQ(0, status) << command << ": " << output;
    return output;
}

// The macutils fork files of the fixture: name.info (a MacBinary header that names the forks'
// lengths, type, creator and flags), name.data and name.rsrc; returns the .info file's name.
inline std::string WriteForkFiles(const std::string& folder, const MacFileFixture& file) {
    std::string info(128, '\0');
    info[1] = char(file.name.size());
    info.replace(2, file.name.size(), file.name);
    info.replace(65, 8, BigBytes(file.type, 4) + BigBytes(file.creator, 4));
    info[73] = char(file.flags >> 8);
    info.replace(83, 8, BigBytes(file.data.size(), 4) + BigBytes(file.resource.size(), 4));
    TestSupport::WriteWholeFile(folder + "/fixture.info", info);
    TestSupport::WriteWholeFile(folder + "/fixture.data", file.data);
    TestSupport::WriteWholeFile(folder + "/fixture.rsrc", file.resource);
    return "fixture.info";
}

// The fixture in BinHex 4.0 as macutils' binhex writes it (LF line ends).
inline std::string MacutilsBinHex(const MacFileFixture& file) {
    const std::string folder = TestSupport::MakeTemporaryFolder("binhex");
    const std::string info = WriteForkFiles(folder, file);
    RunIn(folder, "binhex " + info + " > out.hqx");
    return TestSupport::ReadWholeFile(folder + "/out.hqx");
}

// The fixture in MacBinary as macutils writes it (hexbin -s of binhex's stream).
inline std::string MacutilsMacBinary(const MacFileFixture& file) {
    const std::string folder = TestSupport::MakeTemporaryFolder("macbinary");
    const std::string info = WriteForkFiles(folder, file);
    RunIn(folder, "binhex " + info + " | hexbin -s > out.bin");
    return TestSupport::ReadWholeFile(folder + "/out.bin");
}

// The fixture in BinHex 4.0 as the Perl module Convert::BinHex writes it (LF line ends). The
// forks are handed over in memory: the module's road for a resource fork file on disk takes any
// system for Mac OS.
inline std::string PerlBinHex(const MacFileFixture& file) {
    const std::string folder = TestSupport::MakeTemporaryFolder("perlbinhex");
    WriteForkFiles(folder, file);
    TestSupport::WriteWholeFile(folder + "/encode.pl", R"(use strict; use Convert::BinHex;
my ($name, $type, $creator, $flags) = @ARGV;
sub slurp { local $/; open my $f, '<:raw', $_[0] or die "$_[0]: $!"; my $b = <$f>; defined $b ? $b : '' }
my $hqx = Convert::BinHex->new;
$hqx->filename($name); $hqx->type($type); $hqx->creator($creator); $hqx->flags($flags);
$hqx->data(Data => slurp('fixture.data')); $hqx->resource(Data => slurp('fixture.rsrc'));
binmode STDOUT; $hqx->encode(\*STDOUT);
)");
    char code[2][5] = {};
    for (int i = 0; i < 4; ++i) {
        code[0][i] = char(file.type >> (24 - 8 * i));
        code[1][i] = char(file.creator >> (24 - 8 * i));
    }
    RunIn(folder, "perl encode.pl '" + file.name + "' '" + code[0] + "' '" + code[1] + "' " +
                      std::to_string(file.flags) + " > out.hqx 2> /dev/null");
    return TestSupport::ReadWholeFile(folder + "/out.hqx");
}

inline bool HavePerlBinHex() {
    int status = 0;
    TestSupport::RunProgram({"perl", "-MConvert::BinHex", "-e", "1"}, "", &status);
    return status == 0;
}

// Every line end of the text made the style's (1 CR, 2 LF, 3 CR LF).
inline std::string WithLineEnds(const std::string& text, short style) {
    const std::string end = style == 1 ? "\r" : style == 2 ? "\n" : "\r\n";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += end;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The traced changes of the decoders' steps while it lives, as "machine [OLD] -> [NEW]".
class DecoderStepTrace : public StepTrace::Sink {
public:
    DecoderStepTrace() { StepTrace::SetSink(this); }
    ~DecoderStepTrace() override { StepTrace::SetSink(nullptr); }
    void StepChanged(const char* machine, const std::string& line) override {
        if (std::string(machine).rfind("decoder.", 0) == 0)
            steps.push_back(std::string(machine) + " " + line.substr(0, line.find(" (")));
    }
    std::vector<std::string> steps;
};

class DecoderTest : public testing::Test {
protected:
    void SetUp() override {
        mFolderPath = TestSupport::MakeTemporaryFolder("decoded");
        mFolder = RefOf(mFolderPath);
        DecodingEnabled.Set(true);
        DontPreserveDates.Set(false);
        NewLineStyle.Set(2);
        kBinHexType->SetAutoDecode(true);
        kMacBinaryType->SetAutoDecode(true);
        kAppleSingleType->SetAutoDecode(true);
        kMacHostType->SetAutoDecode(true);
    }

    // A new, empty download folder, so that each case of a table sees only its own files.
    void NewFolder() {
        mFolderPath = TestSupport::MakeTemporaryFolder("decoded");
        mFolder = RefOf(mFolderPath);
        mFinished.clear();
    }

    void Begin(Downloader& downloader, const std::string& remoteName, bool binary,
               bool binhexExpected = false) {
        downloader.begin_download(remoteName.c_str(), nullptr, &mFolder, ServerType::Unix,
                                  {binary, binhexExpected, false, false, true});
    }

    // Feeds the bytes in blocks whose sizes cycle through the pattern, then the last, empty call;
    // the first negative answer, else the last call's.
    long Feed(Downloader& downloader, const std::string& bytes, const std::vector<size_t>& pattern) {
        size_t offset = 0;
        for (size_t i = 0; offset < bytes.size(); ++i) {
            const size_t count = std::min(pattern[i % pattern.size()], bytes.size() - offset);
            const long answer = downloader.decode_block(reinterpret_cast<const UInt8*>(bytes.data()) + offset,
                                                        long(count), 0, false, mFinished);
            if (answer < 0)
                return answer;
            offset += count;
        }
        return downloader.decode_block(nullptr, 0, 0, true, mFinished);
    }

    std::string Path(const std::string& name) const { return mFolderPath + "/" + name; }

    // The names in the folder, sidecars left out.
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const std::string& name : TestSupport::FolderEntries(mFolderPath))
            if (name.compare(0, 2, "._") != 0)
                files.push_back(name);
        return files;
    }

    std::string mFolderPath;
    FSRef mFolder;
    FSRefList mFinished;
};
