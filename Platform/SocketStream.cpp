#include "Platform/SocketStream.h"

#include "Platform/StreamErrorDomains.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

void MakeNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// OpenSSL writes to the socket with write(2), which raises SIGPIPE once the peer has closed it and
// so would end the process. For the length of one TLS call the signal is held on this thread, and
// one it raised is taken before the mask is put back: the call fails with EPIPE instead.
class ScopedNoSIGPIPE {
public:
    ScopedNoSIGPIPE() {
        sigemptyset(&mPipe);
        sigaddset(&mPipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        mAlreadyPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &mPipe, &mSaved);
    }
    ~ScopedNoSIGPIPE() {
        const int error = errno;
        sigset_t pending;
        sigpending(&pending);
        if (!mAlreadyPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (sigtimedwait(&mPipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &mSaved, nullptr);
        errno = error;
    }
    ScopedNoSIGPIPE(const ScopedNoSIGPIPE&) = delete;
    ScopedNoSIGPIPE& operator=(const ScopedNoSIGPIPE&) = delete;

private:
    sigset_t mPipe, mSaved;
    bool mAlreadyPending = false;
};

} // namespace

// ---- SocketSource ----------------------------------------------------------------------------

std::shared_ptr<SocketSource> SocketSource::CreateForConnect(int socket, ConnectCallback callback) {
    std::shared_ptr<SocketSource> source(new SocketSource);
    source->mSocket = socket;
    source->mConnectCallback = std::move(callback);
    source->mSelf = source;
    MakeNonBlocking(socket);
    return source;
}

std::shared_ptr<SocketSource> SocketSource::CreateForAccept(int listeningSocket, AcceptCallback callback) {
    std::shared_ptr<SocketSource> source(new SocketSource);
    source->mSocket = listeningSocket;
    source->mAccepting = true;
    source->mAcceptCallback = std::move(callback);
    source->mSelf = source;
    MakeNonBlocking(listeningSocket);
    return source;
}

SocketSource::~SocketSource() {
    Invalidate();
}

void SocketSource::Schedule(RunLoop& loop, RunLoop::Modes modes) {
    if (!mValid || mLoop)
        return;
    mLoop = &loop;
    std::weak_ptr<SocketSource> weak = mSelf;
    mSource = loop.AddFileDescriptor(
        mSocket, 0,
        [weak](unsigned events) {
            if (auto self = weak.lock())
                self->Ready(events);
        },
        modes);
    Watch(mAccepting ? unsigned(RunLoop::Readable) : (mConnecting ? unsigned(RunLoop::Writable) : 0u));
}

void SocketSource::Watch(unsigned events) {
    if (mLoop && mSource)
        mLoop->SetFileDescriptorEvents(mSource, events);
}

int SocketSource::ConnectToAddress(const sockaddr_in& address) {
    if (!mValid || mAccepting)
        return EINVAL;
    if (connect(mSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS)
        return errno;
    // Connected at once or under way: either way the socket becomes writable when it is over.
    mConnecting = true;
    Watch(RunLoop::Writable);
    return 0;
}

void SocketSource::Ready(unsigned) {
    if (!mValid)
        return;
    const std::shared_ptr<SocketSource> keep = mSelf.lock();
    if (mAccepting) {
        const int accepted = accept4(mSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0)
            return; // the peer gave up before we took it, or nothing is there yet
        mAcceptCallback(accepted);
        return;
    }
    if (!mConnecting)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    mConnecting = false;
    Watch(0);
    mConnectCallback(error);
}

void SocketSource::Invalidate() {
    mValid = false;
    if (mLoop && mSource)
        mLoop->RemoveSource(mSource);
    mLoop = nullptr;
    mSource = 0;
}

// ---- TLS -------------------------------------------------------------------------------------

namespace {

// The platform's SSL error numbers, which the callers single out.
enum : int32_t {
    kSSLXCertChainInvalid = -9807,
    kSSLUnknownRootCert = -9812,
    kSSLCertExpired = -9814,
    kSSLCertNotYetValid = -9815,
    kSSLHostNameMismatch = -9843,
    kSSLClosedAbort = -9806,
};

int32_t SSLErrorForVerifyResult(long result) {
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return kSSLCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return kSSLCertNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return kSSLUnknownRootCert;
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return kSSLHostNameMismatch;
    default:
        return kSSLXCertChainInvalid;
    }
}

int OpenSSLVersion(int platformVersion) {
    switch (platformVersion) {
    case 4:
        return TLS1_VERSION;
    case 7:
        return TLS1_1_VERSION;
    case 8:
        return TLS1_2_VERSION;
    case 10:
        return TLS1_3_VERSION;
    default:
        return -1;
    }
}

int sPairIndex = -1; // the SSL object's slot for its pair's TLS context
constexpr size_t kTLSReadAheadSize = 256 * 1024;

// The key exchange groups a client offers, in OpenSSL's own order; the first one's key share goes
// in the first message.
const int kGroups[] = {NID_X25519,    NID_X9_62_prime256v1, NID_X448,      NID_secp521r1, NID_secp384r1,
                       NID_ffdhe2048, NID_ffdhe3072,        NID_ffdhe4096, NID_ffdhe6144, NID_ffdhe8192};

// The group each server (by the name its certificate is checked against) last agreed to
// (ForgetAgreedTLSGroups).
std::mutex sAgreedGroupsMutex;
std::map<std::string, int> sAgreedGroups;

void OfferAgreedGroupFirst(SSL* ssl, const std::string& peer) {
    int agreed = 0;
    {
        const std::lock_guard<std::mutex> lock(sAgreedGroupsMutex);
        const auto found = sAgreedGroups.find(peer);
        if (found == sAgreedGroups.end())
            return;
        agreed = found->second;
    }
    std::vector<int> groups{agreed};
    for (const int group : kGroups)
        if (group != agreed)
            groups.push_back(group);
    SSL_set1_groups(ssl, groups.data(), groups.size());
}

void ForgetAgreedGroups() {
    const std::lock_guard<std::mutex> lock(sAgreedGroupsMutex);
    sAgreedGroups.clear();
}

void RememberAgreedGroup(SSL* ssl, const std::string& peer) {
    const int agreed = int(SSL_get_negotiated_group(ssl));
    if (peer.empty() || std::find(std::begin(kGroups), std::end(kGroups), agreed) == std::end(kGroups))
        return;
    const std::lock_guard<std::mutex> lock(sAgreedGroupsMutex);
    sAgreedGroups[peer] = agreed;
}

} // namespace

void ForgetAgreedTLSGroups() {
    ForgetAgreedGroups();
}

class TLSContext {
public:
    explicit TLSContext(const TLSSettings& settings) : mSettings(settings) {
        mSSL = SSL_new(SharedContext());
        SSL_set_ex_data(mSSL, sPairIndex, this);
        SSL_set_mode(mSSL, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_verify(mSSL, SSL_VERIFY_PEER, &Verify);
        if (settings.bulkReads)
            SSL_set_default_read_buffer_len(mSSL, kTLSReadAheadSize);
        SSL_set_min_proto_version(mSSL, TLS1_2_VERSION); // never below TLS 1.2 unless asked
        if (settings.level == TLSSettings::Level::TLSv1_0) {
            SSL_set_min_proto_version(mSSL, TLS1_VERSION);
            SSL_set_security_level(mSSL, 0); // TLS 1.0 needs the old digests
        }
        if (!settings.peerName.empty()) {
            OfferAgreedGroupFirst(mSSL, settings.peerName);
            SSL_set1_host(mSSL, settings.peerName.c_str());
            in_addr literal;
            if (inet_pton(AF_INET, settings.peerName.c_str(), &literal) != 1)
                SSL_set_tlsext_host_name(mSSL, settings.peerName.c_str());
        }
    }
    ~TLSContext() { SSL_free(mSSL); }
    TLSContext(const TLSContext&) = delete;
    TLSContext& operator=(const TLSContext&) = delete;

    int SetMinimum(int version) {
        if (mSettings.level == TLSSettings::Level::TLSv1_0)
            return 0;
        const int wanted = OpenSSLVersion(version);
        // SSL 3.0 and anything below TLS 1.2 keep the floor.
        if (wanted <= TLS1_2_VERSION)
            return SSL_set_min_proto_version(mSSL, TLS1_2_VERSION) == 1 ? 0 : -50;
        return SSL_set_min_proto_version(mSSL, wanted) == 1 ? 0 : -50;
    }
    int SetMaximum(int version) {
        const int wanted = OpenSSLVersion(version);
        if (wanted < 0)
            return -50;
        // The callers' newest version (TLS 1.2) stands for "the newest there is".
        if (wanted <= TLS1_2_VERSION && version == 8)
            return 0;
        return SSL_set_max_proto_version(mSSL, wanted) == 1 ? 0 : -50;
    }
    int GetPeerID(void** peerID, unsigned long* length) {
        if (mSessions.empty()) {
            *peerID = nullptr;
            *length = 0;
            return 0;
        }
        *peerID = mSessions.back().data();
        *length = mSessions.back().size();
        return 0;
    }
    int SetPeerID(const void* peerID, unsigned long length) {
        const unsigned char* bytes = static_cast<const unsigned char*>(peerID);
        SSL_SESSION* session = d2i_SSL_SESSION(nullptr, &bytes, long(length));
        if (!session)
            return -50;
        const int set = SSL_set_session(mSSL, session);
        SSL_SESSION_free(session);
        return set == 1 ? 0 : -50;
    }

    SSL* Get() const { return mSSL; }
    const std::string& PeerName() const { return mSettings.peerName; }
    bool mHandshaking = true;
    unsigned mHandshakeWants = RunLoop::Writable; // the handshake starts on the next pass
    bool mShutDown = false;

private:
    // One client context for the connections: the trust store is read once, not for every data
    // connection, and again once the certificate file or folder it was read from has changed (a
    // certificate authority installed or removed while the program runs counts from the next
    // connection on). Each connection keeps the context it was made with. Sessions are kept by
    // their owners as peer ids, not in the context's cache.
    static SSL_CTX* SharedContext() {
        static std::mutex sMutex;
        static SSL_CTX* sContext = nullptr;
        static std::string sReadFrom;
        const std::lock_guard<std::mutex> lock(sMutex);
        std::string sources = TrustSources();
        if (sContext && sources == sReadFrom)
            return sContext;
        if (sPairIndex < 0)
            sPairIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_default_verify_paths(made);
        // Read ahead: one system call for a run of records, not two (header, body) for each;
        // the buffer holds many records only where the reads carry bulk data.
        SSL_CTX_set_read_ahead(made, 1);
        SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(made, &NewSession);
        // The connections made with the old one hold references of their own.
        SSL_CTX_free(sContext);
        sContext = made;
        sReadFrom = std::move(sources);
        return sContext;
    }

    // Where the trust store is read from (the certificate file and folders that SSL_CERT_FILE and
    // SSL_CERT_DIR name, else OpenSSL's own) with what identifies each one's present version.
    static std::string TrustSources() {
        std::string sources;
        const auto add = [&sources](const std::string& path) {
            struct stat status {};
            sources += path;
            if (stat(path.c_str(), &status) == 0)
                sources += " " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + " " +
                           std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) +
                           "." + std::to_string(status.st_mtim.tv_nsec);
            sources += "\n";
        };
        const auto named = [](const char* variable, const char* otherwise) {
            const char* value = std::getenv(variable);
            return std::string(value && *value ? value : otherwise);
        };
        add(named(X509_get_default_cert_file_env(), X509_get_default_cert_file()));
        const std::string folders = named(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
        for (size_t start = 0; start <= folders.size();) {
            const size_t colon = std::min(folders.find(':', start), folders.size());
            add(folders.substr(start, colon - start));
            start = colon + 1;
        }
        return sources;
    }

    // Sessions may arrive after the handshake (TLS 1.3): each is kept, so that a peer id given out
    // earlier stays valid while the pair lives.
    static int NewSession(SSL* ssl, SSL_SESSION* session) {
        auto* self = static_cast<TLSContext*>(SSL_get_ex_data(ssl, sPairIndex));
        const int size = i2d_SSL_SESSION(session, nullptr);
        if (self && size > 0) {
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            unsigned char* out = bytes.data();
            i2d_SSL_SESSION(session, &out);
            self->mSessions.push_back(std::move(bytes));
        }
        return 0; // not kept by reference
    }

    static int Verify(int preverified, X509_STORE_CTX* store) {
        if (preverified)
            return 1;
        auto* ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl ? static_cast<TLSContext*>(SSL_get_ex_data(ssl, sPairIndex)) : nullptr;
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        if (self && leaf && !self->mSettings.pinnedCertificates.empty()) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (X509_digest(leaf, EVP_sha256(), digest, &length) == 1)
                for (const auto& pin : self->mSettings.pinnedCertificates)
                    if (pin.size() == length && std::equal(pin.begin(), pin.end(), digest)) {
                        X509_STORE_CTX_set_error(store, X509_V_OK);
                        return 1;
                    }
        }
        return 0;
    }

    TLSSettings mSettings;
    SSL* mSSL = nullptr;
    std::deque<std::vector<uint8_t>> mSessions;
};

int SSLSetProtocolVersionMin(TLSContext* context, int version) {
    return context ? context->SetMinimum(version) : -50;
}
int SSLSetProtocolVersionMax(TLSContext* context, int version) {
    return context ? context->SetMaximum(version) : -50;
}
int SSLGetPeerID(TLSContext* context, void** peerID, unsigned long* length) {
    return context ? context->GetPeerID(peerID, length) : -50;
}
int SSLSetPeerID(TLSContext* context, const void* peerID, unsigned long length) {
    return context && peerID ? context->SetPeerID(peerID, length) : -50;
}

// ---- the stream pair -------------------------------------------------------------------------

enum { kReadHalf = 0, kWriteHalf = 1 };

class SocketStreamPair : public std::enable_shared_from_this<SocketStreamPair> {
public:
    struct Half {
        StreamStatus status = StreamStatus::NotOpen;
        StreamError error;
        unsigned clientEvents = 0;
        // Shared so that a callback that replaces or clears the client outlives its own call.
        std::shared_ptr<SocketStream::ClientCallback> client;
        RunLoop* loop = nullptr;
        // Waiting for the socket: bytes (read half) or room (write half).
        bool armed = false;
        // The end or the error is known and not yet reported.
        bool endPending = false;
        bool errorPending = false;
    };

    explicit SocketStreamPair(int socket) : mSocket(socket) {}
    ~SocketStreamPair() {
        if (mLoop && mSource)
            mLoop->RemoveSource(mSource);
        CloseSocketIfDone();
    }

    Half& half(int which) { return mHalves[which]; }

    void Schedule(int which, RunLoop& loop) {
        mHalves[which].loop = &loop;
        if (!mSource) {
            mLoop = &loop;
            std::weak_ptr<SocketStreamPair> weak = shared_from_this();
            mSource = loop.AddFileDescriptor(mSocket, 0, [weak](unsigned events) {
                if (auto self = weak.lock())
                    self->Ready(events);
            });
        }
        UpdateWatch();
    }

    void Unschedule(int which) {
        mHalves[which].loop = nullptr;
        if (!mHalves[0].loop && !mHalves[1].loop && mLoop && mSource) {
            mLoop->RemoveSource(mSource);
            mSource = 0;
            mLoop = nullptr;
        } else {
            UpdateWatch();
        }
    }

    bool Open(int which) {
        Half& h = mHalves[which];
        if (h.status != StreamStatus::NotOpen)
            return false;
        h.status = StreamStatus::Opening;
        RunLoop& loop = h.loop ? *h.loop : RunLoop::Current();
        std::weak_ptr<SocketStreamPair> weak = shared_from_this();
        loop.Post([weak, which] {
            if (auto self = weak.lock())
                self->OpenCompleted(which);
        });
        return true;
    }

    void Close(int which) {
        Half& h = mHalves[which];
        if (which == kWriteHalf && mTLS && !mTLS->mHandshaking && !mTLS->mShutDown &&
            h.status == StreamStatus::Open) {
            mTLS->mShutDown = true;
            ScopedNoSIGPIPE noSignal;
            SSL_shutdown(mTLS->Get()); // the close alert
        }
        h.status = StreamStatus::Closed;
        h.armed = h.endPending = h.errorPending = false;
        UpdateWatch();
        CloseSocketIfDone();
    }

    long Read(UInt8* buffer, long length) {
        Half& h = mHalves[kReadHalf];
        switch (h.status) {
        case StreamStatus::Open:
            break;
        case StreamStatus::AtEnd:
            return 0;
        default:
            return -1;
        }
        if (length <= 0)
            return 0;
        if (mTLS)
            return ReadTLS(buffer, length);
        const ssize_t got = recv(mSocket, buffer, size_t(length), MSG_DONTWAIT);
        h.armed = true;
        if (got > 0) {
            UpdateWatch();
            return long(got);
        }
        if (got == 0) {
            h.status = StreamStatus::AtEnd;
            h.endPending = true;
        } else if (!WouldBlock(errno)) {
            Fail(kReadHalf, errno);
            return -1;
        }
        UpdateWatch();
        return 0;
    }

    long Write(const UInt8* bytes, long length) {
        Half& h = mHalves[kWriteHalf];
        if (h.status != StreamStatus::Open)
            return -1;
        if (length <= 0)
            return 0;
        if (mTLS)
            return WriteTLS(bytes, length);
        const ssize_t sent = send(mSocket, bytes, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
        h.armed = !(mWritableAfterFullWrite && sent == length);
        if (sent < 0 && !WouldBlock(errno)) {
            Fail(kWriteHalf, errno);
            return -1;
        }
        UpdateWatch();
        return sent < 0 ? 0 : long(sent);
    }

    bool Polls(short events) const {
        pollfd entry{mSocket, events, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & (events | POLLERR | POLLHUP));
    }

    int Socket() const { return mSocket; }
    bool mCloseNativeSocket = true;
    bool mWritableAfterFullWrite = false;
    std::unique_ptr<TLSContext> mTLS;

    bool StartTLS(const TLSSettings& settings) {
        if (mTLS || mSocket < 0)
            return false;
        mTLS.reset(new TLSContext(settings));
        SSL_set_fd(mTLS->Get(), mSocket);
        UpdateWatch();
        return true;
    }

private:
    long ReadTLS(UInt8* buffer, long length) {
        Half& h = mHalves[kReadHalf];
        h.armed = true;
        ERR_clear_error();
        // Record after record, up to the length asked for, while the context holds more: with read
        // ahead one system call brings many records, and each further one costs no wake-up.
        long total = 0;
        int got = 0;
        int error = SSL_ERROR_NONE;
        int systemError = 0;
        {
            ScopedNoSIGPIPE noSignal; // a read may write (alerts, key updates)
            do {
                got = SSL_read(mTLS->Get(), buffer + total, int(std::min<long>(length - total, 1 << 30)));
                if (got <= 0) {
                    systemError = errno;
                    error = SSL_get_error(mTLS->Get(), got);
                    break;
                }
                total += got;
            } while (total < length && SSL_has_pending(mTLS->Get()));
        }
        if (got > 0 || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // Bytes the context holds (decrypted, or read ahead) never make the socket readable:
            // report them from the loop.
            if (got > 0 && SSL_has_pending(mTLS->Get()))
                PostReadable();
            UpdateWatch();
            return total;
        }
        // The end or a failure, after the bytes that came before it (if any).
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && systemError == 0)) {
            h.status = StreamStatus::AtEnd;
            h.endPending = true;
            UpdateWatch();
            // After the peer's close alert the socket may stay open and silent (an FTP server
            // waits for our alert before its final reply): the end is reported from the loop.
            PostReadable();
            return total;
        }
        FailWith(kReadHalf, error == SSL_ERROR_SYSCALL
                                ? StreamError{1, systemError}
                                : StreamError{kCFStreamErrorDomainSSL, kSSLClosedAbort});
        return total > 0 ? total : -1;
    }

    // The most plaintext bytes of a TLS record.
    static constexpr long kTLSRecordBytes = 16384;

    // Whether the socket holds partial segments back (TCP_CORK); false where it cannot.
    bool SetCork(bool on) {
        const int value = on ? 1 : 0;
        return setsockopt(mSocket, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0;
    }

    long WriteTLS(const UInt8* bytes, long length) {
        Half& h = mHalves[kWriteHalf];
        h.armed = true;
        ERR_clear_error();
        // As many records as the socket takes now, under one hold of the signal. A failure after
        // some went is met again, and reported, by the next write.
        long written = 0;
        int sent = 0;
        // More than one record's bytes: the records are held until the last is written, so that
        // they leave in full segments, not each in segments of its own.
        const bool corked = length > kTLSRecordBytes && SetCork(true);
        {
            ScopedNoSIGPIPE noSignal;
            while (written < length) {
                sent =
                    SSL_write(mTLS->Get(), bytes + written, int(std::min<long>(length - written, 1 << 30)));
                if (sent <= 0)
                    break;
                written += sent;
            }
        }
        if (corked)
            SetCork(false);
        if (written > 0) {
            h.armed = !(mWritableAfterFullWrite && written == length);
            UpdateWatch();
            return written;
        }
        const int error = SSL_get_error(mTLS->Get(), sent);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            UpdateWatch();
            return 0;
        }
        FailWith(kWriteHalf, error == SSL_ERROR_SYSCALL && errno
                                 ? StreamError{1, errno}
                                 : StreamError{kCFStreamErrorDomainSSL, kSSLClosedAbort});
        return -1;
    }

    void PostReadable() {
        RunLoop& loop = mHalves[kReadHalf].loop ? *mHalves[kReadHalf].loop : RunLoop::Current();
        std::weak_ptr<SocketStreamPair> weak = shared_from_this();
        loop.Post([weak] {
            if (auto self = weak.lock())
                self->ReadReady();
        });
    }

    void Handshake() {
        ERR_clear_error();
        int result;
        {
            ScopedNoSIGPIPE noSignal;
            result = SSL_connect(mTLS->Get());
        }
        if (result == 1) {
            mTLS->mHandshaking = false;
            RememberAgreedGroup(mTLS->Get(), mTLS->PeerName());
            mHalves[kWriteHalf].armed = true;
            mHalves[kReadHalf].armed = true;
            UpdateWatch();
            if (SSL_has_pending(mTLS->Get()))
                PostReadable(); // records read ahead with the handshake's last
            return;
        }
        const int error = SSL_get_error(mTLS->Get(), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            mTLS->mHandshakeWants = error == SSL_ERROR_WANT_READ ? RunLoop::Readable : RunLoop::Writable;
            UpdateWatch();
            return;
        }
        const long verified = SSL_get_verify_result(mTLS->Get());
        const StreamError failure{kCFStreamErrorDomainSSL, verified != X509_V_OK
                                                               ? SSLErrorForVerifyResult(verified)
                                                               : kSSLClosedAbort};
        mTLS->mHandshaking = false;
        for (int which : {kReadHalf, kWriteHalf})
            if (mHalves[which].status == StreamStatus::Open || mHalves[which].status == StreamStatus::Opening)
                FailWith(which, failure);
        UpdateWatch();
    }

    void Fail(int which, int error) { FailWith(which, StreamError{1, error}); }

    void FailWith(int which, StreamError failure) {
        Half& h = mHalves[which];
        h.status = StreamStatus::Error;
        h.error = failure;
        h.errorPending = true;
        h.armed = false;
        // Reported from the loop, never from inside the failing call.
        RunLoop& loop = h.loop ? *h.loop : RunLoop::Current();
        std::weak_ptr<SocketStreamPair> weak = shared_from_this();
        loop.Post([weak, which] {
            if (auto self = weak.lock())
                self->ReportPending(which);
        });
    }

    void OpenCompleted(int which) {
        Half& h = mHalves[which];
        if (h.status != StreamStatus::Opening)
            return;
        h.status = StreamStatus::Open;
        // Under TLS the event after the handshake is owed all the same.
        h.armed = !(which == kWriteHalf && mWritableAfterFullWrite && !mTLS);
        UpdateWatch();
        Deliver(which, kStreamEventOpenCompleted);
    }

    void ReportPending(int which) {
        Half& h = mHalves[which];
        if (h.errorPending) {
            h.errorPending = false;
            Deliver(which, kStreamEventErrorOccurred);
        } else if (h.endPending) {
            h.endPending = false;
            Deliver(which, kStreamEventEndEncountered);
        }
    }

    void Deliver(int which, StreamEventType event) {
        Half& h = mHalves[which];
        if (!(h.clientEvents & event) || !h.client || !h.loop)
            return;
        const std::shared_ptr<SocketStreamPair> keep = shared_from_this();
        const std::shared_ptr<SocketStream::ClientCallback> client = h.client;
        (*client)(event);
    }

    // What the socket is watched for: what an open, scheduled half is waiting on.
    void UpdateWatch() {
        if (!mLoop || !mSource)
            return;
        unsigned events = 0;
        const Half& r = mHalves[kReadHalf];
        const Half& w = mHalves[kWriteHalf];
        if (mTLS && mTLS->mHandshaking) {
            events = mTLS->mHandshakeWants;
        } else {
            if (r.loop && r.armed && (r.status == StreamStatus::Open || r.endPending))
                events |= RunLoop::Readable;
            if (w.loop && w.armed && w.status == StreamStatus::Open)
                events |= RunLoop::Writable;
        }
        if (events != mWatched) {
            mWatched = events;
            mLoop->SetFileDescriptorEvents(mSource, events);
        }
    }

    void Ready(unsigned events) {
        const std::shared_ptr<SocketStreamPair> keep = shared_from_this();
        if (mTLS && mTLS->mHandshaking) {
            Handshake();
            return;
        }
        if (events & RunLoop::Readable)
            ReadReady();
        if (events & RunLoop::Writable) {
            Half& w = mHalves[kWriteHalf];
            if (w.loop && w.armed && w.status == StreamStatus::Open) {
                w.armed = false;
                UpdateWatch();
                Deliver(kWriteHalf, kStreamEventCanAcceptBytes);
            }
        }
    }

    void ReadReady() {
        Half& r = mHalves[kReadHalf];
        if (!r.armed)
            return;
        r.armed = false;
        if (r.endPending) {
            UpdateWatch();
            ReportPending(kReadHalf);
            return;
        }
        if (r.status != StreamStatus::Open) {
            UpdateWatch();
            return;
        }
        // Whether bytes, the end or an error wait (with TLS: whether the record holds bytes, an
        // alert or a ticket), Read finds out, and reports the end or the error from the loop.
        // The watch is brought up to date once the client has had its turn: one that reads at
        // once keeps it as it is, without a system call.
        Deliver(kReadHalf, kStreamEventHasBytesAvailable);
        UpdateWatch();
    }

    void CloseSocketIfDone() {
        if (mCloseNativeSocket && mSocket >= 0 && mHalves[0].status == StreamStatus::Closed &&
            mHalves[1].status == StreamStatus::Closed) {
            close(mSocket);
            mSocket = -1;
        }
    }

    int mSocket;
    Half mHalves[2];
    RunLoop* mLoop = nullptr;
    RunLoop::SourceID mSource = 0;
    unsigned mWatched = 0;
};

SocketStream::SocketStream(std::shared_ptr<SocketStreamPair> pair, int half)
    : mPair(std::move(pair)), mHalf(half) {}

SocketStream::~SocketStream() {
    SetClient(kStreamEventNone, nullptr);
    UnscheduleFromRunLoop();
    if (mPair->half(mHalf).status != StreamStatus::Closed)
        Close();
}

bool SocketStream::SetClient(unsigned events, ClientCallback callback) {
    auto& h = mPair->half(mHalf);
    if (events == kStreamEventNone || !callback) {
        h.clientEvents = 0;
        h.client.reset();
    } else {
        h.clientEvents = events;
        h.client = std::make_shared<ClientCallback>(std::move(callback));
    }
    return true;
}

void SocketStream::ScheduleWithRunLoop(RunLoop& loop) {
    mPair->Schedule(mHalf, loop);
}

void SocketStream::UnscheduleFromRunLoop() {
    if (mPair->half(mHalf).loop)
        mPair->Unschedule(mHalf);
}

bool SocketStream::Open() {
    return mPair->Open(mHalf);
}

void SocketStream::Close() {
    mPair->Close(mHalf);
}

StreamStatus SocketStream::GetStatus() const {
    return mPair->half(mHalf).status;
}

StreamError SocketStream::GetError() const {
    return mPair->half(mHalf).error;
}

bool SocketStream::StartTLS(const TLSSettings& settings) {
    return mPair->StartTLS(settings);
}

TLSContext* SocketStream::GetTLSContext() const {
    return mPair->mTLS.get();
}

std::vector<uint8_t> SocketStream::CopyPeerCertificate() const {
    std::vector<uint8_t> der;
    if (!mPair->mTLS)
        return der;
    SSL* const ssl = mPair->mTLS->Get();
    X509* certificate = SSL_get1_peer_certificate(ssl);
    // A certificate that failed verification never becomes the session's peer, but the chain the
    // server sent is kept, its own certificate first (this end is always the client).
    if (!certificate) {
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
        if (chain && sk_X509_num(chain) > 0 && X509_up_ref(sk_X509_value(chain, 0)) == 1)
            certificate = sk_X509_value(chain, 0);
    }
    if (!certificate)
        return der;
    const int size = i2d_X509(certificate, nullptr);
    if (size > 0) {
        der.resize(size_t(size));
        unsigned char* out = der.data();
        i2d_X509(certificate, &out);
    }
    X509_free(certificate);
    return der;
}

bool SocketStream::TLSSessionReused() const {
    return mPair->mTLS && SSL_session_reused(mPair->mTLS->Get()) == 1;
}

bool SocketStream::SetProperty(StreamProperty property, CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFBooleanGetTypeID())
        return false;
    const bool on = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    switch (property) {
    case StreamProperty::ShouldCloseNativeSocket:
        mPair->mCloseNativeSocket = on;
        return true;
    case StreamProperty::WritableAfterFullWrite:
        mPair->mWritableAfterFullWrite = on;
        return true;
    case StreamProperty::SocketNativeHandle:
        break;
    }
    return false;
}

CFTypeRef SocketStream::CopyProperty(StreamProperty property) const {
    switch (property) {
    case StreamProperty::ShouldCloseNativeSocket:
        return CFRetain(mPair->mCloseNativeSocket ? kCFBooleanTrue : kCFBooleanFalse);
    case StreamProperty::WritableAfterFullWrite:
        return CFRetain(mPair->mWritableAfterFullWrite ? kCFBooleanTrue : kCFBooleanFalse);
    case StreamProperty::SocketNativeHandle: {
        const int socket = mPair->Socket();
        if (socket < 0)
            return nullptr;
        return CFNumberCreate(nullptr, kCFNumberIntType, &socket);
    }
    }
    return nullptr;
}

long SocketReadStream::Read(UInt8* buffer, long length) {
    return mPair->Read(buffer, length);
}

bool SocketReadStream::HasBytesAvailable() const {
    return GetStatus() == StreamStatus::Open && mPair->Polls(POLLIN);
}

long SocketWriteStream::Write(const UInt8* bytes, long length) {
    return mPair->Write(bytes, length);
}

bool SocketWriteStream::CanAcceptBytes() const {
    if (mPair->mTLS && mPair->mTLS->mHandshaking)
        return false;
    return GetStatus() == StreamStatus::Open && mPair->Polls(POLLOUT);
}

void CreateSocketStreamPair(int socket, std::shared_ptr<SocketReadStream>* readStream,
                            std::shared_ptr<SocketWriteStream>* writeStream) {
    MakeNonBlocking(socket);
    auto pair = std::make_shared<SocketStreamPair>(socket);
    readStream->reset(new SocketReadStream(pair, kReadHalf));
    writeStream->reset(new SocketWriteStream(pair, kWriteHalf));
}

} // namespace Platform
