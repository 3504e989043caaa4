#include "Transports/CStreamCFGateway.h"

#include "Transports/SOCKSSettings.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

CStreamCFGateway::~CStreamCFGateway() = default;

void CStreamCFGateway::ClearGatewayFields() {
    mHostName[0] = '\0';
    mGatewaySideAddress = 0;
    mGatewaySidePort = 0;
    mDestinationPort = 0;
    mBindPort = 0;
    mReadOnly = mWriteOnly = false;
    mFailed = false;
    mReply.Clear();
}

CStream* CStreamCFGateway::Init(Callback readyCallback, Callback waitingCallback, void* refCon) {
    ClearNegotiation();
    ClearGatewayFields();
    return CStreamCF::Init(readyCallback, waitingCallback, refCon);
}

DomainError CStreamCFGateway::Connect(const char* inHostname, uint16_t inPort,
                                      const ConnectOptions& options) {
    if (mID != -1)
        Release();
    // The request's kind, TLS wish and destination host (cut to 255 bytes).
    mActiveConnection = options.active;
    mUseTLS = options.useTLS;
    mReadOnly = options.readOnly;
    mWriteOnly = options.writeOnly;
    mFailed = false;
    mReply.Clear();
    copy_cstring(mHostName, inHostname ? inHostname : "", sizeof mHostName);
    char gateway[256];
    uint16_t gatewayPort = 0;
    uint16_t version = 0;
    get_socks_settings(gateway, sizeof gateway, &gatewayPort, &version);
    mDestinationPort = inPort;
    PrepareRequest(inHostname, gateway, gatewayPort, version, options);
    const DomainError result = ConnectToGateway(gateway, gatewayPort, options);
    if (result)
        return result;
    AwaitGateway();
    return kNoError;
}

void CStreamCFGateway::PrepareRequest(const char*, const char*, uint16_t, uint16_t, const ConnectOptions&) {}

DomainError CStreamCFGateway::Release() {
    ClearNegotiation();
    ClearGatewayFields();
    return CStreamCF::Release();
}

DomainError CStreamCFGateway::ConnectToGateway(const char* gateway, uint16_t gatewayPort,
                                               const ConnectOptions& options) {
    ConnectOptions toGateway;
    toGateway.sourcePort = options.sourcePort;
    toGateway.validateCertificates = options.validateCertificates;
    toGateway.hostnameToValidate =
        !options.hostnameToValidate.empty() ? options.hostnameToValidate : mHostName;
    return CStreamCF::Connect(gateway, gatewayPort, toGateway);
}

CStreamCFGateway::Step
CStreamCFGateway::CollectReply(size_t size, const std::function<void(const DomainError&, long)>& badReply,
                               const char* droppedText) {
    // Noted before the read: bytes that came before the end are still read.
    const bool disconnected = CStreamCF::Disconnected();
    long count = 0;
    const DomainError result = mReply.Collect(*this, size, &count);
    if (result) {
        badReply(result, count);
        FailNegotiation();
        return Step::Failed;
    }
    if (mReply.Holds(size))
        return Step::Complete;
    if (!disconnected)
        return Step::Waiting; // the rest is on its way
    tprintf("%s", droppedText);
    FailNegotiation();
    return Step::Failed;
}

void CStreamCFGateway::FinishNegotiation() {
    // From here on the connection is the destination's, with the direction it was asked for (an
    // upload's reset after our graceful close is its end, as without a gateway).
    mOptions.readOnly = mReadOnly;
    mOptions.writeOnly = mWriteOnly;
    if (mUseTLS)
        EnableSSL(); // a failed handshake shows as the stream's error
}

bool CStreamCFGateway::FailNegotiation() {
    Disconnect();
    mFailed = true;
    return false;
}

bool CStreamCFGateway::Connected() {
    if (Negotiate() || mFailed)
        return false;
    return CStreamCF::Connected();
}

bool CStreamCFGateway::Disconnected() {
    if (Negotiate())
        return false;
    return mFailed || CStreamCF::Disconnected();
}

uint32_t CStreamCFGateway::LocalAddr() {
    if (Negotiate() && !AwaitingPeer())
        return 0;
    return uint32_t(mGatewaySideAddress);
}

uint16_t CStreamCFGateway::LocalPort() {
    if (Negotiate() && !AwaitingPeer())
        return 0;
    return mGatewaySidePort;
}

DomainError CStreamCFGateway::Read(void* buffer, long* length) {
    if (Negotiate()) {
        *length = 0;
        return kNoError;
    }
    return CStreamCF::Read(buffer, length);
}
