/*
 * Passes Apple events from a newly started process to the one already running, over a Unix socket
 * with a lock file beside it. SendOrListen first tries SendEvents, and only if nobody listens goes
 * on to Listen, which takes the lock and binds the socket. In the running instance the loop calls
 * Accept for a new connection and Receive for its bytes; at end-of-file the request is parsed,
 * answered with one byte if it is good, and its events go to the handler. The channel keeps the
 * lock for its whole life.
 */
#include "Platform/InstanceChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>

#include "Platform/LocalSockets.h"

namespace Platform {

namespace {

const char kMagic[] = "QRNi";
const char kAnswer = '1';
const char kSocketName[] = "com.ostrel.Quarn.Instance";

// A start that finds another one becoming the instance offers its events again this long.
constexpr std::chrono::milliseconds kBecomingLimit{5000};
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr std::chrono::milliseconds kAnswerLimit{5000};

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// High byte first whatever the machine: 258 is written as 0, 0, 1, 2.
void PutUInt32(std::string* bytes, UInt32 value) {
    const char four[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes->append(four, 4);
}

bool TakeUInt32(const std::string& bytes, size_t* at, UInt32* value) {
    if (bytes.size() - *at < 4)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + *at);
    *value = UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | UInt32(p[3]);
    *at += 4;
    return true;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL a receiver that has closed its end would raise SIGPIPE here; this
        // way it is a plain failure with errno set.
        const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += size_t(count);
    }
    return true;
}

// The lock beside the socket, taken: the descriptor; not taken (another instance holds it): none.
FileDescriptor TakeLock(const std::string& path, std::string* problem) {
    FileDescriptor lock(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.Valid()) {
        if (problem)
            *problem = "cannot open " + path + ".lock: " + std::strerror(errno);
        return FileDescriptor();
    }
    // The kernel drops a flock when the descriptor is closed, a crash included, so a dead instance
    // leaves no lock behind. LOCK_NB fails at once instead of waiting for a live one.
    if (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (problem)
            *problem = errno == EWOULDBLOCK ? "another instance holds " + path + ".lock"
                                            : "cannot lock " + path + ".lock: " + std::strerror(errno);
        return FileDescriptor();
    }
    return lock;
}

} // namespace

// The request is the four magic bytes, a count, then a size and the flattened bytes of each event:
// one event of 40 bytes makes 4 + 4 + 4 + 40 = 52. *bytes changes only on success.
bool WriteInstanceRequest(const std::vector<const AppleEvent*>& events, std::string* bytes) {
    std::string request(kMagic, 4);
    PutUInt32(&request, UInt32(events.size()));
    for (const AppleEvent* event : events) {
        std::string flattened;
        if (FlattenDesc(event, &flattened) != noErr)
            return false;
        PutUInt32(&request, UInt32(flattened.size()));
        request += flattened;
    }
    if (request.size() > InstanceChannel::kMaxRequestBytes)
        return false;
    bytes->swap(request);
    return true;
}

// All or nothing: events are gathered in a local list, and an error disposes of them and leaves
// *events as it was.
bool ReadInstanceRequest(const std::string& bytes, std::vector<AppleEvent>* events) {
    std::vector<AppleEvent> read;
    const auto dropRead = [&read] {
        for (AppleEvent& event : read)
            AEDisposeDesc(&event);
        return false;
    };
    if (bytes.compare(0, 4, kMagic, 4) != 0)
        return false;
    size_t at = 4;
    UInt32 count = 0;
    // Each event takes at least its four size bytes, which bounds the count before the loop: a
    // request of 20 bytes has 12 left here and can hold at most 3.
    if (!TakeUInt32(bytes, &at, &count) || count > (bytes.size() - at) / 4)
        return false;
    for (UInt32 index = 0; index < count; ++index) {
        UInt32 size = 0;
        if (!TakeUInt32(bytes, &at, &size) || size > bytes.size() - at)
            return dropRead();
        AppleEvent event = {typeNull, nullptr};
        if (UnflattenDesc(bytes.data() + at, Size(size), &event) != noErr)
            return dropRead();
        // Listed before its kind is checked, so that dropRead disposes of this one too when the
        // check fails.
        read.push_back(event);
        at += size;
        // Only records of an event class and id are events.
        OSType code = 0;
        if (event.descriptorType != typeAERecord || GetAppleEventCode(&event, keyEventClassAttr, &code) ||
            GetAppleEventCode(&event, keyEventIDAttr, &code))
            return dropRead();
    }
    if (at != bytes.size())
        return dropRead();
    events->insert(events->end(), read.begin(), read.end());
    return true;
}

std::string InstanceChannel::DefaultSocketPath(std::string* problem) {
    std::string why;
    const std::string path = LocalSocketPath(kSocketName, &why);
    if (path.empty() && problem)
        *problem = why;
    return path;
}

// NoListener tells the caller that no instance was reached and it may try to become one. Refused
// means that a connection was made, so an instance may be there, and SendOrListen gives up rather
// than start a second.
InstanceChannel::SendResult InstanceChannel::SendEvents(const std::string& path,
                                                        const std::vector<const AppleEvent*>& events,
                                                        std::chrono::milliseconds limit,
                                                        std::string* problem) {
    sockaddr_un address;
    if (!LocalSocketAddress(path, &address)) {
        if (problem)
            *problem = "the socket path is too long: " + path;
        return SendResult::NoListener;
    }
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        if (problem)
            *problem = std::string("no socket: ") + std::strerror(errno);
        return SendResult::NoListener;
    }
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (problem)
            *problem = "nothing listens on " + path + ": " + std::strerror(errno);
        return SendResult::NoListener;
    }
    std::string request;
    if (!WriteInstanceRequest(events, &request)) {
        if (problem)
            *problem = "the request cannot be written";
        return SendResult::Refused;
    }
    // The receiver parses only at end-of-file, so without the shutdown it would go on waiting and
    // never answer.
    if (!SendAll(fd.Get(), request) || shutdown(fd.Get(), SHUT_WR) != 0) {
        if (problem)
            *problem = std::string("the request could not be sent: ") + std::strerror(errno);
        return SendResult::Refused;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd watched = {fd.Get(), POLLIN, 0};
        // A negative time-out would make poll wait for ever, so once the limit has passed it is 0.
        // After EINTR the rest is worked out again, and signals do not stretch the limit.
        const int ready = poll(&watched, 1, int(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            if (problem)
                *problem = "the running instance did not answer";
            return SendResult::Refused;
        }
        char answer = 0;
        const ssize_t count = recv(fd.Get(), &answer, 1, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 1 && answer == kAnswer)
            return SendResult::Delivered;
        if (problem)
            *problem = "the running instance refused the request";
        return SendResult::Refused;
    }
}

std::unique_ptr<InstanceChannel> InstanceChannel::Listen(const std::string& path, Handler handler,
                                                         RunLoop& loop, std::string* problem) {
    FileDescriptor lock = TakeLock(path, problem);
    // A lock held elsewhere gives null, whereas a socket that cannot be set up makes the
    // constructor throw std::system_error.
    if (!lock.Valid())
        return nullptr;
    return std::unique_ptr<InstanceChannel>(
        new InstanceChannel(path, std::move(handler), loop, std::move(lock)));
}

std::unique_ptr<InstanceChannel> InstanceChannel::SendOrListen(const std::string& path,
                                                               const std::vector<const AppleEvent*>& events,
                                                               Handler handler, bool* delivered,
                                                               std::string* problem, RunLoop& loop) {
    *delivered = false;
    const auto end = std::chrono::steady_clock::now() + kBecomingLimit;
    for (;;) {
        const SendResult sent = SendEvents(path, events, kAnswerLimit, problem);
        if (sent == SendResult::Delivered) {
            *delivered = true;
            return nullptr;
        }
        if (sent == SendResult::Refused)
            return nullptr;
        if (std::unique_ptr<InstanceChannel> channel = Listen(path, handler, loop, problem))
            return channel;
        if (std::chrono::steady_clock::now() >= end)
            return nullptr;
        // The lock is taken and nobody listens yet: another start is becoming the instance.
        std::this_thread::sleep_for(kRetryPause);
    }
}

// A throw in here destroys the members already built, the lock among them, without running the
// destructor; a socket file already bound then stays for the next start to remove.
InstanceChannel::InstanceChannel(const std::string& path, Handler handler, RunLoop& loop, FileDescriptor lock)
    : mPath(path), mHandler(std::move(handler)), mLoop(loop), mLock(std::move(lock)) {
    sockaddr_un address;
    if (!LocalSocketAddress(path, &address)) {
        errno = ENAMETOOLONG;
        ThrowErrno("the socket path " + path);
    }
    mListener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!mListener.Valid())
        ThrowErrno("socket");
    // With the lock held, a socket at the path is one that an instance left behind when it ended
    // without removing it; anything other than a socket is not ours to remove.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path.c_str());
    if (bind(mListener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno("bind " + path);
    if (listen(mListener.Get(), SOMAXCONN) != 0)
        ThrowErrno("listen " + path);
    // Last, so that no failure above can leave the loop with a callback to an object that was
    // never finished.
    mListenerSource =
        mLoop.AddFileDescriptor(mListener.Get(), RunLoop::Readable, [this](unsigned) { Accept(); });
}

// The socket file is removed while mLock is still held, as members go after the body; later, it
// could be the socket of the next instance.
InstanceChannel::~InstanceChannel() {
    mLoop.RemoveSource(mListenerSource);
    for (auto& entry : mConnections)
        mLoop.RemoveSource(entry.second.source);
    mConnections.clear();
    unlink(mPath.c_str());
}

void InstanceChannel::Accept() {
    // Level triggered: one connection per call, the next on the next pass.
    // Another user's process is closed unread.
    FileDescriptor fd = AcceptFromThisUser(mListener.Get());
    if (!fd.Valid())
        return;
    if (mConnections.size() >= kMaxConnections)
        return;
    const int key = fd.Get();
    Connection& connection = mConnections[key];
    connection.fd = std::move(fd);
    connection.source =
        mLoop.AddFileDescriptor(key, RunLoop::Readable, [this, key](unsigned) { Receive(key); });
}

void InstanceChannel::Receive(int fd) {
    auto found = mConnections.find(fd);
    if (found == mConnections.end())
        return;
    Connection& connection = found->second;
    char buffer[16384];
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count < 0) {
        Close(fd);
        return;
    }
    if (count > 0) {
        connection.bytes.append(buffer, size_t(count));
        // Checked as the bytes come in, so that the buffer stays bounded; WriteInstanceRequest
        // keeps to the same limit.
        if (connection.bytes.size() > kMaxRequestBytes)
            Close(fd);
        return;
    }
    // The sender's end: the whole request is here.
    std::vector<AppleEvent> events;
    // The answer says that the request was well formed, not that its events were handled. A
    // connection closed without any bytes fails on the magic and gets none.
    const bool good = ReadInstanceRequest(connection.bytes, &events);
    if (good)
        (void)send(fd, &kAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // connection and found are invalid after this; the events are local, so the handler runs with
    // the connection already gone.
    Close(fd);
    for (AppleEvent& event : events)
        mHandler(event);
}

void InstanceChannel::Close(int fd) {
    auto found = mConnections.find(fd);
    if (found == mConnections.end())
        return;
    // The source goes first, as erasing closes the descriptor and the loop would then watch a
    // closed or reused number.
    mLoop.RemoveSource(found->second.source);
    mConnections.erase(found);
}

} // namespace Platform
