/*
 * Supplies the default behaviour of the stream interface. Operations that a working stream has to
 * provide stop in the debugger with their name and then return a harmless value or the
 * not-implemented error. DiscardInput and Dispose are real code built on the virtual Read and
 * Release, so they work once a derived class supplies those two.
 */
#include "Transports/CStream.h"

#include <algorithm>
#include <cstring>

#include "Platform/Debugger.h"
#include "Platform/MemoryManager.h"

namespace {

// No working stream reaches these bodies: they say which operation is missing.
void MustBeOverridden(const char* text) {
    // A Pascal string: the first byte holds the length and the text follows without a terminating
    // NUL. The 35 characters of the message for Read give a first byte of 35; a longer text is cut
    // at 255, the most that byte can express.
    Str255 message;
    const std::size_t length = std::min<std::size_t>(std::strlen(text), 255);
    message[0] = static_cast<unsigned char>(length);
    std::memcpy(message + 1, text, length);
    DebugStr(message);
}

constexpr DomainError kNotImplemented{2, -1};

} // namespace

CStream::~CStream() = default;

// Only resets fields and releases nothing. It returns the stream so that construction and Init can
// be chained.
CStream* CStream::Init(Callback readyCallback, Callback waitingCallback, void* refCon) {
    mReadyCallback = readyCallback;
    mWaitingCallback = waitingCallback;
    mRefCon = refCon;
    mID = -1;
    mResult = kNoError;
    return this;
}

// Leaves mID and mResult alone, so the callbacks can change hands in the middle of a connection.
void CStream::SetCallbacks(Callback readyCallback, Callback waitingCallback, void* refCon) {
    mReadyCallback = readyCallback;
    mWaitingCallback = waitingCallback;
    mRefCon = refCon;
}

DomainError CStream::Result() {
    return mResult;
}

bool CStream::Connected() {
    MustBeOverridden("CStream::Connected() must be overridden!");
    return false;
}

bool CStream::Disconnected() {
    MustBeOverridden("CStream::Disconnected() must be overridden!");
    return true;
}

uint32_t CStream::LocalAddr() {
    MustBeOverridden("CStream::LocalAddr() must be overridden!");
    return 0;
}

uint16_t CStream::LocalPort() {
    MustBeOverridden("CStream::LocalPort() must be overridden!");
    return 0;
}

uint32_t CStream::RemoteAddr() {
    MustBeOverridden("CStream::RemoteAddr() must be overridden!");
    return 0;
}

uint16_t CStream::RemotePort() {
    MustBeOverridden("CStream::RemotePort() must be overridden!");
    return 0;
}

DomainError CStream::Connect(const char*, uint16_t, const ConnectOptions&) {
    MustBeOverridden("CStream::Connect() must be overridden!");
    return kNotImplemented;
}

DomainError CStream::Resolve(const char*, unsigned long*) {
    MustBeOverridden("CStream::Resolve() must be overridden!");
    return kNotImplemented;
}

DomainError CStream::CanonicalName(uint32_t, char*) {
    MustBeOverridden("CStream::CanonicalName() must be overridden!");
    return kNotImplemented;
}

DomainError CStream::EnableSSL() {
    MustBeOverridden("CStream::EnableSSL() must be overridden!");
    return kNotImplemented;
}

DomainError CStream::Read(void*, long*) {
    MustBeOverridden("CStream::Read() must be overridden!");
    return kNotImplemented;
}

bool CStream::CanWrite() {
    return true;
}

DomainError CStream::Write(const void*, long, bool) {
    MustBeOverridden("CStream::Write() must be overridden!");
    return kNotImplemented;
}

DomainError CStream::DiscardInput() {
    constexpr long kBlockSize = 2048;
    Ptr block = NewPtr(kBlockSize);
    // Returns before the loop, so mResult keeps its earlier value.
    if (!block)
        return DomainError::MacOS(memFullErr);
    long length;
    do {
        // Read overwrites length with the count it copied, so the capacity must be restored on
        // each pass. With 5000 bytes buffered, the passes can give 2048, 2048, 904 and 0, and the
        // last ends the loop.
        length = kBlockSize;
        mResult = Read(block, &length);
    } while (mResult.GetCode() == 0 && length > 0);
    DisposePtr(block);
    return mResult;
}

DomainError CStream::Interrupt() {
    MustBeOverridden("CStream::Interrupt() must be overridden!");
    return kNotImplemented;
}

DomainError CStream::Disconnect() {
    MustBeOverridden("CStream::Disconnect() must be overridden!");
    return kNotImplemented;
}

DomainError CStream::Release() {
    MustBeOverridden("CStream::Release() must be overridden!");
    return kNotImplemented;
}

void CStream::Dispose() {
    // Called while the object is still whole, so the derived Release runs; from the base
    // destructor the call would reach only the stub above. The delete requires a stream created
    // with new, and the caller's pointer is dead afterwards.
    Release();
    delete this;
}

// The look-ups in two steps refuse quietly, without the debugger stop, so a derived class may
// leave them out.
DomainError CStream::ResolveStart(const char*) {
    return kNotImplemented;
}

DomainError CStream::ResolveResult(uint32_t*) {
    return kNotImplemented;
}

DomainError CStream::CanonicalNameStart(uint32_t) {
    return kNotImplemented;
}

DomainError CStream::CanonicalNameResult(std::string*) {
    return kNotImplemented;
}
