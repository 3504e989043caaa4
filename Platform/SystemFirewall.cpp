/*
 * Answers each firewall query from one fixed state, whatever the port.
 */
#include "Platform/SystemFirewall.h"

int SystemFirewallState() {
    return 2;
}

int FirewallStateForDataPort(uint16_t) {
    return SystemFirewallState();
}

const char* SystemFirewallStateText() {
    return "";
}
