// What the Send FTP Commands sheet of a transfer window asks for, turned into commands of the
// window: the permissions of later uploads (SITE UMASK), a search of the server (SITE INDEX), or the
// user's own commands, one per line typed. The sheet collects the choice and its text and calls the
// handler only when the user sends; it comes through the session interface.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>

struct TransferWindow;

// The sheet's three choices, as it hands them to the handler.
enum SendFTPCommandKind : int {
    kSendFTPOtherCommands = 4,
    kSendFTPSearch = 6,
    kSendFTPUploadPermissions = 8,
};

// "SITE UMASK" with the complement of the permissions (three octal digits, optionally after one
// "0"): 644 gives "SITE UMASK 133"; none for any other text.
boost::optional<std::string> UmaskCommandForPermissions(const std::string& text);
// The commands of the typed text: its lines (CR, LF or CR LF ends one) that are neither empty nor
// longer than 511 bytes, in order.
std::vector<std::string> TypedCommandLines(const std::string& text);

// Runs the sheet on the window's own window with SendFTPCommandHandler as its handler.
void ShowSendFTPCommandSheet(TransferWindow* w);

// Kind 8 sends the umask command; kind 6 searches for the text; kind 4 sends the lines as raw
// commands, except that a single LIST or NLST line shows the verbose listing, and a single "USER "
// line first asks for the password and then sends USER and PASS (the transcript masks the
// password). A line holding a NUL is refused with the rest: nothing is sent and paramErr is thrown
// as an OSError, as is a refusal of the command layer to start. Other kinds do nothing.
void SendFTPCommandHandler(TransferWindow* w, int kind, const std::string& text);
// The answer of the USER case's password question; a password holding CR, LF or NUL sends nothing.
void SendUserAndPassCommands(TransferWindow* w, const std::string& password, const std::string& userLine);
