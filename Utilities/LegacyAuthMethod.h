// The legacy authentication-method codes: what the FTP engine's auth_type, the transfer-window
// record's auth_code and the stored shortcut and history records hold. The numbers are stored as
// they are; a stored code becomes a LegacyAuthMethod (and back) only where it is read or written.
// Not SecurityOptions::AuthenticationType, whose numbers differ.
#pragma once

#include "Platform/MacTypes.h"

enum class LegacyAuthMethod : UInt8 {
    None = 0,      // plain FTP
    GSSAPI = 1,    // the RFC 2228 security exchange with GSSAPI
    Kerberos4 = 2, // the RFC 2228 security exchange with Kerberos 4
    SSH = 3,       // SFTP over ssh
    TLS = 4,       // FTP over TLS (AUTH TLS, or implicit TLS on port 990)
};

// GSSAPI and Kerberos 4 log in with tickets of one connection: their passwords are not kept.
constexpr bool IsOneTimeTicketMethod(SInt32 code) {
    return code == SInt32(LegacyAuthMethod::GSSAPI) || code == SInt32(LegacyAuthMethod::Kerberos4);
}
