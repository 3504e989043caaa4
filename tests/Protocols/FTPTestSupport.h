// What the FTP engine's tests share: the engine driven on the run loop as a window drives it, a
// scripted server on a thread of its own that records the commands it receives, and the real
// servers that their fixtures start (a vsftpd with a writable folder, a proftpd, a pure-ftpd,
// Twisted's).
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "tests/Transports/StreamTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

// With AddressSanitizer, the bytes that the program's live allocations hold (null without it).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace FTPTest {

constexpr SInt64 kMebibyte = 1 << 20;

// A field of /proc/self/status in KiB (VmRSS: resident now; VmHWM: the peak since the peak was
// last reset).
inline long MemoryKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// The growth of the memory that the process holds over a stretch of work, the peak of it: the
// resident memory's peak over what was resident at the start (VmHWM, reset at the start). With
// AddressSanitizer, whose quarantine keeps freed memory resident (up to 256 MiB), the bound is on
// the live allocations instead, sampled at each Sample() (between the engine's calls).
// The bound on the resident memory's growth also with AddressSanitizer's quarantine: well below
// the gibibyte that a transfer held in memory would take.
constexpr double kResidentBoundMiB = 768;

class PeakMemory {
public:
    PeakMemory() : mResidentStart(MemoryKiB("VmRSS")), mLiveStart(Live()), mLivePeak(mLiveStart) {
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    void Sample() { mLivePeak = std::max(mLivePeak, Live()); }
    double ResidentGrowthMiB() const { return double(MemoryKiB("VmHWM") - mResidentStart) / 1024; }
    // What the bound is on.
    double GrowthMiB() const {
        return __sanitizer_get_current_allocated_bytes ? double(mLivePeak - mLiveStart) / kMebibyte
                                                       : ResidentGrowthMiB();
    }
    std::string Text() const {
        char text[128];
        std::snprintf(text, sizeof text,
                      "peak resident memory growth %.1f MiB, peak live allocation growth %.1f MiB",
                      ResidentGrowthMiB(), double(mLivePeak - mLiveStart) / kMebibyte);
        return text;
    }

private:
    static SInt64 Live() {
        return __sanitizer_get_current_allocated_bytes ? SInt64(__sanitizer_get_current_allocated_bytes())
                                                       : 0;
    }

    long mResidentStart;
    SInt64 mLiveStart, mLivePeak;
};

// A file of size bytes whose last mebibyte (or all of it, when smaller) is random and the rest a
// hole, so that a copy that lost or repeated bytes anywhere shows at its end.
inline void MakeFile(const std::string& path, SInt64 size) {
    ASSERT_TRUE(TestSupport::InsideTestHome(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    const SInt64 tail = std::min(size, kMebibyte);
    std::mt19937_64 generator(uint64_t(size) ^ 20261217);
    std::vector<uint64_t> random(size_t(tail + 7) / 8);
    for (uint64_t& word : random)
        word = generator();
    ASSERT_EQ(pwrite(fd, random.data(), size_t(tail), off_t(size - tail)), ssize_t(tail));
    ::close(fd);
}

using namespace std::chrono_literals;

// A result that no operation gives: the operation was still pending when time ran out.
constexpr DomainError kStillPending{99, 99};

// One engine and its window's side: the callbacks wake the driver, as they wake a window.
class Engine {
public:
    Engine() { ftp.set_callbacks(&Ready, &At, &Waiting, reinterpret_cast<long>(this)); }

    // Calls the operation whenever it asks to be called again, until it ends (its result) or the
    // limit passes (kStillPending). The limit is generous: a login over TLS or an abort can take
    // many seconds on a busy machine.
    DomainError Run(const std::function<DomainError()>& operation, std::chrono::milliseconds limit = 60s) {
        DomainError result = kPending;
        calls = 0;
        mWake = true;
        const bool ended = StreamTest::RunUntil(
            [&] {
                if (watch)
                    watch();
                while (mWake) {
                    mWake = false;
                    const int waitingBefore = waiting;
                    ++calls;
                    result = operation();
                    if (!result.IsPending())
                        return true;
                    // Pending without asking to wait: called again at once.
                    if (waiting == waitingBefore)
                        mWake = true;
                }
                return false;
            },
            limit);
        return ended ? result : kStillPending;
    }

    DomainError Connect(uint16_t port, boost::optional<Utilities::TextWindowRef>* messages = nullptr) {
        return Run([&] { return ftp.open_control_connection("127.0.0.1", port, messages); });
    }

    // ftp_resolve, ftp_open and ftp_info for a login as the session engine makes it (user "": the
    // anonymous one), without security or with TLS for the data too.
    DomainError Open(uint16_t port, LegacyAuthMethod auth_type = LegacyAuthMethod::None,
                     const std::string& user = "", const std::string& password = "") {
        if (const DomainError result =
                Run([&] { return ftp.ftp_resolve("127.0.0.1", auth_type, 1, nullptr); }))
            return result;
        std::vector<char> secret(password.begin(), password.end());
        secret.push_back('\0');
        if (const DomainError result = Run([&] {
                return ftp.ftp_open("127.0.0.1", port, user.c_str(), secret.data(), auth_type,
                                    auth_type == LegacyAuthMethod::TLS, true);
            }))
            return result;
        char folder[1024];
        return Run([&] { return ftp.ftp_info(folder, sizeof folder); });
    }

    FTP ftp;
    // When set, a wake-up asked for at a later tick moves these ticks there and comes at once: the
    // engine's time passes as far as it waits, and no further.
    TestTicks* jump_clock = nullptr;
    // Called at each pass of the loop while Run waits: a test's look at its server's side (a
    // command that came, a data connection that ended), whose thread wakes the loop when it
    // changes. The operation itself runs only when the engine asks, which may be before the
    // server's thread has seen what the test waits for.
    std::function<void()> watch;
    int waiting = 0;
    int calls = 0; // how often Run called its last operation

private:
    static Engine& Of(long refcon) { return *reinterpret_cast<Engine*>(refcon); }
    static void Ready(GFTP*, long refcon) { Of(refcon).mWake = true; }
    // A wake at a tick already reached comes at once; a later one never comes.
    static void At(GFTP*, UInt32 tick, long refcon) {
        if (Of(refcon).jump_clock && TicksBetween(TickCount(), tick) < 0x80000000u)
            Of(refcon).jump_clock->Set(tick);
        if (TicksBetween(tick, TickCount()) < 0x80000000u)
            Of(refcon).mWake = true;
    }
    static void Waiting(GFTP*, long refcon) { ++Of(refcon).waiting; }

    bool mWake = false;
};

// The reply to PASV that names port of 127.0.0.1.
inline std::string PassiveReply(uint16_t port) {
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," +
           std::to_string(port & 0xFF) + ")\r\n";
}

// The server's side of one control connection, played from a script: it sends the greeting,
// then for each step reads one command line (kept, without its CR LF) and sends the step's reply.
// A step's reply kClose ends the connection there, and a reply that ends with kClose ends it
// right after the bytes before it; kSilent answers nothing and waits until the test calls Hangup
// or the client closes. A reply holding kHold sends its bytes before it at once and the rest once
// the test calls Release (a final reply that comes after what the test waits for); each call
// releases one held reply, the first still held or the next to come.
class ScriptedServer {
public:
    static constexpr const char* kClose = "<close>";
    static constexpr const char* kSilent = "<silent>";
    static constexpr const char* kHold = "<hold>";

    ScriptedServer(std::string greeting, std::vector<std::string> replies)
        : mPeer([this, greeting, replies](int socket) { Serve(socket, greeting, replies); }) {}
    ~ScriptedServer() { Hangup(); }

    uint16_t Port() const { return mPeer.Port(); }
    std::vector<std::string> Commands() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCommands;
    }
    // Runs the loop until the server has received count commands.
    bool WaitForCommands(size_t count) {
        return StreamTest::RunUntil([&] { return Commands().size() >= count; });
    }
    // Ends a silent wait: the server closes the connection.
    void Hangup() { mHangup = true; }
    // Sends the rest of a held reply.
    void Release() { ++mReleases; }

private:
    void Serve(int socket, const std::string& greeting, const std::vector<std::string>& replies) {
        StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(greeting.data()), greeting.size());
        std::string pending;
        for (const std::string& reply : replies) {
            std::string line;
            if (!ReadLine(socket, pending, line))
                return;
            Record(line);
            const std::string close(kClose);
            if (reply.size() >= close.size() &&
                reply.compare(reply.size() - close.size(), close.size(), close) == 0) {
                StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(reply.data()),
                                    reply.size() - close.size());
                return;
            }
            if (reply == kSilent) {
                // Wait for the test or the client, never answering.
                while (!mHangup) {
                    pollfd entry{socket, POLLIN, 0};
                    if (poll(&entry, 1, 20) > 0) {
                        char byte;
                        if (recv(socket, &byte, 1, MSG_PEEK) <= 0)
                            return;
                    }
                }
                return;
            }
            const std::string::size_type hold = reply.find(kHold);
            if (hold != std::string::npos) {
                StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(reply.data()), hold);
                ++mHolds;
                while (mReleases < mHolds && !mHangup)
                    poll(nullptr, 0, 20);
                const std::string rest = reply.substr(hold + std::strlen(kHold));
                StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
                continue;
            }
            StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        }
        // The script is over: keep the connection until the client closes it.
        std::string rest;
        while (!mHangup && ReadLine(socket, pending, rest))
            Record(rest);
    }

    // Keeps the command and wakes the loop, so that a test waiting for it sees it at once.
    void Record(const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCommands.push_back(line);
        }
        mLoop.Post([] {});
    }

    bool ReadLine(int socket, std::string& pending, std::string& line) {
        for (;;) {
            const std::string::size_type end = pending.find("\r\n");
            if (end != std::string::npos) {
                line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return true;
            }
            pollfd entry{socket, POLLIN, 0};
            if (poll(&entry, 1, 20) == 0) {
                if (mHangup)
                    return false;
                continue;
            }
            char chunk[4096];
            const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            pending.append(chunk, size_t(got));
        }
    }

    Platform::RunLoop& mLoop = StreamTest::Loop();
    mutable std::mutex mMutex;
    std::vector<std::string> mCommands;
    std::atomic<bool> mHangup{false};
    std::atomic<int> mReleases{0};
    int mHolds = 0; // the held replies met so far (the server's thread only)
    StreamTest::ThreadPeer mPeer;
};

// A test server that a fixture of scripts/fixtures starts (run with python3 and the arguments, the
// first of them the folder it serves, which must be inside the test home, else the test fails and
// nothing starts):
// the fixture writes the server's port, and for some servers more words, as one line once the
// server answers, and stops it when its input ends, which this does as it ends. Port() is 0 when
// it did not start (Problem() says why; Missing() when the server is not installed, PortTaken()
// when the fixed port it was given is another program's).
class FixtureServer {
public:
    FixtureServer(const std::string& fixture, const std::vector<std::string>& arguments);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    uint16_t Port() const { return mPort; }
    bool Missing() const { return mMissing; }
    bool PortTaken() const { return mPortTaken; }
    const std::string& Problem() const { return mProblem; }

protected:
    // The words after the port.
    const std::vector<std::string>& Details() const { return mDetails; }

private:
    pid_t mFixture = -1;
    int mInput = -1;
    uint16_t mPort = 0;
    std::vector<std::string> mDetails;
    bool mMissing = false;
    bool mPortTaken = false;
    std::string mProblem;
};

// A vsftpd serving a folder of the test's own to anonymous logins with write rights, from
// scripts/fixtures/vsftpd-writable.py, or as another fixture of that folder starts it (given the
// root and then arguments). With kVsftpdPasswordLogin among the arguments it serves the user
// running the tests instead, with a password made for the run (User(), Password(); root only).
class Vsftpd : public FixtureServer {
public:
    // arguments: for vsftpd-writable.py, "name=value" lines of vsftpd's configuration that replace
    // the fixture's own; for vsftpd-tls.py, the certificate and key files and then such lines.
    explicit Vsftpd(const std::string& root, const std::string& fixture = "vsftpd-writable.py",
                    const std::vector<std::string>& arguments = {});

    // Empty for anonymous logins.
    std::string User() const { return Details().size() == 2 ? Details()[0] : ""; }
    std::string Password() const { return Details().size() == 2 ? Details()[1] : ""; }
};
constexpr const char* kVsftpdPasswordLogin = "password_login=YES";

// A proftpd serving a folder of the test's own with write rights to a login of its own (User(),
// Password()), from scripts/fixtures/proftpd-writable.py: its listings are of another style than
// vsftpd's, and it has MLST. directives: lines of proftpd's configuration added to the fixture's.
class Proftpd : public FixtureServer {
public:
    explicit Proftpd(const std::string& root, const std::vector<std::string>& directives = {});

    std::string User() const { return Details().size() == 2 ? Details()[0] : ""; }
    std::string Password() const { return Details().size() == 2 ? Details()[1] : ""; }
};

// A pure-ftpd serving a folder of the test's own to a login of its own (User(), Password()), from
// scripts/fixtures/pureftpd-server.py: it greets with a multi-line 220 banner. It runs only as
// root (else Missing()), and its login then has the rights of the folder's owner, or of nobody
// when that is root: a folder of root's must let others read and search it. options: pure-ftpd's
// options added to the fixture's.
class PureFtpd : public FixtureServer {
public:
    explicit PureFtpd(const std::string& root, const std::vector<std::string>& options = {});

    std::string User() const { return Details().size() == 2 ? Details()[0] : ""; }
    std::string Password() const { return Details().size() == 2 ? Details()[1] : ""; }
};

// pyftpdlib's FTP server serving a folder of the test's own with write rights to a login of its
// own (User(), Password()), from scripts/fixtures/pyftpdlib-server.py; given a certificate and a
// key (PEM files), its TLS handler, which takes AUTH TLS and PROT P.
class PyFtpdlib : public FixtureServer {
public:
    explicit PyFtpdlib(const std::string& root, const std::string& certificate = "",
                       const std::string& key = "");

    std::string User() const { return Details().size() == 2 ? Details()[0] : ""; }
    std::string Password() const { return Details().size() == 2 ? Details()[1] : ""; }
};

// Twisted's FTP server serving a folder of the test's own with write rights to a login of its own
// (User(), Password()), from scripts/fixtures/twisted-ftp.py: it times a passive data connection
// that is never used out after ten seconds (or data_timeout), and its 550 then comes before the
// replies still due. With drop_ahead it mishandles commands sent ahead: what comes behind the
// first command line of a read is lost, never answered.
class TwistedFtp : public FixtureServer {
public:
    explicit TwistedFtp(const std::string& root, double data_timeout = 10, bool drop_ahead = false);

    std::string User() const { return Details().size() == 2 ? Details()[0] : ""; }
    std::string Password() const { return Details().size() == 2 ? Details()[1] : ""; }
};

// inetutils' ftpd serving a folder of the test's own, its login's home and first folder, with
// write rights to a login of its own (User(), Password()), from scripts/fixtures/inetutils-ftpd.py.
// It runs only as root (else Missing()).
class InetutilsFtpd : public FixtureServer {
public:
    explicit InetutilsFtpd(const std::string& root);

    std::string User() const { return Details().size() == 2 ? Details()[0] : ""; }
    std::string Password() const { return Details().size() == 2 ? Details()[1] : ""; }
};

// An SSH server other than sshd that serves a folder of the test's own over SFTP, with write
// rights, to a login of its own (User()) that the client key of SSHProgram() (the program to run
// in place of /usr/bin/ssh) lets in: dropbear with OpenSSH's sftp-server
// (scripts/fixtures/dropbear-sftp.py; root only, else Missing()) or proftpd's mod_sftp
// (proftpd-sftp.py). The SFTP sessions start in the folder.
class SSHFixtureServer : public FixtureServer {
public:
    SSHFixtureServer(const std::string& fixture, const std::string& root) : FixtureServer(fixture, {root}) {}

    std::string User() const { return Details().size() == 2 ? Details()[0] : ""; }
    std::string SSHProgram() const { return Details().size() == 2 ? Details()[1] : ""; }
};

// The date that a listing line of the test servers gives for a modification time, in Mac
// seconds: to the minute for a recent one, to the day for an old one (the servers show the time
// of day for the last six months; the tests' items are hours or years old). The servers run in UTC.
SInt64 ListedDate(time_t modified, time_t now);

// Sets the access and modification times of the item at path to when (of a link itself, not of
// what it points to); fails the test when it cannot.
void SetModificationTime(const std::string& path, time_t when);

// What a listing's record of an item tells that the tests check: its kind (kCodedFile,
// kCodedFolder or kCodedAlias), its size (-1 for all but a file) and its date in Mac seconds.
struct Expected {
    SInt16 code;
    SInt64 size;
    SInt64 ldate;
};

// The records of a listing by name; a record that cannot be read, or a name listed twice, fails
// the test (the first record of the name is kept).
std::map<std::string, Expected> Listed(const CodedFFnameList& list);

// Checks that listed (by name) holds the records of expected and no others: each item missing,
// listed but not expected, or of another kind, size or date fails the test, naming the item.
void ExpectRecords(const std::map<std::string, Expected>& listed,
                   const std::map<std::string, Expected>& expected);

// ftp_resolve, ftp_open and ftp_info for an anonymous login as the session engine makes it,
// without security or with TLS (auth type 4) for the data too.
DomainError OpenAnonymous(Engine& engine, uint16_t port, LegacyAuthMethod auth_type = LegacyAuthMethod::None);

// The block of the tests' transfers.
constexpr size_t kBlock = 1 << 20;

// A stream of bytes from a seed (xorshift64*), made block by block: the same seed and the same
// block sizes (multiples of 8 but the last) give the same bytes.
class ByteSource {
public:
    explicit ByteSource(uint64_t seed) : mState(seed | 1) {}
    void Fill(char* out, size_t count) {
        for (size_t at = 0; at < count; at += 8) {
            mState ^= mState >> 12;
            mState ^= mState << 25;
            mState ^= mState >> 27;
            const uint64_t value = mState * 0x2545F4914F6CDD1DULL;
            std::memcpy(out + at, &value, std::min<size_t>(8, count - at));
        }
    }

private:
    uint64_t mState;
};

// SHA-256 of the bytes added, as lowercase hex.
class Sha256 {
public:
    Sha256() : mContext(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        EVP_DigestInit_ex(mContext.get(), EVP_sha256(), nullptr);
    }
    void Add(const char* data, size_t count) { EVP_DigestUpdate(mContext.get(), data, count); }
    std::string Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(mContext.get(), digest, &length);
        std::string text;
        char pair[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(pair, sizeof pair, "%02x", digest[i]);
            text += pair;
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> mContext;
};

// The digest of a file, read a block at a time; "" when it cannot be read.
std::string FileSha256(const std::string& path);

// RETR of the whole file into a buffer, call after call (next: the file a walk retrieves next):
// what was delivered in *got, and the result.
DomainError RetrieveWhole(Engine& engine, const char* path, std::string* got, const char* next = nullptr);

// ftp_store_setup of a binary upload; a resumed one checks the server's copy against local.
DomainError StoreSetup(Engine& engine, const char* path, bool unique, bool resume, SInt64 local_size,
                       SInt64* offset, const LocalBytes& local = LocalBytes());
// The local bytes of a resumed upload, as the file's contents give them.
LocalBytes BytesOf(const std::string& contents);

// A server's copy that a resumed upload's check meets, with the local file and the setup's result
// (complete: the engine's for a copy that already holds the whole file).
struct ResumeCheckCase {
    const char* name;
    std::string local, server;
    DomainError result;
};
std::vector<ResumeCheckCase> ResumeCheckCases(const DomainError& complete);

// What an upload reported, and the most bytes the engine held at once.
struct Stored {
    std::string name;
    UInt32 permissions = 0;
    SInt64 modtime = 0;
    long most_in_flight = 0;
};

// Sends size bytes from fill, a block at a time, as the session engine does: the next block only
// when ftp_can_write allows, the last one final; then the calls until the upload ends.
DomainError Store(Engine& engine, SInt64 size, const std::function<void(char*, size_t)>& fill, Stored* stored,
                  UInt32 permissions = 0, SInt64 modtime = 0, std::chrono::milliseconds limit = 30s);

// The transcript window's text, its line ends as LF.
std::string TranscriptText();

// Empties the transcript window: the lines a test writes next are then far from the bound at which
// the window is pruned, however much the tests before it in its process wrote.
void EmptyTranscript();
// The lines that the transcript gained while write ran, the transcript emptied first (a failure
// where it was pruned meanwhile).
std::vector<std::string> TranscriptLinesWritten(const std::function<void()>& write);
// The order of one connection's lines in the transcript (those written while its operations ran,
// from its connection on): the greeting first, then each command's line followed by its reply, a
// multi-line reply's lines and preliminary replies before its last; no command's line while an
// earlier command's reply is still to come, no reply that answers none. The engine's other lines
// may stand anywhere.
void ExpectEachReplyAfterItsCommand(const std::vector<std::string>& lines);
// The command and reply lines among lines, from the first that is start on.
std::vector<std::string> DialogueFrom(const std::vector<std::string>& lines, const std::string& start);
// The dialogue without the first SIZE that checks an upload whose data went before STOR's first
// reply, and that SIZE's reply: whether the data went so depends on whether the data connection
// was seen up before that reply came.
std::vector<std::string> WithoutEarlyDataCheck(std::vector<std::string> dialogue);

// A self-signed certificate for 127.0.0.1 made with openssl in a folder of the test's own, with a
// subject of its own: the certificate's and the key's PEM files; false when openssl could not make
// them. Nothing trusts it until TrustTestCertificate.
bool MakeTestCertificate(std::string* certificate, std::string* key);

// Makes the certificate (a PEM file) trusted by the engine for the rest of the test process. The
// engine reads its trust store once per process, so a test cannot name its own (SSL_CERT_FILE)
// after another test's connection: the test programs' trust store is a folder (SSL_CERT_DIR, set
// by their entry) in which a certificate is looked up by its subject as it is needed, and this adds
// it there. Certificates that no test trusts stay untrusted, whatever ran before.
void TrustTestCertificate(const std::string& certificate);

// The one port on which the engine speaks TLS from the first byte (FTP::implicit_tls).
constexpr UInt16 kImplicitTLSPort = 990;

// Whether this process may listen on the port (below the first unprivileged one only as root).
bool MayListenOn(UInt16 port);

} // namespace FTPTest
