/*
 * Negotiates with a SOCKS 5 gateway: a greeting that offers two methods, the user name and
 * password if the gateway picks that method, then the request and its reply. Negotiate loops over
 * mState, so steps that need no waiting follow each other in one call, and it returns when an
 * answer has to arrive. All answers are collected in mReply, which must be cleared before the next
 * one. A failure puts mState back to kConnecting, and mFailed then tells it apart from a fresh
 * start.
 */
#include "Transports/CStreamCFSOCKS5.h"

#include <cstring>
#include <string.h>

#include "Platform/ByteOrder.h"
#include "Transports/SOCKSSettings.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

using Platform::ReadBigEndian;
using Platform::WriteBigEndian;

namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuthentication = 0;
constexpr uint8_t kUserNameAndPassword = 2;
constexpr uint8_t kPasswordVersion = 1; // RFC 1929's sub-negotiation version
constexpr uint8_t kIPv4Address = 1;
constexpr uint8_t kDomainName = 3;
constexpr uint8_t kIPv6Address = 4;
// Version, reply code, reserved, address type and the first address byte (a name's length).
constexpr size_t kReplyHeaderSize = 5;

// Takes any char, negative ones included, which the standard isdigit does not allow, and does not
// depend on the locale.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The whole reply's size, known from its header.
size_t ReplySize(const uint8_t* header) {
    switch (header[3]) {
    case kIPv4Address:
        return 4 + 4 + 2;
    // The name's length is the fifth header byte: for a name of 11 bytes the reply is 4 + 1 + 11 +
    // 2 = 18 bytes long.
    case kDomainName:
        return 4 + 1 + header[4] + 2;
    case kIPv6Address:
        // Read to its end, so that no part of it is taken for the destination's bytes.
        return 4 + 16 + 2;
    // The length of an unknown type cannot be told, so nothing past the header is asked for.
    // ReadReply can still check the version and the reply code.
    default:
        return kReplyHeaderSize;
    }
}

} // namespace

CStreamCFSOCKS5::~CStreamCFSOCKS5() = default;

// Parses by hand, part by part, and writes *address only when the whole text fits. A false result
// makes SendRequest send the text as a name instead.
bool CStreamCFSOCKS5::IsIPv4Address(const char* name, uint32_t* address) {
    uint32_t value = 0;
    SInt16 index = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (name[index] != '.')
                return false;
            ++index;
        }
        // Checked before get_number so that each part starts with a digit: a sign, a blank or an
        // empty part, as in "1..2", is refused here.
        if (!IsDigit(name[index]))
            return false;
        const SInt64 number = get_number(name, &index);
        if (number > 255 || (part == 0 && number == 0))
            return false;
        // Earlier parts move up one byte each time: the parts 1, 2, 3 and 4 give 0x01, 0x0102,
        // 0x010203 and then 0x01020304.
        value = value << 8 | uint32_t(number);
    }
    // Anything left after the fourth number, such as a fifth part or a letter, makes the text a
    // name.
    if (name[index] != '\0')
        return false;
    *address = value;
    return true;
}

void CStreamCFSOCKS5::ClearNegotiation() {
    mState = kIdle;
    mRemoteAddress = 0;
}

bool CStreamCFSOCKS5::Negotiate() {
    // A break inside the switch goes round again with the new state, while a return ends this
    // query, with true if the negotiation has to be continued later.
    for (;;) {
        switch (mState) {
        case kConnecting:
            // kConnecting is also the state after a failure. Without this test a gateway
            // connection that is still up would be sent the greeting again.
            if (mFailed)
                return false;
            if (!CStreamCF::Connected())
                return !CStreamCF::Disconnected();
            return SendGreeting();
        case kAwaitingMethod: {
            const Step step = CollectAnswer("Got bad SOCKS 5 method reply result = %d,%d len = %d\n",
                                            "Connection dropped waiting for SOCKS 5 methods reply\n");
            // Waiting gives true and leaves mState as it is, so the next query collects the rest
            // of the same answer; Failed gives false.
            if (step != Step::Complete)
                return step == Step::Waiting;
            const uint8_t version = mReply.Bytes()[0];
            const uint8_t method = mReply.Bytes()[1];
            mReply.Clear();
            if (version == kVersion && method == kNoAuthentication)
                mState = kSendingRequest;
            else if (version == kVersion && method == kUserNameAndPassword)
                mState = kSendingCredentials;
            else {
                tprintf("Got bad SOCKS method reply version = 0x%lx method = %d\n", (unsigned long)version,
                        method);
                return Fail();
            }
            break;
        }
        // SendCredentials reports nothing back, so the state moves on in any case and a broken
        // connection is noticed while waiting for the verdict.
        case kSendingCredentials:
            SendCredentials();
            mState = kAwaitingVerdict;
            return true;
        case kAwaitingVerdict: {
            const Step step =
                CollectAnswer("Got bad SOCKS 5 username/password reply result = %d,%d len = %d\n",
                              "Connection dropped waiting for SOCKS 5 username/password reply\n");
            if (step != Step::Complete)
                return step == Step::Waiting;
            const uint8_t version = mReply.Bytes()[0];
            const uint8_t status = mReply.Bytes()[1];
            mReply.Clear();
            // Only status 0 means accepted. The version here is that of the sub-negotiation, 1,
            // not the 5 of the other messages.
            if (version != kPasswordVersion || status != 0) {
                tprintf("Got bad SOCKS username/password reply version = %d status = %d\n", version, status);
                return Fail();
            }
            mState = kSendingRequest;
            break;
        }
        case kSendingRequest:
            return SendRequest();
        case kAwaitingReply:
        case kAwaitingPeer: {
            const Step step = ReadReply();
            if (step != Step::Complete)
                return step == Step::Waiting;
            if (mState != kDone)
                return true; // a BIND's first reply: the gateway listens now
            return false;
        }
        default:
            return false;
        }
    }
}

// The format string goes to tprintf with exactly three int arguments, so each caller's text must
// hold three matching conversions.
CStreamCFSOCKS5::Step CStreamCFSOCKS5::CollectAnswer(const char* badReplyFormat, const char* droppedText) {
    const Step step = CollectReply(
        2,
        [badReplyFormat](const DomainError& result, long count) {
            tprintf(badReplyFormat, int(result.GetDomain()), int(result.GetCode()), int(count));
        },
        droppedText);
    if (step == Step::Failed)
        mState = kConnecting;
    return step;
}

bool CStreamCFSOCKS5::SendGreeting() {
    // The second byte is the number of methods that follow, so it must change together with the
    // list. The gateway answers with one of the two.
    const uint8_t greeting[] = {kVersion, 2, kNoAuthentication, kUserNameAndPassword};
    mResult = CStreamCF::Write(greeting, sizeof greeting, true);
    tprintf("Sent SOCKS 5 methods request (version = %d nummethods = %d methodreq.method1 = %d "
            "methodreq.method2 = "
            "%d), result = %d, %d\n",
            greeting[0], greeting[1], greeting[2], greeting[3], int(mResult.GetDomain()),
            int(mResult.GetCode()));
    if (mResult)
        return Fail();
    mState = kAwaitingMethod;
    return true;
}

void CStreamCFSOCKS5::SendCredentials() {
    // Each is at most 255 bytes, the width of its length byte; a longer one is cut.
    char user[256];
    char password[256];
    get_socks_user(user, sizeof user);
    get_socks_password(password, sizeof password);
    const size_t userLength = std::strlen(user);
    const size_t passwordLength = std::strlen(password);
    // Room for both fields at their longest: 1 + 1 + 255 + 1 + 255 = 513 bytes. A user name of 3
    // bytes and a password of 6 fill 12 of them.
    uint8_t message[1 + 1 + 255 + 1 + 255];
    size_t length = 0;
    message[length++] = kPasswordVersion;
    message[length++] = uint8_t(userLength);
    std::memcpy(message + length, user, userLength);
    length += userLength;
    message[length++] = uint8_t(passwordLength);
    std::memcpy(message + length, password, passwordLength);
    length += passwordLength;
    // A failed write shows when the verdict is read.
    const DomainError result = CStreamCF::Write(message, long(length), true);
    // These buffers are not read again, so a plain memset could be optimised away; explicit_bzero
    // is kept. It has to come after the write, which takes its bytes from message.
    explicit_bzero(password, sizeof password);
    explicit_bzero(message, sizeof message);
    // Neither the user name nor the password goes to the transcript, which reaches the system log.
    tprintf("Sent SOCKS 5 username/password (version = %d username = %s), result = %d,%d\n", kPasswordVersion,
            "(not shown)", int(result.GetDomain()), int(result.GetCode()));
    explicit_bzero(user, sizeof user);
}

bool CStreamCFSOCKS5::SendRequest() {
    uint8_t request[4 + 1 + 255 + 2];
    const uint8_t command = RequestCommand();
    const uint16_t port = RequestPort();
    request[0] = kVersion;
    request[1] = command;
    request[2] = 0;
    uint32_t address = 0;
    size_t length;
    // An address gives a fixed 10 bytes: four of header, four of address and two of port. The name
    // form puts a length byte before the name instead.
    if (IsIPv4Address(mHostName, &address)) {
        request[3] = kIPv4Address;
        WriteBigEndian(request + 4, address, 4);
        WriteBigEndian(request + 8, port, 2);
        length = 10;
    } else {
        const size_t nameLength = std::strlen(mHostName);
        request[3] = kDomainName;
        request[4] = uint8_t(nameLength);
        std::memcpy(request + 5, mHostName, nameLength);
        // The port follows the name directly, without a zero byte: a name of 4 bytes puts it at
        // offset 9 and makes the request 11 bytes long.
        WriteBigEndian(request + 5 + nameLength, port, 2);
        length = 7 + nameLength;
    }
    mResult = CStreamCF::Write(request, long(length), true);
    if (request[3] == kIPv4Address)
        tprintf("Sent SOCKS 5 request (version = %d cmd = %d port = %d addr = 0x%lx), result = %d,%d\n",
                kVersion, command, port, (unsigned long)address, int(mResult.GetDomain()),
                int(mResult.GetCode()));
    else
        tprintf("Sent SOCKS 5 request (version = %d cmd = %d port = %d host = %s), result = %d,%d\n",
                kVersion, command, port, mHostName, int(mResult.GetDomain()), int(mResult.GetCode()));
    if (mResult)
        return Fail();
    mState = kAwaitingReply;
    return true;
}

// Collects the reply in two stages, as its size is known only after 5 bytes. Until the whole reply
// is there mReply is not cleared, so a later query starts over with the header already in place
// and goes on to the rest.
CStreamCFSOCKS5::Step CStreamCFSOCKS5::ReadReply() {
    Step step = CollectReply(
        kReplyHeaderSize,
        [](const DomainError& result, long count) {
            tprintf("Got bad SOCKS 5 reply  header result = %d,%d len = %d\n", int(result.GetDomain()),
                    int(result.GetCode()), int(count));
        },
        "Connection dropped waiting for SOCKS 5 reply\n");
    if (step == Step::Complete) {
        // The rest of the reply: its length follows from the header.
        const size_t size = ReplySize(mReply.Bytes());
        // CollectReply is given the total size, not the remainder. An IPv4 reply of 10 bytes with
        // 5 already held leaves 5 to read, and this number serves only the transcript.
        const size_t asked = size - mReply.Size();
        step = CollectReply(
            size,
            [asked](const DomainError& result, long count) {
                tprintf("Got bad SOCKS 5 reply result = %d,%d len = %d lentoread = %d\n",
                        int(result.GetDomain()), int(result.GetCode()), int(count), int(asked));
            },
            "Connection dropped waiting for SOCKS 5 reply\n");
    }
    if (step == Step::Failed)
        mState = kConnecting;
    if (step != Step::Complete)
        return step;
    const uint8_t* const reply = mReply.Bytes();
    const uint8_t version = reply[0];
    const uint8_t code = reply[1];
    uint32_t address = 0;
    uint16_t port = 0;
    // Only an IPv4 reply yields an address. With a name the address stays 0 and the port is found
    // behind the name, at 5 plus its length.
    if (reply[3] == kIPv4Address) {
        address = uint32_t(ReadBigEndian(reply + 4, 4));
        port = uint16_t(ReadBigEndian(reply + 8, 2));
    } else if (reply[3] == kDomainName) {
        port = uint16_t(ReadBigEndian(reply + 5 + reply[4], 2));
    }
    // The pointer into mReply must not be used past this point; all that is needed has been copied
    // into locals.
    mReply.Clear();
    if (version != kVersion || code != 0) {
        tprintf("Got bad SOCKS 5 reply version = %d replytype = 0x%lx\n", version, (unsigned long)code);
        // Fail's own result is dropped because the caller expects a Step; Failed makes Negotiate
        // return false.
        Fail();
        return Step::Failed;
    }
    // A CONNECT is finished with one reply, and the gateway side is this end of our own
    // connection.
    if (mActiveConnection) {
        mGatewaySideAddress = CStreamCF::LocalAddr();
        mGatewaySidePort = CStreamCF::LocalPort();
        mState = kDone;
        FinishNegotiation();
    } else if (mState == kAwaitingReply) {
        // A gateway that listens on all its addresses answers 0: it is reached at its own.
        mGatewaySideAddress = address != 0 ? address : CStreamCF::RemoteAddr();
        mGatewaySidePort = port;
        mState = kAwaitingPeer;
    } else {
        // The second reply of a BIND names the host that connected, which RemoteAddr reports from
        // now on.
        mRemoteAddress = address;
        mDestinationPort = port;
        mState = kDone;
        FinishNegotiation();
    }
    return Step::Complete;
}

bool CStreamCFSOCKS5::Fail() {
    mState = kConnecting;
    return FailNegotiation();
}

bool CStreamCFSOCKS5::IsBinding() {
    // mFailed has to be tested as well, since kConnecting alone does not tell a new negotiation
    // from a failed one.
    return !mActiveConnection && !mFailed &&
           (mState == kConnecting || mState == kAwaitingMethod || mState == kAwaitingReply ||
            mState == kAwaitingPeer);
}
