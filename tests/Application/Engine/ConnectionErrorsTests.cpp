// The end of a connection attempt outside the poll step: ssh's changed-host-key warning in both of
// its wordings (today's as OpenSSH 9.2 prints it, the older one), the sheet and the removal of the
// recorded key with the real ssh-keygen, the silent retry after "Too many authentication
// failures", and the plain failure.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/ConnectionErrors.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/RunLoop.h"
#include "Protocols/StepMachine.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/SessionTestBase.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// What ssh wrote to its standard error for a server whose host key changed: OpenSSH 9.2's text.
const std::string kTodaysWarning =
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
    "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n"
    "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\r\n"
    "It is also possible that a host key has just been changed.\r\n"
    "The fingerprint for the ED25519 key sent by the remote host is\n"
    "SHA256:njFfapEuL99j4zNcb0v6/aNnru2wYXdztUQYB1HZcKs.\r\n"
    "Please contact your system administrator.\r\n"
    "Add correct host key in /tmp/kh to get rid of this message.\r\n"
    "Offending ED25519 key in /tmp/kh:1\r\n"
    "  remove with:\r\n"
    "  ssh-keygen -f \"/tmp/kh\" -R \"[127.0.0.1]:2299\"\r\n"
    "Host key for [127.0.0.1]:2299 has changed and you have requested strict checking.\r\n"
    "Host key verification failed.\r\n";

// The older wording, which names the key type twice and the host in "RSA host key for".
const std::string kOlderWarning =
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
    "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n"
    "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\r\n"
    "It is also possible that the RSA host key has just been changed.\r\n"
    "The fingerprint for the RSA key sent by the remote host is\n"
    "5c:9b:16:56:a6:cd:11:10:3a:cd:1b:a2:91:cd:e5:1c.\r\n"
    "Please contact your system administrator.\r\n"
    "Add correct host key in /home/u/.ssh/known_hosts to get rid of this message.\r\n"
    "Offending key in /home/u/.ssh/known_hosts:3\r\n"
    "RSA host key for sftp.example.org has changed and you have requested strict checking.\r\n"
    "Host key verification failed.\r\n";

// The parsed values are the bare ones: the fingerprint without the full stop that ends its line,
// the file without the ":1" that follows it, and the host with its brackets and port when the
// warning has them.
TEST(ChangedHostKeyWarning, BothWordingsGiveTheKeyTheHostAndTheFile) {
    struct Case {
        const char* what;
        std::string text;
        bool parses;
        ChangedHostKey key;
    };
    // The rows that must fail each lack one part: the start of the frame (62 characters cover the
    // first row of @ signs, its line end and one more @), the line announcing the fingerprint, or
    // everything from "Host key for" on. Their expected key is left empty because it is never
    // compared.
    const std::vector<Case> cases = {
        {"today's",
         kTodaysWarning,
         true,
         {"ED25519", "SHA256:njFfapEuL99j4zNcb0v6/aNnru2wYXdztUQYB1HZcKs", "[127.0.0.1]:2299", "/tmp/kh"}},
        {"older",
         kOlderWarning,
         true,
         {"RSA", "5c:9b:16:56:a6:cd:11:10:3a:cd:1b:a2:91:cd:e5:1c", "sftp.example.org",
          "/home/u/.ssh/known_hosts"}},
        {"after other words",
         "debug1: some words first\r\n" + kTodaysWarning,
         true,
         {"ED25519", "SHA256:njFfapEuL99j4zNcb0v6/aNnru2wYXdztUQYB1HZcKs", "[127.0.0.1]:2299", "/tmp/kh"}},
        // ssh cuts the path of "Add correct host key in" at 100 bytes; the offending line has it whole.
        {"a known-hosts file of a long path",
         [] {
             // The path is 5 + 120 + 12 = 137 characters, so the cut at 100 leaves "/tmp/" and 95
             // letters k, with the file name gone.
             const std::string file = "/tmp/" + std::string(120, 'k') + "/known_hosts";
             std::string t = kTodaysWarning;
             t.replace(t.find("in /tmp/kh to"), 13, "in " + file.substr(0, 100) + " to");
             // The "remove with" line keeps /tmp/kh, so the full path can come only from the
             // offending line.
             t.replace(t.find("in /tmp/kh:1"), 12, "in " + file + ":1");
             return t;
         }(),
         true,
         {"ED25519", "SHA256:njFfapEuL99j4zNcb0v6/aNnru2wYXdztUQYB1HZcKs", "[127.0.0.1]:2299",
          "/tmp/" + std::string(120, 'k') + "/known_hosts"}},
        {"no frame", kTodaysWarning.substr(62), false, {}},
        {"no fingerprint line",
         [] {
             std::string t = kTodaysWarning;
             // Only the announcing line goes. The SHA256 line after it stays, so a fingerprint
             // without its introduction must not be enough.
             t.erase(t.find("The fingerprint"),
                     std::strlen("The fingerprint for the ED25519 key sent by the remote host is\n"));
             return t;
         }(),
         false,
         {}},
        {"no host line", kTodaysWarning.substr(0, kTodaysWarning.find("Host key for")), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const boost::optional<ChangedHostKey> key = ParseChangedHostKeyWarning(c.text);
        // An ASSERT, since the checks below read through key when the row is meant to parse.
        ASSERT_EQ(bool(key), c.parses);
        if (!key)
            continue;
        EXPECT_EQ(key->keyType, c.key.keyType);
        EXPECT_EQ(key->fingerprint, c.key.fingerprint);
        EXPECT_EQ(key->host, c.key.host);
        EXPECT_EQ(key->knownHostsFile, c.key.knownHostsFile);
    }
}

// Stands in for a protocol object whose ssh has ended: it holds ssh's words as the last reply and
// records what the error handling asks of it, without any connection.
class EndedObject : public TestEngine {
public:
    explicit EndedObject(const std::string& words) {
        // The words go in as an argument of "%s", so a percent sign in them is harmless, and
        // snprintf cuts them to the buffer and ends them with a null.
        std::snprintf(reply_text, sizeof reply_text, "%s", words.c_str());
    }
    void ftp_set_accept_host_key(bool accept) override { accepts = accept; }
    // Counted, so a test can tell that the old attempt was closed exactly once before the next
    // one.
    DomainError ftp_close() override {
        ++closes;
        return kNoError;
    }
    bool accepts = false;
    int closes = 0;
};

class ConnectionErrors : public SessionTestBase {
protected:
    // Builds the state in which do_poll_connect_error is called: an attempt under way whose
    // protocol object already holds ssh's last words.
    TransferWindow* Connecting(int index, const std::string& words) {
        TransferWindow* w = NewWindow(index, 3);
        w->connection.gftp = new EndedObject(words);
        w->quarn_state = CONNECTING_CONTINUED;
        return w;
    }
    // Valid only while the window still has the object that Connecting gave it. After a retry that
    // makes a new one the cast would be wrong, so that test uses dynamic_cast.
    static EndedObject& Object(TransferWindow* w) { return *static_cast<EndedObject*>(w->connection.gftp); }
};

// While the sheet is open the window already counts as cancelled: it is NOT_CONNECTED with
// kUserCanceledError, and the reply text is emptied. The failure itself comes later, from the run
// loop, once the sheet has its answer.
TEST_F(ConnectionErrors, AChangedHostKeyAsksAndCancelFails) {
    TransferWindow* w = Connecting(140, kTodaysWarning);
    do_poll_connect_error(w, DomainError(2, 24107));
    EXPECT_EQ(w->quarn_state, NOT_CONNECTED);
    EXPECT_EQ(w->last_error, kUserCanceledError);
    EXPECT_STREQ(w->connection.gftp->reply_text, "");
    // Stops the test before calls[0] is read if no sheet was asked for.
    ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
    EXPECT_EQ(mInterface->calls[0].text, "Quarn can not verify the identity of server \"[127.0.0.1]:2299\".");
    // No answer scripted: the sheet is cancelled, and the attempt fails as the user chose.
    struct Sink : StepTrace::Sink {
        void StepChanged(const char* machine, const std::string& line) override {
            // Other machines report to the same sink, so only quarn_state lines are kept. Cutting
            // at " (" leaves just the two state names, as in "[NOT_CONNECTED] ->
            // [CONNECTING_FAILED]".
            if (std::string(machine) == "quarn_state")
                lines.push_back(line.substr(0, line.find(" (")));
        }
        std::vector<std::string> lines;
    } sink;
    // Installed after do_poll_connect_error, so the first line recorded is the first change made
    // once the sheet is up. A trace keeps that step even if the state moves on again before the
    // condition is checked.
    StepTrace::SetSink(&sink);
    const bool failed = Platform::RunLoop::Current().RunUntil([&] { return !sink.lines.empty(); }, 5s);
    // The sink is a local object, so it has to be taken out before ASSERT_TRUE can return from the
    // test; that is why the result is held in failed first.
    StepTrace::SetSink(nullptr);
    ASSERT_TRUE(failed);
    EXPECT_EQ(sink.lines[0], "[NOT_CONNECTED] -> [CONNECTING_FAILED]");
    EXPECT_EQ(w->last_error, kUserCanceledError);
    // A cancelled sheet must leave no fingerprint behind that a later attempt would accept.
    EXPECT_TRUE(w->connection.accepted_host_key_fingerprint.empty());
}

TEST_F(ConnectionErrors, ConnectForgetsTheRecordedKeyAndAcceptsOnlyTheNewOne) {
    const std::string folder = TestSupport::MakeTemporaryFolder("known-hosts");
    const std::string knownHosts = folder + "/known_hosts";
    // Both entries carry the same key and differ only in the host, so the right one can be removed
    // only by its host name.
    TestSupport::WriteWholeFile(knownHosts,
                                "[127.0.0.1]:2299 ssh-ed25519 "
                                "AAAAC3NzaC1lZDI1NTE5AAAAIBEkVr7Dl8vDs8FcRzJ7hTFsXN0Ntc4UnxCRMIuojJxN\n"
                                "other.example.org ssh-ed25519 "
                                "AAAAC3NzaC1lZDI1NTE5AAAAIBEkVr7Dl8vDs8FcRzJ7hTFsXN0Ntc4UnxCRMIuojJxN\n");
    std::string warning = kTodaysWarning;
    // The path occurs three times in the warning, and all three must name the real file. The
    // search restarts from the beginning each time, so the loop ends only because the new path
    // does not itself contain "/tmp/kh".
    for (size_t at; (at = warning.find("/tmp/kh")) != std::string::npos;)
        warning.replace(at, 7, knownHosts);
    TransferWindow* w = Connecting(141, warning);
    // Scripted before the error is handled, so the answer is there when the sheet asks. Without it
    // the sheet would be cancelled, as in the test above.
    mInterface->AnswerNext(std::string());
    do_poll_connect_error(w, DomainError(2, 24107));
    // The removal runs in a separate process, so the state changes only some time after the
    // answer. The wait ends at any state other than NOT_CONNECTED, and the next check tells a new
    // attempt from a failure.
    ASSERT_TRUE(Platform::RunLoop::Current().RunUntil([w] { return w->quarn_state != NOT_CONNECTED; }, 10s))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(w->quarn_state, CONNECTING);
    // The retry keeps the same protocol object: it is closed once and then told to accept a host
    // key.
    EXPECT_EQ(Object(w).closes, 1);
    EXPECT_TRUE(Object(w).accepts);
    // Accepting is tied to the fingerprint the user was shown, so a server with yet another key is
    // not covered by this answer.
    EXPECT_EQ(w->connection.accepted_host_key_fingerprint,
              "SHA256:njFfapEuL99j4zNcb0v6/aNnru2wYXdztUQYB1HZcKs");
    const std::string left = TestSupport::ReadWholeFile(knownHosts);
    // Only the changed host's entry may go; losing the other one would make ssh treat a known
    // server as new.
    EXPECT_EQ(left.find("[127.0.0.1]:2299"), std::string::npos) << left;
    EXPECT_NE(left.find("other.example.org"), std::string::npos) << left;
}

TEST_F(ConnectionErrors, AWarningThatCannotBeTakenApartFails) {
    std::string warning = kTodaysWarning;
    // Takes away "Add c", leaving "orrect host key in". The frame is intact, so the text is still
    // known as a host key warning but can no longer be parsed.
    warning.erase(warning.find("Add correct"), 5);
    TransferWindow* w = Connecting(142, warning);
    // The transcript is shared with earlier tests, so the search below starts at this length and
    // cannot find an older message.
    const size_t before = GetTranscriptWindow().Text().size();
    do_poll_connect_error(w, DomainError(2, 24107));
    EXPECT_EQ(w->quarn_state, CONNECTING_FAILED);
    // The error handed in, 24107, is replaced by 24010, and no sheet appears, since there is no
    // host or key to ask about.
    EXPECT_EQ(w->last_error, DomainError(2, 24010));
    EXPECT_TRUE(Kinds().empty());
    EXPECT_NE(GetTranscriptWindow().Text().find("Unknown server response: ", before), std::string::npos);
}

// Both windows get the same words and have already sent a password; only the stored password
// differs. The first starts over without asking anything, while the second fails and keeps the
// error it was given, 24107.
TEST_F(ConnectionErrors, TooManyFailuresRetriesOnlyWhenNoPasswordIsLeft) {
    const std::string words =
        "Received disconnect from 127.0.0.1 port 22:2: Too many authentication failures\r\n";
    TransferWindow* asking = Connecting(143, words);
    asking->connection.ssh_password_sent = true;
    do_poll_connect_error(asking, DomainError(2, 24107));
    EXPECT_EQ(asking->quarn_state, CONNECTING);
    // A new protocol object of the engine's own (the ended one's address may well be reused).
    ASSERT_NE(asking->connection.gftp, nullptr);
    // A dynamic_cast of a null pointer also gives null, so this proves a replacement only together
    // with the check above that there is an object.
    EXPECT_EQ(dynamic_cast<EndedObject*>(asking->connection.gftp), nullptr);
    // The retry clears the error, so the new attempt does not begin with the failure of the old
    // one.
    EXPECT_EQ(asking->last_error, DomainError());

    TransferWindow* stored = Connecting(144, words);
    stored->connection.ssh_password_sent = true;
    std::strcpy(stored->connection.password, "kept");
    do_poll_connect_error(stored, DomainError(2, 24107));
    EXPECT_EQ(stored->quarn_state, CONNECTING_FAILED);
    EXPECT_EQ(stored->last_error, DomainError(2, 24107));
}

} // namespace
