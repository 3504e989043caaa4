/*
 * Runs one TCP connection, plain or under TLS, through callbacks on the current run loop, for an
 * owner that polls. Connect either looks up a name and connects out or listens and accepts one
 * peer; both ways meet in OpenStreamPair, which wraps the socket in a read half and a write half.
 * Received bytes wait in the read stream until Read copies them out, and bytes to send go straight
 * to the socket or queue in mWriteBuffer behind a running write. Failure records the first error
 * in mResult, detaches the halves from the run loop and wakes the owner. Release returns the
 * object to its unconnected state, while look-ups begun with ResolveStart or CanonicalNameStart
 * live apart from the connection until Dispose.
 */
#include "Transports/CStreamCF.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "Platform/MonotonicClock.h"
#include "Platform/StreamErrorDomains.h"
#include "Utilities/Bundle.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LogStream.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"

using namespace boost::placeholders;

namespace {

Utilities::LogStream sLog("CStreamCF log", GetStandardErrorLogOutput(), false);

// The TLS context calls, bound when first used; a missing one only skips what it sets.
Utilities::BundleFunction<int(Platform::TLSContext*, int)>
    gSSLSetProtocolVersionMin("com.apple.security", "SSLSetProtocolVersionMin");
Utilities::BundleFunction<int(Platform::TLSContext*, int)>
    gSSLSetProtocolVersionMax("com.apple.security", "SSLSetProtocolVersionMax");
Utilities::BundleFunction<int(Platform::TLSContext*, void**, unsigned long*)>
    gSSLGetPeerID("com.apple.security", "SSLGetPeerID");
Utilities::BundleFunction<int(Platform::TLSContext*, const void*, unsigned long)>
    gSSLSetPeerID("com.apple.security", "SSLSetPeerID");

// No address, or none of IPv4 (the only family the program connects over).
const DomainError kNoAddressError{kCFStreamErrorDomainNetDB, kNetDBNoAddress};

// A pointer as an integer, which the %X fields of the log formats can print.
std::uintptr_t Address(const void* object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

// Index 0 is the most significant byte, so indexes 0 to 3 print a host-order address in dotted
// order. For 0x0A000102, index 0 shifts by 24 and gives 10, and index 3 shifts by 0 and gives 2.
// An index outside 0 to 3 would shift by an invalid amount.
unsigned Byte(uint32_t address, int index) {
    return (address >> (24 - 8 * index)) & 0xFF;
}

// The domain travels with the code, because the same number means different things in different
// domains.
DomainError FromStreamError(const Platform::StreamError& error) {
    return DomainError(error.domain, error.error);
}

// Both arguments are in host order and are swapped here, so a value already in network order must
// not be passed. The braces zero the fields that are not set below.
sockaddr_in IPv4SocketAddress(uint32_t hostOrderAddress, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    return address;
}

// The first IPv4 address of a look-up's answer, host order; 0 when there is none.
uint32_t FirstIPv4Address(const std::vector<sockaddr_storage>& addresses, const void* stream) {
    for (std::size_t index = 0; index < addresses.size(); ++index) {
        const sockaddr_storage& entry = addresses[index];
        if (entry.ss_family != AF_INET) {
            Utilities::LogFormat(
                sLog,
                "CStreamCF::ResolvingCallback(kCFHostAddresses) addrData #%1% sa_family == %2% "
                "(!AF_INET) 0x%3$X %4%\n",
                index, entry.ss_family, Address(stream), TickCount());
            continue;
        }
        // The cast relies on the family test above: an AF_INET entry is laid out as a sockaddr_in.
        return ntohl(reinterpret_cast<const sockaddr_in&>(entry).sin_addr.s_addr);
    }
    return 0;
}

} // namespace

// ---- socket options ----------------------------------------------------------------------------

void SetTCPKeepAlive(int inSocket, int inSeconds) {
    // The first option turns the probes on and the second sets when they begin; their interval and
    // number stay as the system has them. With 55, a connection that has been silent for 55
    // seconds sends its first probe. The calls stand inside QUARN_ASSERT, so that macro must
    // evaluate its argument in each build, or the options would not be set.
    const int on = 1;
    QUARN_ASSERT(setsockopt(inSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(int)) == 0);
    // The idle time before the first probe.
    QUARN_ASSERT(setsockopt(inSocket, IPPROTO_TCP, TCP_KEEPIDLE, &inSeconds, sizeof(int)) == 0);
}

// Turns off Nagle's algorithm, which holds back a small segment while earlier data is
// unacknowledged.
void SetTCPNoDelay(int inSocket) {
    const int on = 1;
    QUARN_ASSERT(setsockopt(inSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(int)) == 0);
}

void SetTCPQuickAck(int inSocket) {
    const int on = 1;
    QUARN_ASSERT(setsockopt(inSocket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(int)) == 0);
}

namespace {

// Small segments go at once where short writes must not wait for an acknowledgement: commands,
// and anything under TLS (its handshake and its close alert). A plain upload's data connection
// keeps the coalescing: its writes are whole blocks, and without it the tail of each block that
// fills no segment would go out alone, one more segment for the server to take per block; the end
// of the stream sends the last one at once. A plain download's data connection writes nothing, so
// the option would change nothing there.
void SetNoDelayWhereWritesWait(int inSocket, const CStream::ConnectOptions& inOptions) {
    if (inOptions.useTLS || !(inOptions.writeOnly || inOptions.readOnly))
        SetTCPNoDelay(inSocket);
}

// A connection both read and written (the control connection) waits on the peer's replies: each
// segment of them is acknowledged at once rather than after the delayed-ACK time. A server that
// writes its replies of several commands as they come (Nagle on its side) sends the next one only
// once the last is acknowledged, so that each reply after the first would otherwise wait for the
// delayed acknowledgement, some 40 ms on Linux. The kernel leaves the quick-ACK mode on its own
// (when we answer within the delayed-ACK time), so it is set again at each read; on a data
// connection one acknowledgement per two segments is the kernel's own rule, left as it is.
void AcknowledgeAtOnceWhereRepliesAreAwaited(int inSocket, const CStream::ConnectOptions& inOptions) {
    // The first test leaves out a stream without a socket, which this class marks with 0.
    if (inSocket > 0 && !(inOptions.writeOnly || inOptions.readOnly))
        SetTCPQuickAck(inSocket);
}

} // namespace

// The out parameters are written on success alone, so a caller's own values survive a false
// return. A socket of another address family counts as a failure, since the buffer has room for an
// IPv4 address only.
bool HostOrderLocalIPv4AddressAndPortFromSocket(int inSocket, uint32_t* outAddress, uint16_t* outPort) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(inSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return false;
    *outAddress = ntohl(address.sin_addr.s_addr);
    *outPort = ntohs(address.sin_port);
    return true;
}

bool HostOrderPeerIPv4AddressAndPortFromSocket(int inSocket, uint32_t* outAddress, uint16_t* outPort) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // This call serves only to check the address family; getpeername then writes over the same
    // buffer.
    if (getsockname(inSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return false;
    // The length goes in as the buffer's size and comes out as the address's size, so it is set
    // again before the second call.
    length = sizeof address;
    if (getpeername(inSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    *outAddress = ntohl(address.sin_addr.s_addr);
    *outPort = ntohs(address.sin_port);
    return true;
}

// ---- life ----------------------------------------------------------------------------------------

CStreamCF::CStreamCF() = default;

// Nothing here closes a descriptor. Release does that, so Release or Dispose must run before the
// object is destroyed.
CStreamCF::~CStreamCF() = default;

// Sets the fields without closing or cancelling what they held, so it belongs on a new object or
// one already released: a descriptor still in mSocket would be forgotten when the field goes to 0.
CStream* CStreamCF::Init(Callback readyCallback, Callback waitingCallback, void* refCon) {
    Utilities::LogFormat(sLog, "CStreamCF::Init() 0x%1$X %2%\n", Address(this), TickCount());
    mPeerHost.reset();
    mConnected = mDisconnected = false;
    mLocalAddr = mRemoteAddr = 0;
    mLocalPort = mRemotePort = 0;
    mSSLHandshakeInProgress = mWriteInProgress = mDisconnectPending = mZeroLengthWriteIssued =
        mDontDoDisconnect = false;
    mResolvingHost.reset();
    mSocket = mListeningSocket = 0;
    mSocketRef.reset();
    mReadStreamRef.reset();
    mWriteStreamRef.reset();
    mSSLPeerID = nullptr;
    mSSLPeerIDLength = 0;
    mFailureHandled = false;
    // Each runs inside the catch block of a callback: the exception is the error.
    mResolvingErrorHandler = ErrorHandler([this] { AnswerLookUp(DomainErrorFromCurrentException()); });
    // A failed look-up must not end a connection on the same object. The handler above therefore
    // only answers the look-up, while this one goes to Failure and ends the stream.
    mErrorHandler = ErrorHandler([this] { Failure(DomainErrorFromCurrentException()); });
    // Reads have a handler of their own because a reset that follows our close of an upload can
    // show up on the reading side. When ExcusingReset turns it into kNoError, Failure still runs,
    // so the stream ends and the owner is woken, but without an error.
    mReadErrorHandler = ErrorHandler([this] { Failure(ExcusingReset(DomainErrorFromCurrentException())); });
    return CStream::Init(readyCallback, waitingCallback, refCon);
}

// mConnected is set in OpenContinuation and stays set through a close or a failure, until Release
// or Init. True therefore means that the connection was made, not that it is still up. An attempt
// that fails before the open leaves it false, so the owner has to watch Disconnected as well.
bool CStreamCF::Connected() {
    if (mConnected)
        return true;
    CallWaiting();
    return false;
}

// True for a stream that is not connected (mID is -1), after the peer's end of data, after a
// failure, and as soon as our own close is issued, before the peer has answered it. Bytes already
// received may still be waiting for Read.
bool CStreamCF::Disconnected() {
    if (mID == -1 || mDisconnected) {
        Utilities::LogFormat(sLog, "CStreamCF::Disconnected() 0x%1$X %2% id = %3% mDisconnected = %4%\n",
                             Address(this), TickCount(), mID, mDisconnected);
        return true;
    }
    return false;
}

DomainError CStreamCF::Connect(const char* hostname, uint16_t port, const ConnectOptions& options) {
    Utilities::LogFormat(
        sLog,
        "CStreamCF::Connect(inHostname = %1%, inPort = %2%, inSrcPort = %3%, inActive = %4%, "
        "inUseSSL = %5%, inValidateCerts = %6%, inHostnameToValidate = %7%, inReadOnly = %8%, "
        "inWriteOnly = %9%) 0x%10$X %11%\n",
        hostname ? hostname : "", port, options.sourcePort, options.active, options.useTLS,
        options.validateCertificates, options.hostnameToValidate, options.readOnly, options.writeOnly,
        Address(this), TickCount());
    // One flag alone marks a data connection used in one direction, neither marks the control
    // connection; both together would leave nothing to do.
    QUARN_ASSERT(not(options.readOnly and options.writeOnly));
    // An object still in use is released first, which also clears mResult; otherwise Read and
    // Write would go on returning the old error.
    if (mID != -1)
        Release();
    mHostname = hostname ? hostname : "";
    mPort = port;
    mOptions = options;
    // kNoError here means only that the attempt has begun; the outcome shows later through
    // Connected, Disconnected and the results of Read and Write. On the listening path mLocalPort
    // is already known on return.
    return mOptions.active ? ResolveDestination() : ListenForConnection();
}

// ---- the outgoing connection ---------------------------------------------------------------------

DomainError CStreamCF::ResolveDestination() {
    Utilities::LogFormat(sLog, "CStreamCF::ResolveDestination %1% 0x%2$X %3%\n", mHostname, Address(this),
                         TickCount());
    // A value other than -1 makes Release clean up and lets Disconnect accept the stream while
    // there is no socket yet. ConnectToResolvedAddress replaces it with the descriptor's number.
    mID = 1;
    mPeerHost = Platform::HostLookup::CreateWithName(mHostname);
    QUARN_ASSERT(mPeerHost);
    // The callback holds a bare this, so the client must be removed before the object goes;
    // Release does it.
    QUARN_ASSERT(
        mPeerHost->SetClient([this](Platform::HostLookup::InfoType type, Platform::StreamError error) {
            ConnectToResolvedAddress(type, error);
        }));
    // The client and the run loop are set before the start, so that the look-up runs in the
    // background and has somewhere to deliver its answer. Without them the start would block, as
    // it does in Resolve.
    mPeerHost->ScheduleWithRunLoop(Platform::RunLoop::Current());
    Platform::StreamError error;
    // A look-up that cannot start is reported by the return value alone: Failure is not called,
    // and mID stays 1 until Release.
    if (!mPeerHost->StartInfoResolution(Platform::HostLookup::InfoType::Addresses, &error)) {
        Utilities::LogFormat(sLog,
                             "CStreamCF::ResolveDestination() CFHostStartInfoResolution error = %1%,%2%\n",
                             error.domain, error.error);
        return FromStreamError(error);
    }
    return kNoError;
}

// Second step of the outgoing path, called by the run loop when the look-up ends. An exception
// must not escape into the run loop: the catch block passes it to the handler installed here,
// which ends in Failure.
void CStreamCF::ConnectToResolvedAddress(Platform::HostLookup::InfoType, Platform::StreamError error) {
    ScopedErrorHandler handler(mErrorHandler);
    try {
        Utilities::LogFormat(sLog, "CStreamCF::ConnectToResolvedAddress() 0x%1$X %2%\n", Address(this),
                             TickCount());
        if (error.error != 0) {
            Utilities::LogFormat(sLog, "CStreamCF::ConnectToResolvedAddress() 0x%1$X %2% error = %3%,%4%\n",
                                 Address(this), TickCount(), error.domain, error.error);
            return Failure(FromStreamError(error));
        }
        bool resolved = false;
        const auto& addresses = mPeerHost->GetAddressing(&resolved);
        if (!resolved) {
            Utilities::LogFormat(
                sLog,
                "CStreamCF::ConnectToResolvedAddress() no addresses resolved addressesRef == 0x%1$X "
                "addressesResolved == %2%\n",
                Address(&addresses), resolved);
            return Failure(kNoAddressError);
        }
        // The address we aim at, in host order. OpenContinuation later replaces it with the one
        // the socket reports.
        mRemoteAddr = FirstIPv4Address(addresses, this);
        if (mRemoteAddr == 0) {
            Utilities::LogFormat(sLog, "CStreamCF::ConnectToResolvedAddress() no IPv4 addresses resolved\n");
            return Failure(kNoAddressError);
        }
        mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A descriptor of 0 is refused as well as -1, because 0 means no socket in mSocket and
        // Release would not close it.
        QUARN_ASSERT(mSocket > 0);
        mID = mSocket;
        SetTCPKeepAlive(mSocket, 55);
        // Set before the connection starts, so the option is in force from the first write.
        SetNoDelayWhereWritesWait(mSocket, mOptions);
        mSocketRef = Platform::SocketSource::CreateForConnect(
            mSocket, [this](int status) { ConnectCompleted(status); });
        // Scheduled before the connect begins, so that its completion has a run loop to arrive on.
        // The source is tied to the default mode and stays silent while the loop runs in another.
        mSocketRef->Schedule(Platform::RunLoop::Current(), Platform::RunLoop::Modes::DefaultOnly);
        Utilities::LogFormat(
            sLog, "CStreamCF::ConnectToResolvedAddress() mRemoteAddr = %1%.%2%.%3%.%4% mPort = %5%\n",
            Byte(mRemoteAddr, 0), Byte(mRemoteAddr, 1), Byte(mRemoteAddr, 2), Byte(mRemoteAddr, 3), mPort);
        const int status = mSocketRef->ConnectToAddress(IPv4SocketAddress(mRemoteAddr, uint16_t(mPort)));
        // A status other than 0 is a failure known at once; otherwise ConnectCompleted brings the
        // outcome later.
        if (status != 0) {
            Utilities::LogFormat(
                sLog,
                "CStreamCF::ConnectToResolvedAddress() CFSocketConnectToAddress() returns %1%, errno = %2%\n",
                -1, status);
            // EACCES alone is renamed and reaches the owner as EAFNOSUPPORT; ENETUNREACH, for
            // example, passes through unchanged. The log line above keeps the original number.
            Failure(DomainError::POSIX(status == EACCES ? EAFNOSUPPORT : status));
        }
    } catch (...) {
        HandleCurrentException();
    }
}

void CStreamCF::ConnectCompleted(int error) {
    ScopedErrorHandler handler(mErrorHandler);
    try {
        Utilities::LogFormat(sLog, "CStreamCF::ConnectCompleted 0x%1$X %2%\n", Address(this), TickCount());
        // The argument is an errno value, with 0 for a connection that is up.
        if (error != 0) {
            Utilities::LogFormat(sLog, "CStreamCF::ConnectCompleted 0x%1$X %2% error = %3%\n", Address(this),
                                 TickCount(), error);
            return Failure(DomainError::POSIX(error));
        }
        OpenStreamPair(true);
    } catch (...) {
        HandleCurrentException();
    }
}

// Common end of the outgoing and the listening path; mSocket must already hold a connected
// descriptor. The owner is not told of the connection here but in OpenContinuation, once the write
// half has opened.
void CStreamCF::OpenStreamPair(bool connectPath) {
    Platform::CreateSocketStreamPair(mSocket, &mReadStreamRef, &mWriteStreamRef);
    QUARN_ASSERT(mReadStreamRef and mWriteStreamRef);
    // The connect source has done its work and must stop watching the descriptor that the stream
    // pair now serves. AcceptConnection drops its listening source itself and so passes false.
    if (connectPath && mSocketRef) {
        mSocketRef->Invalidate();
        mSocketRef.reset();
    }
    // The descriptor stays ours, and Release closes it. If the halves closed it too, the second
    // close could hit a number that had meanwhile been given to another file or socket.
    QUARN_ASSERT(
        mReadStreamRef->SetProperty(Platform::StreamProperty::ShouldCloseNativeSocket, kCFBooleanFalse));
    mReadStream = boost::make_shared<CFReadStream>(mReadStreamRef);
    mWriteStream = boost::make_shared<CFWriteStream>(mWriteStreamRef);
    // TLS is requested before the read and the open below, so that neither starts as plain
    // traffic.
    if (mOptions.useTLS)
        EnableSSL(); // a failure shows later as a stream error
    {
        // The braces limit each handler to one call: errors of the read go through ExcusingReset,
        // errors of the open go to Failure as they are.
        ScopedCurrentErrorHandler current(mReadErrorHandler);
        mReadStream->Read(boost::bind(&CStreamCF::ReadContinuation, this, _1, _2));
    }
    {
        ScopedCurrentErrorHandler current(mErrorHandler);
        mWriteStream->Open(boost::bind(&CStreamCF::OpenContinuation, this));
    }
}

void CStreamCF::OpenContinuation() {
    // All four fields come from the socket itself. On the listening path this is the first time
    // they name the peer; on the outgoing path they replace the address that was looked up.
    // getpeername fails when the socket no longer has a peer, hence ENOTCONN.
    if (!HostOrderLocalIPv4AddressAndPortFromSocket(mSocket, &mLocalAddr, &mLocalPort) ||
        !HostOrderPeerIPv4AddressAndPortFromSocket(mSocket, &mRemoteAddr, &mRemotePort)) {
        Utilities::LogFormat(
            sLog, "CStreamCF::OpenContinuation the socket's addresses are unavailable 0x%1$X %2%\n",
            Address(this), TickCount());
        return Failure(DomainError::POSIX(ENOTCONN));
    }
    Utilities::LogFormat(
        sLog,
        "CStreamCF::OpenContinuation Local: %1%.%2%.%3%.%4%:%5% Remote: %6%.%7%.%8%.%9%:%10% "
        "Socket: %11% CFWriteStreamRef: 0x%12$X CFReadStreamRef: 0x%13$X 0x%14$X %15%\n",
        Byte(mLocalAddr, 0), Byte(mLocalAddr, 1), Byte(mLocalAddr, 2), Byte(mLocalAddr, 3), mLocalPort,
        Byte(mRemoteAddr, 0), Byte(mRemoteAddr, 1), Byte(mRemoteAddr, 2), Byte(mRemoteAddr, 3), mRemotePort,
        mSocket, Address(mWriteStreamRef.get()), Address(mReadStreamRef.get()), Address(this), TickCount());
    // From here on Write may hand bytes straight to the socket and CanWrite may answer true,
    // though under TLS both still wait for the handshake to end.
    mConnected = true;
    AcknowledgeAtOnceWhereRepliesAreAwaited(mSocket, mOptions);
    if (mWriteBuffer.empty() && mDisconnectPending) {
        Utilities::LogFormat(
            sLog,
            "CStreamCF::OpenContinuation mWriteBuffer.empty() and mDisconnectPending so issuing "
            "zero length write() 0x%1$X %2%\n",
            Address(this), TickCount());
        InitiateDisconnect();
    }
    CallReady();
}

// ---- listening -----------------------------------------------------------------------------------

DomainError CStreamCF::ListenForConnection() {
    Utilities::LogFormat(sLog, "CStreamCF::ListenForConnection() mPort == %1% 0x%2$X %3%\n", mPort,
                         Address(this), TickCount());
    // As in ResolveDestination, a value other than -1 so that Release cleans up; AcceptConnection
    // replaces it with the accepted descriptor.
    mID = 2;
    mListeningSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QUARN_ASSERT(mListeningSocket > 0);
    const sockaddr_in any = IPv4SocketAddress(INADDR_ANY, uint16_t(mPort));
    // A port already in use is an ordinary outcome, so it comes back as an error and not as an
    // assertion. The listening socket stays open until Release closes it.
    if (bind(mListeningSocket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return DomainError::POSIX(errno);
    // A short queue is enough, since one connection is taken and the listener is then closed.
    QUARN_ASSERT(listen(mListeningSocket, 1) == 0);
    uint32_t dummyAddress = 0;
    // The port is read back because a bind to port 0 lets the kernel choose one. The address is
    // the wildcard and is not kept.
    QUARN_ASSERT(HostOrderLocalIPv4AddressAndPortFromSocket(mListeningSocket, &dummyAddress, &mLocalPort));
    Utilities::LogFormat(sLog, "CStreamCF::ListenForConnection() mLocalPort == %1% 0x%2$X %3%\n", mLocalPort,
                         Address(this), TickCount());
    mSocketRef = Platform::SocketSource::CreateForAccept(
        mListeningSocket, [this](int accepted) { AcceptConnection(accepted); });
    mSocketRef->Schedule(Platform::RunLoop::Current(), Platform::RunLoop::Modes::DefaultOnly);
    return kNoError;
}

// The accepted descriptor belongs to this method from the start: it is closed when the peer is
// refused, and otherwise kept in mSocket for Release to close.
void CStreamCF::AcceptConnection(int acceptedSocket) {
    ScopedErrorHandler handler(mErrorHandler);
    try {
        Utilities::LogFormat(sLog, "CStreamCF::AcceptConnection() mLocalPort == %1% 0x%2$X %3%\n", mLocalPort,
                             Address(this), TickCount());
        uint32_t peer = 0;
        uint16_t peerPort = 0;
        if (mAcceptFrom != 0 &&
            (!HostOrderPeerIPv4AddressAndPortFromSocket(acceptedSocket, &peer, &peerPort) ||
             peer != mAcceptFrom)) {
            // Not the peer we expect: refused, and the wait goes on.
            Utilities::LogFormat(sLog, "CStreamCF::AcceptConnection() refused %1%.%2%.%3%.%4% 0x%5$X\n",
                                 Byte(peer, 0), Byte(peer, 1), Byte(peer, 2), Byte(peer, 3), Address(this));
            close(acceptedSocket);
            return;
        }
        // One connection per Connect: later ones are refused.
        mSocketRef->Invalidate();
        mSocketRef.reset();
        // Closed only once its source is gone, so the run loop is not left watching a closed
        // descriptor. The field goes back to 0 so that Release does not close the same number
        // again.
        close(mListeningSocket);
        mListeningSocket = 0;
        mSocket = acceptedSocket;
        mID = mSocket;
        SetTCPKeepAlive(mSocket, 55);
        SetNoDelayWhereWritesWait(mSocket, mOptions);
        OpenStreamPair(false);
    } catch (...) {
        HandleCurrentException();
    }
}

// ---- look-ups ------------------------------------------------------------------------------------

DomainError CStreamCF::Resolve(const char* hostName, unsigned long* outAddress) {
    Utilities::LogFormat(sLog, "CStreamCF::Resolve(%1%) 0x%2$X %3%\n", hostName, Address(this), TickCount());
    // With no client and no run loop, the start below blocks until the look-up is done, and the
    // answer can be read straight after it. The host is a local, so a look-up begun by
    // ResolveStart is not disturbed. The out parameter is written on success alone, in host order.
    auto host = Platform::HostLookup::CreateWithName(hostName);
    Platform::StreamError error;
    if (!host->StartInfoResolution(Platform::HostLookup::InfoType::Addresses, &error))
        return FromStreamError(error);
    bool resolved = false;
    const auto& addresses = host->GetAddressing(&resolved);
    if (!resolved)
        return kNoAddressError;
    const uint32_t address = FirstIPv4Address(addresses, this);
    if (address == 0)
        return kNoAddressError;
    *outAddress = address;
    return kNoError;
}

// A blocking look-up from address to name, working as Resolve does. The first name that is not
// empty wins; when there is none, the caller's buffer is left untouched and the answer is
// kNoAddressError.
DomainError CStreamCF::CanonicalName(uint32_t address, char* name) {
    Utilities::LogFormat(sLog, "CStreamCF::CanonicalName(%1%.%2%.%3%.%4%) 0x%5$X %6%\n", Byte(address, 0),
                         Byte(address, 1), Byte(address, 2), Byte(address, 3), Address(this), TickCount());
    auto host = Platform::HostLookup::CreateWithAddress(IPv4SocketAddress(address, 0));
    Platform::StreamError error;
    if (!host->StartInfoResolution(Platform::HostLookup::InfoType::Names, &error))
        return FromStreamError(error);
    bool resolved = false;
    const auto& names = host->GetNames(&resolved);
    if (!resolved)
        return kNoAddressError;
    for (const std::string& found : names)
        if (!found.empty()) {
            // Host names are at most 253 bytes; the callers' buffers hold 256.
            const std::size_t length = std::min<std::size_t>(found.size(), 255);
            // A name of 300 bytes would be cut to 255, which with the terminator fills a buffer of
            // 256 exactly.
            std::memcpy(name, found.data(), length);
            name[length] = '\0';
            return kNoError;
        }
    return kNoAddressError;
}

// Abandons a look-up that may still be running. It leaves the run loop and loses its client before
// it is cancelled, so the cancellation cannot call back into this object. mResolveResult keeps its
// last value; the Start methods set it anew.
void CStreamCF::DropResolvingHost() {
    if (!mResolvingHost)
        return;
    mResolvingHost->UnscheduleFromRunLoop();
    mResolvingHost->SetClient(nullptr);
    mResolvingHost->CancelInfoResolution();
    mResolvingHost.reset();
}

// Starts a look-up in the background, to be polled with ResolveResult. It shares mResolvingHost
// and mResolveResult with CanonicalNameStart, so starting either one abandons the other.
DomainError CStreamCF::ResolveStart(const char* hostName) {
    Utilities::LogFormat(sLog, "CStreamCF::ResolveStart(%1%) 0x%2$X %3%\n", hostName, Address(this),
                         TickCount());
    if (mResolvingHost) {
        Utilities::LogFormat(sLog, "CStreamCF::ResolveStart(%1%) mResolvingHost 0x%2$X %3%\n", hostName,
                             Address(this), TickCount());
        DropResolvingHost();
    }
    mResolvingHost = Platform::HostLookup::CreateWithName(hostName);
    QUARN_ASSERT(
        mResolvingHost->SetClient([this](Platform::HostLookup::InfoType type, Platform::StreamError error) {
            ResolvingCallback(type, error);
        }));
    mResolvingHost->ScheduleWithRunLoop(Platform::RunLoop::Current());
    Platform::StreamError error;
    if (!mResolvingHost->StartInfoResolution(Platform::HostLookup::InfoType::Addresses, &error)) {
        Utilities::LogFormat(
            sLog, "CStreamCF::ResolveStart(%1%) CFHostStartInfoResolution error = %2%, %3% 0x%4$X %5%\n",
            hostName, error.domain, error.error, Address(this), TickCount());
        return FromStreamError(error);
    }
    // The fields are reset after the start, which relies on the answer coming later from the run
    // loop and not from inside StartInfoResolution. When the start fails they keep their earlier
    // values, and the return value alone tells of it.
    mResolvedAddr = 0;
    mResolveResult = kPending;
    return kNoError;
}

// While the look-up runs this returns kPending and marks the owner as waiting. The address counts
// only with kNoError, and only when ResolveStart was the last look-up started.
DomainError CStreamCF::ResolveResult(uint32_t* outAddress) {
    if (mResolveResult.IsPending())
        CallWaiting();
    *outAddress = mResolvedAddr;
    return mResolveResult;
}

// The counterpart of ResolveStart for names. Both use ResolvingCallback, which tells them apart by
// the InfoType it receives.
DomainError CStreamCF::CanonicalNameStart(uint32_t address) {
    Utilities::LogFormat(sLog, "CStreamCF::CanonicalNameStart(%1%.%2%.%3%.%4%) 0x%5$X %6%\n",
                         Byte(address, 0), Byte(address, 1), Byte(address, 2), Byte(address, 3),
                         Address(this), TickCount());
    if (mResolvingHost) {
        Utilities::LogFormat(sLog,
                             "CStreamCF::CanonicalNameStart(%1%.%2%.%3%.%4%) mResolvingHost 0x%5$X %6%\n",
                             Byte(address, 0), Byte(address, 1), Byte(address, 2), Byte(address, 3),
                             Address(this), TickCount());
        DropResolvingHost();
    }
    mResolvingHost = Platform::HostLookup::CreateWithAddress(IPv4SocketAddress(address, 0));
    QUARN_ASSERT(
        mResolvingHost->SetClient([this](Platform::HostLookup::InfoType type, Platform::StreamError error) {
            ResolvingCallback(type, error);
        }));
    mResolvingHost->ScheduleWithRunLoop(Platform::RunLoop::Current());
    Platform::StreamError error;
    if (!mResolvingHost->StartInfoResolution(Platform::HostLookup::InfoType::Names, &error)) {
        Utilities::LogFormat(
            sLog,
            "CStreamCF::CanonicalNameStart(%1%.%2%.%3%.%4%) CFHostStartInfoResolution error = "
            "%5%,%6% 0x%7$X %8%\n",
            Byte(address, 0), Byte(address, 1), Byte(address, 2), Byte(address, 3), error.domain, error.error,
            Address(this), TickCount());
        return FromStreamError(error);
    }
    mCanonicalName.clear();
    mResolveResult = kPending;
    return kNoError;
}

// The name is empty while the look-up is pending, because CanonicalNameStart cleared it.
DomainError CStreamCF::CanonicalNameResult(std::string* outName) {
    if (mResolveResult.IsPending())
        CallWaiting();
    *outName = mCanonicalName;
    return mResolveResult;
}

// Ends both kinds of background look-up: Names fills mCanonicalName, the other kind fills
// mResolvedAddr. Each way out, exceptions included, goes through AnswerLookUp, so that the owner's
// poll does not stay pending.
void CStreamCF::ResolvingCallback(Platform::HostLookup::InfoType type, Platform::StreamError error) {
    ScopedErrorHandler handler(mResolvingErrorHandler);
    try {
        Utilities::LogFormat(sLog, "CStreamCF::ResolvingCallback(%1%) 0x%2$X %3%\n", int(type), Address(this),
                             TickCount());
        if (error.error != 0) {
            Utilities::LogFormat(sLog, "CStreamCF::ResolvingCallback error = %1%, %2% 0x%3$X %4%\n",
                                 error.domain, error.error, Address(this), TickCount());
            return AnswerLookUp(FromStreamError(error));
        }
        bool resolved = false;
        if (type == Platform::HostLookup::InfoType::Names) {
            const auto& names = mResolvingHost->GetNames(&resolved);
            if (!resolved) {
                Utilities::LogFormat(
                    sLog,
                    "CStreamCF::ResolvingCallback(kCFHostNames) no names resolved (namesRef == "
                    "0x%1$X, namesResolved == %2%) 0x%3$X %4%\n",
                    Address(&names), resolved, Address(this), TickCount());
                return AnswerLookUp(kNoAddressError);
            }
            mCanonicalName.clear();
            // The first name that is not empty is kept: when entry 0 is empty and entries 1 and 2
            // are not, the answer is entry 1.
            for (std::size_t index = 0; index < names.size(); ++index)
                if (!names[index].empty()) {
                    mCanonicalName = names[index];
                    Utilities::LogFormat(
                        sLog,
                        "CStreamCF::ResolvingCallback(kCFHostNames) nameIndex == %1% name count == "
                        "%2% mCanonicalName == %3% 0x%4$X %5%\n",
                        index, names.size(), mCanonicalName, Address(this), TickCount());
                    break;
                }
            if (mCanonicalName.empty()) {
                Utilities::LogFormat(
                    sLog,
                    "CStreamCF::ResolvingCallback(kCFHostNames) no canonical name resolved 0x%1$X "
                    "%2%\n",
                    Address(this), TickCount());
                return AnswerLookUp(kNoAddressError);
            }
        } else {
            const auto& addresses = mResolvingHost->GetAddressing(&resolved);
            if (!resolved) {
                Utilities::LogFormat(sLog,
                                     "CStreamCF::ResolvingCallback(kCFHostAddresses) no addresses resolved "
                                     "(addressesRef == 0x%1$X, addressesResolved == %2%) 0x%3$X %4%\n",
                                     Address(&addresses), resolved, Address(this), TickCount());
                return AnswerLookUp(kNoAddressError);
            }
            mResolvedAddr = FirstIPv4Address(addresses, this);
            if (mResolvedAddr == 0) {
                Utilities::LogFormat(
                    sLog,
                    "CStreamCF::ResolvingCallback(kCFHostAddresses) no IPv4 addresses resolved "
                    "0x%1$X %2%\n",
                    Address(this), TickCount());
                return AnswerLookUp(kNoAddressError);
            }
        }
        AnswerLookUp(kNoError);
    } catch (...) {
        HandleCurrentException();
    }
}

void CStreamCF::AnswerLookUp(const DomainError& answer) {
    Utilities::LogFormat(sLog, "CStreamCF::AnswerLookUp %1%,%2% 0x%3$X %4%\n", answer.GetDomain(),
                         answer.GetCode(), Address(this), TickCount());
    // The order differs between the branches. An error is stored before the wake-up, so a poll
    // made inside CallReady already sees it. On success the same poll still gets kPending, and the
    // result changes once CallReady has returned.
    if (answer) {
        mResolveResult = answer;
        CallReady();
    } else {
        // Ready first: the owner reads the answer on its next poll, never from inside this callback.
        CallReady();
        mResolveResult = kNoError;
    }
}

// ---- the failure path ----------------------------------------------------------------------------

DomainError CStreamCF::ExcusingReset(const DomainError& error) const {
    // InitiateDisconnect sets the three flags tested here together. Failure also sets two of them,
    // so it is mZeroLengthWriteIssued that shows the close was ours. An ECONNRESET in the middle
    // of an upload, before the close, thus stays an error, and so does one on a download.
    if (mOptions.writeOnly &&
        (error == DomainError::POSIX(EPIPE) || error == DomainError::POSIX(ECONNRESET)) && mDisconnected &&
        mDontDoDisconnect && mZeroLengthWriteIssued) {
        // A server that resets an upload's data connection after our graceful close: not an error.
        Utilities::LogFormat(
            sLog, "CStreamCF::ExcusingReset mWriteOnly and mZeroLengthWriteIssued so EPIPE and ECONNRESET "
                  "errors ignored\n");
        return kNoError;
    }
    return error;
}

void CStreamCF::Failure(const DomainError& error) {
    if (mFailureHandled) {
        // Another path saw the same end: the owner knows already.
        Utilities::LogFormat(sLog, "CStreamCF::Failure 0x%1$X %2% %3%,%4% after %5%,%6%: ignored\n",
                             Address(this), TickCount(), error.GetDomain(), error.GetCode(),
                             mResult.GetDomain(), mResult.GetCode());
        return;
    }
    // Set before anything below can wake the owner, so that a second call stops at the test above
    // and the first error is kept.
    mFailureHandled = true;
    // The error may be kNoError, from ExcusingReset. The stream then ends in the same way, but
    // Read goes on handing out held bytes because the code is 0.
    mResult = error;
    Utilities::LogFormat(sLog, "CStreamCF::Failure 0x%1$X %2% %3%,%4%\n", Address(this), TickCount(),
                         mResult.GetDomain(), mResult.GetCode());
    mDisconnected = true;
    // Keeps a later Disconnect, including the one Release makes, from issuing a write on halves
    // that no longer have a client.
    mDontDoDisconnect = true;
    // No event reaches the stream after this; the objects stay for the owner's questions (the
    // peer's certificate of a failed handshake) until Release.
    if (mSocketRef) {
        mSocketRef->Invalidate();
        mSocketRef.reset();
    }
    // The array holds references of its own, so both halves stay alive throughout the loop.
    const std::shared_ptr<Platform::SocketStream> halves[] = {mReadStreamRef, mWriteStreamRef};
    for (const auto& half : halves)
        if (half) {
            half->UnscheduleFromRunLoop();
            QUARN_ASSERT(half->SetClient(Platform::kStreamEventNone, nullptr));
        }
    // Comes last, when the state is complete, because the owner woken here may poll or release the
    // stream at once.
    CallReady();
}

// ---- reading -------------------------------------------------------------------------------------

DomainError CStreamCF::Read(void* buffer, long* length) {
    // An error takes precedence over bytes still held; the caller's length is then left as it was.
    if (mResult.GetCode() != 0)
        return mResult;
    // The bytes wait in the read stream's buffer and go from there straight into the caller's.
    const long n = mReadStream ? std::min<long>(*length, long(mReadStream->HeldSize())) : 0;
    // A caller asking for 4096 bytes with 1000 held gets 1000. The count is 0 when nothing is held
    // or the stream pair does not exist yet, and the owner then sees kNoError with a length of 0.
    // That is not the end of the data: Disconnected tells the owner of the end.
    if (n < 1) {
        CallWaiting();
        *length = 0;
        return kNoError;
    }
    // Copied before TakeHeld, which gives up the room these bytes occupy.
    std::memcpy(buffer, mReadStream->HeldData(), std::size_t(n));
    *length = n;
    // Keeps the stream: taking the bytes may read more and wake the owner, who may release it.
    const boost::shared_ptr<CFReadStream> stream = mReadStream;
    // The last step, after both outputs are written: once it returns, the members may have been
    // released, so nothing here touches them again.
    stream->TakeHeld(std::size_t(n));
    return kNoError;
}

// Called when bytes have arrived or the peer has ended its data. The new bytes begin at
// inLeftover, so an inLeftover at the end of the buffer means that none came and the stream is
// over. Returning the beginning says that nothing was consumed, and the read stream goes on
// holding it all for Read.
CStreamCF::BufferIterator CStreamCF::ReadContinuation(Buffer buffer, BufferIterator inLeftover) {
    ScopedCurrentErrorHandler current(mReadErrorHandler);
    if (inLeftover == buffer.end()) {
        Utilities::LogFormat(
            sLog, "CStreamCF::ReadContinuation inLeftover == inBuffer.end() 0x%1$X %2% held == %3%\n",
            Address(this), TickCount(), buffer.size());
        // An orderly end is no error, so mResult stays as it is and Read can still empty the
        // buffer. No further read is requested.
        mDisconnected = true;
        CallReady();
        return buffer.begin(); // what is still held is read after the end
    }
    // New bytes: they stay where they are until the owner reads them (Read), so each is copied
    // once, and the socket is read only while they leave room.
    AcknowledgeAtOnceWhereRepliesAreAwaited(mSocket, mOptions);
    // The next read is requested before the owner is woken, since the owner may release the stream
    // from inside CallReady. The handler set at the top covers this read as well, so its errors
    // also pass through ExcusingReset.
    mReadStream->Read(boost::bind(&CStreamCF::ReadContinuation, this, _1, _2));
    CallReady();
    return buffer.begin();
}

// ---- writing -------------------------------------------------------------------------------------

bool CStreamCF::CanWrite() {
    if (mResult.GetCode() != 0) {
        Utilities::LogFormat(sLog,
                             "CStreamCF::CanWrite() 0x%1$X %2% id = %3% result == %4%,%5%, returning true\n",
                             Address(this), TickCount(), mID, mResult.GetDomain(), mResult.GetCode());
        return true; // so that the owner's next Write reports the error
    }
    // Tested before mConnected, because the open and the handshake end in separate callbacks and
    // the stream may count as connected while the handshake still runs.
    if (mSSLHandshakeInProgress) {
        Utilities::LogFormat(
            sLog, "CStreamCF::CanWrite() 0x%1$X %2% id = %3% mSSLHandshakeInProgress, returning false\n",
            Address(this), TickCount(), mID);
        CallWaiting();
        return false;
    }
    // mWriteInProgress plays no part here: StartWriting moves the queue out of mWriteBuffer, so
    // the buffer is empty again as soon as a write has begun.
    if (mConnected && mWriteBuffer.empty()) {
        Utilities::LogFormat(
            sLog,
            "CStreamCF::CanWrite() 0x%1$X %2% id = %3% mConnected and mWriteBuffer.empty(), returning "
            "true\n",
            Address(this), TickCount(), mID);
        return true; // one buffer may be in flight while the owner queues the next
    }
    Utilities::LogFormat(sLog, "CStreamCF::CanWrite() 0x%1$X %2% id = %3%, returning false\n", Address(this),
                         TickCount(), mID);
    CallWaiting();
    return false;
}

// Counts the bytes taken from the owner and not yet reported as sent. With 3000 queued and 8192 in
// flight it returns 11192. The second part shrinks only when WriteSomeContinuation runs, so the
// figure can lag behind the socket.
uint32_t CStreamCF::WriteBufferSize() {
    const uint32_t size =
        uint32_t(mWriteBuffer.size()) + (mWriteInProgress ? uint32_t(mWriteInFlightSize) : 0u);
    Utilities::LogFormat(sLog, "CStreamCF::WriteBufferSize() returns %1%\n", size);
    return size;
}

// The caller gets no partial count: what the socket does not take at once is queued, however much
// it is. The owner keeps the queue short by asking CanWrite first. The data may be reused on
// return, since it has been either sent or copied by then.
DomainError CStreamCF::Write(const void* data, long length, bool) {
    ScopedCurrentErrorHandler current(mErrorHandler);
    Utilities::LogFormat(sLog, "CStreamCF::Write(%1%) mWriteInProgress = %2% mWriteBuffer.size() == %3%\n",
                         length, mWriteInProgress, mWriteBuffer.size());
    if (mID == -1)
        return DomainError::MacOS(paramErr);
    if (mResult.GetCode() != 0)
        return mResult;
    // No bytes may follow our close. The peer's end of data stops writing as well, since
    // ReadContinuation sets mDisconnected too.
    if (mZeroLengthWriteIssued || mDisconnected)
        return DomainError::MacOS(paramErr);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    long taken = 0;
    // The direct path needs an open stream with the handshake done and nothing ahead of these
    // bytes; sent past a running write or a queue, they would arrive out of order.
    if (length > 0 && mConnected && !mSSLHandshakeInProgress && !mWriteInProgress && !mDisconnectPending &&
        mWriteBuffer.empty()) {
        // Nothing queued: what the socket takes now goes from the caller's bytes, uncopied.
        taken = mWriteStream->WriteNow(bytes, length);
        if (taken == length) {
            CallReady();
            return kNoError;
        }
    }
    // If the socket took 1000 of 1500 bytes, the 500 that begin at bytes + 1000 are queued. When
    // the direct path was not used, taken is 0 and all of them are.
    if (length > taken)
        mWriteBuffer.append(bytes + taken, bytes + length);
    if (mWriteInProgress || mWriteBuffer.empty())
        return kNoError; // the bytes wait for the running continuation
    try {
        // An exception here goes back to the caller as the return value; Failure is not called and
        // mResult does not change.
        StartWriting();
    } catch (...) {
        return DomainErrorFromCurrentException();
    }
    CallReady();
    return kNoError;
}

// Moves the whole queue into flight and leaves mWriteBuffer empty for the owner's next bytes. No
// other write may be running: Write checks that, and WriteSomeContinuation calls this only after
// its own buffer has gone out completely.
void CStreamCF::StartWriting() {
    // Before the stream pair exists there is nothing to hand the bytes to.
    QUARN_ASSERT(mWriteStream);
    mWriteInProgress = true;
    mWriteInFlightSize = int32_t(mWriteBuffer.size());
    Buffer buffer = mWriteBuffer;
    mWriteBuffer = Buffer();
    mWriteStream->WriteSome(buffer, buffer.begin(),
                            boost::bind(&CStreamCF::WriteSomeContinuation, this, _1, _2));
}

// Runs after each step of a write, with inRemaining at the first byte not yet sent. It sends the
// rest if there is any; otherwise it finishes a close already issued, issues one that is pending,
// goes idle, or starts on the bytes queued meanwhile.
void CStreamCF::WriteSomeContinuation(Buffer buffer, BufferIterator inRemaining) {
    ScopedCurrentErrorHandler current(mErrorHandler);
    // If 600 of 1000 bytes went out, this is 400, and the log shows 1000 - 400 = 600 as sent,
    // because mWriteInFlightSize still holds the size from before this step.
    const long remaining = long(buffer.end() - inRemaining);
    Utilities::LogFormat(
        sLog,
        "CStreamCF::WriteSomeContinuation sent = %1% remaining = %2% mWriteBuffer.size() = %3% "
        "mDisconnectPending = %4% mDontDoDisconnect = %5% mZeroLengthWriteIssued = %6% 0x%7$X %8%\n",
        mWriteInFlightSize - remaining, remaining, mWriteBuffer.size(), mDisconnectPending, mDontDoDisconnect,
        mZeroLengthWriteIssued, Address(this), TickCount());
    mWriteInFlightSize = 0;
    if (inRemaining != buffer.end()) {
        Utilities::LogFormat(
            sLog,
            "CStreamCF::WriteSomeContinuation inRemaining != inBuffer.end() so writing %1% bytes "
            "remaining 0x%2$X %3%\n",
            remaining, Address(this), TickCount());
        // The rest stays in flight and mWriteInProgress stays true, so new bytes from Write queue
        // up behind it.
        mWriteInFlightSize = int32_t(remaining);
        mWriteStream->WriteSome(buffer, inRemaining,
                                boost::bind(&CStreamCF::WriteSomeContinuation, this, _1, _2));
        CallReady();
        return;
    }
    if (mZeroLengthWriteIssued) {
        Utilities::LogFormat(
            sLog,
            "CStreamCF::WriteSomeContinuation mZeroLengthWriteIssued so ShutdownStreamForWriting() "
            "0x%1$X %2%\n",
            Address(this), TickCount());
        // CopyProperty hands over a reference, by the Core Foundation naming rule, and CFRelease
        // gives it back once the number is read. The start value of -1 leaves the shutdown out
        // unless a descriptor is stored.
        if (CFTypeRef handle = mWriteStreamRef->CopyProperty(Platform::StreamProperty::SocketNativeHandle)) {
            int socket = -1;
            CFNumberGetValue(static_cast<CFNumberRef>(handle), kCFNumberIntType, &socket);
            CFRelease(handle);
            // Only the sending half ends: the peer sees the end of our data and can still send its
            // own. The descriptor itself is closed in Release.
            if (socket >= 0)
                shutdown(socket, SHUT_WR);
        }
    } else if (mWriteBuffer.empty() && mDisconnectPending) {
        Utilities::LogFormat(
            sLog,
            "CStreamCF::WriteSomeContinuation mWriteBuffer.empty() and mDisconnectPending so issuing "
            "zero-length write 0x%1$X %2%\n",
            Address(this), TickCount());
        InitiateDisconnect();
    } else if (mWriteBuffer.empty()) {
        mWriteInProgress = false; // the owner's CanWrite already answers true
    } else {
        Utilities::LogFormat(sLog, "WriteSomeContinuation WriteSome(%1%) 0x%2$X %3%\n", mWriteBuffer.size(),
                             Address(this), TickCount());
        // Taking the bytes that came in meanwhile empties mWriteBuffer, so CanWrite turns true and
        // the owner is woken.
        StartWriting();
        CallReady();
    }
}

// Asks for a graceful close and returns without waiting for it. While a write is running the
// request is only noted, and WriteSomeContinuation issues the close once the queue is empty.
// Repeated calls do nothing, since the first leaves one of the three flags set.
DomainError CStreamCF::Disconnect() {
    ScopedCurrentErrorHandler current(mErrorHandler);
    Utilities::LogFormat(sLog,
                         "CStreamCF::Disconnect id = %1% mDisconnectPending = %2% mDontDoDisconnect = %3% "
                         "mZeroLengthWriteIssued = %4% 0x%5$X %6%\n",
                         mID, mDisconnectPending, mDontDoDisconnect, mZeroLengthWriteIssued, Address(this),
                         TickCount());
    if (mID == -1)
        return DomainError::MacOS(paramErr);
    if (!mDisconnectPending && !mDontDoDisconnect && !mZeroLengthWriteIssued) {
        // Before the write stream has opened, the close waits for the open (OpenContinuation).
        if (mWriteStream && mConnected && !mWriteInProgress)
            InitiateDisconnect();
        else
            mDisconnectPending = true;
    }
    return kNoError;
}

// The empty write sends no bytes and serves as a marker: when it completes, WriteSomeContinuation
// finds mZeroLengthWriteIssued set and shuts down the sending side.
void CStreamCF::InitiateDisconnect() {
    ScopedCurrentErrorHandler current(mErrorHandler);
    Utilities::LogFormat(sLog, "CStreamCF::InitiateDisconnect issuing zero length write 0x%1$X %2%\n",
                         Address(this), TickCount());
    // The flags change before the write is issued, so that its continuation finds them set. From
    // here on Write refuses bytes, Disconnected answers true, and ExcusingReset can excuse a reset
    // of an upload.
    mDisconnectPending = false;
    mZeroLengthWriteIssued = true;
    mDontDoDisconnect = true;
    mDisconnected = true;
    Utilities::LogFormat(
        sLog,
        "CStreamCF::InitiateDisconnect exiting:  mDisconnectPending = %1% mDontDoDisconnect = %2% "
        "mZeroLengthWriteIssued = %3% 0x%4$X %5%\n",
        mDisconnectPending, mDontDoDisconnect, mZeroLengthWriteIssued, Address(this), TickCount());
    // An empty buffer begins where it ends, so the continuation sees nothing remaining and goes on
    // to the shutdown.
    Buffer empty;
    mWriteStream->WriteSome(empty, empty.begin(),
                            boost::bind(&CStreamCF::WriteSomeContinuation, this, _1, _2));
}

// These bytes go to the socket directly and overtake what still waits in mWriteBuffer. A connected
// mSocket is needed; otherwise send fails and its errno is returned.
DomainError CStreamCF::Interrupt() {
    // IAC IP as normal data, then IAC DM with the DM urgent: past the write stream and past TLS.
    static const uint8_t kInterruptProcess[] = {0xFF, 0xF4};
    static const uint8_t kDataMark[] = {0xFF, 0xF2};
    // MSG_NOSIGNAL makes a closed connection show up as EPIPE in errno and not as a SIGPIPE, which
    // by default ends the process.
    if (send(mSocket, kInterruptProcess, sizeof kInterruptProcess, MSG_NOSIGNAL) < 0)
        return DomainError::POSIX(errno);
    // MSG_OOB makes the last byte of a send the urgent one, here 0xF2.
    if (send(mSocket, kDataMark, sizeof kDataMark, MSG_OOB | MSG_NOSIGNAL) < 0)
        return DomainError::POSIX(errno);
    return kNoError;
}

// Needs the stream pair, so OpenStreamPair calls it once the pair exists. kNoError means that the
// handshake has been requested; EnableSSLContinuation runs when it is done.
DomainError CStreamCF::EnableSSL() {
    Utilities::LogFormat(sLog, "CStreamCF::EnableSSL() 0x%1$X %2% id = %3%\n", Address(this), TickCount(),
                         mID);
    if (!mWriteStreamRef || !mWriteStream)
        return DomainError::MacOS(paramErr);
    const bool limitToTLS1point0 = LimitSSLToTLS1point0.Get();
    const bool requireTLS1point2 = RequireTLS1point2.Get();
    Platform::TLSSettings settings;
    // When both preferences are set the TLS 1.0 limit wins, because it is tested first. With
    // neither set the version is negotiated, within the bounds set further down.
    settings.level = limitToTLS1point0   ? Platform::TLSSettings::Level::TLSv1_0
                     : requireTLS1point2 ? Platform::TLSSettings::Level::TLSv1_2
                                         : Platform::TLSSettings::Level::Negotiated;
    // The chain and the name are always checked; certificates the user accepted are pinned.
    settings.peerName = !mOptions.hostnameToValidate.empty() ? mOptions.hostnameToValidate : mHostname;
    settings.pinnedCertificates = mPinnedCertificates;
    settings.bulkReads = mOptions.readOnly; // a download's data connection
    bool accepted;
    {
        // The handshake ends after this method has returned, so its errors need a handler of their
        // own to reach Failure.
        ScopedCurrentErrorHandler current(mErrorHandler);
        accepted =
            mWriteStream->SetTLSSettings(settings, boost::bind(&CStreamCF::EnableSSLContinuation, this));
    }
    if (!accepted) {
        Utilities::LogFormat(sLog, "CStreamCF::EnableSSL() SetProperty() returns false 0x%1$X %2% id = %3%\n",
                             Address(this), TickCount(), mID);
        return DomainError::MacOS(paramErr);
    }
    if (Platform::TLSContext* context = mWriteStreamRef->GetTLSContext()) {
        // When a preference fixes the version, settings.level alone decides; the range is set for
        // the negotiated case only. A call that is unavailable or fails is printed and does not
        // stop the connection.
        if (!limitToTLS1point0 && !requireTLS1point2) {
            if (!gSSLSetProtocolVersionMin.IsAvailable())
                tprintf("SSLSetProtocolVersionMin not available\n");
            else if (const int result = gSSLSetProtocolVersionMin(context, 2))
                tprintf("SSLSetProtocolVersionMin result = %d\n", result);
            if (!gSSLSetProtocolVersionMax.IsAvailable())
                tprintf("SSLSetProtocolVersionMax not available\n");
            else if (const int result = gSSLSetProtocolVersionMax(context, 8))
                tprintf("SSLSetProtocolVersionMax result = %d\n", result);
        }
        // An ID set by SetSSLPeerID lets Secure Transport look for an earlier session to resume. A
        // failure is only printed, and the handshake goes on without it.
        if (mSSLPeerID && gSSLSetPeerID.IsAvailable())
            if (const int result = gSSLSetPeerID(context, mSSLPeerID, mSSLPeerIDLength))
                tprintf("SSLSetPeerID result = %d\n", result);
    }
    // Until EnableSSLContinuation clears this, CanWrite answers false and Write only queues. That
    // method asserts the flag, so it must not run before this line.
    mSSLHandshakeInProgress = true;
    CallWaiting();
    return kNoError;
}

void CStreamCF::EnableSSLContinuation() {
    Utilities::LogFormat(sLog, "CStreamCF::EnableSSLContinuation() 0x%1$X %2% id = %3%\n", Address(this),
                         TickCount(), mID);
    QUARN_ASSERT(mSSLHandshakeInProgress);
    // Opens the way for CanWrite and for the direct path in Write; the wake-up makes the owner
    // poll again.
    mSSLHandshakeInProgress = false;
    CallReady();
}

// Keeps the pointer and not a copy, so the bytes must stay alive until EnableSSL has used them.
// Call it after Init, which clears both fields, and before the stream pair opens. Release leaves
// them set, so they also serve the next Connect.
void CStreamCF::SetSSLPeerID(const void* peerID, unsigned long length) {
    mSSLPeerID = peerID;
    mSSLPeerIDLength = length;
}

// Useful only after EnableSSL, when the write half has a TLS context. Before that, or without the
// system call, the answer is paramErr and the out parameters are not touched.
DomainError CStreamCF::GetSSLPeerID(void** outPeerID, unsigned long* outLength) {
    Platform::TLSContext* context = mWriteStreamRef ? mWriteStreamRef->GetTLSContext() : nullptr;
    if (!context || !gSSLGetPeerID.IsAvailable())
        return DomainError::MacOS(paramErr);
    return DomainError::MacOS(gSSLGetPeerID(context, outPeerID, outLength));
}

// Reads from the stream half, which Failure keeps, so the certificate can still be asked for after
// a failed handshake. After Release the half is gone and the assertion trips.
std::vector<uint8_t> CStreamCF::GetSSLCertificate() {
    QUARN_ASSERT(mWriteStreamRef);
    return mWriteStreamRef->CopyPeerCertificate();
}

// ---- release -------------------------------------------------------------------------------------

DomainError CStreamCF::Release() {
    Utilities::LogFormat(sLog, "CStreamCF::Release() 0x%1$X %2% id = %3% mDisconnected = %4%\n",
                         Address(this), TickCount(), mID, mDisconnected);
    // A stream that is not connected has nothing to take down, so a second Release is harmless.
    // The result and the failure mark are cleared in both cases.
    if (mID != -1) {
        // Starts a graceful close where it can, but nothing waits for it: bytes still queued are
        // dropped below. An owner that needs them sent should see WriteBufferSize reach 0 first.
        Disconnect();
        mReadStream.reset();
        mWriteStream.reset();
        if (mReadStreamRef) {
            // Taken off the run loop and stripped of its client before it is closed, so the close
            // cannot call back into this object.
            mReadStreamRef->UnscheduleFromRunLoop();
            QUARN_ASSERT(mReadStreamRef->SetClient(Platform::kStreamEventNone, nullptr));
            mReadStreamRef->Close();
            mReadStreamRef.reset();
        }
        if (mWriteStreamRef) {
            mWriteStreamRef->UnscheduleFromRunLoop();
            QUARN_ASSERT(mWriteStreamRef->SetClient(Platform::kStreamEventNone, nullptr));
            mWriteStreamRef->Close();
            mWriteStreamRef.reset();
        }
        // The run loop lets go of a descriptor before it is closed.
        if (mSocketRef) {
            mSocketRef->Invalidate();
            mSocketRef.reset();
        }
        if (mSocket != 0) {
            // The one place where mSocket is closed, since OpenStreamPair told the halves to leave
            // the descriptor alone.
            close(mSocket);
            mSocket = 0;
        }
        if (mListeningSocket != 0) {
            close(mListeningSocket);
            mListeningSocket = 0;
        }
        // A connect look-up may still be running, and its callback holds this object. Only the
        // connection's own look-up is dropped; one begun by ResolveStart or CanonicalNameStart
        // goes on.
        if (mPeerHost) {
            mPeerHost->UnscheduleFromRunLoop();
            mPeerHost->SetClient(nullptr);
            mPeerHost->CancelInfoResolution();
            mPeerHost.reset();
        }
        mConnected = mDisconnected = false;
        mLocalAddr = mRemoteAddr = 0;
        mLocalPort = mRemotePort = 0;
        mWriteBuffer = Buffer();
        mSSLHandshakeInProgress = mWriteInProgress = mDisconnectPending = mZeroLengthWriteIssued =
            mDontDoDisconnect = false;
        // From here on Disconnected answers true even though mDisconnected was just cleared, and
        // Write and Disconnect return paramErr until the next Connect.
        mID = -1;
    }
    mResult = kNoError;
    mFailureHandled = false;
    return kNoError;
}

// The separate look-up goes too, because its callback holds a bare this. The base class comes
// last, when the run loop no longer has a way back into this object.
void CStreamCF::Dispose() {
    Release();
    DropResolvingHost();
    CStream::Dispose();
}
