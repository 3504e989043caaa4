// The byte stream through a SOCKS 5 gateway (RFC 1928), with the user name and password of
// RFC 1929 when the gateway asks for them: the gateway of the preferences (read at each Connect)
// is asked to CONNECT to the destination or to BIND for a connection the destination opens (an
// active data connection). Once granted, the stream carries the destination's bytes like a direct
// one, with TLS when asked.
//
// The destination is never resolved here: a dotted IPv4 address goes as an address, anything else
// as a name for the gateway to resolve. The user name and password are read from the preferences
// when they are sent and kept in no field, no environment and no log. Each query takes as many
// steps of the negotiation as need no waiting (CStreamCFGateway); a reply that comes in pieces is
// waited for until it is complete. Every failure is one transcript line.
#pragma once

#include <cstdint>

#include "Transports/CStreamCFGateway.h"

class CStreamCFSOCKS5 : public CStreamCFGateway {
public:
    ~CStreamCFSOCKS5() override;

    // 0 until a BIND completes, then the address of the host that connected.
    uint32_t RemoteAddr() override { return uint32_t(mRemoteAddress); }
    bool IsBinding() override;

    // Whether a destination is sent as an IPv4 address: exactly four decimal numbers (leading
    // zeros allowed) joined by single dots, each at most 255, the first not 0. *address is the
    // address in host order.
    static bool IsIPv4Address(const char* name, uint32_t* address);

private:
    // The negotiation states.
    enum State : int16_t {
        kIdle = 0,               // after Init or Release
        kConnecting = 2,         // connecting to the gateway; also after a failure
        kAwaitingMethod = 3,     // methods offered; waiting for the gateway's choice
        kSendingCredentials = 4, // user name and password to be sent
        kAwaitingVerdict = 5,    // user name and password sent; waiting for the verdict
        kSendingRequest = 6,     // request to be sent
        kAwaitingReply = 7,      // request sent; waiting for the (first) reply
        kAwaitingPeer = 8,       // BIND: the gateway listens; waiting for its second reply
        kDone = 9,               // granted: the stream carries the destination's bytes
    };

    void ClearNegotiation() override;
    // No PrepareRequest: the version of the preferences is not kept, this stream speaks only SOCKS 5.
    void AwaitGateway() override { mState = kConnecting; }
    bool Negotiate() override;
    bool AwaitingPeer() const override { return mState == kAwaitingPeer; }
    // A two-byte answer (method selection, verdict); its bad-reply line takes the result and count.
    Step CollectAnswer(const char* badReplyFormat, const char* droppedText);
    bool SendGreeting();
    void SendCredentials();
    bool SendRequest();
    Step ReadReply();
    bool Fail();

    int16_t mState = kIdle;
    uint64_t mRemoteAddress = 0;
};
