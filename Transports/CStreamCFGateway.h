// What the two SOCKS gateway streams (CStreamCFSOCKS, CStreamCFSOCKS5) have in common: a CStreamCF
// whose TCP connection goes to the gateway of the preferences and whose negotiation with the
// gateway runs inside the owner's queries. Connected, Disconnected, LocalAddr, LocalPort and Read
// first take the negotiation's next steps and, while it is under way, answer as if nothing had
// happened yet (not connected, not disconnected, 0 bytes, address and port 0 until a BIND's first
// reply). A failed negotiation closes the gateway connection gracefully; from then on Connected
// is false and Disconnected true. Main thread only; the callback rules of CStream hold.
//
// The life of a connection is the same for both protocols: Connect reads the gateway of the
// preferences (at each Connect), connects to it and leaves the negotiation waiting for that
// connection; Init and Release clear the fields of both. Each protocol supplies its negotiation
// (Negotiate) and the hooks below.
#pragma once

#include <cstdint>
#include <functional>

#include "Transports/CStreamCF.h"
#include "Transports/GatewayReply.h"

class CStreamCFGateway : public CStreamCF {
public:
    ~CStreamCFGateway() override;

    CStream* Init(Callback readyCallback, Callback waitingCallback, void* refCon) override;
    // options.active: CONNECT to inHostname:inPort; otherwise BIND, naming inHostname and the bind
    // port. With options.useTLS, TLS starts once the gateway has granted the request.
    DomainError Connect(const char* inHostname, uint16_t inPort, const ConnectOptions& options) override;
    DomainError Release() override;
    // The destination port; after a BIND, the port of the host that connected.
    uint16_t RemotePort() override { return mDestinationPort; }

    bool Connected() override;
    bool Disconnected() override;
    // For a BIND: the gateway's listening address and port, from its first reply on (0 until
    // then). For a CONNECT: the gateway connection's local end, once granted.
    uint32_t LocalAddr() override;
    uint16_t LocalPort() override;
    DomainError Read(void* buffer, long* length) override;

    // The port a BIND request names (the FTP engine gives the control connection's remote port).
    // Release clears it.
    virtual void SetBindPort(uint16_t port) { mBindPort = port; }
    // A BIND still waiting for the gateway.
    virtual bool IsBinding() = 0;

protected:
    // What a step that waits for a reply found.
    enum class Step { Waiting, Failed, Complete };

    // The protocol's own fields as they are with no connection (Init, Release).
    virtual void ClearNegotiation() = 0;
    // Before the gateway connection starts, with the destination kept (inHostname as Connect was
    // given it): what the protocol takes from the preferences' version and the options. Nothing by
    // default.
    virtual void PrepareRequest(const char* inHostname, const char* gateway, uint16_t gatewayPort,
                                uint16_t version, const ConnectOptions& options);
    // The gateway connection has started: the negotiation waits for it.
    virtual void AwaitGateway() = 0;
    // Takes the steps that can be taken now; true while the negotiation is under way.
    virtual bool Negotiate() = 0;
    // A BIND whose first reply has come: LocalAddr and LocalPort answer while it waits.
    virtual bool AwaitingPeer() const = 0;

    // Collects a reply of size bytes across reads. A read error calls badReply with the error
    // and the count read; a connection that ends before the reply is complete writes droppedText
    // to the transcript. Both then fail the negotiation.
    Step CollectReply(size_t size, const std::function<void(const DomainError&, long)>& badReply,
                      const char* droppedText);
    // The request's command and port, alike in SOCKS 4 and 5: CONNECT to the destination port,
    // or BIND naming the bind port.
    static constexpr uint8_t kConnectCommand = 1;
    static constexpr uint8_t kBindCommand = 2;
    uint8_t RequestCommand() const { return mActiveConnection ? kConnectCommand : kBindCommand; }
    uint16_t RequestPort() const { return mActiveConnection ? mDestinationPort : mBindPort; }
    // A granted request: the connection takes the direction asked for, and TLS starts when it was
    // asked for.
    void FinishNegotiation();
    // The graceful close of a failed negotiation; answers false (no longer under way).
    bool FailNegotiation();

    bool mActiveConnection = true; // CONNECT; otherwise BIND
    char mHostName[256] = {};      // the destination host
    uint64_t mGatewaySideAddress = 0;
    uint16_t mGatewaySidePort = 0;
    uint16_t mDestinationPort = 0;
    uint16_t mBindPort = 0;
    bool mUseTLS = false;
    // The direction that Connect was asked for, the gateway connection's own once granted
    // (FinishNegotiation); the negotiation itself reads and writes.
    bool mReadOnly = false;
    bool mWriteOnly = false;
    bool mFailed = false; // the negotiation failed: the stream counts as disconnected
    GatewayReply mReply;

private:
    // The fields of a stream with no connection.
    void ClearGatewayFields();
    // Connects to the gateway: always outgoing, plain, read and written, with the source port,
    // buffer size and validation choice of the options. The certificate checked after the
    // negotiation is the destination's: its name is the options' hostnameToValidate, or the
    // destination host when that is empty (the connection's own host is the gateway's).
    DomainError ConnectToGateway(const char* gateway, uint16_t gatewayPort, const ConnectOptions& options);
};
