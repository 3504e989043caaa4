// The SFTP engine's failures and their kinds: what the session needs of the engine where it only
// tells one failure from another, without the engine's class (Protocols/sftpobj.h).
#pragma once

#include "Protocols/ErrorKinds.h"

// The engine's errors (domain 2); a server's status n other than 0 is 24100 + n.
constexpr DomainError kSFTPNoPacket{2, 24000};     // no whole reply is buffered yet (internal)
constexpr DomainError kSFTPNotRunning{2, 24001};   // the ssh process is not running
constexpr DomainError kSFTPBadReply{2, 24002};     // a reply that does not fit its request
constexpr DomainError kSFTPNotAFolder{2, 24003};   // change folder to an item that is no folder
constexpr DomainError kSFTPUnsupported{2, 24004};  // an operation SFTP does not have
constexpr DomainError kSFTPNoUserName{2, 24005};   // no user name, and none is not allowed
constexpr DomainError kSFTPFolderExists{2, 24006}; // a folder of that name exists
constexpr DomainError kSFTPItemExists{2, 24007};   // an item that is no folder has that name
constexpr DomainError kSFTPIsAFolder{2, 24008};    // the item to retrieve is a folder
// A resumed upload whose server copy already holds every byte of the file, as the check found it.
constexpr DomainError kSFTPUploadCompleteError{2, 24009};
// 24010 and 24013 are the session engine's.
constexpr DomainError kSFTPUserNameRefused{2, 24011};    // a user name that ssh must not be given
constexpr DomainError kSFTPDestinationTooLong{2, 24012}; // user@host is longer than ssh takes
constexpr DomainError kSFTPStatusBase{2, 24100};
constexpr DomainError SFTP_EOF_ERR{2, 24101};
constexpr DomainError SFTP_NO_SUCH_FILE_ERR{2, 24102};
constexpr DomainError SFTP_PERMISSION_ERR{2, 24103};
constexpr DomainError SFTP_FAILURE_ERR{2, 24104};
constexpr DomainError SFTP_CONNECTION_LOST_ERR{2, 24107};
constexpr DomainError SFTP_OP_UNSUPPORTED_ERR{2, 24108};

// The kinds (Protocols/ErrorKinds.h) of the engine's failures.
inline constexpr ErrorKindEntry kSFTPErrorKinds[] = {
    {kSFTPBadReply, ErrorKind::Refused},
    {SFTP_NO_SUCH_FILE_ERR, ErrorKind::NoSuchItem},
    {kSFTPNotAFolder, ErrorKind::NotAFolder},
    {kSFTPFolderExists, ErrorKind::AlreadyExists},
    {kSFTPItemExists, ErrorKind::AlreadyExists},
    {SFTP_PERMISSION_ERR, ErrorKind::PermissionDenied},
    // The server's failure status, which sftp-server gives for a full disk or a quota among much
    // else: that request failed, and the connection goes on.
    {SFTP_FAILURE_ERR, ErrorKind::TransferFailed},
    {SFTP_CONNECTION_LOST_ERR, ErrorKind::ConnectionLost},
    {kSFTPNotRunning, ErrorKind::ConnectionLost},
};
