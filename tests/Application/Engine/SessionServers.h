// The tests' own servers as a session's tests run them: each kind of server (vsftpd plain, with
// TLS 1.3 explicit or implicit, proftpd, pure-ftpd, OpenSSH's sshd) serving a folder, the location a
// window opens on it, and a fixture that gives commands as the windows give them and lets the
// detached connections of the servers finish before the engine's hooks are restored.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/AcceptedCertificates.h"
#include "Application/Engine/ChildProcessRelay.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/RunLoop.h"
#include "Protocols/FTP.h"
#include "Protocols/sftpobj.h"
#include "Transports/CTask.h"
#include "Utilities/CFHolders.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Keychain.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/PreferenceStorages.h"
#include "tests/Application/Engine/SessionTestBase.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/SSHServer.h"

// The names of a command on one item: name, of the kind code (kCodedFile, kCodedFolder).
inline CodedFFnameList NamesOf(const char* name, SInt16 code) {
    CodedFFnameList names;
    CodedFFname item;
    std::snprintf(item.name, sizeof item.name, "%s", name);
    item.code = code;
    names.Append(item);
    return names;
}

// TwistedDroppingAhead: Twisted's server made to lose the commands that come behind the first of
// a read, as servers that mishandle commands sent ahead do.
enum class Kind {
    Vsftpd,
    VsftpdExplicitTLS13,
    VsftpdImplicitTLS,
    Proftpd,
    PureFtpd,
    Twisted,
    TwistedDroppingAhead,
    SFTP
};

// Twisted's time-out of a passive data connection that is never used, short here, so that a late
// reply of one shows within a test.
inline constexpr double kTwistedDataTimeout = 2;

struct ServerCase {
    const char* name;
    Kind kind;
};

inline void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.name;
}

// A server of a case, serving root; the location a window opens on it. Skip() says why the case
// cannot run here.
class Server {
public:
    // sshOptions: the SFTP server's, for the questions its ssh asks. vsftpdSettings: "name=value"
    // settings of a vsftpd's that win over the fixture's own.
    Server(Kind kind, const std::string& root, bool trustCertificate = true,
           const SSHServer::Options& sshOptions = SSHServer::Options(),
           const std::vector<std::string>& vsftpdSettings = {})
        : mKind(kind) {
        switch (kind) {
        case Kind::Proftpd:
            mProftpd = std::make_unique<FTPTest::Proftpd>(root);
            if (mProftpd->Missing())
                mSkip = "proftpd is not installed (scripts/install-deps unpacks it)";
            return;
        case Kind::PureFtpd:
            mPureFtpd = std::make_unique<FTPTest::PureFtpd>(root);
            if (mPureFtpd->Missing())
                mSkip =
                    "pure-ftpd cannot run here (it is installed by scripts/install-deps, and runs as root)";
            return;
        case Kind::Twisted:
        case Kind::TwistedDroppingAhead:
            mTwisted = std::make_unique<FTPTest::TwistedFtp>(root, kTwistedDataTimeout,
                                                             kind == Kind::TwistedDroppingAhead);
            if (mTwisted->Missing())
                mSkip = "Twisted is not installed (scripts/install-deps installs python3-twisted)";
            return;
        case Kind::SFTP:
            mSSH = std::make_unique<SSHServer>(sshOptions);
            mSSHPassword = sshOptions.password;
            mSkip = mSSH->Problem();
            return;
        default:
            break;
        }
        std::vector<std::string> arguments;
        std::string fixture = "vsftpd-writable.py";
        if (kind != Kind::Vsftpd) {
            if (kind == Kind::VsftpdImplicitTLS && !FTPTest::MayListenOn(FTPTest::kImplicitTLSPort)) {
                mSkip = "implicit TLS is spoken on port 990 only, which this user may not listen on";
                return;
            }
            std::string key;
            if (!FTPTest::MakeTestCertificate(&mCertificate, &key)) {
                mSkip = "openssl could not make the test certificate";
                return;
            }
            if (trustCertificate)
                FTPTest::TrustTestCertificate(mCertificate);
            fixture = "vsftpd-tls.py";
            arguments = {mCertificate, key, "require_ssl_reuse=YES", "force_anon_logins_ssl=YES",
                         "force_anon_data_ssl=YES"};
            if (kind == Kind::VsftpdExplicitTLS13)
                arguments.push_back("tls_version=1.3");
            else {
                arguments.push_back("implicit_ssl=YES");
                arguments.push_back("listen_port=" + std::to_string(FTPTest::kImplicitTLSPort));
            }
        }
        arguments.insert(arguments.end(), vsftpdSettings.begin(), vsftpdSettings.end());
        if (geteuid() != 0 && std::find(arguments.begin(), arguments.end(),
                                        std::string(FTPTest::kVsftpdPasswordLogin)) != arguments.end()) {
            mSkip = "vsftpd's password logins need root, to give it a password file of its own";
            return;
        }
        mVsftpd = std::make_unique<FTPTest::Vsftpd>(root, fixture, arguments);
        if (mVsftpd->Missing())
            mSkip = "vsftpd is not installed";
        else if (mVsftpd->PortTaken())
            mSkip = "another program listens on the implicit-TLS port 990";
    }

    const std::string& Skip() const { return mSkip; }
    UInt16 Port() const {
        return mProftpd    ? mProftpd->Port()
               : mPureFtpd ? mPureFtpd->Port()
               : mTwisted  ? mTwisted->Port()
               : mSSH      ? mSSH->Port()
               : mVsftpd   ? mVsftpd->Port()
                           : 0;
    }
    std::string Problem() const {
        return mProftpd    ? mProftpd->Problem()
               : mPureFtpd ? mPureFtpd->Problem()
               : mTwisted  ? mTwisted->Problem()
               : mVsftpd   ? mVsftpd->Problem()
                           : mSkip;
    }
    std::string User() const {
        return mProftpd    ? mProftpd->User()
               : mPureFtpd ? mPureFtpd->User()
               : mTwisted  ? mTwisted->User()
               : mSSH      ? mSSH->User()
               : mVsftpd   ? mVsftpd->User()
                           : "";
    }
    std::string Password() const {
        return mProftpd    ? mProftpd->Password()
               : mPureFtpd ? mPureFtpd->Password()
               : mTwisted  ? mTwisted->Password()
               : mVsftpd   ? mVsftpd->Password()
                           : mSSHPassword;
    }
    const SSHServer* SSH() const { return mSSH.get(); }
    const std::string& CertificateFile() const { return mCertificate; }

    // The location of the server's login folder (or of a path relative to it, a folder's ending in
    // "/"), with the password or without it.
    RemoteItemSpecPtr Location(bool withPassword = true, const std::string& host = "127.0.0.1",
                               const std::string& path = "") const {
        const IProtocol& protocol = mKind == Kind::SFTP ? IProtocol::SFTP
                                    : Secure()          ? IProtocol::FTPS
                                                        : IProtocol::FTP;
        boost::optional<std::string> password;
        if (withPassword && !Password().empty())
            password = Password();
        SecurityOptionsOptionalPtr options;
        if (Secure())
            options =
                boost::make_shared<SecurityOptions>(SecurityOptions::auth_TLS, SecurityOptions::prot_Private);
        return boost::make_shared<RemoteItemSpec>(protocol, host, Port(), User(), password, path, options);
    }
    bool Secure() const { return mKind == Kind::VsftpdExplicitTLS13 || mKind == Kind::VsftpdImplicitTLS; }
    SInt32 AuthCode() const {
        return SInt32(mKind == Kind::SFTP ? LegacyAuthMethod::SSH
                      : Secure()          ? LegacyAuthMethod::TLS
                                          : LegacyAuthMethod::None);
    }

private:
    Kind mKind;
    std::string mSkip, mCertificate, mSSHPassword;
    std::unique_ptr<FTPTest::Vsftpd> mVsftpd;
    std::unique_ptr<FTPTest::Proftpd> mProftpd;
    std::unique_ptr<FTPTest::PureFtpd> mPureFtpd;
    std::unique_ptr<FTPTest::TwistedFtp> mTwisted;
    std::unique_ptr<SSHServer> mSSH;
};

// The password of the server's FTP login into the keyring, for 127.0.0.1 and its port, as the
// connect sheet's "Add to keychain" and the shortcut editor store it; false when it was refused.
inline bool StoreKeyringPassword(const Server& server, const std::string& password) {
    return bool(Utilities::KeychainItemRef::AddInternetPassword(
        Utilities::KeychainItemRef::DefaultKeychain(), "127.0.0.1", server.User(), "", server.Port(),
        IProtocol::FTP.GetKeychainProtocol(), MakeFourCharCode("dflt"), password, true));
}

// The server kind's name in traces and notes.
inline const char* KindLabel(Kind kind) {
    switch (kind) {
    case Kind::Vsftpd:
        return "vsftpd";
    case Kind::VsftpdExplicitTLS13:
        return "vsftpd PROT P";
    case Kind::VsftpdImplicitTLS:
        return "vsftpd implicit TLS";
    case Kind::Proftpd:
        return "proftpd";
    case Kind::PureFtpd:
        return "pure-ftpd";
    case Kind::Twisted:
        return "Twisted";
    case Kind::TwistedDroppingAhead:
        return "Twisted dropping commands sent ahead";
    case Kind::SFTP:
        return "sftp";
    }
    return "";
}

// Whether the server of the kind can run here; when it cannot, the reason is printed.
inline bool Runs(const Server& server, Kind kind) {
    if (server.Skip().empty())
        return true;
    std::printf("%s skipped: %s\n", KindLabel(kind), server.Skip().c_str());
    return false;
}

// The body, body(kind, server), once for each of the kinds whose server can run here, under the
// kind's trace, with the server that make(kind) starts: a kind whose server cannot run is passed
// over with the reason printed, and one that should run but did not start fails the test. A fatal
// failure ends the loop, as it would end a loop written out in the test.
template <class Body>
void ForEachServer(std::initializer_list<Kind> kinds, const std::function<Server(Kind)>& make,
                   const Body& body) {
    for (const Kind kind : kinds) {
        SCOPED_TRACE(KindLabel(kind));
        const Server server = make(kind);
        if (!Runs(server, kind))
            continue;
        ASSERT_NE(server.Port(), 0) << server.Problem();
        body(kind, server);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// The same with each kind's server serving root.
template <class Body>
void ForEachServer(std::initializer_list<Kind> kinds, const std::string& root, const Body& body) {
    ForEachServer(
        kinds, [&root](Kind kind) { return Server(kind, root); }, body);
}

class ServerSessionTestBase : public SessionTestBase {
protected:
    void SetUp() override {
        SessionTestBase::SetUp();
        SetProtocolTeardownScheduler(
            [this](std::function<void()> check) { mChecks.push_back(std::move(check)); });
        forget_accepted_certificates();
        ForgetTrustedCertificates();
    }
    void TearDown() override {
        for (TransferWindow* w : mOpened) {
            if (w->connection.gftp)
                do_disconnect(w, 0, 0, false);
        }
        // Each detached object sends QUIT and ends once it is answered (or 30 seconds of ticks).
        for (int round = 0; !mChecks.empty() && round < 400; ++round) {
            Platform::RunLoop::Current().RunUntil([] { return false; }, std::chrono::milliseconds(10));
            std::vector<std::function<void()>> due;
            due.swap(mChecks);
            for (const std::function<void()>& check : due)
                check();
        }
        SetChildDiedHandler(nullptr);
        forget_accepted_certificates();
        ForgetTrustedCertificates();
        SessionTestBase::TearDown();
    }

    // The certificates an earlier test chose to always trust, whose ports a later server may have.
    static void ForgetTrustedCertificates() {
        CFPreferencesSetAppValue(Utilities::MakeCFString(kTrustedCertificatesKey).get(), nullptr,
                                 Utilities::MakeCFString(kApplicationID).get());
        CFPreferencesAppSynchronize(Utilities::MakeCFString(kApplicationID).get());
    }

    // A command as the window gives it, for the location.
    OSStatus Command(int cmd, TransferWindow* w, const RemoteItemSpecPtr& location,
                     CodedFFnameList* names = nullptr, UInt64 flags = 0) {
        ItemAccessSpecConstOptionalPtr item = boost::make_shared<ItemAccessSpec>(location, SessionOptions());
        TransferWindow* chosen = nullptr;
        return do_command(CommandRequest(cmd, w).WithItem(item).WithNames(names).WithFlags(flags), &chosen);
    }

    bool RunUntilIdle(TransferWindow* w, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return Platform::RunLoop::Current().RunUntil(
            [w] { return w->quarn_state == IDLE && !w->command.request.cmd && w->location.file_list_valid; },
            limit);
    }
    bool RunUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return Platform::RunLoop::Current().RunUntil(condition, limit);
    }

    // SFTP connections run the test server's own ssh.
    void UseSSHOf(const Server& server) { UseSSHProgram(server.SSH()->SSHProgram()); }
    // SFTP connections run the program in place of ssh.
    void UseSSHProgram(const std::string& ssh) {
        ASSERT_FALSE(UseBundleWithSSHAuxiliaries(QUARN_ASKPASS_RELAY).empty());
        InstallChildProcessRelay();
        SetProtocolObjectFactory([ssh](TransferWindow* w) -> GFTP* {
            if (w->connection.auth_code != SInt32(LegacyAuthMethod::SSH))
                return new FTP;
            auto* sftp = new SFTP;
            sftp->ssh_path = ssh;
            return sftp;
        });
    }

    // No command runs and the window rests, connected or not.
    static bool Resting(const TransferWindow* w) {
        return (w->quarn_state == IDLE || w->quarn_state == IDLE_DISC) && !w->command.request.cmd;
    }

    // The folder the server serves to the session: root, or for an SSH server its own root, whose
    // connections then run its ssh.
    std::string ServedFolder(const Server& server, const std::string& root) {
        const std::string served = server.SSH() ? server.SSH()->Root() : root;
        EXPECT_TRUE(TestSupport::InsideTestHome(served));
        if (server.SSH())
            UseSSHOf(server);
        return served;
    }

    static RemoteItemSpecPtr Location(const std::string& url) {
        return RemoteItemSpec::TryCreateFromURL(url, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                                SecurityOptionsOptionalPtr(), {});
    }

    std::vector<std::function<void()>> mChecks;
};
