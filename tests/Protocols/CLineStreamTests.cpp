// The control connection's line stream over a stream whose arrivals the test lays out, and the
// host-and-port texts.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Protocols/CLineStream.h"
#include "Protocols/HostAndPort.h"
#include "Utilities/IProtocol.h"

namespace {

// Hands out the bytes given to Arrive, at most one arrival per Read, and keeps what is written.
class ArrivalStream : public CStream {
public:
    void Arrive(const std::string& bytes) { mArrivals.push_back(bytes); }
    // The length goes in as the room in the buffer and comes out as the bytes copied. An arrival
    // larger than the room stays at the front with its rest: 3000 bytes read with room for 2048
    // leave 952 for the next call.
    DomainError Read(void* buffer, long* length) override {
        ++reads;
        // Zero bytes without an error means nothing has come yet, not the end of the stream.
        if (mArrivals.empty()) {
            *length = 0;
            return kNoError;
        }
        std::string& next = mArrivals.front();
        const long count = std::min<long>(*length, long(next.size()));
        next.copy(static_cast<char*>(buffer), size_t(count));
        next.erase(0, size_t(count));
        // One read never joins two arrivals, which lets a test decide exactly where a line is
        // split.
        if (next.empty())
            mArrivals.pop_front();
        *length = count;
        return kNoError;
    }
    // Each call becomes one entry, so the tests can see which lines went out together as well as
    // what was sent.
    DomainError Write(const void* data, long length, bool flag) override {
        writes.emplace_back(static_cast<const char*>(data), size_t(length));
        flags.push_back(flag);
        return kNoError;
    }
    uint32_t WriteBufferSize() override { return 0; }
    // Deletes itself, so the object has to come from new and be disposed of once.
    void Dispose() override { delete this; }

    int reads = 0;
    std::vector<std::string> writes;
    std::vector<bool> flags;

private:
    std::deque<std::string> mArrivals;
};

// The constructor hands its own address to Init, and Ready casts it back to count the wake-ups.
// The object must therefore stay where it is while the line stream lives, and must not be copied,
// since the destructor of each copy would dispose of the same line stream.
struct LineStreamOwner {
    LineStreamOwner()
        : stream(new ArrivalStream), lines((new CLineStream(stream))->Init(&Ready, nullptr, this)) {}
    ~LineStreamOwner() { lines->Dispose(); }
    static void Ready(CStream*, void* refCon) { ++static_cast<LineStreamOwner*>(refCon)->ready; }

    // One Getline into a buffer of length bytes: the text, or "<code>" for a result without one.
    std::string Next(int length = 4096) {
        // Filled with '#' and not with zeros, so the terminator that ends the text has to come
        // from Getline.
        std::vector<char> line(size_t(length), '#');
        const DomainError result = lines->Getline(line.data(), length);
        if (result == kNoError)
            return line.data();
        // A cut line still carries text, and the prefix tells it from a whole line in the expected
        // results.
        if (result == kLineCutError)
            return "cut:" + std::string(line.data());
        return "<" + std::to_string(result.GetCode()) + ">";
    }

    // Has to stay declared before lines: members are initialised in the order of declaration, and
    // the initialiser of lines uses this pointer.
    ArrivalStream* stream;
    CLineStream* lines;
    int ready = 0;
};

} // namespace

TEST(CLineStream, LinesAsTheyArrive) {
    const std::string longLine(100, 'x');
    // 3002 bytes in all. The split case below delivers 2048, then 500, then the last 454 with the
    // next line behind them: the first call returns the cut text, the second only drops bytes, and
    // the third drops up to the line end and returns "next".
    const std::string overlong = std::string(3000, 'y') + "\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> arrivals; // one per call; "" for a call with nothing new
        int length;
        std::vector<std::string> results;
    } cases[] = {
        {"a CR at the end waits for its LF", {"abc\r", "\n"}, 4096, {"<-20000>", "abc"}},
        {"CR LF and LF alone end the same line", {"abc\r\nabc\n"}, 4096, {"abc", "abc", "<-20000>"}},
        {"a CR inside a line is text", {"a\rb\r\n"}, 4096, {"a\rb"}},
        {"an empty line", {"\r\n"}, 4096, {""}},
        {"a line longer than the caller's buffer",
         {longLine + "\r\nnext\r\n"},
         50,
         {"cut:" + longLine.substr(0, 49), "next"}},
        {"a line split over three arrivals",
         {"23", "0 Do", "ne\r\n"},
         4096,
         {"<-20000>", "<-20000>", "230 Done"}},
        // Longer than the line buffer itself: cut to the buffer, the rest dropped as it comes.
        {"a line longer than the line buffer",
         {overlong.substr(0, 2048), overlong.substr(2048, 500), overlong.substr(2548) + "next\r\n"},
         4096,
         {"cut:" + std::string(2048, 'y'), "<-20000>", "next"}},
        {"an overlong line cut to the caller's buffer",
         {overlong + "z\n"},
         10,
         {"cut:yyyyyyyyy", "z", "<-20000>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineStreamOwner owner;
        std::vector<std::string> results;
        // The number of expected results sets the number of calls. An arrival is added just before
        // the call of the same index, and calls past the last arrival work on what is already
        // buffered.
        for (size_t call = 0; call < c.results.size(); ++call) {
            if (call < c.arrivals.size() && !c.arrivals[call].empty())
                owner.stream->Arrive(c.arrivals[call]);
            results.push_back(owner.Next(c.length));
        }
        EXPECT_EQ(results, c.results);
    }
}

TEST(CLineStream, TwoLinesInOneReadWakeTheOwnerForTheSecond) {
    LineStreamOwner owner;
    owner.stream->Arrive("220-first\r\n220 second\r\n");
    EXPECT_EQ(owner.Next(), "220-first");
    // The second line came with the first read, so no further arrival would announce it. The line
    // stream has to wake its owner itself, or the line would sit in the buffer unnoticed.
    EXPECT_EQ(owner.ready, 1);
    const int reads = owner.stream->reads;
    EXPECT_EQ(owner.Next(), "220 second");
    // The unchanged read count shows that the second line came from the buffer.
    EXPECT_EQ(owner.stream->reads, reads);
    EXPECT_EQ(owner.ready, 1); // nothing more is buffered
}

TEST(CLineStream, PutlineSendsTheLineAndCRLFInOneWrite) {
    LineStreamOwner owner;
    // Makes a command of 306 bytes with its CR LF, which still has to leave in a single write.
    const std::string longName(300, 'n');
    EXPECT_EQ(owner.lines->Putline("NOOP"), kNoError);
    EXPECT_EQ(owner.lines->Putline(("CWD " + longName).c_str()), kNoError);
    EXPECT_EQ(owner.stream->writes, (std::vector<std::string>{"NOOP\r\n", "CWD " + longName + "\r\n"}));
    EXPECT_EQ(owner.stream->flags, (std::vector<bool>{true, true}));
}

// Lines held go out together, in their order, in one write when they are sent; a line after that
// goes at once again, and a release of the connection drops lines held and never sent.
TEST(CLineStream, HeldLinesGoInOneWrite) {
    LineStreamOwner owner;
    // Sending with nothing held succeeds and writes nothing, as the empty list of writes further
    // down confirms.
    EXPECT_EQ(owner.lines->SendHeldLines(), kNoError);
    owner.lines->HoldLines();
    EXPECT_EQ(owner.lines->Putline("MDTM a b"), kNoError);
    EXPECT_EQ(owner.lines->Putline("SIZE a b"), kNoError);
    EXPECT_EQ(owner.lines->Putline("PASV"), kNoError);
    EXPECT_TRUE(owner.stream->writes.empty());
    EXPECT_EQ(owner.lines->SendHeldLines(), kNoError);
    // The first send ended the hold and emptied it, so this one adds no write, and the RETR after
    // it goes out at once.
    EXPECT_EQ(owner.lines->SendHeldLines(), kNoError);
    EXPECT_EQ(owner.lines->Putline("RETR a b"), kNoError);
    EXPECT_EQ(owner.stream->writes,
              (std::vector<std::string>{"MDTM a b\r\nSIZE a b\r\nPASV\r\n", "RETR a b\r\n"}));
    EXPECT_EQ(owner.stream->flags, (std::vector<bool>{true, true}));

    owner.lines->HoldLines();
    EXPECT_EQ(owner.lines->Putline("NOOP"), kNoError);
    // Drops the NOOP and ends the hold as well. QUIT is therefore written directly, as the third
    // write after the joined lines and RETR.
    owner.lines->Release();
    EXPECT_EQ(owner.lines->SendHeldLines(), kNoError);
    EXPECT_EQ(owner.lines->Putline("QUIT"), kNoError);
    EXPECT_EQ(owner.stream->writes.back(), "QUIT\r\n");
    EXPECT_EQ(owner.stream->writes.size(), 3u);
}

TEST(HostAndPort, TextsUsersType) {
    // A colon or a space separates host and port, and text around the digits is skipped, so "port
    // 1080x" gives 1080. A port that is empty or above 65535 becomes 0 but still counts as given.
    // Without a separator the FTP default 21 applies and is not counted as given. The joined text
    // leaves the default port out.
    struct Case {
        const char* text;
        const char* host;
        UInt16 port;
        bool given;
        const char* hostPort;
    } cases[] = {
        {"ftp.example.org:2121", "ftp.example.org", 2121, true, "ftp.example.org:2121"},
        {"ftp.example.org 21", "ftp.example.org", 21, true, "ftp.example.org"},
        {"ftp.example.org", "ftp.example.org", 21, false, "ftp.example.org"},
        {"ftp.example.org:", "ftp.example.org", 0, true, "ftp.example.org:0"},
        {"gate:port 1080x", "gate", 1080, true, "gate:1080"},
        {"gate:99999", "gate", 0, true, "gate:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HostAndPort value(IProtocol::FTP, c.text);
        EXPECT_EQ(value.Host(), c.host);
        EXPECT_EQ(value.Port(), c.port);
        EXPECT_EQ(value.PortGiven(), c.given);
        EXPECT_EQ(value.HostPort(), c.hostPort);
    }
    // A port passed as a number counts as given even when it is the protocol's default, but the
    // joined text still leaves it out.
    const HostAndPort given(IProtocol::SFTP, "host", 22);
    EXPECT_TRUE(given.PortGiven());
    EXPECT_EQ(given.HostPort(), "host");
}
