#include "Platform/SocketStream.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

void MakeNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

// ---- SocketSource ----------------------------------------------------------------------------

std::shared_ptr<SocketSource> SocketSource::CreateForConnect(int socket, ConnectCallback callback) {
    std::shared_ptr<SocketSource> source(new SocketSource);
    source->mSocket = socket;
    source->mConnectCallback = std::move(callback);
    source->mSelf = source;
    MakeNonBlocking(socket);
    return source;
}

std::shared_ptr<SocketSource> SocketSource::CreateForAccept(int listeningSocket, AcceptCallback callback) {
    std::shared_ptr<SocketSource> source(new SocketSource);
    source->mSocket = listeningSocket;
    source->mAccepting = true;
    source->mAcceptCallback = std::move(callback);
    source->mSelf = source;
    MakeNonBlocking(listeningSocket);
    return source;
}

SocketSource::~SocketSource() {
    Invalidate();
}

void SocketSource::Schedule(RunLoop& loop, RunLoop::Modes modes) {
    if (!mValid || mLoop)
        return;
    mLoop = &loop;
    std::weak_ptr<SocketSource> weak = mSelf;
    mSource = loop.AddFileDescriptor(
        mSocket, 0,
        [weak](unsigned events) {
            if (auto self = weak.lock())
                self->Ready(events);
        },
        modes);
    Watch(mAccepting ? unsigned(RunLoop::Readable) : (mConnecting ? unsigned(RunLoop::Writable) : 0u));
}

void SocketSource::Watch(unsigned events) {
    if (mLoop && mSource)
        mLoop->SetFileDescriptorEvents(mSource, events);
}

int SocketSource::ConnectToAddress(const sockaddr_in& address) {
    if (!mValid || mAccepting)
        return EINVAL;
    if (connect(mSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS)
        return errno;
    // Connected at once or under way: either way the socket becomes writable when it is over.
    mConnecting = true;
    Watch(RunLoop::Writable);
    return 0;
}

void SocketSource::Ready(unsigned) {
    if (!mValid)
        return;
    const std::shared_ptr<SocketSource> keep = mSelf.lock();
    if (mAccepting) {
        const int accepted = accept4(mSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0)
            return; // the peer gave up before we took it, or nothing is there yet
        mAcceptCallback(accepted);
        return;
    }
    if (!mConnecting)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    mConnecting = false;
    Watch(0);
    mConnectCallback(error);
}

void SocketSource::Invalidate() {
    mValid = false;
    if (mLoop && mSource)
        mLoop->RemoveSource(mSource);
    mLoop = nullptr;
    mSource = 0;
}

// ---- the stream pair -------------------------------------------------------------------------

enum { kReadHalf = 0, kWriteHalf = 1 };

class SocketStreamPair : public std::enable_shared_from_this<SocketStreamPair> {
public:
    struct Half {
        StreamStatus status = StreamStatus::NotOpen;
        StreamError error;
        unsigned clientEvents = 0;
        // Shared so that a callback that replaces or clears the client outlives its own call.
        std::shared_ptr<SocketStream::ClientCallback> client;
        RunLoop* loop = nullptr;
        // Waiting for the socket: bytes (read half) or room (write half).
        bool armed = false;
        // The end or the error is known and not yet reported.
        bool endPending = false;
        bool errorPending = false;
    };

    explicit SocketStreamPair(int socket) : mSocket(socket) {}
    ~SocketStreamPair() {
        if (mLoop && mSource)
            mLoop->RemoveSource(mSource);
        CloseSocketIfDone();
    }

    Half& half(int which) { return mHalves[which]; }

    void Schedule(int which, RunLoop& loop) {
        mHalves[which].loop = &loop;
        if (!mSource) {
            mLoop = &loop;
            std::weak_ptr<SocketStreamPair> weak = shared_from_this();
            mSource = loop.AddFileDescriptor(mSocket, 0, [weak](unsigned events) {
                if (auto self = weak.lock())
                    self->Ready(events);
            });
        }
        UpdateWatch();
    }

    void Unschedule(int which) {
        mHalves[which].loop = nullptr;
        if (!mHalves[0].loop && !mHalves[1].loop && mLoop && mSource) {
            mLoop->RemoveSource(mSource);
            mSource = 0;
            mLoop = nullptr;
        } else {
            UpdateWatch();
        }
    }

    bool Open(int which) {
        Half& h = mHalves[which];
        if (h.status != StreamStatus::NotOpen)
            return false;
        h.status = StreamStatus::Opening;
        RunLoop& loop = h.loop ? *h.loop : RunLoop::Current();
        std::weak_ptr<SocketStreamPair> weak = shared_from_this();
        loop.Post([weak, which] {
            if (auto self = weak.lock())
                self->OpenCompleted(which);
        });
        return true;
    }

    void Close(int which) {
        Half& h = mHalves[which];
        h.status = StreamStatus::Closed;
        h.armed = h.endPending = h.errorPending = false;
        UpdateWatch();
        CloseSocketIfDone();
    }

    long Read(UInt8* buffer, long length) {
        Half& h = mHalves[kReadHalf];
        switch (h.status) {
        case StreamStatus::Open:
            break;
        case StreamStatus::AtEnd:
            return 0;
        default:
            return -1;
        }
        if (length <= 0)
            return 0;
        const ssize_t got = recv(mSocket, buffer, size_t(length), MSG_DONTWAIT);
        h.armed = true;
        if (got > 0) {
            UpdateWatch();
            return long(got);
        }
        if (got == 0) {
            h.status = StreamStatus::AtEnd;
            h.endPending = true;
        } else if (!WouldBlock(errno)) {
            Fail(kReadHalf, errno);
            return -1;
        }
        UpdateWatch();
        return 0;
    }

    long Write(const UInt8* bytes, long length) {
        Half& h = mHalves[kWriteHalf];
        if (h.status != StreamStatus::Open)
            return -1;
        if (length <= 0)
            return 0;
        const ssize_t sent = send(mSocket, bytes, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
        h.armed = true;
        if (sent < 0 && !WouldBlock(errno)) {
            Fail(kWriteHalf, errno);
            return -1;
        }
        UpdateWatch();
        return sent < 0 ? 0 : long(sent);
    }

    bool Polls(short events) const {
        pollfd entry{mSocket, events, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & (events | POLLERR | POLLHUP));
    }

    int Socket() const { return mSocket; }
    bool mCloseNativeSocket = true;

private:
    void Fail(int which, int error) {
        Half& h = mHalves[which];
        h.status = StreamStatus::Error;
        h.error = StreamError{1, error};
        h.errorPending = true;
        h.armed = false;
        // Reported from the loop, never from inside the failing call.
        RunLoop& loop = h.loop ? *h.loop : RunLoop::Current();
        std::weak_ptr<SocketStreamPair> weak = shared_from_this();
        loop.Post([weak, which] {
            if (auto self = weak.lock())
                self->ReportPending(which);
        });
    }

    void OpenCompleted(int which) {
        Half& h = mHalves[which];
        if (h.status != StreamStatus::Opening)
            return;
        h.status = StreamStatus::Open;
        h.armed = true;
        UpdateWatch();
        Deliver(which, kStreamEventOpenCompleted);
    }

    void ReportPending(int which) {
        Half& h = mHalves[which];
        if (h.errorPending) {
            h.errorPending = false;
            Deliver(which, kStreamEventErrorOccurred);
        } else if (h.endPending) {
            h.endPending = false;
            Deliver(which, kStreamEventEndEncountered);
        }
    }

    void Deliver(int which, StreamEventType event) {
        Half& h = mHalves[which];
        if (!(h.clientEvents & event) || !h.client || !h.loop)
            return;
        const std::shared_ptr<SocketStreamPair> keep = shared_from_this();
        const std::shared_ptr<SocketStream::ClientCallback> client = h.client;
        (*client)(event);
    }

    // What the socket is watched for: what an open, scheduled half is waiting on.
    void UpdateWatch() {
        if (!mLoop || !mSource)
            return;
        unsigned events = 0;
        const Half& r = mHalves[kReadHalf];
        const Half& w = mHalves[kWriteHalf];
        if (r.loop && r.armed && (r.status == StreamStatus::Open || r.endPending))
            events |= RunLoop::Readable;
        if (w.loop && w.armed && w.status == StreamStatus::Open)
            events |= RunLoop::Writable;
        if (events != mWatched) {
            mWatched = events;
            mLoop->SetFileDescriptorEvents(mSource, events);
        }
    }

    void Ready(unsigned events) {
        const std::shared_ptr<SocketStreamPair> keep = shared_from_this();
        if (events & RunLoop::Readable)
            ReadReady();
        if (events & RunLoop::Writable) {
            Half& w = mHalves[kWriteHalf];
            if (w.loop && w.armed && w.status == StreamStatus::Open) {
                w.armed = false;
                UpdateWatch();
                Deliver(kWriteHalf, kStreamEventCanAcceptBytes);
            }
        }
    }

    void ReadReady() {
        Half& r = mHalves[kReadHalf];
        if (!r.armed)
            return;
        r.armed = false;
        if (r.endPending) {
            UpdateWatch();
            ReportPending(kReadHalf);
            return;
        }
        if (r.status != StreamStatus::Open) {
            UpdateWatch();
            return;
        }
        UInt8 byte;
        const ssize_t peeked = recv(mSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0) {
            UpdateWatch();
            Deliver(kReadHalf, kStreamEventHasBytesAvailable);
        } else if (peeked == 0) {
            r.status = StreamStatus::AtEnd;
            UpdateWatch();
            Deliver(kReadHalf, kStreamEventEndEncountered);
        } else if (WouldBlock(errno)) {
            r.armed = true;
        } else {
            const int error = errno;
            r.status = StreamStatus::Error;
            r.error = StreamError{1, error};
            UpdateWatch();
            Deliver(kReadHalf, kStreamEventErrorOccurred);
        }
    }

    void CloseSocketIfDone() {
        if (mCloseNativeSocket && mSocket >= 0 && mHalves[0].status == StreamStatus::Closed &&
            mHalves[1].status == StreamStatus::Closed) {
            close(mSocket);
            mSocket = -1;
        }
    }

    int mSocket;
    Half mHalves[2];
    RunLoop* mLoop = nullptr;
    RunLoop::SourceID mSource = 0;
    unsigned mWatched = 0;
};

SocketStream::SocketStream(std::shared_ptr<SocketStreamPair> pair, int half) : mPair(std::move(pair)), mHalf(half) {}

SocketStream::~SocketStream() {
    SetClient(kStreamEventNone, nullptr);
    UnscheduleFromRunLoop();
    if (mPair->half(mHalf).status != StreamStatus::Closed)
        Close();
}

bool SocketStream::SetClient(unsigned events, ClientCallback callback) {
    auto& h = mPair->half(mHalf);
    if (events == kStreamEventNone || !callback) {
        h.clientEvents = 0;
        h.client.reset();
    } else {
        h.clientEvents = events;
        h.client = std::make_shared<ClientCallback>(std::move(callback));
    }
    return true;
}

void SocketStream::ScheduleWithRunLoop(RunLoop& loop) {
    mPair->Schedule(mHalf, loop);
}

void SocketStream::UnscheduleFromRunLoop() {
    if (mPair->half(mHalf).loop)
        mPair->Unschedule(mHalf);
}

bool SocketStream::Open() {
    return mPair->Open(mHalf);
}

void SocketStream::Close() {
    mPair->Close(mHalf);
}

StreamStatus SocketStream::GetStatus() const {
    return mPair->half(mHalf).status;
}

StreamError SocketStream::GetError() const {
    return mPair->half(mHalf).error;
}

bool SocketStream::SetProperty(StreamProperty property, CFTypeRef value) {
    if (property != StreamProperty::ShouldCloseNativeSocket || !value ||
        CFGetTypeID(value) != CFBooleanGetTypeID())
        return false;
    mPair->mCloseNativeSocket = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    return true;
}

CFTypeRef SocketStream::CopyProperty(StreamProperty property) const {
    switch (property) {
    case StreamProperty::ShouldCloseNativeSocket:
        return CFRetain(mPair->mCloseNativeSocket ? kCFBooleanTrue : kCFBooleanFalse);
    case StreamProperty::SocketNativeHandle: {
        const int socket = mPair->Socket();
        if (socket < 0)
            return nullptr;
        return CFNumberCreate(nullptr, kCFNumberIntType, &socket);
    }
    }
    return nullptr;
}

long SocketReadStream::Read(UInt8* buffer, long length) {
    return mPair->Read(buffer, length);
}

bool SocketReadStream::HasBytesAvailable() const {
    return GetStatus() == StreamStatus::Open && mPair->Polls(POLLIN);
}

long SocketWriteStream::Write(const UInt8* bytes, long length) {
    return mPair->Write(bytes, length);
}

bool SocketWriteStream::CanAcceptBytes() const {
    return GetStatus() == StreamStatus::Open && mPair->Polls(POLLOUT);
}

void CreateSocketStreamPair(int socket, std::shared_ptr<SocketReadStream>* readStream,
                            std::shared_ptr<SocketWriteStream>* writeStream) {
    MakeNonBlocking(socket);
    auto pair = std::make_shared<SocketStreamPair>(socket);
    readStream->reset(new SocketReadStream(pair, kReadHalf));
    writeStream->reset(new SocketWriteStream(pair, kWriteHalf));
}

} // namespace Platform
