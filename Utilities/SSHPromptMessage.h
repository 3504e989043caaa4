// What crosses between the main program and Askpass Relay when ssh asks the user something: the
// port names, the fields, the request and the reply. Both programs build from this one module, so
// the writer of one side is the reader's own counterpart.
//
// A field is a length-prefixed text (Utilities/LengthPrefixedFields.h); an integer field is the
// decimal text of an int. A request is five fields: the sender's process id and reply port name
// (the sender header), the type key "16SSHPromptMessage", then the body: the prompt and the process
// id of the ssh that asks. A reply is one field, the answer.
//
// On Linux a port is a Unix-domain SOCK_SEQPACKET socket named after the port in the user's
// private runtime folder; a request is one packet, and the reply comes back as one packet on the
// same connection. The reply port name still travels in the header, but nothing looks it up.
//
// Readers take outside bytes: every field is capped at kSSHPromptFieldLimit before anything is
// allocated for it, and a read fails at the first field that is incomplete, too long or (for an
// integer) not a number.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <sys/types.h>

// The type key of the one request body there is: the body type's name with its length in front.
extern const char kSSHPromptTypeKey[]; // "16SSHPromptMessage"

// The most bytes a field may hold: more than any prompt, name or answer ssh deals in.
constexpr size_t kSSHPromptFieldLimit = 16 * 1024;
// The most bytes a request may hold: five fields at their limit.
constexpr size_t kSSHPromptRequestLimit = 5 * (8 + kSSHPromptFieldLimit);
// The most bytes a reply may hold.
constexpr size_t kSSHPromptReplyLimit = 8 + kSSHPromptFieldLimit;

// The main program's receiving port for its process id: "com.ostrel.Quarn.SSHPrompt.<pid>".
std::string SSHPromptPortName(int pid);
// Where the socket of a port lives: the port name in the user's private runtime folder
// ($XDG_RUNTIME_DIR/quarn, mode 0700), which is made when missing, or in a shorter private folder
// where that path would not fit a socket address (Platform::LocalSocketPath). Throws a runtime
// error that says why when neither can be had.
std::string SSHPromptPortPath(const std::string& portName);

// The body of a request.
struct SSHPromptMessage {
    SSHPromptMessage() = default;
    // The relay's message: the prompt, and its parent process (the ssh that started it) now.
    explicit SSHPromptMessage(const std::string& prompt);

    // Appends one text field: the one field writer of the stream forms.
    static void WriteString(std::ostream& stream, const std::string& text);

    std::string mPrompt;
    pid_t mPid = 0;
};

// The integer field: the decimal text of value, as a stream writes an int.
void WriteIntField(std::ostream& stream, int value);
// Reads a text field (capped) and parses it as a stream reads an int: white space, an optional
// sign, digits up to the first other character. False when the field does not come whole, holds no
// digits or is outside the range of int.
bool ReadIntField(std::istream& stream, int& value);
// Reads a text field of at most kSSHPromptFieldLimit bytes.
bool ReadTextField(std::istream& stream, std::string& text);

// The writers of the request, field by field.
void WriteSenderHeader(std::ostream& stream, int senderPid, const std::string& replyPortName);
void WriteTypeKey(std::ostream& stream, const std::string& typeKey);
void WriteSSHPromptMessage(std::ostream& stream, const SSHPromptMessage& message);
// The three in order, with the type key kSSHPromptTypeKey.
void WriteSSHPromptRequest(std::ostream& stream, int senderPid, const std::string& replyPortName,
                           const SSHPromptMessage& message);

// The relay's name for its reply port: the main program's port name, ".", its own process id,
// ".", and the address of the object that holds its port, as a stream writes a pointer.
std::string SSHPromptReplyPortName(const std::string& portName, int senderPid, const void* holder);

// A whole request as it is read.
struct SSHPromptRequest {
    int mSenderPid = 0;
    std::string mReplyPortName;
    std::string mTypeKey;
    SSHPromptMessage mMessage; // read only when mTypeKey is kSSHPromptTypeKey
};

// Reads the request that the bytes hold, and nothing after it: false when a field fails, the type
// key is not kSSHPromptTypeKey, or bytes follow the last field.
bool ReadSSHPromptRequest(const std::string& bytes, SSHPromptRequest& request);

// The bytes of a reply, and their reader (false unless the bytes are one whole field).
std::string SSHPromptReplyBytes(const std::string& answer);
bool ReadSSHPromptReply(const std::string& bytes, std::string& answer);
