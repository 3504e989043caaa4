/*
 * Lets clients hold off system sleep through logind and hear when sleep is about to start.
 * Registering opens a shared bus connection and queues a question on the client's port; once the
 * port's source is on a run loop, the callback gets the question and answers with its ID. A
 * refusal makes the service ask logind for an inhibitor descriptor, which is kept while at least
 * one registered client refuses. Sleep signals from the bus travel to clients through the same
 * ports. Closing the last connection ends the service; ports are destroyed separately.
 */
#include "Platform/PowerAssertions.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include <systemd/sd-bus.h>

#include "Platform/FileDescriptor.h"

using Platform::RunLoop;

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
// Registration asks the bus whether logind is there; a bus that does not answer is as good as none.
constexpr uint64_t kBusCallTimeoutMicroseconds = 2000000;

// Whether a system bus may answer: the one the environment names, or the standard socket. Without
// one there is no logind to ask, and libsystemd is not loaded for nothing.
bool SystemBusMayBeThere() {
    // A variable that is set but empty counts as unset. The socket is only looked for here; a
    // failed connection is dealt with in Open.
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return (address && *address) || access("/run/dbus/system_bus_socket", F_OK) == 0;
}

// Counts from 1, which leaves 0 to mean "no question". Questions and sleep notices share the
// counter, so the ID of a notice cannot match a waiting question. It is a plain static, so calls
// must not run at the same time on several threads.
intptr_t NextMessageID() {
    static intptr_t next = 0;
    return ++next;
}

} // namespace

// Lives inside its port. loop is null while the source is on no run loop, and id has a meaning
// only while loop is set.
struct IORunLoopSource {
    IONotificationPort* port;
    RunLoop* loop = nullptr;
    RunLoop::SourceID id = 0;
};

struct IONotificationPort {
    struct Message {
        natural_t type;
        intptr_t argument;
    };

    IONotificationPort(int eventFd, void* refcon, IOServiceInterestCallback callback)
        : event(eventFd), refcon(refcon), callback(callback) {}
    ~IONotificationPort() {
        // The run loop watches event and its callback holds this port's address, so the source
        // must go before the members, and with them the descriptor, are destroyed.
        if (source.loop)
            RemoveNotificationSource(*source.loop, &source);
    }
    // source and the run loop's callback point back at this object, so it must stay at one
    // address.
    IONotificationPort(const IONotificationPort&) = delete;
    IONotificationPort& operator=(const IONotificationPort&) = delete;

    void Queue(Message message) {
        messages.push_back(message);
        const uint64_t one = 1;
        // The counter only says that messages wait; it cannot overflow in practice, and a failed
        // write leaves it readable anyway.
        (void)!write(event.Get(), &one, sizeof one);
    }

    // Drops the questions not yet delivered (a newer one replaces them).
    void DropQuestions() {
        std::deque<Message> kept;
        for (const Message& message : messages)
            if (message.type != kIOMessageCanSystemSleep)
                kept.push_back(message);
        messages.swap(kept);
    }

    void Deliver() {
        // Resets the counter before the callbacks run: a message queued by a callback then makes
        // event readable again and is delivered in a later round. Reading after them would wipe
        // out that wake-up.
        uint64_t count = 0;
        (void)!read(event.Get(), &count, sizeof count);
        // Callbacks may queue or drop messages while this loop runs; taking the batch out keeps
        // its iterators valid.
        std::deque<Message> batch;
        batch.swap(messages);
        // A callback may destroy the port; what it has not seen then goes with it.
        const std::weak_ptr<bool> token = alive;
        for (const Message& message : batch) {
            if (token.expired())
                return;
            callback(refcon, 0, message.type, reinterpret_cast<void*>(message.argument));
        }
    }

    Platform::FileDescriptor event; // readable while messages wait
    void* refcon;
    IOServiceInterestCallback callback;
    std::deque<Message> messages;
    IORunLoopSource source{this};
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {

// The connection to logind, open while any client connection is.
class PowerService {
public:
    // The open service, or a new one; null when there is no system bus or no logind on it.
    static PowerService* Open();
    static PowerService* Find() { return sInstance; }

    ~PowerService();
    PowerService(const PowerService&) = delete;
    PowerService& operator=(const PowerService&) = delete;

    io_connect_t AddRegistration(IONotificationPort* port);
    // Null for a connection that is not open.
    struct Registration;
    Registration* FindRegistration(io_connect_t connection);
    void Ask(io_connect_t connection);
    IOReturn Answer(io_connect_t connection, intptr_t notificationID, bool refuse);
    IOReturn Deregister(io_connect_t notifier);
    IOReturn Close(io_connect_t connection);
    void ForgetPort(IONotificationPort* port);

    struct Registration {
        // Owned by the client, not by the service, so ForgetPort must clear it before the port is
        // deleted.
        IONotificationPort* port; // null once deregistered or destroyed
        bool registered = true;
        intptr_t question = 0; // the question waiting for an answer, if any
        // The last answer given. It stays in force while a newer question waits.
        bool refusing = false;
    };

private:
    PowerService(sd_bus* bus, RunLoop& loop) : mBus(bus), mLoop(loop) {}

    bool AnyRefusing() const;
    // Takes or lets go of the inhibitor lock to match the answers.
    void UpdateLock();
    void Watch();
    void Process();
    void Disconnect();

    static int OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int OnPrepareForSleep(sd_bus_message* signal, void* userdata, sd_bus_error* error);

    static PowerService* sInstance;

    sd_bus* mBus;
    RunLoop& mLoop;
    RunLoop::SourceID mBusSource = 0;
    RunLoop::SourceID mBusTimer = 0;
    sd_bus_slot* mSleepMatch = nullptr;
    sd_bus_slot* mInhibitCall = nullptr;
    Platform::FileDescriptor mLock; // the inhibitor; logind lets go when it is closed
    io_connect_t mNextConnection = 1;
    std::map<io_connect_t, Registration> mRegistrations;
};

PowerService* PowerService::sInstance = nullptr;

PowerService* PowerService::Open() {
    if (sInstance)
        return sInstance;
    sd_bus* bus = nullptr;
    if (!SystemBusMayBeThere() || sd_bus_open_system(&bus) < 0)
        return nullptr;
    // Two seconds, applied to the blocking look-up below and to the later Inhibit call as well.
    sd_bus_set_method_call_timeout(bus, kBusCallTimeoutMicroseconds);
    // The service owns the bus from here on, so each early return below closes it through the
    // destructor. sInstance is set only at the end, so a half-opened service is never found.
    std::unique_ptr<PowerService> service(new PowerService(bus, RunLoop::Current()));
    // Asked for before the look-up below, so the bus has it in place once that is answered.
    sd_bus_match_signal_async(bus, &service->mSleepMatch, kLogindName, kLogindPath, kLogindManager,
                              "PrepareForSleep", &PowerService::OnPrepareForSleep, nullptr, service.get());
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int present = 0;
    const int status =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error, &reply, "s", kLogindName);
    if (status >= 0 && sd_bus_message_read(reply, "b", &present) < 0)
        present = 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (status < 0 || !present)
        return nullptr;
    service->Watch();
    sInstance = service.release();
    return sInstance;
}

PowerService::~PowerService() {
    Disconnect();
    if (sInstance == this)
        sInstance = nullptr;
}

// Removes the run loop sources before the bus closes the descriptor they watch. Each field is
// cleared, so a second call, such as the destructor's after a lost bus, does nothing. mLock is
// left alone because it is a descriptor separate from the bus.
void PowerService::Disconnect() {
    if (mBusSource)
        mLoop.RemoveSource(mBusSource);
    if (mBusTimer)
        mLoop.RemoveSource(mBusTimer);
    mBusSource = mBusTimer = 0;
    mSleepMatch = sd_bus_slot_unref(mSleepMatch);
    mInhibitCall = sd_bus_slot_unref(mInhibitCall);
    if (mBus)
        mBus = sd_bus_flush_close_unref(mBus);
}

void PowerService::Watch() {
    if (!mBus)
        return;
    // What the bus waits for changes whenever it sends or processes something, so Watch is called
    // again after both. Output still queued, for example, adds POLLOUT until it is written.
    const int events = sd_bus_get_events(mBus);
    if (events < 0) {
        Disconnect();
        return;
    }
    unsigned watched = 0;
    if (events & POLLIN)
        watched |= RunLoop::Readable;
    if (events & POLLOUT)
        watched |= RunLoop::Writable;
    if (mBusSource)
        mLoop.SetFileDescriptorEvents(mBusSource, watched);
    else
        mBusSource = mLoop.AddFileDescriptor(sd_bus_get_fd(mBus), watched, [this](unsigned) { Process(); });

    uint64_t deadline = UINT64_MAX; // CLOCK_MONOTONIC microseconds, the run loop's clock
    if (sd_bus_get_timeout(mBus, &deadline) < 0 || deadline == UINT64_MAX) {
        if (mBusTimer)
            mLoop.DisarmTimer(mBusTimer);
        return;
    }
    // The deadline is an absolute time, not a delay: 5000000 becomes the point 5 s after the
    // clock's start.
    const RunLoop::Clock::time_point when{
        std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::microseconds(deadline))};
    if (mBusTimer)
        mLoop.SetTimerDeadline(mBusTimer, when);
    else
        mBusTimer = mLoop.AddTimer(when, RunLoop::Clock::duration::zero(), [this] { Process(); });
}

void PowerService::Process() {
    if (!mBus)
        return;
    int status;
    // One call handles at most one message, and messages already read into the bus's buffer would
    // not make the descriptor readable again, so it is repeated until it returns 0. OnInhibitReply
    // and OnPrepareForSleep run inside this call.
    while ((status = sd_bus_process(mBus, nullptr)) > 0) {
    }
    if (status < 0) {
        // The bus went away: no more notices; a lock already held stays until it is let go.
        Disconnect();
        return;
    }
    Watch();
}

// Connections count from 1, since IORegisterForSystemPower returns 0 for failure.
io_connect_t PowerService::AddRegistration(IONotificationPort* port) {
    const io_connect_t connection = mNextConnection++;
    mRegistrations.emplace(connection, Registration{port});
    return connection;
}

// The pointer stays valid while other connections come and go, as map entries do not move; it ends
// when Close erases this one.
PowerService::Registration* PowerService::FindRegistration(io_connect_t connection) {
    const auto found = mRegistrations.find(connection);
    return found == mRegistrations.end() ? nullptr : &found->second;
}

void PowerService::Ask(io_connect_t connection) {
    Registration* registration = FindRegistration(connection);
    if (!registration || !registration->port)
        return;
    // Replaces a question still waiting. If question 1 is out and this one gets 2, a late answer
    // to 1 no longer matches and changes nothing. refusing is not touched, so a held lock stays
    // until the new answer.
    registration->question = NextMessageID();
    // Must come before Queue, or the new question would be dropped with the old ones.
    registration->port->DropQuestions();
    registration->port->Queue({kIOMessageCanSystemSleep, registration->question});
}

IOReturn PowerService::Answer(io_connect_t connection, intptr_t notificationID, bool refuse) {
    Registration* registration = FindRegistration(connection);
    if (!registration)
        return kIOReturnBadArgument;
    // Answers to sleep notices, to replaced questions and to questions already answered end here:
    // they are accepted but have no effect on the lock.
    if (!registration->registered || notificationID == 0 || notificationID != registration->question)
        return kIOReturnSuccess;
    registration->question = 0;
    registration->refusing = refuse;
    UpdateLock();
    return kIOReturnSuccess;
}

// Ends messages and withdraws a refusal, but keeps the entry so that Close still finds the
// connection. A second call for the same notifier returns kIOReturnBadArgument.
IOReturn PowerService::Deregister(io_connect_t notifier) {
    Registration* registration = FindRegistration(notifier);
    if (!registration || !registration->registered)
        return kIOReturnBadArgument;
    if (registration->port)
        registration->port->messages.clear();
    *registration = Registration{nullptr, false};
    UpdateLock();
    return kIOReturnSuccess;
}

IOReturn PowerService::Close(io_connect_t connection) {
    if (mRegistrations.erase(connection) == 0)
        return kIOReturnBadArgument;
    UpdateLock();
    // Nothing may touch a member after this. The destructor clears sInstance, so the next
    // registration opens a new service.
    if (mRegistrations.empty())
        delete this;
    return kIOReturnSuccess;
}

// Only the pointer is cleared: the registration and its last answer stay, so a refusal keeps
// counting until it is deregistered or closed.
void PowerService::ForgetPort(IONotificationPort* port) {
    for (auto& entry : mRegistrations)
        if (entry.second.port == port)
            entry.second.port = nullptr;
}

bool PowerService::AnyRefusing() const {
    for (const auto& entry : mRegistrations)
        if (entry.second.registered && entry.second.refusing)
            return true;
    return false;
}

// Called after each change to an answer or a registration. One lock serves all refusing clients:
// with two of them, it is let go only when the second gives way.
void PowerService::UpdateLock() {
    if (!AnyRefusing()) {
        mLock.Reset();
        return;
    }
    // A call already under way is enough, even if the refusal is withdrawn and made again before
    // the reply. OnInhibitReply checks the answers as they are by then.
    if (mLock.Valid() || mInhibitCall || !mBus)
        return;
    const int status = sd_bus_call_method_async(mBus, &mInhibitCall, kLogindName, kLogindPath, kLogindManager,
                                                "Inhibit", &PowerService::OnInhibitReply, this, "ssss",
                                                "idle:sleep", "Quarn", "A transfer is in progress", "block");
    if (status < 0)
        mInhibitCall = nullptr;
    // The queued call brings output to write and a reply deadline, which the run loop must learn
    // of now.
    Watch();
}

int PowerService::OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    PowerService* self = static_cast<PowerService*>(userdata);
    // Cleared first, whatever the reply says. After a failure the next UpdateLock that still finds
    // a refusal can then ask again.
    self->mInhibitCall = sd_bus_slot_unref(self->mInhibitCall);
    // A refusal (no permission, no such method) leaves the system as it is.
    int fd = -1;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "h", &fd) < 0)
        return 0;
    // The message owns its descriptor: the lock is a copy of our own.
    Platform::FileDescriptor lock(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    // The client may have given way while the call was under way. The copy is then closed on
    // return, which lets go of the inhibitor at once.
    if (self->AnyRefusing() && !self->mLock.Valid())
        self->mLock = std::move(lock);
    return 0;
}

// logind sends true before sleep and false after waking; only true is passed on. The notice is
// queued rather than delivered here, so no client callback can close the service while
// sd_bus_process is still running.
int PowerService::OnPrepareForSleep(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    PowerService* self = static_cast<PowerService*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read(signal, "b", &sleeping) < 0 || !sleeping)
        return 0;
    for (auto& entry : self->mRegistrations)
        if (entry.second.port)
            entry.second.port->Queue({kIOMessageSystemWillSleep, NextMessageID()});
    return 0;
}

} // namespace

// On failure returns 0 with the port null and the notifier 0. On success the caller owns the port
// and must both close the connection and destroy the port. The notifier has the same value as the
// connection.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier) {
    *thePortRef = nullptr;
    *notifier = 0;
    if (!callback)
        return 0;
    const bool wasOpen = PowerService::Find() != nullptr;
    PowerService* service = PowerService::Open();
    if (!service)
        return 0;
    const int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event < 0) {
        // A service opened just now has no registration, so no Close would ever delete it. One
        // that was already open belongs to other clients and stays.
        if (!wasOpen)
            delete service;
        return 0;
    }
    auto* port = new IONotificationPort(event, refcon, callback);
    const io_connect_t connection = service->AddRegistration(port);
    *thePortRef = port;
    *notifier = connection;
    // The callback cannot run yet, as the port is on no run loop. The question waits in the port,
    // and event stays readable until the source is added.
    service->Ask(connection);
    return connection;
}

IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID) {
    PowerService* service = PowerService::Find();
    return service ? service->Answer(kernelPort, notificationID, false) : kIOReturnBadArgument;
}

IOReturn IOCancelPowerChange(io_connect_t kernelPort, intptr_t notificationID) {
    PowerService* service = PowerService::Find();
    return service ? service->Answer(kernelPort, notificationID, true) : kIOReturnBadArgument;
}

// Starts a new round for a client whose situation has changed, for example one that allowed sleep
// earlier and now wants to refuse it. The new answer comes through the callback as before.
IOReturn AskCanSystemSleepAgain(io_connect_t kernelPort) {
    PowerService* service = PowerService::Find();
    if (!service || !service->FindRegistration(kernelPort))
        return kIOReturnBadArgument;
    service->Ask(kernelPort);
    return kIOReturnSuccess;
}

// Must come before IOServiceClose for the same connection: once that has erased the entry, this
// returns kIOReturnBadArgument.
IOReturn IODeregisterForSystemPower(io_object_t* notifier) {
    PowerService* service = PowerService::Find();
    return service && notifier ? service->Deregister(*notifier) : kIOReturnBadArgument;
}

IOReturn IOServiceClose(io_connect_t connect) {
    PowerService* service = PowerService::Find();
    return service ? service->Close(connect) : kIOReturnBadArgument;
}

// The source is part of the port, so the pointer is invalid once the port is destroyed.
IORunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
    return notify ? &notify->source : nullptr;
}

// A source is on one run loop at a time: adding it again does nothing, even with another loop or
// other modes. Remove it first to change either.
void AddNotificationSource(RunLoop& loop, IORunLoopSourceRef source, RunLoop::Modes modes) {
    if (!source || source->loop)
        return;
    IONotificationPort* port = source->port;
    source->id = loop.AddFileDescriptor(
        port->event.Get(), RunLoop::Readable, [port](unsigned) { port->Deliver(); }, modes);
    source->loop = &loop;
}

// Ignored unless the source is on this very loop. Messages keep collecting in the port afterwards
// and are delivered once it is added again.
void RemoveNotificationSource(RunLoop& loop, IORunLoopSourceRef source) {
    if (!source || source->loop != &loop)
        return;
    loop.RemoveSource(source->id);
    source->loop = nullptr;
    source->id = 0;
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
    if (!notify)
        return;
    // Without this a registration would keep the deleted port, and the next sleep signal would
    // queue a message on it. There is no service to tell if the last connection was closed first.
    if (PowerService* service = PowerService::Find())
        service->ForgetPort(notify);
    delete notify;
}
