#include "Platform/LocalMessagePort.h"

#include <map>
#include <utility>

#include "Platform/RunLoop.h"

namespace Platform {

namespace {

// The live ports by name. Ports remove themselves when they are invalidated or destroyed.
std::map<std::string, std::weak_ptr<LocalMessagePort>>& Ports() {
    static auto* ports = new std::map<std::string, std::weak_ptr<LocalMessagePort>>;
    return *ports;
}

} // namespace

LocalMessagePort::Message::~Message() = default;

LocalMessagePort::LocalMessagePort(const std::string& name, Callback callback, RunLoop& loop)
    : mName(name), mCallback(std::move(callback)), mLoop(loop) {}

LocalMessagePort::~LocalMessagePort() {
    Invalidate();
}

std::shared_ptr<LocalMessagePort> LocalMessagePort::Create(const std::string& name, Callback callback,
                                                           RunLoop& loop) {
    if (std::shared_ptr<LocalMessagePort> existing = Find(name))
        return existing;
    std::shared_ptr<LocalMessagePort> port(new LocalMessagePort(name, std::move(callback), loop));
    Ports()[name] = port;
    return port;
}

std::shared_ptr<LocalMessagePort> LocalMessagePort::Find(const std::string& name) {
    auto found = Ports().find(name);
    if (found == Ports().end())
        return nullptr;
    std::shared_ptr<LocalMessagePort> port = found->second.lock();
    if (!port || !port->mValid)
        return nullptr;
    return port;
}

SInt32 LocalMessagePort::Send(const std::string& name, SInt32 messageID, std::unique_ptr<Message>& message) {
    std::shared_ptr<LocalMessagePort> port = Find(name);
    if (!port)
        return -1;
    // A posted callback must be copyable: the message travels in a shared holder, and the port is
    // held weakly, so that a port gone meanwhile drops it.
    std::shared_ptr<std::unique_ptr<Message>> holder =
        std::make_shared<std::unique_ptr<Message>>(std::move(message));
    std::weak_ptr<LocalMessagePort> target = port;
    port->mLoop.Post([target, messageID, holder] {
        std::shared_ptr<LocalMessagePort> receiver = target.lock();
        std::unique_ptr<Message> body = std::move(*holder);
        if (receiver && receiver->mValid)
            receiver->Deliver(messageID, std::move(body));
    });
    return 0;
}

void LocalMessagePort::Deliver(SInt32 messageID, std::unique_ptr<Message> message) {
    // The callback may invalidate or release the port: keep it until the call returns.
    std::shared_ptr<LocalMessagePort> self = shared_from_this();
    mCallback(messageID, std::move(message));
}

void LocalMessagePort::Invalidate() {
    if (!mValid)
        return;
    mValid = false;
    auto found = Ports().find(mName);
    if (found != Ports().end()) {
        std::shared_ptr<LocalMessagePort> holder = found->second.lock();
        if (!holder || holder.get() == this)
            Ports().erase(found);
    }
}

} // namespace Platform
