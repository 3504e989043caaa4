// Keeping the system awake while a transfer window is busy. A window record registers for the
// system's power notifications the first time its session moves between the idle class and the
// busy states, refuses idle sleep while busy and allows it while idle, and deregisters when the
// window closes. A failed registration (no power service) leaves the port null, so the next move
// between the classes tries again; every other result of the power service is ignored.
//
// Main thread only: the notifications arrive on the main run loop in the common modes, so also
// during modal alerts.
#pragma once

#include <cstdint>

#include "Platform/PowerAssertions.h"

// The record's fields of its power registration; a record carries them as its own.
struct PowerNotificationFields {
    IONotificationPortRef power_notify_port = nullptr; // null while not registered
    io_connect_t power_root_port = 0;                  // the connection to the power service
    io_object_t power_notifier = 0;                    // the registration
    bool deny_sleep = false;                           // idle sleep is refused while the window is busy
};

// For the state setter, after its other effects of a change from last_state to quarn_state.
void UpdateSleepPrevention(PowerNotificationFields& w, int16_t last_state, int16_t quarn_state);

// The power callback; its reference constant is the record's fields.
void system_power_callback(void* refcon, io_service_t service, natural_t messageType, void* messageArgument);

// For closing the window: deregisters when registered, and clears the four fields.
void DeregisterSystemPower(PowerNotificationFields& w);
