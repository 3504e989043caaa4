/*
 * Splits the bytes of a stream into lines and gathers outgoing lines into writes. Fill appends
 * what the stream delivers at mEnd and Getline takes lines off at mRead, so mBuffer <= mRead <=
 * mEnd <= mBuffer + kBufferSize must hold throughout. mDiscarding carries the state of a cut line
 * from one Getline call to the next. Outgoing lines bypass that buffer: they are written at once,
 * or collect in mHeld until SendHeldLines.
 */
#include "Protocols/CLineStream.h"

#include <algorithm>
#include <cstring>
#include <string>

CLineStream::CLineStream(CStream* stream)
    : mBuffer(new char[kBufferSize]), mEnd(mBuffer), mRead(mBuffer), mResult(kNoError), mStream(stream) {}

CLineStream::~CLineStream() = default;

CLineStream* CLineStream::Init(CStream::Callback ready, CStream::Callback waiting, void* refCon) {
    mReadyCallback = ready;
    mRefCon = refCon;
    mStream->Init(ready, waiting, refCon);
    return this;
}

// The destructor does not free the buffer, so the object must come from new and end here; no
// member may be used afterwards.
void CLineStream::Dispose() {
    delete[] mBuffer;
    mBuffer = mEnd = mRead = nullptr;
    mStream->Dispose();
    delete this;
}

void CLineStream::Empty() {
    mRead = mEnd = mBuffer;
    // Otherwise the first line of the next connection would be dropped up to its LF.
    mDiscarding = false;
    DropHeldLines();
}

void CLineStream::DropHeldLines() {
    mHolding = false;
    mHeld.clear();
}

DomainError CLineStream::Fill(long* count) {
    *count = 0;
    if (mRead >= mEnd)
        mRead = mEnd = mBuffer;
    // Past the half, unread bytes move to the front: with mRead at 1400 and mEnd at 1500, the room
    // grows from 548 to 1948 bytes. This also brings a partial line to mBuffer, where Getline's
    // test for a full buffer expects it.
    if (mEnd - mBuffer > kBufferSize / 2 && mRead != mBuffer) {
        const long unread = long(mEnd - mRead);
        std::memmove(mBuffer, mRead, size_t(unread));
        mRead = mBuffer;
        mEnd = mBuffer + unread;
    }
    long room = kBufferSize - long(mEnd - mBuffer);
    if (room == 0)
        return kNoError;
    // room goes in as the free space and comes back as the bytes read; on failure mEnd stays, so a
    // partial line is kept.
    mResult = mStream->Read(mEnd, &room);
    if (mResult)
        return mResult;
    mEnd += room;
    *count = room;
    return kNoError;
}

DomainError CLineStream::Getline(char* line, int length) {
    for (;;) {
        char* const lf = static_cast<char*>(std::memchr(mRead, '\n', size_t(mEnd - mRead)));
        if (mDiscarding) {
            // The tail of a cut line: nothing of it is handed over.
            if (lf) {
                // The next line may be buffered already, so the search starts again before
                // anything is read.
                mRead = lf + 1;
                mDiscarding = false;
                continue;
            }
            mRead = mEnd;
        } else if (lf) {
            const long n = long(lf - mRead) - (lf > mRead && lf[-1] == '\r' ? 1 : 0);
            // The NUL needs a byte: with length 4, "abc" fits and "abcd" is cut to "abc".
            const bool fits = n < length;
            const long copied = fits ? n : length - 1;
            std::memcpy(line, mRead, size_t(copied));
            line[copied] = 0;
            mRead = lf + 1;
            // mRead has moved on first, so a Getline from within the callback gets the following
            // line.
            if (mRead < mEnd && mReadyCallback)
                mReadyCallback(mStream, mRefCon);
            return fits ? kNoError : kLineCutError;
        } else if (mRead == mBuffer && mEnd - mBuffer == kBufferSize) {
            // A full buffer and no line end: hand over what fits and drop the rest of the line,
            // so that one overlong line cannot stop the connection.
            const long copied = std::min<long>(kBufferSize, length - 1);
            std::memcpy(line, mRead, size_t(copied));
            line[copied] = 0;
            mRead = mEnd;
            mDiscarding = true;
            if (mReadyCallback)
                mReadyCallback(mStream, mRefCon);
            return kLineCutError;
        }
        long count = 0;
        if (const DomainError result = Fill(&count))
            return result;
        if (count == 0)
            return kNoLineYetError;
    }
}

DomainError CLineStream::Putline(const char* line) {
    if (mHolding) {
        mHeld += line;
        mHeld += "\r\n";
        return kNoError;
    }
    std::string text(line);
    text += "\r\n";
    mResult = mStream->Write(text.data(), long(text.size()), true);
    return mResult;
}

void CLineStream::HoldLines() {
    mHolding = true;
}

DomainError CLineStream::SendHeldLines() {
    mHolding = false;
    if (mHeld.empty())
        return kNoError;
    std::string held;
    // Emptied before the write, so the lines of a failed write are not sent again by the next
    // call.
    held.swap(mHeld);
    mResult = mStream->Write(held.data(), long(held.size()), true);
    return mResult;
}

DomainError CLineStream::Result() {
    return mStream->Result();
}

bool CLineStream::Connected() {
    return mStream->Connected();
}

bool CLineStream::Disconnected() {
    return mStream->Disconnected();
}

uint32_t CLineStream::LocalAddr() {
    return mStream->LocalAddr();
}

uint32_t CLineStream::RemoteAddr() {
    return mStream->RemoteAddr();
}

uint16_t CLineStream::RemotePort() {
    return mStream->RemotePort();
}

bool CLineStream::CanWrite() {
    return mStream->CanWrite();
}

DomainError CLineStream::Disconnect() {
    // Only unsent lines go; replies already received stay readable, unlike after Release.
    DropHeldLines();
    return mStream->Disconnect();
}

DomainError CLineStream::EnableSSL() {
    return mStream->EnableSSL();
}

DomainError CLineStream::Connect(const char* hostname, uint16_t port,
                                 const CStream::ConnectOptions& options) {
    Empty();
    return mStream->Connect(hostname, port, options);
}

DomainError CLineStream::Interrupt() {
    // What is buffered stays: the replies still due after an abort are read and counted.
    return mStream->Interrupt();
}

DomainError CLineStream::Release() {
    Empty();
    return mStream->Release();
}
