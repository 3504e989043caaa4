// The FTP engine's failures and their kinds: what the session needs of the engine where it only
// tells one failure from another, without the engine's class (Protocols/FTP.h).
#pragma once

#include "Protocols/ErrorKinds.h"

// The engine's failures, domain 2 (the texts are in the "ErrorMessages" table).
constexpr DomainError kFTPReplyError{2, -30000};            // refused, or an unexpected reply
constexpr DomainError kFTPServerClosingError{2, -30001};    // 421
constexpr DomainError kFTPUserRefusedError{2, -30002};      // 530 to USER
constexpr DomainError kFTPPasswordRefusedError{2, -30003};  // 530 to PASS or ACCT
constexpr DomainError kFTPNoSuchItemError{2, -30006};       // no such file or folder
constexpr DomainError kFTPPermissionError{2, -30008};       // permission denied
constexpr DomainError kFTPAccountRequiredError{2, -30012};  // 332
constexpr DomainError kFTPPasswordRequiredError{2, -30013}; // a password is needed and none was given
constexpr DomainError kFTPConnectionClosedError{2, -30014}; // the control connection closed
constexpr DomainError kFTPIndexUnsupportedError{2, -30054}; // SITE INDEX is not there
// The FTP proxy's refusals.
constexpr DomainError kFTPProxySettingsError{2, -30050}; // the settings the proxy style needs are incomplete
constexpr DomainError kFTPProxyLoginError{2, -30051};    // the login to the proxy failed
constexpr DomainError kFTPProxyRefusedError{2, -30052};  // 530 from the proxy
// The control connection ended before it was made, with no result of its own (Open Transport's
// "port has died").
constexpr DomainError kFTPConnectionLostError{2, -3285};
constexpr DomainError kFTPNotYetError{2, -4}; // unimplemented
// The security exchanges' refusals.
constexpr DomainError kFTPMechanismUnknownError{2, -30015};      // 500, 502 to AUTH
constexpr DomainError kFTPMechanismUnsupportedError{2, -30016};  // 504 to AUTH
constexpr DomainError kFTPSecurityPolicyError{2, -30017};        // 534 to AUTH
constexpr DomainError kFTPSecurityResourceError{2, -30019};      // 431
constexpr DomainError kFTPProtectionLevelPolicyError{2, -30020}; // 533
constexpr DomainError kFTPProtRefusedError{2, -30021};           // PROT refused
constexpr DomainError kFTPDataProtectionRefusedError{2, -30032}; // PROT refused at login
constexpr DomainError kFTPAuthTLSRefusedError{2, -30034};        // AUTH TLS refused
constexpr DomainError kFTPKerberos4UnavailableError{2, -30035};
constexpr DomainError kFTPLocationNotSetError{2, -30105};               // GSSAPI without the location
constexpr DomainError kFTPDataTransferError{2, -30004};                 // the transfer failed (426, 451)
constexpr DomainError kFTPPassiveFailedError{2, -30005};                // no passive data connection
constexpr DomainError kFTPPassiveFailedActivePreferredError{2, -30038}; // the same, active preferred
constexpr DomainError kFTPDataFailureError{2, -30029}; // a data-connection failure, active preferred
constexpr DomainError kFTPDataFailurePassivePreferredError{2, -30040}; // the same, passive preferred
constexpr DomainError kFTPFileTooLargeError{2, -30007};                // 552: no room on the server
constexpr DomainError kFTPUnrecognisedListingError{2, -30011};         // list again with NLST
constexpr DomainError kFTPUploadCompleteError{2, -30042};              // the server has the whole file
constexpr DomainError kFTPNameRefusedError{2, -30053};                 // 553 "Filename (accept)"
// A binary retrieval that brought more bytes than the server's size of the file.
constexpr DomainError kFTPMoreThanSizeError{2, -30063};
constexpr DomainError kFTPStepError{2, -32768}; // an operation called in a step it lacks
// A passive data connection that never came up, or failed, without an error of its own.
constexpr DomainError kDataConnectionFailedError{2, -1};
// A command argument that holds CR, LF or NUL: nothing is sent.
constexpr DomainError kCommandArgumentError{2, -37};
// The login's time-outs (ftp_open): no connection, no greeting on a connection that is up (a
// server that expects TLS from the first byte stays silent so), no answer later in the login.
constexpr DomainError kFTPConnectTimeoutError{2, -30060};
constexpr DomainError kFTPNoGreetingError{2, -30061};
constexpr DomainError kFTPLoginTimeoutError{2, -30062};

// The kinds (Protocols/ErrorKinds.h) of the engine's failures.
inline constexpr ErrorKindEntry kFTPErrorKinds[] = {
    {kFTPReplyError, ErrorKind::Refused},
    {kFTPNoSuchItemError, ErrorKind::NoSuchItem},
    {kFTPPermissionError, ErrorKind::PermissionDenied},
    {kFTPDataTransferError, ErrorKind::TransferFailed},
    {kFTPMoreThanSizeError, ErrorKind::TransferFailed},
    {kFTPServerClosingError, ErrorKind::ConnectionLost},
    {kFTPConnectionClosedError, ErrorKind::ConnectionLost},
    {kFTPConnectionLostError, ErrorKind::ConnectionLost},
};
