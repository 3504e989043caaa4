// The traced steps of the FTP engine (Protocols/FTPSteps.h) on a real login and retrieval: the
// exact path that each machine takes, in order.
#include "tests/Protocols/FTPTestSupport.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "Protocols/CodedFFnameList.h"
#include "Protocols/StepMachine.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

// The changes of one machine (path) and of a sub-machine that it runs (sub_path), their line
// numbers left out so that an edit elsewhere in a file does not move them:
// "[OLD] -> [NEW] (File.cpp)".
class MachinePath : public StepTrace::Sink {
public:
    explicit MachinePath(std::string machine, std::string sub_machine = "")
        : mMachine(std::move(machine)), mSubMachine(std::move(sub_machine)) {
        StepTrace::SetSink(this);
    }
    ~MachinePath() override { StepTrace::SetSink(nullptr); }

    void StepChanged(const char* machine, const std::string& line) override {
        const std::string change = std::regex_replace(line, std::regex(":[0-9]+\\)$"), ")");
        if (mMachine == machine)
            path.push_back(change);
        else if (!mSubMachine.empty() && mSubMachine == machine)
            sub_path.push_back(change);
    }

    std::vector<std::string> path, sub_path;

private:
    std::string mMachine, mSubMachine;
};

} // namespace

// A TLS login and a retrieval from vsftpd. Over TLS the retrieval reads its final reply only after
// the data's end, so its path does not depend on which of the two the server's bytes bring first.
TEST(FTPSteps, ALoginAndARetrievalTakeTheirPathsStepByStep) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-steps");
    const std::string contents(200 * 1024 + 7, 'q');
    TestSupport::WriteWholeFile(root + "/data.bin", contents);
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    TrustTestCertificate(certificate);
    Vsftpd server(
        root, "vsftpd-tls.py",
        {certificate, key, "require_ssl_reuse=YES", "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES"});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;

    std::vector<std::string> open_path, login;
    {
        MachinePath open("ftp.open", "ftp.user");
        ASSERT_EQ(OpenAnonymous(engine, server.Port(), LegacyAuthMethod::TLS), kNoError)
            << engine.ftp.reply_text;
        open_path = open.path;
        login = open.sub_path;
    }
    // The login is ftp_user's machine, run at User; the fixture's vsftpd logs the anonymous user
    // in on USER alone (230).
    const std::vector<std::string> expectedOpen = {
        "[Start] -> [WaitConnect] (FTPLogin.cpp)", "[WaitConnect] -> [Greeting] (FTPLogin.cpp)",
        "[Greeting] -> [Security] (FTPLogin.cpp)", "[Security] -> [AuthTLS] (FTPLogin.cpp)",
        "[AuthTLS] -> [User] (FTPLogin.cpp)",      "[User] -> [PBSZ] (FTPLogin.cpp)",
        "[PBSZ] -> [PROT] (FTPLogin.cpp)",         "[PROT] -> [Start] (GFTP.h)",
    };
    EXPECT_EQ(open_path, expectedOpen);
    const std::vector<std::string> expectedLogin = {
        "[Start] -> [UserReply] (FTPLogin.cpp)",
        "[UserReply] -> [Start] (GFTP.h)",
    };
    EXPECT_EQ(login, expectedLogin);

    MachinePath retrieve("ftp.retrieve");
    std::string got;
    char buffer[16384];
    RetrieveRequest request;
    request.path = "data.bin";
    request.buffer = buffer;
    request.room = sizeof buffer;
    ASSERT_EQ(engine.Run([&] {
        RetrieveResult told;
        const DomainError result = engine.ftp.ftp_retrieve(request, &told);
        got.append(buffer, size_t(told.count));
        return result;
    }),
              kNoError)
        << engine.ftp.reply_text;
    EXPECT_TRUE(got == contents);
    const std::vector<std::string> expectedRetrieve = {
        "[Start] -> [Modtime] (FTPTransfer.cpp)",
        "[Modtime] -> [Size] (FTPTransfer.cpp)",
        // The data connection was asked for with MDTM and SIZE.
        "[Size] -> [SetUp] (FTPTransfer.cpp)",
        // The stages that every data command shares (FTP::data_command_stage).
        "[SetUp] -> [Send] (FTPSteps.h)",
        "[Send] -> [Reply] (FTPSteps.h)",
        "[Reply] -> [Connected] (FTPTransfer.cpp)",
        "[Connected] -> [Data] (FTPTransfer.cpp)",
        "[Data] -> [Final] (FTPTransfer.cpp)",
        "[Final] -> [Start] (GFTP.h)",
    };
    EXPECT_EQ(retrieve.path, expectedRetrieve);
}

// A listing and an upload to vsftpd run the stages that every data command shares (SetUp, Send,
// Reply, Connected), each under its own machine's name, between the steps of its own.
TEST(FTPSteps, AListingAndAnUploadTakeTheSharedDataCommandStagesUnderTheirOwnNames) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-steps-data");
    TestSupport::WriteWholeFile(root + "/listed.txt", "listed\n");
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(OpenAnonymous(engine, server.Port()), kNoError) << engine.ftp.reply_text;

    MachinePath list("ftp.list");
    CodedFFnameList listed;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&listed); }), kNoError) << engine.ftp.reply_text;
    const std::vector<std::string> expectedList = {
        "[Start] -> [Command] (FTPTransfer.cpp)",
        "[Command] -> [Choose] (FTPTransfer.cpp)",
        "[Choose] -> [SetUp] (FTPTransfer.cpp)",
        "[SetUp] -> [Send] (FTPSteps.h)",
        "[Send] -> [Reply] (FTPSteps.h)",
        "[Reply] -> [Connected] (FTPTransfer.cpp)",
        "[Connected] -> [Read] (FTPTransfer.cpp)",
        "[Read] -> [Final] (FTPTransfer.cpp)",
        "[Final] -> [Start] (GFTP.h)",
    };
    EXPECT_EQ(list.path, expectedList);

    MachinePath store("ftp.store_setup");
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "sent.bin", false, false, 5, &offset), kNoError) << engine.ftp.reply_text;
    const std::vector<std::string> expectedStore = {
        "[Start] -> [Command] (FTPStore.cpp)", "[Command] -> [Prepare] (FTPStore.cpp)",
        "[Prepare] -> [SetUp] (FTPStore.cpp)", "[SetUp] -> [Send] (FTPSteps.h)",
        "[Send] -> [Reply] (FTPSteps.h)",      "[Reply] -> [Connected] (FTPStore.cpp)",
        "[Connected] -> [Start] (GFTP.h)",
    };
    EXPECT_EQ(store.path, expectedStore);
    Stored stored;
    EXPECT_EQ(Store(
                  engine, 5, [](char* out, size_t count) { std::memset(out, 's', count); }, &stored),
              kNoError)
        << engine.ftp.reply_text;
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/sent.bin"), "sssss");
}
