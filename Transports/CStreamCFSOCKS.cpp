/*
 * Negotiates with a SOCKS 4 gateway before the stream carries the destination's bytes.
 * PrepareRequest settles the address to ask for, then repeated calls of Negotiate advance mState:
 * SendRequest runs once the gateway is connected, and ReadReply takes one reply for a CONNECT or
 * two for a BIND. Negotiate returns true while there is more to wait for and false once the
 * request is granted. Both replies of a BIND pass through mReply, which is emptied after each.
 */
#include "Transports/CStreamCFSOCKS.h"

#include <cstring>

#include "Platform/ByteOrder.h"
#include "Transports/SOCKSSettings.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

using Platform::ReadBigEndian;
using Platform::WriteBigEndian;

namespace {

constexpr uint8_t kGranted = 90;
constexpr size_t kReplySize = 8;
// The address of the host-name form: the gateway resolves the name that follows the user id.
constexpr uint32_t kNameForm = 1;
// The user id and the host name, each with its zero byte, share this area.
constexpr size_t kNamesArea = 512;

} // namespace

CStreamCFSOCKS::~CStreamCFSOCKS() = default;

void CStreamCFSOCKS::ClearNegotiation() {
    mState = kIdle;
    mDestinationAddress = 0;
}

void CStreamCFSOCKS::PrepareRequest(const char* inHostname, const char* gateway, uint16_t gatewayPort,
                                    uint16_t version, const ConnectOptions& options) {
    mVersion = version;
    mDestinationAddress = kNameForm;
    if (mVersion == kSOCKS4) {
        unsigned long resolved = 0;
        // Resolve gives 0 on success. Otherwise the address stays kNameForm, which SendRequest
        // takes as the sign to send the name.
        if (!Resolve(mHostName, &resolved))
            mDestinationAddress = resolved;
        mResult = kNoError; // a name that does not resolve here goes to the gateway as a name
    }
    tprintf("CStreamCFSocks::Connect(id = %lx) connecting to %s port %d srcport %d (name = %s, "
            "real_remote_addr = "
            "0x%lx, port = %u)\n",
            long(mID), gateway, gatewayPort, options.sourcePort, inHostname ? inHostname : "",
            (unsigned long)mDestinationAddress, mDestinationPort);
}

bool CStreamCFSOCKS::Negotiate() {
    switch (mState) {
    case kConnecting:
        // While the connection is still being made the answer is true, so the negotiation goes on;
        // it is false once the connection has dropped.
        if (!CStreamCF::Connected())
            return !CStreamCF::Disconnected();
        return SendRequest();
    case kAwaitingReply:
    case kAwaitingPeer:
        return ReadReply();
    default:
        return false;
    }
}

bool CStreamCFSOCKS::SendRequest() {
    uint8_t request[8 + kNamesArea];
    // The fixed part is 8 bytes: version, command, two of port and four of address, both high byte
    // first, so port 80 goes as 0 and 80. The version byte is 4 for 4.3 too; only the address form
    // differs.
    request[0] = 4;
    request[1] = RequestCommand();
    WriteBigEndian(request + 2, RequestPort(), 2);
    bool nameForm = mDestinationAddress == kNameForm && mHostName[0] != '\0';
    if (nameForm && mVersion == kSOCKS4) {
        unsigned long resolved = 0;
        // A second try for SOCKS 4, since the lookup in PrepareRequest gave no address. If it
        // succeeds now, the address goes out and no name follows the user id.
        if (!Resolve(mHostName, &resolved)) {
            mDestinationAddress = resolved;
            nameForm = false;
        }
    }
    WriteBigEndian(request + 4, uint32_t(mDestinationAddress), 4);
    char* const userID = reinterpret_cast<char*>(request + 8);
    // At most 510 bytes, so that at least an empty host name fits after it.
    get_socks_user(userID, kNamesArea - 1);
    // The zero byte counts as part of the field: a user id of 3 bytes gives 8 + 3 + 1 = 12, and a
    // host name of 4 bytes after it makes 17 in all.
    size_t length = 8 + std::strlen(userID) + 1;
    const char* hostNameSent = "";
    if (nameForm) {
        char* const hostName = reinterpret_cast<char*>(request + length);
        copy_cstring(hostName, mHostName, sizeof request - length);
        hostNameSent = hostName;
        length += std::strlen(hostName) + 1;
    }
    mResult = CStreamCF::Write(request, long(length), true);
    tprintf(
        "Sent SOCKS request (version = %d cmd = %d port = %d addr = %lx userid = %s hostname = %s), result = "
        "%d,%d\n",
        4, request[1], int(ReadBigEndian(request + 2, 2)), (unsigned long)ReadBigEndian(request + 4, 4),
        userID, hostNameSent, int(mResult.GetDomain()), int(mResult.GetCode()));
    if (mResult)
        return Fail();
    mState = kAwaitingReply;
    return true;
}

bool CStreamCFSOCKS::ReadReply() {
    const Step step = CollectReply(
        kReplySize,
        [this](const DomainError& result, long count) {
            tprintf("Got bad SOCKS reply id = %lx result = %d,%d len = %d\n", long(mID),
                    int(result.GetDomain()), int(result.GetCode()), int(count));
        },
        "Connection dropped waiting for SOCKS reply\n");
    if (step == Step::Failed) {
        // In kIdle a further Negotiate falls to its default case and returns false, so nothing
        // more is read as a reply.
        mState = kIdle;
        return false;
    }
    if (step == Step::Waiting)
        return true;
    const uint8_t code = mReply.Bytes()[1];
    const uint16_t port = uint16_t(ReadBigEndian(mReply.Bytes() + 2, 2));
    const uint32_t address = uint32_t(ReadBigEndian(mReply.Bytes() + 4, 4));
    // The fields are copied out first, because the second reply of a BIND is collected in the same
    // buffer.
    mReply.Clear();
    if (code != kGranted) {
        tprintf("Got bad SOCKS reply code id = %lx reply.response = 0x%x\n", long(mID), code);
        return Fail();
    }
    // A granted CONNECT needs no address from the reply: the gateway side is this end of our own
    // connection.
    if (mActiveConnection) {
        tprintf("Got SOCKS active reply code id = %lx reply.addr = %lx\n", long(mID), (unsigned long)address);
        mGatewaySideAddress = CStreamCF::LocalAddr();
        mGatewaySidePort = CStreamCF::LocalPort();
    } else if (mState == kAwaitingReply) {
        tprintf("Got SOCKS first passive reply code id = %lx reply.addr = %lx reply.port = %d\n", long(mID),
                (unsigned long)address, port);
        // A gateway that listens on all its addresses answers 0: it is reached at its own.
        mGatewaySideAddress = address != 0 ? address : CStreamCF::RemoteAddr();
        mGatewaySidePort = port;
        // The negotiation is only half done here. The same method runs again for the second reply,
        // and this state sends it to the last branch.
        mState = kAwaitingPeer;
        return true;
    } else {
        tprintf("Got SOCKS second passive reply code id = %lx reply.port = %d\n", long(mID), port);
        mDestinationPort = port;
    }
    FinishNegotiation();
    mState = kDone;
    return false;
}

bool CStreamCFSOCKS::Fail() {
    mState = kIdle;
    return FailNegotiation();
}

// True from the start of a BIND's connection until its second reply; kIdle and kDone both give
// false.
bool CStreamCFSOCKS::IsBinding() {
    return !mActiveConnection &&
           (mState == kConnecting || mState == kAwaitingReply || mState == kAwaitingPeer);
}
