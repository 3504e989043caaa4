// The byte stream through a SOCKS 4 or 4.3 (4A) gateway: the gateway of the preferences (read at
// each Connect) is asked to CONNECT to the destination or, for a connection the destination
// opens (an active data connection), to BIND: the gateway listens for the program and tells where,
// then reports when the peer has come. Once granted, the stream carries the destination's bytes
// like a direct one, with TLS when asked.
//
// SOCKS 4 (0x400) resolves the destination here and sends its address, falling back to the
// host-name form when the name does not resolve; 4.3 (0x430) always sends the host-name form.
// Each query takes at most one step of the negotiation (CStreamCFGateway); a reply that comes in
// pieces is waited for until it is complete. Every failure is one transcript line.
#pragma once

#include <cstdint>

#include "Transports/CStreamCFGateway.h"

class CStreamCFSOCKS : public CStreamCFGateway {
public:
    ~CStreamCFSOCKS() override;

    // The address sent to the gateway (0.0.0.1 for a name the gateway resolves).
    uint32_t RemoteAddr() override { return uint32_t(mDestinationAddress); }
    bool IsBinding() override;

private:
    // The negotiation states.
    enum State : int16_t {
        kIdle = 0,          // no negotiation: after Init, Release or a failure
        kConnecting = 3,    // connecting to the gateway; the request goes once connected
        kAwaitingReply = 4, // request sent; waiting for the (first) reply
        kAwaitingPeer = 5,  // BIND: the gateway listens; waiting for its second reply
        kDone = 6,          // granted: the stream carries the destination's bytes
    };

    void ClearNegotiation() override;
    // Keeps the version, and resolves the destination for SOCKS 4.
    void PrepareRequest(const char* inHostname, const char* gateway, uint16_t gatewayPort, uint16_t version,
                        const ConnectOptions& options) override;
    void AwaitGateway() override { mState = kConnecting; }
    bool Negotiate() override;
    bool AwaitingPeer() const override { return mState == kAwaitingPeer; }
    bool SendRequest();
    bool ReadReply();
    bool Fail();

    int16_t mState = kIdle;
    uint16_t mVersion = 0x430;
    uint64_t mDestinationAddress = 0;
};
