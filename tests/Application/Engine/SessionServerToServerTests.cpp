// Copies between two servers, each reached by a window of its own: a tree of folders and files
// goes directly from one vsftpd to another (no file data reaching this process, the passive
// address that names another host not followed) and relayed through the windows from sshd to
// vsftpd, arriving as the source has it; a mirror copies only what is newer at the source and a
// second run copies nothing, and a destructive one deletes the destination's strays, never a link;
// a copy into the same folder gets the next free numbered name; names
// from a listing are names, and an item whose name holds a line break stops the copy before any
// command is sent for it; a direct store that the destination's server cannot connect for goes on
// relayed; and a window whose partner is gone ends its own command.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/Items/LaunchValues.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Protocols/sftpobj.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/StrayQuestionCases.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The protocol objects of the tests' windows, counting the file data that reaches this process:
// every byte of a file that a window reads arrives through its retrieve.
template <class Engine> class Counting : public Engine {
public:
    DomainError ftp_retrieve(const RetrieveRequest& request, RetrieveResult* told) override {
        const DomainError result = Engine::ftp_retrieve(request, told);
        sReceived += told->count;
        return result;
    }
    static inline long long sReceived = 0;
};

// When each file below the folder last changed (contents or dates), by its path from there.
std::map<std::string, std::pair<time_t, long>> ChangeTimes(const std::string& folder) {
    std::map<std::string, std::pair<time_t, long>> times;
    int status = 0;
    const std::string list = TestSupport::RunProgram({"find", folder, "-type", "f"}, "", &status);
    size_t start = 0;
    for (size_t end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string path = list.substr(start, end - start);
        struct stat facts {};
        if (::stat(path.c_str(), &facts) == 0)
            times[path.substr(folder.size() + 1)] = {facts.st_ctim.tv_sec, facts.st_ctim.tv_nsec};
    }
    return times;
}

// The files whose change time differs between the two readings, or that are new.
std::vector<std::string> Changed(const std::map<std::string, std::pair<time_t, long>>& before,
                                 const std::map<std::string, std::pair<time_t, long>>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, time] : after) {
        const auto earlier = before.find(path);
        if (earlier == before.end() || earlier->second != time)
            changed.push_back(path);
    }
    return changed;
}

CodedFFnameList Names(const std::vector<std::pair<std::string, SInt16>>& items) {
    CodedFFnameList names;
    for (const auto& [name, code] : items) {
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
        item.code = code;
        names.Append(item);
    }
    return names;
}

constexpr size_t kLargeFile = 6 * 1024 * 1024;

// The tree: nested folders with a few dozen files, a text file and a large binary one.
void MakeTree(const std::string& tree) {
    ASSERT_EQ(std::system(("rm -rf '" + tree + "' && mkdir -p '" + tree + "/one/two/three' '" + tree +
                           "/empty' '" + tree + "/other'")
                              .c_str()),
              0);
    unsigned seed = 1;
    for (const char* folder : {"", "/one", "/one/two", "/one/two/three", "/other"})
        for (int index = 0; index < 8; ++index, ++seed)
            TestSupport::WriteWholeFile(tree + folder + "/file " + std::to_string(index) + ".bin",
                                        TestSupport::RandomBytes(seed * 997 % 20000, seed));
    TestSupport::WriteWholeFile(tree + "/one/notes.txt", "first line\nsecond line\n\nlast line\n");
    TestSupport::WriteWholeFile(tree + "/large.bin", TestSupport::RandomBytes(kLargeFile, 77));
}

bool SameTrees(const std::string& a, const std::string& b) {
    return std::system(("diff -r '" + a + "' '" + b + "' >&2").c_str()) == 0;
}

// The destination of a scripted server: it logs in at once, keeps every name it is given and what
// the relay stores, and refuses the direct store as a server does that cannot make the data
// connection.
class ScriptedDestination : public ScriptedRetrieve {
public:
    ScriptedDestination() { can_transfer_server_to_server = true; }
    DomainError ftp_set_mode(bool, bool) override { return kNoError; }
    DomainError ftp_set_port(unsigned long address, unsigned short port) override {
        ports.emplace_back(UInt32(address), port);
        return kNoError;
    }
    DomainError ftp_xfer(bool, const char* name, bool, char*, size_t) override {
        if (!sRefuseNow()) {
            notify_at(TickCount() + 1);
            return kPending;
        }
        refused.push_back(name);
        std::snprintf(reply_text, sizeof reply_text, "%s", sRefusal.c_str());
        return kFTPReplyError;
    }
    DomainError ftp_store_setup(const StoreRequest& request, StoreSetupResult*) override {
        stored.emplace_back(request.path, "");
        return kNoError;
    }
    DomainError ftp_store(const StoreBlock& block, StoreResult*) override {
        if (block.length > 0)
            stored.back().second.append(block.data, size_t(block.length));
        return kNoError;
    }
    DomainError ftp_list(CodedFFnameList*) override { return kNoError; }

    // When the direct store is refused: once the source's retrieve is under way, or at once.
    static inline std::function<bool()> sRefuseNow;
    static inline std::string sRefusal = "425 Can't open data connection.";
    std::vector<std::pair<UInt32, UInt16>> ports;
    std::vector<std::string> refused;
    std::vector<std::pair<std::string, std::string>> stored;
};

// Two vsftpd servers on folders of their own, as a direct copy between them needs them: the
// source's takes a passive data connection from any host, the destination's makes an active one
// to any.
struct VsftpdPair {
    // both: settings of both servers.
    explicit VsftpdPair(const std::string& prefix, const std::vector<std::string>& both = {})
        : from(TestSupport::MakeTemporaryFolder(prefix + "-from")),
          to(TestSupport::MakeTemporaryFolder(prefix + "-to")),
          source(Kind::Vsftpd, from, true, SSHServer::Options(), With("pasv_promiscuous=YES", both)),
          destination(Kind::Vsftpd, to, true, SSHServer::Options(), With("port_promiscuous=YES", both)) {}
    static std::vector<std::string> With(const std::string& own, std::vector<std::string> both) {
        both.insert(both.begin(), own);
        return both;
    }
    // Whether both run: false where vsftpd cannot run here (the reason printed, and the source's
    // Skip()), and with a failure where one did not start.
    bool Run() const {
        if (!Runs(source, Kind::Vsftpd))
            return false;
        for (const Server* server : {&source, &destination})
            if (server->Port() == 0) {
                ADD_FAILURE() << server->Problem();
                return false;
            }
        return true;
    }
    const std::string from, to;
    const Server source, destination;
};

class SessionServerToServer : public ServerSessionTestBase {
protected:
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        set_direct_transfers_allowed(false);
        CountFileData();
    }

    // The windows' protocol objects count the file data they receive; an SSH server's windows
    // run its ssh.
    void CountFileData(const Server* ssh = nullptr) {
        const std::string program = ssh ? ssh->SSH()->SSHProgram() : std::string();
        SetProtocolObjectFactory([program](TransferWindow* w) -> GFTP* {
            if (w->connection.auth_code != SInt32(LegacyAuthMethod::SSH))
                return new Counting<FTP>;
            auto* sftp = new Counting<SFTP>;
            sftp->ssh_path = program;
            return sftp;
        });
        Counting<FTP>::sReceived = Counting<SFTP>::sReceived = 0;
    }
    static long long FileDataReceived() { return Counting<FTP>::sReceived + Counting<SFTP>::sReceived; }
    void TearDown() override {
        set_direct_transfers_allowed(false);
        ServerSessionTestBase::TearDown();
    }

    // A window connected to the location, listing it.
    TransferWindow* Connected(int index, SInt32 method, const RemoteItemSpecPtr& location) {
        TransferWindow* w = NewWindow(index, method);
        EXPECT_EQ(Command(CMD_REFRESH, w, location), noErr);
        EXPECT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        return w;
    }

    // The copy of the names from the source's location to the destination's, as the duplicate
    // command links and starts the two windows: the writing side first.
    void Copy(TransferWindow* source, const RemoteItemSpecPtr& from, TransferWindow* destination,
              const RemoteItemSpecPtr& to, CodedFFnameList names, UInt64 flags = 0) {
        source->partner.xfer_partner = destination;
        destination->partner.xfer_partner = source;
        CodedFFnameList none;
        ASSERT_EQ(Command(CMD_XFER_DESTINATION, destination, to, &none, flags), noErr);
        ASSERT_EQ(Command(CMD_XFER_SOURCE, source, from, &names, flags), noErr);
        ASSERT_TRUE(RunUntil([&] { return Resting(source) && Resting(destination); }, 100s))
            << quarn_state_name(source->quarn_state) << " " << quarn_state_name(destination->quarn_state);
        EXPECT_EQ(source->partner.xfer_partner, nullptr);
        EXPECT_EQ(destination->partner.xfer_partner, nullptr);
        EXPECT_EQ(source->location.dir_stack_top, 0);
        EXPECT_EQ(destination->location.dir_stack_top, 0);
    }

    static RemoteItemSpecPtr FolderOf(const Server& server, const std::string& folder) {
        return Location("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/" + folder + "/");
    }

    // The mirror of the folder from the pair's source onto its destination, as Copy runs it from
    // two new windows in the folder (index and the next): what the copy said. writing: the
    // destination's window.
    std::string Mirror(const VsftpdPair& servers, const std::string& folder, int index, UInt64 flags,
                       TransferWindow** writing = nullptr) {
        const RemoteItemSpecPtr from = FolderOf(servers.source, folder),
                                to = FolderOf(servers.destination, folder);
        TransferWindow* reading = Connected(index, 0, from);
        TransferWindow* destination = Connected(index + 1, 0, to);
        if (writing)
            *writing = destination;
        return SmallTranscriptOf([&] {
            Copy(reading, from, destination, to, Names({{"", 0}}), kMirrorDownloadFlag | flags);
        });
    }

    // The windows on the source server's port connect to it (counting the file data they
    // receive), any other to a ScriptedDestination on Elsewhere(): mScripted, the one made last.
    void UseScriptedDestinationBeside(const Server& source) {
        const UInt16 port = source.Port();
        SetProtocolObjectFactory([this, port](TransferWindow* w) -> GFTP* {
            if (w->connection.port == port)
                return new Counting<FTP>;
            mScripted = new ScriptedDestination;
            return mScripted;
        });
    }
    static RemoteItemSpecPtr Elsewhere() { return Location("ftp://u:pw@ftp.example.org/"); }

    void ExpectNoErrors() {
        EXPECT_TRUE(mInterface->errors.empty())
            << mInterface->errors[0].GetDomain() << "," << mInterface->errors[0].GetCode();
    }

    ScriptedDestination* mScripted = nullptr;
};

// ---- A tree, directly and relayed

// A copy's servers and form: the source's kind (the destination is vsftpd), direct or relayed, and
// the index of its reading window (the writing one is the next).
struct CopyCase {
    const char* name;
    Kind source;
    bool direct;
    int index;
};

void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<CopyCase>& info) {
    return info.param.name;
}

class SessionServerToServerTree : public SessionServerToServer,
                                  public ::testing::WithParamInterface<CopyCase> {};

// The tree arrives as the source has it, the text file too (vsftpd turns the relay's CR LF back
// into its own line ends). A direct copy moves no file data through this process, and the passive
// address that the source's server names (another host, 127.0.0.2) is not given to the other
// server: it is told the source's own address.
TEST_P(SessionServerToServerTree, ATreeArrivesAsTheSourceHasIt) {
    const CopyCase& c = GetParam();
    const std::string from = TestSupport::MakeTemporaryFolder("s2s-from");
    const std::string to = TestSupport::MakeTemporaryFolder("s2s-to");
    const Server source(c.source, from, true, SSHServer::Options(),
                        {"pasv_promiscuous=YES", "pasv_address=127.0.0.2"});
    if (!Runs(source, c.source))
        GTEST_SKIP() << source.Skip();
    ASSERT_NE(source.Port(), 0) << source.Problem();
    const Server destination(Kind::Vsftpd, to, true, SSHServer::Options(),
                             {"port_promiscuous=YES", "ascii_upload_enable=YES"});
    ASSERT_NE(destination.Port(), 0) << destination.Problem();
    const std::string served = ServedFolder(source, from);
    if (source.SSH())
        CountFileData(&source);
    MakeTree(served + "/tree");
    TestSupport::WriteWholeFile(served + "/top.txt", "a file at the top\n");
    set_direct_transfers_allowed(c.direct);

    TransferWindow* reading = Connected(c.index, source.AuthCode(), source.Location());
    TransferWindow* writing = Connected(c.index + 1, destination.AuthCode(), destination.Location());
    const long long before = FileDataReceived();
    Copy(reading, source.Location(), writing, destination.Location(),
         Names({{"tree", kCodedFolder}, {"top.txt", kCodedFile}}));
    const long long read = FileDataReceived() - before;
    ExpectNoErrors();
    EXPECT_TRUE(SameTrees(served + "/tree", to + "/tree"));
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/top.txt"), "a file at the top\n");
    // What the destination's listing shows of what it received.
    EXPECT_GT(writing->location.file_list->Find("top.txt", true), 0);
    EXPECT_GT(writing->location.file_list->Find("tree", true), 0);
    std::printf("%s: %lld bytes of file data reached this process\n", c.name, read);
    if (c.direct) {
        EXPECT_EQ(read, 0);
        // The destination's server was sent to the source's, not to the host its passive reply
        // named.
        EXPECT_EQ(writing->partner.pasv_address, 0x7F000001u);
    } else {
        EXPECT_GT(read, (long long)kLargeFile);
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, SessionServerToServerTree,
                         ::testing::Values(CopyCase{"DirectBetweenVsftpds", Kind::Vsftpd, true, 2},
                                           CopyCase{"RelayedFromSFTPToVsftpd", Kind::SFTP, false, 4}),
                         CaseName);

// ---- Mirrors

class SessionServerToServerMirror : public SessionServerToServer,
                                    public ::testing::WithParamInterface<CopyCase> {};

// A mirror copies what the destination lacks, then only what is newer at the source: a
// destination copy made newer than the source's is kept (its content tells), a source file made
// newer arrives; right after that, the same mirror copies nothing. Names from the listing are
// names even where they look like URLs.
TEST_P(SessionServerToServerMirror, OnlyWhatIsNewerAtTheSourceIsCopied) {
    const CopyCase& c = GetParam();
    const VsftpdPair servers("mirror");
    if (!servers.Run())
        GTEST_SKIP() << servers.source.Skip();
    const std::string &from = servers.from, &to = servers.to;
    const Server &source = servers.source, &destination = servers.destination;
    const time_t old = std::time(nullptr) - 86400 * 30;
    ASSERT_EQ(std::system(("mkdir -p '" + from + "/tree/sub' '" + to + "/tree'").c_str()), 0);
    for (const char* name : {"kept.txt", "changed.txt", "sub/inner.txt", "ftp:x", "http:"}) {
        TestSupport::WriteWholeFile(from + "/tree/" + name, std::string("first ") + name);
        FTPTest::SetModificationTime(from + "/tree/" + name, old);
    }
    set_direct_transfers_allowed(c.direct);
    TransferWindow* reading = Connected(c.index, 0, FolderOf(source, "tree"));
    TransferWindow* writing = Connected(c.index + 1, 0, FolderOf(destination, "tree"));
    // The files the mirror wrote at the destination.
    const auto mirror = [&] {
        const auto before = ChangeTimes(to + "/tree");
        // A file written now has a change time of its own.
        usleep(20000);
        Copy(reading, FolderOf(source, "tree"), writing, FolderOf(destination, "tree"), Names({{"", 0}}),
             kMirrorDownloadFlag);
        return Changed(before, ChangeTimes(to + "/tree"));
    };
    EXPECT_EQ(mirror(),
              (std::vector<std::string>{"changed.txt", "ftp:x", "http:", "kept.txt", "sub/inner.txt"}));
    ExpectNoErrors();
    EXPECT_TRUE(SameTrees(from + "/tree", to + "/tree"));

    // The destination's copy of one file is newer than the source's (and differs, so that a copy
    // would show); the source's other file is newer than the destination's copy; one file is new.
    constexpr time_t kDay = 86400;
    TestSupport::WriteWholeFile(to + "/tree/kept.txt", "the destination's own");
    FTPTest::SetModificationTime(to + "/tree/kept.txt", old + kDay);
    FTPTest::SetModificationTime(to + "/tree/changed.txt", old + kDay);
    TestSupport::WriteWholeFile(from + "/tree/changed.txt", "second changed.txt");
    FTPTest::SetModificationTime(from + "/tree/changed.txt", old + 2 * kDay);
    TestSupport::WriteWholeFile(from + "/tree/sub/added.txt", "added");
    EXPECT_EQ(mirror(), (std::vector<std::string>{"changed.txt", "sub/added.txt"}));
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/tree/kept.txt"), "the destination's own");
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/tree/changed.txt"), "second changed.txt");
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/tree/sub/added.txt"), "added");
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/tree/ftp:x"), "first ftp:x");

    // What arrived has a date no older than the source's: nothing is copied again.
    EXPECT_EQ(mirror(), std::vector<std::string>{});
    ExpectNoErrors();

    // A source file dated in the future arrives once, and is up to date at the next run.
    TestSupport::WriteWholeFile(from + "/tree/sub/ahead.txt", "ahead");
    FTPTest::SetModificationTime(from + "/tree/sub/ahead.txt", std::time(nullptr) + 365 * kDay);
    EXPECT_EQ(mirror(), std::vector<std::string>{"sub/ahead.txt"});
    ExpectNoErrors();
    EXPECT_EQ(mirror(), std::vector<std::string>{});
    ExpectNoErrors();
}

INSTANTIATE_TEST_SUITE_P(Mirrors, SessionServerToServerMirror,
                         ::testing::Values(CopyCase{"Direct", Kind::Vsftpd, true, 6},
                                           CopyCase{"Relayed", Kind::Vsftpd, false, 8}),
                         CaseName);

// A destructive mirror also deletes what the destination has and the source lacks: a stray file,
// a stray folder with everything in it, a stray in a subfolder; a link at the destination is
// kept, and so is what it points at. A destination file newer than the source's stays as it is.
TEST_F(SessionServerToServer, ADestructiveMirrorDeletesTheDestinationsStraysButNoLink) {
    const VsftpdPair servers("strays");
    if (!servers.Run())
        GTEST_SKIP() << servers.source.Skip();
    const std::string &from = servers.from, &to = servers.to;
    const time_t old = std::time(nullptr) - 86400 * 30;
    ASSERT_EQ(std::system(("mkdir -p '" + from + "/tree/sub' '" + to + "/tree/sub' '" + to +
                           "/tree/stray folder/deeper' && ln -s ../kept/target.txt '" + to + "/tree/link'")
                              .c_str()),
              0);
    for (const char* name : {"same.txt", "sub/inner.txt"}) {
        TestSupport::WriteWholeFile(from + "/tree/" + name, std::string("source ") + name);
        FTPTest::SetModificationTime(from + "/tree/" + name, old);
    }
    TestSupport::WriteWholeFile(to + "/tree/same.txt", "the destination's newer copy");
    FTPTest::SetModificationTime(to + "/tree/same.txt", old + 2 * 86400);
    for (const char* name : {"stray.txt", "stray folder/a.txt", "stray folder/deeper/b.txt", "sub/stray.txt"})
        TestSupport::WriteWholeFile(to + "/tree/" + name, name);
    ASSERT_EQ(std::system(("mkdir -p '" + to + "/kept'").c_str()), 0);
    TestSupport::WriteWholeFile(to + "/kept/target.txt", "what the link points at");
    set_direct_transfers_allowed(true);

    Mirror(servers, "tree", 222, kDestructiveDownloadFlag);
    ExpectNoErrors();
    int status = 0;
    const std::string found =
        TestSupport::RunProgram({"find", to, "-mindepth", "1", "-printf", "%P\\n"}, "", &status);
    EXPECT_EQ(TestSupport::RunProgram({"env", "LC_ALL=C", "sort"}, found, &status),
              "kept\nkept/target.txt\ntree\ntree/link\ntree/same.txt\ntree/sub\ntree/sub/inner.txt\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/tree/same.txt"), "the destination's newer copy");
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/tree/sub/inner.txt"), "source sub/inner.txt");
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/kept/target.txt"), "what the link points at");
}

// The source server cannot read its folder "closed" (mode 0311) and lists it empty with 226, as
// vsftpd does: the destructive mirror deletes nothing in the destination's "closed", while the
// destination's stray beside it still goes.
TEST_F(SessionServerToServer, ADestructiveMirrorDeletesNothingWhereTheSourceCannotBeRead) {
    const VsftpdPair servers("closed", {"without_root_reads=YES"});
    if (!servers.Run())
        GTEST_SKIP() << servers.source.Skip();
    const std::string &from = servers.from, &to = servers.to;
    ASSERT_EQ(std::system(("mkdir -p '" + from + "/tree/closed' '" + to + "/tree/closed/inner'").c_str()), 0);
    TestSupport::WriteWholeFile(from + "/tree/closed/unseen.txt", "unseen");
    TestSupport::WriteWholeFile(from + "/tree/same.txt", "same");
    for (const char* name : {"closed/kept.txt", "closed/inner/deep.txt", "stray.txt"})
        TestSupport::WriteWholeFile(to + "/tree/" + name, name);
    ASSERT_EQ(::chmod((from + "/tree/closed").c_str(), 0311), 0);

    const std::string said = Mirror(servers, "tree", 224, kDestructiveDownloadFlag);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::FolderEntries(to + "/tree"), (std::vector<std::string>{"closed", "same.txt"}));
    EXPECT_EQ(TestSupport::FolderEntries(to + "/tree/closed"),
              (std::vector<std::string>{"inner", "kept.txt"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/tree/closed/inner/deep.txt"), "closed/inner/deep.txt");
    EXPECT_NE(said.find("No stray is deleted for " + from + "/tree/closed: "), std::string::npos) << said;
}

// An ordinary empty folder of the source lists as one the server cannot read does: the
// destination's items there go only when the user answers the run's one question with Delete,
// which names the destination's folders; Don't Delete keeps them, and a run without questions keeps
// them and says so in the transcript and in its closing notice. A source folder closed to the user
// (0311; 0000, which cannot even be entered, ends the copy) costs the destination nothing.
TEST_F(SessionServerToServer, AnEmptySourceFolderEmptiesTheDestinationsOnlyWhenTheUserSaysDelete) {
    const VsftpdPair servers("emptied", {"without_root_reads=YES"});
    if (!servers.Run())
        GTEST_SKIP() << servers.source.Skip();
    const std::string &from = servers.from, &to = servers.to;
    const Server &source = servers.source, &destination = servers.destination;
    int index = 226;
    for (const StrayQuestionCase& c : StrayQuestionCases()) {
        SCOPED_TRACE(c.name);
        const std::string tree = std::string("tree ") + c.folder;
        ASSERT_EQ(
            std::system(("mkdir -p '" + from + "/" + tree + "/closed' '" + from + "/" + tree + "/emptied' '" +
                         to + "/" + tree + "/closed' '" + to + "/" + tree + "/emptied/sub'")
                            .c_str()),
            0);
        TestSupport::WriteWholeFile(from + "/" + tree + "/closed/unseen.txt", "unseen");
        TestSupport::WriteWholeFile(from + "/" + tree + "/same.txt", "same");
        for (const char* name : {"closed/kept.txt", "emptied/a.txt", "emptied/sub/b.txt", "stray.txt"})
            TestSupport::WriteWholeFile(to + "/" + tree + "/" + name, name);
        ASSERT_EQ(::chmod((from + "/" + tree + "/closed").c_str(), 0311), 0);
        mInterface->calls.clear();
        mInterface->AnswerNext(c.answer);
        TransferWindow* writing = nullptr;
        const std::string said = Mirror(servers, tree, index, c.flags | kDestructiveDownloadFlag, &writing);
        index += 2;
        ExpectNoErrors();
        EXPECT_EQ(TestSupport::FolderEntries(to + "/" + tree),
                  (std::vector<std::string>{"closed", "emptied", "same.txt"}));
        EXPECT_EQ(TestSupport::FolderEntries(to + "/" + tree + "/closed"),
                  std::vector<std::string>{"kept.txt"});
        EXPECT_EQ(TestSupport::FolderEntries(to + "/" + tree + "/emptied"),
                  (c.deleted ? std::vector<std::string>{} : std::vector<std::string>{"a.txt", "sub"}))
            << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_STREQ(writing->location.work_dir, (to + "/" + tree).c_str());
        ExpectOneStrayCall(*mInterface, c, to + "/" + tree + "/emptied", "closed");
    }

    // A source folder that cannot even be entered ends the copy: nothing at the destination goes.
    ASSERT_EQ(std::system(("mkdir -p '" + from + "/sealed tree/sealed' '" + from + "/sealed tree/emptied' '" +
                           to + "/sealed tree/sealed' '" + to + "/sealed tree/emptied'")
                              .c_str()),
              0);
    TestSupport::WriteWholeFile(to + "/sealed tree/sealed/kept.txt", "kept");
    TestSupport::WriteWholeFile(to + "/sealed tree/emptied/kept.txt", "kept");
    ASSERT_EQ(::chmod((from + "/sealed tree/sealed").c_str(), 0000), 0);
    mInterface->calls.clear();
    mInterface->AnswerNext(std::string("Delete"));
    TransferWindow* reading = Connected(index++, 0, FolderOf(source, "sealed tree"));
    TransferWindow* writing = Connected(index++, 0, FolderOf(destination, "sealed tree"));
    reading->partner.xfer_partner = writing;
    writing->partner.xfer_partner = reading;
    CodedFFnameList none;
    CodedFFnameList names = Names({{"", 0}});
    ASSERT_EQ(Command(CMD_XFER_DESTINATION, writing, FolderOf(destination, "sealed tree"), &none,
                      kMirrorDownloadFlag | kDestructiveDownloadFlag),
              noErr);
    ASSERT_EQ(Command(CMD_XFER_SOURCE, reading, FolderOf(source, "sealed tree"), &names,
                      kMirrorDownloadFlag | kDestructiveDownloadFlag),
              noErr);
    ASSERT_TRUE(RunUntil([&] { return Resting(reading) && Resting(writing); }, 100s))
        << quarn_state_name(reading->quarn_state) << " " << quarn_state_name(writing->quarn_state);
    EXPECT_EQ(TestSupport::FolderEntries(to + "/sealed tree/sealed"), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(TestSupport::FolderEntries(to + "/sealed tree/emptied"), std::vector<std::string>{"kept.txt"});
    const std::vector<std::string> kinds = mInterface->Kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "stray question"), 0);
}

// The same from a proftpd source: its folder closed to everyone (0311) costs the destination
// nothing, and the destination's items in its ordinary empty one go after Delete.
TEST_F(SessionServerToServer, AProftpdSourceFolderClosedToTheUserCostsTheDestinationNothing) {
    const std::string from = TestSupport::MakeTemporaryFolder("closed-proftpd-from");
    const std::string to = TestSupport::MakeTemporaryFolder("closed-proftpd-to");
    const Server source(Kind::Proftpd, from);
    if (!Runs(source, Kind::Proftpd))
        GTEST_SKIP() << source.Skip();
    const Server destination(Kind::Vsftpd, to, true, SSHServer::Options(),
                             {"port_promiscuous=YES", "without_root_reads=YES"});
    ASSERT_NE(source.Port(), 0) << source.Problem();
    ASSERT_NE(destination.Port(), 0) << destination.Problem();
    ASSERT_EQ(::chmod(from.c_str(), 0755), 0);
    ASSERT_EQ(std::system(("mkdir -p '" + from + "/tree/closed' '" + from + "/tree/emptied' '" + to +
                           "/tree/closed' '" + to + "/tree/emptied'")
                              .c_str()),
              0);
    TestSupport::WriteWholeFile(from + "/tree/closed/unseen.txt", "unseen");
    TestSupport::WriteWholeFile(from + "/tree/same.txt", "same");
    for (const char* name : {"closed/kept.txt", "emptied/a.txt"})
        TestSupport::WriteWholeFile(to + "/tree/" + name, name);
    ASSERT_EQ(::chmod((from + "/tree/closed").c_str(), 0311), 0);
    mInterface->AnswerNext(std::string("Delete"));
    const RemoteItemSpecPtr tree = source.Location(true, "127.0.0.1", from + "/tree/");
    TransferWindow* reading = Connected(236, SInt32(source.AuthCode()), tree);
    TransferWindow* writing = Connected(237, 0, FolderOf(destination, "tree"));
    const std::string said = SmallTranscriptOf([&] {
        Copy(reading, tree, writing, FolderOf(destination, "tree"), Names({{"", 0}}),
             kMirrorDownloadFlag | kDestructiveDownloadFlag);
    });
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::FolderEntries(to + "/tree/closed"), std::vector<std::string>{"kept.txt"}) << said;
    EXPECT_TRUE(TestSupport::FolderEntries(to + "/tree/emptied").empty()) << said;
    EXPECT_EQ(TestSupport::ReadWholeFile(to + "/tree/same.txt"), "same");
}

// ---- Names

// Two windows on one folder of one server: the copy is stored under the first free "name N.ext",
// which both listings then show; a name the listing does not know is taken is not stored over.
TEST_F(SessionServerToServer, ACopyIntoTheSameFolderGetsTheNextFreeNumberedName) {
    const std::string root = TestSupport::MakeTemporaryFolder("s2s-same");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(),
                        {"pasv_promiscuous=YES", "port_promiscuous=YES"});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TestSupport::WriteWholeFile(root + "/a.txt", "the original");
    set_direct_transfers_allowed(true);
    TransferWindow* reading = Connected(212, 0, server.Location());
    TransferWindow* writing = Connected(213, 0, server.Location());
    Copy(reading, server.Location(), writing, server.Location(), Names({{"a.txt", kCodedFile}}));
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::FolderEntries(root), (std::vector<std::string>{"a 1.txt", "a.txt"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/a 1.txt"), "the original");
    EXPECT_GT(writing->location.file_list->Find("a 1.txt", true), 0);
    EXPECT_GT(reading->location.file_list->Find("a 1.txt", true), 0);

    // "a 2.txt" came after the listing was read: the server keeps it and names the copy itself.
    TestSupport::WriteWholeFile(root + "/a 2.txt", "not listed");
    Copy(reading, server.Location(), writing, server.Location(), Names({{"a.txt", kCodedFile}}));
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/a 2.txt"), "not listed");
    EXPECT_EQ(TestSupport::FolderEntries(root).size(), 4u);
}

// An item whose name holds CR LF would carry a second command to the destination's server: the
// copy stops at it with the argument error before either side sends anything for it (whatever the
// protocols would make of the name); the items before it are copied.
TEST_F(SessionServerToServer, AnItemWithALineBreakInItsNameStopsTheCopyBeforeAnyCommand) {
    const std::string from = TestSupport::MakeTemporaryFolder("s2s-crlf");
    const Server source(Kind::Vsftpd, from);
    if (!Runs(source, Kind::Vsftpd))
        GTEST_SKIP() << source.Skip();
    ASSERT_NE(source.Port(), 0) << source.Problem();
    TestSupport::WriteWholeFile(from + "/a.txt", "a");
    UseScriptedDestinationBeside(source);
    TransferWindow* reading = Connected(214, 0, source.Location());
    TransferWindow* writing = Connected(215, 0, Elsewhere());
    ScriptedDestination* scripted = mScripted;
    ASSERT_NE(scripted, nullptr);
    const std::string said = SmallTranscriptOf([&] {
        Copy(reading, source.Location(), writing, Elsewhere(),
             Names({{"a.txt", kCodedFile}, {"b.txt\r\nDELE victim.txt", kCodedFile}, {"c.txt", kCodedFile}}));
    });
    ASSERT_FALSE(mInterface->errors.empty());
    EXPECT_EQ(mInterface->errors[0], kCommandArgumentError);
    ASSERT_EQ(scripted->stored.size(), 1u);
    EXPECT_EQ(scripted->stored[0].first, "a.txt");
    EXPECT_EQ(scripted->stored[0].second, "a");
    EXPECT_EQ(said.find("b.txt"), std::string::npos) << said;
    EXPECT_EQ(said.find("c.txt"), std::string::npos) << said;
}

// ---- The direct store refused

// The source's server has the file ready on its passive port when the destination's server
// refuses: the source takes the file from there (on its server's own address, not the other host
// the passive reply names) and relays it, and every later file of the run is relayed. Refused
// before the source's retrieve went out, the file is relayed from its start. Each 425 counts, the
// one vsftpd gives when it cannot reach the other server too.
TEST_F(SessionServerToServer, ADirectStoreRefusedForItsConnectionGoesOnRelayed) {
    const std::string from = TestSupport::MakeTemporaryFolder("s2s-refused");
    const Server source(Kind::Vsftpd, from, true, SSHServer::Options(),
                        {"pasv_promiscuous=YES", "pasv_address=127.0.0.2"});
    if (!Runs(source, Kind::Vsftpd))
        GTEST_SKIP() << source.Skip();
    ASSERT_NE(source.Port(), 0) << source.Problem();
    const std::string first = TestSupport::RandomBytes(300000, 5),
                      second = TestSupport::RandomBytes(70000, 6);
    TestSupport::WriteWholeFile(from + "/first.bin", first);
    TestSupport::WriteWholeFile(from + "/second.bin", second);
    const RemoteItemSpecPtr elsewhere = Elsewhere();
    int index = 216;
    for (const char* refusal : {"425 Can't open data connection.", "425 Failed to establish connection."})
        for (const bool underWay : {true, false}) {
            SCOPED_TRACE(std::string(underWay ? "the retrieve under way: " : "refused at once: ") + refusal);
            ScriptedDestination::sRefusal = refusal;
            set_direct_transfers_allowed(true);
            mInterface->errors.clear();
            UseScriptedDestinationBeside(source);
            TransferWindow* reading = Connected(index++, 0, source.Location());
            TransferWindow* writing = Connected(index++, 0, elsewhere);
            ScriptedDestination* scripted = mScripted;
            ASSERT_NE(scripted, nullptr);
            ScriptedDestination::sRefuseNow = [reading, underWay] {
                return !underWay || reading->partner.xfer_retrieve_sent;
            };
            const std::string said = SmallTranscriptOf([&] {
                Copy(reading, source.Location(), writing, elsewhere,
                     Names({{"first.bin", kCodedFile}, {"second.bin", kCodedFile}}));
            });
            ExpectNoErrors();
            EXPECT_EQ(scripted->refused, std::vector<std::string>{"first.bin"});
            ASSERT_EQ(scripted->ports.size(), 1u);
            EXPECT_EQ(scripted->ports[0].first, 0x7F000001u);
            ASSERT_EQ(scripted->stored.size(), 2u);
            EXPECT_EQ(scripted->stored[0].first, "first.bin");
            EXPECT_TRUE(scripted->stored[0].second == first) << scripted->stored[0].second.size();
            EXPECT_EQ(scripted->stored[1].first, "second.bin");
            EXPECT_TRUE(scripted->stored[1].second == second) << scripted->stored[1].second.size();
            EXPECT_FALSE(direct_transfers_allowed());
            if (underWay) {
                // One RETR for the file: the relay took over the one sent for the direct copy.
                size_t retrieves = 0;
                for (size_t at = said.find("RETR first.bin"); at != std::string::npos;
                     at = said.find("RETR first.bin", at + 1))
                    ++retrieves;
                EXPECT_EQ(retrieves, 1u) << said;
            }
        }
    ScriptedDestination::sRefuseNow = nullptr;
}

// ---- The partner gone

// Windows of scripted servers that log in at once.
class SessionServerToServerPartner : public ScriptedRetrieveTest {};

// A window that waits for its partner ends its own command (without an error) once the partner's
// command has ended and with it the link: the writing side waiting for steps, and the reading side
// waiting for the writing side to rest.
TEST_F(SessionServerToServerPartner, TheWaitingSideEndsItsOwnCommandWhenThePartnerIsGone) {
    for (const bool readingWaits : {false, true}) {
        SCOPED_TRACE(readingWaits ? "the reading side waits" : "the writing side waits");
        TransferWindow* reading = NewWindow(readingWaits ? 193 : 194);
        TransferWindow* writing = NewWindow(readingWaits ? 195 : 196);
        for (TransferWindow* w : {reading, writing}) {
            ASSERT_EQ(Command(CMD_REFRESH, w, {}), noErr);
            ASSERT_TRUE(RunUntilDone(w));
        }
        reading->partner.xfer_partner = writing;
        writing->partner.xfer_partner = reading;
        TransferWindow* waiting = readingWaits ? reading : writing;
        TransferWindow* other = readingWaits ? writing : reading;
        ASSERT_EQ(Command(readingWaits ? CMD_XFER_SOURCE : CMD_XFER_DESTINATION, waiting, {"f"}), noErr);
        ASSERT_TRUE(RunUntil([&] {
            return waiting->quarn_state == (readingWaits ? XFER_GET_SYNC_WAIT : XFER_PUT_WAITING) &&
                   !waiting->poll_again;
        }));
        // The other window's own command ends, and with it the link.
        ASSERT_EQ(Command(CMD_REFRESH, other, {}), noErr);
        ASSERT_TRUE(RunUntilDone(other));
        ASSERT_TRUE(RunUntilDone(waiting)) << quarn_state_name(waiting->quarn_state);
        EXPECT_EQ(waiting->partner.xfer_partner, nullptr);
        EXPECT_EQ(other->partner.xfer_partner, nullptr);
        EXPECT_TRUE(mInterface->errors.empty());
        EXPECT_TRUE(static_cast<ScriptedRetrieve*>(reading->connection.gftp)->retrieved.empty());
    }
}

} // namespace
