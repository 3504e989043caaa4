// The end of a connection attempt that failed outside the poll step (the user stopped it, ssh
// ended, a prompt was cancelled): the server side's last words go to standard error, and then
// - ssh's warning that a server's host key has changed: the window is NOT_CONNECTED with
//   userCanceled, and a sheet offers to forget the recorded key and connect again; Connect runs
//   ssh-keygen -R on the known-hosts file ssh named and reconnects, accepting only the new key
//   that the warning showed; Cancel leaves CONNECTING_FAILED with userCanceled. A warning that
//   cannot be taken apart fails with {2,24010} and its text in the transcript;
// - "Too many authentication failures" after the stored password went to ssh, with no password
//   left: a new attempt at once, in which ssh's password question goes to the user;
// - anything else: the error is kept as the window's last error and the window moves to
//   CONNECTING_FAILED, whose step reports it.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include <boost/optional.hpp>

#include "Utilities/DomainError.h"

struct TransferWindow;

void do_poll_connect_error(TransferWindow* w, const DomainError& error);

// The pieces of ssh's changed-host-key warning, in its older wording ("that the RSA host key has
// just been changed", "RSA host key for HOST has changed") and in today's ("that a host key has
// just been changed", "Host key for HOST has changed"), for any key type. Text before the
// warning's frame is ignored; none when a piece is missing.
struct ChangedHostKey {
    std::string keyType;        // "ED25519", "RSA", ...
    std::string fingerprint;    // as ssh printed it: "SHA256:..."
    std::string host;           // the name ssh records: "host" or "[host]:port"
    std::string knownHostsFile; // the file ssh looked the key up in
};
boost::optional<ChangedHostKey> ParseChangedHostKeyWarning(const std::string& text);

// Runs "/usr/bin/ssh-keygen -f FILE -R NAME" (an argument vector, no shell; without a file,
// ssh-keygen's own default), and calls the completion, when not empty, once it has ended.
void RemoveKnownHostKey(const std::string& name, const std::string& knownHostsFile,
                        std::function<void()> completion);

// The sheet that asks whether to trust a server's host key: the message and explanation, the
// buttons "Connect" (ok) and "Cancel" (cancel) and the help on server identities.
void ShowHostKeySheet(TransferWindow* w, const std::string& message,
                      const boost::optional<std::string>& explanation, std::function<void()> ok,
                      std::function<void()> cancel);

// The path RemoveKnownHostKey runs; tests put another program in its place.
void SetSSHKeygenPath(const std::string& path);
