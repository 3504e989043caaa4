// The password sheet as a person uses it: its prompt (given, or naming the user and host), the
// initial text or the keychain's password, OK only with a password, the lock and sentence of the
// encrypted flag over a field that is always hidden, Help, the keychain checkbox and what it
// stores, and exactly one handler once the sheet has closed. Then the engine asking through it:
// a login password refused by the tests' vsftpd and typed again, and the pass phrase of an SFTP
// key asked in ssh's words.
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "AppKit/EnterPasswordWindowController.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/RunLoopBridge.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/SSHPromptHandling.h"
#include "Application/Engine/SSHPromptHelper.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Keychain.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::EnterPasswordWindowController;
using Utilities::KeychainItemRef;

// Store, Stored and the lookup by hand in the keychain tests pass this same code, so an entry is
// searched for with the attributes it was added with.
constexpr FourCharCode kDefault = MakeFourCharCode("dflt");

// Polls for up to 20 seconds while events are processed, since the sheet may appear some time
// after the call that asks for it. A timeout is recorded as a failure but does not end the test:
// the result is then whatever the last poll found, null or a sheet that is still hidden, so
// callers check for null before they use it.
EnterPasswordWindowController* OpenSheet(QWidget& parent) {
    EnterPasswordWindowController* found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            found = parent.findChild<EnterPasswordWindowController*>("EnterPasswordSheet");
            return found && found->isVisible();
        },
        20000));
    return found;
}

// The object names used by this and the next helpers are a contract with the sheet. findChild
// gives null for a name that does not exist, and the tests use the result unchecked, so renaming a
// control there means changing it here.
QLineEdit* Field(QWidget* sheet) {
    return sheet->findChild<QLineEdit*>("passwordTextField");
}
QPushButton* Button(QWidget* sheet, const char* name) {
    return sheet->findChild<QPushButton*>(name);
}
QCheckBox* KeychainBox(QWidget* sheet) {
    return sheet->findChild<QCheckBox*>("addToKeychainCheckBox");
}
// Text comes back as UTF-8, so expected strings can be compared byte by byte. The label has to
// exist, because it is dereferenced at once.
std::string LabelText(QWidget* sheet, const char* name) {
    return sheet->findChild<QLabel*>(name)->text().toStdString();
}

// A location without a password, so whatever the field shows must come from the initial text or
// the keychain. The default port 21 is the one Store files its entries under; with another port
// the sheet would be asking about a different server.
boost::shared_ptr<const RemoteItemSpec> Item(const std::string& host, const std::string& user,
                                             const IProtocol& protocol = IProtocol::FTP, UInt16 port = 21) {
    return boost::make_shared<RemoteItemSpec>(protocol, host, port, user, boost::none, "",
                                              SecurityOptionsOptionalPtr());
}

// Gives none when no entry matches, which is what the tests expect after a password was not to be
// kept. The port is part of the match, so a server on a port of its own has to pass that port.
boost::optional<std::string> Stored(const std::string& host, const std::string& user, UInt16 port = 21) {
    const boost::optional<KeychainItemRef> found = KeychainItemRef::FindInternetPassword(
        host, user, "", port, IProtocol::FTP.GetKeychainProtocol(), kDefault);
    return found ? found->GetPassword() : boost::none;
}

// Shows a real window for the sheets to open on and collects the outcome of each sheet. Run opens
// a sheet and returns it unanswered, the test then works its controls, and Answers waits for the
// outcome and clears it. A test that opens several sheets must go through that cycle for each one,
// because sheets are found by object name under the same window.
class PasswordSheet : public testing::Test {
protected:
    void SetUp() override {
        mWindow.show();
        // A fatal failure in SetUp keeps the test body from running, so no test works on a window
        // that never came up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mWindow));
    }

    // Runs the sheet on the window and records which handlers ran, with what.
    EnterPasswordWindowController* Run(const std::string& initial, bool tryKeychain, bool allowKeychain,
                                       bool encrypted, const boost::optional<std::string>& prompt,
                                       const boost::shared_ptr<const RemoteItemSpec>& item) {
        // The handlers add to a list instead of setting a flag, so a handler that runs twice, or
        // OK followed by Cancel, shows up as a second element.
        AppKit::RunPasswordSheet(
            &mWindow, initial, tryKeychain, allowKeychain, encrypted, prompt, item,
            [this](const std::string& text) {
                // Taken at the moment the OK handler runs. A sheet that is hidden but not yet
                // deleted counts as closed, hence the test for visibility beside the test for
                // existence. Cancel does not touch this flag.
                mClosedFirst =
                    !mWindow.findChild<EnterPasswordWindowController*>("EnterPasswordSheet") ||
                    !mWindow.findChild<EnterPasswordWindowController*>("EnterPasswordSheet")->isVisible();
                mAnswers.push_back("ok " + text);
            },
            [this] { mAnswers.push_back("cancel"); });
        return OpenSheet(mWindow);
    }
    // The answers once the sheet has ended and every task queued by then has run.
    std::vector<std::string> Answers() {
        // The first wait ends as soon as one handler has run, which alone would miss a second one
        // still queued.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !mAnswers.empty(); }, 5000));
        bool ran = false;
        // This task is queued behind whatever was already waiting, so once it has run, a late
        // second answer from an earlier task is in the list too.
        AppKit::RunLater([&ran] { ran = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
        std::vector<std::string> answers;
        // Swapping leaves mAnswers empty for the next sheet. Otherwise the second round of a loop
        // would find the first round's answer, stop waiting at once and compare two entries with
        // one.
        answers.swap(mAnswers);
        return answers;
    }

    QMainWindow mWindow;
    // One entry for each handler call, in the order of the calls: "ok " followed by the text, or
    // "cancel".
    std::vector<std::string> mAnswers;
    bool mClosedFirst = false;
    // Catches message boxes so that a test can count them and read their parent and text.
    MessageBoxRecorder mBoxes;
};

TEST_F(PasswordSheet, ThePromptTheInitialTextAndOKWaitForAPassword) {
    // The first row gives no prompt, so the sheet has to build one from the item's user and host.
    // The second gives one, which must be shown unchanged, down to its trailing space.
    const struct {
        const char* name;
        boost::optional<std::string> prompt;
        std::string initial;
        std::string shown;
    } cases[] = {
        {"the sheet's own prompt", boost::none, "",
         "Enter password for user \"bob\" on \"ftp.example.org\":"},
        {"a prompt of its own", std::string("Enter passphrase for key '/home/bob/.ssh/id_ed25519': "),
         "s3cret", "Enter passphrase for key '/home/bob/.ssh/id_ed25519': "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnterPasswordWindowController* sheet =
            Run(c.initial, false, true, true, c.prompt, Item("ftp.example.org", "bob"));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(LabelText(sheet, "promptTextField"), c.shown);
        EXPECT_EQ(Field(sheet)->text().toStdString(), c.initial);
        EXPECT_EQ(Field(sheet)->echoMode(), QLineEdit::Password);
        // The button's state has to be right before anything is typed: disabled for the empty
        // initial text, enabled for "s3cret".
        EXPECT_EQ(Button(sheet, "okButton")->isEnabled(), !c.initial.empty());
        // From here the button must follow the edits both ways: cleared is disabled, "p" is
        // enabled, and Backspace back to nothing is disabled again.
        Field(sheet)->clear();
        EXPECT_FALSE(Button(sheet, "okButton")->isEnabled());
        QTest::keyClicks(Field(sheet), "p");
        EXPECT_TRUE(Button(sheet, "okButton")->isEnabled());
        QTest::keyClick(Field(sheet), Qt::Key_Backspace);
        EXPECT_FALSE(Button(sheet, "okButton")->isEnabled());
        QTest::keyClicks(Field(sheet), "pa55 w");
        // The ö goes in as the text of one key event without a key code of its own, between the
        // halves typed by keyClicks. "pa55 w", ö and "rd" must arrive as one UTF-8 string in which
        // ö is the two bytes C3 B6 and the inner space is kept.
        QTest::sendKeyEvent(QTest::Click, Field(sheet), Qt::Key_unknown, QString::fromUtf8("\xC3\xB6"),
                            Qt::NoModifier);
        QTest::keyClicks(Field(sheet), "rd");
        QTest::mouseClick(Button(sheet, "okButton"), Qt::LeftButton);
        // Comparing the whole list checks the text and also that nothing else was called, such as
        // a cancel after the OK.
        EXPECT_EQ(Answers(), std::vector<std::string>{"ok pa55 w\xC3\xB6rd"});
        EXPECT_TRUE(mClosedFirst);
    }
}

TEST_F(PasswordSheet, CancelEscapeAndAWindowThatGoesEachCancelOnce) {
    // With text in the field OK would be allowed too, so the test shows that Cancel reports a
    // cancel even when there is a password to hand over.
    EnterPasswordWindowController* sheet = Run("typed", false, false, false, boost::none, Item("h", "u"));
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(Button(sheet, "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(Answers(), std::vector<std::string>{"cancel"});

    sheet = Run("typed", false, false, false, boost::none, Item("h", "u"));
    ASSERT_NE(sheet, nullptr);
    // The key is sent to the text field, where a person would be typing, and has to get from there
    // to the sheet.
    QTest::keyClick(Field(sheet), Qt::Key_Escape);
    EXPECT_EQ(Answers(), std::vector<std::string>{"cancel"});

    // The window is closed and deleted with its sheet open.
    auto* window = new QWidget;
    // This window is on the heap because the test deletes it itself; the fixture's window is a
    // member and cannot go early.
    window->show();
    std::vector<std::string> answers;
    AppKit::RunPasswordSheet(
        window, "", false, false, true, boost::none, Item("h", "u"),
        [&](const std::string& text) { answers.push_back("ok " + text); },
        [&] { answers.push_back("cancel"); });
    // The sheet must be up before the window is deleted, or the deletion would not be tried with a
    // sheet open.
    ASSERT_NE(OpenSheet(*window), nullptr);
    delete window;
    // The cancel may arrive from the event loop after the delete has returned, so it is waited
    // for. The qWait after it lets events that are already queued run, so that a second call would
    // be seen.
    QTRY_VERIFY(!answers.empty());
    QTest::qWait(0);
    EXPECT_EQ(answers, std::vector<std::string>{"cancel"});
}

TEST_F(PasswordSheet, TheLockAndItsSentenceSayWhetherThePasswordTravelsEncrypted) {
    for (bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted);
        EnterPasswordWindowController* sheet = Run("", false, true, encrypted, boost::none, Item("h", "u"));
        ASSERT_NE(sheet, nullptr);
        auto* lock = sheet->findChild<QLabel*>("lockImageView");
        // The property names the picture that was chosen. The pixmap is checked separately,
        // because a right name would not show that a picture was loaded.
        EXPECT_EQ(lock->property("lockImage").toString().toStdString(),
                  encrypted ? "encryption_on" : "encryption_off");
        EXPECT_FALSE(lock->pixmap().isNull());
        EXPECT_EQ(LabelText(sheet, "encryptionInfoTextField"),
                  encrypted ? "Your password will be encrypted" : "Your password will not be encrypted");
        // Hidden either way: what is typed is a secret whether or not it travels encrypted.
        EXPECT_EQ(Field(sheet)->echoMode(), QLineEdit::Password);
        // Each round has to end its sheet, or the next Run could find this one, still visible
        // under the same name.
        QTest::mouseClick(Button(sheet, "cancelButton"), Qt::LeftButton);
        EXPECT_EQ(Answers(), std::vector<std::string>{"cancel"});
    }
}

TEST_F(PasswordSheet, HelpOpensThePasswordAnswersAndLeavesTheSheetOpen) {
    std::vector<std::string> anchors;
    // The handler refers to the local list, so it has to be taken out again before the test
    // returns.
    SetHelpAnchorHandler([&](const std::string& anchor) { anchors.push_back(anchor); });
    EnterPasswordWindowController* sheet = Run("", false, true, true, boost::none, Item("h", "u"));
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(Button(sheet, "helpButton"), Qt::LeftButton);
    // The handler is removed straight after the click and the anchors are compared without
    // waiting, so the click itself must have called it.
    SetHelpAnchorHandler(nullptr);
    EXPECT_EQ(anchors, std::vector<std::string>{"FAQ:PasswordFAQ"});
    EXPECT_TRUE(sheet->isVisible());
    QTest::mouseClick(Button(sheet, "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(Answers(), std::vector<std::string>{"cancel"});
}

TEST_F(PasswordSheet, TheEnginesQuestionWithoutALocationNamesTheRecordsUserAndHost) {
    TransferWindow* w = OpenHeadlessTransferWindow(7, {});
    // Points the headless window's alerts at the fixture's window, so that the sheet opens there
    // and OpenSheet can find it. The cast relies on the controller being the headless one that
    // OpenHeadlessTransferWindow sets up.
    static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller).alertWindow =
        AppKit::AlertWindowOf(&mWindow);
    AppKit::QtSessionInterface interface;
    PasswordRequest request;
    // The request is otherwise left at its defaults and names no location, so the user and host in
    // the prompt must come from the transfer window's own record.
    request.encrypted = false;
    interface.AskForTransferWindowPassword(
        w, request, [this](const std::string& text) { mAnswers.push_back("ok " + text); },
        [this] { mAnswers.push_back("cancel"); });
    EnterPasswordWindowController* sheet = OpenSheet(mWindow);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(LabelText(sheet, "promptTextField"), "Enter password for user \"u\" on \"ftp.example.org\":");
    // Not the record's password: nothing was given to start with.
    EXPECT_TRUE(Field(sheet)->text().isEmpty());
    // The checkbox stays disabled because the request did not ask for the keychain to be offered.
    EXPECT_FALSE(KeychainBox(sheet)->isEnabled());
    EXPECT_EQ(LabelText(sheet, "encryptionInfoTextField"), "Your password will not be encrypted");
    QTest::keyClicks(Field(sheet), "x");
    QTest::mouseClick(Button(sheet, "okButton"), Qt::LeftButton);
    EXPECT_EQ(Answers(), std::vector<std::string>{"ok x"});
    CloseHeadlessTransferWindow(w);
}

// In the tests' own Secret Service, each case with a host of its own.
class PasswordSheetKeychain : public PasswordSheet {
protected:
    void SetUp() override {
        // The check comes before the base SetUp, so a skipped test does not show a window. The
        // base version then has to be called by name, as this one overrides it.
        if (!TestSupport::SharedSecretService().IsRunning())
            GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
        PasswordSheet::SetUp();
    }
    // User "bob" and port 21 match what the tests pass to Item and what Stored assumes, leaving
    // the host as the one thing that tells entries apart. A failed assertion here ends just this
    // helper, not the test that called it.
    static void Store(const std::string& host, const std::string& password) {
        ASSERT_TRUE(KeychainItemRef::AddInternetPassword(KeychainItemRef::DefaultKeychain(), host, "bob", "",
                                                         21, IProtocol::FTP.GetKeychainProtocol(), kDefault,
                                                         password, true));
    }
};

TEST_F(PasswordSheetKeychain, TheKeychainFillsTheFieldOnlyWhenAskedAndNothingIsGiven) {
    Store("filled.example.org", "from the keychain");
    // The entry exists in all three rows, so the rows differ just in whether it may be used: an
    // empty field with a lookup shows it, "given" stays "given" despite the lookup, and without a
    // lookup the field stays empty.
    const struct {
        const char* name;
        std::string initial;
        bool tryKeychain;
        std::string shown;
    } cases[] = {
        {"looked up", "", true, "from the keychain"},
        {"an initial password wins", "given", true, "given"},
        {"not asked to look", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnterPasswordWindowController* sheet =
            Run(c.initial, c.tryKeychain, true, true, boost::none, Item("filled.example.org", "bob"));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(Field(sheet)->text().toStdString(), c.shown);
        // Text from the keychain must enable OK just as typed text does, without an edit by the
        // person.
        EXPECT_EQ(Button(sheet, "okButton")->isEnabled(), !c.shown.empty());
        QTest::mouseClick(Button(sheet, "cancelButton"), Qt::LeftButton);
        EXPECT_EQ(Answers(), std::vector<std::string>{"cancel"});
    }
    // A server with no entry leaves the field empty.
    EnterPasswordWindowController* sheet =
        Run("", true, true, true, boost::none, Item("none.example.org", "bob"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Field(sheet)->text().isEmpty());
    QTest::mouseClick(Button(sheet, "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(Answers(), std::vector<std::string>{"cancel"});
}

TEST_F(PasswordSheetKeychain, OKWithTheCheckboxStoresOrReplacesTheEntryAndNothingElseDoes) {
    Store("replaced.example.org", "old password");
    // Each row has its own host, so what one row stores cannot satisfy another. Only the
    // "replaced" host has an entry beforehand, which must go from "old password" to "typed 1".
    const struct {
        const char* name;
        std::string host;
        bool allowKeychain;
        bool check;
        bool ok;
        boost::optional<std::string> stored; // afterwards
    } cases[] = {
        {"stored", "new.example.org", true, true, true, std::string("typed 1")},
        {"replaced", "replaced.example.org", true, true, true, std::string("typed 1")},
        {"not checked", "unchecked.example.org", true, false, true, boost::none},
        {"cancelled", "cancelled.example.org", true, true, false, boost::none},
        {"not allowed", "refused.example.org", false, true, true, boost::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnterPasswordWindowController* sheet =
            Run("", false, c.allowKeychain, true, boost::none, Item(c.host, "bob"));
        ASSERT_NE(sheet, nullptr);
        QCheckBox* box = KeychainBox(sheet);
        EXPECT_EQ(box->isEnabled(), c.allowKeychain);
        if (c.check)
            box->setChecked(true); // a disabled box can still be set from code: it must not count
        QTest::keyClicks(Field(sheet), "typed 1");
        QTest::mouseClick(Button(sheet, c.ok ? "okButton" : "cancelButton"), Qt::LeftButton);
        // The handler gets the typed password whether or not it is stored: the unchecked and the
        // not allowed rows still answer "ok typed 1".
        EXPECT_EQ(Answers(), std::vector<std::string>{c.ok ? "ok typed 1" : "cancel"});
        // Read without further waiting, so the store has to be finished by the time the answer and
        // the tasks queued with it have run.
        EXPECT_EQ(Stored(c.host, "bob"), c.stored);
    }
    // The stored entry is marked as the program's.
    const boost::optional<KeychainItemRef> found = KeychainItemRef::FindInternetPassword(
        "new.example.org", "bob", "", 21, IProtocol::FTP.GetKeychainProtocol(), kDefault);
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetCustomIconCreator(), MakeFourCharCode("QRNh"));
    // None of the rows may raise a message, neither the stores that succeed nor the rows in which
    // nothing is stored.
    EXPECT_TRUE(mBoxes.seen.empty());
}

TEST_F(PasswordSheet, AKeychainThatCannotStoreIsReportedAndThePasswordStillGoesOn) {
    // No Secret Service on the bus: the store fails. GIO keeps the first session bus a process
    // reached, which is the tests' Secret Service's once a test has started it, so this runs in a
    // fresh run of the program, whose first bus names nothing.
    EXPECT_IN_CHILD([this]() -> std::string {
        ScopedEnvironment noKeyring({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
        // Set before OK is pressed, so the answer is ready when the report of the failed store
        // appears.
        mBoxes.answers = {0};
        EnterPasswordWindowController* sheet =
            Run("", false, true, true, boost::none, Item("h.example.org", "bob"));
        // The lambda returns a string, so gtest's fatal assertions cannot be used in it. A problem
        // is returned as text instead, and an empty string means success.
        if (!sheet)
            return "no sheet";
        KeychainBox(sheet)->setChecked(true);
        QTest::keyClicks(Field(sheet), "typed");
        QTest::mouseClick(Button(sheet, "okButton"), Qt::LeftButton);
        EXPECT_EQ(Answers(), std::vector<std::string>{"ok typed"});
        // The password is handed on first and the report is waited for separately, with up to a
        // minute for the store to fail.
        if (!QTest::qWaitFor([this] { return mBoxes.seen.size() == 1; }, 60000))
            return "the failed store was not reported";
        EXPECT_EQ(mBoxes.seen[0].parent, &mWindow);
        EXPECT_NE(mBoxes.seen[0].text.find("keychain"), std::string::npos) << mBoxes.seen[0].text;
        // The report must speak of the keychain without showing the password that was typed.
        EXPECT_EQ(mBoxes.seen[0].text.find("typed"), std::string::npos);
        // Turns failures recorded by the EXPECT lines above into the returned text, so they count
        // in the child's result.
        return HasFailure()
                   ? "the answer or the report was not as expected; the report: " + mBoxes.seen[0].text
                   : std::string();
    });
}

// The engine's questions on a window of the Qt interface, answered by the test as a person would.
class PasswordSheetSession : public QtSessionServerTest {
protected:
    // An idle state alone is not enough: no command may be left in progress, and the file list
    // must be valid, so a window that has listed nothing does not pass as a successful login.
    bool WaitUntilIdle(TransferWindow* w) {
        return QTest::qWaitFor(
            [w] { return w->quarn_state == IDLE && !w->command.request.cmd && w->location.file_list_valid; },
            20000);
    }
    // Types the text into the sheet now open, ticks Add to keychain when asked, and presses OK;
    // the sheet's prompt.
    std::string Answer(const std::string& text, bool addToKeychain = false) {
        EnterPasswordWindowController* sheet = OpenSheet(mWindow);
        if (!sheet)
            return "(no sheet)";
        // Copied before OK is pressed, because the sheet and its label are deleted afterwards.
        const std::string prompt = LabelText(sheet, "promptTextField");
        // Typing would otherwise add to any text the sheet already holds.
        Field(sheet)->clear();
        QTest::keyClicks(Field(sheet), QString::fromStdString(text));
        if (addToKeychain)
            KeychainBox(sheet)->setChecked(true);
        QTest::mouseClick(Button(sheet, "okButton"), Qt::LeftButton);
        // Gone before the next question can come.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !mWindow.findChild<EnterPasswordWindowController*>("EnterPasswordSheet"); }, 5000));
        return prompt;
    }
};

TEST_F(PasswordSheetSession, ARefusedPasswordIsReportedAndTheOneTypedAgainLogsInAndIsKept) {
    // The login part runs with or without a Secret Service. This flag decides whether the checkbox
    // is ticked and whether the keychain is checked at the end.
    const bool keychain = TestSupport::SharedSecretService().IsRunning();
    const std::string root = TestSupport::MakeTemporaryFolder("password-sheet-root");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    // vsftpd's anonymous "ftp" login, which takes only the passwords of its list.
    const std::string list = TestSupport::MakeTemporaryFolder("password-sheet-list") + "/passwords";
    // The list holds one accepted password, so "wrong horse" is refused and "right horse" gets in.
    TestSupport::WriteWholeFile(list, "right horse\n");
    const Server server(
        Kind::Vsftpd, root, true, SSHServer::Options(),
        {"no_anon_password=NO", "secure_email_list_enable=YES", "email_password_file=" + list});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(
        IProtocol::FTP, "127.0.0.1", server.Port(), "ftp", boost::none, "", SecurityOptionsOptionalPtr());
    // The transcript may already hold text, so the search for passwords below starts from this
    // position and covers only what this test adds.
    const size_t transcriptBefore = GetTranscriptWindow().Text().size();

    // No password anywhere: the sheet asks first; the server refuses what is typed.
    TransferWindow* w = Window(140);
    mBoxes.answers = {0};
    // The command merely starts the work: it returns noErr while the sheet is still to be
    // answered, so a refused login is not seen in this result.
    ASSERT_EQ(Command(CMD_REFRESH, w, location), noErr);
    EXPECT_EQ(Answer("wrong horse"), "Enter password for user \"ftp\" on \"127.0.0.1\":");
    // A refused login leaves no listing to wait for, so the end of the attempt is recognised by
    // the connect sheet that follows it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mQt->connectSheets.empty(); }, 20000))
        << quarn_state_name(w->quarn_state);
    ASSERT_EQ(mBoxes.seen.size(), 1u);
    EXPECT_EQ(mBoxes.seen[0].parent, &mWindow);
    EXPECT_NE(mBoxes.seen[0].informative.find("Server responded: \"Login incorrect.\""), std::string::npos)
        << mBoxes.seen[0].informative;
    // Nothing of the refused attempt may remain, so the next command has to connect afresh.
    EXPECT_EQ(w->connection.gftp, nullptr);

    // Asked again, the right one logs in and goes to the keychain.
    ASSERT_EQ(Command(CMD_REFRESH, w, location), noErr);
    Answer("right horse", keychain);
    ASSERT_TRUE(WaitUntilIdle(w)) << quarn_state_name(w->quarn_state);
    // Still one of each: the second attempt added neither a connect sheet nor a message to those
    // of the first.
    EXPECT_EQ(mQt->connectSheets.size(), 1u);
    EXPECT_EQ(mBoxes.seen.size(), 1u);
    // Neither the refused nor the accepted password may appear in the transcript.
    for (const char* typed : {"wrong horse", "right horse"})
        EXPECT_EQ(GetTranscriptWindow().Text().find(typed, transcriptBefore), std::string::npos) << typed;
    if (!keychain)
        return;
    // Looked up with the server's actual port, as the default of 21 would not match this entry.
    EXPECT_EQ(Stored("127.0.0.1", "ftp", server.Port()), std::string("right horse"));

    // A new window takes it from there, without a question.
    TransferWindow* next = Window(141);
    ASSERT_EQ(Command(CMD_REFRESH, next, location), noErr);
    ASSERT_TRUE(WaitUntilIdle(next)) << quarn_state_name(next->quarn_state);
    // A sheet waiting for an answer would also have kept the window from becoming idle above.
    EXPECT_EQ(mWindow.findChild<EnterPasswordWindowController*>("EnterPasswordSheet"), nullptr);
}

TEST_F(PasswordSheetSession, AnSFTPKeysPassPhraseIsAskedInSshsWords) {
    SSHServer::Options options;
    // The test server's key is protected with this phrase, so ssh has to ask for it before it can
    // use the key.
    options.passphrase = "phrase of the key";
    const Server server(Kind::SFTP, TestSupport::MakeTemporaryFolder("password-sheet-ssh"), true, options);
    if (!Runs(server, Kind::SFTP))
        GTEST_SKIP() << server.Skip();
    UseSSHOf(server);
    // Kept until the end of the test, so that a question from ssh can reach handle_ssh_prompt for
    // as long as the connection is being made.
    SSHPromptHelper receiver(handle_ssh_prompt);
    TransferWindow* w = Window(142, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    const std::string prompt = Answer(options.passphrase);
    // A position of 0 means the prompt begins with these words. The path of the key after the
    // quote depends on the run, so it is not compared.
    EXPECT_EQ(prompt.find("Enter passphrase for key '"), 0u) << prompt;
    // A valid listing shows that the phrase unlocked the key, not just that it was asked for.
    ASSERT_TRUE(WaitUntilIdle(w)) << quarn_state_name(w->quarn_state);
}

} // namespace
