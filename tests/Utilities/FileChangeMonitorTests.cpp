/*
 * Tests the file monitor against real files in temporary folders. A test registers a file with a
 * callback that counts its calls, changes the file, and runs the main loop until the count
 * arrives, since changes are noticed by a timer's poll on that loop. The cases cover saves that
 * replace the file, moves, double registration, and callbacks that start or stop monitoring
 * themselves. Where a callback must not run, a second watch on the same file shows that the change
 * was delivered before the first count is checked.
 */
#include "Utilities/KQueueController.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/RunLoop.h"
#include "Utilities/Exceptions64.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Each test process has its own controller; its timer is on the main loop, which the test runs.
class FileChangeMonitor : public testing::Test {
protected:
    void SetUp() override { mFolder = TestSupport::MakeTemporaryFolder("monitor"); }

    std::string MakeFile(const std::string& name, const std::string& contents = "a line\n") {
        const std::string path = mFolder + "/" + name;
        TestSupport::WriteWholeFile(path, contents);
        return path;
    }

    // Watches the file; the count of callbacks outlives the test, should an item be left behind.
    std::shared_ptr<int> Watch(const std::string& path, std::function<void()> also = {}) {
        // The callback holds its own reference to the counter, so a late call on a leftover item
        // still has valid memory to write to.
        auto count = std::make_shared<int>(0);
        KQueueController::Instance()->StartMonitoring(Utilities::FileRef(path, false), [count, also] {
            ++*count;
            if (also)
                also();
        });
        return count;
    }

    // Builds a new FileRef from the path each time, so items are found by path and not by the
    // object they were registered with.
    static void Stop(const std::string& path) {
        KQueueController::Instance()->StopMonitoring(Utilities::FileRef(path, false));
    }

    // Runs the main loop until the condition holds; a second or so is expected, ten is generous.
    static bool RunUntil(const std::function<bool()>& condition) {
        return Platform::RunLoop::Main().RunUntil(condition, 10s);
    }

    static void Append(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << text;
    }

    // Expression and path are put between single quotes for the shell, so neither may contain one.
    // ASSERT_EQ leaves only this helper on failure, and the calling test goes on.
    static void SedInPlace(const std::string& expression, const std::string& path) {
        const std::string command = "sed -i '" + expression + "' '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string mFolder;
};

TEST_F(FileChangeMonitor, EverySaveByRenamingANewFileOverTheOldIsSeen) {
    const std::string path = MakeFile("edited.txt", "one\n");
    // The inode is read before the edit, so the test can show that sed really replaced the file
    // and did not write into the old one.
    const struct stat before = [&] {
        struct stat st {};
        stat(path.c_str(), &st);
        return st;
    }();
    const auto count = Watch(path);

    SedInPlace("s/one/two/", path);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_NE(after.st_ino, before.st_ino) << "sed -i is expected to save through a new file";
    ASSERT_TRUE(RunUntil([&] { return *count >= 1; }));
    // All the changes of one save fall into one poll, and call the callback once.
    EXPECT_EQ(*count, 1);

    // The first save removed the file that was originally watched, so a second count is possible
    // only if the monitor has moved on to the replacement.
    SedInPlace("s/two/three/", path);
    ASSERT_TRUE(RunUntil([&] { return *count >= 2; }));
    EXPECT_EQ(*count, 2);

    // The watch followed the new file: a plain write to it is seen as well.
    Append(path, "four\n");
    ASSERT_TRUE(RunUntil([&] { return *count >= 3; }));
    EXPECT_EQ(TestSupport::ReadWholeFile(path), "three\nfour\n");
    Stop(path);
}

// Truncation, a permission change and deletion write no new contents, yet each has to be reported
// just like a write.
TEST_F(FileChangeMonitor, EachKindOfChangeCallsTheCallbackOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& folder)> change;
    };
    const std::vector<Case> cases = {
        {"write", [](const std::string& path, const std::string&) { Append(path, "more\n"); }},
        {"truncation",
         [](const std::string& path, const std::string&) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
        {"attribute change",
         [](const std::string& path, const std::string&) { ASSERT_EQ(chmod(path.c_str(), 0600), 0); }},
        {"deletion", [](const std::string& path, const std::string&) { ASSERT_EQ(unlink(path.c_str()), 0); }},
        {"rename",
         [](const std::string& path, const std::string& folder) {
             ASSERT_EQ(std::rename(path.c_str(), (folder + "/moved.txt").c_str()), 0);
         }},
        {"renamed over",
         [](const std::string& path, const std::string& folder) {
             TestSupport::WriteWholeFile(folder + "/new.tmp", "replaced\n");
             ASSERT_EQ(std::rename((folder + "/new.tmp").c_str(), path.c_str()), 0);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Every case gets its own folder, so a file moved or left over by one cannot affect the
        // next.
        const std::string folder = TestSupport::MakeTemporaryFolder("change");
        const std::string path = folder + "/watched.txt";
        TestSupport::WriteWholeFile(path, "a line\n");
        auto count = Watch(path);
        each.change(path, folder);
        EXPECT_TRUE(RunUntil([&] { return *count >= 1; }));
        EXPECT_EQ(*count, 1);
        // After the deletion and the rename nothing is left at this path, so Stop is skipped and
        // the item stays registered. Its counter is shared with the callback and survives this.
        if (access(path.c_str(), F_OK) == 0)
            Stop(path);
    }
}

TEST_F(FileChangeMonitor, AFileMovedAwayKeepsBeingWatchedUnderItsOldPath) {
    const std::string path = MakeFile("original.txt");
    const std::string moved = mFolder + "/moved.txt";
    const auto count = Watch(path);
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(RunUntil([&] { return *count >= 1; }));

    // Writing through the new name still raises the count, which shows that the watch stays with
    // the file itself after a move.
    Append(moved, "written after the move\n");
    ASSERT_TRUE(RunUntil([&] { return *count >= 2; }));

    // Found only by the path it was registered with: the new one forgets nothing.
    Stop(moved);
    Append(moved, "again\n");
    ASSERT_TRUE(RunUntil([&] { return *count >= 3; }));
}

TEST_F(FileChangeMonitor, AFileRegisteredTwiceHasTwoItemsForgottenOneAtATime) {
    const std::string path = MakeFile("twice.txt");
    const auto first = Watch(path);
    const auto second = Watch(path);
    Append(path, "1\n");
    // Waits for both counters, as each registration has its own callback and a single write must
    // reach the two of them.
    ASSERT_TRUE(RunUntil([&] { return *first >= 1 && *second >= 1; }));
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 1);

    // The first registration goes first.
    Stop(path);
    Append(path, "2\n");
    // Waiting for the second counter proves that the poll has handled this write, so an unchanged
    // first counter means its item is gone.
    ASSERT_TRUE(RunUntil([&] { return *second >= 2; }));
    EXPECT_EQ(*first, 1);

    Stop(path);
    // Both earlier items are now forgotten. This third watch only signals that the write below has
    // been seen, after which the old counters must still read 1 and 2.
    const auto sentinel = Watch(path);
    Append(path, "3\n");
    ASSERT_TRUE(RunUntil([&] { return *sentinel >= 1; }));
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 2);
    Stop(path);
    // No item is left for this path, and one more Stop must be harmless.
    EXPECT_NO_THROW(Stop(path));
}

TEST_F(FileChangeMonitor, StoppingAFileNeverRegisteredDoesNothing) {
    const std::string watched = MakeFile("watched.txt");
    const std::string other = MakeFile("other.txt");
    const auto count = Watch(watched);
    // Stopping an unregistered path must neither throw nor take away the watch on another file,
    // which the write below confirms.
    EXPECT_NO_THROW(Stop(other));
    Append(watched, "still watched\n");
    ASSERT_TRUE(RunUntil([&] { return *count >= 1; }));
    Stop(watched);
}

TEST_F(FileChangeMonitor, CallbacksMayStopAndStartMonitoring) {
    const std::string a = MakeFile("a.txt");
    const std::string b = MakeFile("b.txt");
    const std::string c = MakeFile("c.txt");
    // Declared before the callbacks because they assign countC by reference. It stays null until
    // one of them has run, which is checked before it is read.
    std::shared_ptr<int> countA, countB, countC;
    // Whichever runs first forgets the other (closing its descriptor, whose number the new
    // item for c may take) and starts watching c, which has not changed.
    auto takeOver = [&](const std::string& other) {
        // The path is copied because the parameter ends when takeOver returns, while the callback
        // runs later. The rest is captured by reference and lives until the test ends.
        return [&, other] {
            Stop(other);
            countC = Watch(c);
        };
    };
    countA = Watch(a, takeOver(b));
    countB = Watch(b, takeOver(a));
    // Both files change before the loop runs, so one poll can find both events. The callback that
    // runs first must then keep the second from being called, giving a total of 1 and not 2.
    Append(a, "x\n");
    Append(b, "x\n");
    ASSERT_TRUE(RunUntil([&] { return *countA + *countB >= 1; }));
    // RunUntil looks after whole polls, so the poll that ran the callback is over.
    EXPECT_EQ(*countA + *countB, 1);
    ASSERT_TRUE(countC);
    EXPECT_EQ(*countC, 0);

    // The item added from inside a callback must work like any other once its file really changes.
    Append(c, "x\n");
    ASSERT_TRUE(RunUntil([&] { return *countC >= 1; }));
    // The callback that ran has already stopped the other file, so only its own is still
    // registered: a if countA is 1, otherwise b.
    Stop(*countA == 1 ? a : b);
    Stop(c);
}

TEST_F(FileChangeMonitor, ACallbackMayStopItsOwnFile) {
    const std::string path = MakeFile("self.txt");
    // The item is removed while its own callback is running, so the monitor must cope with losing
    // it in the middle of the call. The path is captured by copy for that later use.
    const auto count = Watch(path, [path] { Stop(path); });
    Append(path, "x\n");
    ASSERT_TRUE(RunUntil([&] { return *count >= 1; }));

    // Reports when the second write has been polled. The first counter staying at 1 then shows
    // that the callback really removed itself.
    const auto sentinel = Watch(path);
    Append(path, "y\n");
    ASSERT_TRUE(RunUntil([&] { return *sentinel >= 1; }));
    EXPECT_EQ(*count, 1);
    Stop(path);
}

TEST_F(FileChangeMonitor, AFileGoneBeforeRegistrationIsRefusedAndNothingIsRegistered) {
    const std::string path = MakeFile("gone.txt");
    // The reference is made while the file still exists, so the failure comes from StartMonitoring
    // and not from building the reference.
    const Utilities::FileRef file(path, false);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_THROW(KQueueController::Instance()->StartMonitoring(file, [] {}), OSError);

    // A new file of that name was never registered.
    TestSupport::WriteWholeFile(path, "new\n");
    const auto count = Watch(path);
    Stop(path);
    EXPECT_NO_THROW(Stop(path));
    EXPECT_EQ(*count, 0);
}

TEST_F(FileChangeMonitor, TheInstanceIsOneAndTheSame) {
    // Compares the addresses from two separate calls, so a controller created anew for each call
    // would fail here.
    EXPECT_EQ(KQueueController::Instance().get(), KQueueController::Instance().get());
}

} // namespace
