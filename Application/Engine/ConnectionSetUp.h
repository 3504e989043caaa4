// Turning a chosen location into a connecting window, and the small prompts a connection needs on
// its way: the password sheet of a login, the response to a one-time-password challenge, and the
// localized text with a number.
//
// do_connect_cont is the connect sheet's continuation: it copies the location's server, login,
// protocol and security into the window record, takes a missing password from the keyring (the
// Secret Service; with none the password is asked for, nothing falls back to a file), makes the
// protocol object and sets CONNECTING, or CONNECTING_ASK_PASS_FIRST when the password must be
// asked first. The command entry (begin_command and the URL commands) makes its connections with
// the same prepare_connection and start_connecting.
//
// Passwords stay in the record's password field and in the prompt's answer; none of these
// functions logs one.
//
// Main thread only.
#pragma once

#include <string>

#include <boost/format.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Platform/MacTypes.h"

class IProtocol;
class RemoteItemSpec;
struct TransferWindow;

// A server's name, a user name or a password longer than a window's record keeps.
constexpr OSStatus kLoginFieldsTooLong = 24013;

typedef boost::function<void(ItemAccessSpecConstPtr)> ConnectHandler;
typedef boost::function<void()> ConnectCancelHandler;

// The connect sheet's answer (empty: the user cancelled, and on_cancel runs); either answer frees
// the window's New Connection number (forget_new_connection_number). Throws OSError with
// the status of a protocol object that could not be made; the copied fields and the state stay.
void do_connect_cont(TransferWindow* tw, ItemAccessSpecConstOptionalPtr spec, ConnectHandler on_connect,
                     ConnectCancelHandler on_cancel);
// The continuation the connect sheet is given: do_connect_cont with the window and copies of the
// two handlers.
TransferWindowControllerBase::ConnectContinuation
make_connect_continuation(TransferWindow* w, ConnectHandler on_connect, ConnectCancelHandler on_cancel);
// The cancel handler of a new connection window: a window still NOT_CONNECTED is closed at once;
// any other is left as it is. Bound to the record's serial.
ConnectCancelHandler new_connection_cancel_continuation(TransferWindow* w);

// Whether a login still lacks a password once the keyring was asked: not at all (the password is in
// password), not stored (no item, none with a password or access refused, only an older item's
// suggestion, which needs the user's confirmation, or no Secret Service at all), or not known
// because the keyring failed or did not answer in time.
enum class MissingPassword { No, NotStored, Unknown };
// What the keyring holds for the location's login: exactly this server, port, protocol and user.
MissingPassword stored_login_password(const RemoteItemSpec& location, std::string* password);
// The same for a location that gives no password; an anonymous FTP login misses none (it sends the
// default anonymous password), and the keyring is not asked for it.
MissingPassword password_missing_after_keyring(const RemoteItemSpec& location, std::string* password);
// Whether the password sheet comes before the connection starts: for a password not stored, except
// over SSH, where ssh's own question comes first (Application/Engine/SSHPromptHandling.h); for one
// the keyring could not tell, always, so that ssh is never answered with a guess for a password
// that may be stored.
bool asks_password_first(MissingPassword missing, bool ssh);
// The location's server and login go into the record: the host (cut to the field and stripped of
// trailing blanks, control characters and bytes of 128 or more, never of its first character),
// the port, the user, the password unless null (the field wiped first, the buffer afterwards) and the folder
// to open; ssh_password_sent is cleared and the record gets a new protocol object, whose status this returns.
// A host name of 200 bytes or more, a user name or a password of 100 or more (more than the
// record's fields keep) is refused with kLoginFieldsTooLong, and a folder path of kRemotePathSize
// bytes or more with kRemotePathTooLongError, nothing cut and the record unchanged (the password
// still wiped).
OSStatus prepare_connection(TransferWindow* w, const RemoteItemSpec& server, std::string* password);
// Sets CONNECTING, or asks for the password first (ask_password for the protocol with the record's
// login and the engine's prompt continuations, the prompt reset) and sets
// CONNECTING_ASK_PASS_FIRST.
void start_connecting(TransferWindow* w, bool ask_password_first, const IProtocol& protocol);

// The password sheet for the login: the keyring is not searched but the user may store what is
// typed there; what is typed is hidden when the window's method is not plain FTP. Returns at once;
// exactly one handler runs later. A failure while preparing the sheet is logged and neither
// handler runs.
void ask_password(TransferWindow* w, const IProtocol& protocol, const char* host, UInt16 port,
                  const char* user, const char* initial_password, SessionInterface::TextHandler ok,
                  SessionInterface::Handler cancel);
// The sheet "Enter response to challenge "%s":" (at most 255 bytes) for the window's location,
// without the keyring and with the answer shown as typed.
void ask_challenge_response(TransferWindow* w, const char* challenge, const char* initial_response,
                            SessionInterface::TextHandler ok, SessionInterface::Handler cancel);

// Installs the window side of the FTP login's typed challenge responses (Protocols/ChallengePrompt.h):
// the question is ask_challenge_response on the window of the protocol object's serial, after a
// request for the user's attention, answered through the window's prompt answer.
void InstallChallengePrompt();

// The localized text of key with n as its first argument, a translation of the text with that
// very number preferred (LocalizedFormat); the caller feeds the remaining arguments.
boost::format format_with_int(const std::string& key, int n);
