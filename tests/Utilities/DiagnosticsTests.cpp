/*
 * Runs whole diagnostic collections over a temporary folder and checks what they leave on disk.
 * The fixture points a sources record at a logs folder and a scripted journal tool, each test
 * adjusts them before building the collector, then starts a collection and serves the main run
 * loop until the collector says it has ended. The results are read back from the dated folder,
 * from its own log of the collection and, where unzip is installed, from the archive. PATH is
 * changed for the whole process, so it has to be put back after each test.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/OperationQueue.h"
#include "Platform/RunLoop.h"
#include "Utilities/Alerts.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/Diagnostics.h"
#include "Utilities/ErrorAlerts.h"
#include "tests/Utilities/TraceFileReading.h"
#include "tests/Utilities/TraceFiles.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::FolderEntries;
using TestSupport::ReadWholeFile;
using TestSupport::WriteWholeFile;

// Serves the main run loop until the condition holds: the collection ends on another thread and
// only then posts, so the condition is looked at between short runs.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    // The steady clock is used so that a change of the system's time can neither shorten nor
    // stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is looked at before the deadline, so one that already holds succeeds
        // without the loop being run, even with a limit of zero.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The end of a collection is posted to the main loop, so sleeping here instead would leave
        // the collector collecting until the limit.
        Platform::RunLoop::Main().RunUntil(condition, 20ms);
    }
    return true;
}

// The local date as the dated folder and the archive carry it, such as 2026-12-19: ten characters
// and the terminator, which the sixteen of the buffer hold.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The file is written as plain data first, so the mode has to be set afterwards for it to be
// started as a program.
void WriteScript(const std::string& path, const std::string& body) {
    WriteWholeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// A logs folder of the test's own, a fake journalctl first on PATH, and sources pointing at them.
class DiagnosticsTest : public testing::Test {
protected:
    // The collections folder is named but not made, so a collection has to make it itself. The
    // logs and bin folders are made here because the tests write straight into them.
    void SetUp() override {
        mRoot = TestSupport::MakeTemporaryFolder("diagnostics");
        mLogs = mRoot + "/Logs";
        mkdir(mLogs.c_str(), 0700);
        mkdir((mRoot + "/bin").c_str(), 0700);
        // getenv gives null for an unset variable, from which a std::string must not be built.
        const char* path = std::getenv("PATH");
        mSavedPath = path ? path : "";
        // The earlier folders stay behind the test's own: the scripts still need sleep from them,
        // and the tests unzip.
        setenv("PATH", (mRoot + "/bin:" + mSavedPath).c_str(), 1);
        mSources.collectionsFolder = mRoot + "/Diagnostics";
        mSources.logFolders = {mLogs};
        mSources.applicationName = "Quarn";
        mSources.useJournal = true;
        // A bare name, so that it is looked up on PATH and the script in the test's bin folder is
        // found before an installed journalctl.
        mSources.journalTool = "journalctl";
        mSources.identifier = "quarn";
        // An arbitrary user number that the scripts do not filter by; it is there to be recognised
        // among the arguments passed to the tool.
        mSources.userID = 4242;
    }
    // The environment belongs to the process, so without this later tests would go on finding this
    // test's fake tool.
    void TearDown() override { setenv("PATH", mSavedPath.c_str(), 1); }

    // The one collection folder's dated folder.
    std::string CollectedFolder() {
        // Gives an empty string both when nothing was collected and when there are several
        // collections, so a test that uses the path also checks that exactly one was made.
        const std::vector<std::string> collections = FolderEntries(mSources.collectionsFolder);
        if (collections.size() != 1)
            return std::string();
        return mSources.collectionsFolder + "/" + collections[0] + "/Quarn Diagnostics " + Today();
    }

    // The names in the finished archive under its dated folder, in the archive's order; empty
    // without unzip.
    static std::vector<std::string> ArchivedFiles(const std::string& archive) {
        int status = -1;
        // The -Z1 option prints bare entry names, one to a line, with no header or totals to
        // strip.
        const std::string listing = TestSupport::RunProgram({"unzip", "-Z1", archive}, "", &status);
        EXPECT_EQ(status, 0) << listing;
        const std::string top = "Quarn Diagnostics " + Today() + "/";
        std::vector<std::string> names;
        // Takes the listing line by line and cuts the folder's name off. With a top of 29
        // characters, a first line of 38 that ends in Quarn.log gives substr(29, 9), which is that
        // name. The folder's own entry ends right at the prefix and is left out by the second
        // comparison.
        for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
            if (listing.compare(at, top.size(), top) == 0 && end > at + top.size())
                names.push_back(listing.substr(at + top.size(), end - at - top.size()));
        return names;
    }

    // Holds everything a test writes: the logs, the fake tools in bin, the collections and the
    // marker files of the scripts.
    std::string mRoot;
    std::string mLogs;
    std::string mSavedPath;
    // Tests change these before they construct the collector from them.
    Utilities::DiagnosticsSources mSources;
};

// A trace file as the backtrace log writes it: its header's message line in the seventh.
void WriteTrace(const std::string& path, const std::string& message) {
    // The line holding a single space counts as the sixth, which is what puts the message at index
    // 6 once the file is split into lines.
    WriteWholeFile(path, "Process:               quarn [7]\nIdentifier:            com.ostrel.Quarn\n"
                         "Version:               1.0 (1)\nCode Type:             X86-64\n"
                         "Responsible:           quarn [7]\n \nMessage:               " +
                             message + "\nExplanation:           <none>\n");
}

// One collection followed from start to finish: the state while it runs, the changes announced,
// the exact contents of the folder, the arguments given to the tool, and the archive as another
// program reads it.
TEST_F(DiagnosticsTest, GathersTheProgramsFilesAndItsJournalIntoTheDatedFolderAndAnArchiveOfIt) {
    const std::string trace = "Quarn 2026-12-19--07-00-00-000 trace.txt";
    const std::string log = "Quarn 2026-12-19--07-00-00-000.log";
    const std::string crash = "Quarn_2026-12-18.crash";
    // Arbitrary bytes rather than text, so a copy that stopped at a zero byte or altered line ends
    // would differ in the comparisons below.
    WriteWholeFile(mLogs + "/" + trace, TestSupport::RandomBytes(300000, 1));
    WriteWholeFile(mLogs + "/" + log, "a log line\n");
    WriteWholeFile(mLogs + "/" + crash, TestSupport::RandomBytes(1000, 2));
    // Not ours, not a kind we gather, a link out of the folder, a folder: none is copied.
    WriteWholeFile(mLogs + "/Other 2026-12-18.crash", "another program's\n");
    WriteWholeFile(mLogs + "/Quarn notes.md", "notes\n");
    // The link to this file has the program's prefix and a .txt ending, so its name gives no
    // reason to leave it out; being a link does.
    WriteWholeFile(mRoot + "/secret.txt", "outside\n");
    ASSERT_EQ(symlink((mRoot + "/secret.txt").c_str(), (mLogs + "/Quarn link.txt").c_str()), 0);
    mkdir((mLogs + "/Quarn folder.txt").c_str(), 0700);
    // The script records its arguments one to a line, then writes to both streams: standard output
    // is expected in Quarn.log and standard error in Diagnostics.log.
    WriteScript(mRoot + "/bin/journalctl", "printf '%s\\n' \"$@\" > \"" + mRoot +
                                               "/arguments\"\n"
                                               "printf 'Dec 19 07:00:00 host quarn[7]: one\\n'\n"
                                               "printf 'Dec 19 07:00:01 host quarn[7]: two\\n'\n"
                                               "echo 'journalctl: a warning' >&2\n");

    Utilities::Diagnostics diagnostics(mSources);
    int changes = 0;
    diagnostics.SetChangeHandler([&changes] { ++changes; });
    diagnostics.Collect();
    // This holds however fast the work is, because the end is handled on the main loop and that
    // has not been served since Collect.
    EXPECT_TRUE(diagnostics.IsCollecting());
    EXPECT_EQ(diagnostics.Status(), "Collecting Quarn diagnostic information.");
    ASSERT_TRUE(WaitFor([&] { return !diagnostics.IsCollecting(); }));
    EXPECT_EQ(diagnostics.Status(), "Quarn diagnostic information collected.");
    // One change for the start and one for the end; files gathered in between are not announced.
    EXPECT_EQ(changes, 2);

    const std::string folder = CollectedFolder();
    const std::string zipName = "Quarn Diagnostics " + Today() + ".zip";
    ASSERT_EQ(diagnostics.FolderPath(), folder);
    ASSERT_EQ(diagnostics.ArchivePath(), folder + "/" + zipName);
    // What belongs in the archive. The archive's own name is added to the folder's listing alone,
    // since it lies beside the files and does not contain itself.
    const std::vector<std::string> files{"Diagnostics.log", log, trace, "Quarn.log", crash};
    std::vector<std::string> expected = files;
    expected.push_back(zipName);
    std::sort(expected.begin(), expected.end());
    // The whole listing is compared, so a file copied by mistake fails the test as surely as one
    // left out.
    EXPECT_EQ(FolderEntries(folder), expected);
    EXPECT_EQ(ReadWholeFile(folder + "/" + trace), ReadWholeFile(mLogs + "/" + trace));
    EXPECT_EQ(ReadWholeFile(folder + "/Quarn.log"),
              "Dec 19 07:00:00 host quarn[7]: one\nDec 19 07:00:01 host quarn[7]: two\n");
    // The filters for user and identifier come from the sources, each as one argument of its own.
    EXPECT_EQ(ReadWholeFile(mRoot + "/arguments"),
              "--no-pager\n--quiet\n--output=short-iso-precise\n_UID=4242\nSYSLOG_IDENTIFIER=quarn\n");
    // The tool's warning follows the line naming the file being collected, and does not keep the
    // collection from finishing.
    EXPECT_EQ(ReadWholeFile(folder + "/Diagnostics.log"),
              "Collecting diagnostics\nCollecting Quarn.log\njournalctl: a warning\n");

    // Unzipped by a reader that is not ours: the folder's own entry, then each file's bytes.
    if (TestSupport::FindProgram("unzip").empty())
        GTEST_SKIP() << "unzip is not installed";
    int status = -1;
    const std::string listing =
        TestSupport::RunProgram({"unzip", "-Z1", *diagnostics.ArchivePath()}, "", &status);
    ASSERT_EQ(status, 0) << listing;
    const std::string top = "Quarn Diagnostics " + Today() + "/";
    // The folder's entry comes first, then the files in sorted order, so this comparison fixes the
    // order of the archive as well as its contents.
    std::string expectedListing = top + "\n";
    std::vector<std::string> sortedFiles = files;
    std::sort(sortedFiles.begin(), sortedFiles.end());
    for (const std::string& name : sortedFiles)
        expectedListing += top + name + "\n";
    EXPECT_EQ(listing, expectedListing);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string bytes =
            TestSupport::RunProgram({"unzip", "-p", *diagnostics.ArchivePath(), top + name}, "", &status);
        EXPECT_EQ(status, 0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes of binary
        // data.
        EXPECT_TRUE(bytes == ReadWholeFile(folder + "/" + name));
    }
}

// Stops a collection while the journal tool is known to be running, then checks that what had been
// gathered stays in the folder and that no archive is offered or left behind.
TEST_F(DiagnosticsTest, AStopInterruptsTheJournalAndOffersNoArchive) {
    WriteWholeFile(mLogs + "/Quarn 2026-12-19--07-00-00-000 trace.txt", "trace\n");
    const std::string started = mRoot + "/started";
    // The marker is made after the partial output, so once it exists that line has been written.
    // With exec the shell becomes the sleep, so ending the started process leaves no sleeping
    // child behind.
    WriteScript(mRoot + "/bin/journalctl", "echo partial\n: > \"" + started + "\"\nexec sleep 600\n");

    Utilities::Diagnostics diagnostics(mSources);
    diagnostics.Collect();
    // Without this wait the stop could arrive before the tool had started, and there would be no
    // partial output to find.
    ASSERT_TRUE(WaitFor([&] { return access(started.c_str(), F_OK) == 0; }));
    diagnostics.Collect(); // still collecting: nothing more
    const auto stop = std::chrono::steady_clock::now();
    diagnostics.StopCollecting();
    ASSERT_TRUE(WaitFor([&] { return !diagnostics.IsCollecting(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 60s); // not the tool's ten minutes
    EXPECT_EQ(diagnostics.Status(), "Stopped.");
    EXPECT_FALSE(diagnostics.ArchivePath());
    const std::string folder = CollectedFolder();
    // An empty path here would mean that the second Collect had begun another collection, or that
    // none was made.
    ASSERT_FALSE(folder.empty()) << "one collection only";
    EXPECT_EQ(FolderEntries(folder),
              (std::vector<std::string>{"Diagnostics.log", "Quarn 2026-12-19--07-00-00-000 trace.txt",
                                        "Quarn.log"}));
    EXPECT_EQ(ReadWholeFile(folder + "/Quarn.log"), "partial\n");
    // The collection's outer folder holds the dated folder and nothing else, so no half-made
    // archive is left next to it either.
    EXPECT_EQ(FolderEntries(folder + "/.."), std::vector<std::string>{"Quarn Diagnostics " + Today()});
}

TEST_F(DiagnosticsTest, WithoutAJournalTheSyslogLinesOfTheProgramAreTakenAndAMissingFolderIsLogged) {
    mSources.useJournal = false;
    // The first path does not exist and is passed over: the expected Diagnostics.log below has no
    // line about it, unlike the missing logs folder.
    mSources.syslogFiles = {mRoot + "/absent-syslog", mRoot + "/syslog"};
    mSources.logFolders = {mRoot + "/no-such-logs"};
    // The lines cover the name followed by a process number, a longer name that begins with the
    // same letters, an unrelated program, and the name followed directly by a colon. The first and
    // last are the ones to be taken.
    WriteWholeFile(mRoot + "/syslog", "2026-12-19T07:00:00.1+00:00 host quarn[12]: ours\n"
                                      "2026-12-19T07:00:00.2+00:00 host quarnish[13]: another program\n"
                                      "2026-12-19T07:00:00.3+00:00 host cron[14]: not ours\n"
                                      "2026-12-19T07:00:00.4+00:00 host quarn: ours too\n");

    Utilities::Diagnostics diagnostics(mSources);
    diagnostics.Collect();
    ASSERT_TRUE(WaitFor([&] { return !diagnostics.IsCollecting(); }));
    EXPECT_EQ(diagnostics.Status(), "Quarn diagnostic information collected.");
    ASSERT_TRUE(diagnostics.ArchivePath());
    const std::string folder = CollectedFolder();
    EXPECT_EQ(ReadWholeFile(folder + "/Quarn.log"), "2026-12-19T07:00:00.1+00:00 host quarn[12]: ours\n"
                                                    "2026-12-19T07:00:00.4+00:00 host quarn: ours too\n");
    // The order of these lines shows that the log folders are gone through before the system's
    // log, and that a failure in the first step does not end the collection.
    EXPECT_EQ(ReadWholeFile(folder + "/Diagnostics.log"), "Collecting diagnostics\ndirectory_iterator " +
                                                              mRoot +
                                                              "/no-such-logs: No such file or directory\n"
                                                              "Collecting Quarn.log\n");
}

TEST_F(DiagnosticsTest, AJournalToolThatCannotStartIsLoggedAndTheRestIsStillArchived) {
    // A path with slashes is not looked up on PATH, so an installed journalctl cannot stand in for
    // the missing one.
    mSources.journalTool = mRoot + "/bin/no-journalctl";
    Utilities::Diagnostics diagnostics(mSources);
    diagnostics.Collect();
    ASSERT_TRUE(WaitFor([&] { return !diagnostics.IsCollecting(); }));
    ASSERT_TRUE(diagnostics.ArchivePath());
    // The error names the call and the path, and is logged after the line that announces the file.
    EXPECT_EQ(ReadWholeFile(CollectedFolder() + "/Diagnostics.log"),
              "Collecting diagnostics\nCollecting Quarn.log\nposix_spawnp " + mSources.journalTool +
                  ": No such file or directory\n");
}

// Sets fourteen trace files against a limit of ten: the choice has to go by the stamp and number
// in the name, and a trace left by a crash is taken beyond the limit.
TEST_F(DiagnosticsTest, TakesTheNewestTraceFilesByTheTimesTheirNamesCarryAndEveryCrashTrace) {
    // Named in creation order: a crash's trace, an ordinary exit's (touched last, which changes
    // nothing), then twelve made within one millisecond and numbered.
    const std::string crashTrace = "Quarn 2026-12-01--00-00-00-000 trace.txt";
    const std::string exitTrace = "Quarn 2026-12-02--00-00-00-000 trace.txt";
    const std::string stamp = "Quarn 2026-12-19--07-00-00-000";
    WriteTrace(mLogs + "/" + crashTrace, "Exiting due to terminate()");
    // The first of a millisecond carries no number, so index 0 is the unnumbered file and index i
    // holds number i + 1.
    std::vector<std::string> sameMillisecond{stamp + " trace.txt"};
    for (int number = 2; number <= 12; ++number)
        sameMillisecond.push_back(stamp + "-" + std::to_string(number) + " trace.txt");
    for (const std::string& name : sameMillisecond)
        WriteTrace(mLogs + "/" + name, "The file is gone.");
    // Its message tells of an ordinary exit, so unlike the older crash trace it has no claim
    // beyond its date, and twelve newer files push it out.
    WriteTrace(mLogs + "/" + exitTrace, "Exiting due to exit()");
    const std::string log = stamp + ".log";
    const std::string crashReport = "Quarn_2026-12-18.crash";
    WriteWholeFile(mLogs + "/" + log, "a log line\n");
    WriteWholeFile(mLogs + "/" + crashReport, "a crash report\n");
    WriteScript(mRoot + "/bin/journalctl", "echo 'Dec 19 07:00:00 host quarn[7]: one'\n");

    Utilities::Diagnostics diagnostics(mSources);
    diagnostics.Collect();
    ASSERT_TRUE(WaitFor([&] { return !diagnostics.IsCollecting(); }));
    EXPECT_EQ(diagnostics.Status(), "Quarn diagnostic information collected.");
    ASSERT_TRUE(diagnostics.ArchivePath());

    // The newest ten of the same millisecond are those numbered 3 to 12, not the ten that sort
    // last as text; the crash's trace is taken although older.
    EXPECT_EQ(Utilities::Diagnostics::kCollectedTraceFiles, 10u);
    std::vector<std::string> expected{"Diagnostics.log", log, crashTrace, "Quarn.log", crashReport};
    // Of twelve files the last ten start at index 2, which is number 3. Sorted as text, numbers 10
    // to 12 would come before 2, and the last ten would then hold 2 and lack 10.
    expected.insert(expected.end(), sameMillisecond.begin() + 2, sameMillisecond.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> inFolder = expected;
    inFolder.push_back("Quarn Diagnostics " + Today() + ".zip");
    std::sort(inFolder.begin(), inFolder.end());
    EXPECT_EQ(FolderEntries(CollectedFolder()), inFolder);
    if (TestSupport::FindProgram("unzip").empty())
        GTEST_SKIP() << "unzip is not installed";
    // The expected names are sorted and the archive's are not, so this checks their order too.
    EXPECT_EQ(ArchivedFiles(*diagnostics.ArchivePath()), expected);
}

// Uses trace files written by real alerts rather than made up ones, to show that the names the log
// gives are names the collection can put in order.
TEST_F(DiagnosticsTest, TheArchiveHoldsTheTraceFilesOfTheNewestAlertsOnly) {
    StartWithNoTraceFiles();
    auto presenter = std::make_shared<Utilities::HeadlessAlertPresenter>();
    Utilities::SetAlertPresenter(presenter);
    for (int i = 1; i <= 12; ++i)
        report_error_alert(-43, ("The file number " + std::to_string(i) + " is gone.").c_str());
    Utilities::SetAlertPresenter(nullptr);
    ASSERT_EQ(presenter->Alerts().size(), 12u);
    // Trace files are written on this queue after the alert has returned; listing the folder
    // sooner could find fewer than twelve.
    BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();
    const std::vector<std::string> written = TraceFileReading::TraceFiles(TraceFolder());
    ASSERT_EQ(written.size(), 12u);
    // A tool that prints nothing still gives a Quarn.log, which the archive is expected to hold.
    WriteScript(mRoot + "/bin/journalctl", "true\n");

    mSources.logFolders = {TraceFolder()};
    // The trace files are named after the application as the log knows it, so the fixture's name
    // might match none of them.
    mSources.applicationName = Logging::Shared().GetBacktraceLog().LogFileManager()->ApplicationName();
    Utilities::Diagnostics diagnostics(mSources);
    diagnostics.Collect();
    ASSERT_TRUE(WaitFor([&] { return !diagnostics.IsCollecting(); }));
    ASSERT_TRUE(diagnostics.ArchivePath());
    // Cleared before the checks below, since a failed assertion or the skip leaves the test early.
    StartWithNoTraceFiles(); // the folder is shared with the other tests of this program

    std::vector<std::string> messages;
    for (const auto& lines : TraceFileReading::ReadTraceFiles(CollectedFolder()))
        messages.push_back(lines.size() > 6 ? lines[6] : std::string());
    ASSERT_EQ(messages.size(), Utilities::Diagnostics::kCollectedTraceFiles);
    // The files come oldest first, so index 0 holds alert 3 and index 9 holds alert 12; alerts 1
    // and 2 fell outside the limit.
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_NE(messages[i].find("The file number " + std::to_string(i + 3) + " is gone"),
                  std::string::npos)
            << messages[i];
    std::vector<std::string> files{"Diagnostics.log", "Quarn.log"};
    files.insert(files.end(), written.begin() + 2, written.end());
    std::sort(files.begin(), files.end());
    if (TestSupport::FindProgram("unzip").empty())
        GTEST_SKIP() << "unzip is not installed";
    EXPECT_EQ(ArchivedFiles(*diagnostics.ArchivePath()), files);
}

} // namespace
