// The channel between starts of the program: a second start's request reaches the instance that
// listens, as the events it sent; another user's connection is closed unread; a socket left behind
// by an instance that has gone is replaced; one listener at a time; malformed requests are refused
// without an answer; descriptors keep their shape through the wire form.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/AppleEventMessages.h"
#include "Platform/FileDescriptor.h"
#include "Platform/InstanceChannel.h"
#include "Platform/LocalSockets.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/DescriptorTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using Platform::InstanceChannel;

namespace {

constexpr AEEventClassCode kGetURLClass = MakeFourCharCode("GURL");

// A get-URL event of the text, owned by the test.
struct GetURLEvent {
    explicit GetURLEvent(const std::string& url) {
        EXPECT_EQ(Platform::MakeAppleEvent(kGetURLClass, kGetURLClass, &event), noErr);
        EXPECT_EQ(AEPutKeyPtr(&event, keyDirectObject, typeUTF8Text, url.data(), Size(url.size())), noErr);
    }
    ~GetURLEvent() { AEDisposeDesc(&event); }
    AppleEvent event = {typeNull, nullptr};
};

std::string DirectText(const AppleEvent& event) {
    AEDesc text = {typeNull, nullptr};
    EXPECT_EQ(AEGetKeyDesc(&event, keyDirectObject, typeUTF8Text, &text), noErr);
    const std::string bytes = Data(text);
    AEDisposeDesc(&text);
    return bytes;
}

// What a listener was handed: the direct objects' texts.
struct Received {
    InstanceChannel::Handler Handler() {
        return [this](AppleEvent& event) {
            OSType code = 0;
            EXPECT_EQ(Platform::GetAppleEventCode(&event, keyEventClassAttr, &code), noErr);
            EXPECT_EQ(code, kGetURLClass);
            texts.push_back(DirectText(event));
            AEDisposeDesc(&event);
        };
    }
    std::vector<std::string> texts;
};

// Runs body in a child process and answers its exit status; the parent's loop runs meanwhile, as
// the listening instance's does.
int InChild(Platform::RunLoop& loop, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = -1;
    // The child's end wakes no loop: a short timer has the loop look again.
    const Platform::RunLoop::SourceID look = loop.AddTimer(5ms, 5ms, [] {});
    EXPECT_TRUE(loop.RunUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 20s));
    loop.RemoveSource(look);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ExitCodeOf(InstanceChannel::SendResult result) {
    return result == InstanceChannel::SendResult::Delivered    ? 0
           : result == InstanceChannel::SendResult::NoListener ? 1
                                                               : 2;
}

// The folder of a test's socket: one of the test home, or, where the home lies too deep for the
// socket's path to fit a socket address, a new one in /tmp, removed with the test.
class SocketFolder {
public:
    SocketFolder() : mPath(TestSupport::MakeTemporaryFolder("instance")) {
        if ((mPath + "/com.ostrel.Quarn.Instance").size() < sizeof(sockaddr_un::sun_path))
            return;
        char pattern[] = "/tmp/quarn-instance-test-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        mPath = pattern;
        mOwn = true;
    }
    ~SocketFolder() {
        std::error_code ignored;
        if (mOwn)
            std::filesystem::remove_all(mPath, ignored);
    }
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
    bool mOwn = false;
};

class InstanceChannelTest : public ::testing::Test {
protected:
    SocketFolder mSocketFolder;
    std::string mFolder = mSocketFolder.Path();
    std::string mPath = mFolder + "/com.ostrel.Quarn.Instance";
    Platform::RunLoop& mLoop = Platform::RunLoop::Current();
};

TEST_F(InstanceChannelTest, ASecondStartsEventsReachTheListeningInstanceInOrder) {
    Received received;
    std::unique_ptr<InstanceChannel> first = InstanceChannel::Listen(mPath, received.Handler(), mLoop);
    ASSERT_TRUE(first);
    struct stat st = {};
    ASSERT_EQ(lstat(mPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    const int status = InChild(mLoop, [&] {
        GetURLEvent one("sftp://user@example.org/pub/file.txt");
        GetURLEvent two("ftp://example.org/pub/");
        bool delivered = false;
        std::string problem;
        std::unique_ptr<InstanceChannel> second = InstanceChannel::SendOrListen(
            mPath, {&one.event, &two.event}, [](AppleEvent&) {}, &delivered, &problem, mLoop);
        return delivered && !second ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(mLoop.RunUntil([&] { return received.texts.size() == 2; }, 5s));
    EXPECT_EQ(received.texts,
              (std::vector<std::string>{"sftp://user@example.org/pub/file.txt", "ftp://example.org/pub/"}));

    // A second listener is refused while the first lives; once it has gone, the path is free.
    std::string problem;
    EXPECT_FALSE(InstanceChannel::Listen(mPath, received.Handler(), mLoop, &problem));
    EXPECT_NE(problem.find("another instance"), std::string::npos) << problem;
    first.reset();
    EXPECT_NE(lstat(mPath.c_str(), &st), 0);
    bool delivered = true;
    GetURLEvent none("ftp://example.org/");
    std::unique_ptr<InstanceChannel> next =
        InstanceChannel::SendOrListen(mPath, {&none.event}, received.Handler(), &delivered, &problem, mLoop);
    EXPECT_TRUE(next);
    EXPECT_FALSE(delivered);
}

TEST_F(InstanceChannelTest, AStaleSocketIsReplaced) {
    // An instance that ended without removing its socket: a socket file that nobody listens on.
    {
        Platform::FileDescriptor left(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, mPath.c_str());
        ASSERT_EQ(bind(left.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(left.Get(), 1), 0);
    }
    GetURLEvent event("ftp://example.org/");
    std::string problem;
    EXPECT_EQ(InstanceChannel::SendEvents(mPath, {&event.event}, 1s, &problem),
              InstanceChannel::SendResult::NoListener)
        << problem;
    Received received;
    bool delivered = true;
    std::unique_ptr<InstanceChannel> channel =
        InstanceChannel::SendOrListen(mPath, {&event.event}, received.Handler(), &delivered, &problem, mLoop);
    ASSERT_TRUE(channel) << problem;
    EXPECT_FALSE(delivered);
    const int status = InChild(mLoop, [&] {
        GetURLEvent late("ftp://example.org/late");
        return ExitCodeOf(InstanceChannel::SendEvents(mPath, {&late.event}, 5s, nullptr));
    });
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(mLoop.RunUntil([&] { return received.texts.size() == 1; }, 5s));
    EXPECT_EQ(received.texts[0], "ftp://example.org/late");
}

TEST_F(InstanceChannelTest, AnotherUsersConnectionIsClosedUnread) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to start a client as another user";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "there is no user nobody";
    Received received;
    std::unique_ptr<InstanceChannel> channel = InstanceChannel::Listen(mPath, received.Handler(), mLoop);
    ASSERT_TRUE(channel);
    // Only the kernel's word on the peer keeps the other user out here: the folder and the socket
    // are opened to everyone for the test.
    ASSERT_EQ(chmod(mFolder.c_str(), 0711), 0);
    ASSERT_EQ(chmod(mPath.c_str(), 0777), 0);
    const std::string home = TestSupport::TestHome();
    for (std::string folder = mFolder; folder.compare(0, home.size(), home) == 0;
         folder = folder.substr(0, folder.rfind('/'))) {
        struct stat st = {};
        if (stat(folder.c_str(), &st) == 0 && (st.st_mode & 0001) == 0)
            chmod(folder.c_str(), (st.st_mode & 07777) | 0111);
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const int status = InChild(mLoop, [&] {
        if (setgid(gid) != 0 || setuid(uid) != 0)
            return 3;
        GetURLEvent event("ftp://example.org/from-another-user");
        return ExitCodeOf(InstanceChannel::SendEvents(mPath, {&event.event}, 5s, nullptr));
    });
    EXPECT_EQ(status, 2) << "0: delivered, 1: could not connect, 3: could not become nobody";
    mLoop.RunUntil([] { return false; }, 100ms);
    EXPECT_TRUE(received.texts.empty());

    // The owner's own start is still served.
    const int own = InChild(mLoop, [&] {
        GetURLEvent event("ftp://example.org/own");
        return ExitCodeOf(InstanceChannel::SendEvents(mPath, {&event.event}, 5s, nullptr));
    });
    EXPECT_EQ(own, 0);
    ASSERT_TRUE(mLoop.RunUntil([&] { return received.texts.size() == 1; }, 5s));
}

TEST_F(InstanceChannelTest, MalformedRequestsAreRefusedWithoutAnAnswer) {
    Received received;
    std::unique_ptr<InstanceChannel> channel = InstanceChannel::Listen(mPath, received.Handler(), mLoop);
    ASSERT_TRUE(channel);
    GetURLEvent event("ftp://example.org/");
    std::string good;
    ASSERT_TRUE(Platform::WriteInstanceRequest({&event.event}, &good));
    AEDesc notAnEvent = {typeNull, nullptr};
    ASSERT_EQ(AECreateDesc(typeUTF8Text, "x", 1, &notAnEvent), noErr);
    std::string plainText;
    ASSERT_TRUE(Platform::WriteInstanceRequest({&notAnEvent}, &plainText));
    AEDisposeDesc(&notAnEvent);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"wrong magic", "XXXX" + good.substr(4)},
        {"cut short", good.substr(0, good.size() - 1)},
        {"bytes left over", good + "z"},
        {"a count beyond the bytes", good.substr(0, 4) + std::string("\x7f\xff\xff\xff", 4) + good.substr(8)},
        {"not an event", plainText},
        {"over the limit", good + std::string(InstanceChannel::kMaxRequestBytes, 'z')},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        const int status = InChild(mLoop, [&, bytes = bytes] {
            Platform::FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, mPath.c_str());
            if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return 1;
            size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t count = send(fd.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (count <= 0)
                    break; // closed for being over the limit
                sent += size_t(count);
            }
            shutdown(fd.Get(), SHUT_WR);
            char answer = 0;
            return recv(fd.Get(), &answer, 1, 0) == 1 ? 0 : 2;
        });
        EXPECT_EQ(status, 2);
    }
    mLoop.RunUntil([] { return false; }, 50ms);
    EXPECT_TRUE(received.texts.empty());
}

// A private folder too deep for its sockets has its own in /tmp: the same for every process with
// that folder, none of another folder's, and every path one a socket address takes.
TEST(LocalSocketPaths, EachDeepFolderHasSocketsOfItsOwnInTmp) {
    const std::string name = "com.ostrel.Quarn.Instance";
    const std::string shallow = "/run/user/1000/quarn";
    const std::string deep = "/" + std::string(150, 'd') + "/quarn";
    const std::string deeper = "/" + std::string(150, 'd') + "/other/quarn";
    std::string why;
    EXPECT_EQ(Platform::LocalSocketPathIn(shallow, name, &why), shallow + "/" + name);
    const std::string first = Platform::LocalSocketPathIn(deep, name, &why);
    ASSERT_FALSE(first.empty()) << why;
    EXPECT_EQ(first.compare(0, 11, "/tmp/quarn-"), 0) << first;
    sockaddr_un address;
    EXPECT_TRUE(Platform::LocalSocketAddress(first, &address)) << first;
    EXPECT_EQ(Platform::LocalSocketPathIn(deep, name, &why), first);
    const std::string other = Platform::LocalSocketPathIn(deeper, name, &why);
    EXPECT_TRUE(Platform::LocalSocketAddress(other, &address)) << other;
    EXPECT_NE(other, first);
    EXPECT_NE(Platform::LocalSocketPathIn(deep, name + ".lock", &why), first);
}

TEST(AppleEventMessages, DescriptorsKeepTheirShapeThroughTheWireForm) {
    AppleEvent event = {typeNull, nullptr};
    ASSERT_EQ(Platform::MakeAppleEvent(MakeFourCharCode("aevt"), MakeFourCharCode("odoc"), &event), noErr);
    AEDescList files = {typeNull, nullptr};
    ASSERT_EQ(AECreateList(nullptr, 0, false, &files), noErr);
    for (const std::string path : {"/home/u/a.quarnMirror", "/home/u/b c", ""})
        ASSERT_EQ(AEPutPtr(&files, 0, typeUTF8Text, path.data(), Size(path.size())), noErr);
    ASSERT_EQ(AEPutKeyDesc(&event, keyDirectObject, &files), noErr);
    AEDisposeDesc(&files);
    const SInt32 number = -5;
    ASSERT_EQ(AEPutKeyPtr(&event, MakeFourCharCode("numb"), typeSInt32, &number, sizeof number), noErr);
    AEDesc none = {typeNull, nullptr};
    ASSERT_EQ(AEPutKeyDesc(&event, MakeFourCharCode("none"), &none), noErr);

    std::string bytes;
    ASSERT_EQ(Platform::FlattenDesc(&event, &bytes), noErr);
    AppleEvent copy = {typeNull, nullptr};
    ASSERT_EQ(Platform::UnflattenDesc(bytes.data(), Size(bytes.size()), &copy), noErr);
    std::string again;
    ASSERT_EQ(Platform::FlattenDesc(&copy, &again), noErr);
    EXPECT_EQ(again, bytes);
    OSType id = 0;
    ASSERT_EQ(Platform::GetAppleEventCode(&copy, keyEventIDAttr, &id), noErr);
    EXPECT_EQ(Type(id), "'odoc'");
    AEDesc list = {typeNull, nullptr};
    ASSERT_EQ(AEGetKeyDesc(&copy, keyDirectObject, typeAEList, &list), noErr);
    long count = 0;
    ASSERT_EQ(AECountItems(&list, &count), noErr);
    EXPECT_EQ(count, 3);
    AEDesc second = {typeNull, nullptr};
    ASSERT_EQ(AEGetNthDesc(&list, 2, typeUTF8Text, nullptr, &second), noErr);
    EXPECT_EQ(Data(second), "/home/u/b c");
    AEDisposeDesc(&second);
    AEDisposeDesc(&list);

    // Every cut of the bytes is refused, and leaves nothing behind.
    const long live = Platform::LiveAEDescCount();
    for (size_t size = 0; size < bytes.size(); ++size) {
        AEDesc cut = {typeNull, nullptr};
        EXPECT_EQ(Platform::UnflattenDesc(bytes.data(), Size(size), &cut), errAECorruptData) << size;
        EXPECT_EQ(cut.descriptorType, typeNull);
    }
    EXPECT_EQ(Platform::LiveAEDescCount(), live);
    // Nesting deeper than the limit is refused.
    std::string deep;
    for (int level = 0; level <= Platform::kMaxFlattenedDepth + 1; ++level)
        deep += std::string("list", 4) + std::string("\0\0\0\1", 4);
    deep += std::string("null", 4);
    AEDesc nested = {typeNull, nullptr};
    EXPECT_EQ(Platform::UnflattenDesc(deep.data(), Size(deep.size()), &nested), errAECorruptData);
    AEDisposeDesc(&copy);
    AEDisposeDesc(&event);
}

} // namespace
