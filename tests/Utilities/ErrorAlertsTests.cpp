/*
 * Drives the alert functions with a presenter that records alerts instead of showing them, and
 * checks texts, buttons, sheets, beeps and the answers returned. The presenter is shared by the
 * whole process: the fixture installs one before each test and removes it afterwards, and tests
 * that go through a table install a fresh one for each case so that counts start at zero. The
 * second half follows the alerts to disk, where each logged error leaves a trace file and old ones
 * are pruned by count and by total size. Those files are written on a queue, which has to be
 * drained before the folder is read.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/OperationQueue.h"
#include "Utilities/Alerts.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/ProtocolErrors.h"
#include "tests/Utilities/TraceFileReading.h"
#include "tests/Utilities/TraceFiles.h"
#include "tests/support/TestSupport.h"

namespace {

using Utilities::AlertContent;
using Utilities::AlertWindowRef;
using Utilities::HeadlessAlertPresenter;

const boost::optional<std::string> kNone;

// Makes handles that differ from each other and from null, such as 0x1001 for 1. No window lies
// behind them, so they serve for comparison alone.
AlertWindowRef FakeWindow(int n) {
    return reinterpret_cast<AlertWindowRef>(static_cast<uintptr_t>(0x1000 + n));
}

class ErrorAlertsTest : public testing::Test {
protected:
    void SetUp() override {
        // Texts exist for -36 alone, so that status shows its own message and help while -43 falls
        // back to the general sentence.
        TestSupport::UseTestBundle({{"ErrorMessages", "\"Mac OS error #-36 message\" = \"the disk failed\";\n"
                                                      "\"Mac OS error #-36 help\" = \"Help:Disk\";\n"}});
        mPresenter = std::make_shared<HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mPresenter);
    }
    // Takes the recording presenter out of the shared setting so that it does not outlive the test
    // there.
    void TearDown() override { Utilities::SetAlertPresenter(nullptr); }

    // The description is made from the exception being handled, so the status has to be thrown and
    // caught first.
    static ErrorDescription DescriptionOf(int status) {
        try {
            throw OSError(status);
        } catch (...) {
            return DescribeCurrentException();
        }
    }
    // The expected content of a plain alert with one button. Fields not set here keep their
    // defaults, and comparing whole contents checks those as well.
    static AlertContent Modal(const std::string& message, const boost::optional<std::string>& informative,
                              const boost::optional<std::string>& help) {
        AlertContent content;
        content.message = message;
        content.informative = informative;
        content.help = help;
        content.buttons = {"OK"};
        return content;
    }

    std::shared_ptr<HeadlessAlertPresenter> mPresenter;
};

// A message given by the caller replaces the description entirely, explanation and help included.
// Status 0 shows nothing unless there is such a message.
TEST_F(ErrorAlertsTest, ErrorAlertShowsTheMessageOrTheStatusDescription) {
    const ErrorDescription minus43 = DescriptionOf(-43);
    const ErrorDescription minus36 = DescriptionOf(-36);
    EXPECT_EQ(minus43.message, "The action could not be completed because an error has occurred.");
    EXPECT_EQ(minus36.help, boost::optional<std::string>("Help:Disk"));
    struct Case {
        int status;
        const char* message;
        std::vector<AlertContent> shown;
    };
    const Case cases[] = {
        {0, nullptr, {}},
        {-43, nullptr, {Modal(minus43.message, minus43.explanation, minus43.help)}},
        {-36, nullptr, {Modal(minus36.message, minus36.explanation, minus36.help)}},
        {-43, "The file is gone.", {Modal("The file is gone.", kNone, kNone)}},
        {0, "Done.", {Modal("Done.", kNone, kNone)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << (c.message ? c.message : "(null)"));
        // A new presenter for each case, so the alerts of earlier cases do not appear among this
        // one's.
        mPresenter = std::make_shared<HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mPresenter);
        error_alert(c.status, c.message);
        std::vector<AlertContent> shown;
        for (const auto& alert : mPresenter->Alerts()) {
            // No window means that the alert was modal to the application rather than a sheet.
            EXPECT_EQ(alert.sheetWindow, nullptr);
            shown.push_back(alert.content);
        }
        EXPECT_TRUE(shown == c.shown);
    }
}

TEST_F(ErrorAlertsTest, ExceptionAlertForWindowUsesASheetOnlyWhenTheWindowCanTakeOne) {
    const AlertWindowRef free = FakeWindow(1);
    const AlertWindowRef busy = FakeWindow(2);
    // Marks this window as already having a sheet, so an alert for it has to be shown without one.
    mPresenter->SetShowsSheet(busy, true);
    const ErrorDescription expected = DescriptionOf(-36);
    struct Case {
        AlertWindowRef window;
        AlertWindowRef sheetWindow;
    };
    // A free window gets the sheet; a busy one and a null one both fall back to a modal alert with
    // the same content.
    for (const Case& c : {Case{free, free}, Case{busy, nullptr}, Case{nullptr, nullptr}}) {
        try {
            ThrowOSError(OSError(-36));
        } catch (...) {
            // Called inside the handler because it takes no error argument and describes the
            // exception in flight.
            exception_alert_for_window(c.window);
        }
        ASSERT_FALSE(mPresenter->Alerts().empty());
        const HeadlessAlertPresenter::Shown& shown = mPresenter->Alerts().back();
        EXPECT_EQ(shown.sheetWindow, c.sheetWindow);
        EXPECT_TRUE(shown.content == Modal(expected.message, expected.explanation, expected.help));
    }
    // One presenter serves all three cases, so this shows that each made exactly one alert, which
    // back() then picked out.
    EXPECT_EQ(mPresenter->Alerts().size(), 3u);
}

// The presenter's own exception reaches the caller, unlike in security_alert, where a failure to
// show is turned into an answer.
TEST_F(ErrorAlertsTest, AFailureToShowAnErrorAlertPropagates) {
    mPresenter->FailNext("no display");
    EXPECT_THROW(error_alert(-43, "gone"), std::runtime_error);
    EXPECT_TRUE(mPresenter->Alerts().empty());
}

TEST_F(ErrorAlertsTest, ReportErrorAlertShowsTheTextAndBeepsOnlyInTheBackground) {
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "in the background");
        mPresenter = std::make_shared<HeadlessAlertPresenter>();
        mPresenter->SetApplicationActive(active);
        Utilities::SetAlertPresenter(mPresenter);
        // With no message given, the description and its explanation are joined into one text,
        // with the explanation in brackets, where error_alert keeps them in separate fields.
        report_error_alert(-36, nullptr);
        report_error_alert(-43, "The file is gone.");
        ASSERT_EQ(mPresenter->Alerts().size(), 2u);
        const ErrorDescription minus36 = DescriptionOf(-36);
        EXPECT_EQ(mPresenter->Alerts()[0].content.message,
                  minus36.message + " (" + *minus36.explanation + ")");
        EXPECT_TRUE(mPresenter->Alerts()[1].content == Modal("The file is gone.", kNone, kNone));
        // Two alerts in the background give two beeps, one for each.
        EXPECT_EQ(mPresenter->Beeps(), active ? 0 : 2);
    }
}

TEST_F(ErrorAlertsTest, SecurityAlertTextsHelpAndButtons) {
    struct Case {
        DomainError error;
        const char* message;
        std::string text;
        boost::optional<std::string> help;
    };
    // The five named errors bring their own text, and the message passed with the second is not
    // used. The timeout is not among them, so the caller's message is shown as it stands.
    const Case cases[] = {
        {kDataReceivedUnprotectedError, nullptr,
         "The data received from the server was not secure. This could mean that the server, or your "
         "connection to "
         "it, has been compromised.",
         std::string("Messages:DataReceivedNotSecure")},
        {kDataCannotBeProtectedError, "ignored",
         "The data to be sent to the server could not be transmitted securely.", kNone},
        {kPasswordInClearError, nullptr,
         "If you do not disconnect, your password will be sent over the network in the clear.",
         std::string("Messages:PasswordInTheClear")},
        {kPasswordInClearToSecureServerError, nullptr,
         "If you do not disconnect, your password will be sent over the network in the clear to a server "
         "that "
         "supports security.",
         std::string("Messages:PasswordInTheClearSecure")},
        {kServerCannotEncryptError, nullptr,
         "The server does not support encryption of all traffic.  If you do not disconnect, your file "
         "transfers "
         "will be sent over the network in the clear.  Your password, however, will be protected by "
         "encryption.",
         kNone},
        {DomainError::POSIX(60), "The connection timed out.", "The connection timed out.", kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mPresenter = std::make_shared<HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mPresenter);
        // No answer was set, and the alert then counts as answered with Disconnect.
        EXPECT_TRUE(security_alert(c.error, c.message));
        ASSERT_EQ(mPresenter->Alerts().size(), 1u);
        const AlertContent& shown = mPresenter->Alerts()[0].content;
        EXPECT_EQ(shown.style, AlertContent::Style::Warning);
        EXPECT_EQ(shown.message, c.text);
        EXPECT_EQ(shown.informative, kNone);
        EXPECT_EQ(shown.help, c.help);
        // The order matters: the position of the pressed button decides the result, 0 for
        // Disconnect and 1 for Ignore.
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Disconnect", "Ignore"}));
    }
}

TEST_F(ErrorAlertsTest, SecurityAlertAnswers) {
    struct Case {
        const char* name;
        size_t button;
        bool fail;
        bool active;
        bool disconnect;
        int beeps;
        bool closed; // closed without a press (the button is not pressed)
    };
    // The failing case is set to answer Ignore, so its result of true can come from the failure
    // alone. Whatever goes wrong or is left unanswered leads to disconnecting.
    const Case cases[] = {
        {"Disconnect", 0, false, true, true, 0, false},
        {"Ignore", 1, false, true, false, 0, false},
        {"Ignore in the background beeps first", 1, false, false, false, 1, false},
        {"a failure while showing counts as Disconnect", 1, true, true, true, 0, false},
        {"closed without a press counts as Disconnect", 1, false, true, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mPresenter = std::make_shared<HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mPresenter);
        mPresenter->SetApplicationActive(c.active);
        // Closing takes the place of an answer, so just one of the two is set for the alert.
        if (c.closed)
            mPresenter->CloseNext();
        else
            mPresenter->AnswerNext(c.button);
        if (c.fail)
            mPresenter->FailNext("no display");
        EXPECT_EQ(security_alert(DomainError::POSIX(60), "Timed out."), c.disconnect);
        EXPECT_EQ(mPresenter->Beeps(), c.beeps);
    }
}

TEST_F(ErrorAlertsTest, ConfirmAlertsDefaultTheSecondButtonToCancel) {
    // This answer serves one alert. The confirmation after it gets none and returns true, as for
    // its first button.
    mPresenter->AnswerNext(1);
    EXPECT_FALSE(Utilities::RunModalConfirmAlert("Delete?", kNone, "Delete", kNone, kNone));
    EXPECT_TRUE(Utilities::RunModalConfirmAlert("Delete?", kNone, "Delete", std::string("Keep"), kNone));
    ASSERT_EQ(mPresenter->Alerts().size(), 2u);
    EXPECT_EQ(mPresenter->Alerts()[0].content.buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_EQ(mPresenter->Alerts()[1].content.buttons, (std::vector<std::string>{"Delete", "Keep"}));
    // Closed without a press, a confirmation answers its second button, its Cancel.
    mPresenter->CloseNext();
    EXPECT_FALSE(Utilities::RunModalConfirmAlert("Delete?", kNone, "Delete", kNone, kNone));
    ASSERT_EQ(mPresenter->Alerts().size(), 3u);
    // The index of the button that closing stands for: 1, the second of the two.
    EXPECT_EQ(mPresenter->Alerts()[2].content.cancel, 1u);
}

// ---------------------------------------------------------------------------------------------
// The trace files that alerts leave

// Every error alert logs its exception, and so writes a trace file whose message is the alert's.
class AlertTraceFilesTest : public ErrorAlertsTest {
protected:
    void SetUp() override {
        ErrorAlertsTest::SetUp();
        // Files left by other tests would be counted against the limits and spoil the numbers
        // expected below.
        StartWithNoTraceFiles();
    }
    void TearDown() override {
        StartWithNoTraceFiles(); // the folder is shared with the other tests of this program
        ErrorAlertsTest::TearDown();
    }

    // Builds a name of the form the log gives its trace files, so that a file written by a test is
    // counted and pruned with them.
    static std::string TraceName(const std::string& stamp) {
        return Logging::Shared().GetBacktraceLog().LogFileManager()->ApplicationName() + " " + stamp +
               " trace.txt";
    }
    // Once every trace file queued so far is on disk: the messages of the folder's, oldest first.
    static std::vector<std::string> TraceMessages() {
        // An alert returns before its trace file is written, so reading without this wait could
        // miss the newest ones.
        BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();
        std::vector<std::string> messages;
        for (const auto& lines : TraceFileReading::ReadTraceFiles(TraceFolder()))
            messages.push_back(lines.size() > 6 ? lines[6] : std::string());
        return messages;
    }
    // Adds up trace files alone, as the size bound does; crash reports in the same folder are left
    // out.
    static unsigned long long TraceFilesSize() {
        unsigned long long total = 0;
        for (const std::string& name : TraceFileReading::TraceFiles(TraceFolder()))
            total += TestSupport::ReadWholeFile(TraceFolder() + "/" + name).size();
        return total;
    }
};

// With the crash trace there are 54 trace files in the end against a limit of 50, so that trace
// and the first three alerts' files have to go.
TEST_F(AlertTraceFilesTest, AlertsPastTheCountLeaveTheNewestTraceFilesAndCrashReportsAlone) {
    // A crash's trace is a trace file as any other: it is counted with them and goes when oldest.
    const std::string crashTrace = TraceName("2020-01-01--00-00-00-000");
    // Five lines holding a space fill the header so that the message lands in the seventh line,
    // where it is looked for.
    TestSupport::WriteWholeFile(TraceFolder() + "/" + crashTrace,
                                "Process:               quarn [1]\n \n \n \n \n \n"
                                "Message:               Exiting due to terminate()\n");
    // A crash report of the system's, and a file of no one's: not trace files, never pruned.
    const std::string crashReport = "Quarn_2020-01-01-000000_host.crash";
    TestSupport::WriteWholeFile(TraceFolder() + "/" + crashReport, "a crash report\n");
    TestSupport::WriteWholeFile(TraceFolder() + "/notes.md", "notes\n");

    const unsigned count = BacktraceLog::kMaximumTraceFiles;
    EXPECT_EQ(count, 50u);
    for (unsigned i = 1; i <= count + 3; ++i)
        report_error_alert(-43, ("The file number " + std::to_string(i) + " is gone.").c_str());

    ASSERT_EQ(mPresenter->Alerts().size(), count + 3);
    // The last alert is 50 + 3; a change of the limit would need this number changed as well.
    EXPECT_EQ(mPresenter->Alerts().back().content.message, "The file number 53 is gone.");
    // Each trace file's message holds its alert's text: the newest fifty, in order.
    const std::vector<std::string> messages = TraceMessages();
    ASSERT_EQ(messages.size(), count);
    // Index 0 holds alert 4 and index 49 holds alert 53.
    for (unsigned i = 0; i < count; ++i)
        EXPECT_NE(messages[i].find("The file number " + std::to_string(i + 4) + " is gone"),
                  std::string::npos)
            << messages[i];
    EXPECT_LE(TraceFilesSize(), BacktraceLog::kMaximumTraceFilesSize);
    const std::vector<std::string> entries = TestSupport::FolderEntries(TraceFolder());
    // The three counts tell pruned from untouched: the old trace is gone, while the two files that
    // are not traces remain.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), crashTrace), 0);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), crashReport), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "notes.md"), 1);
}

// Here the number of files stays far below its limit, so removal can come from the total size
// alone.
TEST_F(AlertTraceFilesTest, AnAlertsTraceFileTakesTheRoomOfTheOldestPastTheSizeBound) {
    EXPECT_EQ(BacktraceLog::kMaximumTraceFilesSize, 10u * 1024 * 1024);
    // Six large trace files of earlier runs, 12 MiB in all, and a crash report that is not one.
    const size_t large = 2 * 1024 * 1024;
    std::vector<std::string> earlier;
    // The seconds in the names run from 00 to 05, which makes the first of these the oldest.
    for (int i = 0; i < 6; ++i) {
        earlier.push_back(TraceName("2020-01-01--00-00-0" + std::to_string(i) + "-000"));
        TestSupport::WriteWholeFile(TraceFolder() + "/" + earlier.back(), "Message:               earlier " +
                                                                              std::to_string(i) + "\n" +
                                                                              std::string(large, 'x'));
    }
    const std::string crashReport = "Quarn_2020-01-01-000000_host.crash";
    // This report has 3 MiB. Were it counted, four large files and the report would make 11 MiB,
    // and a further trace file would have to go.
    TestSupport::WriteWholeFile(TraceFolder() + "/" + crashReport, std::string(3 * large / 2, 'c'));

    report_error_alert(-43, "The file is gone.");

    const std::vector<std::string> messages = TraceMessages();
    // Each earlier file is a little over 2 MiB because of its message line, so five of them exceed
    // 10 MiB. Four fit, together with the small new one.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_NE(messages.back().find("The file is gone"), std::string::npos) << messages.back();
    const std::vector<std::string> names = TraceFileReading::TraceFiles(TraceFolder());
    // The four kept are numbers 2 to 5, so removal began with the oldest and stopped as soon as
    // the rest fitted.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              std::vector<std::string>(earlier.begin() + 2, earlier.end()));
    EXPECT_LE(TraceFilesSize(), BacktraceLog::kMaximumTraceFilesSize);
    EXPECT_EQ(TestSupport::ReadWholeFile(TraceFolder() + "/" + crashReport).size(), 3 * large / 2);
}

} // namespace
