/*
 * Builds and parses the packets that carry a prompt one way and its answer back. Text goes out
 * through SSHPromptMessage::WriteString and comes in through ReadTextField, integers included, so
 * one framing and one cap apply throughout. The field order is written down twice, in the writers
 * and in ReadSSHPromptRequest, and the two must change together. The request and reply readers
 * parse into locals and change the caller's object only once the whole input is accepted.
 */
#include "Utilities/SSHPromptMessage.h"

#include <climits>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "Platform/LocalSockets.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LengthPrefixedFields.h"

// The leading 16 is part of the text and not the field's own length prefix: the key travels as a
// field of 18 bytes.
const char kSSHPromptTypeKey[] = "16SSHPromptMessage";

std::string SSHPromptPortName(int pid) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", pid);
    return std::string("com.ostrel.Quarn.SSHPrompt.") + digits;
}

std::string SSHPromptPortPath(const std::string& portName) {
    std::string problem;
    const std::string path = Platform::LocalSocketPath(portName, &problem);
    if (path.empty())
        ThrowRuntimeError(std::runtime_error(problem));
    return path;
}

// getppid is asked at construction, so the message must be made while ssh is still the parent;
// once ssh has exited, the call gives the process that adopted this one.
SSHPromptMessage::SSHPromptMessage(const std::string& prompt) : mPrompt(prompt), mPid(getppid()) {}

void SSHPromptMessage::WriteString(std::ostream& stream, const std::string& text) {
    WriteLengthPrefixedString(stream, text);
}

void WriteIntField(std::ostream& stream, int value) {
    SSHPromptMessage::WriteString(stream, std::to_string(value));
}

bool ReadTextField(std::istream& stream, std::string& text) {
    return ReadLengthPrefixedString(stream, text, kSSHPromptFieldLimit);
}

bool ReadIntField(std::istream& stream, int& value) {
    std::string text;
    if (!ReadTextField(stream, text))
        return false;
    std::istringstream digits(text);
    int parsed = 0;
    // "12x" gives 12, while "99999999999" does not fit an int, fails the extraction and leaves
    // value untouched.
    if (!(digits >> parsed))
        return false;
    value = parsed;
    return true;
}

void WriteSenderHeader(std::ostream& stream, int senderPid, const std::string& replyPortName) {
    WriteIntField(stream, senderPid);
    SSHPromptMessage::WriteString(stream, replyPortName);
}

void WriteTypeKey(std::ostream& stream, const std::string& typeKey) {
    SSHPromptMessage::WriteString(stream, typeKey);
}

void WriteSSHPromptMessage(std::ostream& stream, const SSHPromptMessage& message) {
    SSHPromptMessage::WriteString(stream, message.mPrompt);
    WriteIntField(stream, int(message.mPid));
}

void WriteSSHPromptRequest(std::ostream& stream, int senderPid, const std::string& replyPortName,
                           const SSHPromptMessage& message) {
    WriteSenderHeader(stream, senderPid, replyPortName);
    WriteTypeKey(stream, kSSHPromptTypeKey);
    WriteSSHPromptMessage(stream, message);
}

std::string SSHPromptReplyPortName(const std::string& portName, int senderPid, const void* holder) {
    std::ostringstream name;
    // The address keeps the names apart when one process holds several ports at once.
    name << portName << '.' << senderPid << '.' << holder;
    return name.str();
}

namespace {

// True when the stream has given every byte it holds, and no more was asked of it.
bool AtEnd(std::istream& stream) {
    // The stream is tested first because peek also returns eof on a stream that has already
    // failed, which would then pass for a complete read.
    return stream && stream.peek() == std::char_traits<char>::eof();
}

} // namespace

bool ReadSSHPromptRequest(const std::string& bytes, SSHPromptRequest& request) {
    std::istringstream stream(bytes);
    SSHPromptRequest read;
    int sshPid = 0;
    // The chain runs in wire order and stops at the first failure. The type key is compared before
    // the body is read, so the body of another type is not parsed as a prompt.
    if (!ReadIntField(stream, read.mSenderPid) || !ReadTextField(stream, read.mReplyPortName) ||
        !ReadTextField(stream, read.mTypeKey) || read.mTypeKey != kSSHPromptTypeKey ||
        !ReadTextField(stream, read.mMessage.mPrompt) || !ReadIntField(stream, sshPid) || !AtEnd(stream))
        return false;
    read.mMessage.mPid = sshPid;
    request = std::move(read);
    return true;
}

std::string SSHPromptReplyBytes(const std::string& answer) {
    std::ostringstream stream;
    SSHPromptMessage::WriteString(stream, answer);
    return stream.str();
}

bool ReadSSHPromptReply(const std::string& bytes, std::string& answer) {
    std::istringstream stream(bytes);
    std::string read;
    if (!ReadTextField(stream, read) || !AtEnd(stream))
        return false;
    answer.swap(read);
    return true;
}
