// The byte stream over TCP on the main run loop (IPv4 only): a host look-up resolves the name, a
// run-loop socket makes the non-blocking connect or listens for one incoming connection, and the
// stream pair of the connected socket carries the bytes through the continuation streams.
//
// Ownership: the stream owns its socket descriptors, its host look-ups, its socket source, its
// stream pair and the continuation streams over it; Release gives them all up (and closes the
// descriptors), Dispose also drops the asynchronous look-up and deletes the stream. The system
// objects never close a descriptor themselves.
//
// Modes: the socket of a connect in progress and the listening socket are default-mode sources
// (they wait while a modal session runs); the look-ups and the stream pair are common-mode.
//
// Socket buffers: neither the connecting nor the listening socket (nor so the accepted one) has
// its sizes set, so the kernel's autotuning sizes them and the handshake offers window scaling.
//
// Reading: bytes that arrive are collected into the read stream's buffer, up to its bound
// (CFReadStream::kReadSize), and wait there until Read copies them out; while it is full the
// socket is not read, so the peer is held back through TCP. End of stream is not an error: Read
// then answers 0 bytes and Disconnected is true. Writing: Write queues the bytes; one buffer at a
// time is handed to the write stream (which offers the socket all of it) while the owner fills the
// next. Disconnect sends what is queued, then ends the sending direction (the read side stays open
// until the peer closes).
//
// TLS (EnableSSL, implicitly when Connect's options ask for it): the handshake runs on the same
// socket and CanWrite answers false until it is over; a failed one is the stream's error in the
// SSL domain (DomainError::IsSSLCertificateError tells the certificate failures). The chain and
// the peer's name are always checked; a certificate the user accepted is pinned by its SHA-256
// digest.
//
// Who calls what: the owner calls every member, on the main thread; the stream calls only the
// owner's two callbacks. Ready comes when the connection is up, bytes or the end have arrived, a
// queued buffer went to the socket, a TLS handshake is over, a look-up has its answer, and once
// for a failure; waiting, when the owner asks for what is not there yet.
//
// Failure: every path that finds the connection broken (look-up, connect, accept, read, write,
// TLS handshake or record, the peer's reset) ends in one member, Failure. The first error found
// is the stream's Result until Release or the next Connect; later ones are dropped. From then on
// Disconnected is true, Read and Write answer that error, CanWrite answers true (so the next
// Write reports it), no socket or stream event reaches the stream any more, and the owner has
// been woken exactly once for it. The objects stay until Release (the peer's certificate of a
// failed handshake can still be read). The end of the stream is not a failure; the reset that
// follows the graceful close of an upload takes the failure path with no error.
//
// The stream has no time-out of its own: a connect waits as long as the system does, a listening
// socket until Release. Main thread only; the callback rules of CStream hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Platform/HostLookup.h"
#include "Platform/SocketStream.h"
#include "Transports/CFStream.h"
#include "Transports/CStream.h"
#include "Transports/SharedBuffer.h"
#include "Utilities/ErrorHandler.h"

class CStreamCF : public CStream {
public:
    CStreamCF();
    ~CStreamCF() override; // frees the members only; owners call Dispose

    CStream* Init(Callback readyCallback, Callback waitingCallback, void* refCon) override;
    bool Connected() override;
    bool Disconnected() override;
    uint32_t LocalAddr() override { return mLocalAddr; }
    uint16_t LocalPort() override { return mLocalPort; }
    uint32_t RemoteAddr() override { return mRemoteAddr; }
    uint16_t RemotePort() override { return mRemotePort; }
    // With options.useTLS, the handshake starts once the connection is up (see EnableSSL).
    DomainError Connect(const char* hostname, uint16_t port, const ConnectOptions& options) override;
    DomainError Resolve(const char* hostName, unsigned long* outAddress) override;
    DomainError CanonicalName(uint32_t address, char* name) override;
    DomainError EnableSSL() override;
    DomainError Read(void* buffer, long* length) override;
    bool CanWrite() override;
    uint32_t WriteBufferSize() override;
    DomainError Write(const void* data, long length, bool flag) override;
    DomainError Interrupt() override;
    DomainError Disconnect() override;
    DomainError Release() override;
    void Dispose() override;
    DomainError ResolveStart(const char* hostName) override;
    DomainError ResolveResult(uint32_t* outAddress) override;
    DomainError CanonicalNameStart(uint32_t address) override;
    DomainError CanonicalNameResult(std::string* outName) override;

    // TLS session reuse: the peer id (a session in its stored form) to give the next TLS
    // context; the bytes are not copied and must stay valid until this stream's next EnableSSL.
    virtual void SetSSLPeerID(const void* peerID, unsigned long length);
    // The peer id of this stream's TLS context, valid while its connection lives; {2, -50}
    // without TLS.
    virtual DomainError GetSSLPeerID(void** outPeerID, unsigned long* outLength);
    // The peer's certificate in DER form; empty before the handshake or without one.
    virtual std::vector<uint8_t> GetSSLCertificate();
    // A TLS handshake was begun on this connection and has not finished: it runs, or the
    // connection ended in the middle of it. False again once the stream is released.
    bool TLSHandshakeUnfinished() const { return mSSLHandshakeInProgress; }
    // Certificates the user has accepted for this host and port (SHA-256 digests of their DER
    // form): they are taken even when they do not validate. Validation itself is never off.
    // A listening stream takes a connection only from this address (host order; 0: from anyone);
    // one from elsewhere is closed and the stream goes on listening. Kept across connections.
    void SetAcceptFrom(uint32_t address) { mAcceptFrom = address; }
    void SetPinnedCertificates(const std::vector<std::vector<uint8_t>>& digests) {
        mPinnedCertificates = digests;
    }

protected:
    using Buffer = SharedBuffer<uint8_t>;
    using BufferIterator = Buffer::const_iterator;

    // The outgoing connection, in its three stages: the destination's look-up started; its answer,
    // and the connect to its first IPv4 address; the connect's end, and the stream pair opened.
    DomainError ResolveDestination();
    void ConnectToResolvedAddress(Platform::HostLookup::InfoType type, Platform::StreamError error);
    void ConnectCompleted(int error);
    void OpenStreamPair(bool connectPath);
    void OpenContinuation();
    DomainError ListenForConnection();
    void AcceptConnection(int acceptedSocket);
    void ResolvingCallback(Platform::HostLookup::InfoType type, Platform::StreamError error);
    void DropResolvingHost();

    void StartWriting();
    void WriteSomeContinuation(Buffer buffer, BufferIterator inRemaining);
    void InitiateDisconnect();
    BufferIterator ReadContinuation(Buffer buffer, BufferIterator inLeftover);

    // The one end of an asynchronous look-up (ResolveStart, CanonicalNameStart): records the
    // answer and wakes the owner.
    void AnswerLookUp(const DomainError& answer);
    // The one failure path, whichever path found the failure (look-up, connect, accept, open,
    // read, write, TLS handshake or record, a reset): the first call records its error (kNoError
    // for an excused reset: the end), marks the stream disconnected with no graceful close left,
    // stops every watch (connect or listening socket, both halves of the stream pair), and wakes
    // the owner. Later calls record nothing and wake nobody.
    void Failure(const DomainError& error);
    // A read-side reset after the graceful close of a write-only stream (an upload's data
    // connection) is no error: kNoError then, else the error itself.
    DomainError ExcusingReset(const DomainError& error) const;

    int mSocket = 0;
    int mListeningSocket = 0;
    std::shared_ptr<Platform::SocketSource> mSocketRef;
    std::shared_ptr<Platform::SocketReadStream> mReadStreamRef;
    std::shared_ptr<Platform::SocketWriteStream> mWriteStreamRef;
    boost::shared_ptr<CFReadStream> mReadStream;
    boost::shared_ptr<CFWriteStream> mWriteStream;
    // The handlers the continuation streams and the callbacks run their exceptions through: the
    // look-up's answer; Failure (connect, accept, open, write, TLS); Failure of the read side.
    ErrorHandler mResolvingErrorHandler;
    ErrorHandler mErrorHandler;
    ErrorHandler mReadErrorHandler;
    bool mFailureHandled = false; // Failure has run since the last Release
    std::shared_ptr<Platform::HostLookup> mPeerHost;
    std::string mHostname;
    int mPort = 0;
    ConnectOptions mOptions; // those of the last Connect
    bool mConnected = false;
    bool mDisconnected = false;
    uint32_t mLocalAddr = 0;
    uint16_t mLocalPort = 0;
    uint32_t mRemoteAddr = 0;
    uint16_t mRemotePort = 0;
    Buffer mWriteBuffer;
    bool mSSLHandshakeInProgress = false;
    bool mWriteInProgress = false;
    int32_t mWriteInFlightSize = 0;
    bool mDisconnectPending = false;
    bool mZeroLengthWriteIssued = false;
    bool mDontDoDisconnect = false;
    std::shared_ptr<Platform::HostLookup> mResolvingHost;
    std::string mCanonicalName;
    uint32_t mResolvedAddr = 0;
    DomainError mResolveResult;
    const void* mSSLPeerID = nullptr;
    unsigned long mSSLPeerIDLength = 0;
    std::vector<std::vector<uint8_t>> mPinnedCertificates;
    uint32_t mAcceptFrom = 0;

private:
    void EnableSSLContinuation();
};

// Socket options, on a descriptor. Each failing setsockopt or getsockopt is an assertion failure.
void SetTCPKeepAlive(int inSocket, int inSeconds);
// Each write goes out at once, not held until what went before is acknowledged (Nagle): FTP sends
// commands back to back without waiting for their replies, and an upload's last short segment
// would otherwise wait a round trip for the acknowledgement of the segments before it.
void SetTCPNoDelay(int inSocket);
// What has come is acknowledged at once, not after the delayed-ACK time; the kernel keeps it only
// until it sees the exchange as interactive again, so it is set anew where a reply is awaited.
void SetTCPQuickAck(int inSocket);
// False unless the socket's own address is IPv4; then the address and port in host order.
bool HostOrderLocalIPv4AddressAndPortFromSocket(int inSocket, uint32_t* outAddress, uint16_t* outPort);
bool HostOrderPeerIPv4AddressAndPortFromSocket(int inSocket, uint32_t* outAddress, uint16_t* outPort);
