#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/OperationQueue.h"
#include "Protocols/mem_buff.h"
#include "Utilities/BacktraceLog.h"
#include "tests/Utilities/TraceFileReading.h"

namespace {

std::string Unread(const mem_buff& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data + buffer.offset), buffer.count());
}

// The conditions of the assertions that action reported. The trace files of an earlier test still
// being written are waited for first: one that appeared during the action would count as its own.
std::vector<std::string> ReportedBy(const std::function<void()>& action) {
    const std::string folder = QuarnLogFileManager::DefaultLogsDirectory();
    BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();
    const auto before = TraceFileReading::TraceFiles(folder);
    action();
    BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();
    std::vector<std::string> conditions;
    const std::regex assertion("^Explanation: +Assertion \\((.*)\\) failed in .*");
    for (auto& lines : TraceFileReading::ReadTraceFiles(folder, before))
        for (auto& line : lines) {
            std::smatch match;
            if (std::regex_match(line, match, assertion))
                conditions.push_back(match[1]);
        }
    return conditions;
}

TEST(MemBuffTest, WritesInNetworkOrder) {
    struct Case {
        const char* name;
        std::function<void(mem_buff&)> write;
        std::string bytes;
    };
    const Case cases[] = {
        {"putnet32 1", [](mem_buff& b) { b.putnet32(1); }, std::string("\0\0\0\1", 4)},
        {"putnet32 -2", [](mem_buff& b) { b.putnet32(-2); }, "\xFF\xFF\xFF\xFE"},
        {"putnet64 2^32", [](mem_buff& b) { b.putnet64(UInt64(1) << 32); },
         std::string("\0\0\0\1\0\0\0\0", 8)},
        {"putnet64", [](mem_buff& b) { b.putnet64(0x0123456789ABCDEFull); },
         "\x01\x23\x45\x67\x89\xAB\xCD\xEF"},
        {"putstring empty", [](mem_buff& b) { b.putstring(""); }, std::string(4, '\0')},
        {"putstring", [](mem_buff& b) { b.putstring("ab"); }, std::string("\0\0\0\2ab", 6)},
        {"putbyte", [](mem_buff& b) { b.putbyte(0x1FE); }, "\xFE"},
        {"putbytes", [](mem_buff& b) { b.putbytes("xyz", 3); }, "xyz"},
    };
    for (const Case& c : cases) {
        mem_buff buffer;
        c.write(buffer);
        EXPECT_EQ(Unread(buffer), c.bytes) << c.name;
    }
}

TEST(MemBuffTest, ReadsWhatWasWritten) {
    mem_buff buffer;
    buffer.putbyte(7);
    buffer.putnet32(-2);
    buffer.putnet64(0xFEDCBA9876543210ull);
    buffer.putstring("hello");
    buffer.putstring("world");
    buffer.putbytes("tail", 4);
    EXPECT_EQ(buffer.getbyte(), 7);
    int peeked = 0;
    ASSERT_TRUE(buffer.peeknet32(&peeked));
    EXPECT_EQ(peeked, -2);
    EXPECT_EQ(buffer.getnet32(), -2);
    EXPECT_EQ(static_cast<UInt64>(buffer.getnet64()), 0xFEDCBA9876543210ull);
    int length = -1;
    char* text = buffer.getstring(&length);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(length, 5);
    std::free(text);
    EXPECT_EQ(buffer.getstdstring(), "world");
    char tail[8] = {};
    length = sizeof tail;
    buffer.getbytes(tail, &length);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(tail, "tail");
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_FALSE(buffer.peeknet32(&peeked));
}

TEST(MemBuffTest, RoomIsMadeByMovingTheUnreadBytesOrByGrowing) {
    const std::string unread(96, 'u');
    auto fullWith4000Consumed = [&unread](mem_buff& buffer) {
        buffer.putbytes(std::string(4000, 'c').data(), 4000);
        buffer.putbytes(unread.data(), 96);
        buffer.skipbytes(4000);
        ASSERT_EQ(buffer.alloc, 4096);
        ASSERT_EQ(buffer.end, 4096);
    };
    {
        mem_buff buffer;
        fullWith4000Consumed(buffer);
        buffer.allocate(100);
        EXPECT_EQ(buffer.alloc, 4096);
        EXPECT_EQ(buffer.offset, 0u);
        EXPECT_EQ(buffer.end, 96);
        EXPECT_EQ(Unread(buffer), unread);
    }
    {
        mem_buff buffer;
        fullWith4000Consumed(buffer);
        buffer.allocate(4001);
        EXPECT_EQ(buffer.alloc, 8192);
        EXPECT_EQ(buffer.offset, 4000u);
        EXPECT_EQ(Unread(buffer), unread);
    }
    {
        mem_buff buffer;
        buffer.allocate(10000);
        EXPECT_EQ(buffer.alloc, 4096 + 10000);
    }
    // A reader that keeps up with its writer never grows the block.
    mem_buff buffer;
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 100; ++i) {
        buffer.putbytes(chunk.data(), 1000);
        buffer.skipbytes(1000);
    }
    EXPECT_EQ(buffer.alloc, 4096);
}

TEST(MemBuffTest, MarksBoundThePacketBeingRead) {
    mem_buff buffer;
    buffer.putbytes("0123456789AB", 12);
    buffer.setmark(9);
    buffer.getbyte();
    EXPECT_EQ(buffer.getmark(), 8);
    buffer.skiptomark();
    EXPECT_EQ(buffer.offset, 9u);
    EXPECT_EQ(buffer.getmark(), 0);
    buffer.rewind(4);
    EXPECT_EQ(buffer.offset, 5u);
    EXPECT_EQ(buffer.getmark(), 4);
    buffer.skipbytes(6);
    EXPECT_EQ(buffer.getmark(), 0);
    buffer.clear();
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_EQ(buffer.offset, 0u);
}

// Lengths that a server's packet claims never move a read outside the unread bytes.
TEST(MemBuffTest, HostileLengthsStayInsideTheUnreadBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::function<void(mem_buff&)> read;
        struct {
            int offset, count, mark;
        } after;
        std::vector<std::string> reported;
    };
    const std::string length1000("\0\0\x03\xE8", 4);
    const std::string length4G("\xFF\xFF\xFF\xFF", 4);
    const std::string length2G("\x80\0\0\0", 4);
    const std::string ten(10, 't');
    const Case cases[] = {
        {"getnet32 of two bytes",
         "\x12\x34",
         [](mem_buff& b) { EXPECT_EQ(b.getnet32(), 0x12340000); },
         {2, 0, 0},
         {"len == 4"}},
        {"getbyte of nothing", "", [](mem_buff& b) { EXPECT_EQ(b.getbyte(), 0); }, {0, 0, 0}, {"len == 1"}},
        {"getstring longer than the packet",
         length1000 + ten,
         [&ten](mem_buff& b) {
             int length = -1;
             char* text = b.getstring(&length);
             EXPECT_EQ(std::string(text), ten);
             EXPECT_EQ(length, 10);
             std::free(text);
         },
         {14, 0, 0},
         {"got == count"}},
        {"getstdstring of a 4 GB length",
         length4G + "abc",
         [](mem_buff& b) { EXPECT_EQ(b.getstdstring(), "abc"); },
         {7, 0, 0},
         {"got == count"}},
        {"getbytes beyond the packet",
         ten,
         [](mem_buff& b) {
             char out[50];
             int length = sizeof out;
             b.getbytes(out, &length);
             EXPECT_EQ(length, 10);
         },
         {10, 0, 0},
         {}},
        {"skipstring of 1000 over 10 bytes",
         length1000 + ten,
         [](mem_buff& b) {
             b.setmark(14);
             b.skipstring();
         },
         {14, 0, 0},
         {}},
        {"skipstring of a negative length",
         length2G + ten,
         [](mem_buff& b) { b.skipstring(); },
         {4, 10, 0},
         {"count >= 0"}},
        {"a mark beyond the bytes",
         ten,
         [](mem_buff& b) {
             b.setmark(1000);
             b.skiptomark();
         },
         {10, 0, 0},
         {"offset <= end"}},
        {"a negative mark", ten, [](mem_buff& b) { b.setmark(-5); }, {0, 10, 0}, {"n >= 0"}},
        {"rewind beyond the start",
         ten,
         [](mem_buff& b) {
             b.skipbytes(3);
             b.rewind(5);
         },
         {0, 10, 3},
         {"offset >= count"}},
    };
    for (const Case& c : cases) {
        mem_buff buffer;
        buffer.putbytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(ReportedBy([&] { c.read(buffer); }), c.reported) << c.name;
        EXPECT_EQ(buffer.offset, static_cast<UInt32>(c.after.offset)) << c.name;
        EXPECT_EQ(buffer.count(), c.after.count) << c.name;
        EXPECT_EQ(buffer.getmark(), c.after.mark) << c.name;
    }
}

} // namespace
