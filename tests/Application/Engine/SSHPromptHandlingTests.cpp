// ssh's questions as the main program answers them: the bundle's Askpass Relay, run as the child of
// a process that a window takes for its ssh, asks the receiver on the main loop, and prints what
// the handling answered. Which questions are answered at once and which go to a sheet, what each
// sheet shows, and who may ask at all.
#include "Application/Engine/SSHPromptHandling.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/SSHPromptHelper.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/RunLoop.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/SSHPromptTestSupport.h"
#include "tests/Application/Engine/SessionTestBase.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Today's question about an unknown key, as OpenSSH 9.2 asks it.
const std::string kTodaysUnknownHost =
    "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\n"
    "ED25519 key fingerprint is SHA256:2d6AFeRNpqV0nWsJPXwCeM3CFD3nDkGs+kXu9NQh1Kg.\n"
    "This key is not known by any other names.\n"
    "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
// The older wording differs in three ways the parser must allow for: a fingerprint in bare
// hexadecimal pairs, no line about other names, and an ending of "(yes/no)? " without
// "[fingerprint]".
const std::string kOlderUnknownHost =
    "The authenticity of host 'sftp.example.org (192.0.2.7)' can't be established.\n"
    "RSA key fingerprint is 5c:9b:16:56:a6:cd:11:10:3a:cd:1b:a2:91:cd:e5:1c.\n"
    "Are you sure you want to continue connecting (yes/no)? ";
// Two paths with numbers follow the first line. The one after "Offending key" is the address's
// record, and both name the same file, so a test that swaps in its own file has to replace both.
const std::string kAddressMismatch =
    "Warning: the ECDSA host key for 'sftp.example.org' differs from the key "
    "for the IP address '192.0.2.7'\n"
    "Offending key for IP in /home/u/.ssh/known_hosts:4\n"
    "Matching host key in /home/u/.ssh/known_hosts:2\n"
    "Are you sure you want to continue connecting (yes/no)? ";

TEST(SSHPromptClassification, EachQuestionGoesToItsKind) {
    const std::vector<std::pair<std::string, SSHPromptKind>> cases = {
        {"u@127.0.0.1's password: ", SSHPromptKind::Password},
        {"(u@127.0.0.1) Password: ", SSHPromptKind::Password},
        {"Password for u@host", SSHPromptKind::Password},
        {"Enter passphrase for key '/home/u/.ssh/id_ed25519': ", SSHPromptKind::PassPhrase},
        {"Enter PASSCODE:", SSHPromptKind::PassPhrase},
        {kTodaysUnknownHost, SSHPromptKind::UnknownHostKey},
        {kAddressMismatch, SSHPromptKind::AddressMismatch},
        {"(u@host) Verification code: ", SSHPromptKind::Other},
        // "password" without the colon is no password question; "Password for " counts only first.
        {"Your password expires soon. Continue? ", SSHPromptKind::Other},
        {"Old Password for u", SSHPromptKind::Other},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the prompt is
    // printed to tell which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(ClassifySSHPrompt(c.first), c.second) << c.first;
}

TEST(SSHPromptClassification, UnknownHostQuestionsInBothWordingsGiveHostTypeAndFingerprint) {
    // When parses is false the key is left empty and is not looked at.
    struct Case {
        const char* what;
        std::string prompt;
        bool parses;
        UnknownHostKeyQuestion key;
    };
    // The parser takes the whole question or nothing. "Note." in front fails it, and so does an
    // ending that lost its last two characters, "? ". Lines between the fingerprint and the final
    // question are allowed, as is a host sentence that runs on to a second line.
    const std::vector<Case> cases = {
        {"today's",
         kTodaysUnknownHost,
         true,
         {"[127.0.0.1]:2222", "ED25519", "SHA256:2d6AFeRNpqV0nWsJPXwCeM3CFD3nDkGs+kXu9NQh1Kg"}},
        {"older",
         kOlderUnknownHost,
         true,
         {"sftp.example.org", "RSA", "5c:9b:16:56:a6:cd:11:10:3a:cd:1b:a2:91:cd:e5:1c"}},
        {"other names listed",
         "The authenticity of host 'b.example.org (192.0.2.8)' can't be established.\n"
         "ECDSA key fingerprint is SHA256:AAAA.\n"
         "This host key is known by the following other names/addresses:\n"
         "    ~/.ssh/known_hosts:3: a.example.org\n"
         "Are you sure you want to continue connecting (yes/no/[fingerprint])? ",
         true,
         {"b.example.org", "ECDSA", "SHA256:AAAA"}},
        {"keys of another type known",
         "The authenticity of host 'c.example.org (192.0.2.9)' can't be established\n"
         "but keys of different type are already known for this host.\n"
         "ED25519 key fingerprint is SHA256:BBBB.\n"
         "Are you sure you want to continue connecting (yes/no)? ",
         true,
         {"c.example.org", "ED25519", "SHA256:BBBB"}},
        {"words before the question", "Note.\n" + kTodaysUnknownHost, false, {}},
        {"another ending", kOlderUnknownHost.substr(0, kOlderUnknownHost.size() - 2), false, {}},
        {"no fingerprint",
         "The authenticity of host 'h (a)' can't be established.\n"
         "Are you sure you want to continue connecting (yes/no)? ",
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const boost::optional<UnknownHostKeyQuestion> key = ParseUnknownHostKeyQuestion(c.prompt);
        // This also catches a row that should parse but gave nothing, which the skip below would
        // otherwise pass over in silence.
        ASSERT_EQ(bool(key), c.parses);
        if (!key)
            continue;
        EXPECT_EQ(key->host, c.key.host);
        EXPECT_EQ(key->keyType, c.key.keyType);
        EXPECT_EQ(key->fingerprint, c.key.fingerprint);
    }
    // Each line break becomes two spaces, "(yes/no)" goes, and the user is asked to accept the
    // host key. The space that ends ssh's prompt stays.
    EXPECT_EQ(RewordUnknownHostKeyQuestion("Note.\nThe authenticity of host 'h' can't be established.\n"
                                           "Are you sure you want to continue connecting (yes/no)? "),
              "Note.  The authenticity of host 'h' can't be established.  "
              "Are you sure you want to accept the host key, and continue connecting? ");
    // With no "(yes/no)" and no space at the end, the question is still reworded and nothing is
    // added after it.
    EXPECT_EQ(RewordUnknownHostKeyQuestion("Unknown key.\nAre you sure you want to continue connecting?"),
              "Unknown key.  Are you sure you want to accept the host key, and continue connecting?");
}

TEST(SSHPromptClassification, AnAddressMismatchGivesHostAddressAndFile) {
    const boost::optional<AddressMismatchQuestion> question = ParseAddressMismatchQuestion(kAddressMismatch);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->host, "sftp.example.org");
    EXPECT_EQ(question->address, "192.0.2.7");
    // The path comes without the ":4" that follows it in the prompt.
    EXPECT_EQ(question->knownHostsFile, "/home/u/.ssh/known_hosts");
    // As with unknown keys, the question must start the prompt.
    EXPECT_FALSE(ParseAddressMismatchQuestion("Note: " + kAddressMismatch));
    // Cutting before "\nOffending" leaves only the sentence with host and address; without the
    // file there would be no place to remove the old key from, and the result is empty.
    EXPECT_FALSE(
        ParseAddressMismatchQuestion(kAddressMismatch.substr(0, kAddressMismatch.find("\nOffending"))));
}

// The window's protocol object: it takes the process the test starts for its ssh.
class WaitingObject : public TestEngine {
public:
    // The flag works in both directions: a test sets it to stand for a key accepted earlier, and
    // the handling sets it when the user accepts an address's new key.
    void ftp_set_accept_host_key(bool accept) override { accepts = accept; }
    bool ftp_accept_host_key() override { return accepts; }
    // Waits for ssh as long as the test runs.
    DomainError ftp_open(const char*, UInt16, const char*, char*, LegacyAuthMethod, bool, bool) override {
        notify_waiting();
        // A pending result keeps the attempt open, so it ends only through what the prompt
        // handling does.
        return kPending;
    }
    bool accepts = false;
};

// A test makes a window with Waiting, queues the user's reply with AnswerNext, starts a relay with
// Ask and collects its output with Answer. The receiver works on this thread's run loop, so a
// question is served only while a helper runs that loop.
class SSHPromptHandling : public SessionTestBase {
protected:
    void SetUp() override {
        SessionTestBase::SetUp();
        mHelper = std::make_unique<SSHPromptHelper>(handle_ssh_prompt);
        // The preference outlives a single test, so its value is kept here and put back in
        // TearDown.
        mAsk = AskAboutUnknownHosts.Get();
    }
    void TearDown() override {
        AskAboutUnknownHosts.Set(mAsk);
        // Relays go before the receiver they talk to, and both go before the base class takes down
        // the session they work on.
        mRelays.clear();
        mHelper.reset();
        SessionTestBase::TearDown();
    }

    // A window waiting for its ssh, with the stored password.
    TransferWindow* Waiting(int index, const char* password = "") {
        // Each test passes an index of its own, 150 to 160.
        TransferWindow* w = NewWindow(index, 3);
        std::strcpy(w->connection.hostname, "127.0.0.1");
        std::strcpy(w->connection.user, "u");
        std::strcpy(w->connection.password, password);
        w->connection.port = 2222;
        w->connection.gftp = new WaitingObject;
        // This state marks the window as one that waits for ssh. With IDLE instead, the same
        // question gets only the empty answer.
        w->quarn_state = CONNECTING_CONTINUED;
        return w;
    }
    static WaitingObject& Object(TransferWindow* w) {
        // The cast is unchecked, so this is only for windows made by Waiting.
        return *static_cast<WaitingObject*>(w->connection.gftp);
    }

    // ssh asks the prompt: the relay starts as the child of a shell that the window takes for its ssh
    // (none: no window's), and this returns once the shell is running.
    RelayProcess& Ask(TransferWindow* w, const std::string& prompt) {
        // The relay is given this process's id because the receiver's port name ends in it. The
        // list holds pointers, so a reference returned earlier stays good when a later Ask makes
        // the list grow.
        mRelays.push_back(std::make_unique<RelayProcess>(
            Platform::RunLoop::Current(), std::vector<std::string>{prompt}, std::to_string(getpid()), true));
        // Every Ask starts a new process and makes it the window's ssh. Two calls on one window
        // therefore stand for one ssh asking twice, since what the window remembers is kept.
        if (w)
            Object(w).child_pid = mRelays.back()->Pid();
        return *mRelays.back();
    }
    // The relay's answer once it has ended, "status N" when it failed.
    std::string Answer(RelayProcess& relay) {
        // Running the loop is what lets the receiver answer. After ten seconds a text comes back
        // that matches no expected answer, so a stuck relay fails the comparison instead of
        // hanging the test.
        if (!Platform::RunLoop::Current().RunUntil([&] { return relay.Ended(); }, 10s))
            return "still waiting";
        const int status = relay.Status();
        return status == 0 ? relay.Out() : "status " + std::to_string(status);
    }
    // The error the failed attempt reported to the New Connection sheet, once it has.
    std::string Failure(TransferWindow* w) {
        // Looks for the first "connect" call, so a test can use this for one failed attempt only;
        // an empty text means nothing has been reported yet.
        const auto reported = [this] {
            for (const HeadlessSessionInterface::Call& call : mInterface->calls)
                if (call.kind == "connect")
                    return call.text;
            return std::string();
        };
        // On a timeout the window's state goes into the result, so the failed comparison shows
        // where the attempt stood.
        if (!Platform::RunLoop::Current().RunUntil([&] { return !reported().empty(); }, 10s))
            return std::string("none, ") + quarn_state_name(w->quarn_state);
        return reported();
    }

    std::unique_ptr<SSHPromptHelper> mHelper;
    std::vector<std::unique_ptr<RelayProcess>> mRelays;
    bool mAsk = true;
};

TEST_F(SSHPromptHandling, AStoredPasswordGoesOnceAndAReaskFailsTheLogin) {
    TransferWindow* w = Waiting(150, "s3cret");
    EXPECT_EQ(Answer(Ask(w, "u@127.0.0.1's password: ")), "s3cret");
    // This flag is what makes the next password question count as a refusal, rather than sending
    // the same password again.
    EXPECT_TRUE(w->connection.ssh_password_sent);
    EXPECT_EQ(w->quarn_state, CONNECTING_CONTINUED);
    // The same ssh asks again: the password was refused.
    RelayProcess& again = Ask(w, "u@127.0.0.1's password: ");
    // ssh gets its empty answer first, and the failure may be reported only later, so Failure runs
    // the loop again.
    EXPECT_EQ(Answer(again), "");
    EXPECT_EQ(Failure(w), "-30003");
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"error", "connect"}));
}

TEST_F(SSHPromptHandling, WithoutAStoredPasswordTheUserIsAskedAfterTheFirstTry) {
    TransferWindow* w = Waiting(151);
    // With nothing stored, the first question is answered empty and no sheet opens; only the
    // second one reaches the user.
    EXPECT_EQ(Answer(Ask(w, "u@127.0.0.1's password: ")), "");
    EXPECT_TRUE(Kinds().empty());
    mInterface->AnswerNext(std::string("typed pass"));
    EXPECT_EQ(Answer(Ask(w, "u@127.0.0.1's password: ")), "typed pass");
    ASSERT_EQ(Kinds(), std::vector<std::string>{"password"});
    // This refers into the list of calls, which a further sheet may move in memory, so it must be
    // read before the next Ask.
    const PasswordRequest& request = mInterface->calls[0].request;
    ASSERT_TRUE(request.location);
    EXPECT_EQ(request.location->GetHost(), "127.0.0.1");
    EXPECT_EQ(request.location->GetUser(), "u");
    EXPECT_EQ(request.location->GetPort(), 2222);
    EXPECT_EQ(request.initialText, "");
    EXPECT_TRUE(request.encrypted);
    EXPECT_STREQ(w->ui_param.response.text, "typed pass");
    EXPECT_EQ(w->ui_param.error, kNoError);
    EXPECT_EQ(w->quarn_state, CONNECTING_CONTINUED);

    // Cancel answers empty and ends the attempt as the user chose.
    mInterface->AnswerNext(boost::none);
    EXPECT_EQ(Answer(Ask(w, "u@127.0.0.1's password: ")), "");
    // The code differs from the -30003 of a refused password, so a cancelled attempt can be told
    // from a failed login.
    EXPECT_EQ(Failure(w), "-128");
}

TEST_F(SSHPromptHandling, APassPhraseIsAskedInSshsWordsAndCancelLeavesTheAttemptToSsh) {
    TransferWindow* w = Waiting(152);
    const std::string prompt = "Enter passphrase for key '/home/u/.ssh/id_ed25519': ";
    mInterface->AnswerNext(std::string("phrase"));
    EXPECT_EQ(Answer(Ask(w, prompt)), "phrase");
    mInterface->AnswerNext(boost::none);
    // Cancel gives the empty answer here too, but unlike a cancelled password it leaves the window
    // waiting, so ssh can go on to another way of logging in.
    EXPECT_EQ(Answer(Ask(w, prompt)), "");
    ASSERT_EQ(Kinds(), (std::vector<std::string>{"password", "password"}));
    const PasswordRequest& request = mInterface->calls[0].request;
    // A missing prompt becomes an empty text and fails the comparison, where reading an empty
    // optional directly would not be allowed.
    EXPECT_EQ(request.prompt.value_or(""), prompt);
    EXPECT_FALSE(request.tryKeychain);
    EXPECT_FALSE(request.allowKeychain);
    EXPECT_TRUE(request.encrypted);
    EXPECT_EQ(w->quarn_state, CONNECTING_CONTINUED);
    // A pass phrase does not use up the one sending of the stored password; a password question
    // that follows would still get it.
    EXPECT_FALSE(w->connection.ssh_password_sent);
}

TEST_F(SSHPromptHandling, AnUnknownHostKeyIsAskedAboutAndOnlyAcceptingAnswersYes) {
    TransferWindow* w = Waiting(153);
    // For a confirm sheet an empty text means the accepting button, and boost::none means Cancel.
    mInterface->AnswerNext(std::string());
    EXPECT_EQ(Answer(Ask(w, kTodaysUnknownHost)), "yes");
    ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
    const HeadlessSessionInterface::Call& sheet = mInterface->calls[0];
    EXPECT_EQ(sheet.text, "Quarn can not verify the identity of server \"[127.0.0.1]:2222\".");
    // Host, key type and fingerprint are the parsed parts of the prompt. Paragraphs are parted by
    // "\r\r", not by line feeds.
    EXPECT_EQ(
        sheet.explanation,
        "The host key for this server is unknown. You might be connecting to a server that is pretending "
        "to be \"[127.0.0.1]:2222\", which could put your confidential information at risk.\r\r"
        "The ED25519 host key is SHA256:2d6AFeRNpqV0nWsJPXwCeM3CFD3nDkGs+kXu9NQh1Kg\r\r"
        "Would you like to always trust this host key when connecting to \"[127.0.0.1]:2222\" and connect "
        "to the server now?");
    EXPECT_EQ(sheet.buttons, "Connect/Cancel");
    EXPECT_EQ(sheet.helpAnchor, "Messages:SFTPHostIdentity");
    EXPECT_EQ(w->quarn_state, CONNECTING_CONTINUED);

    // Cancel: "no", and the attempt ends as cancelled.
    mInterface->AnswerNext(boost::none);
    EXPECT_EQ(Answer(Ask(w, kOlderUnknownHost)), "no");
    EXPECT_EQ(Failure(w), "-128");
}

TEST_F(SSHPromptHandling, AQuestionOfAnotherShapeIsShownReworded) {
    TransferWindow* w = Waiting(154);
    mInterface->AnswerNext(std::string());
    const std::string prompt = "The authenticity of host 'h' can't be established.\n"
                               "Are you sure you want to continue connecting (yes/no)? ";
    EXPECT_EQ(Answer(Ask(w, prompt)), "yes");
    ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
    // The question has no fingerprint to parse, so the whole of it is the sheet's text and there
    // is no explanation. The expected text comes from the rewording function itself, whose wording
    // is checked in the classification tests.
    EXPECT_EQ(mInterface->calls[0].text, RewordUnknownHostKeyQuestion(prompt));
    EXPECT_EQ(mInterface->calls[0].explanation, "");
}

TEST_F(SSHPromptHandling, TheKeyAcceptedInAChangedKeyReportIsTakenOthersAreAsked) {
    TransferWindow* w = Waiting(155);
    Object(w).accepts = true;
    // The flag alone is not enough: the fingerprint in the question must equal this one, as the
    // second question below shows.
    w->connection.accepted_host_key_fingerprint = "SHA256:2d6AFeRNpqV0nWsJPXwCeM3CFD3nDkGs+kXu9NQh1Kg";
    EXPECT_EQ(Answer(Ask(w, kTodaysUnknownHost)), "yes");
    EXPECT_TRUE(Kinds().empty());
    // A key other than the one shown in the report is a new question.
    std::string other = kTodaysUnknownHost;
    // Both texts are 10 characters long, so only the fingerprint's value changes and the question
    // still parses.
    other.replace(other.find("SHA256:2d6"), 10, "SHA256:XXX");
    // No reply is queued, and the sheet then ends in "no".
    EXPECT_EQ(Answer(Ask(w, other)), "no");
    // at() throws when no sheet was shown, which fails the test instead of reading past the end.
    EXPECT_EQ(Kinds().at(0), "confirm");
}

TEST_F(SSHPromptHandling, WithAskingOffUnknownKeysAreTakenUnasked) {
    // The window has accepted no key beforehand, so the "yes" below can come only from this
    // preference.
    AskAboutUnknownHosts.Set(false);
    TransferWindow* w = Waiting(156);
    EXPECT_EQ(Answer(Ask(w, kTodaysUnknownHost)), "yes");
    EXPECT_TRUE(Kinds().empty());
}

TEST_F(SSHPromptHandling, AcceptingANewAddressKeyForgetsTheAddresssRecordedKeys) {
    const std::string folder = TestSupport::MakeTemporaryFolder("address-keys");
    const std::string knownHosts = folder + "/known_hosts";
    const std::string key =
        " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBEkVr7Dl8vDs8FcRzJ7hTFsXN0Ntc4UnxCRMIuojJxN\n";
    // The key text starts with a space and ends with a line break, so this writes two records with
    // the same key, one for the host and one for the address.
    TestSupport::WriteWholeFile(knownHosts, "sftp.example.org" + key + "192.0.2.7" + key);
    std::string prompt = kAddressMismatch;
    // Replaces both paths; 24 is the length of "/home/u/.ssh/known_hosts". The loop ends because
    // the new path does not contain the old one. The ":4" stays although the file has only two
    // records, so the removal cannot rest on that number.
    for (size_t at; (at = prompt.find("/home/u/.ssh/known_hosts")) != std::string::npos;)
        prompt.replace(at, 24, knownHosts);
    TransferWindow* w = Waiting(157);
    mInterface->AnswerNext(std::string());
    EXPECT_EQ(Answer(Ask(w, prompt)), "yes");
    ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
    EXPECT_EQ(mInterface->calls[0].text, "Quarn can not verify the identity of server \"sftp.example.org\".");
    EXPECT_NE(mInterface->calls[0].explanation.find("previously used by the server at IP address 192.0.2.7."),
              std::string::npos);
    EXPECT_TRUE(Object(w).accepts);
    // The relay may have its "yes" before the file is rewritten, so the file is read again until
    // the address is gone.
    ASSERT_TRUE(Platform::RunLoop::Current().RunUntil(
        [&] { return TestSupport::ReadWholeFile(knownHosts).find("192.0.2.7") == std::string::npos; }, 10s))
        << TestSupport::ReadWholeFile(knownHosts);
    // The host's own record must survive, though it holds the same key as the one removed.
    EXPECT_NE(TestSupport::ReadWholeFile(knownHosts).find("sftp.example.org"), std::string::npos);
}

TEST_F(SSHPromptHandling, AnyOtherQuestionGoesToTheTextSheetAndTheTranscript) {
    TransferWindow* w = Waiting(158);
    // The transcript may hold text from earlier tests, so the search below starts at its present
    // end.
    const size_t before = GetTranscriptWindow().Text().size();
    mInterface->AnswerNext(std::string("123456"));
    EXPECT_EQ(Answer(Ask(w, "(u@host) Verification code: ")), "123456");
    ASSERT_EQ(Kinds(), std::vector<std::string>{"name"});
    EXPECT_EQ(mInterface->calls[0].text, "(u@host) Verification code: ");
    EXPECT_NE(GetTranscriptWindow().Text().find("SSH prompt: (u@host) Verification code:", before),
              std::string::npos);
    mInterface->AnswerNext(boost::none);
    // Cancelling gives the empty answer and leaves the window waiting, as with a pass phrase.
    EXPECT_EQ(Answer(Ask(w, "(u@host) Verification code: ")), "");
    EXPECT_EQ(w->quarn_state, CONNECTING_CONTINUED);
}

TEST_F(SSHPromptHandling, AnSshOfNoWaitingWindowGetsTheEmptyAnswer) {
    // No window has this relay's parent as its ssh. The relay still ends with status 0, as Answer
    // would otherwise return "status N".
    EXPECT_EQ(Answer(Ask(nullptr, "u@127.0.0.1's password: ")), "");
    TransferWindow* w = Waiting(159, "s3cret");
    // Here the process does belong to the window, and only the state rules it out, so the stored
    // password stays unsent.
    w->quarn_state = IDLE;
    EXPECT_EQ(Answer(Ask(w, "u@127.0.0.1's password: ")), "");
    EXPECT_FALSE(w->connection.ssh_password_sent);
    EXPECT_TRUE(Kinds().empty());
}

TEST_F(SSHPromptHandling, ARequestFromOutsideTheWindowsSshIsDroppedUnasked) {
    // The window's ssh is a process of its own; the request comes from this process, which does
    // not descend from it, naming that ssh.
    pid_t ssh = -1;
    // The argument list takes pointers to writable characters, so these are arrays and not
    // literals.
    char sleep[] = "/bin/sleep", seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    // A failed start must leave the test before the guard below exists: with the pid still -1, its
    // kill would signal every process this user may signal.
    ASSERT_EQ(posix_spawn(&ssh, argv[0], nullptr, nullptr, argv, environ), 0);
    // Ends the sleeping process on every way out of the test, including a failed ASSERT, and waits
    // for it so that no zombie is left.
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reap{ssh};
    TransferWindow* w = Waiting(160, "s3cret");
    Object(w).child_pid = ssh;
    Platform::FileDescriptor fd = Connect(mHelper->SocketPath());
    // The request is well formed and names the right ssh; only the process at the other end of the
    // connection is wrong.
    SendAll(fd.Get(), Request("u@127.0.0.1's password: ", ssh));
    ASSERT_TRUE(Platform::RunLoop::Current().RunUntil([&] { return Readable(fd.Get()); }, 10s));
    // The connection closes without any reply, unlike the empty answer for a window that is not
    // waiting, which is a reply of its own.
    EXPECT_EQ(Packet(fd.Get()), "EOF");
    EXPECT_FALSE(w->connection.ssh_password_sent);
    EXPECT_TRUE(Kinds().empty());
}

} // namespace
