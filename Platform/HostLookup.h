// Stands in for the platform's host objects: a host named by a name or by an IPv4 address, whose
// addresses or names are resolved either asynchronously on the run loop or, without a client,
// before the call returns.
//
// On Linux the asynchronous look-ups run on c-ares, its sockets and its time-outs being sources of
// the loop the host is scheduled on (the common modes), reading the hosts file that CARES_HOSTS
// names when it is set (the tests use one of their own); the blocking ones call getaddrinfo and
// getnameinfo. A look-up answers every address family the resolver knows (the callers pick the
// IPv4 ones). Failures are in the Net DB domain with the platform's codes (StreamErrorDomains.h:
// host not found, no address, try again, failure, no memory), whichever resolver answered; a system
// error is {1, errno}. A name under "invalid." is not found, at once and without asking the name
// servers (RFC 6761, 6.4).
//
// The client runs from the loop, never from inside StartInfoResolution, and never after
// CancelInfoResolution, after the client was cleared, or once the host is gone. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "Platform/RunLoop.h"
#include "Platform/SocketStream.h"

namespace Platform {

class HostLookup : public std::enable_shared_from_this<HostLookup> {
public:
    enum class InfoType { Addresses, Names };
    using ClientCallback = std::function<void(InfoType type, StreamError error)>;

    static std::shared_ptr<HostLookup> CreateWithName(const std::string& name);
    static std::shared_ptr<HostLookup> CreateWithAddress(const sockaddr_in& address);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // An empty callback clears the client.
    bool SetClient(ClientCallback callback);
    void ScheduleWithRunLoop(RunLoop& loop);
    void UnscheduleFromRunLoop();

    // With a client: starts the look-up, whose end reaches the client (true), or cannot start it
    // (false, *error says why). Without a client: resolves before returning; false with *error
    // when that fails. A look-up under way is cancelled first.
    bool StartInfoResolution(InfoType type, StreamError* error);
    void CancelInfoResolution();

    // The answers of the last look-up of that type; *resolved is false until one has succeeded.
    const std::vector<sockaddr_storage>& GetAddressing(bool* resolved) const;
    const std::vector<std::string>& GetNames(bool* resolved) const;

private:
    struct Query;
    HostLookup() = default;
    void Finish(InfoType type, StreamError error);

    std::string mName;
    sockaddr_in mAddress{};
    bool mHasAddress = false;

    ClientCallback mClient;
    RunLoop* mLoop = nullptr;
    std::unique_ptr<Query> mQuery;

    std::vector<sockaddr_storage> mAddresses;
    bool mAddressesResolved = false;
    std::vector<std::string> mNames;
    bool mNamesResolved = false;
};

} // namespace Platform
