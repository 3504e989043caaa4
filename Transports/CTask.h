// One program run as a child process and joined to the run loop: its standard input and output
// are one end of a local stream socket pair, its standard error one end of a second pair. What the
// child writes arrives in callbacks; bytes for its input are written when its side can take them.
//
// The child gets nothing of this program but the two socket ends as descriptors 0, 1 and 2 (every
// other descriptor is closed in it), runs in a session of its own (so it has no controlling
// terminal), and gets this program's environment with the task's own variables put over it; the
// program's own environment is never changed for it.
//
// The child is never signalled or waited for here. It is registered with the child-signal relay
// (Utilities/ChildSignalRelay.h), which reaps it; the program's child-died handler passes the
// process id on to ChildEnded, so that its task learns of the end even while a grandchild keeps
// the sockets open. Closing the sockets ends the child's input.
//
// Main thread only; every callback runs from the run loop, none from inside a call here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Platform/SocketStream.h"
#include "Utilities/DomainError.h"

class CTask {
public:
    typedef void (*OutputCallback)(CTask* task, const void* bytes, long count, void* refcon);
    typedef void (*CanWriteCallback)(CTask* task, void* refcon);
    typedef void (*ErrorCallback)(CTask* task, const DomainError& error, void* refcon);
    typedef void (*EndCallback)(CTask* task, void* refcon);

    static constexpr long kBufferSize = 131072;

    CTask();
    // Stops a running task.
    ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    void SetPath(const char* path);
    // A deep copy of the NULL-terminated vector; argv[0] is the caller's to give.
    void SetArguments(char* const argv[]);
    // Variables put into the child's environment at the next Start, over the program's own.
    void SetEnvironmentVariable(const std::string& name, const std::string& value);
    void ClearEnvironmentVariables() { mEnvironment.clear(); }

    void SetRefCon(void* refcon) { mRefCon = refcon; }
    void SetStdoutCallback(OutputCallback callback) { mStdoutCallback = callback; }
    // By default the child's standard error goes to this program's standard error.
    void SetStderrCallback(OutputCallback callback) { mStderrCallback = callback; }
    void SetCanWriteCallback(CanWriteCallback callback) { mCanWriteCallback = callback; }
    // A stream error of the input or output; the task is stopped after it.
    void SetErrorCallback(ErrorCallback callback) { mErrorCallback = callback; }
    // The end of the output or input stream, or of the child itself: at most once per Start.
    void SetEndCallback(EndCallback callback) { mEndCallback = callback; }

    // Starts the program (stopping a running one first). POSIX 2 without a path; the POSIX error
    // of a socket pair or spawn that failed (nothing is left open then); {2, -4960} when the
    // streams cannot be set up (the task is then stopped).
    DomainError Start();

    // Writes all the bytes to the child's input. What the socket does not take at once (all of
    // it before the stream has opened) is kept and written, in order, before the next can-write
    // callback. POSIX EBADF without an input stream; a failed write gives the stream's error.
    DomainError Write(const void* data, long length);
    // One write of at most *length bytes: *length becomes the count taken. Clears the writable
    // flag, so the caller writes again after the next can-write callback. POSIX EBADF without an
    // input stream, EAGAIN while not writable (or bytes are held); a failed write gives the
    // stream's error.
    DomainError WriteSome(const void* data, long* length);

    // Closes the streams and forgets the process id, without signalling the child.
    void Stop();

    // Stops the task as Stop does, except for its streams: the bytes held for the child's input
    // are still written, then its input ends (the socket's writing side is shut down), and what
    // it writes is read and dropped until its output ends or fails. For an owner done with a
    // child whose last requests must still be taken: a child whose replies nobody reads may die
    // on writing one before it has read them. No callback is called after this; the streams
    // close at the output's end, at the next Start, or with the task.
    void Finish();

    // Reads what the child's standard output and error hold now, without waiting, into their
    // callbacks: for an owner that wants the child's last replies and words before it stops.
    void DrainOutput();

    // From the program's child-died handler: the task whose child that was (if any) reports its
    // end. Main thread.
    static void ChildEnded(pid_t pid);

    bool IsRunning() const { return mRunning; }
    pid_t GetPID() const { return mPID; }
    bool IsWritable() const { return mWritable; }

private:
    void CloseStreams();
    // Finish's share of the stream events: true when the event was one of a finishing task's.
    bool FinishingEvent(Platform::SocketReadStream* stream, Platform::StreamEventType event);
    bool FinishingWriteEvent(Platform::StreamEventType event);
    // The child's input ends: its stream closes and the socket's writing side is shut down.
    void EndInput();
    void ReadCallback(Platform::SocketReadStream* stream, Platform::StreamEventType event);
    void WriteCallback(Platform::StreamEventType event);
    // One read of a read stream into its buffer and callback: the count read, or -1.
    long ReadInto(Platform::SocketReadStream* stream);
    void ReportEnd();
    void Fail(const Platform::StreamError& error);
    // Writes held bytes; false when some are still held.
    bool FlushHeldBytes(DomainError* error);

    bool mRunning;
    pid_t mPID;
    int mStdioSocket;
    int mStderrSocket;
    bool mWritable;
    bool mEndReported;
    bool mFinishing; // Finish was called and the output has not ended yet
    std::string mPath;
    std::unique_ptr<std::vector<std::string>> mArguments;
    std::map<std::string, std::string> mEnvironment;
    std::unique_ptr<UInt8[]> mOutputBuffer;
    std::unique_ptr<UInt8[]> mErrorBuffer;
    std::string mHeldInput;
    void* mRefCon;
    std::shared_ptr<Platform::SocketReadStream> mOutputStream;
    std::shared_ptr<Platform::SocketWriteStream> mInputStream;
    std::shared_ptr<Platform::SocketReadStream> mErrorStream;
    std::shared_ptr<Platform::SocketWriteStream> mErrorWriteStream;
    OutputCallback mStdoutCallback;
    OutputCallback mStderrCallback;
    CanWriteCallback mCanWriteCallback;
    ErrorCallback mErrorCallback;
    EndCallback mEndCallback;
};
