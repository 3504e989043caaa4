// Stands in for the system power service's notifications: a client registers for system power,
// is asked whether the system may sleep and allows or cancels, and is told when the system will
// sleep. On Linux the login manager (systemd-logind, on the system bus) keeps the system awake.
//
// How it behaves here:
// - Nothing on Linux asks before idle sleep: logind refuses it only while someone holds an
//   inhibitor lock. So the layer asks its clients itself, when one registers and again when one
//   says its answer may have changed (AskCanSystemSleepAgain), and holds one lock for the process,
//   what "idle:sleep", who "Quarn", why "A transfer is in progress", mode "block", while the last
//   answer of any client was a cancel. It closes the lock's descriptor when no client cancels any
//   more, or when the last connection closes.
// - logind's PrepareForSleep(true) signal, sent by the name's owner only, reaches every client as
//   kIOMessageSystemWillSleep: a sleep that goes ahead anyway. Answers to it change nothing.
// - Without a system bus, or without logind on it, the service is absent: registration returns 0
//   and leaves the port null, and nothing else changes. The first registration asks the bus
//   whether logind is there and waits for the answer, at most 2 s; nothing else waits.
// - A client's messages reach its callback only through its notification port's run-loop source,
//   once added to a run loop, on that loop's thread. The bus connection is served on the loop of
//   the thread that made the first registration. Main thread only.
// - Every call with a connection, notifier or port that is not open fails with
//   kIOReturnBadArgument (or does nothing) and never touches anything else.
#pragma once

#include <cstdint>

#include "Platform/MacTypes.h"
#include "Platform/RunLoop.h"

typedef UInt32 io_object_t;
typedef io_object_t io_connect_t;
typedef io_object_t io_service_t;
typedef UInt32 natural_t;
typedef SInt32 IOReturn;

enum : IOReturn {
    kIOReturnSuccess = 0,
    kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2),
};

// The message types of the system power service.
enum : natural_t {
    kIOMessageCanSystemSleep = 0xe0000270,
    kIOMessageSystemWillSleep = 0xe0000280,
};

struct IONotificationPort;
typedef IONotificationPort* IONotificationPortRef;
struct IORunLoopSource;
typedef IORunLoopSource* IORunLoopSourceRef;

// Called with the registration's reference constant, the service (0 here), the message type and
// the message's argument, which the answers take as their notification identifier.
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service, natural_t messageType,
                                          void* messageArgument);

// Registers for system power: makes the notification port (*thePortRef) and the notifier
// (*notifier), and returns the connection through which the client answers. The first question,
// whether the system may sleep, is queued on the port at once. With the service absent: 0, and
// *thePortRef null and *notifier 0.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);

// The answers to a message of the connection's registration; an identifier of another message
// (an earlier question, a will-sleep notice) changes nothing.
IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID);
IOReturn IOCancelPowerChange(io_connect_t kernelPort, intptr_t notificationID);

// Queues the question whether the system may sleep for the connection's registration again, in
// place of any it has not answered yet. For a client whose answer changes.
IOReturn AskCanSystemSleepAgain(io_connect_t kernelPort);

// Ends the registration: its answers count no more; messages still queued on its port are
// dropped.
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
// Closes the connection (and its registration, if still there).
IOReturn IOServiceClose(io_connect_t connect);

// The port's run-loop source, and its adding to and removing from a loop. A source is on one loop
// at a time.
IORunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
void AddNotificationSource(Platform::RunLoop& loop, IORunLoopSourceRef source,
                           Platform::RunLoop::Modes modes);
void RemoveNotificationSource(Platform::RunLoop& loop, IORunLoopSourceRef source);
// Removes the port's source from its loop and frees the port. Null does nothing.
void IONotificationPortDestroy(IONotificationPortRef notify);
