// Stands in for the platform's local message ports: named ports inside this process, through
// which any code can ask for a call on a later pass of a run loop. A message is an object of this
// process handed over whole; nothing outside the process can reach a port, and no address travels
// as bytes. A message is delivered as a posted call on the port's run loop (so in the common
// modes, during modal runs too), in the order sent.
//
// Names are unique among the live ports of the process: creating a port under a name that a live
// port holds hands back that port, as the platform does. A port that is invalidated or destroyed
// before a message reaches it drops the message (destroying it) without a call.
//
// Main thread (the port's loop thread) only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/MacTypes.h"

namespace Platform {

class RunLoop;

class LocalMessagePort : public std::enable_shared_from_this<LocalMessagePort> {
public:
    // The body of a message; the receiving callback owns it, and a message that cannot be sent
    // stays with its sender.
    class Message {
    public:
        virtual ~Message();
    };
    using Callback = std::function<void(SInt32 messageID, std::unique_ptr<Message> message)>;

    // The port of that name, made now on loop with callback unless a live port holds the name.
    static std::shared_ptr<LocalMessagePort> Create(const std::string& name, Callback callback,
                                                    RunLoop& loop);
    // The live port of that name, or none.
    static std::shared_ptr<LocalMessagePort> Find(const std::string& name);

    // Hands the message to the port of that name for a later pass of its loop: 0, the message
    // taken; -1 (no such port, or it is invalid), the message left with the caller.
    static SInt32 Send(const std::string& name, SInt32 messageID, std::unique_ptr<Message>& message);

    ~LocalMessagePort();
    LocalMessagePort(const LocalMessagePort&) = delete;
    LocalMessagePort& operator=(const LocalMessagePort&) = delete;

    const std::string& Name() const { return mName; }
    bool IsValid() const { return mValid; }
    // Stops delivery: messages not yet delivered are dropped, and the name is free again.
    void Invalidate();

private:
    LocalMessagePort(const std::string& name, Callback callback, RunLoop& loop);
    void Deliver(SInt32 messageID, std::unique_ptr<Message> message);

    std::string mName;
    Callback mCallback;
    RunLoop& mLoop;
    bool mValid = true;
};

} // namespace Platform
