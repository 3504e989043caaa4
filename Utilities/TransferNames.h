// The names of transfers: the remote name an upload gets from its local name, and the local name a
// download gets from its remote path, by the server type the FTP engine derived from SYST.
//
// Local names are UTF-8 in the File Manager's form ("/" may occur, ":" may not). Remote names are
// UTF-8 whose characters the preferred encoding (PreferredEncoding) holds. The preferences
// StripTrailingSpacesOnUpload, EncodedNames and UseFTPSTOUCommand are read at each call.
//
// The string forms let Utilities::TextEncodingError pass (a name that is not UTF-8, or decoded
// bytes that are not valid in the preferred encoding). A local name made here is not checked: the
// file layer refuses the names that are no single path component.
#pragma once

#include <cstddef>
#include <string>

#include "Utilities/ServerTypes.h"

class IProtocol;

// The upload name: trailing ASCII white space left off (StripTrailingSpacesOnUpload), CR and LF
// made "_"; then either the percent form (EncodedNames), or "/" made ":" (except for pSOS) and
// every character that the preferred encoding cannot hold made "_".
std::string make_remote_name(const std::string& localName, ServerType serverType);
// The local name: the last component of the path by the server type (after the last "/" for the
// slash servers, the file or folder name of a VMS path, after the last backslash or "/" for
// WFTPD, else the whole text), with U+FFFD for each byte it keeps that its encoding could not
// read (Utilities/RemoteNames.h); then decoded from the percent form (EncodedNames); then ":" made
// "/".
std::string make_local_name(const std::string& remotePath, ServerType serverType);

// The same in place, on a NUL-terminated text in a buffer of size bytes (the NUL included). A
// percent-encoded name can be three times as long as the name. Any failure, a result that does
// not fit among them, is logged and leaves the buffer as it was.
void make_remote_name_c(char* name, size_t size, ServerType serverType);
void make_local_name_c(char* path, size_t size, ServerType serverType);
// make_local_name_c on a copy of remote (cut to fit) in a buffer of size bytes: the local name that
// a buffer of that size ends up holding.
std::string local_name_in_buffer(const char* remote, size_t size, ServerType serverType);

// The percent form: the name in the preferred encoding ("_" for what it cannot hold, cut before a
// NUL) with NUL, "%", "/" and every byte of 128 or more written as "%" and two lower-case hex
// digits. Decoding takes "%" and two hex digits of either case as the byte they name and copies
// any other "%" as it is; the bytes must then be valid in the preferred encoding.
std::string percent_encode_name(const std::string& name);
std::string percent_decode_name(const std::string& name);

// Whether an upload goes under a unique name: for FTP and FTPS when UseFTPSTOUCommand is on, and
// always for IProtocol::SFTP (not for IProtocol::SSH).
bool use_unique_upload_names(const IProtocol& protocol);
