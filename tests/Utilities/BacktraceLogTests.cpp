/*
 * Checks how QuarnLogFileManager names, recognises and prunes trace files, and what BacktraceLog
 * writes into them. A typical test records stacks through a marker function, flushes them with a
 * message and reads the files back as lines. Writing goes through one queue shared by the logs, so
 * a test either asks the flush to wait or drains the queue before reading. The main bundle and the
 * environment are process-wide state that tests change and then restore. Where the image list
 * depends on the bundle, the flush runs in a child process.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/ApplicationBundle.h"
#include "Platform/LogFramework.h"
#include "Platform/OperationQueue.h"
#include "Utilities/BacktraceLog.h"
#include "tests/Utilities/TraceFileReading.h"
#include "tests/support/TestSupport.h"

// Frames the tests look for by name: outside any anonymous namespace, so that the program's
// dynamic symbol table (and so dladdr) knows them.
namespace BacktraceLogTestsMarkers {

// Being kept out of line gives the function a frame of its own. Two markers with the same body let
// a test tell from the symbol name which of two records it is reading.
__attribute__((noinline)) void RecordFromOlderMarker(BacktraceLog& log) {
    log.AddCurrentBacktrace();
    asm volatile(""); // no tail call: this frame stays on the stack
}

__attribute__((noinline)) void RecordFromNewerMarker(BacktraceLog& log) {
    log.AddCurrentBacktrace();
    asm volatile("");
}

} // namespace BacktraceLogTestsMarkers

namespace {

using namespace BacktraceLogTestsMarkers;
using namespace TraceFileReading;

// Both labels are eight characters long, so one spacing serves both.
const std::string kHeaderSpacing = "               "; // after "Process:" and "Message:"

std::unique_ptr<BacktraceLog> MakeLog(const std::string& folder) {
    auto manager = std::make_shared<QuarnLogFileManager>(folder, "trace", "txt");
    // The tests using this helper write at most six files each, well below the limit, so pruning
    // does not disturb their counts.
    manager->SetMaximumNumberOfLogFiles(50);
    return std::make_unique<BacktraceLog>(manager);
}

// A folder that a death-test child finds as well: the child runs the test again from its start.
std::string FixedFolder(const std::string& name) {
    // The fixed name leaves files of an earlier run behind, so they are deleted to keep the counts
    // exact. The mkdir result is ignored because the folder may already exist.
    const std::string folder = TestSupport::TestHome() + "/" + name;
    for (auto& entry : TestSupport::FolderEntries(folder))
        unlink((folder + "/" + entry).c_str());
    mkdir(folder.c_str(), 0700);
    return folder;
}

std::vector<std::string> BinaryImages(const std::vector<std::string>& lines) {
    // A missing heading and a heading with nothing after it both give an empty list, so one check
    // for emptiness in the caller covers both.
    auto at = std::find(lines.begin(), lines.end(), "Binary Images:");
    return at == lines.end() ? std::vector<std::string>() : std::vector<std::string>(at + 1, lines.end());
}

// The GNU build id of the program, read from its file's section headers.
std::string BuildIDOnDisk() {
    const std::string elf = TestSupport::ReadWholeFile(Platform::Bundle::ProcessExecutablePath());
    Elf64_Ehdr header;
    // The structures are copied out with memcpy because the bytes of a string need not be aligned
    // for them.
    std::memcpy(&header, elf.data(), sizeof header);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, elf.data() + header.e_shoff + i * header.e_shentsize, sizeof section);
        if (section.sh_type != SHT_NOTE)
            continue;
        // One section can hold several notes back to back, so the walk goes on until no complete
        // note header fits.
        for (size_t at = section.sh_offset; at + sizeof(Elf64_Nhdr) <= section.sh_offset + section.sh_size;) {
            Elf64_Nhdr note;
            std::memcpy(&note, elf.data() + at, sizeof note);
            // The name is padded to a multiple of four and the descriptor follows it. A name size
            // of 4 stays 4, which puts the descriptor 16 bytes after the start of the note; a size
            // of 5 would count as 8.
            const size_t desc = at + sizeof note + ((note.n_namesz + 3) & ~3u);
            if (note.n_type == NT_GNU_BUILD_ID) {
                std::string hex;
                char digits[3];
                for (size_t k = 0; k < note.n_descsz; ++k) {
                    // Without the cast a byte such as 0xab would be sign-extended to ffffffab, and
                    // snprintf would cut that down to "ff". The buffer holds two digits and the
                    // terminating null.
                    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(elf[desc + k]));
                    hex += digits;
                }
                return hex;
            }
            // The descriptor is padded in the same way; skipping its bare size could land the next
            // header in the padding.
            at = desc + ((note.n_descsz + 3) & ~3u);
        }
    }
    // A program linked without a build id ends here, and the caller has to check for the empty
    // string.
    return std::string();
}

// Makes a bundle the main one while it lives.
class MainBundle {
public:
    // The previous bundle is saved in the initialiser, before SetMain replaces it in the body.
    explicit MainBundle(const std::string& infoEntries) : mPrevious(Platform::Bundle::Main()) {
        const std::string folder = TestSupport::MakeTemporaryFolder("bundle");
        mkdir((folder + "/resources").c_str(), 0700);
        TestSupport::WriteWholeFile(
            folder + "/resources/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + infoEntries +
                "</dict></plist>\n");
        Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(folder));
    }
    // Nested instances must end in reverse order of creation, as scopes ensure, or an outer bundle
    // would be put back too late.
    ~MainBundle() { Platform::Bundle::SetMain(mPrevious); }

private:
    std::shared_ptr<const Platform::Bundle> mPrevious;
};

// CFBundleName becomes the start of the trace-file names, while the identifier and the two
// versions fill the header lines, the versions as "1.0 (100)".
const std::string kQuarnInfo = "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>"
                               "<key>CFBundleName</key><string>Quarn</string>"
                               "<key>CFBundleShortVersionString</key><string>1.0</string>"
                               "<key>CFBundleVersion</key><string>100</string>";

// ---------------------------------------------------------------------------------------------
// Trace-file names

class FixedClockManager : public QuarnLogFileManager {
public:
    using QuarnLogFileManager::QuarnLogFileManager;

protected:
    // With the clock fixed, whole file names can be compared. The last three digits of the count,
    // 042, are the milliseconds field of the name.
    std::chrono::system_clock::time_point CurrentTime() override {
        return std::chrono::system_clock::time_point(
            std::chrono::milliseconds(1709211909042)); // 2024-02-29 13:05:09.042 UTC
    }
};

TEST(QuarnLogFileManager, NamesCarrySuffixAndExtension) {
    MainBundle bundle(kQuarnInfo);
    // An empty extension gives .log. So does an empty suffix, even with "txt" given: the extension
    // counts only together with a suffix.
    struct Case {
        const char* suffix;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"trace", "txt", "Quarn 2024-02-29--13-05-09-042 trace.txt"},
        {"diagnostics", "", "Quarn 2024-02-29--13-05-09-042 diagnostics.log"},
        {"", "txt", "Quarn 2024-02-29--13-05-09-042.log"},
    };
    for (auto& c : cases) {
        FixedClockManager manager(TestSupport::MakeTemporaryFolder("names"), c.suffix, c.extension);
        EXPECT_EQ(manager.NewLogFileName(), c.expected) << c.suffix;
    }
}

TEST(QuarnLogFileManager, TellsItsFilesApart) {
    MainBundle bundle(kQuarnInfo);
    QuarnLogFileManager manager(TestSupport::MakeTemporaryFolder("names"), "trace", "txt");
    // A name belongs to the manager if it has the application name, a full time stamp with
    // milliseconds, an optional number such as -7, and the suffix after a space. Anything else
    // between them, like the x below, rules it out.
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"Quarn 2024-02-29--13-05-09-042 trace.txt", true},
        {"Quarn 2024-02-29--13-05-09-042-7 trace.txt", true},
        {"Quarn 2024-02-29--13-05-09-042 trace.log", true}, // the extension is not judged
        {"Quarn 2024-02-29--13-05-09-042.log", false},
        {"Quarn 2024-02-29--13-05-09-042 diagnostics.txt", false},
        {"Quarn 2024-02-29--13-05-09-042trace.txt", false},
        {"Other 2024-02-29--13-05-09-042 trace.txt", false},
        {"Quarn 2024-02-29--13-05-09 trace.txt", false},
        {"Quarn 2024-02-29--13-05-09-042 x trace.txt", false},
        {"trace.txt", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(manager.IsLogFile(c.name), c.expected) << c.name;
}

TEST(QuarnLogFileManager, WithoutSuffixItStillCountsAndDeletesItsOwnFiles) {
    MainBundle bundle(kQuarnInfo);
    const std::string folder = TestSupport::MakeTemporaryFolder("plain");
    QuarnLogFileManager manager(folder, "", "");
    // The limit applies as files are made: after four creations just the last two remain.
    manager.SetMaximumNumberOfLogFiles(2);
    std::vector<std::string> made;
    for (int i = 0; i < 4; ++i)
        made.push_back(manager.CreateNewLogFile());
    // Files made within one millisecond reuse freed numbers, so only which two are left is fixed,
    // not their order.
    std::vector<std::string> left = manager.SortedLogFilePaths();
    std::sort(left.begin(), left.end());
    std::vector<std::string> newest{made[2], made[3]};
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(left, newest);
    // The folder is counted as well, since a file the manager failed to recognise would be absent
    // from its own list.
    EXPECT_EQ(TestSupport::FolderEntries(folder).size(), 2u);
}

TEST(QuarnLogFileManager, ApplicationNameIsTheBundleNameElseTheProcessNameAndIsKept) {
    std::string first, second;
    {
        // This bundle has no CFBundleName, so the first answer falls back to the process name.
        MainBundle unnamed("<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>");
        QuarnLogFileManager manager(TestSupport::MakeTemporaryFolder("names"), "trace", "txt");
        first = manager.ApplicationName();
        // The manager has already answered once, so the new main bundle must not change its name.
        // File names would otherwise stop matching the files already made.
        MainBundle named(kQuarnInfo);
        second = manager.ApplicationName();
    }
    EXPECT_EQ(first, ProcessName());
    EXPECT_EQ(second, first);

    // A manager created under the named bundle takes the bundle's name, which shows that the name
    // is kept per manager and not for the whole process.
    MainBundle named(kQuarnInfo);
    EXPECT_EQ(
        QuarnLogFileManager(TestSupport::MakeTemporaryFolder("names"), "trace", "txt").ApplicationName(),
        "Quarn");
}

TEST(QuarnLogFileManager, DefaultFolderIsLogsInTheDataHome) {
    // The values are copied into strings because the setenv calls below may invalidate the
    // pointers that getenv returned.
    const std::string savedData = getenv("XDG_DATA_HOME");
    const std::string savedHome = getenv("HOME");
    struct Case {
        const char* dataHome; // null: unset
        const char* home;
        const char* expected;
    } cases[] = {
        {"/data/home", "/users/a", "/data/home/quarn/Logs"},
        {nullptr, "/users/a", "/users/a/.local/share/quarn/Logs"},
        {"", "/users/a", "/users/a/.local/share/quarn/Logs"},
        {"relative/data", "/users/a", "/users/a/.local/share/quarn/Logs"},
    };
    // Unset, empty and relative values of XDG_DATA_HOME are treated alike: the folder is then
    // built from HOME and .local/share.
    for (auto& c : cases) {
        if (c.dataHome)
            setenv("XDG_DATA_HOME", c.dataHome, 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        // EXPECT rather than ASSERT, so that a failed case does not leave the test before the
        // environment is restored below.
        EXPECT_EQ(QuarnLogFileManager::DefaultLogsDirectory(), c.expected)
            << (c.dataHome ? c.dataHome : "(unset)");
    }
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    setenv("HOME", savedHome.c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Trace files

TEST(BacktraceLog, TheFiftyFirstTraceFileDeletesTheOldest) {
    const std::string folder = QuarnLogFileManager::DefaultLogsDirectory();
    auto log = BacktraceLog::CreateDefault();
    // Traces left by other tests would count towards the limit, so the folder is emptied first.
    for (auto& name : TraceFiles(folder))
        unlink((folder + "/" + name).c_str());

    for (int i = 1; i <= 51; ++i)
        log->FlushWithMessage("flush " + std::to_string(i), true);

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 50u);
    // Files come oldest first. The flush numbered 1 has been deleted, so index 0 holds "flush 2"
    // and index 49 holds "flush 51".
    for (size_t i = 0; i < files.size(); ++i) {
        // Index 6 is the message line and index 7 the explanation, so a complete header has more
        // than seven lines.
        ASSERT_GT(files[i].size(), 7u);
        EXPECT_EQ(files[i][6], "Message:" + kHeaderSpacing + "flush " + std::to_string(i + 2));
    }
    // The folder is shared with other tests of this program.
    for (auto& name : TraceFiles(folder))
        unlink((folder + "/" + name).c_str());
}

TEST(BacktraceLog, HeaderLines) {
    MainBundle bundle(kQuarnInfo);
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    log->FlushWithMessage("Exiting due to exit()", true);

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string process = ProcessName() + " [" + std::to_string(getpid()) + "]";
    // Without recorded stacks the image list follows the header directly. The separator lines hold
    // a single space and are not empty.
    const std::vector<std::string> expected = {
        "Process:               " + process,
        "Identifier:            com.ostrel.Quarn",
        "Version:               1.0 (100)",
        "Code Type:             X86-64",
        "Responsible:           " + process,
        " ",
        "Message:               Exiting due to exit()",
        "Explanation:           <none>",
        " ",
        " ",
        "Binary Images:",
    };
    // At least one image line has to follow the heading. The check also keeps the range below
    // inside the file; the images themselves vary by machine and are not compared.
    ASSERT_GT(files[0].size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(files[0].begin(), files[0].begin() + long(expected.size())), expected);
}

TEST(BacktraceLog, TwoFlushesWithoutRecordsBetweenWriteTwoFilesTheSecondWithoutStacks) {
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    RecordFromNewerMarker(*log);
    log->FlushWithMessage("first", true);
    // The first flush has used up the record, so this one has a header and images but no stack.
    log->FlushWithMessage("second", true);

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(Stacks(files[0]).size(), 1u);
    EXPECT_TRUE(Contains(files[0], "Stack 0:: Recorded at "));

    EXPECT_EQ(files[1][0].compare(0, 8, "Process:"), 0);
    EXPECT_EQ(files[1][6], "Message:               second");
    EXPECT_TRUE(Stacks(files[1]).empty());
    EXPECT_FALSE(Contains(files[1], "Stack "));
    EXPECT_FALSE(BinaryImages(files[1]).empty());
}

TEST(BacktraceLog, MessageAndExplanationAreWrittenInASCIIWithEscapes) {
    // Characters outside ASCII become UTF-16 units, so U+1F600 is written as the pair d83d and
    // de00. A backslash is doubled to keep it apart from an escape, and an invalid byte becomes
    // fffd. Escaping the newline keeps each text on one line, on which the fixed line indexes
    // depend.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"plain ASCII ~!", "plain ASCII ~!"},
        {"Gr\u00fc\u00dfe aus K\u00f6ln", "Gr\\u00fc\\u00dfe aus K\\u00f6ln"},
        {"\u65e5\u672c \u2014 \U0001F600", "\\u65e5\\u672c \\u2014 \\ud83d\\ude00"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines\ttab", "two\\u000alines\\u0009tab"},
        {"bad \xff byte", "bad \\ufffd byte"},
    };
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    for (auto& c : cases)
        log->FlushWithMessage(c.text, c.text, true);

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), std::size(cases));
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i][6], "Message:               " + cases[i].written);
        EXPECT_EQ(files[i][7], "Explanation:           " + cases[i].written);
    }
}

TEST(BacktraceLog, FramesAreNamedAndTheirImageColumnHasOneWidth) {
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    RecordFromNewerMarker(*log);
    log->FlushWithMessage("frames", true);

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const auto stacks = Stacks(files[0]);
    ASSERT_EQ(stacks.size(), 1u);
    const auto images = BinaryImages(files[0]);
    ASSERT_FALSE(images.empty());
    // "<start> - <end> +<identifier> (<version>) ..." of the program, first in the list.
    std::smatch main;
    // The identifier is read from the image list instead of being written here, since it depends
    // on the main bundle of the running program. The character before it is a plus sign or a
    // space.
    ASSERT_TRUE(
        std::regex_search(images[0], main, std::regex(R"(^ *0x[0-9a-f]+ - +0x[0-9a-f]+ [+ ](\S+) \()")))
        << images[0];
    const std::string identifier = main[1];

    const std::regex frame(R"(^(\d+) +(\S+) +0x[0-9a-f]{16} .+ \+ \d+$)");
    // The address column of the first frame is the reference, and each later frame must start its
    // address at the same place.
    const size_t addressColumn = stacks[0][0].find(" 0x");
    for (size_t i = 0; i < stacks[0].size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(stacks[0][i], match, frame)) << stacks[0][i];
        EXPECT_EQ(match[1], std::to_string(i));
        EXPECT_EQ(stacks[0][i].find(" 0x"), addressColumn) << stacks[0][i];
    }
    // Just one space stands between identifier and address, which holds if no image in the stack
    // has a longer identifier; shorter ones are padded to the column width.
    const std::regex ownFrame(
        "^\\d+ +" + identifier +
        " 0x[0-9a-f]{16} BacktraceLogTestsMarkers::RecordFromNewerMarker\\(BacktraceLog&\\) \\+ \\d+$");
    EXPECT_TRUE(std::any_of(stacks[0].begin(), stacks[0].end(),
                            [&](const std::string& line) { return std::regex_match(line, ownFrame); }));
    // The recording method's own frame is part of the stack, so the marker is not the topmost
    // frame.
    EXPECT_TRUE(Contains(stacks[0], " BacktraceLog::AddCurrentBacktrace() + "));
    EXPECT_TRUE(Contains(stacks[0], "libc.so.6"));
}

TEST(BacktraceLog, TheProgramImageComesFirstWithBundleIdentifierVersionAndBuildID) {
    // The child empties this folder again before it writes. Its flush waits for the file, and
    // _Exit then ends the process without running exit handlers or static destructors.
    const std::string folder = FixedFolder("program-image");
    // A fresh process: its images are resolved with the bundle of the build tree.
    EXPECT_EXIT(
        {
            MakeLog(folder)->FlushWithMessage("images", true);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const auto images = BinaryImages(files[0]);
    ASSERT_GT(images.size(), 1u);
    const std::string buildID = BuildIDOnDisk();
    ASSERT_FALSE(buildID.empty());
    std::smatch match;
    // The plus sign marks an image of the program's own, and the two versions are joined as "1.0 -
    // 100", unlike the header's "1.0 (100)". The groups capture the start, the end and the path.
    ASSERT_TRUE(std::regex_match(
        images[0], match,
        std::regex("^ *(0x[0-9a-f]+) - +(0x[0-9a-f]+) \\+com\\.ostrel\\.Quarn \\(1\\.0 - 100\\) <" + buildID +
                   "> (.+)$")))
        << images[0];
    EXPECT_EQ(match[3], Platform::Bundle::ProcessExecutablePath());
    // The range starts at the program's ELF header and covers its code; the child's addresses
    // differ from this process's, their distances from the header do not.
    Dl_info info;
    // For an address inside a loaded image, dladdr reports where that image begins in this
    // process.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&RecordFromNewerMarker), &info), 0);
    const uintptr_t codeOffset =
        reinterpret_cast<uintptr_t>(&RecordFromNewerMarker) - uintptr_t(info.dli_fbase);
    const uintptr_t start = std::strtoull(match[1].str().c_str(), nullptr, 16);
    const uintptr_t end = std::strtoull(match[2].str().c_str(), nullptr, 16);
    // If the header were at 0x5000 here and the function at 0x6200, the offset would be 0x1200 in
    // the child too, so the child's range must be longer than that.
    EXPECT_GT(end - start, codeOffset);
    // Start addresses are right-aligned to 18 characters, the width of 0x and sixteen digits, so
    // the separator has a fixed position.
    EXPECT_EQ(images[0].find(" - "), 18u);

    const std::regex libc(
        R"(^ *0x[0-9a-f]+ - +0x[0-9a-f]+  libc\.so\.6 \(\?\?\?\) <[0-9a-f]+> /.*/libc\.so\.6$)");
    EXPECT_TRUE(std::any_of(images.begin(), images.end(),
                            [&](const std::string& line) { return std::regex_match(line, libc); }));

    const auto stacksFree = Stacks(files[0]);
    EXPECT_TRUE(stacksFree.empty());
}

TEST(BacktraceLog, VersionParenthesesBecomeSquareBrackets) {
    // The bundle is replaced inside the child, before its first flush, so that the images there
    // are resolved with the new identifier and versions.
    const std::string folder = FixedFolder("parentheses");
    EXPECT_EXIT(
        {
            MainBundle bundle("<key>CFBundleIdentifier</key><string>com.ostrel.QuarnBeta</string>"
                              "<key>CFBundleName</key><string>Quarn</string>"
                              "<key>CFBundleShortVersionString</key><string>2.0 (beta)</string>"
                              "<key>CFBundleVersion</key><string>200 (nightly)</string>");
            auto log = MakeLog(folder);
            RecordFromNewerMarker(*log);
            log->FlushWithMessage("versions", true);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0][1], "Identifier:            com.ostrel.QuarnBeta");
    // Parentheses enclose the build version on this line, so those within a version are changed to
    // brackets to keep the field readable.
    EXPECT_EQ(files[0][2], "Version:               2.0 [beta] (200 [nightly])");
    const auto images = BinaryImages(files[0]);
    ASSERT_FALSE(images.empty());
    // The bundle lies outside the program's folder: not an own image.
    EXPECT_TRUE(std::regex_search(
        images[0],
        std::regex(R"( - +0x[0-9a-f]+  com\.ostrel\.QuarnBeta \(2\.0 \[beta\] - 200 \[nightly\]\) <)")))
        << images[0];
    // The identifier, the longest seen, sets the image column's width.
    const auto stacks = Stacks(files[0]);
    ASSERT_EQ(stacks.size(), 1u);
    // The identifier has 20 characters and the frame number takes the four columns before it, so
    // each address is preceded by 24 characters.
    for (auto& line : stacks[0])
        EXPECT_EQ(line.find(" 0x"), 4u + std::strlen("com.ostrel.QuarnBeta")) << line;
    EXPECT_TRUE(Contains(stacks[0], "com.ostrel.QuarnBeta 0x"));
}

TEST(BacktraceLog, KeepsTheNewestRecordedStacksUpToItsBound) {
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    // The six older records followed by a full set of newer ones exceed the bound by six, so
    // exactly the older ones have to go.
    for (int i = 0; i < 6; ++i)
        RecordFromOlderMarker(*log);
    for (size_t i = 0; i < BacktraceLog::kMaximumRecordedStacks; ++i)
        RecordFromNewerMarker(*log);
    log->FlushWithMessage("bounded", true);

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const auto stacks = Stacks(files[0]);
    ASSERT_EQ(stacks.size(), BacktraceLog::kMaximumRecordedStacks);
    for (auto& stack : stacks) {
        EXPECT_FALSE(Contains(stack, "RecordFromOlderMarker"));
        EXPECT_TRUE(Contains(stack, "RecordFromNewerMarker"));
    }
    // Numbering starts at 0 over the stacks that were kept, so the last of 64 is number 63,
    // regardless of how many were dropped.
    EXPECT_TRUE(Contains(files[0], "Stack 63:: Recorded at "));
}

TEST(BacktraceLog, StacksFromEveryThreadAreNumberedInRecordingOrder) {
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    std::vector<std::thread> threads;
    // Four threads with eight records each make 32, below the bound of 64, so none may be missing.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log] {
            for (int i = 0; i < 8; ++i)
                RecordFromNewerMarker(*log);
        });
    // The threads use log by reference, and the joins ensure that the records are complete before
    // the flush.
    for (auto& thread : threads)
        thread.join();
    log->FlushWithMessage("threads", true);

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> headings;
    for (auto& line : files[0])
        if (line.compare(0, 6, "Stack ") == 0)
            headings.push_back(line);
    ASSERT_EQ(headings.size(), 32u);
    const std::regex heading(R"(^Stack (\d+):: Recorded at (\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) \+0000$)");
    std::string previous;
    for (size_t i = 0; i < headings.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(headings[i], match, heading)) << headings[i];
        EXPECT_EQ(match[1], std::to_string(i));
        // The time is written year first with fixed widths, so comparing strings compares times.
        // Equal values are allowed because many records fall within one second, and the empty
        // initial value sorts before them all.
        EXPECT_LE(previous, match[2].str());
        previous = match[2];
    }
}

TEST(BacktraceLog, AFlushTakesTheRecordAtOnceEvenWithoutWaiting) {
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    RecordFromOlderMarker(*log);
    // The second record is added while this file may still be waiting on the queue. If the stacks
    // were collected at writing time, the newer one could end up in the first file.
    log->FlushWithMessage("first", false);
    RecordFromNewerMarker(*log);
    log->FlushWithMessage("second", false);
    // Neither flush waited, so the queue has to be drained before the files are read.
    BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();

    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(Stacks(files[0]).size(), 1u);
    ASSERT_EQ(Stacks(files[1]).size(), 1u);
    EXPECT_TRUE(Contains(Stacks(files[0])[0], "RecordFromOlderMarker"));
    EXPECT_TRUE(Contains(Stacks(files[1])[0], "RecordFromNewerMarker"));
}

TEST(BacktraceLog, DestroyingTheLogWaitsForItsQueuedFiles) {
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    log->FlushWithMessage("queued", false);
    // Without waiting in the destructor the file might not exist yet when the folder is read on
    // the next line.
    log.reset();
    EXPECT_EQ(TraceFiles(folder).size(), 1u);
}

TEST(BacktraceLog, AWaitingFlushOnTheQueueItselfWritesBeforeItReturns) {
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    // The count is taken inside the operation, right after the flush returns. Counting after the
    // queue has drained would also succeed if the file were written later.
    size_t filesWhenReturned = 0;
    BacktraceLog::Queue().AddOperation([&] {
        RecordFromNewerMarker(*log);
        // A flush that queued its file and waited for it from within a queue operation could end
        // up waiting for itself.
        log->FlushWithMessage("on the queue", true);
        filesWhenReturned = TraceFiles(folder).size();
    });
    BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();
    EXPECT_EQ(filesWhenReturned, 1u);
    const auto files = ReadTraceFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Stacks(files[0]).size(), 1u);
}

TEST(BacktraceLog, TellsTheGlobalFacadeWhereTheFileWent) {
    const std::string folder = TestSupport::MakeTemporaryFolder("trace");
    auto log = MakeLog(folder);
    // The capture starts before the flush so that the report, sent while the file is being
    // written, is not missed.
    TestSupport::GlobalLogCapture capture;
    log->FlushWithMessage("Exiting due to exit()", std::string("why"), true);

    const auto names = TraceFiles(folder);
    ASSERT_EQ(names.size(), 1u);
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The report gives the full path in curly quotes and the explanation in parentheses after the
    // message. It carries the Error flag even though the recording succeeded.
    EXPECT_EQ(messages[0].text, "Stack trace recording to \u201c" + folder + "/" + names[0] +
                                    "\u201d\nInitiated by: Exiting due to exit() (why)");
    EXPECT_EQ(messages[0].flag, Platform::LogFlag::Error);
}

TEST(BacktraceLog, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten) {
    const std::string parent = TestSupport::MakeTemporaryFolder("trace");
    // A regular file stands where a parent folder is needed, so creating the folder fails for
    // every user, including root, for whom missing permissions would not be enough.
    TestSupport::WriteWholeFile(parent + "/file", "not a folder");
    auto log = MakeLog(parent + "/file/Logs");
    TestSupport::GlobalLogCapture capture;
    log->FlushWithMessage("nowhere", true);

    const auto messages = capture.Messages();
    // A failed recording gives one report, and the flush returns normally instead of throwing.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Stack trace recording failed due to an unknown error");
    EXPECT_EQ(messages[0].flag, Platform::LogFlag::Error);
}

} // namespace
