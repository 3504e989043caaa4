// A relay on 127.0.0.1 between a session and an FTP server that drops whole connections: it passes
// the control connection through, puts itself between the two ends of each passive data
// connection (the 227 and 229 replies are rewritten to its own ports), and once a data connection
// has carried cutAfter bytes it resets that session's control and data connections, as a dropped
// link or a server that died shows them, for the first cuts sessions that get that far. Bytes on
// their way to the session when a link drops stay readable, but a reset discards what the
// session's socket holds unread: a cut on the way to the session first ends that data connection
// after the bytes carried and waits (up to 30 s) for the session to close its end, so what was
// carried has been read. Each connection runs on threads of its own; the destructor shuts
// everything down and joins them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MacTypes.h"

class CuttingRelay {
public:
    CuttingRelay(UInt16 serverPort, SInt64 cutAfter, int cuts)
        : mServerPort(serverPort), mCutAfter(cutAfter), mCutsLeft(cuts) {
        mListener = Listen(&mPort);
        if (mListener >= 0)
            Spawn([this] { AcceptSessions(); });
    }
    ~CuttingRelay() {
        mStopping = true;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (const std::shared_ptr<Session>& session : mSessions)
                session->Cut();
        }
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                threads.swap(mThreads);
            }
            if (threads.empty())
                break;
            for (std::thread& thread : threads)
                thread.join();
        }
        if (mListener >= 0)
            close(mListener);
        for (const std::shared_ptr<Session>& session : mSessions)
            session->Close();
    }
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    UInt16 Port() const { return mPort; }
    // Sessions cut so far.
    int Cuts() const { return mCuts.load(); }

private:
    struct Session {
        std::mutex mutex;
        std::vector<int> fds;
        bool cut = false;
        void Add(int fd) {
            std::lock_guard<std::mutex> lock(mutex);
            fds.push_back(fd);
            if (cut)
                Reset(fd);
        }
        void Cut() {
            std::lock_guard<std::mutex> lock(mutex);
            cut = true;
            for (const int fd : fds)
                Reset(fd);
        }
        // A connected socket is aborted (its peer gets a reset, so a writer blocked on a full
        // window learns of it at once, as a shut-down end that no longer reads would never tell
        // it); the descriptor stays open until Close, so no other thread's number is reused.
        static void Reset(int fd) {
            int listening = 0;
            socklen_t length = sizeof listening;
            if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && !listening) {
                sockaddr unspecified = {};
                unspecified.sa_family = AF_UNSPEC;
                connect(fd, &unspecified, sizeof unspecified);
            }
            shutdown(fd, SHUT_RDWR);
        }
        void Close() {
            for (const int fd : fds)
                close(fd);
            fds.clear();
        }
    };

    static int Listen(UInt16* port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        *port = ntohs(address.sin_port);
        return fd;
    }
    static int Connect(UInt16 port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // One connection from the listener, or -1 once the relay stops or 10 s pass.
    int AcceptOne(int listener, int waits = 100) {
        for (int i = 0; i < waits && !mStopping; ++i) {
            pollfd ready = {listener, POLLIN, 0};
            if (poll(&ready, 1, 100) == 1)
                return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return -1;
    }
    static bool WriteAll(int fd, const char* data, size_t length) {
        while (length > 0) {
            const ssize_t written = send(fd, data, length, MSG_NOSIGNAL);
            if (written <= 0)
                return false;
            data += written;
            length -= size_t(written);
        }
        return true;
    }

    template <typename F> void Spawn(F&& body) {
        std::lock_guard<std::mutex> lock(mMutex);
        mThreads.emplace_back(std::forward<F>(body));
    }

    void AcceptSessions() {
        while (!mStopping) {
            const int client = AcceptOne(mListener, 1);
            if (client < 0)
                continue;
            auto session = std::make_shared<Session>();
            session->Add(client);
            const int server = Connect(mServerPort);
            if (server < 0) {
                session->Cut();
            } else {
                session->Add(server);
                Spawn([this, session, client, server] { Pump(session, client, server, nullptr, false); });
                Spawn([this, session, client, server] { Replies(session, server, client); });
            }
            std::lock_guard<std::mutex> lock(mMutex);
            mSessions.push_back(session);
        }
    }

    // Bytes from one end to the other; a data connection counts them and may cut the session.
    // toSession: to is the session's end of a data connection.
    void Pump(const std::shared_ptr<Session>& session, int from, int to, std::atomic<SInt64>* carried,
              bool toSession) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = recv(from, buffer, sizeof buffer, 0);
            if (got <= 0 || !WriteAll(to, buffer, size_t(got)))
                break;
            if (carried && (*carried += got) >= mCutAfter && TakeCut()) {
                if (toSession) {
                    shutdown(to, SHUT_WR);
                    pollfd closed = {to, POLLRDHUP, 0};
                    for (int i = 0; i < 300 && !mStopping && poll(&closed, 1, 100) == 0; ++i) {
                    }
                }
                session->Cut();
                break;
            }
        }
        shutdown(to, SHUT_WR);
    }
    bool TakeCut() {
        int left = mCutsLeft.load();
        while (left > 0)
            if (mCutsLeft.compare_exchange_weak(left, left - 1)) {
                ++mCuts;
                return true;
            }
        return false;
    }

    // The server's replies, line by line, with the passive addresses made the relay's.
    void Replies(const std::shared_ptr<Session>& session, int server, int client) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = recv(server, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            pending.append(buffer, size_t(got));
            size_t end;
            bool ok = true;
            while (ok && (end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                line = Rewrite(session, line);
                ok = WriteAll(client, line.data(), line.size());
            }
            if (!ok)
                break;
        }
        shutdown(client, SHUT_WR);
    }
    std::string Rewrite(const std::shared_ptr<Session>& session, const std::string& line) {
        unsigned h[4], p[2], port = 0;
        const size_t open = line.find('(');
        if (line.compare(0, 4, "227 ") == 0 && open != std::string::npos &&
            std::sscanf(line.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p[0],
                        &p[1]) == 6) {
            const UInt16 mine = RelayData(session, UInt16(p[0] * 256 + p[1]));
            char text[96];
            std::snprintf(text, sizeof text, "227 Entering Passive Mode (127,0,0,1,%u,%u).\r\n", mine / 256u,
                          mine % 256u);
            return text;
        }
        if (line.compare(0, 4, "229 ") == 0 && open != std::string::npos &&
            std::sscanf(line.c_str() + open, "(|||%u|)", &port) == 1) {
            const UInt16 mine = RelayData(session, UInt16(port));
            char text[96];
            std::snprintf(text, sizeof text, "229 Entering Extended Passive Mode (|||%u|)\r\n",
                          unsigned(mine));
            return text;
        }
        return line;
    }
    // A listener of the relay's for the data connection to the server's port; 0 when none.
    UInt16 RelayData(const std::shared_ptr<Session>& session, UInt16 serverPort) {
        UInt16 mine = 0;
        const int listener = Listen(&mine);
        if (listener < 0)
            return 0;
        session->Add(listener);
        Spawn([this, session, listener, serverPort] {
            const int client = AcceptOne(listener);
            if (client < 0)
                return;
            session->Add(client);
            const int server = Connect(serverPort);
            if (server < 0) {
                session->Cut();
                return;
            }
            session->Add(server);
            auto carried = std::make_shared<std::atomic<SInt64>>(0);
            Spawn([this, session, client, server, carried] {
                Pump(session, client, server, carried.get(), false);
            });
            Pump(session, server, client, carried.get(), true);
        });
        return mine;
    }

    const UInt16 mServerPort;
    const SInt64 mCutAfter;
    std::atomic<int> mCutsLeft;
    std::atomic<int> mCuts{0};
    std::atomic<bool> mStopping{false};
    UInt16 mPort = 0;
    int mListener = -1;
    std::mutex mMutex;
    std::vector<std::thread> mThreads;
    std::vector<std::shared_ptr<Session>> mSessions;
};
