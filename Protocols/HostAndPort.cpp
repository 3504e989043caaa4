/*
 * Splits a typed server address into host and port, then builds the display form from both, which
 * is why MakeHostPort runs last in each constructor.
 */
#include "Protocols/HostAndPort.h"

#include "Utilities/IProtocol.h"
#include "Utilities/utility.h"

HostAndPort::HostAndPort(const IProtocol& protocol, const std::string& host, UInt16 port)
    : mProtocol(&protocol), mHost(host), mPort(port), mPortGiven(true) {
    MakeHostPort();
}

HostAndPort::HostAndPort(const IProtocol& protocol, const std::string& text) : mProtocol(&protocol) {
    const std::string::size_type separator = text.find_first_of(" :");
    if (separator == std::string::npos) {
        mHost = text;
        mPort = protocol.GetDefaultPort();
        mPortGiven = false;
    } else {
        mHost = text.substr(0, separator);
        const std::string rest = text.substr(separator + 1);
        const SInt64 number = get_number(rest.c_str(), nullptr);
        // The range is tested before narrowing, since 65557 cast to UInt16 would become 21; it
        // gives 0 instead, and the port still counts as given.
        mPort = number >= 0 && number <= 0xFFFF ? UInt16(number) : 0;
        mPortGiven = true;
    }
    MakeHostPort();
}

void HostAndPort::MakeHostPort() {
    mHostPort = mPort == mProtocol->GetDefaultPort() ? mHost : mHost + ":" + std::to_string(mPort);
}
