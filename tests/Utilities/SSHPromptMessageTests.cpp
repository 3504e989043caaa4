#include "Utilities/SSHPromptMessage.h"

#include <climits>
#include <sstream>
#include <string>
#include <sys/un.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

std::string Count(uint64_t count) {
    std::string bytes(8, '\0');
    for (int i = 7; i >= 0; --i, count >>= 8)
        bytes[size_t(i)] = char(count & 0xFF);
    return bytes;
}

std::string Field(const std::string& text) {
    return Count(text.size()) + text;
}

std::string Request(const SSHPromptMessage& message, int senderPid = 5678,
                    const std::string& replyPortName = "reply") {
    std::ostringstream stream;
    WriteSSHPromptRequest(stream, senderPid, replyPortName, message);
    return stream.str();
}

SSHPromptMessage Message(const std::string& prompt, pid_t pid) {
    SSHPromptMessage message;
    message.mPrompt = prompt;
    message.mPid = pid;
    return message;
}

TEST(SSHPromptMessageTests, PortNamesAreTheMainProgramsIdAfterThePrefix) {
    EXPECT_EQ(SSHPromptPortName(1234), "com.ostrel.Quarn.SSHPrompt.1234");
    EXPECT_EQ(SSHPromptReplyPortName(SSHPromptPortName(1234), 5678, reinterpret_cast<const void*>(0xabc0)),
              "com.ostrel.Quarn.SSHPrompt.1234.5678.0xabc0");
}

// In the user's private folder in /tmp when the test home lies too deep for the runtime folder's
// path to fit a socket address (the SSH prompt receiver's tests try both).
TEST(SSHPromptMessageTests, PortSocketsLieInThePrivateRuntimeFolder) {
    const std::string inRuntime =
        std::string(getenv("XDG_RUNTIME_DIR")) + "/quarn/com.ostrel.Quarn.SSHPrompt.1";
    const std::string path = SSHPromptPortPath("com.ostrel.Quarn.SSHPrompt.1");
    if (inRuntime.size() < sizeof(sockaddr_un::sun_path))
        EXPECT_EQ(path, inRuntime);
    else
        EXPECT_EQ(path.compare(0, 11, "/tmp/quarn-"), 0) << path;
}

TEST(SSHPromptMessageTests, RepliesAreOneBigEndianCountedField) {
    EXPECT_EQ(SSHPromptReplyBytes(""), std::string(8, '\0'));
    EXPECT_EQ(SSHPromptReplyBytes("yes"), "\0\0\0\0\0\0\0\3yes"s);
    std::string answer;
    ASSERT_TRUE(ReadSSHPromptReply("\0\0\0\0\0\0\0\3yes"s, answer));
    EXPECT_EQ(answer, "yes");
    EXPECT_EQ(SSHPromptReplyBytes(std::string(300, 'x')).substr(0, 8), "\0\0\0\0\0\0\1\x2c"s);
}

TEST(SSHPromptMessageTests, ARequestIsItsFiveFieldsInOrder) {
    EXPECT_EQ(Request(Message("Password:", 4321), -5, "com.ostrel.Quarn.SSHPrompt.1.2.0x1"),
              Field("-5") + Field("com.ostrel.Quarn.SSHPrompt.1.2.0x1") + Field("16SSHPromptMessage") +
                  Field("Password:") + Field("4321"));
}

TEST(SSHPromptMessageTests, PromptsTravelByteForByte) {
    const std::vector<std::string> prompts = {
        "",
        "a\0b"s,
        "\x80\xff\xc3\xa9 caf\xe9",
        "The authenticity of host 'h (127.0.0.1)' can't be established.\nAre you sure you want to continue "
        "connecting (yes/no)? ",
        std::string(kSSHPromptFieldLimit, 'p'),
    };
    for (const std::string& prompt : prompts) {
        SSHPromptRequest request;
        ASSERT_TRUE(ReadSSHPromptRequest(Request(Message(prompt, 99)), request)) << prompt.size();
        EXPECT_EQ(request.mSenderPid, 5678);
        EXPECT_EQ(request.mReplyPortName, "reply");
        EXPECT_EQ(request.mTypeKey, kSSHPromptTypeKey);
        EXPECT_EQ(request.mMessage.mPrompt, prompt);
        EXPECT_EQ(request.mMessage.mPid, 99);
    }
}

TEST(SSHPromptMessageTests, IntegerFieldsReadAsAStreamReadsAnInt) {
    struct Case {
        std::string text;
        bool reads;
        int value;
    };
    const std::vector<Case> cases = {
        {"42", true, 42},
        {"  -7", true, -7},
        {"+3", true, 3},
        {"12abc", true, 12},
        {"-2147483648", true, INT_MIN},
        {"2147483647", true, INT_MAX},
        {"2147483648", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        std::istringstream stream(Field(c.text));
        int value = 0;
        EXPECT_EQ(ReadIntField(stream, value), c.reads) << c.text;
        if (c.reads) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(SSHPromptMessageTests, EveryIncompleteRequestFails) {
    const std::string whole = Request(Message("Password:", 99));
    SSHPromptRequest request;
    for (size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(ReadSSHPromptRequest(whole.substr(0, size), request)) << size;
    EXPECT_FALSE(ReadSSHPromptRequest(whole + "x", request));
    ASSERT_TRUE(ReadSSHPromptRequest(whole, request));
}

TEST(SSHPromptMessageTests, MalformedRequestsFail) {
    const std::string header = Field("5678") + Field("reply");
    const std::string body = Field("Password:") + Field("99");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"another type key", header + Field("15OtherMessage") + body},
        {"a sender pid that is no number", Field("pid") + Field("reply") + Field(kSSHPromptTypeKey) + body},
        {"an ssh pid that is no number", header + Field(kSSHPromptTypeKey) + Field("Password:") + Field("")},
        {"a prompt over the cap",
         header + Field(kSSHPromptTypeKey) + Field(std::string(kSSHPromptFieldLimit + 1, 'p')) + Field("99")},
        {"a count far beyond the bytes", header + Field(kSSHPromptTypeKey) + Count(UINT64_MAX) + "Password:"},
        {"a reply port name over the cap",
         Field("5678") + Field(std::string(kSSHPromptFieldLimit + 1, 'r')) + Field(kSSHPromptTypeKey) + body},
    };
    for (const auto& c : cases) {
        SSHPromptRequest request;
        EXPECT_FALSE(ReadSSHPromptRequest(c.second, request)) << c.first;
    }
    std::string answer = "kept";
    EXPECT_FALSE(ReadSSHPromptReply(Count(4) + "yes", answer));
    EXPECT_FALSE(ReadSSHPromptReply(Field("yes") + "x", answer));
    EXPECT_FALSE(ReadSSHPromptReply(Field(std::string(kSSHPromptFieldLimit + 1, 'a')), answer));
    EXPECT_EQ(answer, "kept");
}

} // namespace
