// A part of the transfer-window record, one of its members (TransferWindow.h); a function that
// works on this part alone takes it by reference.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/TextWindow.h"

class GFTP;

// The connection: the server, the login and what was learnt of the server. Written where a window
// is chosen for a location (TransferWindowChoice.cpp, ConnectionSetUp.cpp) and by the connecting
// states (ConnectingStates.cpp).
struct ConnectionPart {
    char hostname[200] = {};
    UInt16 port = 21;
    char user[100] = {};
    char password[100] = {};
    SInt32 auth_code = SInt32(LegacyAuthMethod::None); // a stored LegacyAuthMethod, paired with encrypt
    UInt8 encrypt = 0;
    UInt8 validate_certs = 0; // the certificate check of TLS connections
    // The server-messages window ("<host> messages") that the FTP reply reader opens; released when
    // the user closes it.
    boost::optional<Utilities::TextWindowRef> messages_window;
    GFTP* gftp = nullptr; // the protocol object, owned
    UInt8 info_valid = 0; // the server's type and login folder were read on this connection
    SInt32 port_retries = 0;
    SInt32 pasv_retries = 0;
    bool data_protected = false; // the server facts, cached for when there is no protocol object
    ServerType server_type = ServerType::Unclassified;
    bool macbinary_ok = false;
    bool full_paths = false;
    bool slash_paths = false;
    bool ssh_password_sent = false; // the stored password went to ssh once on this connection
    std::string
        accepted_host_key_fingerprint; // the changed host key the user accepted, for the next question
};
