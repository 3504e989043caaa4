// The byte stream through which the protocol engines talk to the network: one TCP connection at a
// time (a control or data connection, or the listening socket of an active data connection).
//
// It never blocks and never throws to its caller; it never pushes data either. Each operation
// returns at once, and the owner learns of progress through two plain callbacks given to Init:
// - ready: something changed, poll again now (connected, bytes arrived, a write finished, an
//   error was recorded, the connection ended, a look-up or TLS handshake finished);
// - waiting: what was asked for is not there yet; do not poll again before the ready callback.
// A callback may run inside the operation the owner is calling or from a run-loop callback. The
// owner's callbacks only note what to do next: they never call into the stream.
//
// Results: no error {2, 0} when the operation did what it could, or an error; {2, 1} only from
// ResolveResult and CanonicalNameResult while their look-up runs; {2, -50} for an operation that
// does not fit the stream's state; {2, -1} from this base class for one it does not implement.
//
// Calling order: construct, Init, any number of connections (Connect ... Disconnect and/or
// Release), then Dispose, which releases and deletes. The destructor closes nothing, so owners
// always finish with Dispose. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Utilities/DomainError.h"

class CStream {
public:
    using Callback = void (*)(CStream* stream, void* refCon);

    // How Connect makes its connection. Left as they are, the fields ask for the plain outgoing
    // connection, read and written. There is no buffer size: the stream leaves the socket buffers
    // to the kernel's autotuning (a size set before the connect would turn it off and the SYN's
    // window scaling with it). The setters chain, so that a call names only what it changes:
    // Connect(host, port, ConnectOptions().Listening().TLS(on)).
    struct ConnectOptions {
        // Outgoing: to the host and port. Otherwise listening on the port (0: one the system
        // chooses) for one connection from outside; the host names the peer (a gateway's BIND).
        bool active = true;
        // The local port asked for (0: the system's choice).
        uint16_t sourcePort = 0;
        // TLS starts as soon as the connection is up (implicit TLS, protected data connections).
        bool useTLS = false;
        // The user's choice to validate certificates; the chain and name are checked either way.
        bool validateCertificates = false;
        // The name the peer's certificate must carry; empty: the host given to Connect.
        std::string hostnameToValidate;
        // At most one of the two: a download's data connection, or an upload's (where a reset
        // after the graceful close is the end, not an error).
        bool readOnly = false;
        bool writeOnly = false;

        ConnectOptions& Listening() {
            active = false;
            return *this;
        }
        ConnectOptions& TLS(bool on) {
            useTLS = on;
            return *this;
        }
        ConnectOptions& ValidateCertificates(bool on) {
            validateCertificates = on;
            return *this;
        }
        ConnectOptions& HostnameToValidate(const char* name) {
            hostnameToValidate = name ? name : "";
            return *this;
        }
        ConnectOptions& ReadOnly(bool on) {
            readOnly = on;
            return *this;
        }
        ConnectOptions& WriteOnly(bool on) {
            writeOnly = on;
            return *this;
        }
    };

    virtual ~CStream();

    virtual CStream* Init(Callback readyCallback, Callback waitingCallback, void* refCon);
    virtual void SetCallbacks(Callback readyCallback, Callback waitingCallback, void* refCon);
    virtual DomainError Result();
    virtual bool Connected();
    virtual bool Disconnected();
    virtual uint32_t LocalAddr();
    virtual uint16_t LocalPort();
    virtual uint32_t RemoteAddr();
    virtual uint16_t RemotePort();
    // Starts an outgoing connection or a listening socket (options.active); a connection still
    // in use is released first.
    virtual DomainError Connect(const char* hostname, uint16_t port, const ConnectOptions& options);
    // Synchronous look-ups: they block until the system answers. outAddress: IPv4, host order.
    virtual DomainError Resolve(const char* hostName, unsigned long* outAddress);
    // name: a buffer of at least 256 bytes, filled with a NUL-terminated name.
    virtual DomainError CanonicalName(uint32_t address, char* name);
    virtual DomainError EnableSSL();
    // Copies at most *length buffered bytes; *length becomes the number copied.
    virtual DomainError Read(void* buffer, long* length);
    virtual bool CanWrite();
    // Bytes accepted by Write and not yet handed to the system.
    virtual uint32_t WriteBufferSize() = 0;
    virtual DomainError Write(const void* data, long length, bool flag);
    // Throws away the buffered input, 2048 bytes a read, until a read gives none.
    virtual DomainError DiscardInput();
    // Sends the Telnet interrupt sequence of the FTP abort.
    virtual DomainError Interrupt();
    // The graceful close: sends what is queued, then ends the sending direction.
    virtual DomainError Disconnect();
    // Drops the connection and every system object; the stream is idle again.
    virtual DomainError Release();
    virtual void Dispose();
    virtual DomainError ResolveStart(const char* hostName);
    virtual DomainError ResolveResult(uint32_t* outAddress);
    virtual DomainError CanonicalNameStart(uint32_t address);
    virtual DomainError CanonicalNameResult(std::string* outName);

protected:
    CStream() = default;
    void CallReady() {
        if (mReadyCallback)
            mReadyCallback(this, mRefCon);
    }
    void CallWaiting() {
        if (mWaitingCallback)
            mWaitingCallback(this, mRefCon);
    }

    int64_t mID = -1;    // -1 while idle; the implementation's marker otherwise
    DomainError mResult; // the last error
    Callback mReadyCallback = nullptr;
    Callback mWaitingCallback = nullptr;
    void* mRefCon = nullptr;
};
