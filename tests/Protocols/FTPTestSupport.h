// What the FTP engine's tests share: the engine driven on the run loop as a window drives it, a
// scripted server on a thread of its own that records the commands it receives, and a vsftpd
// with a writable folder started by its fixture.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MonotonicClock.h"
#include "Protocols/FTP.h"
#include "tests/Transports/StreamTestSupport.h"

namespace FTPTest {

using namespace std::chrono_literals;

// A result that no operation gives: the operation was still pending when time ran out.
constexpr DomainError kStillPending{99, 99};

// One engine and its window's side: the callbacks wake the driver, as they wake a window.
class Engine {
public:
    Engine() { ftp.set_callbacks(&Ready, &At, &Waiting, reinterpret_cast<long>(this)); }

    // Calls the operation whenever it asks to be called again, until it ends (its result) or the
    // limit passes (kStillPending).
    DomainError Run(const std::function<DomainError()>& operation, std::chrono::milliseconds limit = 10s) {
        DomainError result = kPending;
        calls = 0;
        mWake = true;
        const bool ended = StreamTest::RunUntil(
            [&] {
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

    FTP ftp;
    int waiting = 0;
    int calls = 0; // how often Run called its last operation

private:
    static Engine& Of(long refcon) { return *reinterpret_cast<Engine*>(refcon); }
    static void Ready(GFTP*, long refcon) { Of(refcon).mWake = true; }
    // A wake at a tick already reached comes at once; a later one never comes.
    static void At(GFTP*, UInt32 tick, long refcon) {
        if (TicksBetween(tick, TickCount()) < 0x80000000u)
            Of(refcon).mWake = true;
    }
    static void Waiting(GFTP*, long refcon) { ++Of(refcon).waiting; }

    bool mWake = false;
};

// The server's side of one control connection, played from a script: it sends the greeting,
// then for each step reads one command line (kept, without its CR LF) and sends the step's reply.
// A step's reply kClose ends the connection there, and a reply that ends with kClose ends it
// right after the bytes before it; kSilent answers nothing and waits until the test calls Hangup
// or the client closes.
class ScriptedServer {
public:
    static constexpr const char* kClose = "<close>";
    static constexpr const char* kSilent = "<silent>";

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
    StreamTest::ThreadPeer mPeer;
};

// A vsftpd serving a folder of the test's own to anonymous logins with write rights, from
// scripts/fixtures/vsftpd-writable.py, or as another fixture of that folder starts it (given the
// root and then arguments); stopped when this ends. Port() is 0 when it did not start (Problem()
// says why; Missing() when vsftpd is not installed).
class Vsftpd {
public:
    // arguments: for vsftpd-writable.py, "name=value" lines of vsftpd's configuration that replace
    // the fixture's own; for vsftpd-tls.py, the certificate and key files and then such lines.
    explicit Vsftpd(const std::string& root, const std::string& fixture = "vsftpd-writable.py",
                    const std::vector<std::string>& arguments = {});
    ~Vsftpd();
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    uint16_t Port() const { return mPort; }
    bool Missing() const { return mMissing; }
    const std::string& Problem() const { return mProblem; }

private:
    pid_t mFixture = -1;
    int mInput = -1;
    uint16_t mPort = 0;
    bool mMissing = false;
    std::string mProblem;
};

// ftp_resolve, ftp_open and ftp_info for an anonymous login as the session engine makes it,
// without security or with TLS (auth type 4) for the data too.
DomainError OpenAnonymous(Engine& engine, uint16_t port, UInt8 auth_type = 0);

// The transcript window's text, its line ends as LF.
std::string TranscriptText();

// A self-signed certificate for 127.0.0.1 made with openssl in a folder of the test's own: the
// certificate's and the key's PEM files; false when openssl could not make them.
bool MakeTestCertificate(std::string* certificate, std::string* key);

} // namespace FTPTest
