// Askpass Relay's hold on the main program's SSH prompt port (Utilities/SSHPromptMessage.h): a
// connection to the socket of the port that QUARN_PID names, over which it sends one request and
// waits, without a time limit, for the one reply.
#pragma once

#include <string>

#include "Platform/FileDescriptor.h"
#include "Utilities/SSHPromptMessage.h"

// Stands for the main program's receiver and names its port.
struct SSHPromptHelperProxy {
    static std::string PortName();
};

template <typename Recipient> class RemoteMessageRecipientProxy;

template <> class RemoteMessageRecipientProxy<SSHPromptHelperProxy> {
public:
    // Connects to the main program's port. Throws the POSIX DomainError ECONNRESET when
    // no such port is there, or when what answers does not run as this user.
    RemoteMessageRecipientProxy();
    RemoteMessageRecipientProxy(const RemoteMessageRecipientProxy&) = delete;
    RemoteMessageRecipientProxy& operator=(const RemoteMessageRecipientProxy&) = delete;

    // Sends the message and runs the current run loop until its reply: the answer. A reply that
    // does not read is passed over; a connection that ends with no reply that reads throws the
    // POSIX DomainError ECONNRESET, rather than waiting for what can no longer come.
    std::string Send(const SSHPromptMessage& message);

private:
    std::string mPortName;
    Platform::FileDescriptor mPort;
};
