// ssh's questions, as the prompt receiver (Application/Engine/SSHPromptHelper.h) hands them on: each is
// answered for the window whose ssh asks, at once or once the user has decided on a sheet of that
// window, and every request ends in exactly one reply.
//
// - Only the askpass of a window's own ssh is served: a request whose peer does not descend from
//   the ssh process it names is dropped without a reply, and nothing is asked. A request for an
//   ssh that no window owns, or for a window that is no longer waiting for its ssh, gets the empty
//   answer.
// - A password question is answered with the window's password the first time (also when it is
//   empty). When ssh asks again, a stored password was refused: the attempt fails with the refused
//   login's error; with none stored, the user is asked, as often as ssh asks.
// - A pass phrase or pass code goes to the password sheet with ssh's own words; Cancel answers
//   empty and leaves the attempt to ssh.
// - A host key ssh has not seen is asked about (unless AskAboutUnknownHosts is off): the sheet
//   shows host, key type and fingerprint, "yes" goes to ssh only when the user accepts, and Cancel
//   answers "no" and ends the attempt as cancelled. The one question answered without a sheet is
//   the one for the key the user accepted in a changed-key report (ConnectionErrors.h).
// - A host key that differs from the key recorded for the server's address is asked about; accepting
//   forgets the address's recorded keys.
// - Any other question goes to the text sheet, and to the transcript.
//
// Main thread only.
#pragma once

#include <string>

#include <boost/optional.hpp>

class MessageSender;

void handle_ssh_prompt(MessageSender& sender, const std::string& prompt, int sshPid);

enum class SSHPromptKind { Password, PassPhrase, UnknownHostKey, AddressMismatch, Other };
// The first rule that matches: "assword:" anywhere or "Password for " at the start; "Enter
// passphrase for key" or "Enter PASSCODE"; "The authenticity of host"; "differs from the key for
// the IP address"; anything else.
SSHPromptKind ClassifySSHPrompt(const std::string& prompt);

// ssh's question about a host key it has not seen, in the older wording (ending "(yes/no)? ") and
// in today's (the key's other names, then "(yes/no/[fingerprint])? "); none for another shape.
struct UnknownHostKeyQuestion {
    std::string host;        // as ssh names it: "host" or "[host]:port"
    std::string keyType;     // "ED25519", "RSA", ...
    std::string fingerprint; // "SHA256:..."
};
boost::optional<UnknownHostKeyQuestion> ParseUnknownHostKeyQuestion(const std::string& prompt);
// An unknown-host question of another shape, made readable for the sheet: the choice of answers
// removed, the question reworded and each sentence's line end made two spaces.
std::string RewordUnknownHostKeyQuestion(const std::string& prompt);

// ssh's question when a host's key differs from the key recorded for its address (CheckHostIP),
// for any key type; none for another shape.
struct AddressMismatchQuestion {
    std::string host;
    std::string address;
    std::string knownHostsFile; // the file that holds the address's key
};
boost::optional<AddressMismatchQuestion> ParseAddressMismatchQuestion(const std::string& prompt);
