// The program's error value: every stream, transport, protocol and engine operation returns one.
// {2, 0} is success; {2, 1} means "not finished yet, call again when woken"; anything else is a
// failure in a domain. It is also thrown and caught as a value where a failure must leave a deep
// call chain.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/ErrorObject.h"

class DomainError {
public:
    constexpr DomainError() : domain(2), code(0) {}
    constexpr DomainError(int32_t d, int32_t c) : domain(d), code(c) {}

    static constexpr DomainError MacOS(int32_t c) { return DomainError(2, c); }
    static constexpr DomainError POSIX(int32_t c) { return DomainError(1, c); }

    constexpr int32_t GetDomain() const { return domain; }
    constexpr int32_t GetCode() const { return code; }

    // Every value with code 0 is success, whatever its domain; failures are equal only when both
    // fields are.
    constexpr bool operator==(const DomainError& other) const {
        return code == other.code && (code == 0 || domain == other.domain);
    }
    constexpr bool operator!=(const DomainError& other) const { return !(*this == other); }

    // True when there is an error, pending included: a caller that stops on any error tests
    // IsPending first.
    constexpr explicit operator bool() const { return code != 0; }

    constexpr bool IsPending() const { return domain == 2 && code == 1; }
    // A TLS handshake that failed on the peer's certificate (chain, root, dates or host name), which
    // may be retried once the user accepts the certificate.
    bool IsSSLCertificateError() const;

    int32_t domain;
    int32_t code;
};

constexpr DomainError kNoError{2, 0};
constexpr DomainError kPending{2, 1};

// The names of the two domains of the program's own, shared with the numeric errors.
extern const std::string kMacOSDomainName; // "Mac OS"
extern const std::string kPOSIXDomainName; // "POSIX"

// "POSIX", "Mac OS", the stream domains' names, or "CFStream domain " and the number.
std::string DomainName(int domain);
// The domain named exactly (case-sensitive) by name, with code; an unknown name gives domain 2.
DomainError MakeDomainError(const std::string& name, int code);
// A platform error object: the domain number as decimal text, the code, no user information.
Platform::ErrorObject MakeNSError(const DomainError& error);

// The program's own Mac OS status values that its callers single out (the texts of all of them are
// in the "ErrorMessages" table).
constexpr DomainError kInvalidResumeStateError{2, -21017}; // a saved resume state that is no valid record
constexpr DomainError kTextTooLongError{2, -21018};        // a text longer than the buffer it must fit
constexpr DomainError kPreferredEncodingError{2, -21019};  // text the preferred encoding cannot hold
constexpr DomainError kTextEncodingError{2, -21020};       // text another encoding cannot hold
constexpr DomainError kMissingResumeRecordError{2, -21023};
constexpr DomainError kLocalItemGoneError{2, -21025}; // a local item that no longer exists
// A folder the server would not open: missing, or not open to this user (FTP's 550 tells neither).
constexpr DomainError kFolderNotOpenedError{2, -21040};
