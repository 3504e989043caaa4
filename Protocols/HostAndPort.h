// A server or gateway as users type it: "host", "host:port" or "host port", with the protocol's
// default port when none is given.
#pragma once

#include <string>

#include "Platform/MacTypes.h"

class IProtocol;

class HostAndPort {
public:
    // Host and port as they are; the port counts as given.
    HostAndPort(const IProtocol& protocol, const std::string& host, UInt16 port);
    // Splits at the first space or colon: the host before it and the decimal number after it
    // (characters before the first digit skipped; no digit, or a number beyond 65535, gives 0).
    // Without either, the whole text is the host and the port is the protocol's default.
    HostAndPort(const IProtocol& protocol, const std::string& text);

    const std::string& Host() const { return mHost; }
    UInt16 Port() const { return mPort; }
    // "host", or "host:port" when the port is not the protocol's default.
    const std::string& HostPort() const { return mHostPort; }
    bool PortGiven() const { return mPortGiven; }

private:
    void MakeHostPort();

    const IProtocol* mProtocol;
    std::string mHost;
    UInt16 mPort;
    std::string mHostPort;
    bool mPortGiven;
};
