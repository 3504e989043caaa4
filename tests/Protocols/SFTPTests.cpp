// The SFTP engine against OpenSSH's sshd, started by the tests' own fixture, and its ssh command
// line and environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/ApplicationBundle.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/SFTPErrors.h"
#include "Protocols/StepMachine.h"
#include "Protocols/sftpobj.h"
#include "Transports/SOCKSSettings.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/Transcript.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/SSHServer.h"
#include "tests/Protocols/StoreCalls.h"
#include "tests/Protocols/TreeTransfers.h"
#include "tests/Transports/DanteServer.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::RandomBytes;

bool gWoken = false;

void Ready(GFTP*, long) {
    gWoken = true;
}
void At(GFTP*, UInt32, long) {}
void Waiting(GFTP*, long) {}

constexpr DomainError kTimedOut{2, -99999};

// Runs the loop a tenth of a second at a time until the condition holds, or a minute has passed:
// for a server's own state, which no event of this process announces. Whether it held.
bool RunUntilTheServerShows(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Platform::RunLoop::Current().RunUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    return true;
}

// Drives an engine as the session engine does: each operation called again whenever it wakes.
class SFTPDriverTest : public testing::Test {
protected:
    void SetUp() override {
        SetChildDiedHandler([](int pid) { CTask::ChildEnded(pid); });
        InstallChildDiedSignalHandler();
        UseBundleWithSSHAuxiliaries();
        sftp.set_callbacks(Ready, At, Waiting, 1);
    }
    void TearDown() override {
        sftp.ftp_close();
        SetChildDiedHandler(nullptr);
    }

    // Calls the operation again whenever the engine wakes, until it is no longer pending.
    template <class Operation> DomainError Drive(Operation operation) {
        for (;;) {
            gWoken = false;
            const DomainError result = operation();
            if (!result.IsPending())
                return result;
            if (!Platform::RunLoop::Current().RunUntil([] { return gWoken; }, std::chrono::seconds(60)))
                return kTimedOut;
        }
    }

    DomainError Open() {
        char password[1] = "";
        return Drive([&] {
            return sftp.ftp_open("127.0.0.1", mPort, mUser.c_str(), password, LegacyAuthMethod::None, true,
                                 true);
        });
    }

    // Each delivered piece goes to sink.
    // next: the file retrieved after it, as a walk tells it.
    DomainError RetrieveTo(const char* path, const std::function<void(const char*, size_t)>& sink,
                           SInt64 room = 262144, SInt64* size = nullptr, SInt64 offset = 0,
                           const char* next = nullptr) {
        return RetrieveAhead(path, sink, next ? std::vector<std::string>{next} : std::vector<std::string>(),
                             room, size, offset);
    }

    // next: the files retrieved after it, as a walk tells them.
    DomainError RetrieveAhead(const char* path, const std::function<void(const char*, size_t)>& sink,
                              const std::vector<std::string>& next, SInt64 room = 262144,
                              SInt64* size = nullptr, SInt64 offset = 0) {
        std::string buffer(size_t(room), '\0');
        RetrieveRequest request;
        request.path = path;
        request.buffer = &buffer[0];
        request.room = room;
        request.offset = offset;
        request.next_paths = next;
        // Kept over the calls, as the engine leaves them.
        RetrieveResult told;
        told.size = 0;
        told.modtime = 0;
        return Drive([&] {
            const DomainError step = sftp.ftp_retrieve(request, &told);
            const SInt64 count = told.count;
            sink(buffer.data(), size_t(count));
            if (count > 0)
                mDeliveries.push_back(count);
            if (told.size && size)
                *size = told.size;
            if (told.modtime)
                mRetrievedModtime = told.modtime;
            return step;
        });
    }

    // What a walk's retrieval of one file gave.
    struct Fetched {
        std::string bytes;
        SInt64 modtime = 0;
        DomainError result;
        std::string replyText; // after a failure
    };
    // The files retrieved one after another, as a walk does, each told those after it: the first
    // count of them.
    std::vector<Fetched> RetrieveWalk(const std::vector<std::string>& files, size_t count = SIZE_MAX) {
        std::vector<Fetched> fetched;
        for (size_t i = 0; i < files.size() && i < count; ++i) {
            const auto next = files.begin() + long(i) + 1;
            const std::vector<std::string> following(
                next, next + long(std::min(files.size() - i - 1, size_t(kRetrieveNextPathsMax))));
            Fetched file;
            mRetrievedModtime = 0;
            file.result = RetrieveAhead(
                files[i].c_str(), [&](const char* bytes, size_t n) { file.bytes.append(bytes, n); },
                following);
            file.modtime = mRetrievedModtime;
            if (file.result)
                file.replyText = sftp.ftp_reply_text();
            fetched.push_back(file);
        }
        return fetched;
    }

    DomainError Retrieve(const char* path, std::string& out, SInt64 room = 262144, SInt64* size = nullptr,
                         const char* next = nullptr) {
        return RetrieveTo(
            path, [&](const char* bytes, size_t count) { out.append(bytes, count); }, room, size, 0, next);
    }

    // Stores total bytes, which source(offset, buffer, length) gives block by block, as the
    // session engine hands them over: only while the engine can take more.
    DomainError StoreFrom(const char* path, size_t total,
                          const std::function<void(size_t, char*, size_t)>& source, bool unique = false,
                          bool resume = false, SInt64* offset = nullptr, std::string* storedName = nullptr,
                          UInt32 permissions = 0, SInt64 modtime = 0) {
        SInt64 start = 0;
        // A resumed upload's check reads the same bytes.
        const LocalBytes local = [&](SInt64 at, char* buffer, long length) -> long {
            if (at < 0 || size_t(at) > total)
                return -1;
            const size_t count = std::min(size_t(length), total - size_t(at));
            source(size_t(at), buffer, count);
            return long(count);
        };
        DomainError result = Drive([&] {
            return StoreCalls::SetUp(sftp, path, true, false, unique, resume, SInt64(total), local, &start);
        });
        if (offset)
            *offset = start;
        if (result)
            return result;
        constexpr size_t kBlock = 65536;
        std::string block(kBlock, '\0');
        char name[512];
        UInt32 permissionsOut = 0;
        SInt64 modtimeOut = 0;
        for (size_t at = size_t(start); at < total; at += kBlock) {
            while (!sftp.ftp_can_write()) {
                gWoken = false;
                if (!Platform::RunLoop::Current().RunUntil([] { return gWoken; }, std::chrono::seconds(60)))
                    return kTimedOut;
            }
            const size_t length = std::min(kBlock, total - at);
            source(at, &block[0], length);
            result = StoreCalls::Store(sftp, &block[0], long(length), permissions, false, name, sizeof name,
                                       &permissionsOut, modtime, &modtimeOut);
            if (!result.IsPending())
                return result ? result : DomainError(2, -99998);
        }
        result = Drive([&] {
            return StoreCalls::Store(sftp, nullptr, 0, permissions, true, name, sizeof name, &permissionsOut,
                                     modtime, &modtimeOut);
        });
        if (storedName)
            *storedName = name;
        mStoredPermissions = permissionsOut;
        mStoredModtime = modtimeOut;
        return result;
    }

    DomainError Store(const char* path, const std::string& data, bool unique = false, bool resume = false,
                      SInt64* offset = nullptr, std::string* storedName = nullptr, UInt32 permissions = 0,
                      SInt64 modtime = 0) {
        return StoreFrom(
            path, data.size(),
            [&](size_t at, char* out, size_t length) { std::memcpy(out, data.data() + at, length); }, unique,
            resume, offset, storedName, permissions, modtime);
    }

    static std::map<std::string, CodedFFname> ByName(const CodedFFnameList& list) {
        std::map<std::string, CodedFFname> byName;
        for (int i = 1; i <= list.Count(); ++i) {
            CodedFFname record;
            EXPECT_TRUE(list.Get(i, &record));
            byName[record.name] = record;
        }
        return byName;
    }

    // A walk's files handed over whole, one after another as the session engine hands them (each
    // setup called again while the window is full, the ends taken as they come): the ends in the
    // order told, each with the name of its file. stopAfter: the files handed over before the next
    // one is set up and left as it is (the walk stopped there).
    struct ToldEnd {
        std::string name;
        GFTP::HandedOverEnd end;
    };
    std::vector<ToldEnd> HandOver(const std::vector<std::pair<std::string, std::string>>& files,
                                  SInt64 modtime, size_t stopAfter = size_t(-1)) {
        std::vector<ToldEnd> ends;
        std::deque<std::string> handed;
        const auto takeEnds = [&] {
            GFTP::HandedOverEnd end;
            while (sftp.ftp_store_end(&end)) {
                EXPECT_FALSE(handed.empty());
                ends.push_back({handed.front(), end});
                handed.pop_front();
                EXPECT_EQ(sftp.ftp_stores_handed_over(), int(handed.size()));
            }
        };
        for (size_t i = 0; i < files.size() && i <= stopAfter; ++i) {
            const auto& file = files[i];
            SInt64 offset = -1;
            const DomainError setUp = Drive([&] {
                takeEnds();
                EXPECT_TRUE(sftp.ftp_store_hand_over(SInt64(file.second.size())));
                return StoreCalls::SetUp(sftp, file.first.c_str(), true, false, false, false,
                                         SInt64(file.second.size()), LocalBytes(), &offset);
            });
            EXPECT_EQ(setUp, kNoError) << file.first;
            EXPECT_LE(sftp.flight_handles(), sftp.flight_handle_limit());
            if (i == stopAfter)
                return ends;
            std::string bytes = file.second;
            char name[512];
            UInt32 permissionsOut = 0;
            SInt64 modtimeOut = 0;
            EXPECT_EQ(StoreCalls::Store(sftp, bytes.empty() ? nullptr : &bytes[0], long(bytes.size()), 0,
                                        true, name, sizeof name, &permissionsOut, modtime, &modtimeOut),
                      kStoreHandedOver)
                << file.first;
            handed.push_back(file.first);
        }
        Drive([&]() -> DomainError {
            takeEnds();
            return handed.empty() ? kNoError : DomainError(kPending);
        });
        return ends;
    }

    SFTP sftp;
    UInt16 mPort = 22;
    std::string mUser = "tester";
    std::vector<SInt64> mDeliveries;
    // What the last retrieval told of the file's time, and the last upload of its permissions
    // and time as the server keeps them.
    SInt64 mRetrievedModtime = 0;
    UInt32 mStoredPermissions = 0;
    SInt64 mStoredModtime = 0;
};

class SFTPServerTest : public SFTPDriverTest {
protected:
    void SetUp() override {
        SFTPDriverTest::SetUp();
        mServer.reset(new SSHServer(ServerOptions()));
        if (!mServer->Problem().empty())
            GTEST_SKIP() << mServer->Problem();
        mRoot = mServer->Root();
        ASSERT_TRUE(TestSupport::InsideTestHome(mRoot));
        mPort = mServer->Port();
        mUser = mServer->User();
        sftp.ssh_path = mServer->SSHProgram();
    }
    virtual SSHServer::Options ServerOptions() { return SSHServer::Options(); }

    // Every end told in the order handed over, its file whole on the server (with its date when
    // one was given); but the one at failed, which ended in its setup with failure.
    void ExpectEndsInOrder(const std::vector<std::pair<std::string, std::string>>& files,
                           const std::vector<ToldEnd>& ends, SInt64 when = 0, size_t failed = size_t(-1),
                           const DomainError& failure = kNoError) {
        ASSERT_EQ(ends.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].first);
            EXPECT_EQ(ends[i].name, files[i].first);
            EXPECT_EQ(ends[i].end.result, i == failed ? failure : kNoError);
            EXPECT_EQ(ends[i].end.in_setup, i == failed);
            if (i == failed)
                continue;
            EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/" + files[i].first) == files[i].second);
            if (when == 0)
                continue;
            EXPECT_EQ(ends[i].end.modtime, when);
            struct stat status = {};
            ASSERT_EQ(stat((mRoot + "/" + files[i].first).c_str(), &status), 0);
            EXPECT_EQ(SInt64(status.st_mtime), when - kMacSecondsOfUnixEpoch);
        }
    }

    // The most requests outstanding seen between calls while contents goes up as name, then comes
    // back: {the upload's, the retrieval's}; both ways whole.
    std::pair<SInt32, SInt32> MostOutstandingUpAndBack(const std::string& name, const std::string& contents) {
        std::pair<SInt32, SInt32> most;
        EXPECT_EQ(StoreFrom(name.c_str(), contents.size(),
                            [&](size_t at, char* out, size_t length) {
                                most.first = std::max(most.first, sftp.requests_outstanding());
                                std::memcpy(out, contents.data() + at, length);
                            }),
                  kNoError)
            << sftp.ftp_reply_text();
        EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/" + name) == contents);
        std::string back;
        EXPECT_EQ(RetrieveTo(name.c_str(),
                             [&](const char* bytes, size_t count) {
                                 most.second = std::max(most.second, sftp.requests_outstanding());
                                 back.append(bytes, count);
                             }),
                  kNoError)
            << sftp.ftp_reply_text();
        EXPECT_TRUE(back == contents);
        EXPECT_EQ(sftp.requests_outstanding(), 0);
        return most;
    }

    std::unique_ptr<SSHServer> mServer;
    std::string mRoot;
};

TEST_F(SFTPServerTest, LogsInWithAKeyIntoTheStartFolder) {
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(sftp.ftp_connected());
    EXPECT_GT(sftp.ftp_child_pid(), 0);
    EXPECT_EQ(sftp.server_version, 3);
    EXPECT_EQ(sftp.chunk_size, 32768);
    char folder[1024];
    EXPECT_EQ(sftp.ftp_pwd(folder, sizeof folder), kNoError);
    char resolved[PATH_MAX];
    ASSERT_TRUE(realpath(mRoot.c_str(), resolved));
    EXPECT_STREQ(folder, resolved);
    // The engine's own environment is left alone: the variables went into ssh's only.
    EXPECT_EQ(getenv("SSH_ASKPASS"), nullptr);
    EXPECT_EQ(getenv("QUARN_PID"), nullptr);
    EXPECT_EQ(sftp.ftp_quit(), kNoError);
    EXPECT_FALSE(sftp.ftp_connected());
    EXPECT_EQ(sftp.ftp_child_pid(), -1);
}

TEST_F(SFTPServerTest, AFolderOfAThousandEntriesListsIntoAThousandRecords) {
    for (int i = 0; i < 998; ++i)
        TestSupport::WriteWholeFile(mRoot + "/file" + std::to_string(i), std::string(size_t(i), 'x'));
    ASSERT_EQ(mkdir((mRoot + "/sub").c_str(), 0750), 0);
    TestSupport::WriteWholeFile(mRoot + "/empty", "");
    const time_t when = 1600000000;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (mRoot + "/file7").c_str(), times, 0), 0);
    ASSERT_EQ(chmod((mRoot + "/file7").c_str(), 0640), 0);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();

    CodedFFnameList list;
    ASSERT_EQ(Drive([&] { return sftp.ftp_list(&list); }), kNoError) << sftp.ftp_reply_text();
    std::map<std::string, CodedFFname> byName = ByName(list);
    // The server lists "." and ".." too, and they are kept like any other entry.
    EXPECT_EQ(list.Count(), 1002);
    byName.erase(".");
    byName.erase("..");
    ASSERT_EQ(byName.size(), 1000u);
    EXPECT_EQ(byName["sub"].code, kCodedFolder);
    EXPECT_EQ(byName["sub"].size, -1);
    EXPECT_EQ(byName["sub"].permissions, 040750 | kPermissionsKnown);
    EXPECT_EQ(byName["empty"].code, kCodedFile);
    EXPECT_EQ(byName["empty"].size, 0);
    EXPECT_EQ(byName["file7"].code, kCodedFile);
    EXPECT_EQ(byName["file7"].size, 7);
    EXPECT_EQ(byName["file7"].ldate, SInt64(when) + kMacSecondsOfUnixEpoch);
    EXPECT_EQ(byName["file7"].permissions, 0100640 | kPermissionsKnown);
    EXPECT_EQ(byName["file7"].authentication, 3);
    EXPECT_EQ(byName["file7"].encrypt, 1);
    EXPECT_NE(byName["file7"].ownerindex, 0);

    char* text = nullptr;
    std::string lines;
    ASSERT_EQ(Drive([&] {
                  const DomainError result = sftp.ftp_verbose_list("LIST", &text);
                  if (text)
                      lines += text;
                  std::free(text);
                  return result;
              }),
              kNoError);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1002);
    EXPECT_NE(lines.find(" file997\n"), std::string::npos);
}

TEST_F(SFTPServerTest, RetrievesWithFourPipelinedReadsAndStopsWhenTheBufferIsFull) {
    const std::string contents = RandomBytes(100000, 1);
    TestSupport::WriteWholeFile(mRoot + "/f.bin", contents);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    std::string out;
    SInt64 size = 0;
    ASSERT_EQ(Retrieve("f.bin", out, 65536, &size), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(out, contents);
    EXPECT_EQ(size, 100000);
    EXPECT_EQ(sftp.read_offsets_sent, (std::vector<SInt64>{0, 32768, 65536, 98304}));
    // A call returns once less than a piece's room is left: at most two pieces of 32768 each.
    ASSERT_GE(mDeliveries.size(), 2u);
    for (SInt64 delivered : mDeliveries)
        EXPECT_LE(delivered, 65536);
    // The connection stays for the next request.
    EXPECT_EQ(Drive([&] { return sftp.ftp_noop(); }), kNoError);
}

// The step changes of every machine while it is installed, as "machine [OLD] -> [NEW]", the source
// line left out.
struct StepRecorder : StepTrace::Sink {
    StepRecorder() { StepTrace::SetSink(this); }
    ~StepRecorder() override { StepTrace::SetSink(nullptr); }
    void StepChanged(const char* machine, const std::string& line) override {
        sources.push_back(line.substr(line.rfind(" (") + 2));
        lines.push_back(std::string(machine) + " " + line.substr(0, line.rfind(" (")));
    }
    std::vector<std::string> lines;
    std::vector<std::string> sources; // "file:line)"
};

TEST_F(SFTPServerTest, TheHandshakeAndARetrievalTakeTheirStepsInFlowOrder) {
    TestSupport::WriteWholeFile(mRoot + "/f.bin", RandomBytes(100000, 2));
    const std::vector<std::string> handshake = {
        "sftp.open [Start] -> [Init]",     // ssh started
        "sftp.open [Init] -> [Version]",   // INIT sent
        "sftp.open [Version] -> [Folder]", // VERSION read
        "sftp.cwd [Start] -> [Resolve]",   // to the login folder, "."
        "sftp.cwd [Resolve] -> [Stat]",    // REALPATH and STAT sent together
        "sftp.cwd [Stat] -> [Start]",      // their NAME and ATTRS read: a folder, the current one
        "sftp.open [Folder] -> [Start]",   // connected
    };
    const std::vector<std::string> retrieval = {
        "sftp.retrieve [Start] -> [Attributes]", // OPEN sent, its HANDLE read
        "sftp.retrieve [Attributes] -> [Read]",  // FSTAT sent; its ATTRS read among the pieces
        "sftp.retrieve [Read] -> [Close]",       // all 100000 bytes in
        "sftp.retrieve [Close] -> [Start]",      // CLOSE sent, its STATUS read when it comes
    };
    {
        StepRecorder recorder;
        ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
        EXPECT_EQ(recorder.lines, handshake);
    }
    StepRecorder recorder;
    std::string out;
    ASSERT_EQ(Retrieve("f.bin", out, 65536), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(out.size(), 100000u);
    // Calls that found no reply or no room yet changed no step.
    EXPECT_GE(mDeliveries.size(), 2u);
    EXPECT_EQ(recorder.lines, retrieval);
    // Each change names the line that made it: the engine's own, the frame's for the reset.
    ASSERT_EQ(recorder.sources.size(), retrieval.size());
    EXPECT_EQ(recorder.sources.front().rfind("SFTPRetrieve.cpp:", 0), 0u) << recorder.sources.front();
    EXPECT_EQ(recorder.sources.back().rfind("GFTP.h:", 0), 0u) << recorder.sources.back();
}

TEST_F(SFTPServerTest, FilesStoreAndRetrieveByteIdentical) {
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    for (size_t size : {size_t(0), size_t(1), size_t(32768), size_t(100001), size_t(64) << 20}) {
        SCOPED_TRACE(size);
        const std::string contents = RandomBytes(size, unsigned(size));
        const std::string name = "up" + std::to_string(size);
        std::string stored;
        ASSERT_EQ(Store(name.c_str(), contents, false, false, nullptr, &stored), kNoError)
            << sftp.ftp_reply_text();
        EXPECT_EQ(stored, name);
        EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/" + name) == contents);
        std::string back;
        ASSERT_EQ(Retrieve(name.c_str(), back), kNoError) << sftp.ftp_reply_text();
        EXPECT_TRUE(back == contents) << back.size();
        if (size == 0) {
            EXPECT_EQ(sftp.read_offsets_sent, std::vector<SInt64>{0});
        }
    }
}

// A gibibyte up and back down again, byte for byte.
TEST_F(SFTPServerTest, LongAGibibyteStoresAndRetrievesByteIdentical) {
    constexpr size_t kSize = size_t(1) << 30;
    const auto byte = [](size_t at) { return char(at * 131 + (at >> 16)); };
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    ASSERT_EQ(StoreFrom("big", kSize,
                        [&](size_t at, char* out, size_t length) {
                            for (size_t i = 0; i < length; ++i)
                                out[i] = byte(at + i);
                        }),
              kNoError)
        << sftp.ftp_reply_text();
    struct stat status;
    ASSERT_EQ(stat((mRoot + "/big").c_str(), &status), 0);
    EXPECT_EQ(size_t(status.st_size), kSize);
    size_t received = 0, wrong = 0;
    ASSERT_EQ(RetrieveTo("big",
                         [&](const char* bytes, size_t count) {
                             for (size_t i = 0; i < count; ++i)
                                 wrong += bytes[i] != byte(received + i);
                             received += count;
                         }),
              kNoError)
        << sftp.ftp_reply_text();
    EXPECT_EQ(received, kSize);
    EXPECT_EQ(wrong, 0u);
    // Checked, it goes: a run of the whole program holds one gibibyte at a time.
    unlink((mRoot + "/big").c_str());
}

// The requests without a reply, seen between calls: a retrieval fills its pipeline to the
// bound while the caller's buffer is full, and neither pipeline ever goes past it. With a round
// trip as short as loopback's the bound is the least window.
TEST_F(SFTPServerTest, ATransferKeepsAtMostTheBoundOfRequestsOutstanding) {
    const std::string contents = RandomBytes(size_t(16) << 20, 8);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    ASSERT_TRUE(sftp.round_trip_floor.has_value());
    // As short as a round trip can be, whatever this machine's load made of the ones measured.
    sftp.round_trip_floor = std::chrono::microseconds(0);
    ASSERT_EQ(sftp.requests_window(), SFTP::kLeastWindow);
    ASSERT_LT(sftp.requests_window(), sftp.max_outstanding);
    const auto [up, back] = MostOutstandingUpAndBack("bound.bin", contents);
    EXPECT_LE(up, sftp.requests_window());
    EXPECT_GT(up, 0);
    EXPECT_EQ(back, sftp.requests_window());
}

// The server's default options but for one number.
SSHServer::Options WithOption(int SSHServer::Options::*option, int value) {
    SSHServer::Options options;
    options.*option = value;
    return options;
}

class SFTPDelayedServerTest : public SFTPServerTest {
    SSHServer::Options ServerOptions() override { return WithOption(&SSHServer::Options::roundTripMs, 20); }
};

// Over a link of 20 ms the round trip measured is at least that, and a transfer keeps as many
// requests in flight as the engine allows, far more than loopback needs: the retrieval reaches the
// bound, the upload goes past the least window; both whole.
TEST_F(SFTPDelayedServerTest, AWindowOfRequestsCoversALongRoundTrip) {
    const std::string contents = RandomBytes(size_t(8) << 20, 31);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    ASSERT_TRUE(sftp.round_trip_floor.has_value());
    EXPECT_GE(*sftp.round_trip_floor, std::chrono::milliseconds(20));
    EXPECT_EQ(sftp.requests_window(), sftp.max_outstanding);
    const auto [up, back] = MostOutstandingUpAndBack("far.bin", contents);
    EXPECT_GT(up, SFTP::kLeastWindow);
    EXPECT_LE(up, sftp.max_outstanding);
    EXPECT_EQ(back, sftp.max_outstanding);
}

TEST_F(SFTPServerTest, AnUploadResumesAtTheRemoteSize) {
    const std::string contents = RandomBytes(100000, 7);
    TestSupport::WriteWholeFile(mRoot + "/part.bin", contents.substr(0, 4096));
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    SInt64 offset = -1;
    ASSERT_EQ(Store("part.bin", contents, false, true, &offset), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(offset, 4096);
    EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/part.bin") == contents);
}

// A resume goes on only where the server's copy is the start of the local file, which the engine
// reads back (READ of its last bytes on the handle it opened without truncating) before it writes:
// a copy that differs, or holds more than the file, is refused and stays as it was; one as long as
// the file and the same is complete.
TEST_F(SFTPServerTest, AResumeGoesOnOnlyWhereTheServersCopyIsTheStartOfTheFile) {
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    for (const FTPTest::ResumeCheckCase& c : FTPTest::ResumeCheckCases(kSFTPUploadCompleteError)) {
        SCOPED_TRACE(c.name);
        TestSupport::WriteWholeFile(mRoot + "/resume-test.txt", c.server);
        SInt64 offset = -1;
        EXPECT_EQ(Store("resume-test.txt", c.local, false, true, &offset), c.result) << sftp.ftp_reply_text();
        EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/resume-test.txt") == c.server);
    }
    // The connection goes on.
    SInt64 size = -1;
    EXPECT_EQ(Drive([&] { return sftp.ftp_size("resume-test.txt", &size); }), kNoError);
    EXPECT_EQ(size, 100);
}

TEST_F(SFTPServerTest, UniqueNamesTakeANumberBeforeTheExtension) {
    TestSupport::WriteWholeFile(mRoot + "/a.txt", "first");
    TestSupport::WriteWholeFile(mRoot + "/a 1.txt", "second");
    TestSupport::WriteWholeFile(mRoot + "/plain", "third");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const struct {
        const char* name;
        const char* stored;
    } cases[] = {{"a.txt", "a 2.txt"}, {"plain", "plain 1"}, {"new.txt", "new.txt"}};
    for (const auto& c : cases) {
        std::string stored;
        ASSERT_EQ(Store(c.name, "data", true, false, nullptr, &stored), kNoError) << c.name;
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/" + c.stored), "data");
    }
    EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/a.txt"), "first");
}

TEST_F(SFTPServerTest, FolderAndItemOperationsChangeTheServer) {
    TestSupport::WriteWholeFile(mRoot + "/file", "x");
    ASSERT_EQ(mkdir((mRoot + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();

    UInt32 permissions = 0;
    EXPECT_EQ(Drive([&] { return sftp.ftp_mkdir("file", &permissions); }), kSFTPItemExists);
    EXPECT_EQ(Drive([&] { return sftp.ftp_mkdir("folder", &permissions); }), kSFTPFolderExists);
    ASSERT_EQ(Drive([&] { return sftp.ftp_mkdir("made", &permissions); }), kNoError);
    struct stat status;
    ASSERT_EQ(stat((mRoot + "/made").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(permissions, status.st_mode | kPermissionsKnown);

    EXPECT_EQ(Drive([&] { return sftp.ftp_rename("file", "renamed"); }), kNoError);
    EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/renamed"), "x");
    EXPECT_EQ(Drive([&] { return sftp.ftp_chmod("renamed", 0604); }), kNoError);
    ASSERT_EQ(stat((mRoot + "/renamed").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    const SInt64 when = LocalDateToMacSeconds(2020, 2, 29, 12, 30, 0);
    EXPECT_EQ(Drive([&] { return sftp.ftp_set_modtime("renamed", when); }), kNoError);
    SInt64 size = 0, modtime = 0;
    EXPECT_EQ(Drive([&] { return sftp.ftp_size_and_modtime("renamed", &size, &modtime); }), kNoError);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(modtime, when);
    ASSERT_EQ(stat((mRoot + "/renamed").c_str(), &status), 0);
    EXPECT_EQ(SInt64(status.st_mtime) + kMacSecondsOfUnixEpoch, when);

    EXPECT_EQ(Drive([&] { return sftp.ftp_delete("renamed"); }), kNoError);
    EXPECT_EQ(access((mRoot + "/renamed").c_str(), F_OK), -1);
    EXPECT_EQ(Drive([&] { return sftp.ftp_delete("renamed"); }), SFTP_NO_SUCH_FILE_ERR);
    EXPECT_EQ(Drive([&] { return sftp.ftp_rmdir("made"); }), kNoError);
    EXPECT_EQ(access((mRoot + "/made").c_str(), F_OK), -1);

    // Into a folder and out again; a file is no folder and leaves the current one as it was.
    char before[1024], after[1024];
    sftp.ftp_pwd(before, sizeof before);
    TestSupport::WriteWholeFile(mRoot + "/folder/inner", "y");
    EXPECT_EQ(Drive([&] { return sftp.ftp_cwd("folder/inner"); }), kSFTPNotAFolder);
    EXPECT_EQ(Drive([&] { return sftp.ftp_cwd("absent"); }), SFTP_NO_SUCH_FILE_ERR);
    sftp.ftp_pwd(after, sizeof after);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(Drive([&] { return sftp.ftp_cwd("folder"); }), kNoError);
    sftp.ftp_pwd(after, sizeof after);
    EXPECT_EQ(std::string(after), std::string(before) + "/folder");
    std::string out;
    EXPECT_EQ(Retrieve("inner", out), kNoError);
    EXPECT_EQ(out, "y");
    EXPECT_EQ(Drive([&] { return sftp.ftp_cdup(); }), kNoError);
    sftp.ftp_pwd(after, sizeof after);
    EXPECT_STREQ(before, after);
    // Retrieving a folder fails, and closes the connection so that nothing half-read is left.
    EXPECT_EQ(Retrieve("folder", out), kSFTPIsAFolder);
    EXPECT_FALSE(sftp.ftp_connected());
}

// OpenSSH's names are the bytes on its disk: UTF-8 names list as they are and name their files
// both ways; a name whose bytes are not UTF-8 lists with U+FFFD where they are, and its record
// still names the item, to retrieve, rename and delete it.
// An operation given up while its request waits for the reply leaves the next one its own: a
// change of folder after a keep-alive that was dropped, or after a mkdir that was, reads its own
// REALPATH's reply and lands in the folder asked for; the replies given up are read and dropped.
TEST_F(SFTPServerTest, AGivenUpRequestLeavesTheNextOperationItsOwnReply) {
    ASSERT_EQ(mkdir((mRoot + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((mRoot + "/folder/inner").c_str(), 0755), 0);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    char start[1024];
    sftp.ftp_pwd(start, sizeof start);
    UInt32 permissions = 0;
    const struct {
        const char* name;
        std::function<DomainError()> given_up;
        const char* folder;
        const char* expected; // under the start folder
    } cases[] = {
        {"a keep-alive", [&] { return sftp.ftp_tickle(); }, "folder", "/folder"},
        {"a mkdir", [&] { return sftp.ftp_mkdir("made", &permissions); }, "inner", "/folder/inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Its request is out; its reply cannot have been read yet.
        ASSERT_TRUE(c.given_up().IsPending());
        ASSERT_EQ(Drive([&] { return sftp.ftp_cwd(c.folder); }), kNoError) << sftp.ftp_reply_text();
        char now[1024];
        sftp.ftp_pwd(now, sizeof now);
        EXPECT_EQ(std::string(now), std::string(start) + c.expected);
    }
    // The connection still pairs requests and replies.
    SInt64 size = -1;
    TestSupport::WriteWholeFile(mRoot + "/folder/inner/f", "abc");
    EXPECT_EQ(Drive([&] { return sftp.ftp_size("f", &size); }), kNoError);
    EXPECT_EQ(size, 3);
}

TEST_F(SFTPServerTest, NamesInUTF8AndNamesThatAreNotNameTheirItems) {
    const std::string resume = "r\u00E9sum\u00E9 \u2713.txt", japanese = "\u65E5\u672C\u8A9E.txt";
    const std::string folder = "\u00FCn\u00EFc\u00F6d\u00E9", bad = "bad\xFF\xE9.txt";
    std::map<std::string, std::string> contents;
    for (const std::string& name : {resume, japanese, bad}) {
        contents[name] = RandomBytes(50000 + name.size(), unsigned(name.size()));
        TestSupport::WriteWholeFile(mRoot + "/" + name, contents[name]);
    }
    ASSERT_EQ(mkdir((mRoot + "/" + folder).c_str(), 0755), 0);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();

    CodedFFnameList list;
    ASSERT_EQ(Drive([&] { return sftp.ftp_list(&list); }), kNoError) << sftp.ftp_reply_text();
    const std::map<std::string, CodedFFname> byName = ByName(list);
    std::map<std::string, std::string> byShownName;
    for (const auto& entry : byName)
        byShownName[DisplayedRemoteName(entry.first)] = entry.first;
    ASSERT_EQ(byName.count(resume), 1u);
    ASSERT_EQ(byName.count(japanese), 1u);
    ASSERT_EQ(byName.count(folder), 1u);
    EXPECT_EQ(byName.at(folder).code, kCodedFolder);
    ASSERT_EQ(byShownName.count("bad\uFFFD\uFFFD.txt"), 1u);
    const std::string badRecord = byShownName["bad\uFFFD\uFFFD.txt"];
    EXPECT_TRUE(HoldsKeptBytes(badRecord));

    for (const auto& file : contents) {
        const std::string name = file.first == bad ? badRecord : file.first;
        std::string back;
        ASSERT_EQ(Retrieve(name.c_str(), back), kNoError) << sftp.ftp_reply_text();
        EXPECT_TRUE(back == file.second) << DisplayedRemoteName(name);
        // Stored again under its name, in the folder.
        ASSERT_EQ(Store((folder + "/" + name).c_str(), file.second), kNoError) << sftp.ftp_reply_text();
        EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/" + folder + "/" + file.first) == file.second)
            << DisplayedRemoteName(name);
    }
    EXPECT_EQ(Drive([&] { return sftp.ftp_rename(badRecord.c_str(), "renamed"); }), kNoError)
        << sftp.ftp_reply_text();
    EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/renamed") == contents[bad]);
    EXPECT_EQ(Drive([&] { return sftp.ftp_rename("renamed", badRecord.c_str()); }), kNoError);
    EXPECT_EQ(Drive([&] { return sftp.ftp_delete(badRecord.c_str()); }), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(access((mRoot + "/" + bad).c_str(), F_OK), -1);
}

// A name the server keeps decomposed lists as it is and goes back in the same bytes: its item is
// retrieved, renamed and deleted, where the composed form would name nothing.
TEST_F(SFTPServerTest, ADecomposedNameGoesBackInTheServersBytes) {
    const std::string decomposed = "Re\xCC\x81sume\xCC\x81.txt"; // e and a combining acute accent
    const std::string contents = RandomBytes(40000, 5);
    TestSupport::WriteWholeFile(mRoot + "/" + decomposed, contents);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    CodedFFnameList list;
    ASSERT_EQ(Drive([&] { return sftp.ftp_list(&list); }), kNoError) << sftp.ftp_reply_text();
    const std::map<std::string, CodedFFname> byName = ByName(list);
    ASSERT_EQ(byName.count(decomposed), 1u);
    std::string back;
    ASSERT_EQ(Retrieve(decomposed.c_str(), back), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(back == contents);
    EXPECT_EQ(Drive([&] { return sftp.ftp_rename(decomposed.c_str(), "renamed"); }), kNoError)
        << sftp.ftp_reply_text();
    EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/renamed") == contents);
    EXPECT_EQ(Drive([&] { return sftp.ftp_rename("renamed", decomposed.c_str()); }), kNoError);
    EXPECT_EQ(Drive([&] { return sftp.ftp_delete(decomposed.c_str()); }), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(access((mRoot + "/" + decomposed).c_str(), F_OK), -1);
}

TEST_F(SFTPServerTest, StoredPermissionsAndTimesAreSetAndReadBack) {
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const SInt64 when = LocalDateToMacSeconds(2021, 7, 1, 8, 0, 0);
    std::string stored;
    // The marker bits say "set these"; only the mode bits reach the server.
    ASSERT_EQ(Store("perm.txt", "abc", false, false, nullptr, &stored, 0640 | kPermissionsKnown, when),
              kNoError)
        << sftp.ftp_reply_text();
    struct stat status;
    ASSERT_EQ(stat((mRoot + "/perm.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(SInt64(status.st_mtime) + kMacSecondsOfUnixEpoch, when);
    // The upload reads back what the server keeps, and a retrieval tells the same time.
    EXPECT_EQ(mStoredPermissions, status.st_mode | kPermissionsKnown);
    EXPECT_EQ(mStoredModtime, when);
    std::string back;
    ASSERT_EQ(Retrieve("perm.txt", back), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(back, "abc");
    EXPECT_EQ(mRetrievedModtime, when);
}

// An upload stopped halfway (the connection closed, as the user's stop does) goes on, after a new
// connection, from the size the server has; a download stopped in the middle of one of several
// files goes on from the bytes it got, and the files before it are whole, their CLOSE replies read
// while the next file opened.
TEST_F(SFTPServerTest, TransfersCutMidFileResumeWhereTheyStopped) {
    const std::string contents = RandomBytes(size_t(8) << 20, 11);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    size_t cutAt = 0;
    const DomainError cut = StoreFrom("cut.bin", contents.size(), [&](size_t at, char* out, size_t length) {
        if (at >= contents.size() / 2 && cutAt == 0) {
            cutAt = at;
            sftp.ftp_abort();
        }
        std::memcpy(out, contents.data() + at, length);
    });
    EXPECT_NE(cut, kNoError);
    EXPECT_GT(cutAt, 0u);
    sftp.ftp_close();
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    SInt64 offset = -1;
    ASSERT_EQ(Store("cut.bin", contents, false, true, &offset), kNoError) << sftp.ftp_reply_text();
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, SInt64(contents.size()));
    EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/cut.bin") == contents);

    ASSERT_EQ(mkdir((mRoot + "/tree").c_str(), 0755), 0);
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(RandomBytes(i == 3 ? size_t(4) << 20 : size_t(100 * i), unsigned(20 + i)));
        TestSupport::WriteWholeFile(mRoot + "/tree/f" + std::to_string(i), files.back());
    }
    std::vector<std::string> got(files.size());
    bool killed = false;
    for (size_t i = 0; i < files.size(); ++i) {
        // Each retrieval opens the next file while it reads, as a walk's do.
        const std::string name = "tree/f" + std::to_string(i);
        const std::string next = "tree/f" + std::to_string(i + 1);
        const DomainError result = RetrieveTo(
            name.c_str(),
            [&](const char* bytes, size_t count) {
                got[i].append(bytes, count);
                if (i == 3 && !killed && got[i].size() >= files[i].size() / 2) {
                    killed = true;
                    sftp.ftp_abort();
                    // The retrieval is called again at once and answers the stop.
                    gWoken = true;
                }
            },
            262144, nullptr, 0, i + 1 < files.size() ? next.c_str() : nullptr);
        if (i != 3) {
            ASSERT_EQ(result, kNoError) << name << ": " << sftp.ftp_reply_text();
            continue;
        }
        ASSERT_NE(result, kNoError);
        ASSERT_NE(result, kTimedOut);
        ASSERT_GT(got[i].size(), 0u);
        ASSERT_LT(got[i].size(), files[i].size());
        sftp.ftp_close();
        ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
        ASSERT_EQ(RetrieveTo(
                      name.c_str(), [&](const char* bytes, size_t count) { got[i].append(bytes, count); },
                      262144, nullptr, SInt64(got[i].size()), next.c_str()),
                  kNoError)
            << sftp.ftp_reply_text();
    }
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(got[i] == files[i]) << i;
}

class SFTPLimitedServerTest : public SFTPServerTest {
    SSHServer::Options ServerOptions() override {
        SSHServer::Options options;
        options.fileSizeLimitKiB = 64;
        return options;
    }
};

// A server that refuses the WRITEs past 64 KiB, with the FSETSTAT of the time and the CLOSE
// already behind them: the upload fails with the refusal, and the cut file keeps the date its
// writes gave, not the whole file's; the connection goes on, and a file under the limit gets its
// time.
TEST_F(SFTPLimitedServerTest, ARefusedWriteLeavesTheCutFileWithoutTheWholeFilesDate) {
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const SInt64 when = LocalDateToMacSeconds(2021, 7, 1, 8, 0, 0);
    const std::string contents = RandomBytes(200000, 12);
    EXPECT_EQ(Store("cut.bin", contents, false, false, nullptr, nullptr, 0, when), SFTP_FAILURE_ERR);
    struct stat status;
    ASSERT_EQ(stat((mRoot + "/cut.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 64 * 1024);
    EXPECT_NE(SInt64(status.st_mtime) + kMacSecondsOfUnixEpoch, when);
    EXPECT_TRUE(sftp.ftp_connected());
    ASSERT_EQ(Store("small.bin", contents.substr(0, 1000), false, false, nullptr, nullptr, 0, when), kNoError)
        << sftp.ftp_reply_text();
    ASSERT_EQ(stat((mRoot + "/small.bin").c_str(), &status), 0);
    EXPECT_EQ(SInt64(status.st_mtime) + kMacSecondsOfUnixEpoch, when);
    EXPECT_EQ(mStoredModtime, when);
}

// OpenSSH's sftp-server as a process of its own, with the file size limit, whose open files are
// counted.
class SFTPHandlesServerTest : public SFTPServerTest {
    SSHServer::Options ServerOptions() override {
        SSHServer::Options options;
        options.fileSizeLimitKiB = 64;
        options.sftpServerProcess = true;
        return options;
    }
};

// Each file the engine opens is closed on the server as its operation ends, however it ends: an
// upload whose WRITEs are refused between its blocks, a retrieval whose next file's OPEN is
// refused, a retrieval that goes on to the next file it opened ahead, a listing, and an upload that
// succeeds; the connection stays for the next one.
TEST_F(SFTPHandlesServerTest, EveryFileOpenedIsClosedWhenItsOperationEnds) {
    TestSupport::WriteWholeFile(mRoot + "/a.bin", RandomBytes(50000, 21));
    TestSupport::WriteWholeFile(mRoot + "/b.bin", RandomBytes(40000, 22));
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    // A short pipeline: the refusal of the WRITEs past the limit comes back before the last block.
    sftp.max_outstanding = 2;
    std::string refusedUpload; // its transcript
    const struct {
        const char* ending;
        std::function<DomainError()> operation;
        DomainError expected;
        int openAfter; // the files the server still holds: the next one opened ahead
    } cases[] = {
        {"an upload refused between its blocks",
         [&] {
             const size_t at = GetTranscriptWindow().Text().size();
             const DomainError result = Store("cut.bin", RandomBytes(size_t(1) << 20, 23));
             refusedUpload = GetTranscriptWindow().Text().substr(at);
             return result;
         },
         SFTP_FAILURE_ERR, 0},
        {"a retrieval whose next file's OPEN is refused",
         [&] {
             std::string out;
             return Retrieve("a.bin", out, 262144, nullptr, "missing.bin");
         },
         kNoError, 0},
        {"a retrieval that opens the next file ahead",
         [&] {
             std::string out;
             return Retrieve("a.bin", out, 262144, nullptr, "b.bin");
         },
         kNoError, 1},
        {"the retrieval of that next file",
         [&] {
             std::string out;
             return Retrieve("b.bin", out);
         },
         kNoError, 0},
        {"a listing",
         [&] {
             CodedFFnameList list;
             return Drive([&] { return sftp.ftp_list(&list); });
         },
         kNoError, 0},
        {"an upload that succeeds", [&] { return Store("small.bin", RandomBytes(5000, 24)); }, kNoError, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        const size_t before = GetTranscriptWindow().Text().size();
        EXPECT_EQ(c.operation(), c.expected) << sftp.ftp_reply_text();
        EXPECT_TRUE(RunUntilTheServerShows([&] { return mServer->OpenFiles() == c.openAfter; }))
            << mServer->OpenFiles() << " open\n"
            << GetTranscriptWindow().Text().substr(before);
        EXPECT_TRUE(sftp.ftp_connected());
    }
    // The refused upload ended before its closing requests (the FSTAT first): its CLOSE went alone.
    EXPECT_EQ(refusedUpload.find("SSH2_FXP_FSTAT"), std::string::npos) << refusedUpload;
    EXPECT_NE(refusedUpload.find("SSH2_FXP_CLOSE"), std::string::npos) << refusedUpload;
    struct stat status;
    ASSERT_EQ(stat((mRoot + "/cut.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 64 * 1024);
}

// A walk's small files, of every size up to the largest the engine takes whole, sizes 0 and 1
// among them.
std::vector<std::pair<std::string, std::string>> WalkFiles(int count, unsigned seed) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
        const size_t size = i == 0 ? 0 : i == 1 ? 1 : size_t(i) * 7919 % (64 * 1024 + 1);
        files.push_back({"walk " + std::to_string(i) + ".bin", RandomBytes(size, seed + unsigned(i))});
    }
    return files;
}

// Every file of a walk handed over arrives whole with its date, and each end is told in the order
// handed over, at most the window's files open at once; the connection then stores as before.
TEST_F(SFTPHandlesServerTest, FilesHandedOverArriveWholeWithTheirDatesAndEndInOrder) {
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const SInt64 when = LocalDateToMacSeconds(2021, 6, 7, 8, 9, 10);
    const auto files = WalkFiles(150, 100);
    const auto ends = HandOver(files, when);
    ExpectEndsInOrder(files, ends, when);
    for (const ToldEnd& told : ends)
        EXPECT_GE(told.end.permissions, kPermissionsKnown);
    EXPECT_EQ(sftp.ftp_stores_handed_over(), 0);
    EXPECT_TRUE(RunUntilTheServerShows([&] { return mServer->OpenFiles() == 0; })) << mServer->OpenFiles();
    // A file of today's write pipeline after them.
    const std::string big = RandomBytes(50000, 99);
    ASSERT_EQ(Store("after.bin", big), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/after.bin") == big);
}

// An sftp-server out of descriptors refuses the OPENs beyond them: the window shrinks to the
// handles it held, each refused file is opened again once one of them closes, and every file
// arrives whole.
class SFTPFewDescriptorsServerTest : public SFTPServerTest {
    SSHServer::Options ServerOptions() override {
        return WithOption(&SSHServer::Options::descriptorLimit, 12);
    }
};

TEST_F(SFTPFewDescriptorsServerTest, AServersHandleLimitMeansFewerFilesAtOnceNeverAFailedFile) {
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    // The transcript keeps only its last part: an offset into it would move as it is cut.
    FTPTest::EmptyTranscript();
    const auto files = WalkFiles(120, 300);
    ExpectEndsInOrder(files, HandOver(files, 0));
    EXPECT_LT(sftp.flight_handle_limit(), 12);
    EXPECT_GE(sftp.flight_handle_limit(), 1);
    EXPECT_NE(FTPTest::TranscriptText().find("SFTP files open at once: "), std::string::npos);
    EXPECT_TRUE(sftp.ftp_connected());
}

// A file whose name a folder holds fails in its setup, with the error of a single file's setup,
// and the files around it arrive whole.
TEST_F(SFTPServerTest, AFileRefusedAmongFilesHandedOverFailsAloneAndTheOthersArrive) {
    ASSERT_EQ(mkdir((mRoot + "/walk 5.bin").c_str(), 0755), 0);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const auto files = WalkFiles(12, 500);
    ExpectEndsInOrder(files, HandOver(files, 0), 0, 5, kSFTPFolderExists);
    EXPECT_TRUE(sftp.ftp_connected());
}

// A folder of files on sftp-server, whose open files the test counts: each of a size of its own
// (none, small, more than one READ, one bigger than all that is held ahead) and a time of its own.
class SFTPWalkTest : public SFTPHandlesServerTest {
protected:
    // count files "f000".., their bytes and times (Mac seconds) by name.
    std::vector<std::string> MakeFiles(size_t count) {
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03u", unsigned(i % 1000));
            const size_t size = i == 7 ? size_t(3) << 20 : i % 10 == 3 ? 0 : (i * 4099) % 90000;
            mContents[name] = RandomBytes(size, unsigned(100 + i));
            TestSupport::WriteWholeFile(mRoot + "/" + name, mContents[name]);
            const timespec times[2] = {{time_t(1500000000 + i * 3600), 0},
                                       {time_t(1500000000 + i * 3600), 0}};
            EXPECT_EQ(utimensat(AT_FDCWD, (mRoot + "/" + name).c_str(), times, 0), 0);
            mTimes[name] = SInt64(1500000000 + i * 3600) + kMacSecondsOfUnixEpoch;
            names.push_back(name);
        }
        return names;
    }
    // Each file fetched as the server has it, but for those in failed, which fail with the result
    // given.
    void ExpectWhole(const std::vector<std::string>& names, const std::vector<Fetched>& fetched,
                     const std::map<std::string, DomainError>& failed = {}) {
        ASSERT_EQ(fetched.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const auto failure = failed.find(names[i]);
            if (failure != failed.end()) {
                EXPECT_EQ(fetched[i].result, failure->second);
                EXPECT_TRUE(fetched[i].bytes.empty());
                continue;
            }
            EXPECT_EQ(fetched[i].result, kNoError) << fetched[i].replyText;
            EXPECT_TRUE(fetched[i].bytes == mContents[names[i]]) << fetched[i].bytes.size();
            EXPECT_EQ(fetched[i].modtime, mTimes[names[i]]);
        }
    }
    // The most handles the transcript's requests held at once: OPENs sent less CLOSEs sent.
    static int MostOpen(const std::string& transcript) {
        int open = 0, most = 0;
        for (size_t at = transcript.find("SSH2_FXP_"); at != std::string::npos;
             at = transcript.find("SSH2_FXP_", at + 1)) {
            if (transcript.compare(at, 14, "SSH2_FXP_OPEN ") == 0)
                most = std::max(most, ++open);
            else if (transcript.compare(at, 15, "SSH2_FXP_CLOSE ") == 0)
                --open;
        }
        return most;
    }
    // The whole walk of the files, each expected whole, on a new connection: the transcript's lines
    // it wrote, from an empty transcript, which they do not fill to where it is pruned.
    std::string WalkWhole(const std::vector<std::string>& names) {
        EXPECT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
        GetTranscriptWindow().Prune(0, 0);
        const size_t before = GetTranscriptWindow().Text().size();
        ExpectWhole(names, RetrieveWalk(names));
        return GetTranscriptWindow().Text().substr(before);
    }
    std::map<std::string, std::string> mContents;
    std::map<std::string, SInt64> mTimes;
};

// A walk's files arrive whole, each with its time, in the walk's order, while up to 32 of them are
// open at once on the server, and none is left open once the walk is over.
TEST_F(SFTPWalkTest, AWalksFilesArriveWholeWithSeveralInFlight) {
    const std::string transcript = WalkWhole(MakeFiles(150));
    EXPECT_EQ(MostOpen(transcript), 32) << transcript.substr(0, 3000);
    EXPECT_TRUE(RunUntilTheServerShows([&] { return mServer->OpenFiles() == 0; })) << mServer->OpenFiles();
    EXPECT_TRUE(sftp.ftp_connected());
}

// A file that cannot be opened in the middle of the walk (a link to nothing) fails alone, with the
// server's words, when the walk reaches it; the files around it arrive whole.
TEST_F(SFTPWalkTest, AFileThatCannotBeOpenedFailsAloneWhenTheWalkReachesIt) {
    const std::vector<std::string> names = MakeFiles(60);
    ASSERT_EQ(unlink((mRoot + "/f030").c_str()), 0);
    ASSERT_EQ(symlink((mRoot + "/nothing").c_str(), (mRoot + "/f030").c_str()), 0);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const std::vector<Fetched> fetched = RetrieveWalk(names);
    ExpectWhole(names, fetched, {{"f030", SFTP_NO_SUCH_FILE_ERR}});
    EXPECT_STREQ(fetched[30].replyText.c_str(), "No such file");
    EXPECT_TRUE(RunUntilTheServerShows([&] { return mServer->OpenFiles() == 0; })) << mServer->OpenFiles();
}

// Another operation in the middle of a walk (the walk ended by a failure) gives up the files
// ahead: the server holds none of them once it has answered, and the connection serves what
// comes next. A Stop ends the connection, and with it every file open.
TEST_F(SFTPWalkTest, AWalkEndedInTheMiddleLeavesNoFileOpen) {
    const std::vector<std::string> names = MakeFiles(60);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    ExpectWhole({names.begin(), names.begin() + 5}, RetrieveWalk(names, 5));
    CodedFFnameList list;
    ASSERT_EQ(Drive([&] { return sftp.ftp_list(&list); }), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(RunUntilTheServerShows([&] { return mServer->OpenFiles() == 0; })) << mServer->OpenFiles();
    std::string again;
    ASSERT_EQ(Retrieve("f010", again), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(again == mContents["f010"]);
    ExpectWhole({names.begin() + 20, names.begin() + 23}, RetrieveWalk({names.begin() + 20, names.end()}, 3));
    EXPECT_EQ(sftp.ftp_abort(), kSFTPNotRunning);
    EXPECT_FALSE(sftp.ftp_connected());
}

// sftp-server with few descriptors refuses an OPEN once it is out of them: the walk takes that as
// fewer files at once, never as a failed file, and every file arrives whole.
class SFTPFewDescriptorsTest : public SFTPWalkTest {
    SSHServer::Options ServerOptions() override {
        SSHServer::Options options;
        options.sftpServerProcess = true;
        options.descriptorLimit = 12;
        return options;
    }
};

TEST_F(SFTPFewDescriptorsTest, AServersHandleLimitMeansFewerFilesAtOnce) {
    const std::string transcript = WalkWhole(MakeFiles(80));
    // Nine descriptors are left for files once the standard streams have theirs.
    const size_t lowered = transcript.find("SFTP files open at once: ");
    ASSERT_NE(lowered, std::string::npos) << transcript;
    const int atOnce = std::atoi(transcript.c_str() + lowered + 25);
    EXPECT_GE(atOnce, 1);
    EXPECT_LE(atOnce, 9);
    EXPECT_TRUE(RunUntilTheServerShows([&] { return mServer->OpenFiles() == 0; })) << mServer->OpenFiles();
    EXPECT_TRUE(sftp.ftp_connected());
}

TEST_F(SFTPServerTest, AKilledSshEndsTheSession) {
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    ASSERT_EQ(kill(sftp.ftp_child_pid(), SIGKILL), 0);
    // The end reaches the engine from the run loop, by the end of ssh's output or the relay.
    EXPECT_TRUE(Platform::RunLoop::Current().RunUntil([&] { return !sftp.ftp_connected(); },
                                                      std::chrono::seconds(30)));
    CodedFFnameList list;
    EXPECT_EQ(Drive([&] { return sftp.ftp_list(&list); }), kSFTPNotRunning);
    bool gone = false;
    EXPECT_EQ(sftp.ftp_check_disconnected(&gone), kNoError);
    EXPECT_TRUE(gone);
    EXPECT_EQ(Drive([&] { return sftp.ftp_noop(); }), kSFTPNotRunning);
}

class SFTPRefusingServerTest : public SFTPServerTest {
    SSHServer::Options ServerOptions() override {
        SSHServer::Options options;
        options.sftpSubsystem = false;
        return options;
    }
};

TEST_F(SFTPRefusingServerTest, ARefusedSubsystemEndsTheOpenWithSshsMessage) {
    EXPECT_EQ(Open(), kSFTPNotRunning);
    EXPECT_NE(std::string(sftp.ftp_reply_text()).find("subsystem request failed"), std::string::npos)
        << sftp.ftp_reply_text();
}

// Calls visit with the id of every process of the machine.
void ForEachProcess(const std::function<void(int)>& visit) {
    DIR* folder = opendir("/proc");
    if (!folder)
        return;
    while (const dirent* entry = readdir(folder)) {
        const int pid = std::atoi(entry->d_name);
        if (pid > 0)
            visit(pid);
    }
    closedir(folder);
}

std::string ProcFile(int pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// The parent of a process by its stat line ("pid (command) state ppid ...": the command may hold
// spaces and parentheses); 0 when it cannot be read.
int ParentOf(int pid) {
    const std::string stat = TestSupport::ReadWholeFile(ProcFile(pid, "stat"));
    const size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return 0;
    return ppid;
}

// Whether the process is this one or one it started (another suite's run of the same test holds
// the same gateway password in its own processes).
bool OfThisTest(int pid) {
    for (int at = pid, steps = 0; at > 1 && steps < 64; at = ParentOf(at), ++steps)
        if (at == getpid())
            return true;
    return false;
}

// The ids of this test's processes whose environment (as far as it can be read) holds the text.
std::set<int> ProcessesWhoseEnvironmentHolds(const std::string& text, int* unreadable) {
    std::set<int> found;
    *unreadable = 0;
    ForEachProcess([&](int pid) {
        if (!OfThisTest(pid))
            return;
        const std::string path = ProcFile(pid, "environ");
        if (access(path.c_str(), R_OK) != 0)
            ++*unreadable;
        else if (TestSupport::ReadWholeFile(path).find(text) != std::string::npos)
            found.insert(pid);
    });
    return found;
}

// The children of a process, by the parent field of each process's stat line.
std::set<int> ChildrenOf(int parent) {
    std::set<int> children;
    ForEachProcess([&](int pid) {
        if (ParentOf(pid) == parent)
            children.insert(pid);
    });
    return children;
}

// Sessions through a dante SOCKS 5 gateway of the test's own that wants a login.
class SFTPGatewayTest : public SFTPServerTest {
protected:
    void SetUp() override {
        SFTPServerTest::SetUp();
        if (IsSkipped())
            return;
        if (access("/usr/bin/connect-proxy", X_OK) != 0)
            GTEST_SKIP() << "connect-proxy is not installed";
        mDante.reset(new StreamTest::DanteServer(true));
        if (!mDante->IsRunning())
            GTEST_SKIP() << mDante->Problem();
        mPreferences.emplace_back(new ScopedPreference<bool>(UseSocksGateway, true));
        mPreferences.emplace_back(new ScopedPreference<std::string>(SocksGateway, "127.0.0.1"));
        mPreferences.emplace_back(new ScopedPreference<unsigned short>(SocksGatewayPort, mDante->Port()));
        mPreferences.emplace_back(new ScopedPreference<unsigned short>(SocksVersion, kSOCKS5));
        mPreferences.emplace_back(new ScopedPreference<std::string>(DontProxyList, ""));
        mPreferences.emplace_back(
            new ScopedPreference<std::string>(ProxyUsername, StreamTest::DanteServer::kUser));
    }
    void TearDown() override {
        SFTPServerTest::TearDown();
        while (!mPreferences.empty())
            mPreferences.pop_back();
    }

    std::unique_ptr<StreamTest::DanteServer> mDante;
    std::vector<std::shared_ptr<void>> mPreferences;
};

TEST_F(SFTPGatewayTest, ListsAndTransfersWithTheLoginInSshsAndItsProxyCommandsEnvironmentOnly) {
    const std::string password = StreamTest::DanteServer::kPassword;
    ScopedPreference<std::string> login(ProxyPassword, password);
    const std::string contents = RandomBytes(100000, 3);
    TestSupport::WriteWholeFile(mRoot + "/down.bin", contents);
    ASSERT_EQ(mkdir((mRoot + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(sftp.via_socks_gateway);

    CodedFFnameList list;
    ASSERT_EQ(Drive([&] { return sftp.ftp_list(&list); }), kNoError) << sftp.ftp_reply_text();
    std::map<std::string, CodedFFname> byName = ByName(list);
    EXPECT_EQ(byName["sub"].code, kCodedFolder);
    EXPECT_EQ(byName["down.bin"].code, kCodedFile);
    EXPECT_EQ(byName["down.bin"].size, 100000);

    std::string out;
    ASSERT_EQ(Retrieve("down.bin", out), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(out == contents);
    const std::string upload = RandomBytes(150000, 4);
    ASSERT_EQ(Store("up.bin", upload), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(TestSupport::ReadWholeFile(mRoot + "/up.bin") == upload);

    // While the session is up: ssh's child is the proxy command, and the password is in the
    // environment of those two and of no other process.
    const int ssh = sftp.ftp_child_pid();
    ASSERT_GT(ssh, 0);
    const std::set<int> children = ChildrenOf(ssh);
    ASSERT_EQ(children.size(), 1u);
    const int proxy = *children.begin();
    char target[PATH_MAX] = {};
    ASSERT_GT(readlink(ProcFile(proxy, "exe").c_str(), target, sizeof target - 1), 0);
    char proxyDial[PATH_MAX];
    ASSERT_TRUE(realpath("/usr/bin/connect-proxy", proxyDial));
    EXPECT_STREQ(target, proxyDial);
    for (char** variable = environ; *variable; ++variable)
        EXPECT_EQ(std::string(*variable).find(password), std::string::npos) << *variable;
    int unreadable = 0;
    const std::set<int> holders = ProcessesWhoseEnvironmentHolds(password, &unreadable);
    EXPECT_TRUE(holders == std::set<int>{ssh} || holders == (std::set<int>{ssh, proxy}))
        << testing::PrintToString(holders);
    // Both got the login the same way; the proxy command clears the password in place once it
    // has read it (and the gateway took it, so it was read).
    const auto environmentOf = [](int pid) {
        return '\0' + TestSupport::ReadWholeFile(ProcFile(pid, "environ"));
    };
    const auto entry = [](const std::string& name, const std::string& value) {
        return std::string(1, '\0') + name + "=" + value + std::string(1, '\0');
    };
    const std::string sshEnvironment = environmentOf(ssh);
    EXPECT_NE(sshEnvironment.find(entry("SOCKS5_PASSWD", password)), std::string::npos);
    EXPECT_NE(sshEnvironment.find(entry("SOCKS5_USER", StreamTest::DanteServer::kUser)), std::string::npos);
    const std::string proxyEnvironment = environmentOf(proxy);
    EXPECT_TRUE(proxyEnvironment.find(entry("SOCKS5_PASSWD", password)) != std::string::npos ||
                proxyEnvironment.find(entry("SOCKS5_PASSWD", std::string(password.size(), '\0'))) !=
                    std::string::npos);
    EXPECT_NE(proxyEnvironment.find(entry("SOCKS5_USER", StreamTest::DanteServer::kUser)), std::string::npos);
    if (unreadable > 0)
        std::cout << unreadable << " processes' environments could not be read\n";
}

TEST_F(SFTPGatewayTest, AWrongGatewayPasswordEndsTheOpenWithTheEnginesError) {
    ScopedPreference<std::string> login(ProxyPassword, "not-the-password");
    EXPECT_EQ(Open(), kSFTPNotRunning) << sftp.ftp_reply_text();
    EXPECT_FALSE(sftp.ftp_connected());
    // The reply text is what ssh and its proxy command wrote: the gateway's refusal.
    EXPECT_NE(std::string(sftp.ftp_reply_text()).find("Authentication failed"), std::string::npos)
        << sftp.ftp_reply_text();
}

// A scripted server in place of ssh, for the replies real servers seldom give.
class SFTPScriptedTest : public SFTPDriverTest {
protected:
    // The program also writes its environment into the file mEnvironmentFile, and with
    // logBursts the requests of each burst the server takes (reorder) into mBurstsFile.
    void UseScenario(const char* scenario, bool logBursts = false) {
        const std::string folder = TestSupport::MakeTemporaryFolder("scripted");
        const std::string program = folder + "/ssh";
        mEnvironmentFile = folder + "/environment";
        mBurstsFile = folder + "/bursts";
        mHandlesFile = folder + "/handles";
        const std::string logging = (logBursts ? "SFTP_SCRIPTED_BURSTS='" + mBurstsFile + "' " : "") +
                                    "SFTP_SCRIPTED_HANDLES='" + mHandlesFile + "' ";
        TestSupport::WriteWholeFile(
            program, "#!/bin/sh\nenv > '" + mEnvironmentFile + "'\n" + logging + "exec python3 '" +
                         QUARN_SOURCE_DIR + "/scripts/fixtures/sftp-scripted.py' " + scenario + " \"$@\"\n");
        chmod(program.c_str(), 0755);
        sftp.ssh_path = program;
    }
    std::string mEnvironmentFile;
    std::string mBurstsFile;
    std::string mHandlesFile; // the paths of the handles the server holds open, one a line

    // The bursts logged so far, one a line.
    std::vector<std::string> Bursts() const {
        std::vector<std::string> lines;
        std::string text = TestSupport::ReadWholeFile(mBurstsFile);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

    // Asks the engine whether the upload may write more, each time it wakes, until the question
    // has read a refusal (the transcript past before shows it; nothing else reads replies): its
    // answer then, which lets the window go on to the store's next call.
    bool AskForRoomUntilARefusal(size_t before) {
        for (;;) {
            gWoken = false;
            const bool room = sftp.ftp_can_write();
            if (GetTranscriptWindow().Text().find("SSH2_FX_FAILURE", before) != std::string::npos)
                return room;
            if (!Platform::RunLoop::Current().RunUntil([] { return gWoken; }, std::chrono::seconds(60)))
                return false;
        }
    }

    // An upload of block into "full.bin" (whose WRITEs the server refuses) whose refusal the
    // question for room reads, then the store's last call: its result.
    DomainError StoreRefusedWhileAskingForRoom(std::string block) {
        SInt64 start = -1;
        const DomainError setUp = Drive([&] {
            return StoreCalls::SetUp(sftp, "full.bin", true, false, false, false, 0, LocalBytes(), &start);
        });
        if (setUp || start != 0)
            return setUp ? setUp : kSFTPBadReply;
        char name[512];
        UInt32 permissions = 0;
        SInt64 modtime = 0;
        const size_t before = GetTranscriptWindow().Text().size();
        if (StoreCalls::Store(sftp, &block[0], long(block.size()), 0, false, name, sizeof name, &permissions,
                              0, &modtime) != kPending ||
            !AskForRoomUntilARefusal(before))
            return kTimedOut;
        return Drive([&] {
            return StoreCalls::Store(sftp, nullptr, 0, 0, true, name, sizeof name, &permissions, 0, &modtime);
        });
    }

    // On the same connection, an upload (with its time) and the retrieval of what it stored.
    void ExpectAnUploadAndARetrievalToSucceed(unsigned seed) {
        const SInt64 when = LocalDateToMacSeconds(2022, 3, 4, 5, 6, 7);
        const std::string contents = RandomBytes(50000, seed);
        ASSERT_EQ(Store("up.bin", contents, false, false, nullptr, nullptr, 0, when), kNoError)
            << sftp.ftp_reply_text();
        EXPECT_EQ(mStoredModtime, when);
        std::string back;
        ASSERT_EQ(Retrieve("up.bin", back), kNoError) << sftp.ftp_reply_text();
        EXPECT_TRUE(back == contents);
    }

    // An upload into a folder the connection made, the next file's name told, then the close.
    void ExpectTheFileOpenedAheadToGoAtTheClose(const char* scenario) {
        UseScenario(scenario, true);
        ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
        UInt32 permissions = 0;
        ASSERT_EQ(Drive([&] { return sftp.ftp_mkdir("made", &permissions); }), kNoError);
        ASSERT_EQ(Drive([&] { return sftp.ftp_cwd("made"); }), kNoError);
        sftp.ftp_store_next("absent-next.bin");
        ASSERT_EQ(Store("absent-first.bin", RandomBytes(5000, 30)), kNoError) << sftp.ftp_reply_text();
        EXPECT_EQ(Bursts().back(), "WRITE FSTAT CLOSE OPEN");
        sftp.ftp_close();
        // The requests in the order they came: a client slowed by a busy machine may send the two
        // last ones in two bursts.
        const auto closedWithTheRemoval = [&] {
            std::string requests = " " + TestSupport::ReadWholeFile(mBurstsFile);
            std::replace(requests.begin(), requests.end(), '\n', ' ');
            const std::string last = " CLOSE OPEN CLOSE REMOVE ";
            return requests.size() >= last.size() &&
                   requests.compare(requests.size() - last.size(), last.size(), last) == 0;
        };
        EXPECT_TRUE(Platform::RunLoop::Current().RunUntil(closedWithTheRemoval, std::chrono::seconds(120)))
            << TestSupport::ReadWholeFile(mBurstsFile);
    }

    static std::string Expected() {
        std::string bytes(70000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7 + i / 4096) & 0xFF);
        return bytes;
    }
};

TEST_F(SFTPScriptedTest, AVersion0ServerGetsSmallerReadsAndItsOwnStat) {
    UseScenario("version0");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(sftp.server_version, 0);
    EXPECT_EQ(sftp.chunk_size, 20480);
    std::string out;
    ASSERT_EQ(Retrieve("f.bin", out), kNoError);
    EXPECT_TRUE(out == Expected());
    EXPECT_EQ(sftp.read_offsets_sent, (std::vector<SInt64>{0, 20480, 40960, 61440}));
}

TEST_F(SFTPScriptedTest, RepliesSplitIntoSingleBytesAreReadWhole) {
    UseScenario("split");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    std::string out;
    ASSERT_EQ(Retrieve("f.bin", out), kNoError);
    EXPECT_TRUE(out == Expected());
}

TEST_F(SFTPScriptedTest, WithoutFstatTheRetrievalReadsOnePieceAtATimeToTheEnd) {
    UseScenario("nofstat");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    std::string out;
    ASSERT_EQ(Retrieve("f.bin", out), kNoError);
    EXPECT_TRUE(out == Expected());
    EXPECT_EQ(sftp.read_offsets_sent, (std::vector<SInt64>{0, 32768, 65536, 98304}));
}

// A server that answers each burst of requests backwards: a retrieval's data before its FSTAT's
// attributes, the next file's handle before the last one's CLOSE status, an upload's CLOSE
// before its WRITEs. Every reply still meets its own request, and a refused WRITE is the
// upload's error whichever reply comes first: its file gets no date, and the connection goes on.
TEST_F(SFTPScriptedTest, RepliesInAnotherOrderStillMeetTheirRequests) {
    UseScenario("reorder");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string out;
        SInt64 size = 0;
        mRetrievedModtime = 0;
        ASSERT_EQ(Retrieve("small.bin", out, 262144, &size), kNoError) << sftp.ftp_reply_text();
        EXPECT_TRUE(out == Expected().substr(0, 5000)) << out.size();
        EXPECT_EQ(size, 5000);
        EXPECT_EQ(mRetrievedModtime, 1600000000 + kMacSecondsOfUnixEpoch);
    }
    const SInt64 when = LocalDateToMacSeconds(2022, 3, 4, 5, 6, 7);
    // One piece: the pieces of a retrieval must come in order.
    const std::string contents = RandomBytes(5000, 3);
    ASSERT_EQ(Store("up.bin", contents, false, false, nullptr, nullptr, 0, when), kNoError)
        << sftp.ftp_reply_text();
    EXPECT_EQ(mStoredPermissions, 0100644 | kPermissionsKnown);
    EXPECT_EQ(mStoredModtime, when);
    std::string back;
    ASSERT_EQ(Retrieve("up.bin", back), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(back == contents);

    // Several WRITEs, the last one's refusal read after the CLOSE's status, the others' after it.
    // The server set the time the FSETSTAT behind them asked for; the date the writes gave is put
    // back, so that the cut file does not pass for the whole one.
    EXPECT_EQ(Store("full.bin", RandomBytes(200000, 4), false, false, nullptr, nullptr, 0, when),
              SFTP_FAILURE_ERR);
    SInt64 modtime = 0, size = -1;
    EXPECT_EQ(Drive([&] { return sftp.ftp_modtime("full.bin", &modtime); }), kNoError);
    EXPECT_NE(modtime, when);
    EXPECT_GT(modtime, LocalDateToMacSeconds(2025, 1, 1, 0, 0, 0));
    EXPECT_EQ(Drive([&] { return sftp.ftp_size("full.bin", &size); }), kNoError);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(sftp.ftp_connected());
}

// What goes to the server before each wait for a reply, as a server that answers each burst only
// once the requests stop sees it (one line a wait): a change of folder, a listing, new folders, a
// retrieval and uploads each send together what needs no earlier reply, a refusal among them
// included, and the requests that nothing waits on go with the next ones.
TEST_F(SFTPScriptedTest, EachOperationWaitsOnlyWhereItNeedsAReply) {
    UseScenario("reorder", true);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    CodedFFnameList list;
    ASSERT_EQ(Drive([&] { return sftp.ftp_list(&list); }), kNoError);
    EXPECT_EQ(list.Count(), 3);
    char folder[256];
    EXPECT_EQ(Drive([&] { return sftp.ftp_cwd("absent"); }), SFTP_NO_SUCH_FILE_ERR);
    EXPECT_EQ(Drive([&] { return sftp.ftp_cwd("small.bin"); }), kSFTPNotAFolder);
    sftp.ftp_pwd(folder, sizeof folder);
    EXPECT_STREQ(folder, "/");
    ASSERT_EQ(Drive([&] { return sftp.ftp_cwd("folder"); }), kNoError);
    sftp.ftp_pwd(folder, sizeof folder);
    EXPECT_STREQ(folder, "/folder");
    UInt32 permissions = 0;
    ASSERT_EQ(Drive([&] { return sftp.ftp_mkdir("made", &permissions); }), kNoError);
    EXPECT_EQ(permissions, 040755 | kPermissionsKnown);
    EXPECT_EQ(Drive([&] { return sftp.ftp_mkdir("/folder", &permissions); }), kSFTPFolderExists);
    EXPECT_EQ(Drive([&] { return sftp.ftp_mkdir("/small.bin", &permissions); }), kSFTPItemExists);
    // Retrievals that each open and read the next file while they read: the next one used, refused
    // (its retrieval then fails with the refusal, sending nothing), and given up for an upload.
    const struct {
        const char* path;
        const char* next;
        DomainError result;
    } retrievals[] = {
        {"/small.bin", "/a/small.bin", kNoError},
        {"/a/small.bin", "/absent.bin", kNoError},
        {"/absent.bin", "/small.bin", SFTP_NO_SUCH_FILE_ERR},
        {"/small.bin", "/f.bin", kNoError},
    };
    for (const auto& r : retrievals) {
        SCOPED_TRACE(r.path);
        std::string out;
        ASSERT_EQ(Retrieve(r.path, out, 262144, nullptr, r.next), r.result) << sftp.ftp_reply_text();
        if (!r.result) {
            EXPECT_TRUE(out == Expected().substr(0, 5000));
        }
    }
    const SInt64 when = LocalDateToMacSeconds(2022, 3, 4, 5, 6, 7);
    ASSERT_EQ(Store("up.bin", RandomBytes(5000, 9), false, false, nullptr, nullptr, 0, when), kNoError)
        << sftp.ftp_reply_text();
    EXPECT_EQ(mStoredModtime, when);
    EXPECT_EQ(Store("full.bin", RandomBytes(5000, 10), false, false, nullptr, nullptr, 0, when),
              SFTP_FAILURE_ERR);
    SInt64 modtime = 0;
    ASSERT_EQ(Drive([&] { return sftp.ftp_modtime("up.bin", &modtime); }), kNoError);
    EXPECT_EQ(modtime, when);
    const std::vector<std::string> expected = {
        "REALPATH STAT",               // the login folder
        "OPENDIR",                     // the listing: its handle first
        "READDIR READDIR",             // the entries and the end
        "CLOSE REALPATH STAT",         // its CLOSE goes with the next request; no such folder
        "REALPATH STAT",               // no folder
        "REALPATH STAT",               // into "folder"
        "MKDIR STAT",                  // made, and its mode
        "MKDIR STAT",                  // refused: a folder holds the name
        "MKDIR STAT",                  // refused: a file holds it
        "OPEN OPEN",                   // a retrieval's OPEN with the next file's
        "FSTAT READ FSTAT READ",       // the size and the bytes of each, as its handle comes
        "CLOSE OPEN CLOSE OPEN",       // its CLOSE; the next one, read already, closes, and the
                                       // files after each open
        "FSTAT READ OPEN",             // the one whose OPEN was refused sent nothing
        "FSTAT READ CLOSE CLOSE OPEN", // the unused next file's, its CLOSE, and the upload's OPEN
        "WRITE FSTAT FSETSTAT CLOSE",  // the time set behind the data, the handle still open
        "OPEN",                        // an upload whose WRITE is refused
        "WRITE FSTAT FSETSTAT CLOSE",  //
        "SETSTAT",                     // the date its writes gave put back
        "STAT",                        // the first upload's time
    };
    EXPECT_EQ(Bursts(), expected);
}

// An upload walk's next file, in a folder the connection made, is opened with the last file's
// CLOSE, exclusively: its upload then sends its data at once, its time still set behind it. Where
// the name is taken, that OPEN is refused and changes nothing, and the file's own OPEN follows at
// its turn; a next file that does not come (another file instead, the last upload failed) is
// closed and removed before anything else goes; outside a folder it made, nothing goes ahead. The
// server answers each burst backwards, the next file's handle first.
TEST_F(SFTPScriptedTest, TheNextUploadOpensWithTheLastCloseAndGoesAgainWhenItDoesNotCome) {
    UseScenario("reorder", true);
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const SInt64 when = LocalDateToMacSeconds(2022, 3, 4, 5, 6, 7);
    auto store = [&](const char* name, const std::string& contents, const char* next) {
        sftp.ftp_store_next(next);
        mStoredModtime = 0;
        return Store(name, contents, false, false, nullptr, nullptr, 0, when);
    };
    const std::string first = RandomBytes(5000, 21), second = RandomBytes(3000, 22),
                      third = RandomBytes(4000, 23);
    ASSERT_EQ(store("absent-top.bin", first, "absent-0.bin"), kNoError) << sftp.ftp_reply_text();
    UInt32 permissions = 0;
    ASSERT_EQ(Drive([&] { return sftp.ftp_mkdir("made", &permissions); }), kNoError);
    ASSERT_EQ(Drive([&] { return sftp.ftp_cwd("made"); }), kNoError);
    ASSERT_EQ(store("absent-1.bin", first, "absent-2.bin"), kNoError) << sftp.ftp_reply_text();
    ASSERT_EQ(store("absent-2.bin", second, "taken.bin"), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(mStoredModtime, when);
    ASSERT_EQ(store("taken.bin", third, "absent-4.bin"), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(mStoredModtime, when);
    ASSERT_EQ(store("absent-5.bin", first, ""), kNoError) << sftp.ftp_reply_text();
    SInt64 size = -1;
    EXPECT_EQ(Drive([&] { return sftp.ftp_size("absent-4.bin", &size); }), SFTP_NO_SUCH_FILE_ERR);
    EXPECT_EQ(store("full-6.bin", first, "absent-7.bin"), SFTP_FAILURE_ERR);
    EXPECT_EQ(Drive([&] { return sftp.ftp_size("absent-7.bin", &size); }), SFTP_NO_SUCH_FILE_ERR);
    // The walk ends after a file (its next item failed): told so, the engine sends the removal.
    ASSERT_EQ(store("absent-8.bin", second, "absent-9.bin"), kNoError) << sftp.ftp_reply_text();
    sftp.ftp_store_next("");
    EXPECT_TRUE(Platform::RunLoop::Current().RunUntil([&] { return Bursts().back() == "CLOSE REMOVE"; },
                                                      std::chrono::seconds(30)));
    EXPECT_EQ(Drive([&] { return sftp.ftp_size("absent-9.bin", &size); }), SFTP_NO_SUCH_FILE_ERR);
    EXPECT_TRUE(sftp.ftp_connected());
    const std::vector<std::string> expected = {
        "REALPATH STAT",                   // the login folder
        "OPEN",                            // outside a folder the connection made
        "WRITE FSTAT FSETSTAT CLOSE",      // nothing goes ahead
        "MKDIR STAT",                      //
        "REALPATH STAT",                   // into the new folder
        "OPEN",                            // the first file
        "WRITE FSTAT FSETSTAT CLOSE OPEN", // the next one's OPEN with the CLOSE
        "WRITE FSTAT FSETSTAT CLOSE OPEN", // its data at once; the next name is taken: refused
        "OPEN",                            // that file's own OPEN
        "WRITE FSTAT FSETSTAT CLOSE OPEN", //
        "CLOSE REMOVE OPEN",               // another file comes: the one opened ahead goes
        "WRITE FSTAT FSETSTAT CLOSE",      //
        "STAT",                            // nothing holds its name
        "OPEN",                            // an upload whose WRITE is refused
        "WRITE FSTAT FSETSTAT CLOSE OPEN", //
        "SETSTAT",                         // the date its writes gave put back
        "CLOSE REMOVE STAT",               // the file opened ahead goes with the next request
        "OPEN",                            //
        "WRITE FSTAT FSETSTAT CLOSE OPEN", //
        "CLOSE REMOVE",                    // the walk ended
        "STAT",                            //
    };
    EXPECT_EQ(Bursts(), expected);
    for (const auto& file : {std::make_pair("absent-1.bin", &first), std::make_pair("absent-2.bin", &second),
                             std::make_pair("taken.bin", &third), std::make_pair("absent-5.bin", &first)}) {
        SCOPED_TRACE(file.first);
        std::string back;
        ASSERT_EQ(Retrieve(file.first, back), kNoError) << sftp.ftp_reply_text();
        EXPECT_TRUE(back == *file.second) << back.size();
        SInt64 modtime = 0;
        ASSERT_EQ(Drive([&] { return sftp.ftp_modtime(file.first, &modtime); }), kNoError);
        EXPECT_EQ(modtime, when);
    }
}

// The file an upload opened ahead goes with the connection's last requests when the window closes
// the connection after the last file, its handle read already (the server answers backwards) or
// still among the replies come but not read (the server answers in order, all at once).
TEST_F(SFTPScriptedTest, ClosingTheConnectionRemovesTheFileOpenedAheadWhoseHandleWasRead) {
    ExpectTheFileOpenedAheadToGoAtTheClose("reorder");
}

TEST_F(SFTPScriptedTest, ClosingTheConnectionRemovesTheFileOpenedAheadWhoseHandleCameUnread) {
    ExpectTheFileOpenedAheadToGoAtTheClose("together");
}

// A server without FSETSTAT (nor FSTAT) still gets the time, by SETSTAT after the CLOSE; once it
// has refused one, the next uploads send none.
TEST_F(SFTPScriptedTest, WithoutFsetstatTheTimeIsSetAfterTheClose) {
    UseScenario("nofstat");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const SInt64 when = LocalDateToMacSeconds(2022, 3, 4, 5, 6, 7);
    for (const char* name : {"first.bin", "second.bin"}) {
        SCOPED_TRACE(name);
        const size_t before = GetTranscriptWindow().Text().size();
        mStoredModtime = 0;
        ASSERT_EQ(Store(name, RandomBytes(5000, 11), false, false, nullptr, nullptr, 0, when), kNoError)
            << sftp.ftp_reply_text();
        EXPECT_EQ(mStoredModtime, when);
        SInt64 modtime = 0;
        ASSERT_EQ(Drive([&] { return sftp.ftp_modtime(name, &modtime); }), kNoError);
        EXPECT_EQ(modtime, when);
        const std::string transcript = GetTranscriptWindow().Text().substr(before);
        EXPECT_EQ(transcript.find("SSH2_FXP_FSETSTAT") != std::string::npos, std::string(name) == "first.bin")
            << transcript;
        EXPECT_NE(transcript.find("SSH2_FXP_SETSTAT"), std::string::npos) << transcript;
    }
}

// A retrieval's CLOSE leaves at its end while the next file's OPEN has no reply, and a refused
// upload's CLOSE at the store's last call: the server holds neither file after.
TEST_F(SFTPScriptedTest, AFilesCloseWaitsForNoReplyToAnotherRequest) {
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    auto handles = [&] { return TestSupport::ReadWholeFile(mHandlesFile); };
    std::string out;
    ASSERT_EQ(Retrieve("small.bin", out, 262144, nullptr, "silent.bin"), kNoError) << sftp.ftp_reply_text();
    EXPECT_TRUE(out == Expected().substr(0, 5000));
    EXPECT_TRUE(RunUntilTheServerShows([&] { return handles().empty(); })) << handles();
    EXPECT_EQ(StoreRefusedWhileAskingForRoom(RandomBytes(40000, 25)), SFTP_FAILURE_ERR);
    EXPECT_TRUE(RunUntilTheServerShows([&] { return handles().empty(); })) << handles();
    EXPECT_TRUE(sftp.ftp_connected());
}

// A WRITE refused among files handed over fails that file alone, not in its setup, with the
// server's words; the others arrive, and the server holds no handle after.
TEST_F(SFTPScriptedTest, AWriteRefusedAmongFilesHandedOverFailsThatFileAlone) {
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const std::vector<std::pair<std::string, std::string>> files = {{"one.bin", RandomBytes(3000, 1)},
                                                                    {"two.bin", RandomBytes(5000, 2)},
                                                                    {"full.bin", RandomBytes(4000, 3)},
                                                                    {"four.bin", RandomBytes(100, 4)},
                                                                    {"five.bin", RandomBytes(0, 5)}};
    const auto ends = HandOver(files, LocalDateToMacSeconds(2020, 1, 2, 3, 4, 5));
    ASSERT_EQ(ends.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(ends[i].name, files[i].first);
        EXPECT_EQ(ends[i].end.result, i == 2 ? SFTP_FAILURE_ERR : kNoError);
        EXPECT_FALSE(ends[i].end.in_setup);
        // The server's words for the refusal, which the replies after it do not replace.
        EXPECT_EQ(ends[i].end.reply_text, i == 2 ? "No space left on device" : "");
    }
    EXPECT_TRUE(RunUntilTheServerShows([&] { return TestSupport::ReadWholeFile(mHandlesFile).empty(); }))
        << TestSupport::ReadWholeFile(mHandlesFile);
    ExpectAnUploadAndARetrievalToSucceed(40);
}

// A refused upload whose time was set, the next file's OPEN sent with its close: the store ends
// with the server's refusal (the OPEN's reply, which comes before that of the SETSTAT that puts
// back the cut file's date, is taken as the OPEN's), and the connection goes on.
TEST_F(SFTPScriptedTest, ARefusedUploadWithTheNextFileOpenedAheadEndsWithTheRefusal) {
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    UInt32 permissions = 0;
    ASSERT_EQ(Drive([&] { return sftp.ftp_mkdir("made", &permissions); }), kNoError);
    ASSERT_EQ(Drive([&] { return sftp.ftp_cwd("made"); }), kNoError);
    sftp.ftp_store_next("next.bin");
    EXPECT_EQ(Store("full.bin", RandomBytes(5000, 33), false, false, nullptr, nullptr, 0,
                    LocalDateToMacSeconds(2022, 1, 2, 3, 4, 5)),
              SFTP_FAILURE_ERR);
    EXPECT_STREQ(sftp.ftp_reply_text(), "No space left on device");
    EXPECT_TRUE(sftp.ftp_connected());
    ExpectAnUploadAndARetrievalToSucceed(34);
}

// The connection closed (the walk stopped) with a file set up and not handed over: its handle is
// closed with the connection's last requests, and the server holds none.
TEST_F(SFTPScriptedTest, ClosingWithAFileSetUpAndNotHandedOverLeavesNoHandleOpen) {
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const std::vector<std::pair<std::string, std::string>> files = {{"one.bin", RandomBytes(3000, 6)},
                                                                    {"two.bin", RandomBytes(5000, 7)},
                                                                    {"three.bin", RandomBytes(10, 8)}};
    HandOver(files, 0, 2);
    const auto handles = [&] { return TestSupport::ReadWholeFile(mHandlesFile); };
    ASSERT_TRUE(RunUntilTheServerShows([&] {
        GFTP::HandedOverEnd end;
        sftp.ftp_store_end(&end);
        return handles().find("three.bin") != std::string::npos;
    })) << handles();
    sftp.ftp_close();
    EXPECT_TRUE(RunUntilTheServerShows([&] { return handles().empty(); })) << handles();
}

// The next file's FSTAT and first READ go out as a file closes; a retrieval of that file from the
// start reads their replies, one that resumes within it drops them and reads from its offset.
TEST_F(SFTPScriptedTest, TheNextFilesFirstPieceServesOnlyARetrievalFromTheStart) {
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    for (const SInt64 offset : {SInt64(0), SInt64(1000)}) {
        SCOPED_TRACE(offset);
        std::string first, second;
        ASSERT_EQ(Retrieve("small.bin", first, 262144, nullptr, "f.bin"), kNoError) << sftp.ftp_reply_text();
        EXPECT_TRUE(first == Expected().substr(0, 5000));
        ASSERT_EQ(RetrieveTo(
                      "f.bin", [&](const char* bytes, size_t count) { second.append(bytes, count); }, 262144,
                      nullptr, offset),
                  kNoError)
            << sftp.ftp_reply_text();
        EXPECT_TRUE(second == Expected().substr(size_t(offset))) << second.size();
        EXPECT_EQ(sftp.read_offsets_sent.front(), offset);
    }
}

// A WRITE refused while the window asks whether it may write more (the refusal is read by
// ftp_can_write, between two blocks, as a window that reads its file slowly meets it): the upload
// fails with the refusal at the store's next call, the other WRITE's refusal still owed for the
// file is dropped when it comes, and the connection goes on.
TEST_F(SFTPScriptedTest, AWriteRefusedWhileTheWindowAsksForRoomFailsTheUploadAlone) {
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    // Two WRITEs, each refused.
    EXPECT_EQ(StoreRefusedWhileAskingForRoom(RandomBytes(40000, 13)), SFTP_FAILURE_ERR);
    EXPECT_TRUE(sftp.ftp_connected());
    ExpectAnUploadAndARetrievalToSucceed(14);
}

// A WRITE refused while ssh's input is full, that WRITE itself only partly taken by the socket (the
// server refuses it from its header and reads no more for a while): the upload fails, the rest of
// the request still goes ahead of the next requests once the server reads again, and the
// connection goes on.
TEST_F(SFTPScriptedTest, ARefusalWhileSshsInputIsFullCutsNoRequest) {
    UseScenario("stall");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    // A WRITE far longer than the socket holds.
    sftp.chunk_size = 2 << 20;
    EXPECT_EQ(StoreRefusedWhileAskingForRoom(RandomBytes(size_t(4) << 20, 15)), SFTP_FAILURE_ERR);
    sftp.chunk_size = 32768;
    ASSERT_EQ(kill(sftp.ftp_child_pid(), SIGUSR1), 0);
    ExpectAnUploadAndARetrievalToSucceed(16);
}

TEST_F(SFTPScriptedTest, StatusCodesAndMessagesBecomeResultsAndReplyText) {
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    EXPECT_EQ(Drive([&] { return sftp.ftp_delete("odd"); }), DomainError(2, 24109));
    EXPECT_STREQ(sftp.ftp_reply_text(), "Odd thing");
    EXPECT_EQ(Drive([&] { return sftp.ftp_delete("fine"); }), kNoError);
    EXPECT_STREQ(sftp.ftp_reply_text(), "");
}

TEST_F(SFTPScriptedTest, EntriesWithoutLongListingLinesKeepTheirNameDateAndPermissions) {
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    CodedFFnameList list;
    ASSERT_EQ(Drive([&] { return sftp.ftp_list(&list); }), kNoError);
    ASSERT_EQ(list.Count(), 3);
    const struct {
        const char* name;
        SInt16 code;
        SInt64 size;
        UInt32 permissions;
        SInt64 ldate;
    } expected[] = {
        // An empty file is a file, whatever a server without long names writes.
        {"empty", kCodedFile, 0, 0100644 | kPermissionsKnown, 0},
        {"emptydir", kCodedFolder, -1, 040755 | kPermissionsKnown, 0},
        {"odd", kCodedUndetermined, -1, 0100600 | kPermissionsKnown, 1600000000 + kMacSecondsOfUnixEpoch},
    };
    for (int i = 0; i < 3; ++i) {
        CodedFFname record;
        ASSERT_TRUE(list.Get(i + 1, &record));
        EXPECT_STREQ(record.name, expected[i].name);
        EXPECT_EQ(record.code, expected[i].code) << record.name;
        EXPECT_EQ(record.size, expected[i].size) << record.name;
        EXPECT_EQ(record.permissions, expected[i].permissions) << record.name;
        EXPECT_EQ(record.ldate, expected[i].ldate) << record.name;
    }
}

TEST_F(SFTPScriptedTest, SshAloneGetsItsVariablesAndTheGatewaysLogin) {
    ScopedPreference<bool> use(UseSocksGateway, true);
    ScopedPreference<std::string> gateway(SocksGateway, "gw.example");
    ScopedPreference<std::string> user(ProxyUsername, "sockuser");
    ScopedPreference<std::string> password(ProxyPassword, "sockpass");
    UseScenario("plain");
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    const std::string environment = "\n" + TestSupport::ReadWholeFile(mEnvironmentFile);
    for (const std::string& variable : std::vector<std::string>{
             "SOCKS5_USER=sockuser", "SOCKS5_PASSWD=sockpass", "SSH_ASKPASS_REQUIRE=force", "DISPLAY=0",
             "QUARN_PID=" + std::to_string(getpid()),
             "SSH_ASKPASS=" + Platform::Bundle::Main()->AuxiliaryExecutablesPath() + "/Askpass Relay"})
        EXPECT_NE(environment.find("\n" + variable + "\n"), std::string::npos) << variable;
    for (const char* name :
         {"SOCKS5_USER", "SOCKS5_PASSWD", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "QUARN_PID"})
        EXPECT_EQ(getenv(name), nullptr) << name;
}

// The command line, without a server.
class SFTPCommandLineTest : public testing::Test {
protected:
    void SetUp() override { UseBundleWithSSHAuxiliaries(); }
    SFTP sftp;
};

TEST_F(SFTPCommandLineTest, SshGetsTheDestinationAfterItsOptions) {
    const std::vector<std::string> base = {"/usr/bin/ssh", "-oFallBackToRsh=no", "-oForwardX11=no",
                                           "-oForwardAgent=no", "-oClearAllForwardings=yes"};
    const struct {
        UInt16 port;
        const char* user;
        std::vector<std::string> tail;
    } cases[] = {
        {22, "anne", {"-s", "--", "anne@host.example", "sftp"}},
        {2222, "anne", {"-p", "2222", "-s", "--", "anne@host.example", "sftp"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = base;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(sftp.ssh_arguments("host.example", c.port, c.user), expected);
    }
    {
        ScopedPreference<bool> allow(AllowEmptySSHUsername, true);
        const std::vector<std::string> arguments = sftp.ssh_arguments("host.example", 22, "");
        EXPECT_EQ(arguments[arguments.size() - 2], "host.example");
    }
}

TEST_F(SFTPCommandLineTest, NamesThatSshWouldTakeForOptionsAreRefusedBeforeItStarts) {
    const struct {
        const char* host;
        const char* user;
        DomainError expected;
    } cases[] = {
        {"-oProxyCommand=touch /tmp/x", "anne", DomainError::MacOS(-50)},
        {"host.example", "-oProxyCommand=x", kSFTPUserNameRefused},
        {"host;reboot", "anne", DomainError::MacOS(-50)},
        {"", "anne", DomainError::MacOS(-50)},
        {"host.example", "", kSFTPNoUserName},
    };
    for (const auto& c : cases) {
        char password[1] = "";
        EXPECT_EQ(sftp.ftp_open(c.host, 22, c.user, password, LegacyAuthMethod::None, true, true), c.expected)
            << c.host << " " << c.user;
        EXPECT_EQ(sftp.ftp_child_pid(), -1);
    }
}

TEST_F(SFTPCommandLineTest, AUserNameIsGivenToSshWholeOrRefusedBeforeItStarts) {
    const std::string longHost = "files.example.com";
    const struct {
        std::string user;
        std::string host;
        DomainError expected;
    } cases[] = {
        {"anne", "host.example", kNoError},
        {"anne.marie-dupont_2", "host.example", kNoError},
        {"J\xC3\xBCrgen.M\xC3\xBCller", "host.example", kNoError},
        {"\xE5\xB1\xB1\xE7\x94\xB0", "host.example", kNoError},
        {"anne@corp", "host.example", kNoError},
        {"anne-", "host.example", kNoError},
        {"-anne", "host.example", kSFTPUserNameRefused},
        {"a$(touch x)", "host.example", kSFTPUserNameRefused},
        {"a`touch x`", "host.example", kSFTPUserNameRefused},
        {"a'b", "host.example", kSFTPUserNameRefused},
        {"a\"b", "host.example", kSFTPUserNameRefused},
        {"a\\b", "host.example", kSFTPUserNameRefused},
        {"a;b", "host.example", kSFTPUserNameRefused},
        {"a&b", "host.example", kSFTPUserNameRefused},
        {"a|b", "host.example", kSFTPUserNameRefused},
        {"a<b", "host.example", kSFTPUserNameRefused},
        {"a>b", "host.example", kSFTPUserNameRefused},
        {"a(b", "host.example", kSFTPUserNameRefused},
        {"a)b", "host.example", kSFTPUserNameRefused},
        {"a{b}", "host.example", kSFTPUserNameRefused},
        {"anne marie", "host.example", kSFTPUserNameRefused},
        {"anne\tmarie", "host.example", kSFTPUserNameRefused},
        {"anne\nmarie", "host.example", kSFTPUserNameRefused},
        {"anne\x01", "host.example", kSFTPUserNameRefused},
        {"anne\x7f", "host.example", kSFTPUserNameRefused},
        // user@host of 255 bytes is given whole; one byte more is refused, never cut.
        {std::string(255 - 1 - longHost.size(), 'u'), longHost, kNoError},
        {std::string(256 - 1 - longHost.size(), 'u'), longHost, kSFTPDestinationTooLong},
        {std::string(246, 'u'), longHost, kSFTPDestinationTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.user) + "@" + c.host);
        DomainError result = kNoError;
        std::vector<std::string> arguments;
        try {
            arguments = sftp.ssh_arguments(c.host.c_str(), 22, c.user.c_str());
        } catch (const DomainError& error) {
            result = error;
        }
        EXPECT_EQ(result, c.expected);
        if (!c.expected)
            EXPECT_EQ(arguments.at(arguments.size() - 2), c.user + "@" + c.host);
        else {
            char password[1] = "";
            EXPECT_EQ(sftp.ftp_open(c.host.c_str(), 22, c.user.c_str(), password, LegacyAuthMethod::None,
                                    true, true),
                      c.expected);
            EXPECT_EQ(sftp.ftp_child_pid(), -1);
        }
    }
}

TEST_F(SFTPCommandLineTest, AGatewayGoesIntoTheProxyCommandAndItsLoginIntoSshsEnvironmentOnly) {
    ScopedPreference<bool> use(UseSocksGateway, true);
    ScopedPreference<std::string> gateway(SocksGateway, "gw.example");
    ScopedPreference<unsigned short> port(SocksGatewayPort, 0);
    ScopedPreference<unsigned short> version(SocksVersion, 0x500);
    ScopedPreference<std::string> user(ProxyUsername, "sockuser");
    ScopedPreference<std::string> password(ProxyPassword, "sockpass");
    const std::vector<std::string> arguments = sftp.ssh_arguments("host.example", 22, "anne");
    ASSERT_GE(arguments.size(), 6u);
    EXPECT_EQ(arguments[5], "-oProxyCommand \"" + Platform::Bundle::Main()->AuxiliaryExecutablesPath() +
                                "/ProxyDial\" -5 -S gw.example:1080 %h %p");
    EXPECT_TRUE(sftp.via_socks_gateway);
    EXPECT_EQ(getenv("SOCKS5_PASSWD"), nullptr);
    EXPECT_EQ(getenv("SOCKS5_USER"), nullptr);
    EXPECT_NE(sftp.ftp_open_failure_text("host.example").find("by way of SOCKS gateway \"gw.example\""),
              std::string::npos);
    {
        ScopedPreference<std::string> bad(SocksGateway, "gw.example;rm -rf x");
        EXPECT_THROW(sftp.ssh_arguments("host.example", 22, "anne"), DomainError);
    }
}

// SSH servers other than OpenSSH's sshd (the fixtures of scripts/fixtures): dropbear with
// OpenSSH's sftp-server as its SFTP subsystem, and proftpd's mod_sftp. A tree of small files in
// nested folders is downloaded whole, a file at a time with the next file named as a folder walk
// names it, and uploaded whole into a new folder: every file byte-identical, in its place.
struct SSHFixture {
    const char* name;
    const char* fixture;
};

void PrintTo(const SSHFixture& c, std::ostream* out) {
    *out << c.name;
}

class SFTPTreeServers : public SFTPDriverTest, public testing::WithParamInterface<SSHFixture> {};

INSTANTIATE_TEST_SUITE_P(OtherSSHServers, SFTPTreeServers,
                         testing::Values(SSHFixture{"Dropbear", "dropbear-sftp.py"},
                                         SSHFixture{"ProftpdModSftp", "proftpd-sftp.py"}),
                         [](const testing::TestParamInfo<SSHFixture>& info) { return info.param.name; });

TEST_P(SFTPTreeServers, ATreeOfSmallFilesGoesBothWaysWhole) {
    const std::string root = TestSupport::MakeTemporaryFolder("sftp-tree");
    ASSERT_NO_FATAL_FAILURE(TreeTransfers::MakeTree(root));
    FTPTest::SSHFixtureServer server(GetParam().fixture, root);
    if (server.Missing())
        GTEST_SKIP() << GetParam().name
                     << " is not installed (scripts/install-deps installs it) or needs root, which the tests "
                        "do not have";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    sftp.ssh_path = server.SSHProgram();
    mPort = server.Port();
    mUser = server.User();
    ASSERT_EQ(Open(), kNoError) << sftp.ftp_reply_text();
    ASSERT_NO_FATAL_FAILURE(TreeTransfers::GetAndPutTheTree(
        sftp, [this](const std::function<DomainError()>& operation) { return Drive(operation); }, root));
    EXPECT_EQ(sftp.ftp_quit(), kNoError);
}

} // namespace
