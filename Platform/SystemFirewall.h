// Stands in for the system's application firewall setting, which tells whether incoming
// connections (the server's side of an active-mode FTP data connection) are blocked. Linux has
// no per-application firewall setting to read, so the state is never known: never "blocking",
// and no text about it. Safe from any thread.
#pragma once

#include <cstdint>

// 0 allowing, 1 blocking, 2 limited or unclear. Here always 2.
int SystemFirewallState();
// The state for a listening data port (the port is not used): SystemFirewallState, read anew at
// every call. 1 would mean that an active-mode connection is going to be blocked.
int FirewallStateForDataPort(uint16_t port);
// The state told for the transcript's connecting line; empty when there is nothing to tell.
const char* SystemFirewallStateText();
