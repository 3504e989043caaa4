// The FTP control connection as text lines: every server reply line is read through Getline and
// every command sent through Putline, over a byte stream that the line stream owns.
//
// Lines end at LF or CR LF; a CR that no LF follows is part of the text. Replies are read from a
// buffer of kBufferSize bytes. A line longer than that buffer never stalls the connection: its
// first bytes are delivered cut (kLineCutError) and the rest of it is thrown away as it arrives, up
// to its line end; the line after it is read as usual.
//
// Calling order: construct over a stream that is not yet initialised, Init, any number of
// connections, then Dispose, which disposes of the stream too. Main thread only; never throws.
#pragma once

#include <cstdint>
#include <string>

#include "Transports/CStream.h"
#include "Utilities/DomainError.h"

// No complete line is buffered yet: wait for the stream's ready callback and call again.
constexpr DomainError kNoLineYetError{2, -20000};
// The line did not fit the caller's buffer (or the line buffer) and was cut.
constexpr DomainError kLineCutError{2, -20002};

class CLineStream {
public:
    static constexpr long kBufferSize = 2048;

    explicit CLineStream(CStream* stream);
    CLineStream(const CLineStream&) = delete;
    CLineStream& operator=(const CLineStream&) = delete;

    // Initialises the stream with the owner's callbacks; the line stream calls ready itself when
    // a line it hands over leaves more bytes buffered, so that the owner polls for the next one.
    CLineStream* Init(CStream::Callback ready, CStream::Callback waiting, void* refCon);

    // The next complete line without its line end, NUL-terminated, into line (length bytes, at
    // least 1). kNoLineYetError keeps a partial line buffered; kLineCutError delivers the first
    // length - 1 bytes of a longer line and drops the rest of it; else the stream's read failure.
    DomainError Getline(char* line, int length);
    // Sends the line and CR LF in one write; while lines are held, adds them to the held lines
    // (no error: they go out, or the stream fails, at SendHeldLines).
    DomainError Putline(const char* line);
    // Commands sent back to back, whose replies nothing reads in between (MDTM, SIZE and PASV
    // before a retrieval): Putline holds them from HoldLines on, and SendHeldLines sends them in
    // one write, one segment and one TLS record rather than one each. SendHeldLines gives the
    // write's result (kNoError with nothing held); Connect, Release and Disconnect drop held lines.
    void HoldLines();
    DomainError SendHeldLines();

    DomainError Result();
    bool Connected();
    bool Disconnected();
    uint32_t LocalAddr();
    uint32_t RemoteAddr();
    uint16_t RemotePort();
    bool CanWrite();
    DomainError Disconnect();
    virtual DomainError EnableSSL();
    // These two first throw away what is buffered.
    DomainError Connect(const char* hostname, uint16_t port, const CStream::ConnectOptions& options);
    DomainError Release();
    // The Telnet interrupt of an abort; the reply lines already buffered stay for Getline.
    DomainError Interrupt();

    CStream* Stream() const { return mStream; }
    // Frees the buffer, disposes of the stream and deletes the line stream.
    void Dispose();

protected:
    virtual ~CLineStream();

private:
    void Empty();
    void DropHeldLines();
    // Reads what the stream has into the free room; *count: the bytes that came.
    DomainError Fill(long* count);

    char* mBuffer;
    char* mEnd;  // the end of the buffered bytes
    char* mRead; // the first byte not yet handed over
    DomainError mResult;
    CStream* mStream;
    // A line was cut: its remaining bytes are dropped up to its LF.
    bool mDiscarding = false;
    CStream::Callback mReadyCallback = nullptr;
    void* mRefCon = nullptr;
    bool mHolding = false;
    std::string mHeld; // the held lines, each with its CR LF
};
