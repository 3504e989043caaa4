/*
 * Runs a child process whose standard input and output share one socket pair and whose standard
 * error has another, and passes the bytes through callbacks driven by the current run loop. Start
 * spawns the child and opens the streams; ReadCallback then delivers output, and WriteCallback
 * sends input that had to wait in mHeldInput. Stop drops everything at once, while Finish sends
 * the held input and discards output until it ends. The end is reported once per start, from a
 * stream's end or from ChildEnded, whichever comes first.
 */
#include "Transports/CTask.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Utilities/ChildSignalRelay.h"

extern char** environ;

namespace {

constexpr DomainError kStreamSetUpError{2, -4960};

// The tasks alive now, for ChildEnded.
std::set<CTask*>& LiveTasks() {
    // Built at the first call, so a task that is itself a static object finds the set ready
    // whatever the order of initialisation.
    static std::set<CTask*> tasks;
    return tasks;
}

// Used unless another callback is set: the child's errors appear on our own standard error. The
// bytes have no closing zero, so the count decides.
void DefaultStderrCallback(CTask*, const void* bytes, long count, void*) {
    std::cerr.write(static_cast<const char*>(bytes), count);
    std::cerr.flush();
}

DomainError FromStreamError(const Platform::StreamError& error) {
    // A stream that refuses without saying why (closed under us) is an I/O error.
    if (error.error == 0)
        return DomainError::POSIX(EIO);
    return DomainError(error.domain, error.error);
}

void CloseBoth(int pair[2]) {
    close(pair[0]);
    close(pair[1]);
}

// The environment of the child: ours, with the task's variables replacing or joining ours.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        // For "PATH=/bin" the name is "PATH". An entry without an equals sign counts as a name as
        // a whole, because substr takes everything when find fails.
        const std::string name = text.substr(0, text.find('='));
        // Ours is left out rather than followed by the task's value, since with two entries of one
        // name the child might read the wrong one.
        if (!variables.count(name))
            result.push_back(text);
    }
    for (const auto& variable : variables)
        result.push_back(variable.first + "=" + variable.second);
    return result;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the vector
// is in use. The null at the end is what posix_spawn takes as the end of the list.
std::vector<char*> PointerVector(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

CTask::CTask()
    : mRunning(false), mPID(-1), mStdioSocket(-1), mStderrSocket(-1), mWritable(false), mEndReported(false),
      mFinishing(false), mOutputBuffer(new UInt8[kBufferSize]), mErrorBuffer(new UInt8[kBufferSize]),
      mRefCon(nullptr), mStdoutCallback(nullptr), mStderrCallback(DefaultStderrCallback),
      mCanWriteCallback(nullptr), mErrorCallback(nullptr), mEndCallback(nullptr) {
    // From here on ChildEnded can find the task; the destructor takes it out again.
    LiveTasks().insert(this);
}

CTask::~CTask() {
    // Removed first, so that the end of a child can no longer reach a task that is being
    // destroyed.
    LiveTasks().erase(this);
    // A task that is finishing is not running but still holds streams, so the other branch has to
    // close them.
    if (mRunning)
        Stop();
    else
        CloseStreams();
}

void CTask::SetPath(const char* path) {
    mPath = path ? path : "";
}

void CTask::SetArguments(char* const argv[]) {
    // Replaces an earlier list. It is the child's whole argv, its first entry included: Start adds
    // nothing from mPath. A null argv gives an empty list.
    mArguments.reset(new std::vector<std::string>);
    for (char* const* argument = argv; argument && *argument; ++argument)
        mArguments->push_back(*argument);
}

void CTask::SetEnvironmentVariable(const std::string& name, const std::string& value) {
    // Read only when Start builds the environment, so a change does not touch a child that already
    // runs.
    mEnvironment[name] = value;
}

DomainError CTask::Start() {
    if (mRunning)
        Stop();
    // Finish clears mRunning, so the test above misses a task that is still finishing; its old
    // streams must go before new ones are made.
    if (mFinishing)
        CloseStreams();
    if (mPath.empty())
        return DomainError::POSIX(ENOENT);
    mPID = -1;
    mStdioSocket = -1;

    // Close-on-exec on every end: the file actions below give the child its own copies.
    int a[2], b[2];
    // In both pairs index 0 is the child's end and index 1 is ours: a carries input and output, b
    // the errors.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a) != 0)
        return DomainError::POSIX(errno);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b) != 0) {
        // Kept before CloseBoth, because close may overwrite errno.
        const int error = errno;
        CloseBoth(a);
        return DomainError::POSIX(error);
    }
    const int bufferSize = kBufferSize;
    for (int end : a) {
        setsockopt(end, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives copies without close-on-exec, so 0, 1 and 2 survive the exec while the original
    // ends do not. One socket serves as both input and output.
    posix_spawn_file_actions_adddup2(&actions, a[0], 0);
    posix_spawn_file_actions_adddup2(&actions, a[0], 1);
    posix_spawn_file_actions_adddup2(&actions, b[0], 2);
    // Nothing but the two ends reaches the child, whatever a library opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked or ignored signal stays so across exec. The child therefore gets an empty mask and
    // the default action for SIGPIPE and SIGCHLD, whatever this process has set.
    sigset_t noSignals, defaultSignals;
    sigemptyset(&noSignals);
    sigemptyset(&defaultSignals);
    sigaddset(&defaultSignals, SIGPIPE);
    sigaddset(&defaultSignals, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
    // The mask and the default set have no effect without their flags. The new session detaches
    // the child from our terminal and its signals.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments = mArguments ? *mArguments : std::vector<std::string>();
    std::vector<char*> argv = PointerVector(arguments);
    std::vector<std::string> environment = ChildEnvironment(mEnvironment);
    std::vector<char*> envp = PointerVector(environment);

    pid_t pid = -1;
    // Returns the error number itself instead of setting errno. The strings behind argv and envp
    // are locals that live past this call.
    const int spawnError = posix_spawn(&pid, mPath.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies by now. If ours stayed open, the end of the child's output
    // would never be seen.
    close(a[0]);
    close(b[0]);
    if (spawnError != 0) {
        close(a[1]);
        close(b[1]);
        return DomainError::POSIX(spawnError);
    }
    RegisterChildProcess(pid);
    mPID = pid;
    mStdioSocket = a[1];
    mStderrSocket = b[1];
    mEndReported = false;
    mHeldInput.clear();

    Platform::CreateSocketStreamPair(a[1], &mOutputStream, &mInputStream);
    // Only the reading half is used for errors. The writing half gets no client and is not opened
    // here; CloseStreams closes it.
    Platform::CreateSocketStreamPair(b[1], &mErrorStream, &mErrorWriteStream);
    bool ok = mOutputStream && mInputStream && mErrorStream && mErrorWriteStream;
    if (ok) {
        Platform::RunLoop& loop = Platform::RunLoop::Current();
        const unsigned readEvents =
            Platform::kStreamEventOpenCompleted | Platform::kStreamEventHasBytesAvailable |
            Platform::kStreamEventErrorOccurred | Platform::kStreamEventEndEncountered;
        const unsigned writeEvents =
            Platform::kStreamEventOpenCompleted | Platform::kStreamEventCanAcceptBytes |
            Platform::kStreamEventErrorOccurred | Platform::kStreamEventEndEncountered;
        for (auto* stream : {mOutputStream.get(), mErrorStream.get()}) {
            // The client is set and the stream scheduled before it is opened, so that the events
            // of opening find their callback. The first failure skips the steps that remain.
            ok = ok && stream->SetClient(readEvents, [this, stream](Platform::StreamEventType event) {
                ReadCallback(stream, event);
            });
            if (ok) {
                stream->ScheduleWithRunLoop(loop);
                ok = stream->Open();
            }
        }
        ok = ok && mInputStream->SetClient(writeEvents,
                                           [this](Platform::StreamEventType event) { WriteCallback(event); });
        if (ok) {
            mInputStream->ScheduleWithRunLoop(loop);
            ok = mInputStream->Open();
        }
    }
    if (!ok) {
        // The child has been spawned already at this point; Stop closes our ends and forgets its
        // pid.
        Stop();
        return kStreamSetUpError;
    }
    mRunning = true;
    mWritable = false;
    return kNoError;
}

// Accepts all the bytes or reports an error: what the socket does not take at once is held and
// sent later by WriteCallback.
DomainError CTask::Write(const void* data, long length) {
    if (!mInputStream || mFinishing)
        return DomainError::POSIX(EBADF);
    if (length <= 0)
        return kNoError;
    const UInt8* bytes = static_cast<const UInt8*>(data);
    // Before the stream has opened, everything waits for its first room.
    if (mHeldInput.empty() && mInputStream->GetStatus() == Platform::StreamStatus::Open) {
        while (length > 0) {
            // With 10 bytes to send, a first write that takes 6 and a second that takes 0 leave 4
            // to be held.
            const long written = mInputStream->Write(bytes, length);
            if (written < 0)
                return FromStreamError(mInputStream->GetError());
            if (written == 0)
                break; // the socket is full: the rest waits for room
            bytes += written;
            length -= written;
        }
    }
    mHeldInput.append(reinterpret_cast<const char*>(bytes), size_t(length));
    return kNoError;
}

// Holds nothing back, unlike Write: *length goes in as the bytes offered and comes out as the
// bytes taken. With EAGAIN it is left unchanged, and the caller waits for the can-write callback.
DomainError CTask::WriteSome(const void* data, long* length) {
    if (!mInputStream || mFinishing)
        return DomainError::POSIX(EBADF);
    if (!mWritable || !mHeldInput.empty())
        return DomainError::POSIX(EAGAIN);
    // One event of room allows one call, even if that call takes everything or offers nothing;
    // WriteCallback sets the flag again.
    mWritable = false;
    const long written = *length > 0 ? mInputStream->Write(static_cast<const UInt8*>(data), *length) : 0;
    if (written < 0) {
        *length = 0;
        return FromStreamError(mInputStream->GetError());
    }
    *length = written;
    return kNoError;
}

// True means nothing is held any more. False has two meanings: with *error set the write failed,
// without it the socket is full. Callers therefore pass an error that is still empty.
bool CTask::FlushHeldBytes(DomainError* error) {
    while (!mHeldInput.empty()) {
        const long written =
            mInputStream->Write(reinterpret_cast<const UInt8*>(mHeldInput.data()), long(mHeldInput.size()));
        if (written < 0) {
            *error = FromStreamError(mInputStream->GetError());
            return false;
        }
        if (written == 0)
            return false;
        mHeldInput.erase(0, size_t(written));
    }
    return true;
}

// Sends the child no signal and calls no callback. With mPID at -1 a later ChildEnded no longer
// matches this task.
void CTask::Stop() {
    CloseStreams();
    mPID = -1;
    mRunning = false;
    mWritable = false;
}

void CTask::Finish() {
    if (!mRunning || !mOutputStream) {
        Stop();
        return;
    }
    // The pid is forgotten, so the child's exit is not reported for a task that has been finished.
    mPID = -1;
    mRunning = false;
    mWritable = false;
    mFinishing = true;
    // Before the input stream has opened, its first room writes what is held.
    DomainError error;
    // If the socket fills up without an error, neither branch runs and FinishingWriteEvent
    // continues at the next room.
    if (mInputStream->GetStatus() == Platform::StreamStatus::Open && FlushHeldBytes(&error))
        EndInput();
    else if (error)
        CloseStreams();
}

void CTask::EndInput() {
    mHeldInput.clear();
    if (mInputStream) {
        mInputStream->SetClient(Platform::kStreamEventNone, nullptr);
        mInputStream->UnscheduleFromRunLoop();
        mInputStream->Close();
        mInputStream.reset();
    }
    // Gives the child the end of its input. Only the writing direction is shut, because
    // mOutputStream still reads from the same socket.
    if (mStdioSocket >= 0)
        shutdown(mStdioSocket, SHUT_WR);
}

// Returns true when the event has been dealt with here, so that ReadCallback does nothing more
// with it.
bool CTask::FinishingEvent(Platform::SocketReadStream* stream, Platform::StreamEventType event) {
    if (!mFinishing)
        return false;
    const bool output = stream == mOutputStream.get();
    // The bytes are read and thrown away: a child whose output nobody reads would block on a full
    // socket and might never end.
    if (event == Platform::kStreamEventHasBytesAvailable)
        stream->Read(output ? mOutputBuffer.get() : mErrorBuffer.get(), kBufferSize);
    else if (output &&
             (event == Platform::kStreamEventErrorOccurred || event == Platform::kStreamEventEndEncountered))
        CloseStreams(); // the child's output ended: it has read all it will
    return true;
}

// The writing side of finishing: once the held bytes are out the input is ended, and while the
// socket is merely full the streams stay open.
bool CTask::FinishingWriteEvent(Platform::StreamEventType event) {
    if (!mFinishing)
        return false;
    DomainError error;
    if (event == Platform::kStreamEventCanAcceptBytes && FlushHeldBytes(&error))
        EndInput();
    else if (error || event == Platform::kStreamEventErrorOccurred ||
             event == Platform::kStreamEventEndEncountered)
        CloseStreams();
    return true;
}

// Can be called repeatedly, as each stream is tested and then reset. The client is removed before
// closing, because the callbacks hold a plain pointer to this task.
void CTask::CloseStreams() {
    mFinishing = false;
    for (std::shared_ptr<Platform::SocketReadStream>* stream : {&mOutputStream, &mErrorStream}) {
        if (*stream) {
            (*stream)->SetClient(Platform::kStreamEventNone, nullptr);
            (*stream)->UnscheduleFromRunLoop();
            (*stream)->Close();
            stream->reset();
        }
    }
    if (mInputStream) {
        mInputStream->SetClient(Platform::kStreamEventNone, nullptr);
        mInputStream->UnscheduleFromRunLoop();
        mInputStream->Close();
        mInputStream.reset();
    }
    if (mErrorWriteStream) {
        mErrorWriteStream->Close();
        mErrorWriteStream.reset();
    }
    mHeldInput.clear();
    mStdioSocket = -1;
    mStderrSocket = -1;
    mWritable = false;
}

// The count goes back to DrainOutput, which stops at 0 or a failure. No member is used after the
// callback, so the callback may stop the task.
long CTask::ReadInto(Platform::SocketReadStream* stream) {
    const bool output = stream == mOutputStream.get();
    UInt8* buffer = output ? mOutputBuffer.get() : mErrorBuffer.get();
    const long count = stream->Read(buffer, kBufferSize);
    OutputCallback callback = output ? mStdoutCallback : mStderrCallback;
    // An empty read is passed on too; a failed one is left to the error event.
    if (count >= 0 && callback)
        callback(this, buffer, count, mRefCon);
    return count;
}

void CTask::DrainOutput() {
    // The stream is tested anew in each round, since a callback that stops the task resets it.
    while (mOutputStream && mOutputStream->HasBytesAvailable() && ReadInto(mOutputStream.get()) > 0) {
    }
    while (mErrorStream && mErrorStream->HasBytesAvailable() && ReadInto(mErrorStream.get()) > 0) {
    }
}

void CTask::ReadCallback(Platform::SocketReadStream* stream, Platform::StreamEventType event) {
    if (FinishingEvent(stream, event))
        return;
    if (stream == mErrorStream.get()) {
        // The error stream's own end and errors say nothing the output stream does not.
        if (event == Platform::kStreamEventHasBytesAvailable)
            ReadInto(stream);
        return;
    }
    if (stream != mOutputStream.get())
        return;
    switch (event) {
    case Platform::kStreamEventHasBytesAvailable:
        ReadInto(stream);
        break;
    case Platform::kStreamEventErrorOccurred:
        Fail(stream->GetError());
        break;
    case Platform::kStreamEventEndEncountered:
        ReportEnd();
        break;
    default:
        break;
    }
}

void CTask::WriteCallback(Platform::StreamEventType event) {
    if (FinishingWriteEvent(event))
        return;
    switch (event) {
    case Platform::kStreamEventCanAcceptBytes: {
        DomainError error;
        // Held bytes go first, and mWritable stays false until they are gone, so that WriteSome
        // cannot overtake them.
        if (!FlushHeldBytes(&error)) {
            if (error)
                Fail(Platform::StreamError{error.domain, error.code});
            return; // the next room comes as another event
        }
        // Set before the callback, which may call WriteSome at once and would otherwise get
        // EAGAIN.
        mWritable = true;
        if (mCanWriteCallback)
            mCanWriteCallback(this, mRefCon);
        break;
    }
    case Platform::kStreamEventErrorOccurred:
        Fail(mInputStream->GetError());
        break;
    case Platform::kStreamEventEndEncountered:
        ReportEnd();
        break;
    default:
        break;
    }
}

// The callback runs while the streams still exist. It must not delete the task, because Stop works
// on it afterwards.
void CTask::Fail(const Platform::StreamError& error) {
    if (mErrorCallback)
        mErrorCallback(this, FromStreamError(error), mRefCon);
    Stop();
}

void CTask::ReportEnd() {
    if (mEndReported)
        return;
    // Set before the callback, so that a second sign of the end arriving meanwhile is ignored.
    // Start clears it for the next child.
    mEndReported = true;
    if (mEndCallback)
        mEndCallback(this, mRefCon);
}

void CTask::ChildEnded(pid_t pid) {
    // Tasks without a child have mPID at -1, so a pid of -1 would match one of them.
    if (pid <= 0)
        return;
    for (CTask* task : LiveTasks()) {
        if (task->mPID == pid) {
            // The search ends right after the report: the callback may create or delete tasks, and
            // going on through the changed set could use an invalid iterator.
            task->ReportEnd();
            return;
        }
    }
}
