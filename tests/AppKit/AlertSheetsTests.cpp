// The alerts and sheets of the windows as message boxes, the engine's error sheet, the help they
// open, the security lock and the look-ups of windows by their controllers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "AppKit/CertificateTrustSheet.h"
#include "AppKit/MirrorWindowController.h"
#include "AppKit/OpenPanels.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/QuarnController.h"
#include "AppKit/RunLoopBridge.h"
#include "AppKit/SecurityIcon.h"
#include "AppKit/WindowController.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/RunLoop.h"
#include "Utilities/Alerts.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/IProtocol.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferWindowError.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"

namespace {

using boost::none;

// Runs the event loop until a task queued now has run: every task queued before it has run too.
void RunQueuedTasks() {
    // The task queued here runs after those already waiting, so its flag marks the point where
    // they are done. Tests call this after the handler they expected has run: a second, unwanted
    // call still in the queue would then show up in their lists and counters.
    bool ran = false;
    AppKit::RunLater([&ran] { ran = true; });
    QTRY_VERIFY(ran);
}

// The ground for the tests of boxes and sheets: a shown window for the sheets to hang on, a
// recorder that answers each box from mBoxes.answers and keeps what it saw in mBoxes.seen, and a
// list of the help anchors asked for. Tests that put several cases through one fixture clear seen
// and mAnchors between them.
class AlertSheetsTest : public testing::Test {
protected:
    void SetUp() override {
        mWindow.setObjectName("documentWindow");
        mWindow.show();
        SetHelpAnchorHandler([this](const std::string& anchor) { mAnchors.push_back(anchor); });
    }
    // The handler set in SetUp captures the fixture, so it has to go before the fixture does;
    // otherwise a later test's Help button would write into a dead mAnchors.
    void TearDown() override { SetHelpAnchorHandler(nullptr); }

    // Makes the reference at the time of the call, in the form the functions of Utilities take; it
    // stands for mWindow, which the tests then expect as the parent of the box.
    Utilities::AlertWindowRef Window() { return AppKit::AlertWindowOf(&mWindow); }

    // Declared before the recorder and so destroyed after it, since members go in reverse order.
    QWidget mWindow;
    MessageBoxRecorder mBoxes;
    std::vector<std::string> mAnchors;
};

// These functions hold the caller until the box is answered, so the answer is set beforehand and
// the result is compared straight after the call, with no wait for the event loop.
TEST_F(AlertSheetsTest, ModalAlertsHaveTheirButtonsInOrderAndAnswerTheFirst) {
    struct Case {
        const char* name;
        std::function<bool()> run; // true: the first button's answer
        // Index of the button to press, counted from 0 in the order of `buttons`: 1 in {"Delete",
        // "Cancel"} is Cancel, for which run() must give false.
        size_t press;
        bool first;
        QMessageBox::Icon icon;
        std::vector<std::string> buttons;
        std::string informative;
        bool help;
    };
    const Case cases[] = {
        {"notice",
         [] {
             // A notice has no answer to give, so the case returns true by itself to fit the
             // table; what it tests is the look of the box and its help.
             Utilities::RunModalAlert("Done.", std::string("All of it."), std::string("Messages:Done"));
             return true;
         },
         0,
         true,
         QMessageBox::Information,
         {"OK"},
         "All of it.",
         true},
        {"confirmation without a cancel title",
         [] { return Utilities::RunModalConfirmAlert("Delete?", none, "Delete", none, none); },
         1,
         false,
         QMessageBox::Warning,
         {"Delete", "Cancel"},
         "",
         false},
        {"confirmation confirmed",
         [] { return Utilities::RunModalConfirmAlert("Delete?", none, "Delete", std::string("Keep"), none); },
         0,
         true,
         QMessageBox::Warning,
         {"Delete", "Keep"},
         "",
         false},
        {"OK or Cancel",
         [] { return Utilities::RunModalOKCancelAlert("Quit now?"); },
         1,
         false,
         QMessageBox::Warning,
         {"OK", "Cancel"},
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mBoxes.seen.clear();
        mAnchors.clear();
        // One answer for the one box of the case. It must be in place before run(), because the
        // box opens and closes inside that call.
        mBoxes.answers = {c.press};
        EXPECT_EQ(c.run(), c.first);
        ASSERT_EQ(mBoxes.seen.size(), 1u);
        const SeenBox& seen = mBoxes.seen[0];
        EXPECT_TRUE(seen.visible);
        // These alerts are given no window, so they block the whole application and not just one
        // window.
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.unnamed, std::vector<std::string>{}) << "read by a screen reader without a name";
        EXPECT_EQ(seen.informative, c.informative);
        EXPECT_EQ(seen.help, c.help);
        // Only the notice passes an anchor, so exactly one "Messages:Done" is expected from it and
        // an empty list from the others.
        EXPECT_EQ(mAnchors, c.help ? std::vector<std::string>{"Messages:Done"} : std::vector<std::string>{});
    }
}

// Puts the sheet through the controller with one handler for each button. The proof has two
// halves: nothing has run when the call returns, and after the queue is drained the list holds the
// one expected entry.
TEST_F(AlertSheetsTest, AConfirmationSheetRunsTheHandlerOfItsButtonLaterAndOnlyThatOne) {
    struct Case {
        const char* name;
        boost::optional<std::string> cancelTitle;
        boost::optional<std::string> help;
        size_t press;
        std::vector<std::string> buttons;
        std::vector<std::string> ran;
    };
    // In the second row no cancel title is given, so the button is called "Cancel"; pressing index
    // 1 must leave {"cancel"} in the list. That row has no anchor either, so its box must come
    // without Help.
    const Case cases[] = {
        {"confirmed", std::string("Keep"), std::string("Windows:Delete"), 0, {"Delete", "Keep"}, {"ok"}},
        {"cancelled, no cancel title", none, none, 1, {"Delete", "Cancel"}, {"cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mBoxes.seen.clear();
        mAnchors.clear();
        mBoxes.answers = {c.press};
        std::vector<std::string> ran;
        AppKit::QuarnController::Shared().ConfirmAlertForWindow(
            &mWindow, "Delete it?", std::string("It goes for good."), "Delete", c.cancelTitle, c.help,
            [&ran] { ran.push_back("ok"); }, [&ran] { ran.push_back("cancel"); });
        // The box was answered inside the call; its handler waits for a queued task.
        ASSERT_EQ(mBoxes.seen.size(), 1u);
        // The box is already answered here, so an empty list shows that the handler is put off and
        // not called from within ConfirmAlertForWindow. Callers may rely on finishing their own
        // work first.
        EXPECT_TRUE(ran.empty());
        const SeenBox& seen = mBoxes.seen[0];
        // A sheet blocks the window it belongs to, unlike the application-modal alerts of the test
        // above.
        EXPECT_EQ(seen.modality, Qt::WindowModal);
        EXPECT_EQ(seen.parent, &mWindow);
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.text, "Delete it?");
        EXPECT_EQ(seen.informative, "It goes for good.");
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.help, c.help.is_initialized());
        // Help must leave the question open, since it is no answer to it. Without a Help button
        // the recorder has nothing to report, so false is expected.
        EXPECT_EQ(seen.openAfterHelp, c.help.is_initialized());
        // First waits for one handler, then drains the queue, so that a late call of the other
        // handler would make the list longer than c.ran.
        QTRY_COMPARE(ran.size(), size_t(1));
        RunQueuedTasks();
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(mAnchors, c.help ? std::vector<std::string>{*c.help} : std::vector<std::string>{});
    }

    // Cancelled with an empty cancel handler: nothing runs, the OK handler least of all.
    bool okRan = false;
    // Index 1 is the Cancel button, named so because no cancel title is passed below.
    mBoxes.answers = {1};
    Utilities::ShowConfirmAlertSheet(
        Window(), "Delete it?", none, "Delete", none, none, [&okRan] { okRan = true; }, nullptr);
    // There is no event to wait for when nothing should run, so the queue is drained instead; a
    // handler put off by the sheet would have had its turn by then.
    RunQueuedTasks();
    EXPECT_FALSE(okRan);
}

// Two sheets are answered one after the other, the first with button 0 and the second with button
// 1. The responses are collected in one list, so they must also arrive in the order of the sheets.
TEST_F(AlertSheetsTest, AConfirmAlertSheetGivesTheResponseCodeOfItsButton) {
    std::vector<int> responses;
    for (size_t press : {size_t(0), size_t(1)}) {
        mBoxes.answers = {press};
        Utilities::RunConfirmAlertSheet(Window(), "Close the window?", none, "Close", none, none,
                                        [&responses](int response) { responses.push_back(response); });
    }
    // The handlers run from the event loop, so both codes are awaited together after the two
    // calls.
    QTRY_COMPARE(responses.size(), size_t(2));
    EXPECT_EQ(responses,
              (std::vector<int>{Utilities::kAlertFirstButtonReturn, Utilities::kAlertSecondButtonReturn}));
}

// A handler that opens the next sheet needs its window back first. No answers are set here: the
// test counts on the recorder to press the first button, which is what makes the Reconnect handler
// run.
TEST_F(AlertSheetsTest, AHandlerCanBeginAnotherSheetOnTheSameWindow) {
    std::vector<std::string> events;
    Utilities::ShowConfirmAlertSheet(
        Window(), "Reconnect?", none, "Reconnect", none, none,
        [&] {
            // The first box is closed and off the screen by now.
            events.push_back(Utilities::WindowCanShowSheet(Window()) ? "ok, window free" : "ok, window busy");
            // Opened from inside the first sheet's handler, and with a handler of its own that is
            // put off in turn, so the event loop has to go round again before the second event
            // comes.
            Utilities::ShowErrorAlertSheet(Window(), "Could not reconnect.", none, none,
                                           [&events] { events.push_back("error dismissed"); });
        },
        nullptr);
    QTRY_COMPARE(events.size(), size_t(2));
    RunQueuedTasks();
    // "ok, window free" shows that the first box no longer counted as the window's sheet when its
    // handler ran; had the handler been called too early, the text would be "ok, window busy".
    EXPECT_EQ(events, (std::vector<std::string>{"ok, window free", "error dismissed"}));
    ASSERT_EQ(mBoxes.seen.size(), 2u);
    // The second alert must be a sheet on the same window, not a free box, which is where an alert
    // goes when the window is taken.
    EXPECT_EQ(mBoxes.seen[1].parent, &mWindow);
    EXPECT_EQ(mBoxes.seen[1].modality, Qt::WindowModal);
    EXPECT_EQ(mBoxes.seen[1].text, "Could not reconnect.");
    EXPECT_EQ(mBoxes.seen[1].buttons, std::vector<std::string>{"OK"});
}

// Asks the same question before, during and after a sheet. The middle answers can only be had from
// the recorder's hook, because the call that shows the sheet returns with the box already closed.
TEST_F(AlertSheetsTest, AWindowThatShowsASheetOrIsOneTakesNoOtherSheet) {
    EXPECT_TRUE(Utilities::WindowCanShowSheet(Window()));
    // No window at all is a valid question with the answer no.
    EXPECT_FALSE(Utilities::WindowCanShowSheet(nullptr));
    // Both flags start as true, the wrong answer, so that the test fails if the hook below never
    // runs.
    bool windowCanWhileOpen = true;
    bool sheetCan = true;
    // Runs while the box is on the screen. The answers are stored and checked after the call, once
    // the sheet has gone.
    mBoxes.whileOpen = [&](QMessageBox& box) {
        windowCanWhileOpen = Utilities::WindowCanShowSheet(Window());
        // Here the box itself is taken as the window: a sheet may not carry another sheet.
        sheetCan = Utilities::WindowCanShowSheet(AppKit::AlertWindowOf(&box));
    };
    // The dismissal handler is null, which the function must accept; the box is shown and closed
    // all the same.
    Utilities::ShowErrorAlertSheet(Window(), "Could not list the folder.", none, none, nullptr);
    EXPECT_FALSE(windowCanWhileOpen);
    EXPECT_FALSE(sheetCan);
    RunQueuedTasks();
    EXPECT_TRUE(Utilities::WindowCanShowSheet(Window()));
}

// Adds what the engine's interface needs to the window and the recorder: a bundle with the error
// texts and a headless transfer window record whose sheets land on mWindow. The tests then speak
// to mInterface as the engine does, naming the record and not the window.
class TransferWindowErrorTest : public AlertSheetsTest {
protected:
    // The program's own bundle, with its error texts, whatever an earlier test chose.
    void SetUp() override {
        AlertSheetsTest::SetUp();
        // The main bundle is shared by the whole process, so the one in use is kept here and put
        // back in TearDown for the tests that follow.
        mPreviousBundle = Platform::Bundle::Main();
        // The bundle's folder is two levels above the program: for a program at /opt/q/bin/tests
        // it is /opt/q.
        const std::filesystem::path program = Platform::Bundle::ProcessExecutablePath();
        Platform::Bundle::SetMain(
            std::make_shared<Platform::Bundle>(program.parent_path().parent_path().string()));
        mRecord = OpenHeadlessTransferWindow(5, {});
        // The record's controller hands out this window when a sheet is asked for on mRecord. That
        // is why the tests can expect &mWindow as the parent of boxes that were asked for with the
        // record alone.
        static_cast<HeadlessTransferWindowController&>(*mRecord->mAnnex->controller).alertWindow = Window();
    }
    // Undoes SetUp in reverse: the record is closed while its window and bundle are still there,
    // then the bundle is put back, and the base class drops the help handler last.
    void TearDown() override {
        CloseHeadlessTransferWindow(mRecord);
        Platform::Bundle::SetMain(mPreviousBundle);
        AlertSheetsTest::TearDown();
    }

    // Gives the text the program itself has for an error, so the expected messages need not be
    // written out. The error is thrown and caught at once because DescribeCurrentException reads
    // the exception being handled and has to be called inside the catch block.
    static std::string MessageOf(const DomainError& error) {
        try {
            throw error;
        } catch (...) {
            return DescribeCurrentException().message;
        }
    }

    // A shared pointer, so the earlier bundle stays alive while another one is the main bundle.
    std::shared_ptr<const Platform::Bundle> mPreviousBundle;
    AppKit::QtSessionInterface mInterface;
    // Null until SetUp opens it. Tests pass nullptr in its place where they want the case without
    // a window.
    TransferWindow* mRecord = nullptr;
};

// The box has two texts: the error's message and, below it, the explanation with the server's
// reply. The cases go through what is there and what is missing, since either part can be empty.
TEST_F(TransferWindowErrorTest, TheErrorSheetShowsTheFailureAndTheServersReplyAndIsDismissedOnce) {
    struct Case {
        const char* name;
        DomainError error;
        std::string reply;
        std::string message;
        std::string informative;
    };
    const DomainError tooLong = DomainError::MacOS(-21018); // explained: "Use a shorter text."
    // A reply without an error stands alone as the informative text, as in "550 No such file".
    // Next to an explanation it is put on a line of its own, after a carriage return, and wrapped
    // as Server responded: "501 Name too long". With neither, both texts stay empty and the box is
    // still shown.
    const Case cases[] = {
        {"nothing at all", DomainError(), "", "", ""},
        {"only the reply", DomainError(), "550 No such file", "", "550 No such file"},
        {"explanation and reply", tooLong, "501 Name too long", MessageOf(tooLong),
         "Use a shorter text.\rServer responded: \"501 Name too long\""},
        {"explanation alone", tooLong, "", MessageOf(tooLong), "Use a shorter text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mBoxes.seen.clear();
        int dismissed = 0;
        const TransferWindowError error(c.error, c.reply, false, mRecord);
        // The line for the transcript must not appear in the box: both of its texts are compared
        // whole below.
        mInterface.ShowTransferWindowError(mRecord, error, "the transcript's line",
                                           [&dismissed] { ++dismissed; });
        // The box has been closed inside the call, but its handler must wait for the event loop.
        EXPECT_EQ(dismissed, 0);
        ASSERT_EQ(mBoxes.seen.size(), 1u);
        const SeenBox& seen = mBoxes.seen[0];
        EXPECT_EQ(seen.parent, &mWindow);
        EXPECT_EQ(seen.modality, Qt::WindowModal);
        EXPECT_EQ(seen.icon, QMessageBox::Information);
        EXPECT_EQ(seen.text, c.message);
        EXPECT_EQ(seen.informative, c.informative);
        EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
        // Waits for the first call and then drains the queue, so a second dismissal would raise
        // the counter to 2.
        QTRY_COMPARE(dismissed, 1);
        RunQueuedTasks();
        EXPECT_EQ(dismissed, 1);
    }
}

// Three errors, all counted by one counter: the first is a sheet on the record's window, the
// second comes from inside the first one's hook while that window is taken, the third has no
// record. The last two must each get an application-modal box without a parent.
TEST_F(TransferWindowErrorTest, ASecondErrorOrAnErrorWithoutAWindowComesInABoxOfItsOwn) {
    int dismissed = 0;
    // The second error comes while the first one's sheet is still open.
    mBoxes.whileOpen = [&](QMessageBox&) {
        // The hook runs for the second box as well. By then two boxes are recorded, so this test
        // on the count stops it from opening error after error without end.
        if (mBoxes.seen.size() == 1)
            mInterface.ShowTransferWindowError(
                mRecord, TransferWindowError(DomainError(), "421 Closing", true, mRecord), "",
                [&] { ++dismissed; });
    };
    mInterface.ShowTransferWindowError(
        mRecord, TransferWindowError(DomainError(), "550 Gone", false, mRecord), "", [&] { ++dismissed; });
    // The third error is to come with no other box open, so the hook is taken off first.
    mBoxes.whileOpen = nullptr;
    mInterface.ShowTransferWindowError(nullptr, TransferWindowError(DomainError(), "530 Out", false, nullptr),
                                       "", [&] { ++dismissed; });
    // Each of the three calls has to lead to its handler, also the one made while another box was
    // open; a dropped error would leave the counter at 2.
    QTRY_COMPARE(dismissed, 3);
    ASSERT_EQ(mBoxes.seen.size(), 3u);
    EXPECT_EQ(mBoxes.seen[0].parent, &mWindow);
    EXPECT_EQ(mBoxes.seen[0].modality, Qt::WindowModal);
    for (size_t i : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mBoxes.seen[i].parent, nullptr);
        EXPECT_EQ(mBoxes.seen[i].modality, Qt::ApplicationModal);
    }
    // The first box is recorded before its hook runs, so the one opened from the hook comes second
    // in the list.
    EXPECT_EQ(mBoxes.seen[1].informative, "421 Closing");
    EXPECT_EQ(mBoxes.seen[2].informative, "530 Out");
}

// Two questions, one with the record and one with a null record, to show that a question without a
// window is still asked and still answers through its handlers.
TEST_F(TransferWindowErrorTest, TheEnginesConfirmationsGoOnTheRecordsWindowOrInABoxWithoutOne) {
    std::vector<std::string> ran;
    // Answers are used up in the order of the boxes: 0 presses Replace on the first, 1 presses
    // Stay on the second, hence {"replace", "stay"} below.
    mBoxes.answers = {0, 1};
    mInterface.ShowConfirmAlertSheet(
        mRecord, "Overwrite?", none, "Replace", none, std::string("Commands:Put"),
        [&] { ran.push_back("replace"); }, [&] { ran.push_back("cancel"); });
    mInterface.ShowConfirmAlertOnWindow(
        nullptr, "Quit?", none, "Quit", std::string("Stay"), none, [&] { ran.push_back("quit"); },
        [&] { ran.push_back("stay"); });
    // Both boxes have been answered by now and neither handler has run, also not the one of the
    // box without a window.
    EXPECT_TRUE(ran.empty());
    QTRY_COMPARE(ran.size(), size_t(2));
    EXPECT_EQ(ran, (std::vector<std::string>{"replace", "stay"}));
    ASSERT_EQ(mBoxes.seen.size(), 2u);
    EXPECT_EQ(mBoxes.seen[0].parent, &mWindow);
    // The first call gives no cancel title, so its second button is "Cancel"; the second call
    // names its own, "Stay".
    EXPECT_EQ(mBoxes.seen[0].buttons, (std::vector<std::string>{"Replace", "Cancel"}));
    EXPECT_TRUE(mBoxes.seen[0].help);
    EXPECT_EQ(mBoxes.seen[1].parent, nullptr);
    EXPECT_EQ(mBoxes.seen[1].modality, Qt::ApplicationModal);
    EXPECT_EQ(mBoxes.seen[1].buttons, (std::vector<std::string>{"Quit", "Stay"}));
    EXPECT_EQ(mAnchors, std::vector<std::string>{"Commands:Put"});
}

// Every question the program asks with two buttons or more, closed without a press, by the window
// manager and by Escape: each answers its Cancel (or where it has none, the button that does nothing
// the user did not ask for), and the action the question asks about never runs. The questions the
// engine, the documents and the windows ask are put as they put them: the same function of the
// alerts, the same buttons.
TEST_F(TransferWindowErrorTest, EveryQuestionClosedWithoutAPressAnswersItsCancel) {
    using Ran = std::vector<std::string>;
    // Makes a handler that notes "go", the action asked about. It keeps a reference to the list,
    // so the list must live until the put-off handler has run; the loop at the end waits for that
    // before the list goes out of scope.
    const auto go = [](Ran& ran) { return [&ran] { ran.push_back("go"); }; };
    const auto cancel = [](Ran& ran) { return [&ran] { ran.push_back("cancel"); }; };
    // For the functions that report a response code through one handler: the first button's code
    // is the action, any other code counts as a cancel.
    const auto response = [](Ran& ran) {
        return
            [&ran](int code) { ran.push_back(code == Utilities::kAlertFirstButtonReturn ? "go" : "cancel"); };
    };
    // Each question is a function of the list, so it can be asked twice, once for every way of
    // closing, with a fresh list each time.
    struct Question {
        const char* name;
        std::function<void(Ran&)> ask;
        std::vector<std::string> buttons;
        const char* closed; // what a close answers
    };
    const std::vector<Question> questions = {
        {"the security alert (sending in the clear)",
         [](Ran& ran) {
             // The first button is the refusal here, so closing the alert must give true. The
             // connection is then dropped; "ignore (go)" would mean that the password is sent in
             // the clear. The function returns its answer directly, without a handler.
             ran.push_back(security_alert(kPasswordInClearError, "") ? "disconnect" : "ignore (go)");
         },
         {"Disconnect", "Ignore"},
         "disconnect"},
        {"the mirror's stray deletion question",
         [&](Ran& ran) {
             // The harmless button is listed first here, the other way round from most
             // confirmations, so a close that simply took the second button would delete.
             mInterface.ConfirmStrayDeletion(mRecord, "Delete the items missing from these empty folders?",
                                             "/srv/closed", go(ran), cancel(ran));
         },
         {"Don't Delete", "Delete"},
         "cancel"},
        {"the question of names already there",
         [&](Ran& ran) {
             ExistingNamesQuestion question;
             question.message = "Upload this item to ftp://u@ftp.example.org/pub/?";
             // With both offers on, the box has its full set of four buttons, so the close has to
             // find Cancel in the last place.
             question.keepBoth = question.resume = true;
             mInterface.AskAboutExistingNames(
                 mRecord, question, [&ran](ExistingNamesChoice) { ran.push_back("go"); }, cancel(ran));
         },
         {"Keep both", "Replace", "Resume", "Cancel"},
         "cancel"},
        {"the untrusted certificate",
         [&](Ran& ran) {
             // The handler's flag is ignored on purpose: being called at all means that the user
             // went on, whatever the value.
             AppKit::RunCertificateTrustSheet(
                 &mWindow, "ftp.example.org", CertificateQuestion{DomainError(), {}, false},
                 [&ran](bool) { ran.push_back("go"); }, cancel(ran));
         },
         {"Continue", "Cancel"},
         "cancel"},
        {"deleting remote items",
         [&](Ran& ran) {
             mInterface.ShowConfirmAlertSheet(mRecord, "Are you sure you want to delete the selected items?",
                                              none, "Delete", none, none, go(ran), cancel(ran));
         },
         {"Delete", "Cancel"},
         "cancel"},
        {"an unknown SFTP host key",
         [&](Ran& ran) {
             // A help anchor is passed, yet two buttons are expected: the Help button is not
             // counted in the recorder's list of buttons.
             mInterface.ShowConfirmAlertSheet(mRecord, "The host is not known.", none, "Connect",
                                              std::string("Cancel"), std::string("Messages:SFTPHostIdentity"),
                                              go(ran), cancel(ran));
         },
         {"Connect", "Cancel"},
         "cancel"},
        {"a drop on a transfer window",
         [&](Ran& ran) {
             // This function takes no button titles; OK and Cancel are its own.
             ShowTransferWindowAlert(mRecord, "Upload 2 items?", std::string("a.txt"), go(ran), cancel(ran));
         },
         {"OK", "Cancel"},
         "cancel"},
        {"closing a busy window",
         [&](Ran& ran) {
             Utilities::ShowConfirmAlertSheet(Window(), "The connection to \"ftp.example.org\" is busy.",
                                              none, "Close", none, none, go(ran), cancel(ran));
         },
         {"Close", "Cancel"},
         "cancel"},
        {"a command file, a mirror document, an outside download, an unsigned droplet",
         [&](Ran& ran) {
             // The record is null, so this one is asked in a box without a window; closing it must
             // cancel just as on a sheet.
             mInterface.ShowConfirmAlertOnWindow(nullptr, "Run the commands of the command file \"x\"?", none,
                                                 "Run", std::string("Cancel"), none, go(ran), cancel(ran));
         },
         {"Run", "Cancel"},
         "cancel"},
        {"the crash offer",
         [&](Ran& ran) {
             // The second button is called "Not Now", so the close has to reach the cancel handler
             // without relying on the word Cancel.
             mInterface.ShowConfirmAlertOnWindow(nullptr, "Quarn quit unexpectedly the last time it ran.",
                                                 none, "Collect Diagnostics\u2026", std::string("Not Now"),
                                                 none, go(ran), cancel(ran));
         },
         {"Collect Diagnostics\u2026", "Not Now"},
         "cancel"},
        {"deleting shortcuts, replacing a saved file, deleting a mirror's strays",
         [&](Ran& ran) {
             // One handler serves both buttons here, so what is tested is that a close reports a
             // code other than the first button's.
             Utilities::RunConfirmAlertSheet(Window(),
                                             "Are you sure you want to delete the selected shortcuts?",
                                             std::string("This action cannot be undone."), "Delete",
                                             std::string("Cancel"), none, response(ran));
         },
         {"Delete", "Cancel"},
         "cancel"},
        {"viewing many items in the web browser",
         [](Ran& ran) {
             // Modal: the answer is in the list when ask() returns, and the wait in the loop below
             // ends at once.
             ran.push_back(Utilities::RunModalConfirmAlert("Are you sure you want to view 12 items?", none,
                                                           "OK", none, none)
                               ? "go"
                               : "cancel");
         },
         {"OK", "Cancel"},
         "cancel"},
    };
    // These two values are not button indexes but tell the recorder to close the box without a
    // press. Every question goes through both, because Qt takes the window manager's close and the
    // Escape key by different ways.
    for (const size_t close : {AppKit::kCloseMessageBox, AppKit::kTypeEscapeInMessageBox}) {
        for (const Question& question : questions) {
            SCOPED_TRACE(std::string(question.name) +
                         (close == AppKit::kCloseMessageBox ? ", closed" : ", Escape"));
            mBoxes.seen.clear();
            mBoxes.answers = {close};
            Ran ran;
            question.ask(ran);
            // The answer must come once and be the expected one. Draining the queue afterwards
            // gives a second handler the chance to show itself before the list is compared.
            QTRY_COMPARE(ran.size(), size_t(1));
            RunQueuedTasks();
            EXPECT_EQ(ran, Ran{question.closed});
            ASSERT_EQ(mBoxes.seen.size(), 1u);
            EXPECT_EQ(mBoxes.seen[0].buttons, question.buttons);
        }
    }
}

// The user answers the stray-deletion question from the keyboard: Return and Escape keep the files,
// only a deliberate press of Delete (Tab to it, Space) deletes.
TEST_F(TransferWindowErrorTest, TheStrayDeletionQuestionKeepsTheFilesOnReturnAndEscape) {
    // Takes the automatic answers away, so the box stays open and real key events can reach it.
    // The box is looked up by its name here, not through the recorder.
    AppKit::SetMessageBoxAnswerer({});
    const std::string artifacts = std::string(QUARN_ARTIFACTS_DIR) + "/stray-deletion-question";
    std::filesystem::create_directories(artifacts);
    struct Case {
        const char* keys;
        // Pressed one after the other: Tab moves from the default button to Delete, Space then
        // presses it.
        std::vector<Qt::Key> press;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"Return", {Qt::Key_Return}, "keep"},
        {"Escape", {Qt::Key_Escape}, "keep"},
        {"Tab Space", {Qt::Key_Tab, Qt::Key_Space}, "remove"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::vector<std::string> ran;
        mInterface.ConfirmStrayDeletion(
            mRecord, "Delete the items missing from these empty folders?",
            "Their counterparts at the source listed nothing, as a folder you may not read does too, so "
            "Delete "
            "deletes everything in:\n\n/srv/closed\n/srv/shut",
            [&] { ran.push_back("remove"); }, [&] { ran.push_back("keep"); });
        QMessageBox* box = nullptr;
        // The question does not hold up the caller, so its box is looked for again and again until
        // it is there and visible. The assignment inside the condition keeps the one that was
        // found.
        QTRY_VERIFY((box = mWindow.findChild<QMessageBox*>("strayDeletionQuestion")) && box->isVisible());
        auto* keep = box->findChild<QPushButton*>("dontDeleteButton");
        auto* remove = box->findChild<QPushButton*>("deleteButton");
        ASSERT_TRUE(keep && remove);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        // Return presses the default button, so this is the property that keeps the files on a
        // thoughtless Return.
        EXPECT_EQ(box->defaultButton(), keep);
        EXPECT_EQ(keep->text().toStdString(), "Don't Delete");
        EXPECT_EQ(remove->text().toStdString(), "Delete");
        EXPECT_NE(box->informativeText().indexOf("/srv/shut"), -1);
        // The picture shows the box before any key is pressed. The cases of one key share one file
        // name, so the last of them leaves its picture.
        if (c.press.size() == 1)
            box->grab().save(QString::fromStdString(artifacts + "/question.png"));
        // Qt has a focus widget only in the active window; before the box is active the keys below
        // could go astray.
        box->activateWindow();
        QTRY_VERIFY(box->isActiveWindow());
        for (Qt::Key key : c.press) {
            // Looked up anew for every key, because Tab moves the focus: in "Tab Space" the Space
            // must go to Delete. Without a focus widget the box itself gets the key.
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : box, key);
            // Waits until the focus has really moved; a Space sent too early would press Don't
            // Delete.
            if (key == Qt::Key_Tab)
                QTRY_VERIFY(remove->hasFocus());
        }
        QTRY_COMPARE(ran.size(), size_t(1));
        RunQueuedTasks();
        EXPECT_EQ(ran, std::vector<std::string>{c.answer});
        // The next case looks for a box of the same name, so this one must be gone first or it
        // would be found again in its place.
        QTRY_VERIFY(!mWindow.findChild<QMessageBox*>("strayDeletionQuestion"));
    }
}

// The question of names already there: Return keeps both where that is offered and otherwise
// cancels, Escape cancels, and each button gives its own choice.
TEST_F(TransferWindowErrorTest, TheExistingNamesQuestionNeverReplacesOnReturnOrEscape) {
    // Keys and clicks are real in this test as well, so the automatic answers are switched off.
    AppKit::SetMessageBoxAnswerer({});
    struct Case {
        const char* name;
        // Which of the two optional choices the question offers. Replace and Cancel are in every
        // row, so {false, false} leaves just those two.
        bool keepBoth, resume;
        std::vector<std::string> buttons;
        // A row uses either a key or a click; Qt::Key_unknown fills the place of the key in the
        // rows that click a button.
        Qt::Key key;         // pressed, or
        const char* clicked; // the button clicked
        const char* answer;
    };
    // The third row is the one to keep when adding others: with Keep both not offered, Return must
    // fall to Cancel and not to Replace, which is then the first button.
    const std::vector<Case> cases = {
        {"Return", true, true, {"Keep both", "Replace", "Resume", "Cancel"}, Qt::Key_Return, "", "keep both"},
        {"Escape", true, true, {"Keep both", "Replace", "Resume", "Cancel"}, Qt::Key_Escape, "", "cancel"},
        {"Return without Keep both", false, false, {"Replace", "Cancel"}, Qt::Key_Return, "", "cancel"},
        {"Replace",
         true,
         false,
         {"Keep both", "Replace", "Cancel"},
         Qt::Key_unknown,
         "replaceButton",
         "replace"},
        {"Resume",
         true,
         true,
         {"Keep both", "Replace", "Resume", "Cancel"},
         Qt::Key_unknown,
         "resumeButton",
         "resume"},
        {"Cancel",
         true,
         true,
         {"Keep both", "Replace", "Resume", "Cancel"},
         Qt::Key_unknown,
         "existingNamesCancelButton",
         "cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ran;
        ExistingNamesQuestion question;
        question.message = "Upload this item to ftp://u@ftp.example.org/pub/?";
        question.explanation = "/home/u/notes.bin\n\nAn item named \"notes.bin\" is already there.";
        question.keepBoth = c.keepBoth;
        question.resume = c.resume;
        mInterface.AskAboutExistingNames(
            mRecord, question,
            [&](ExistingNamesChoice choice) {
                // Turns the choice into the word the rows expect; what is neither KeepBoth nor
                // Replace is taken as Resume.
                ran.push_back(choice == ExistingNamesChoice::KeepBoth  ? "keep both"
                              : choice == ExistingNamesChoice::Replace ? "replace"
                                                                       : "resume");
            },
            [&] { ran.push_back("cancel"); });
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = mWindow.findChild<QMessageBox*>("existingNamesQuestion")) && box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        std::vector<std::string> buttons;
        // Collects the titles in the order the box gives them, so a missing, extra or misplaced
        // button fails the comparison. The accessible name must match the title, so that a screen
        // reader says what the eye sees.
        for (QAbstractButton* button : AppKit::AlertButtons(*box)) {
            buttons.push_back(button->text().toStdString());
            EXPECT_EQ(button->accessibleName(), button->text());
        }
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_NE(box->informativeText().indexOf("notes.bin"), -1);
        box->activateWindow();
        QTRY_VERIFY(box->isActiveWindow());
        // An empty name means that the row is answered with its key.
        if (*c.clicked) {
            auto* button = box->findChild<QPushButton*>(c.clicked);
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            // The key goes to the widget that has the focus, as it would from a keyboard, so the
            // box's own choice of default button decides what Return does.
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : box, c.key);
        }
        QTRY_COMPARE(ran.size(), size_t(1));
        RunQueuedTasks();
        EXPECT_EQ(ran, std::vector<std::string>{c.answer});
        // Waits for the old box to go, since the next row finds its box by the same name.
        QTRY_VERIFY(!mWindow.findChild<QMessageBox*>("existingNamesQuestion"));
    }
}

// Sets up the one shared mirror window three times in a row, through the three functions of the
// interface. Each call must replace what the one before left, so the checks look above all at the
// values that change.
TEST_F(TransferWindowErrorTest, TheMirrorWindowIsShownSetUpAsAsked) {
    Utilities::TextWindowRef text = *mInterface.OpenTextWindow("Listing of /pub");
    EXPECT_EQ(text.GetWindow().Title(), "Listing of /pub");
    mInterface.RequestUserAttention(mRecord); // nothing to see offscreen, but it must not fail
    mInterface.RequestUserAttention(nullptr);

    // Its callers learn that the window was shown, set up from what they gave.
    const ItemAccessSpecConstPtr left = boost::make_shared<ItemAccessSpec>(
        boost::make_shared<RemoteItemSpec>(IProtocol::FTP, "a.example", 0, "", boost::none, "x/",
                                           SecurityOptionsOptionalPtr()),
        SessionOptions());
    const ItemAccessSpecConstPtr right = boost::make_shared<ItemAccessSpec>(
        boost::make_shared<RemoteItemSpec>(IProtocol::FTP, "b.example", 0, "", boost::none, "y/",
                                           SecurityOptionsOptionalPtr()),
        SessionOptions());
    AppKit::MirrorWindowController& mirror = AppKit::MirrorWindowController::Shared();
    EXPECT_TRUE(mInterface.ShowMirrorWindowForAccessSpec(right, false, false));
    EXPECT_TRUE(AppKit::IsMirrorWindowVisible());
    // Compares the pointers, so the window must keep the very description it was given and not an
    // equal copy.
    EXPECT_EQ(mirror.RightAccessSpec(), right);
    EXPECT_FALSE(mirror.MirrorLeftToRight());
    // Now both sides are remote and the direction is turned round: MirrorLeftToRight was false
    // after the first call and must be true.
    EXPECT_TRUE(mInterface.ShowMirrorWindowForAccessSpecs(left, right, true, false));
    EXPECT_EQ(mirror.LeftAccessSpec(), left);
    EXPECT_FALSE(mirror.LeftIsLocal());
    EXPECT_TRUE(mirror.MirrorLeftToRight());
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-shown");
    EXPECT_TRUE(
        mInterface.ShowMirrorWindowForFolder(right, true, true, *Utilities::FileRef(folder, true).Get()));
    // A folder takes the place of the remote left side set just before.
    EXPECT_TRUE(mirror.LeftIsLocal());
    EXPECT_EQ(mirror.LeftFolder()->GetPath(), folder);
    EXPECT_TRUE(mirror.DeleteStrays()) << "seeded, so nothing was asked";
    // The window is shared and outlives this test, so it is hidden again for the tests that
    // follow.
    mirror.Window()->hide();
    // Setting the options from code must not ask what the same change by the user might; one
    // recorded box would fail here.
    EXPECT_TRUE(mBoxes.seen.empty());
}

// A bundle with a help book: Messages/PasswordInTheClear.html has a page of its own, every other
// anchor is on index.html; a file beside the resources stands for what must never open.
class HelpTest : public testing::Test {
protected:
    void SetUp() override {
        // Kept before the test bundle comes in, so that TearDown can put it back.
        mPrevious = Platform::Bundle::Main();
        mFolder = TestSupport::UseTestBundle({});
        const std::string book = mFolder + "/resources/Quarn Help";
        mkdir(book.c_str(), 0700);
        mkdir((book + "/Messages").c_str(), 0700);
        TestSupport::WriteWholeFile(book + "/index.html", "<html></html>\n");
        TestSupport::WriteWholeFile(book + "/Messages/PasswordInTheClear.html", "<html></html>\n");
        // This is where the anchor "../../secret" would lead: from the book's folder two steps up
        // are the bundle's folder, and with ".html" added the file exists. A viewer that only
        // asked whether the page is there would open it.
        TestSupport::WriteWholeFile(mFolder + "/secret.html", "<html></html>\n");
        // The book's name given here is the name of the folder made above; the two have to agree
        // for the help to be found.
        TestSupport::WriteWholeFile(
            mFolder + "/resources/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>"
            "<key>CFBundleHelpBookName</key><string>Quarn Help</string>"
            "</dict></plist>\n");
        // Made once all the files are in place, the property list among them, so the bundle starts
        // from the finished folder.
        Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(mFolder));
        // The opened addresses hold the path with its symbolic links resolved, so the expected
        // ones are built from that form. realpath allocates the string, which is why it is copied
        // and then freed.
        char* canonical = realpath(mFolder.c_str(), nullptr);
        mCanonical = canonical;
        free(canonical);
        // Takes the place of the real opener: no browser starts, the address is noted in its
        // encoded form, and true reports it as opened. It captures the fixture, so TearDown has to
        // remove it.
        AppKit::QuarnController::Shared().SetURLOpener([this](const QUrl& url) {
            mOpened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
            return true;
        });
    }
    void TearDown() override {
        AppKit::QuarnController::Shared().SetURLOpener(nullptr);
        SetHelpAnchorHandler(nullptr);
        Platform::Bundle::SetMain(mPrevious);
    }
    // The expected address of a place in the book. The space of the folder's name is written as
    // %20 here, and `rest` is used as it stands, so it must be given already encoded.
    std::string BookURL(const std::string& rest) const {
        return "file://" + mCanonical + "/resources/Quarn%20Help/" + rest;
    }

    std::shared_ptr<const Platform::Bundle> mPrevious;
    std::string mFolder;
    std::string mCanonical;
    std::vector<std::string> mOpened;
};

// Goes from the anchor to the address handed to the opener. Wherever an anchor leads, exactly one
// address must be opened.
TEST_F(HelpTest, AnAnchorOpensItsPageOfTheShippedHelpAndNothingElse) {
    struct Case {
        std::string anchor;
        std::string opened;
    };
    // "Messages:PasswordInTheClear" has a page, the colon standing for the folder, so that page
    // opens. "Windows/VerifyCertificateDialog" has none and becomes a fragment of index.html. A
    // full https address goes through unchanged, while an empty anchor gives the index without a
    // fragment.
    const Case cases[] = {
        {"Messages:PasswordInTheClear", BookURL("Messages/PasswordInTheClear.html")},
        {"Windows/VerifyCertificateDialog", BookURL("index.html#Windows/VerifyCertificateDialog")},
        {"https://help.example.org/quarn#put", "https://help.example.org/quarn#put"},
        // Out of the book, other schemes, files elsewhere: the book's index with the anchor's text.
        {"../../secret", BookURL("index.html#../../secret")},
        {"file:///etc/passwd", BookURL("index.html#file:///etc/passwd")},
        {"javascript:alert(1)", BookURL("index.html#javascript:alert(1)")},
        {"", BookURL("index.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        mOpened.clear();
        // True also for the anchors that were turned away, since the index was opened in their
        // place.
        EXPECT_TRUE(AppKit::QuarnController::Shared().DisplayHelpAnchor(c.anchor));
        EXPECT_EQ(mOpened, std::vector<std::string>{c.opened});
    }
}

// Follows the whole way of a Help button: the alert's anchor goes to the installed viewer, from
// there to the controller, and ends as an address at the opener of the fixture. The other tests of
// the buttons stop at their own anchor handler.
TEST_F(HelpTest, HelpButtonsOpenTheHelpThroughTheInstalledViewer) {
    AppKit::InstallHelpViewer();
    // This fixture has no recorder of its own, so one is made here to answer the alert, which
    // would otherwise wait for a user.
    MessageBoxRecorder boxes;
    Utilities::RunModalAlert("Your password is sent in the clear.", none,
                             std::string("Messages:PasswordInTheClear"));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].help);
    EXPECT_EQ(mOpened, std::vector<std::string>{BookURL("Messages/PasswordInTheClear.html")});
}

TEST_F(HelpTest, WithoutABookNothingOpensAndTheTranscriptSaysSo) {
    // The index is the page every unknown anchor falls back on. Without it, and with no page for
    // "Windows:Connect", there is nothing left to open.
    std::remove((mFolder + "/resources/Quarn Help/index.html").c_str());
    Utilities::TextWindowRef transcript = GetTranscriptWindow();
    // The transcript is shared with other tests and may hold text already, so only what is added
    // after this point is searched.
    const size_t before = transcript.GetWindow().Length();
    EXPECT_FALSE(AppKit::QuarnController::Shared().DisplayHelpAnchor("Windows:Connect"));
    EXPECT_TRUE(mOpened.empty());
    EXPECT_NE(transcript.Text().substr(before).find("Help anchor \"Windows:Connect\": no help page\n"),
              std::string::npos);
    // The transcript's own tests read it from its start.
    transcript.GetWindow().EraseFront(transcript.GetWindow().Length());
}

// Tests the choice of picture and tip as a table of protocol, authentication and protection, on a
// label that is looked up by its name as in a real window.
TEST(SecurityIcon, TheLockAndItsTipFollowTheConnectionsSecurity) {
    struct Case {
        const char* name;
        const IProtocol& protocol;
        int authentication;
        int protection;
        const char* image; // empty: hidden
        std::string tip;
    };
    const std::string tlsEncrypted = "This connection is secure and protected by encryption using TLS/SSL.";
    const std::string tlsAuthenticated =
        "This connection uses TLS/SSL authentication but file transfers are not protected by encryption.";
    const std::string sftp = "This connection is secure and protected by encryption using SFTP.";
    // On FTPS with authentication 4, protection 3 gives the closed lock, while 1 and 0 give the
    // open one with the other tip. SSH shares the tip of SFTP. Some rows, HTTPS among them, expect
    // a lock with an empty tip, so the tip cannot be used to tell whether there is a lock.
    const Case cases[] = {
        {"FTPS, TLS, private", IProtocol::FTPS, 4, 3, "lock-fill-plain", tlsEncrypted},
        {"FTP, TLS, private", IProtocol::FTP, 4, 3, "lock-fill-plain", tlsEncrypted},
        {"FTPS, TLS, safe", IProtocol::FTPS, 4, 1, "lock-open-fill-plain", tlsAuthenticated},
        {"FTPS, TLS, clear", IProtocol::FTPS, 4, 0, "lock-open-fill-plain", tlsAuthenticated},
        {"plain FTP", IProtocol::FTP, 0, 0, "", ""},
        {"SFTP", IProtocol::SFTP, 3, 4, "lock-fill-plain", sftp},
        {"SFTP as SSH", IProtocol::SSH, 3, 4, "lock-fill-plain", sftp},
        {"FTPS, Kerberos 4, private", IProtocol::FTPS, 1, 3, "lock-fill-plain", ""},
        {"FTPS, GSSAPI, safe", IProtocol::FTPS, 2, 1, "lock-open-fill-plain", ""},
        {"HTTPS", IProtocol::HTTPS, 4, 3, "lock-fill-plain", ""},
    };
    QWidget window;
    auto* label = new QLabel(&window);
    label->setObjectName("securityIcon");
    // A child of a hidden window is never visible, so without this the checks of isVisible() below
    // would fail for each row with a lock.
    window.show();
    // One label through all the cases: each leaves nothing of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppKit::UpdateSecurityIcon(window.findChild<QLabel*>("securityIcon"), c.protocol, c.authentication,
                                   c.protection);
        // An empty name stands for a hidden lock; the picture is then not checked, as it cannot be
        // seen.
        const bool shown = *c.image != '\0';
        EXPECT_EQ(label->isVisible(), shown);
        if (shown) {
            // A pixmap does not tell which image it came from, so the name is read from a property
            // of the label.
            EXPECT_EQ(label->property("securityImage").toString().toStdString(), c.image);
            EXPECT_FALSE(label->pixmap().isNull());
        }
        // Checked for the hidden lock too: the row of plain FTP follows one with a TLS tip, which
        // must not stay behind.
        EXPECT_EQ(label->toolTip().toStdString(), c.tip);
    }
}

// Controllers of three kinds.
class DocumentController : public AppKit::WindowController {
public:
    // Ties the window to this controller; the look-ups in the test below find the window through
    // that tie.
    explicit DocumentController(QWidget* window) { SetControlledWindow(window); }
};
// The same body as the class above on purpose: the look-ups go by the class of the controller, so
// only the type may tell the windows apart.
class OtherController : public AppKit::WindowController {
public:
    explicit OtherController(QWidget* window) { SetControlledWindow(window); }
};
class PanelController : public AppKit::WindowController {
public:
    explicit PanelController(QWidget* window) { SetControlledWindow(window); }
};

// Three windows are open, the panel belonging to the document and the third to neither. "Find"
// looks for a window of the class wherever it is, "Front" only at the key window and the main
// window.
TEST(WindowController, WindowsAreFoundByTheClassOfTheirController) {
    QWidget document;
    document.setObjectName("document");
    // A tool window with a parent is a window of its own that still belongs to the document; this
    // is what lets the document count as the main window while the panel is active.
    auto* panel = new QWidget(&document, Qt::Tool);
    panel->setObjectName("panel");
    QWidget other;
    DocumentController documentController(&document);
    PanelController panelController(panel);
    // Held by a pointer so that the controller can be destroyed before its window.
    auto otherController = std::make_unique<OtherController>(&other);
    document.show();
    other.show();
    panel->show();
    panel->activateWindow();
    // Activation takes a turn of the event loop, and the "Front" look-ups depend on the active
    // window, so they must not be asked earlier.
    QTRY_COMPARE(QApplication::activeWindow(), panel);

    EXPECT_EQ(AppKit::ControllerOfWindow(panel), &panelController);
    EXPECT_EQ(AppKit::FindWindowWithControllerClass<OtherController>(), &other);
    EXPECT_EQ(AppKit::FindWindowWithControllerClass<DocumentController>(), &document);
    // The key window is the panel; the main window is the document it belongs to.
    EXPECT_EQ(AppKit::FrontWindowWithControllerClass<PanelController>(), panel);
    EXPECT_EQ(AppKit::FrontWindowWithControllerClass<DocumentController>(), &document);
    // This window is visible and has a controller of the class, but it is neither the key window
    // nor the owner of it.
    EXPECT_EQ(AppKit::FrontWindowWithControllerClass<OtherController>(), nullptr);
    // The base class is the class of every controller.
    EXPECT_EQ(AppKit::FrontWindowWithControllerClass<AppKit::WindowController>(), panel);

    // A window whose controller has gone is nobody's.
    otherController.reset();
    // The window itself is still there; only its tie to the controller must have been cut, or the
    // look-up would give a dangling pointer.
    EXPECT_EQ(AppKit::ControllerOfWindow(&other), nullptr);
    EXPECT_EQ(AppKit::FindWindowWithControllerClass<OtherController>(), nullptr);
}

// Presses the panel's default button (QFileDialog::accept is protected).
void Accept(QFileDialog& panel) {
    // Calls the slot by its name, which works for protected ones too. The direct connection runs
    // it before this returns, so callers can check at once what has or has not happened.
    QMetaObject::invokeMethod(&panel, "accept", Qt::DirectConnection);
}

// The panel of that name open on the window, once it is shown.
QFileDialog* OpenPanel(QWidget& window, const char* name) {
    QFileDialog* panel = nullptr;
    // QTRY_VERIFY leaves the enclosing function with a plain return, which a function with a
    // result does not allow; the lambda gives it one without. If no panel turns up, the result
    // stays null and the caller's ASSERT_TRUE stops the test.
    [&] { QTRY_VERIFY((panel = window.findChild<QFileDialog*>(name)) && panel->isVisible()); }();
    return panel;
}

// Goes through choosing and cancelling with the same two handlers, which write into one list; one
// entry after the queue is drained means that exactly one of them ran.
TEST_F(AlertSheetsTest, TheFolderSheetRunsExactlyOneOfItsHandlersLater) {
    const std::string folder = TestSupport::MakeTemporaryFolder("chosen");
    std::vector<std::string> ran;
    for (bool choose : {true, false}) {
        SCOPED_TRACE(choose);
        ran.clear();
        AppKit::RunChooseFolderSheet(
            &mWindow, "Choose the download folder:", std::string("Download Here"),
            [&ran](const Utilities::FileRef& chosen) { ran.push_back("ok " + chosen.GetPath()); },
            [&ran] { ran.push_back("cancel"); });
        QFileDialog* panel = OpenPanel(mWindow, "chooseFolderPanel");
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(panel->labelText(QFileDialog::Accept).toStdString(), "Download Here");
        if (choose) {
            // No entry is selected: a panel for directories gives the directory it shows, so
            // moving there is enough to choose it.
            panel->setDirectory(QString::fromStdString(folder));
            Accept(*panel);
        } else {
            panel->reject();
        }
        EXPECT_TRUE(ran.empty()); // not inside the panel's completion
        QTRY_COMPARE(ran.size(), size_t(1));
        RunQueuedTasks();
        // The expected path goes through FileRef as the chosen one does, so both are written in
        // the same form.
        EXPECT_EQ(ran, std::vector<std::string>{choose ? "ok " + Utilities::FileRef(folder, true).GetPath()
                                                       : std::string("cancel")});
    }
}

// Cancels first and chooses afterwards without clearing the list in between. The single entry at
// the end therefore also proves that the cancelled panel added nothing.
TEST_F(AlertSheetsTest, TheApplicationSheetChoosesADesktopEntryAndCallsNothingWhenCancelled) {
    const std::string folder = TestSupport::MakeTemporaryFolder("applications");
    const std::string entry = folder + "/editor.desktop";
    TestSupport::WriteWholeFile(entry, "[Desktop Entry]\nType=Application\nName=Editor\nExec=true %f\n");
    std::vector<std::string> chosen;
    for (bool choose : {false, true}) {
        SCOPED_TRACE(choose);
        AppKit::RunChooseApplicationSheet(&mWindow,
                                          "Choose an editor:", [&chosen](const Utilities::FileRef& file) {
                                              chosen.push_back(file.GetPath());
                                          });
        QFileDialog* panel = OpenPanel(mWindow, "chooseApplicationPanel");
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->nameFilters(), QStringList{"Applications (*.desktop)"});
        if (choose) {
            panel->setDirectory(QString::fromStdString(folder));
            panel->selectFile(QStringLiteral("editor.desktop"));
            Accept(*panel);
            QTRY_COMPARE(chosen.size(), size_t(1));
        } else {
            panel->reject();
        }
        // Matters most after the cancel, which has no handler to wait for: a call put off by
        // mistake would run here and be seen in the list.
        RunQueuedTasks();
    }
    EXPECT_EQ(chosen, std::vector<std::string>{Utilities::FileRef(entry, true).GetPath()});
}

// The open-files panel, once it is shown (it has no parent window).
QFileDialog* OpenFilesPanel() {
    QFileDialog* panel = nullptr;
    // The lambda is there for the same reason as in OpenPanel: the macro returns without a value.
    [&] {
        QTRY_VERIFY([&] {
            // With no parent window to search from, the panel is looked for by its name among all
            // the top-level windows.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == "openFilesPanel" && widget->isVisible())
                    panel = qobject_cast<QFileDialog*>(widget);
            return panel != nullptr;
        }());
    }();
    return panel;
}

// The panel holds the caller in an event loop of its own. The test looks at two things meanwhile:
// which of the engine's timers still run, and which of the typed names come back as files.
TEST_F(AlertSheetsTest, TheOpenFilesPanelIsModalToTheRunLoopAndReturnsTheChosenFilesOfItsTypes) {
    AppKit::RunLoopBridge bridge;
    Platform::RunLoop& loop = Platform::RunLoop::Main();
    const std::string folder = TestSupport::MakeTemporaryFolder("open-files");
    // The second name has the right ending in capitals and must be accepted; the third is of
    // another type and must be left out.
    for (const char* name : {"one.qshortcuts", "two.QSHORTCUTS", "photo.png"})
        TestSupport::WriteWholeFile(folder + "/" + name, "x");

    for (bool choose : {true, false}) {
        SCOPED_TRACE(choose);
        bool common = false;
        bool defaultOnly = false;
        // Two timers with the same delay that differ only in their modes. When the first has fired
        // and the second has not, the mode is the reason and not the time.
        loop.RunAfter(std::chrono::milliseconds(10), [&] { common = true; });
        loop.RunAfter(
            std::chrono::milliseconds(10), [&] { defaultOnly = true; },
            Platform::RunLoop::Modes::DefaultOnly);
        // Starts as false, so the check after the call also fails if the lambda below gives up
        // before it reaches the timers.
        bool heldBack = false;
        // RunOpenFilesPanel returns only when the panel has ended, so the work with the open panel
        // is queued beforehand and runs in the panel's own event loop.
        QTimer::singleShot(0, [&] {
            QFileDialog* panel = OpenFilesPanel();
            ASSERT_TRUE(panel);
            EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
            EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
            // The engine's common-mode sources run while the panel is open; the others wait.
            QTRY_VERIFY(common);
            // Noted here, while the panel is open; after the call the second timer is free to run
            // and the answer would be lost.
            heldBack = !defaultOnly;
            if (!choose) {
                panel->reject();
                return;
            }
            panel->setDirectory(QString::fromStdString(folder));
            // A name typed in the panel gets past its filter; the panel still refuses it.
            panel->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QStringLiteral("\"one.qshortcuts\" \"two.QSHORTCUTS\" \"photo.png\""));
            Accept(*panel);
        });
        const std::vector<QUrl> chosen = AppKit::RunOpenFilesPanel({"qshortcuts"});
        EXPECT_TRUE(heldBack);
        std::vector<std::string> paths;
        for (const QUrl& url : chosen)
            paths.push_back(url.toLocalFile().toStdString());
        // The order in which the panel returns the files is not part of the test, so they are
        // sorted before the comparison.
        std::sort(paths.begin(), paths.end());
        const std::vector<std::string> expected{folder + "/one.qshortcuts", folder + "/two.QSHORTCUTS"};
        // Cancelling gives an empty list, not an error; when choosing, "photo.png" is missing
        // although it was typed.
        EXPECT_EQ(paths, choose ? expected : std::vector<std::string>{});
        // Once the panel has ended, the held-back timer runs.
        QTRY_VERIFY(defaultOnly);
    }
}

// Both are asked for with the record alone and must appear as children of mWindow, the window its
// controller names. The panel is the same one that RunChooseFolderSheet opens.
TEST_F(TransferWindowErrorTest, TheNameSheetAndTheDownloadFolderPanelGoOnTheRecordsWindow) {
    std::vector<std::string> ran;
    mInterface.RunTransferWindowNameSheet(
        mRecord, "report.txt", "Enter the name or URL of the file or folder to get:",
        [&ran](const std::string& text) { ran.push_back("ok " + text); },
        [&ran] { ran.push_back("cancel"); });
    QWidget* sheet = nullptr;
    QTRY_VERIFY((sheet = mWindow.findChild<QWidget*>("EnterLongNameSheet")) && sheet->isVisible());
    QLineEdit* field = sheet->findChild<QLineEdit*>("nameTextField");
    // The proposed name comes selected, so typing replaces it: "report.txt" followed by the typed
    // "notes.txt" gives "notes.txt" and not the two joined.
    EXPECT_EQ(field->selectedText().toStdString(), "report.txt");
    QTest::keyClicks(field, "notes.txt");
    QTest::mouseClick(sheet->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QTRY_COMPARE(ran.size(), size_t(1));
    EXPECT_EQ(ran, std::vector<std::string>{"ok notes.txt"});

    const std::string folder = TestSupport::MakeTemporaryFolder("save-into");
    // The list still holds the answer of the name sheet; emptied, it shows what the panel alone
    // adds.
    ran.clear();
    // The folder arrives here as an FSRef and is turned into a path through FileRef, the same way
    // as the expected one below.
    mInterface.ChooseDownloadFolder(
        mRecord, "Save into:", "Choose",
        [&ran](const FSRef& chosen) { ran.push_back("ok " + Utilities::FileRef(chosen, true).GetPath()); },
        [&ran] { ran.push_back("cancel"); });
    QFileDialog* panel = OpenPanel(mWindow, "chooseFolderPanel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->labelText(QFileDialog::Accept).toStdString(), "Choose");
    panel->setDirectory(QString::fromStdString(folder));
    Accept(*panel);
    QTRY_COMPARE(ran.size(), size_t(1));
    EXPECT_EQ(ran, std::vector<std::string>{"ok " + Utilities::FileRef(folder, true).GetPath()});
}

} // namespace
