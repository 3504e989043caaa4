// The continuation streams over a socket pair of the test's own.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <boost/bind/bind.hpp>

#include "Transports/CFStream.h"
#include "Utilities/ErrorDescription.h"
#include "tests/Transports/StreamTestSupport.h"

using namespace StreamTest;

namespace {

// The two ends of a connected socket pair: the stream's end as read and write streams, and the
// test's end as a plain descriptor.
struct Pair {
    Pair() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        peer = ends[1];
        Platform::CreateSocketStreamPair(ends[0], &readRef, &writeRef);
        reader = std::make_unique<CFReadStream>(readRef);
        writer = std::make_unique<CFWriteStream>(writeRef);
    }
    ~Pair() {
        reader.reset();
        writer.reset();
        readRef.reset();
        writeRef.reset(); // the pair closes its socket: ShouldCloseNativeSocket stays true
        if (peer >= 0)
            close(peer);
    }
    int peer = -1;
    std::shared_ptr<Platform::SocketReadStream> readRef;
    std::shared_ptr<Platform::SocketWriteStream> writeRef;
    std::unique_ptr<CFReadStream> reader;
    std::unique_ptr<CFWriteStream> writer;
};

using Buffer = SharedBuffer<uint8_t>;
using Iterator = Buffer::const_iterator;

} // namespace

TEST(SharedBuffer, ShrinkingKeepsTheStorage) {
    Buffer buffer;
    buffer.resize(100);
    const uint8_t* storage = buffer.data();
    buffer.resize(10);
    EXPECT_EQ(buffer.size(), 10u);
    EXPECT_EQ(buffer.vector()->size(), 100u);
    const uint8_t more[] = {1, 2, 3};
    buffer.append(more, more + 3);
    buffer.erase_front(5);
    EXPECT_EQ(buffer.size(), 8u);
    EXPECT_EQ(buffer.data(), storage);
    EXPECT_EQ(buffer.end()[-1], 3);
    EXPECT_THROW(Buffer(boost::shared_ptr<Buffer::Vector>()), std::logic_error);
}

TEST(SharedBuffer, AnAppendFillsTheSpareTailThenGrowsTheVectorInOrder) {
    // Into part of the spare tail, the rest of it exactly, and past it.
    for (const size_t count : {size_t(30), size_t(90), size_t(95)}) {
        Buffer buffer;
        buffer.resize(100);
        std::fill(buffer.begin(), buffer.end(), uint8_t(0xEE));
        buffer.resize(10);
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i)
            bytes[i] = uint8_t(i + 1);
        buffer.append(bytes.begin(), bytes.end());
        ASSERT_EQ(buffer.size(), 10 + count) << count;
        EXPECT_EQ(buffer.vector()->size(), std::max<size_t>(100, 10 + count)) << count;
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 10, buffer.end()), bytes) << count;
    }
}

TEST(CFReadStream, AContinuationThatConsumesNothingGetsTheBytesAgainWithTheNext) {
    Pair pair;
    std::vector<std::pair<std::string, size_t>> deliveries; // whole buffer, offset of the new bytes
    std::function<Iterator(Buffer, Iterator)> body = [&](Buffer buffer, Iterator fresh) {
        deliveries.emplace_back(std::string(buffer.begin(), buffer.end()), size_t(fresh - buffer.begin()));
        if (deliveries.size() == 1) {
            pair.reader->Read(body);
            return buffer.begin(); // consumed nothing
        }
        return buffer.end();
    };
    pair.reader->Read(body);
    ASSERT_EQ(write(pair.peer, "abc", 3), 3);
    ASSERT_TRUE(RunUntil([&] { return deliveries.size() == 1; }));
    ASSERT_EQ(write(pair.peer, "de", 2), 2);
    ASSERT_TRUE(RunUntil([&] { return deliveries.size() == 2; }));
    EXPECT_EQ(deliveries[0], std::make_pair(std::string("abc"), size_t(0)));
    EXPECT_EQ(deliveries[1], std::make_pair(std::string("abcde"), size_t(3)));

    // The end reaches a pending continuation as an iterator at the buffer's end.
    bool ended = false;
    pair.reader->Read([&](Buffer buffer, Iterator fresh) {
        ended = fresh == buffer.end();
        return buffer.end();
    });
    shutdown(pair.peer, SHUT_WR);
    ASSERT_TRUE(RunUntil([&] { return ended; }));
}

TEST(CFWriteStream, WritesPieceByPieceOneAtATimeAndClosesOnAnEmptyBuffer) {
    Pair pair;
    bool opened = false;
    pair.writer->Open([&] { opened = true; });
    ASSERT_TRUE(RunUntil([&] { return opened; }));

    // More than the socket takes at once: the rest goes piece by piece as the peer reads.
    Buffer buffer;
    const std::vector<uint8_t> bytes = Pattern(size_t(8) << 20);
    buffer.append(bytes.begin(), bytes.end());
    std::vector<uint8_t> received(bytes.size());
    ssize_t got = 0;
    std::thread reader([&] { got = recv(pair.peer, received.data(), received.size(), MSG_WAITALL); });
    bool wrote = false;
    pair.writer->Write(buffer, [&] { wrote = true; });
    // One WriteSome at a time.
    Buffer other;
    other.append(bytes.begin(), bytes.begin() + 10);
    EXPECT_THROW(pair.writer->WriteSome(other, other.begin(), [](Buffer, Iterator) {}), std::logic_error);
    const bool done = RunUntil([&] { return wrote; });
    if (!done)
        shutdown(pair.peer, SHUT_RDWR); // the reader gives up too
    reader.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(got, ssize_t(bytes.size()));
    EXPECT_TRUE(received == bytes);

    bool closed = false;
    Buffer empty;
    pair.writer->WriteSome(empty, empty.begin(), [&](Buffer written, Iterator at) {
        closed = written.empty() && at == written.end();
    });
    ASSERT_TRUE(RunUntil([&] { return closed; }));
    EXPECT_EQ(pair.writeRef->GetStatus(), Platform::StreamStatus::Closed);
}

// The open stream is writable, and writes the socket takes whole leave it so, so that one command
// goes after another without a pass of the loop; a write the socket takes only in part leaves it
// waiting for the can-accept-bytes event, which comes once the peer has read.
TEST(CFWriteStream, AWriteTakenWholeLeavesItWritableAndOneTakenInPartWaitsForRoom) {
    Pair pair;
    bool opened = false;
    pair.writer->Open([&] { opened = true; });
    ASSERT_TRUE(RunUntil([&] { return opened; }));
    const std::string commands[] = {"MDTM a\r\n", "SIZE a\r\n", "PASV\r\n"};
    std::string sent;
    for (const std::string& command : commands) {
        EXPECT_EQ(
            pair.writer->WriteNow(reinterpret_cast<const uint8_t*>(command.data()), long(command.size())),
            long(command.size()))
            << command;
        sent += command;
    }
    std::string received(sent.size(), '\0');
    ASSERT_EQ(recv(pair.peer, &received[0], received.size(), MSG_WAITALL), ssize_t(sent.size()));
    EXPECT_EQ(received, sent);

    // Filled: the write that takes less is the last until the peer reads.
    const std::vector<uint8_t> block = Pattern(1 << 16);
    size_t written = 0;
    for (long n = long(block.size()); n == long(block.size());) {
        n = pair.writer->WriteNow(block.data(), long(block.size()));
        written += size_t(n);
    }
    EXPECT_EQ(pair.writer->WriteNow(block.data(), 1), 0);
    std::vector<uint8_t> drained(written);
    ASSERT_EQ(recv(pair.peer, drained.data(), drained.size(), MSG_WAITALL), ssize_t(written));
    long more = 0;
    ASSERT_TRUE(RunUntil([&] { return (more = pair.writer->WriteNow(block.data(), 1)) == 1; }));
}

TEST(CFStreams, SetPropertyRunsItsContinuationAtOnceOrRefuses) {
    Pair pair;
    int ran = 0;
    EXPECT_TRUE(pair.reader->SetProperty(Platform::StreamProperty::ShouldCloseNativeSocket, kCFBooleanTrue,
                                         [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(pair.writer->SetProperty(Platform::StreamProperty::SocketNativeHandle, kCFBooleanTrue,
                                          [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

TEST(ScopedValue, PutsThePreviousValueBack) {
    bool flag = false;
    {
        ScopedValue<bool> scope(flag, true);
        EXPECT_TRUE(flag);
    }
    EXPECT_FALSE(flag);
}

TEST(CFWriteStream, AWriteErrorReachesTheHandlerCurrentAtTheOpen) {
    Pair pair;
    DomainError handled;
    const ErrorHandler handler([&] { handled = DomainErrorFromCurrentException(); });
    bool opened = false;
    {
        ScopedCurrentErrorHandler current(handler);
        pair.writer->Open([&] { opened = true; });
    }
    // Open and writable, then the peer goes: the next write fails.
    ASSERT_TRUE(RunUntil([&] { return opened && pair.writeRef->CanAcceptBytes(); }));
    Settle();
    close(pair.peer);
    pair.peer = -1;
    Buffer buffer;
    const std::vector<uint8_t> bytes = Pattern(100);
    buffer.append(bytes.begin(), bytes.end());
    pair.writer->WriteSome(buffer, buffer.begin(), [](Buffer, Iterator) {});
    ASSERT_TRUE(RunUntil([&] { return handled.GetCode() != 0; }));
    EXPECT_EQ(handled, DomainError::POSIX(EPIPE));
}
