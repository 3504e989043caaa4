// Stands in for the platform's run-loop socket objects and for its pair of read and write streams
// over a connected socket. On Linux both are non-blocking sockets watched by Platform::RunLoop.
//
// SocketSource: the socket of a connect in progress or a listening socket. Its callback runs once
// the connect has ended (with 0 or the errno value that ended it), or for each connection that a
// listening socket accepts (with the new descriptor, non-blocking, which the callback owns). The
// descriptor itself is the caller's: it is never closed here.
//
// SocketReadStream and SocketWriteStream: the two halves of one stream pair over a connected
// socket, each an object of its own with a client callback for the events it was given. Events
// arrive only from the run loop the half is scheduled on, never from inside a call:
// - open completed, once, after Open;
// - bytes available (read half): once the socket has bytes, and again only after the client has
//   called Read; the end of the stream and errors likewise arrive as their own events;
// - can accept bytes (write half): once after the open, and again only after the client has
//   called Write (or the pair has started TLS), when the socket can take more; with
//   WritableAfterFullWrite only after a Write that took less than it was given (the open half is
//   writable, a Write that took everything leaves it so, and the client writes on until one takes
//   less);
// - error: once, after a read or write failed (or the failure was seen on the socket).
// So an idle stream has nothing to report and costs nothing: its socket is watched only for what
// its client waits for, and no timer runs.
//
// Main thread only (the loop's thread). A half may be closed, unscheduled or released from inside
// its own client callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "Platform/CoreFoundation.h"
#include "Platform/RunLoop.h"

namespace Platform {

// What failed, as {domain, error}: domain 1 holds errno values, the others are those of
// Platform/StreamErrorDomains.h. {0, 0} is no error.
struct StreamError {
    int32_t domain = 0;
    int32_t error = 0;
};

class SocketSource {
public:
    using ConnectCallback = std::function<void(int error)>;
    using AcceptCallback = std::function<void(int acceptedSocket)>;

    static std::shared_ptr<SocketSource> CreateForConnect(int socket, ConnectCallback callback);
    static std::shared_ptr<SocketSource> CreateForAccept(int listeningSocket, AcceptCallback callback);
    ~SocketSource();
    SocketSource(const SocketSource&) = delete;
    SocketSource& operator=(const SocketSource&) = delete;

    // Adds the socket to the loop (once).
    void Schedule(RunLoop& loop, RunLoop::Modes modes);
    // Starts a non-blocking connect: 0 when it is under way (the callback follows from the loop),
    // else the errno value of a connect that could not start.
    int ConnectToAddress(const sockaddr_in& address);
    // No callback runs after this; the descriptor stays open.
    void Invalidate();
    bool IsValid() const { return mValid; }

private:
    SocketSource() = default;
    void Watch(unsigned events);
    void Ready(unsigned events);

    int mSocket = -1;
    bool mAccepting = false;
    bool mValid = true;
    bool mConnecting = false;
    ConnectCallback mConnectCallback;
    AcceptCallback mAcceptCallback;
    RunLoop* mLoop = nullptr;
    RunLoop::SourceID mSource = 0;
    std::weak_ptr<SocketSource> mSelf;
};

enum StreamEventType : unsigned {
    kStreamEventNone = 0,
    kStreamEventOpenCompleted = 1u << 0,
    kStreamEventHasBytesAvailable = 1u << 1,
    kStreamEventCanAcceptBytes = 1u << 2,
    kStreamEventErrorOccurred = 1u << 3,
    kStreamEventEndEncountered = 1u << 4,
};

enum class StreamStatus { NotOpen, Opening, Open, AtEnd, Closed, Error };

// The properties of a stream pair; set on either half, they hold for both.
enum class StreamProperty {
    ShouldCloseNativeSocket, // a boolean, true at first: closing both halves closes the socket
    SocketNativeHandle,      // a number, read only: the socket's descriptor
    // A boolean, false at first: neither the open nor a Write that takes all its bytes is followed
    // by a can-accept-bytes event, so that a client writing one short command after another does
    // not wait a pass of the loop (and two changes of the socket's watch) for each. Set it before
    // the open.
    WritableAfterFullWrite,
};

// TLS on a stream pair, as the client. The peer's chain is always validated against the system's
// trust store (OpenSSL's default paths, which SSL_CERT_FILE may name) and its name checked; a
// pinned certificate (the SHA-256 digest of its DER form) is accepted by its digest instead.
struct TLSSettings {
    enum class Level {
        Negotiated, // TLS 1.2 or newer
        TLSv1_2,    // TLS 1.2 or newer
        TLSv1_0,    // TLS 1.0 or newer, for an old server whose user asked for it
    };
    Level level = Level::Negotiated;
    std::string peerName; // checked against the certificate and sent as the server name
    std::vector<std::vector<uint8_t>> pinnedCertificates;
    // The pair's reads carry a transfer's bytes (a download's data connection): they read ahead
    // into a buffer of many records. Otherwise (a control connection, an upload's data
    // connection) the buffer holds one record, so that a pair that reads only replies costs no
    // more than that.
    bool bulkReads = false;
};

// The TLS state of a pair: version bounds and the session it resumes and receives (the "peer id"
// of the platform's calls below).
class TLSContext;

// A pair's handshake offers first the key exchange group that the last handshake with a server of
// the same peer name agreed to (for the process's life), so that a server taking only another
// group than OpenSSL's first (vsftpd takes P-256) does not ask each of its connections for another
// key share, a round trip more. This forgets every server's group.
void ForgetAgreedTLSGroups();

// The platform's TLS context calls (bound late by their callers). Versions are the platform's
// protocol numbers: 2 SSL 3.0, 4 TLS 1.0, 7 TLS 1.1, 8 TLS 1.2, 10 TLS 1.3. The floor is TLS 1.2
// unless the settings ask for TLS 1.0; SSL 3.0 is never offered; a maximum of TLS 1.2 (the newest
// the callers know) leaves TLS 1.3 allowed. A peer id is a session in its stored form: the one to
// resume (copied) and the newest one received (valid while the pair lives). 0 or -50.
int SSLSetProtocolVersionMin(TLSContext* context, int version);
int SSLSetProtocolVersionMax(TLSContext* context, int version);
int SSLGetPeerID(TLSContext* context, void** peerID, unsigned long* length);
int SSLSetPeerID(TLSContext* context, const void* peerID, unsigned long length);

class SocketStreamPair;
class SocketReadStream;
class SocketWriteStream;

class SocketStream {
public:
    using ClientCallback = std::function<void(StreamEventType event)>;

    virtual ~SocketStream(); // closes the half
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    // Sets the client for the given events (kStreamEventNone or an empty callback: none).
    bool SetClient(unsigned events, ClientCallback callback);
    void ScheduleWithRunLoop(RunLoop& loop);
    void UnscheduleFromRunLoop();
    // Opens the half; open completed follows from the loop. False when it is not new.
    bool Open();
    void Close();
    StreamStatus GetStatus() const;
    StreamError GetError() const;
    // False for a property that cannot be set, or a value of the wrong type.
    bool SetProperty(StreamProperty property, CFTypeRef value);
    // A retained value, or null.
    CFTypeRef CopyProperty(StreamProperty property) const;

    // Starts TLS on the pair (once): the handshake begins on the next pass of the loop, after the
    // caller has adjusted the context; the write half reports can accept bytes once it is over.
    // A failed handshake is an error of both halves in the SSL domain: -9814 expired, -9815 not yet
    // valid, -9812 unknown root (self-signed included), -9843 wrong host name, -9807 any other
    // invalid chain, -9806 anything else.
    bool StartTLS(const TLSSettings& settings);
    TLSContext* GetTLSContext() const; // null without TLS
    // The peer's certificate (DER), also the one a failed handshake stopped at; empty before one.
    std::vector<uint8_t> CopyPeerCertificate() const;
    bool TLSSessionReused() const;

protected:
    SocketStream(std::shared_ptr<SocketStreamPair> pair, int half);
    std::shared_ptr<SocketStreamPair> mPair;
    int mHalf;
};

class SocketReadStream : public SocketStream {
public:
    // Bytes read (1 or more); 0 at the end of the stream, or while nothing has arrived yet (the
    // status then stays open); -1 on failure (GetError says why). As much as the socket holds, up
    // to length (with TLS: every record the context holds or reads in one go); an end or a failure
    // met after some bytes changes the status and reaches the client by its event, after them.
    long Read(UInt8* buffer, long length);
    bool HasBytesAvailable() const;

private:
    friend void CreateSocketStreamPair(int, std::shared_ptr<SocketReadStream>*,
                                       std::shared_ptr<SocketWriteStream>*);
    using SocketStream::SocketStream;
};

class SocketWriteStream : public SocketStream {
public:
    // Bytes taken (1 or more), 0 when the socket cannot take any now, -1 on failure.
    long Write(const UInt8* bytes, long length);
    // The stream is open and the socket can take bytes now, so a Write takes at least one.
    bool CanAcceptBytes() const;

private:
    friend void CreateSocketStreamPair(int, std::shared_ptr<SocketReadStream>*,
                                       std::shared_ptr<SocketWriteStream>*);
    using SocketStream::SocketStream;
};

// The stream pair over a connected socket (made non-blocking here).
void CreateSocketStreamPair(int socket, std::shared_ptr<SocketReadStream>* readStream,
                            std::shared_ptr<SocketWriteStream>* writeStream);

} // namespace Platform
