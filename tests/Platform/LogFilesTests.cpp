/*
 * Covers the naming, sorting and pruning of log files by a manager, and the writing of messages
 * into those files by a logger. Most manager tests set a fixed clock, which makes file names exact
 * and lets several files fall in one millisecond. The manager names a file from the clock, creates
 * it and then deletes its own files beyond the maximums. The logger asks the manager for a file,
 * reuses the newest or starts another when one is full or too old, and adds one line per message.
 * Each test works in its own temporary folder, and the logger is flushed or destroyed before file
 * contents are compared.
 */
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ApplicationBundle.h"
#include "Platform/LogFramework.h"
#include "tests/support/TestSupport.h"

using namespace Platform;

namespace {

using Clock = std::chrono::system_clock;

// 2024-02-29 13:05:09.042 UTC
const Clock::time_point kLeapDay{std::chrono::milliseconds(1709211909042)};

// A manager named "Tester" whose clock the test sets.
class TestManager : public LogFileManager {
public:
    using LogFileManager::LogFileManager;

    std::string ApplicationName() override { return "Tester"; }
    void SetNow(Clock::time_point now) { mNow = now; }

protected:
    // File names take their time from here, so the clock stands still until SetNow moves it.
    Clock::time_point CurrentTime() override { return mNow; }

private:
    Clock::time_point mNow = kLeapDay;
};

// The part after the last slash. Without a slash, find_last_of gives npos, npos + 1 wraps to 0,
// and the whole string comes back.
std::string Name(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// Prefixes every message with "> ", or drops those whose text is "drop".
class TestFormatter : public LogFormatter {
public:
    // An empty optional tells the logger to write nothing for the message, whereas an empty text
    // would still make a line.
    boost::optional<std::string> FormatLogMessage(const Platform::LogMessage& message) override {
        if (message.text == "drop")
            return boost::none;
        return "> " + message.text;
    }
};

void Send(FileLogger& logger, const std::string& text) {
    Platform::LogMessage message;
    message.text = text;
    logger.LogMessage(message);
}

// ---------------------------------------------------------------------------------------------
// LogFileManager

TEST(LogFileManager, NewNameIsApplicationAndCreationTimeToTheMillisecond) {
    TestManager manager(TestSupport::MakeTemporaryFolder("logs"));
    EXPECT_EQ(manager.NewLogFileName(), "Tester 2024-02-29--13-05-09-042.log");
    // Five milliseconds after the epoch: each field is padded with zeros to its full width, which
    // keeps names in time order when compared as text.
    manager.SetNow(Clock::time_point(std::chrono::milliseconds(5)));
    EXPECT_EQ(manager.NewLogFileName(), "Tester 1970-01-01--00-00-00-005.log");
}

// Here the manager runs on the real clock, so only the shape of the name can be checked.
TEST(LogFileManager, DefaultApplicationNameIsTheProgramsFileName) {
    LogFileManager manager(TestSupport::MakeTemporaryFolder("logs"));
    const std::string program = Bundle::ProcessExecutablePath();
    EXPECT_EQ(manager.ApplicationName(), program.substr(program.find_last_of('/') + 1));
    EXPECT_TRUE(std::regex_match(
        manager.NewLogFileName(),
        std::regex(manager.ApplicationName() + R"( \d{4}-\d\d-\d\d--\d\d-\d\d-\d\d-\d{3}\.log)")));
}

// The base name is taken when an entry is that base alone or the base with a different ending,
// such as " trace.txt". A numbered entry takes only its own number: "-2.log" leaves the plain name
// free, and "-20.log" does not take "-2". The first free name wins, counting from 2 after the
// plain one.
TEST(LogFileManager, ANameAlreadyTakenInTheFolderGetsANumber) {
    const std::string stem = "Tester 2024-02-29--13-05-09-042";
    struct Case {
        std::vector<std::string> existing;
        std::string expected;
    } cases[] = {
        {{}, stem + ".log"},
        {{stem + ".log"}, stem + "-2.log"},
        {{stem + " trace.txt"}, stem + "-2.log"}, // a subclass's name over the same base
        {{stem}, stem + "-2.log"},
        {{stem + "-2.log"}, stem + ".log"},
        {{stem + ".log", stem + "-2.log"}, stem + "-3.log"},
        {{stem + ".log", stem + "-20.log"}, stem + "-2.log"},
        {{stem + "x.log", "Tester 2024-02-29--13-05-09-043.log"}, stem + ".log"},
    };
    for (auto& c : cases) {
        const std::string folder = TestSupport::MakeTemporaryFolder("logs");
        for (auto& name : c.existing)
            TestSupport::WriteWholeFile(folder + "/" + name, "");
        TestManager manager(folder);
        EXPECT_EQ(manager.NewLogFileName(), c.expected) << testing::PrintToString(c.existing);
    }
}

TEST(LogFileManager, FilesMadeInOneMillisecondAreDistinctAndSortByCreation) {
    TestManager manager(TestSupport::MakeTemporaryFolder("logs"));
    // Zero means no maximum. With a limit in force, some of the thirteen files made here could be
    // deleted before the comparison.
    manager.SetMaximumNumberOfLogFiles(0);
    std::vector<std::string> made;
    for (int i = 0; i < 12; ++i)
        made.push_back(manager.CreateNewLogFile());
    manager.SetNow(kLeapDay + std::chrono::milliseconds(1));
    made.push_back(manager.CreateNewLogFile());

    EXPECT_EQ(Name(made[0]), "Tester 2024-02-29--13-05-09-042.log");
    EXPECT_EQ(Name(made[1]), "Tester 2024-02-29--13-05-09-042-2.log");
    EXPECT_EQ(Name(made[11]), "Tester 2024-02-29--13-05-09-042-12.log");
    EXPECT_EQ(Name(made[12]), "Tester 2024-02-29--13-05-09-043.log");
    // Newest first, with the numbers compared as numbers. As plain text "-12" would sort before
    // "-2", and "-2.log" before ".log", because '-' comes before '.'; creation order needs ".log",
    // "-2", up to "-12", and then the next millisecond.
    EXPECT_EQ(manager.SortedLogFilePaths(), std::vector<std::string>(made.rbegin(), made.rend()));
}

// The whole name has to match: application name, a space, fully padded time fields, an optional
// dash with a number, and ".log". Pruning deletes by this test, so a looser match would put other
// programs' files at risk.
TEST(LogFileManager, TellsItsFilesApart) {
    TestManager manager(TestSupport::MakeTemporaryFolder("logs"));
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"Tester 2024-02-29--13-05-09-042.log", true},        {"Tester 2024-02-29--13-05-09-042-2.log", true},
        {"Tester 2024-02-29--13-05-09-042-15.log", true},     {"Tester 2024-02-29--13-05-09-042.txt", false},
        {"Tester 2024-02-29--13-05-09-042.log.bak", false},   {"Tester 2024-02-29--13-05-09-042-.log", false},
        {"Tester 2024-02-29--13-05-09-042 trace.log", false}, {"Tester 2024-02-29--13-05-09.log", false},
        {"Tester 2024-2-29--13-05-09-042.log", false},        {"Other 2024-02-29--13-05-09-042.log", false},
        {"Tester2024-02-29--13-05-09-042.log", false},        {".log", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(manager.IsLogFile(c.name), c.expected) << c.name;
}

// Five files a second apart with a maximum of 3 leave the last three. The "Other" file is older
// than them all, yet it neither counts towards the maximum nor gets deleted.
TEST(LogFileManager, CreatingBeyondTheMaximumDeletesTheOldestOfItsOwnFilesOnly) {
    const std::string folder = TestSupport::MakeTemporaryFolder("logs");
    TestSupport::WriteWholeFile(folder + "/notes.txt", "keep");
    TestSupport::WriteWholeFile(folder + "/Other 2020-01-01--00-00-00-000.log", "keep");
    TestManager manager(folder);
    manager.SetMaximumNumberOfLogFiles(3);
    std::vector<std::string> made;
    for (int i = 0; i < 5; ++i) {
        manager.SetNow(kLeapDay + std::chrono::seconds(i));
        made.push_back(manager.CreateNewLogFile());
    }
    EXPECT_EQ(manager.SortedLogFilePaths(), (std::vector<std::string>{made[4], made[3], made[2]}));
    // The entries come in byte order, so capitals stand before "notes.txt".
    EXPECT_EQ(TestSupport::FolderEntries(folder),
              (std::vector<std::string>{"Other 2020-01-01--00-00-00-000.log", Name(made[2]), Name(made[3]),
                                        Name(made[4]), "notes.txt"}));
}

// Two files carry the later hour, a plain name and a "-2" name. The third, made an hour earlier by
// the clock, sorts last, but it is the file about to be written to. It takes one of the two
// places, and the other goes to the newest of the rest, the "-2" file.
TEST(LogFileManager, TheNewFileIsKeptEvenWhenItsNameSortsAsTheOldest) {
    // The clock went back: the new name sorts below the others.
    TestManager manager(TestSupport::MakeTemporaryFolder("logs"));
    manager.SetMaximumNumberOfLogFiles(2);
    manager.SetNow(kLeapDay + std::chrono::hours(1));
    manager.CreateNewLogFile();
    const std::string newer = manager.CreateNewLogFile();
    manager.SetNow(kLeapDay);
    const std::string made = manager.CreateNewLogFile();
    EXPECT_EQ(manager.SortedLogFilePaths(), (std::vector<std::string>{newer, made}));
}

TEST(LogFileManager, NoMaximumKeepsEveryFile) {
    TestManager manager(TestSupport::MakeTemporaryFolder("logs"));
    manager.SetMaximumNumberOfLogFiles(0);
    for (int i = 0; i < 8; ++i)
        manager.CreateNewLogFile();
    EXPECT_EQ(manager.SortedLogFilePaths().size(), 8u);
}
// Pruning starts from the kept file and adds the others from newest to oldest until one would pass
// a maximum; that one and all older ones go. With sizes 1, 20, 1, 10, 1, 10 and a maximum of 25,
// the sum runs 10, 11, 21, 22, and the 20-byte file would make 42. File 0, a single byte, would
// still fit but goes as well, so what remains has no gap in time. A maximum of 0 means none.
TEST(LogFileManager, PruningKeepsTheGivenFileAndTheNewestOthersThatFitBothMaximums) {
    // Sizes of files 0 (oldest) to 5 (newest); the file kept is the newest unless said.
    struct Case {
        const char* what;
        unsigned maximumCount;
        unsigned long long maximumSize;
        std::vector<size_t> sizes;
        // An index into sizes; this file is spared even when it alone is over the size maximum,
        // and its size and place count against the others.
        size_t kept;
        std::vector<size_t> remaining; // newest first
    } cases[] = {
        {"no maximum", 0, 0, {9, 9, 9, 9, 9, 9}, 5, {5, 4, 3, 2, 1, 0}},
        {"by count", 3, 0, {1, 1, 1, 1, 1, 1}, 5, {5, 4, 3}},
        {"by size, the total at the bound fits", 0, 30, {10, 10, 10, 10, 10, 10}, 5, {5, 4, 3}},
        {"by size, one byte more does not", 0, 29, {10, 10, 10, 10, 10, 10}, 5, {5, 4}},
        {"a smaller older file that would fit goes too", 0, 25, {1, 20, 1, 10, 1, 10}, 5, {5, 4, 3, 2}},
        {"the tighter of the two holds", 4, 35, {10, 10, 10, 10, 10, 10}, 5, {5, 4, 3}},
        {"the kept file stays whatever its size", 10, 20, {5, 5, 5, 5, 5, 100}, 5, {5}},
        {"the kept file counts even when older", 2, 0, {1, 1, 1, 1, 1, 1}, 0, {5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = TestSupport::MakeTemporaryFolder("logs");
        TestSupport::WriteWholeFile(folder + "/notes.txt", std::string(1000, 'n'));
        TestManager manager(folder);
        // Lifted while the files are made, so that creating them prunes nothing and the explicit
        // call below does all the deleting.
        manager.SetMaximumNumberOfLogFiles(0);
        std::vector<std::string> made;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            manager.SetNow(kLeapDay + std::chrono::seconds(i));
            made.push_back(manager.CreateNewLogFile());
            // Filled after creation, as the manager makes the files empty and the size maximum
            // needs real bytes.
            TestSupport::WriteWholeFile(made.back(), std::string(c.sizes[i], 'x'));
        }
        manager.SetMaximumNumberOfLogFiles(c.maximumCount);
        manager.SetMaximumTotalSizeOfLogFiles(c.maximumSize);
        EXPECT_EQ(manager.MaximumTotalSizeOfLogFiles(), c.maximumSize);
        manager.PruneLogFiles(made[c.kept]);
        std::vector<std::string> expected;
        for (size_t index : c.remaining)
            expected.push_back(made[index]);
        EXPECT_EQ(manager.SortedLogFilePaths(), expected);
        // Its 1000 bytes are far above each size maximum in the table, so counting them would have
        // changed the results too.
        EXPECT_EQ(TestSupport::ReadWholeFile(folder + "/notes.txt").size(), 1000u); // not its file
    }
}

TEST(LogFileManager, AFileThatCannotBeDeletedStaysAndPruningGoesOn) {
    const std::string folder = TestSupport::MakeTemporaryFolder("logs");
    TestManager manager(folder);
    manager.SetMaximumNumberOfLogFiles(0);
    // A folder under one of the manager's names: unlink fails on it, for root as for anyone.
    const std::string stuck = folder + "/Tester 2024-02-29--13-05-08-000.log";
    // It is dated one second after the oldest file and one before the newest, so both it and the
    // oldest are over the maximum of 1 set below.
    ASSERT_EQ(mkdir(stuck.c_str(), 0700), 0);
    TestSupport::WriteWholeFile(stuck + "/inside", "x");
    manager.SetNow(kLeapDay - std::chrono::seconds(2));
    const std::string oldest = manager.CreateNewLogFile();
    manager.SetNow(kLeapDay);
    const std::string newest = manager.CreateNewLogFile();
    manager.SetMaximumNumberOfLogFiles(1);
    EXPECT_NO_THROW(manager.PruneLogFiles(newest));
    // The folder is still listed because its name fits the manager's pattern. Failing to remove it
    // neither throws nor spares the oldest file.
    EXPECT_EQ(manager.SortedLogFilePaths(), (std::vector<std::string>{newest, stuck}));
    EXPECT_NE(access(oldest.c_str(), F_OK), 0);
}

TEST(LogFileManager, TheFolderIsMadeWhenMissing) {
    const std::string folder = TestSupport::MakeTemporaryFolder("logs") + "/a/b/Logs";
    // The trailing slash is dropped; kept, it would double the slash in each path built from the
    // folder. Three levels are missing here, and creating a file makes them all.
    TestManager manager(folder + "/");
    EXPECT_EQ(manager.LogsDirectory(), folder);
    const std::string path = manager.CreateNewLogFile();
    EXPECT_EQ(path, folder + "/Tester 2024-02-29--13-05-09-042.log");
    EXPECT_EQ(TestSupport::FolderEntries(folder).size(), 1u);
}

TEST(LogFileManager, AFileThatCannotBeMadeThrows) {
    const std::string parent = TestSupport::MakeTemporaryFolder("logs");
    TestSupport::WriteWholeFile(parent + "/file", "");
    // A regular file stands where a folder is needed, so making the folder fails whatever the
    // user's rights are.
    TestManager manager(parent + "/file/Logs");
    EXPECT_THROW(manager.CreateNewLogFile(), std::system_error);
    // Listing a folder that does not exist gives an empty list, unlike creating in it, which
    // throws.
    EXPECT_TRUE(manager.SortedLogFilePaths().empty());
}

// ---------------------------------------------------------------------------------------------
// FileLogger

TEST(FileLogger, EachMessageIsOneLineInTheFormattersText) {
    // Shared between logger and test, so the test can list the files and move the clock while the
    // logger uses the same manager.
    auto manager = std::make_shared<TestManager>(TestSupport::MakeTemporaryFolder("logs"));
    FileLogger logger(manager);
    logger.SetFormatter(std::make_shared<TestFormatter>());
    // A text that already ends in a newline gets no second one, and an empty text still makes a
    // line, here "> ".
    for (const char* text : {"one", "drop", "two\n", ""})
        Send(logger, text);
    logger.Flush();
    const auto files = manager->SortedLogFilePaths();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], logger.CurrentLogFilePath());
    EXPECT_EQ(TestSupport::ReadWholeFile(files[0]), "> one\n> two\n> \n");
}

TEST(FileLogger, ReusesTheNewestFileUnlessToldNotTo) {
    struct Case {
        bool doNotReuse;
        size_t expectedFiles;
        std::string newestContents;
    } cases[] = {
        {false, 2, "old\nnew\n"},
        {true, 3, "new\n"},
    };
    // Both runs start with two files, "older" and "old". With reuse, the message joins the newest
    // and the count stays 2; without it, a third file holds the message alone.
    for (auto& c : cases) {
        auto manager = std::make_shared<TestManager>(TestSupport::MakeTemporaryFolder("logs"));
        TestSupport::WriteWholeFile(manager->CreateNewLogFile(), "older\n");
        manager->SetNow(kLeapDay + std::chrono::seconds(1));
        TestSupport::WriteWholeFile(manager->CreateNewLogFile(), "old\n");
        manager->SetNow(kLeapDay + std::chrono::seconds(2));
        {
            // The logger lives only in this block, so its destruction, without a call to Flush,
            // has to leave the message in the file.
            FileLogger logger(manager);
            logger.SetDoNotReuseLogFiles(c.doNotReuse);
            Send(logger, "new");
        }
        const auto files = manager->SortedLogFilePaths();
        ASSERT_EQ(files.size(), c.expectedFiles) << c.doNotReuse;
        EXPECT_EQ(TestSupport::ReadWholeFile(files[0]), c.newestContents) << c.doNotReuse;
    }
}

TEST(FileLogger, AFileThatReachesTheMaximumSizeIsFollowedByANewOne) {
    auto manager = std::make_shared<TestManager>(TestSupport::MakeTemporaryFolder("logs"));
    FileLogger logger(manager);
    // The size is compared after whole messages: "abc" starts at 9 bytes, under the maximum of 10,
    // and is written in full to reach 13. A message is not split between two files, so a file can
    // end up larger than the maximum.
    logger.SetMaximumFileSize(10);
    Send(logger, "12345678"); // 9 bytes: still under
    Send(logger, "abc");      // 13 bytes: full
    Send(logger, "next");
    logger.Flush();
    const auto files = manager->SortedLogFilePaths();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(TestSupport::ReadWholeFile(files[1]), "12345678\nabc\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(files[0]), "next\n");
}

TEST(FileLogger, AFileOlderThanTheRollingFrequencyIsFollowedByANewOne) {
    auto manager = std::make_shared<TestManager>(TestSupport::MakeTemporaryFolder("logs"));
    FileLogger logger(manager);
    // The manager's clock stands still here, so the three files share one time in their names and
    // are told apart by their numbers; files[2] is the plain name, the first one made.
    logger.SetRollingFrequency(1e-9); // every file is due by the next message
    for (const char* text : {"a", "b", "c"})
        Send(logger, text);
    logger.Flush();
    const auto files = manager->SortedLogFilePaths();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(TestSupport::ReadWholeFile(files[2]), "a\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(files[0]), "c\n");
}

TEST(FileLogger, CurrentPathMakesTheFileBeforeAnyMessage) {
    auto manager = std::make_shared<TestManager>(TestSupport::MakeTemporaryFolder("logs"));
    FileLogger logger(manager);
    logger.SetDoNotReuseLogFiles(true);
    // Asking for the path is enough to create the file, empty, so a caller can show or open it
    // before anything is logged.
    const std::string path = logger.CurrentLogFilePath();
    EXPECT_EQ(manager->SortedLogFilePaths(), std::vector<std::string>{path});
    EXPECT_EQ(TestSupport::ReadWholeFile(path), "");
    logger.SetDoNotReuseLogFiles(false);
    // Allowing reuse again changes nothing, since the logger already has a current file and keeps
    // it.
    EXPECT_EQ(logger.CurrentLogFilePath(), path);
    EXPECT_EQ(logger.LoggerName(), "com.ostrel.fileLogger");
}

// Logging swallows the failure to make a file, so a full or missing disk does not bring down the
// caller. Asking for the path has to give an answer, so there the same failure is thrown.
TEST(FileLogger, AMessageWithNowhereToGoIsDropped) {
    const std::string parent = TestSupport::MakeTemporaryFolder("logs");
    TestSupport::WriteWholeFile(parent + "/file", "");
    FileLogger logger(std::make_shared<TestManager>(parent + "/file/Logs"));
    EXPECT_NO_THROW(Send(logger, "lost"));
    EXPECT_THROW(logger.CurrentLogFilePath(), std::system_error);
}

TEST(FileLogger, WritesThroughAFacade) {
    auto manager = std::make_shared<TestManager>(TestSupport::MakeTemporaryFolder("logs"));
    auto logger = std::make_shared<FileLogger>(manager);
    Log facade;
    facade.AddLogger(logger);
    QUARN_LOG(facade, true, LogFlag::Info, std::string("first"));
    QUARN_LOG(facade, false, LogFlag::Error, std::string("second"));
    // Flushing the facade reaches the loggers added to it. The two messages differ in the macro's
    // second argument and in their flag, and both must be in the file, in call order, once this
    // returns.
    facade.Flush();
    EXPECT_EQ(TestSupport::ReadWholeFile(logger->CurrentLogFilePath()), "first\nsecond\n");
}

} // namespace
