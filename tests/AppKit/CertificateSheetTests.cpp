// The sheet that asks whether to go on with a server whose certificate failed verification: its
// texts, the certificate it unfolds (names, validity, the fingerprint the openssl program gives),
// Continue and Cancel each running only their handler once; then the engine asking through it for
// the tests' TLS vsftpd, whose self-signed certificate it shows, and connecting once accepted.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "AppKit/CertificateTrustSheet.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/RunLoopBridge.h"
#include "Application/Engine/AcceptedCertificates.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/StreamErrorDomains.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/OutsideApplications.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// The verification's error of a chain without a trusted root.
DomainError NoRoot() {
    return DomainError(kCFStreamErrorDomainSSL, -9813);
}

// The DER bytes of a PEM certificate file.
std::vector<UInt8> ReadDER(const std::string& pem) {
    // An unreadable file or a failed parse gives an empty vector rather than an error, so a caller
    // that needs the bytes has to check for emptiness, as SetUp does.
    FILE* file = std::fopen(pem.c_str(), "r");
    if (!file)
        return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!certificate)
        return {};
    // A null pointer makes i2d_X509 allocate the buffer itself, which is why it is released with
    // OPENSSL_free once the bytes are copied.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    // i2d_X509 returns a negative length when encoding fails; that counts as 0 here, so the range
    // is empty instead of running backwards.
    std::vector<UInt8> bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    X509_free(certificate);
    return bytes;
}

// What the openssl program prints for the file: "-fingerprint -sha256" gives "AB:CD:...".
std::string Openssl(const std::string& pem, const std::string& option) {
    const std::string command = "openssl x509 -noout " + option + " -in " + pem;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::string();
    // One line is read, which is enough for the fingerprint; a command that prints nothing leaves
    // an empty string.
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string text = read ? line : "";
    // Keeps what follows the first '=': "sha256 Fingerprint=AB:CD" becomes "AB:CD". Without an
    // '=', find gives npos, npos + 1 wraps to 0, and the whole line is kept.
    text = text.substr(text.find('=') + 1);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

CertificateQuestion Question(const DomainError& error, const std::vector<UInt8>& certificate,
                             bool changed = false) {
    CertificateQuestion question;
    question.error = error;
    question.certificate = certificate;
    question.changed = changed;
    return question;
}

// The expected text comes from the same function that describes errors elsewhere, so the tests
// don't repeat its wording. The function reads the exception being handled, hence the throw, and
// the call from inside the catch block.
std::string MessageOf(const DomainError& error) {
    try {
        throw error;
    } catch (...) {
        return DescribeCurrentException().message;
    }
}

// Gives each test a freshly made certificate as PEM file and as DER bytes, a visible window for
// the sheet to belong to, and a recorder that answers message boxes and keeps what they showed.
class CertificateSheet : public testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine that can't make
        // the certificate reports a skip and not a failure.
        if (!FTPTest::MakeTestCertificate(&mPem, &mKey))
            GTEST_SKIP() << "openssl could not make the test certificate";
        mDer = ReadDER(mPem);
        ASSERT_FALSE(mDer.empty());
        mWindow.show();
    }

    std::string mPem, mKey;
    std::vector<UInt8> mDer;
    QWidget mWindow;
    MessageBoxRecorder mBoxes;
};

TEST_F(CertificateSheet, ItAsksInTheTextsOfTheQuestionAndUnfoldsTheCertificate) {
    std::vector<std::string> anchors;
    // The handler holds a reference to the local vector, so it must be taken away before the test
    // returns.
    SetHelpAnchorHandler([&](const std::string& anchor) { anchors.push_back(anchor); });
    bool unfolded = false;
    // Runs while the box is open, the one time when visibility can be checked. A failed ASSERT in
    // here leaves just the lambda, and unfolded then stays false for the check after the sheet.
    mBoxes.whileOpen = [&](QMessageBox& box) {
        auto* show = box.findChild<QAbstractButton*>("showCertificateButton");
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show->text().toStdString(), "Show Certificate");
        show->click();
        QTextEdit* details = box.findChild<QTextEdit*>();
        // Only our button unfolds it: none of Qt's own shows.
        for (QAbstractButton* button : box.buttons()) {
            if (button->isVisible()) {
                EXPECT_EQ(button->text().toStdString().find("Details"), std::string::npos)
                    << button->text().toStdString();
            }
        }
        unfolded = box.isVisible() && details && details->isVisible();
    };
    std::vector<std::string> ran;
    // The box has been shown and recorded by the time this call returns, but the chosen handler
    // runs later from the event loop. The checks on the box can therefore follow directly, while
    // those on ran have to wait.
    AppKit::RunCertificateTrustSheet(
        &mWindow, "127.0.0.1", Question(NoRoot(), mDer), [&](bool) { ran.push_back("accept"); },
        [&] { ran.push_back("cancel"); });
    // Reset ahead of the first ASSERT after the sheet, which could end the test early and leave a
    // handler pointing at a dead vector.
    SetHelpAnchorHandler(nullptr);
    ASSERT_EQ(mBoxes.seen.size(), 1u);
    const SeenBox& seen = mBoxes.seen[0];
    EXPECT_EQ(seen.parent, &mWindow);
    EXPECT_EQ(seen.modality, Qt::WindowModal);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.text, "Quarn can not verify the identity of server \"127.0.0.1\".");
    // The error's own message comes first, then a blank line, then the advice on the buttons.
    EXPECT_EQ(seen.informative,
              MessageOf(NoRoot()) +
                  "\n\nClick Show Certificate for more information and an opportunity to have "
                  "this certificate always accepted.  Click Continue to proceed, or Cancel to "
                  "disconnect.");
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Continue", "Cancel"}));
    EXPECT_TRUE(seen.help);
    EXPECT_TRUE(seen.openAfterHelp);
    EXPECT_EQ(anchors, std::vector<std::string>{"Windows/VerifyCertificateDialog"});
    EXPECT_TRUE(unfolded);
    const std::string fingerprint = Openssl(mPem, "-fingerprint -sha256");
    // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons between the pairs make 95
    // characters. The check also catches an empty result, which would let the search for the
    // fingerprint line below pass without a value.
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;
    // Subject and issuer are equal because the certificate is self-signed. For the validity dates
    // just the labels are compared, since the certificate is made anew for each test.
    for (const std::string& line : {std::string("Subject: CN=localhost"), std::string("Issuer: CN=localhost"),
                                    "SHA-256 fingerprint: " + fingerprint, std::string("Not valid before: "),
                                    std::string("Not valid after: ")})
        EXPECT_NE(seen.details.find(line), std::string::npos) << line << " in " << seen.details;
    QTRY_COMPARE(ran.size(), size_t(1));
    EXPECT_EQ(ran, std::vector<std::string>{"accept"});
}

TEST_F(CertificateSheet, ContinueAndCancelEachRunOnlyTheirHandlerOnceAfterTheSheetCloses) {
    // The number is the button's position in the order the first test checks: 0 is Continue, 1 is
    // Cancel.
    for (size_t press : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(press);
        mBoxes.answers = {press};
        std::vector<std::string> ran;
        AppKit::RunCertificateTrustSheet(
            &mWindow, "127.0.0.1", Question(NoRoot(), mDer), [&](bool) { ran.push_back("accept"); },
            [&] { ran.push_back("cancel"); });
        // Nothing may run inside the call itself; a handler called directly would already have
        // left its entry here.
        EXPECT_TRUE(ran.empty());
        QTRY_COMPARE(ran.size(), size_t(1));
        // One more pass through the event loop after the first handler, so that a second call, or
        // the other button's handler, would have landed in ran before it is compared.
        bool later = false;
        AppKit::RunLater([&] { later = true; });
        QTRY_VERIFY(later);
        EXPECT_EQ(ran, std::vector<std::string>{press == 0 ? "accept" : "cancel"});
    }
    // Bytes that are no certificate are said to be so, and the question is asked all the same.
    mBoxes.answers = {1};
    bool cancelled = false;
    // Cancel is the answer, so the accept handler is never needed and may be null.
    AppKit::RunCertificateTrustSheet(&mWindow, "127.0.0.1", Question(DomainError(), {1, 2, 3}), nullptr,
                                     [&] { cancelled = true; });
    QTRY_VERIFY(cancelled);
    EXPECT_EQ(mBoxes.seen.back().details, "The server's certificate cannot be read.");
    // A default error has no message, so the text starts straight with the separator: found at
    // position 0, not merely somewhere.
    EXPECT_EQ(mBoxes.seen.back().informative.find("\n\nClick Show Certificate"), 0u);
}

// The focus moved with Tab (Shift+Tab back) until it is on the widget; false when it never comes.
bool TabTo(QWidget& box, QWidget* target, bool back = false) {
    // The focus is tested before each press, so a widget that already has it costs none. The limit
    // of 12 ends the search when the widget isn't in the tab order, and the test after the loop
    // counts the last press.
    for (int presses = 0; presses < 12; ++presses) {
        if (QApplication::focusWidget() == target)
            return true;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &box, Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
    }
    return QApplication::focusWidget() == target;
}

// "Always trust this certificate for HOST" comes with the certificate, as the question's text
// says, named for assistive technology and reached with the keyboard: Tab to Show Certificate,
// Space, Shift+Tab back to the box, Space. Continue reports it ticked; Cancel runs only its own handler.
TEST_F(CertificateSheet, AlwaysTrustComesWithTheCertificateAndIsTickedWithTheKeyboard) {
    // The third case ticks the box and then cancels, to show that a tick alone never reaches the
    // accept handler.
    struct Case {
        bool tick;
        size_t press;
        std::string ran;
    } const cases[] = {{true, 0, "always"}, {false, 0, "this run"}, {true, 1, "cancel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ran);
        bool reached = false, hiddenFirst = false;
        std::string name;
        mBoxes.answers = {c.press};
        mBoxes.whileOpen = [&](QMessageBox& box) {
            // Qt reports a focus widget just for the active window, so the box has to be active
            // before TabTo can follow the focus.
            box.activateWindow();
            QApplication::setActiveWindow(&box);
            auto* check = box.findChild<QCheckBox*>("alwaysTrustCheckBox");
            auto* show = box.findChild<QAbstractButton*>("showCertificateButton");
            ASSERT_NE(check, nullptr);
            ASSERT_NE(show, nullptr);
            // Must be read before Show Certificate is pressed, which is what makes the check box
            // appear.
            hiddenFirst = !check->isVisible();
            name = check->accessibleName().toStdString();
            // Without a tick the keyboard steps are left out and reached stays false, which is why
            // it is compared with c.tick at the end.
            if (!c.tick)
                return;
            ASSERT_TRUE(TabTo(box, show));
            QTest::keyClick(show, Qt::Key_Space);
            ASSERT_TRUE(check->isVisible());
            // Above the buttons: back from them, Shift+Tab reaches it.
            reached = TabTo(box, check, true);
            QTest::keyClick(check, Qt::Key_Space);
            EXPECT_TRUE(check->isChecked());
        };
        std::vector<std::string> ran;
        AppKit::RunCertificateTrustSheet(
            &mWindow, "127.0.0.1", Question(NoRoot(), mDer),
            [&](bool always) { ran.push_back(always ? "always" : "this run"); },
            [&] { ran.push_back("cancel"); });
        QTRY_COMPARE(ran.size(), size_t(1));
        EXPECT_EQ(ran, std::vector<std::string>{c.ran});
        EXPECT_TRUE(hiddenFirst);
        EXPECT_EQ(name, "Always trust this certificate for 127.0.0.1");
        EXPECT_EQ(reached, c.tick);
    }
}

// A certificate other than the one always trusted for the server is asked about in the words for a
// changed identity first.
TEST_F(CertificateSheet, AChangedCertificateIsSaidToBeSoFirst) {
    mBoxes.answers = {1};
    bool cancelled = false;
    AppKit::RunCertificateTrustSheet(&mWindow, "ftp.example.org", Question(NoRoot(), mDer, true), nullptr,
                                     [&] { cancelled = true; });
    QTRY_VERIFY(cancelled);
    ASSERT_EQ(mBoxes.seen.size(), 1u);
    EXPECT_EQ(mBoxes.seen[0].text, "Quarn can not verify the identity of server \"ftp.example.org\".");
    // The warning about the changed certificate goes before the error's message and names the host
    // again; the rest of the text is the same as for an unchanged one.
    EXPECT_EQ(mBoxes.seen[0].informative,
              "The certificate of this server doesn't match the certificate previously trusted for the same "
              "server. You might be connecting to a server that is pretending to be \"ftp.example.org\", "
              "which could put your confidential information at risk.\n\n" +
                  MessageOf(NoRoot()) +
                  "\n\nClick Show Certificate for more information and an opportunity to have this "
                  "certificate always accepted.  Click Continue to proceed, or Cancel to disconnect.");
}

TEST_F(CertificateSheet, TheEnginesQuestionNamesTheRecordsHostAndTakesABoxWhenTheWindowShowsASheet) {
    TransferWindow* w = OpenHeadlessTransferWindow(8, {});
    // Ties the headless window to the fixture's real widget, so the engine's question has
    // something to attach its sheet to.
    static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller).alertWindow =
        AppKit::AlertWindowOf(&mWindow);
    AppKit::QtSessionInterface interface;
    std::vector<std::string> ran;
    // The second question comes, and is answered, while the first one's sheet is open.
    mBoxes.answers = {0, 1};
    mBoxes.whileOpen = [&](QMessageBox&) {
        // The hook runs for the second box too; by then two boxes are recorded, so the condition
        // stops it from asking without end.
        if (mBoxes.seen.size() == 1)
            interface.ShowCertificateTrustSheet(
                w, Question(NoRoot(), mDer), [&](bool) { ran.push_back("second accept"); },
                [&] { ran.push_back("second cancel"); });
    };
    interface.ShowCertificateTrustSheet(
        w, Question(NoRoot(), mDer), [&](bool) { ran.push_back("first accept"); },
        [&] { ran.push_back("first cancel"); });
    QTRY_COMPARE(ran.size(), size_t(2));
    EXPECT_EQ(ran, (std::vector<std::string>{"second accept", "first cancel"}));
    ASSERT_EQ(mBoxes.seen.size(), 2u);
    EXPECT_EQ(mBoxes.seen[0].parent, &mWindow);
    EXPECT_EQ(mBoxes.seen[0].modality, Qt::WindowModal);
    // The window already carries the first sheet, so the second question comes as a box without
    // parent that blocks the whole application.
    EXPECT_EQ(mBoxes.seen[1].parent, nullptr);
    EXPECT_EQ(mBoxes.seen[1].modality, Qt::ApplicationModal);
    // No host is passed to the interface; it takes this one from the window's record.
    for (const SeenBox& seen : mBoxes.seen)
        EXPECT_EQ(seen.text, "Quarn can not verify the identity of server \"ftp.example.org\".");
    CloseHeadlessTransferWindow(w);
}

// The engine's trust question for the tests' TLS vsftpd on a window of the Qt interface.
class CertificateSheetSession : public QtSessionServerTest {};

TEST_F(CertificateSheetSession, TheSelfSignedCertificateIsShownAndContinueConnects) {
    const std::string root = TestSupport::MakeTemporaryFolder("certificate-sheet-root");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    const Server server(Kind::VsftpdExplicitTLS13, root, false);
    if (!Runs(server, Kind::VsftpdExplicitTLS13))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    // Computed by the openssl program from the server's own file, independently of what the
    // connection delivers, so a match shows that the sheet displays the certificate the server
    // really presented.
    const std::string fingerprint = Openssl(server.CertificateFile(), "-fingerprint -sha256");
    ASSERT_EQ(fingerprint.size(), 95u);

    TransferWindow* w = Window(150, server.AuthCode());
    mBoxes.answers = {0};
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    // Being idle isn't enough, as it could also hold before the command is taken up: the request
    // must be cleared and the file list valid as well. The wait keeps the event loop turning, for
    // up to 20 seconds, so that connection and sheet can proceed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w->quarn_state == IDLE && !w->command.request.cmd && w->location.file_list_valid; },
        20000))
        << quarn_state_name(w->quarn_state);
    ASSERT_EQ(mBoxes.seen.size(), 1u);
    EXPECT_EQ(mBoxes.seen[0].parent, &mWindow);
    EXPECT_EQ(mBoxes.seen[0].text, "Quarn can not verify the identity of server \"127.0.0.1\".");
    EXPECT_NE(mBoxes.seen[0].details.find("SHA-256 fingerprint: " + fingerprint), std::string::npos)
        << mBoxes.seen[0].details;
    // Continue records the certificate for this host, even with the box for always trusting it
    // left unticked.
    EXPECT_TRUE(certificate_is_accepted(ReadDER(server.CertificateFile()), "127.0.0.1"));
    EXPECT_TRUE(mQt->connectSheets.empty());
}

TEST_F(CertificateSheetSession, CancelDisconnectsAndShowsTheConnectionSheetAgain) {
    const std::string root = TestSupport::MakeTemporaryFolder("certificate-sheet-cancel");
    const Server server(Kind::VsftpdExplicitTLS13, root, false);
    if (!Runs(server, Kind::VsftpdExplicitTLS13))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Window(151, server.AuthCode());
    mBoxes.answers = {1};
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    // A refused certificate yields no file list to wait for; the connection sheet coming back is
    // the sign that the engine has finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mQt->connectSheets.empty(); }, 20000))
        << quarn_state_name(w->quarn_state);
    // The sheet returns exactly once and carries the user's cancellation, not the verification
    // error that led to the question.
    EXPECT_EQ(mQt->connectSheets, std::vector<DomainError>{DomainError::MacOS(userCanceledErr)});
    EXPECT_EQ(mBoxes.seen.size(), 1u);
    // The connection is gone from the window, and the certificate stays unaccepted for this host.
    EXPECT_EQ(w->connection.gftp, nullptr);
    EXPECT_FALSE(certificate_is_accepted(ReadDER(server.CertificateFile()), "127.0.0.1"));
}

} // namespace
