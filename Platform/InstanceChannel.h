// Stands in for the platform's delivery of Apple events from other processes to a running
// application: one instance of the program per user. A start of the program first offers its
// requests (events, Platform/AppleEventMessages.h) to the instance that listens on the channel's
// Unix-domain stream socket in the private runtime folder, and ends when that instance took them;
// when none listens, it becomes the instance itself.
//
// The exchange: the sender connects, writes "QRNi", the event count (4 bytes, big-endian) and each
// event as its byte count (4 bytes) and its flattened form, then shuts its side down. The listener
// reads to the end (at most kMaxRequestBytes), answers one byte "1" when every event unflattened,
// closes the connection and hands the events to its handler in order. Anything else (over the
// limit, malformed) is closed without the answer, and nothing is handed on.
//
// Who may send: the listener asks the kernel who connected (SO_PEERCRED); a connection of another
// user is closed unread. The folder is the user's own (mode 0700) besides.
//
// One listener: a lock (flock) on the file beside the socket ("<socket>.lock") is held by the
// listener while it lives, so two starts at once never both listen; a socket left behind by an
// instance that has gone (no listener, no lock) is replaced.
//
// Main thread only. The sending side blocks (it runs before any loop does, in a start that is
// about to end); the listening side is a source on the run loop and never blocks.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Platform/AppleEventMessages.h"
#include "Platform/FileDescriptor.h"
#include "Platform/RunLoop.h"

namespace Platform {

class InstanceChannel {
public:
    // The handler owns the event it is given: it disposes of it (or keeps it to do so later).
    using Handler = std::function<void(AppleEvent& event)>;

    static constexpr size_t kMaxRequestBytes = 1 << 20;
    static constexpr size_t kMaxConnections = 16;

    // "com.ostrel.Quarn.Instance" in the private runtime folder (made when missing), or in a shorter
    // private folder where that path would not fit a socket address (LocalSocketPath); empty, with
    // what went wrong in problem, when there is no such folder.
    static std::string DefaultSocketPath(std::string* problem);

    enum class SendResult {
        Delivered,  // an instance took the events
        NoListener, // nothing listens on the path
        Refused,    // something listens but did not take them (closed without the answer)
    };
    // Offers the events to the instance listening on path, waiting at most limit for its answer.
    static SendResult SendEvents(const std::string& path, const std::vector<const AppleEvent*>& events,
                                 std::chrono::milliseconds limit, std::string* problem);

    // Listens on path, unless another instance holds the lock: then null (problem says why when
    // given). A stale socket at the path is replaced. Throws std::system_error when the socket
    // cannot be made.
    static std::unique_ptr<InstanceChannel> Listen(const std::string& path, Handler handler,
                                                   RunLoop& loop = RunLoop::Main(),
                                                   std::string* problem = nullptr);

    // Either an instance took the events (delivered true, null answered), or this process now
    // listens with handler (the channel answered), or neither: null, delivered false, problem set.
    // A start that finds the lock taken but no listener yet (another start is becoming the
    // instance) offers the events again for a few seconds.
    static std::unique_ptr<InstanceChannel>
    SendOrListen(const std::string& path, const std::vector<const AppleEvent*>& events, Handler handler,
                 bool* delivered, std::string* problem, RunLoop& loop = RunLoop::Main());

    // Stops listening, removes the socket and releases the lock; events not yet handed on are
    // dropped.
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    const std::string& SocketPath() const { return mPath; }

private:
    struct Connection {
        FileDescriptor fd;
        RunLoop::SourceID source = 0;
        std::string bytes;
    };

    InstanceChannel(const std::string& path, Handler handler, RunLoop& loop, FileDescriptor lock);
    void Accept();
    void Receive(int fd);
    void Close(int fd);

    std::string mPath;
    Handler mHandler;
    RunLoop& mLoop;
    FileDescriptor mLock;
    FileDescriptor mListener;
    RunLoop::SourceID mListenerSource = 0;
    std::map<int, Connection> mConnections;
};

// The events of a request as the channel reads them: the bytes after the connection's end, or
// false (nothing kept) when they are not well-formed.
bool ReadInstanceRequest(const std::string& bytes, std::vector<AppleEvent>* events);
// The bytes of a request of these events; false when one cannot be flattened.
bool WriteInstanceRequest(const std::vector<const AppleEvent*>& events, std::string* bytes);

} // namespace Platform
