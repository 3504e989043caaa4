// The kinds of the engines' failures, which the session asks in place of the engines' codes.
#pragma once

#include <initializer_list>

#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"

// What a failure means to the session, whichever engine gave it: the session asks these, never a
// list of the engines' codes. Each engine maps its own codes onto them once, in one table beside
// its codes (kFTPErrorKinds in Protocols/FTPErrors.h, kSFTPErrorKinds in Protocols/SFTPErrors.h);
// the error itself keeps its code and text for the user and the transcript.
enum class ErrorKind : UInt8 {
    Other,            // none of these, or no error
    Refused,          // the server refused the request or gave a reply that does not fit it
    NoSuchItem,       // the item named is not there
    NotAFolder,       // a change of folder to an item that is no folder
    AlreadyExists,    // an item of the name is there already
    PermissionDenied, // the server denies the access
    TransferFailed,   // the data's transfer failed, or the server failed the request; the connection stays
    ConnectionLost,   // the connection to the server is gone
};
struct ErrorKindEntry {
    DomainError error;
    ErrorKind kind;
};
// The kind of an error of either engine (their codes do not overlap; ErrorKinds.cpp).
ErrorKind error_kind(const DomainError& error);
inline bool is_kind(const DomainError& error, ErrorKind kind) {
    return error_kind(error) == kind;
}
bool is_kind(const DomainError& error, std::initializer_list<ErrorKind> kinds);
