// The syncer's flushes on the disk itself: what was handed over leaves nothing unwritten in the
// page cache, and data that was not handed over is left for the system to write when it will.
// The page cache's counts come from cachestat (Linux 6.5).
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/FileDescriptor.h"
#include "Platform/FileSyncer.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr long kCachestat = 451;

struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length; // 0: to the end
};

struct Cachestat {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};

// The file's pages that still wait for the disk (dirty or being written); -1 where the system
// cannot tell.
long long UnwrittenPages(int fd) {
    CachestatRange range{0, 0};
    Cachestat counts{};
    if (syscall(kCachestat, fd, &range, &counts, 0) != 0)
        return -1;
    return (long long)(counts.dirty + counts.writeback);
}

// A new file of the folder with the bytes, open for reading and writing.
Platform::FileDescriptor WrittenFile(const std::string& path, size_t size, unsigned seed) {
    Platform::FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_TRUE(fd.Valid()) << path;
    const std::string bytes = TestSupport::RandomBytes(size, seed);
    EXPECT_EQ(write(fd.Get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    return fd;
}

Platform::FileDescriptor Duplicate(const Platform::FileDescriptor& fd) {
    return Platform::FileDescriptor(fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
}

bool CachestatWorks(std::string* why) {
    const std::string folder = TestSupport::MakeTemporaryFolder("syncer-probe");
    const Platform::FileDescriptor probe = WrittenFile(folder + "/probe", 4096, 1);
    if (UnwrittenPages(probe.Get()) >= 0)
        return true;
    *why = "cachestat is not there (" + std::to_string(errno) + "): the page cache cannot be read";
    return false;
}

TEST(FileSyncer, WhatIsHandedOverIsWrittenWhenItsTicketAnswers) {
    std::string why;
    if (!CachestatWorks(&why))
        GTEST_SKIP() << why;
    struct Case {
        const char* label;
        int files;
        size_t size;
        bool folder; // the folder handed over after its files
    };
    const Case cases[] = {
        {"one file", 1, 256 << 10, false},
        {"a batch of files and their folder", 24, 16 << 10, true},
        {"empty files", 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = TestSupport::MakeTemporaryFolder("syncer");
        Platform::FileSyncer syncer;
        std::vector<Platform::FileDescriptor> kept;
        std::vector<Platform::FileSyncer::Ticket> tickets;
        for (int i = 0; i < c.files; ++i) {
            Platform::FileDescriptor fd =
                WrittenFile(folder + "/file " + std::to_string(i), c.size, unsigned(i));
            kept.push_back(Duplicate(fd));
            tickets.push_back(syncer.Submit(std::move(fd), false));
        }
        for (const Platform::FileSyncer::Ticket ticket : tickets)
            EXPECT_EQ(syncer.Wait(ticket), 0);
        for (const Platform::FileDescriptor& fd : kept)
            EXPECT_EQ(UnwrittenPages(fd.Get()), 0);
        if (c.folder) {
            Platform::FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(fd.Valid());
            EXPECT_EQ(syncer.Wait(syncer.Submit(std::move(fd), true)), 0);
        }
        // Answered once, then forgotten.
        EXPECT_FALSE(syncer.Take(tickets.front()));
    }
}

TEST(FileSyncer, AnInvalidDescriptorAnswersBadDescriptor) {
    Platform::FileSyncer syncer;
    EXPECT_EQ(syncer.Wait(syncer.Submit(Platform::FileDescriptor(), false)), EBADF);
    EXPECT_EQ(syncer.Wait(syncer.Submit(Platform::FileDescriptor(), true)), EBADF);
}

TEST(FileSyncer, DataThatWasNotHandedOverIsNotWrittenWithIt) {
    std::string why;
    if (!CachestatWorks(&why))
        GTEST_SKIP() << why;
    // Other programs on the machine (other tests among them) may flush the whole volume at any
    // moment, which writes the other file too: it is enough that it was left unwritten once in a
    // few tries. A flush of the whole volume writes it every time.
    bool leftUnwritten = false;
    for (int attempt = 0; attempt < 16 && !leftUnwritten; ++attempt) {
        const std::string folder = TestSupport::MakeTemporaryFolder("syncer-other");
        Platform::FileSyncer syncer;
        const Platform::FileDescriptor other = WrittenFile(folder + "/not handed over", 1 << 20, 7);
        Platform::FileDescriptor handed = WrittenFile(folder + "/handed over", 64 << 10, 8);
        const Platform::FileDescriptor kept = Duplicate(handed);
        EXPECT_EQ(syncer.Wait(syncer.Submit(std::move(handed), false)), 0);
        EXPECT_EQ(UnwrittenPages(kept.Get()), 0);
        leftUnwritten = UnwrittenPages(other.Get()) > 0;
    }
    EXPECT_TRUE(leftUnwritten) << "the flush of one file wrote another file's data too";
}

} // namespace
