// A window's session from its first command to IDLE against the tests' own servers, driven
// through do_command as the windows drive it: connecting, logging in (a password in the
// location, in the keyring, typed into the prompt, a one-time-password challenge), the server's
// type and working folder, the listing, the certificate question and its pinning, the security
// warning, resting idle with keep-alives and the idle disconnect.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/AcceptedCertificates.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ConnectionSetUp.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Protocols/StepMachine.h"
#include "Protocols/sftpobj.h"
#include "Transports/CTask.h"
#include "Utilities/Alerts.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Keychain.h"
#include "Utilities/MacTime.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/SHA256.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/SessionTestBase.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/SSHServer.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

using FTPTest::kImplicitTLSPort;
using FTPTest::MayListenOn;

// What a listing entry shows of a file in the served folder.
struct Entry {
    std::string name;
    bool folder;
    SInt64 size; // files only
};

// The names, kinds and sizes of the window's listing, in its order.
std::vector<Entry> Listed(TransferWindow* w) {
    std::vector<Entry> entries;
    CodedFFname entry;
    for (int i = 1; w->location.file_list && w->location.file_list->Get(i, &entry); ++i)
        entries.push_back({entry.name, entry.code == 1, entry.code == 1 ? -1 : entry.size});
    return entries;
}

// The listing's dates by name (Mac seconds).
std::map<std::string, SInt64> ListedDates(TransferWindow* w) {
    std::map<std::string, SInt64> dates;
    CodedFFname entry;
    for (int i = 1; w->location.file_list && w->location.file_list->Get(i, &entry); ++i)
        dates[entry.name] = entry.ldate;
    return dates;
}

std::string Describe(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& e : entries)
        text += e.name + (e.folder ? "/" : " " + std::to_string(e.size)) + "; ";
    return text;
}

bool operator==(const Entry& a, const Entry& b) {
    return a.name == b.name && a.folder == b.folder && a.size == b.size;
}

// The served folder of the listing cases: two files and a folder.
// alpha.txt was changed an hour ago, beta.bin years ago: a listing shows the first to the minute,
// the second to the day.
constexpr time_t kYearsAgo = 1500000000;
void FillFolder(const std::string& root) {
    TestSupport::WriteWholeFile(root + "/alpha.txt", "abc");
    TestSupport::WriteWholeFile(root + "/beta.bin", std::string(1000, 'b'));
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    FTPTest::SetModificationTime(root + "/alpha.txt", time(nullptr) - 3600);
    FTPTest::SetModificationTime(root + "/beta.bin", kYearsAgo);
    // pure-ftpd serves a folder of root's to nobody: others read and search it.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
}

const std::vector<Entry> kFilled = {{"alpha.txt", false, 3}, {"beta.bin", false, 1000}, {"sub", true, -1}};

class SessionConnect : public ServerSessionTestBase {
protected:
    // A window on the server whose certificate question the user cancels: the question, then the
    // connect sheet again, the window disconnected.
    void CancelTheCertificateQuestion(const Server& server, int index) {
        mInterface->calls.clear();
        TransferWindow* w = NewWindow(index, server.AuthCode());
        mInterface->AnswerNext(boost::none);
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntil([&] { return Kinds().size() >= 2; })) << ::testing::PrintToString(Kinds());
        EXPECT_EQ(Kinds(), (std::vector<std::string>{"certificate", "connect"}));
        EXPECT_EQ(mInterface->calls[1].text, std::to_string(userCanceledErr));
        EXPECT_EQ(w->connection.gftp, nullptr);
    }
};

// Every case runs in UTC, the servers too, for the listings' dates carry no time zone.
class SessionConnectToServer : public SessionConnect, public ::testing::WithParamInterface<ServerCase> {
protected:
    SessionConnectToServer() { tzset(); }
    ~SessionConnectToServer() override {
        mZone.reset();
        tzset();
    }
    std::unique_ptr<ScopedEnvironment> mZone = std::make_unique<ScopedEnvironment>(
        std::initializer_list<std::pair<const char*, const char*>>{{"TZ", "UTC"}});
};

TEST_P(SessionConnectToServer, ReachesIdleWithTheServersTypeFolderAndListing) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-listing");
    FillFolder(root);
    const Server server(GetParam().kind, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    if (server.SSH()) {
        UseSSHOf(server);
        FillFolder(server.SSH()->Root());
    }
    TransferWindow* w = NewWindow(100, server.AuthCode());
    const size_t transcriptBefore = GetTranscriptWindow().Text().size();
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << " "
                                 << ::testing::PrintToString(Kinds()) << " "
                                 << (mInterface->calls.empty() ? "" : mInterface->calls[0].text) << " "
                                 << (mInterface->errors.empty() ? 0 : mInterface->errors[0].GetCode()) << "\n"
                                 << GetTranscriptWindow().Text().substr(transcriptBefore);
    EXPECT_TRUE(w->connection.info_valid);
    EXPECT_TRUE(w->location.work_dir_valid);
    EXPECT_NE(w->location.work_dir[0], 0);
    EXPECT_STREQ(w->location.list_dir, w->location.work_dir);
    if (!server.SSH()) {
        EXPECT_EQ(GetServerType(w), ServerType::Unix);
    }
    if (GetParam().kind == Kind::Vsftpd || server.Secure()) {
        char resolved[PATH_MAX];
        ASSERT_TRUE(realpath(root.c_str(), resolved));
        EXPECT_STREQ(w->location.work_dir, resolved); // the anonymous login's folder
    }
    const std::vector<Entry> listed = Listed(w);
    EXPECT_TRUE(listed == kFilled) << Describe(listed);
    // The dates at the listing's resolution: SFTP's to the second.
    const std::string folder = server.SSH() ? server.SSH()->Root() : root;
    const time_t now = time(nullptr);
    for (const char* name : {"alpha.txt", "beta.bin"}) {
        struct stat status;
        ASSERT_EQ(lstat((folder + "/" + name).c_str(), &status), 0);
        const SInt64 expected = server.SSH() ? SInt64(status.st_mtime) + kMacSecondsOfUnixEpoch
                                             : FTPTest::ListedDate(status.st_mtime, now);
        EXPECT_EQ(ListedDates(w)[name], expected) << name;
    }
    EXPECT_TRUE(w->location.listing_done);
    EXPECT_EQ(Kinds(), std::vector<std::string>{});
    if (server.Secure()) {
        EXPECT_TRUE(DataConnectionIsProtected(w));
    }
    // No password reaches the transcript.
    if (!server.Password().empty()) {
        EXPECT_EQ(GetTranscriptWindow().Text().find(server.Password(), transcriptBefore), std::string::npos);
    }
}

const ServerCase kServerCases[] = {
    {"Vsftpd", Kind::Vsftpd},
    {"VsftpdExplicitTLS13", Kind::VsftpdExplicitTLS13},
    {"VsftpdImplicitTLS", Kind::VsftpdImplicitTLS},
    {"Proftpd", Kind::Proftpd},
    {"PureFtpd", Kind::PureFtpd},
    {"SFTP", Kind::SFTP},
};
INSTANTIATE_TEST_SUITE_P(Servers, SessionConnectToServer, ::testing::ValuesIn(kServerCases),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

TEST_F(SessionConnect, AFolderOfFiveThousandEntriesListsCompletely) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-5000");
    for (int i = 0; i < 5000; ++i)
        TestSupport::WriteWholeFile(root + "/f" + std::to_string(i), std::string(size_t(i % 7), 'x'));
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = NewWindow(101);
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w, 60s)) << quarn_state_name(w->quarn_state);
    const std::vector<Entry> listed = Listed(w);
    ASSERT_EQ(listed.size(), 5000u);
    std::map<std::string, SInt64> sizes;
    for (const Entry& e : listed)
        sizes[e.name] = e.size;
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(sizes["f" + std::to_string(i)], i % 7) << i;
    // The table was told of every entry as it arrived.
    auto* controller = static_cast<HeadlessTransferWindowController*>(w->mAnnex->controller.get());
    EXPECT_EQ(controller->rowNames.size(), 5000u);
}

// The password comes from the keyring when the location has none; a wrong one is reported and
// then asked for; the typed one logs in; Cancel leaves the window as it was.
class SessionKeyring : public SessionConnect {
protected:
    void SetUp() override {
        SessionConnect::SetUp();
        if (!TestSupport::SharedSecretService().IsRunning())
            GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    }
    void Store(const Server& server, const std::string& password) {
        ASSERT_TRUE(StoreKeyringPassword(server, password));
    }
};

TEST_F(SessionKeyring, AStoredPasswordLogsInWithoutAPrompt) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-keyring");
    FillFolder(root);
    const Server server(Kind::Proftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Store(server, server.Password());
    TransferWindow* w = NewWindow(110);
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location(false)), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    EXPECT_EQ(Kinds(), std::vector<std::string>{});
    EXPECT_TRUE(Listed(w) == kFilled) << Describe(Listed(w));
}

TEST_F(SessionKeyring, AWrongStoredPasswordIsReportedAndTheConnectionSheetsPasswordLogsIn) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-wrong");
    FillFolder(root);
    const Server server(Kind::Proftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Store(server, "not-the-password");
    TransferWindow* w = NewWindow(111);
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location(false)), noErr);
    // The refused login is reported and the connection sheet comes back with the error.
    ASSERT_TRUE(RunUntil([&] { return w->quarn_state == NOT_CONNECTED && !mInterface->calls.empty(); }))
        << quarn_state_name(w->quarn_state);
    ASSERT_TRUE(RunUntil([&] { return mInterface->Kinds().size() >= 2; }));
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"error", "connect"}));
    EXPECT_EQ(mInterface->errors.at(0), DomainError(2, -30003));

    // The connection sheet comes back; the user types the right password into it.
    ASSERT_EQ(w->connection.gftp, nullptr);
    mInterface->calls.clear();
    do_connect_cont(
        w, boost::make_shared<ItemAccessSpec>(server.Location(true), SessionOptions()),
        [](ItemAccessSpecConstPtr) {}, [] { FAIL(); });
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    EXPECT_EQ(Kinds(), std::vector<std::string>{});
    EXPECT_TRUE(Listed(w) == kFilled) << Describe(Listed(w));
}

TEST_F(SessionConnect, CancellingThePasswordPromptLeavesTheWindowNotConnected) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-cancel");
    const Server server(Kind::Proftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    // A location with a user and no password, no keyring item: the password is asked first.
    TransferWindow* w = NewWindow(112);
    ScopedEnvironment noKeyring({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    mInterface->AnswerNext(boost::none);
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location(false)), noErr);
    EXPECT_EQ(w->quarn_state, CONNECTING_ASK_PASS_FIRST);
    ASSERT_TRUE(RunUntil([&] { return !w->mAnnex || w->serial == 0 || !w->in_use; }, 5s) ||
                w->quarn_state == NOT_CONNECTED)
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Kinds(), std::vector<std::string>{"password"});
    EXPECT_EQ(w->connection.gftp, nullptr);
}

// A command on an anonymous location without a password (a shortcut of an anonymous login, which
// keeps no password) logs in with the default anonymous password: no password sheet.
TEST_F(SessionConnect, ACommandOnAnAnonymousLocationLogsInWithoutAsking) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-anonymous");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ScopedEnvironment noKeyring({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    const RemoteItemSpecPtr parsed = RemoteItemSpec::TryCreateFromURL(
        "ftp://anonymous@127.0.0.1:" + std::to_string(server.Port()) + "/",
        Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    ASSERT_TRUE(parsed);
    const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(
        parsed->GetProtocol(), parsed->GetHost(), parsed->GetPort(), parsed->GetUser(), boost::none,
        parsed->GetPath(), parsed->GetSecurityOptions());
    TransferWindow* w = NewWindow(113);
    ASSERT_EQ(Command(CMD_REFRESH, w, location), noErr);
    EXPECT_EQ(w->quarn_state, CONNECTING);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    EXPECT_EQ(Kinds(), std::vector<std::string>{});
    EXPECT_TRUE(mInterface->errors.empty());
}

// A one-time-password challenge in the USER reply is answered with the RFC 2289 response of the
// stored pass phrase, never with the pass phrase itself.
TEST_F(SessionConnect, AOneTimePasswordChallengeIsAnsweredWithItsResponse) {
    FTPTest::ScriptedServer server("220 Scripted.\r\n",
                                   {"331 Response to otp-md5 99 TeSt required for u.\r\n",
                                    "230 Logged in.\r\n", "215 UNIX Type: L8\r\n",
                                    "257 \"/\" is the folder.\r\n", "421 Bye.\r\n<close>"});
    TransferWindow* w = NewWindow(120);
    auto location =
        boost::make_shared<RemoteItemSpec>(IProtocol::FTP, "127.0.0.1", server.Port(), "u",
                                           std::string("This is a test."), "", SecurityOptionsOptionalPtr());
    ASSERT_EQ(Command(CMD_REFRESH, w, location), noErr);
    ASSERT_TRUE(server.WaitForCommands(2));
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(commands[0], "USER u");
    std::string pass = commands[1];
    std::transform(pass.begin(), pass.end(), pass.begin(), ::toupper);
    EXPECT_NE(pass.find("50FE1962C4965880"), std::string::npos) << commands[1];
    EXPECT_EQ(commands[1].find("This is a test."), std::string::npos);
}

// Certificates: the trust sheet shows the certificate the server presented; accepting pins it for
// the host, so a second window goes on without asking; a different certificate asks again; Cancel
// disconnects and shows the connection sheet again.
TEST_F(SessionConnect, AnUntrustedCertificateIsAskedAboutOnceAndPinned) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-cert");
    FillFolder(root);
    const Server server(Kind::VsftpdExplicitTLS13, root, false);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();

    TransferWindow* first = NewWindow(130, server.AuthCode());
    mInterface->AnswerNext(std::string("accept"));
    ASSERT_EQ(Command(CMD_REFRESH, first, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(first)) << quarn_state_name(first->quarn_state)
                                     << ::testing::PrintToString(Kinds());
    ASSERT_EQ(Kinds(), std::vector<std::string>{"certificate"});
    const HeadlessSessionInterface::Call sheet = mInterface->calls[0];
    EXPECT_TRUE(sheet.error.IsSSLCertificateError()) << sheet.error.GetCode();
    const std::string pem = TestSupport::ReadWholeFile(server.CertificateFile());
    ASSERT_FALSE(sheet.certificate.empty());
    EXPECT_EQ(sha256_fingerprint(sheet.certificate).size(), 95u);
    EXPECT_TRUE(certificate_is_accepted(sheet.certificate, "127.0.0.1"));
    EXPECT_FALSE(certificate_is_accepted(sheet.certificate, "localhost"));
    EXPECT_TRUE(first->connection.validate_certs); // the check stays on: the certificate is pinned
    EXPECT_TRUE(Listed(first) == kFilled) << Describe(Listed(first));

    // A second window to the same host: no question.
    TransferWindow* second = NewWindow(131, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, second, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(second)) << quarn_state_name(second->quarn_state);
    EXPECT_EQ(Kinds(), std::vector<std::string>{"certificate"});
}

TEST_F(SessionConnect, AnotherCertificateOnTheSameHostIsAskedAboutAgainAndCancelDisconnects) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-cert2");
    std::vector<UInt8> earlier;
    {
        const Server server(Kind::VsftpdExplicitTLS13, root, false);
        if (!server.Skip().empty())
            GTEST_SKIP() << server.Skip();
        ASSERT_NE(server.Port(), 0) << server.Problem();
        TransferWindow* w = NewWindow(132, server.AuthCode());
        mInterface->AnswerNext(std::string("accept"));
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        earlier = mInterface->calls.at(0).certificate;
    }
    // A new server with a certificate of its own on the same host: asked again, refused.
    const Server other(Kind::VsftpdExplicitTLS13, root, false);
    ASSERT_NE(other.Port(), 0) << other.Problem();
    CancelTheCertificateQuestion(other, 133);
    EXPECT_NE(mInterface->calls.at(0).certificate, earlier);
    EXPECT_FALSE(certificate_is_accepted(mInterface->calls[0].certificate, "127.0.0.1"));
}

// "Always trust": the certificate's fingerprint is kept in the settings for the host and port (and
// nothing of the server's key); a new run connects without asking; another certificate on that
// host and port asks again, saying that the certificate changed, and Cancel keeps the old trust.
TEST_F(SessionConnect, AnAlwaysTrustedCertificateConnectsInANewRunAndAnotherOneIsAskedAboutAsChanged) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-trust");
    FillFolder(root);
    std::vector<UInt8> trusted;
    UInt16 port = 0;
    {
        const Server server(Kind::VsftpdExplicitTLS13, root, false);
        if (!server.Skip().empty())
            GTEST_SKIP() << server.Skip();
        ASSERT_NE(server.Port(), 0) << server.Problem();
        port = server.Port();
        TransferWindow* w = NewWindow(134, server.AuthCode());
        mInterface->AnswerNext(std::string("always"));
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        ASSERT_EQ(Kinds(), std::vector<std::string>{"certificate"});
        EXPECT_FALSE(mInterface->calls[0].changed);
        trusted = mInterface->calls[0].certificate;
        EXPECT_EQ(trusted_certificate_fingerprint("127.0.0.1", port).value_or(""),
                  sha256_fingerprint(trusted));
        EXPECT_FALSE(trusted_certificate_fingerprint("127.0.0.1", UInt16(port + 1)));
        EXPECT_FALSE(trusted_certificate_fingerprint("localhost", port));
        // The settings file holds the fingerprint, and nothing of the server's key.
        const std::string stored =
            TestSupport::ReadWholeFile(Platform::PreferencesDomain::Named(kApplicationID).FilePath());
        EXPECT_NE(stored.find("<key>127.0.0.1:" + std::to_string(port) + "</key>"), std::string::npos);
        EXPECT_NE(stored.find(sha256_fingerprint(trusted)), std::string::npos);
        EXPECT_EQ(stored.find("PRIVATE"), std::string::npos);
        do_disconnect(w, 0, 0, false);

        // A new run: nothing accepted in memory, the same settings.
        forget_accepted_certificates();
        mInterface->calls.clear();
        TransferWindow* next = NewWindow(135, server.AuthCode());
        ASSERT_EQ(Command(CMD_REFRESH, next, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(next)) << quarn_state_name(next->quarn_state);
        EXPECT_TRUE(Kinds().empty()) << ::testing::PrintToString(Kinds());
        EXPECT_TRUE(Listed(next) == kFilled) << Describe(Listed(next));
        do_disconnect(next, 0, 0, false);
    }
    // Another server on that port, with a certificate of its own.
    forget_accepted_certificates();
    const Server other(Kind::VsftpdExplicitTLS13, root, false, SSHServer::Options(),
                       {"listen_port=" + std::to_string(port)});
    ASSERT_EQ(other.Port(), port) << other.Problem();
    CancelTheCertificateQuestion(other, 136);
    EXPECT_NE(mInterface->calls.at(0).certificate, trusted);
    EXPECT_TRUE(mInterface->calls.at(0).changed);
    EXPECT_EQ(trusted_certificate_fingerprint("127.0.0.1", port).value_or(""), sha256_fingerprint(trusted));
}

// An FTP with TLS window to an implicit-TLS server on a port other than 990: the greeting never
// comes, and after the stall time-out the window reports why that most likely is and rests not
// connected, its command over.
TEST_F(SessionConnect, AnImplicitTLSServerOnAnotherPortFailsAfterTheStallTimeOutAndTheWindowRests) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-implicit");
    std::string certificate, key;
    if (!FTPTest::MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    const FTPTest::Vsftpd server(root, "vsftpd-tls.py", {certificate, key, "implicit_ssl=YES"});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ScopedPreference<unsigned int> stall(StallTimeout, 5u);
    TestTicks ticks(20000);
    TransferWindow* w = NewWindow(137, SInt32(LegacyAuthMethod::TLS));
    const SecurityOptionsOptionalPtr tls =
        boost::make_shared<SecurityOptions>(SecurityOptions::auth_TLS, SecurityOptions::prot_Private);
    ASSERT_EQ(Command(CMD_REFRESH, w,
                      boost::make_shared<RemoteItemSpec>(IProtocol::FTPS, "127.0.0.1", server.Port(), "",
                                                         boost::none, "", tls)),
              noErr);
    ASSERT_TRUE(RunUntil([&] {
        FTP* ftp = dynamic_cast<FTP*>(w->connection.gftp);
        return w->quarn_state == CONNECTING_CONTINUED && ftp && ftp->steps.open == FTP::OpenStep::Greeting;
    })) << quarn_state_name(w->quarn_state);
    ticks.Advance(5 * 60 - 1);
    PollTransferWindow(w);
    EXPECT_EQ(w->quarn_state, CONNECTING_CONTINUED);
    ticks.Advance(1);
    PollTransferWindow(w);
    ASSERT_TRUE(RunUntil([&] { return !mInterface->errors.empty(); }));
    EXPECT_EQ(mInterface->errors, std::vector<DomainError>{kFTPNoGreetingError});
    const std::string text = mInterface->calls.at(0).text;
    EXPECT_NE(text.find("because the server did not greet Quarn."), std::string::npos) << text;
    EXPECT_EQ(text,
              "An FTP with TLS/SSL connection to \"127.0.0.1\" could not be opened because the server did "
              "not greet Quarn.");
    // The limit it met is named.
    EXPECT_EQ(
        mInterface->calls.at(0).explanation,
        "If it expects TLS from the start, connect to it with FTP with TLS on port 990: only there does "
        "Quarn start with TLS; on any other port it waits for the server to speak first.");
    ASSERT_TRUE(RunUntil([&] { return Kinds().size() >= 2; })) << ::testing::PrintToString(Kinds());
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"error", "connect"}));
    EXPECT_EQ(w->quarn_state, NOT_CONNECTED);
    EXPECT_EQ(w->command.request.cmd, 0);
    EXPECT_EQ(w->connection.gftp, nullptr);
}

// The login's security warnings: the password would cross the network in the clear (the FTP login
// warns so for every host but 127.0.0.1 and localhost), or the server refused to protect the
// session. Ignore goes on (the second turning protection off), Disconnect closes the window.
class WarningLogin : public TestEngine {
public:
    explicit WarningLogin(DomainError warning) : mWarning(warning) { server_type = ServerType::Unix; }
    DomainError ftp_open(const char*, UInt16, const char*, char*, LegacyAuthMethod, bool, bool) override {
        ++opens;
        return opens == 1 ? mWarning : kNoError;
    }
    bool ftp_connected() override { return true; }
    DomainError ftp_info(char* folder, int length) override {
        std::snprintf(folder, size_t(length), "/");
        return kNoError;
    }
    DomainError ftp_pwd(char* folder, int length) override { return ftp_info(folder, length); }
    DomainError ftp_list(CodedFFnameList*) override { return kNoError; }
    DomainError ftp_check_disconnected(bool*) override { return kNoError; }
    int opens = 0;

private:
    DomainError mWarning;
};

TEST_F(SessionConnect, SecurityWarningsLetTheUserGoOnOrDisconnect) {
    struct Case {
        DomainError warning;
        size_t button; // 0 Disconnect, 1 Ignore
        const char* text;
    };
    const Case cases[] = {
        {kPasswordInClearError, 1, "in the clear"},
        {kPasswordInClearError, 0, "in the clear"},
        {kFTPDataProtectionRefusedError, 1, "does not support encryption"},
        {kFTPDataProtectionRefusedError, 0, "does not support encryption"},
    };
    int index = 140;
    for (const Case& c : cases) {
        SetProtocolObjectFactory([&c](TransferWindow*) -> GFTP* { return new WarningLogin(c.warning); });
        TransferWindow* w = NewWindow(index++, SInt32(LegacyAuthMethod::TLS));
        mAlerts->AnswerNext(c.button);
        const size_t alertsBefore = mAlerts->Alerts().size();
        ASSERT_EQ(Command(CMD_REFRESH, w, Location("ftps://u:pw@ftp.example.org/")), noErr);
        if (c.button == 1) {
            ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
            // Past the clear-text warning the login goes on; a refused protection is a finished login.
            EXPECT_EQ(static_cast<WarningLogin*>(w->connection.gftp)->opens,
                      c.warning == kPasswordInClearError ? 2 : 1);
            EXPECT_EQ(w->connection.encrypt, c.warning == kPasswordInClearError ? 1 : 0);
        } else {
            ASSERT_TRUE(RunUntil([&] { return !w->in_use; }, 5s)) << quarn_state_name(w->quarn_state);
        }
        ASSERT_EQ(mAlerts->Alerts().size(), alertsBefore + 1);
        EXPECT_NE(mAlerts->Alerts().back().content.message.find(c.text), std::string::npos)
            << mAlerts->Alerts().back().content.message;
    }
    // The warning is on unless the user turned it off.
    EXPECT_TRUE(WarnInsecurePassword.Get());
}

class KeepAliveCount : public StepTrace::Sink {
public:
    void StepChanged(const char* machine, const std::string& line) override {
        if (std::string(machine) == "quarn_state" && line.rfind("[IDLE] -> [TICKLING]", 0) == 0)
            ++count;
    }
    int count = 0;
};

// IDLE: a keep-alive every 3300 ticks; without TickleServer the window disconnects 18000 ticks
// after its last activity other than the keep-alives, with it it stays.
TEST_F(SessionConnect, IdleWindowsKeepAliveAndDisconnectAfterFiveMinutesUnlessTold) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-idle");
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    int index = 150;
    for (const bool tickle : {false, true}) {
        ScopedPreference<bool> tickleServer(TickleServer, tickle);
        TestTicks ticks(100000);
        TransferWindow* w = NewWindow(index++);
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        KeepAliveCount keepAlives;
        StepTrace::SetSink(&keepAlives);
        for (UInt32 elapsed = 0; elapsed < 18000 + 300; elapsed += 300) {
            ticks.Advance(300);
            PollTransferWindow(w);
            RunUntil([w] { return w->quarn_state == IDLE || w->quarn_state == IDLE_DISC; }, 5s);
            if (w->quarn_state == IDLE_DISC) {
                EXPECT_FALSE(tickle);
                EXPECT_GE(elapsed + 300, 18000u);
                break;
            }
        }
        StepTrace::SetSink(nullptr);
        if (tickle) {
            EXPECT_EQ(w->quarn_state, IDLE);
            EXPECT_NE(w->connection.gftp, nullptr);
        } else {
            EXPECT_EQ(w->quarn_state, IDLE_DISC);
        }
        // One keep-alive every 3300 ticks.
        EXPECT_EQ(keepAlives.count, 5);
    }
}

// The connect sheet's answer: a password given is used, anonymous FTP connects at once, SFTP without a
// password too (ssh asks), a ticket login never keeps a password, and a location that needs a
// password and has none in the keyring asks for it first.
TEST_F(SessionConnect, TheConnectSheetsAnswerStartsTheConnection) {
    SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new FTP; });
    ScopedEnvironment noKeyring({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    struct Case {
        const char* url; // the location, with the host as typed
        const char* typedHost;
        const char* host;
        short state;
        const char* password;
    };
    const Case cases[] = {
        {"ftp://u:pw@h/", "ftp.example.org", "ftp.example.org", CONNECTING, "pw"},
        {"ftp://anonymous@h/", "h.example.org", "h.example.org", CONNECTING, ""},
        {"sftp://u@h/", "h.example.org", "h.example.org", CONNECTING, ""},
        {"ftps://u:pw@h/;auth=gssapi", "h.example.org", "h.example.org", CONNECTING, ""},
        {"ftp://u@h/", "h.example.org", "h.example.org", CONNECTING_ASK_PASS_FIRST, ""},
    };
    int index = 160;
    for (const Case& c : cases) {
        TransferWindow* w = NewWindow(index++);
        mInterface->calls.clear();
        const RemoteItemSpecPtr parsed = RemoteItemSpec::TryCreateFromURL(
            c.url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        ASSERT_TRUE(parsed) << c.url;
        const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(
            parsed->GetProtocol(), c.typedHost, parsed->GetPort(), parsed->GetUser(), parsed->GetPassword(),
            parsed->GetPath(), parsed->GetSecurityOptions());
        int connected = 0;
        do_connect_cont(
            w, boost::make_shared<ItemAccessSpec>(location, SessionOptions()),
            [&](ItemAccessSpecConstPtr) { ++connected; }, [] { FAIL(); });
        EXPECT_EQ(connected, 1) << c.url;
        EXPECT_STREQ(w->connection.hostname, c.host) << c.url;
        EXPECT_EQ(w->quarn_state, c.state) << c.url;
        EXPECT_STREQ(w->connection.password, c.password) << c.url;
        EXPECT_NE(w->connection.gftp, nullptr);
        EXPECT_EQ(Kinds().size(), c.state == CONNECTING_ASK_PASS_FIRST ? 1u : 0u) << c.url;
        w->quarn_state = NOT_CONNECTED;
        do_disconnect(w, 1, 0, false);
    }
    // A cancelled sheet changes nothing.
    TransferWindow* w = NewWindow(index++);
    int cancelled = 0;
    do_connect_cont(
        w, ItemAccessSpecConstOptionalPtr(), [](ItemAccessSpecConstPtr) { FAIL(); }, [&] { ++cancelled; });
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(w->quarn_state, NOT_CONNECTED);
    EXPECT_EQ(w->connection.gftp, nullptr);
}

} // namespace
