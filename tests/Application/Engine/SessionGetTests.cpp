// Getting one remote file into the download folder through do_command as the windows give the
// command (open or get): from the tests' own servers, byte for byte and with flat memory, and from
// a scripted object for the cut, the stalled and the stopped transfer and for hostile names.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/EditedFiles.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/TopLevelDownloads.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/TypeStore.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Platform/FileManager.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPErrors.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Coders/DecoderTestSupport.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/TestDesktop.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

// Downloads go to a fresh folder of the test's.
class DownloadFolderOfTheTest {
public:
    DownloadFolderOfTheTest()
        : path(TestSupport::MakeTemporaryFolder("downloads")),
          mPreference(DownloadFolder, Utilities::Alias(Utilities::FileRef(path, true))) {}
    std::vector<std::string> Entries() const { return TestSupport::FolderEntries(path); }
    const std::string path;

private:
    ScopedPreference<Utilities::Alias> mPreference;
};

// In UTC, the servers too, for the listings' dates carry no time zone.
class SessionGet : public ServerSessionTestBase {
protected:
    SessionGet() { tzset(); }
    // The edits open in the test desktop's editor, before anything asks GIO.
    void SetUp() override {
        mDesktop = TestDesktop::Use(&mDesktopProblem);
        ServerSessionTestBase::SetUp();
    }
    void TearDown() override {
        if (mDesktop)
            TestDesktop::Get().EndAll();
        ForgetEditedFilesForTesting();
        ServerSessionTestBase::TearDown();
    }
    bool mDesktop = false;
    std::string mDesktopProblem;
    ~SessionGet() override {
        mZone.reset();
        tzset();
    }
    std::unique_ptr<ScopedEnvironment> mZone = std::make_unique<ScopedEnvironment>(
        std::initializer_list<std::pair<const char*, const char*>>{{"TZ", "UTC"}});

    bool RunUntilDone(TransferWindow* w, std::chrono::milliseconds limit = 60s) {
        return RunUntil([w] { return w->quarn_state == IDLE && !w->command.request.cmd; }, limit);
    }
};

constexpr SInt64 kLarge = SInt64(1) << 30;

TEST_F(SessionGet, FilesArriveByteForByteWithFlatMemoryAndTheServersDates) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-get");
    const std::vector<std::pair<std::string, SInt64>> files = {
        {"empty", 0}, {"large.bin", kLarge}, {"a name with spaces – ü.txt", 5000}};
    for (const auto& [name, size] : files)
        ASSERT_NO_FATAL_FAILURE(FTPTest::MakeFile(root + "/" + name, size));
    FTPTest::SetModificationTime(root + "/empty", 1500000000);
    DownloadFolderOfTheTest downloads;
    int index = 90;
    const auto kinds = {Kind::Vsftpd, Kind::VsftpdExplicitTLS13, Kind::SFTP};
    ForEachServer(kinds, root, [&](Kind kind, const Server& server) {
        const char* label = KindLabel(kind);
        const std::string served = ServedFolder(server, root);
        if (server.SSH()) {
            for (const auto& [name, size] : files)
                ASSERT_NO_FATAL_FAILURE(FTPTest::MakeFile(served + "/" + name, size));
            FTPTest::SetModificationTime(served + "/empty", 1500000000);
        }
        TransferWindow* w = NewWindow(index++, server.AuthCode());
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        for (const auto& [name, size] : files) {
            SCOPED_TRACE(name);
            // The listing's entry is what the get starts from.
            CodedFFname listed;
            for (int i = 1; w->location.file_list->Get(i, &listed) && name != listed.name; ++i) {
            }
            ASSERT_EQ(name, listed.name);
            CodedFFnameList names;
            names.Append(listed);
            FTPTest::PeakMemory memory;
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, server.Location(), &names), noErr);
            ASSERT_TRUE(RunUntil(
                [&] {
                    memory.Sample();
                    return w->quarn_state == IDLE && !w->command.request.cmd;
                },
                300s))
                << quarn_state_name(w->quarn_state);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%s: %s of %lld bytes in %.1f s, %s\n", label, name.c_str(), (long long)size, seconds,
                        memory.Text().c_str());
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
            const std::string local = downloads.path + "/" + name;
            EXPECT_EQ(FTPTest::FileSha256(local), FTPTest::FileSha256(served + "/" + name));
            struct stat st = {};
            ASSERT_EQ(stat(local.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0111, 0u);
            // The server's own date to the second (MDTM, or the SFTP attributes), not the listing's,
            // which for a file of years ago has only the day.
            struct stat served_st = {};
            ASSERT_EQ(stat((served + "/" + name).c_str(), &served_st), 0);
            EXPECT_EQ(st.st_mtime, served_st.st_mtime);
            if (name == "empty") {
                EXPECT_EQ(st.st_mtime, 1500000000);
            }
            // Told from its first 128 bytes (or from none): an unencoded file.
            ASSERT_NE(w->progress.downloader, nullptr);
            EXPECT_EQ(w->progress.downloader->GetState().format, 4);
            EXPECT_LT(memory.ResidentGrowthMiB(), FTPTest::kResidentBoundMiB);
            EXPECT_LT(memory.GrowthMiB(), 64);
        }
        // An edit's copy of the same file, in a private folder of its own.
        {
            const std::string name = files.back().first;
            CodedFFnameList one;
            CodedFFname item;
            std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
            one.Append(item);
            ASSERT_TRUE(mDesktop) << mDesktopProblem;
            ItemAccessSpecConstOptionalPtr location =
                boost::make_shared<ItemAccessSpec>(server.Location(), SessionOptions());
            TransferWindow* chosen = nullptr;
            ASSERT_EQ(do_command(CommandRequest(CMD_EDIT, w)
                                     .WithItem(location)
                                     .WithNames(&one)
                                     .WithApp(TestDesktop::Get().Application(TestDesktop::kEditorID)),
                                 &chosen),
                      noErr);
            ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
            ASSERT_EQ(downloaded_files(w).size(), 1u);
            const std::string copy = Utilities::FileRef(downloaded_files(w)[0], false).GetPath();
            // Over FTP a text file is edited from a text transfer: its line ends become the
            // preference's.
            std::string expected = TestSupport::ReadWholeFile(served + "/" + name);
            if (!server.SSH())
                expected = WithLineEnds(expected, NewLineStyle.Get());
            EXPECT_TRUE(TestSupport::ReadWholeFile(copy) == expected) << "the edit's copy differs";
            struct stat st = {};
            ASSERT_EQ(stat(copy.substr(0, copy.find_last_of('/')).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
        std::vector<std::string> names;
        for (const auto& file : files)
            names.push_back(file.first);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(downloads.Entries(), names);
        for (const std::string& name : downloads.Entries())
            ::unlink((downloads.path + "/" + name).c_str());
    });
}

// A BinHex file whose text holds no BinHex is not lost to the decoding: the download keeps it as it
// came and tells the user that it could not be decoded.
TEST_F(SessionGet, ABinHexFileThatHoldsNoBinHexIsKeptAsItCameAndTheUserIsTold) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-get-no-binhex");
    const std::string text = "Not BinHex at all.\r\nJust a note\n";
    TestSupport::WriteWholeFile(root + "/notes.hqx", text);
    DownloadFolderOfTheTest downloads;
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ResetTypeRegistry();
    InstallFileTypeRegistry();
    ScopedPreference<bool> decoding(DecodingEnabled, true);
    const bool autoDecode = kBinHexType->GetAutoDecode();
    kBinHexType->SetAutoDecode(true);
    const AbstractType binHex = AbstractType::ForFileName("notes.hqx", kDataType);
    const TransferMode mode = binHex.GetTransferMode();
    binHex.SetTransferMode(TransferMode::Text);
    TransferWindow* w = NewWindow(99, server.AuthCode());
    CodedFFnameList names = NamesOf("notes.hqx", kCodedFile);
    ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, server.Location(), &names), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state) << FTPTest::TranscriptText();
    ASSERT_NE(w->progress.downloader, nullptr);
    EXPECT_TRUE(w->progress.downloader->GetState().binHexExpected) << "a text transfer of a BinHex file";
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], DomainError::MacOS(kNoBinHexInsideErr));
    EXPECT_EQ(downloads.Entries(), std::vector<std::string>{"notes.hqx"});
    EXPECT_EQ(TestSupport::ReadWholeFile(downloads.path + "/notes.hqx"), text);
    binHex.SetTransferMode(mode);
    kBinHexType->SetAutoDecode(autoDecode);
    UninstallTypeStore();
    ResetTypeRegistry();
}

// A get of a file the server does not have fails and leaves nothing in the download folder: no
// empty ".part".
TEST_F(SessionGet, AMissingFileFailsAndLeavesNothingBehind) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-get-missing");
    DownloadFolderOfTheTest downloads;
    int index = 110;
    ForEachServer(
        {Kind::Vsftpd, Kind::VsftpdExplicitTLS13, Kind::SFTP}, root, [&](Kind kind, const Server& server) {
            SCOPED_TRACE(KindLabel(kind));
            ServedFolder(server, root);
            TransferWindow* w = NewWindow(index++, server.AuthCode());
            CodedFFnameList names = NamesOf("not there.txt", kCodedFile);
            ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, server.Location(), &names), noErr);
            ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state) << FTPTest::TranscriptText();
            ASSERT_EQ(mInterface->errors.size(), 1u);
            EXPECT_EQ(downloads.Entries(), std::vector<std::string>{});
            mInterface->errors.clear();
        });
}

// A connected window asked for a folder whose path is longer than it holds fails the command in
// words and stays where it was; the first 511 bytes of that path name a folder that is there, which
// a cut path would have listed in its place.
TEST_F(SessionGet, AConnectedWindowRefusesAFolderPathLongerThanItHolds) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-get-deep");
    std::string cut;
    for (int level = 0; level < 5; ++level)
        cut += std::string(100, char('a' + level)) + "/";
    cut += "eeeee";
    ASSERT_EQ(cut.size(), 510u);
    const std::string deep = cut + "/sub/";
    ForEachServer({Kind::Vsftpd}, root, [&](Kind, const Server& server) {
        ServedFolder(server, root);
        ASSERT_EQ(std::system(("mkdir -p '" + root + "/" + deep + "'").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(FTPTest::MakeFile(root + "/" + cut + "/in the cut folder", 10));
        TransferWindow* w = NewWindow(130, server.AuthCode());
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        const std::string before = w->location.work_dir;

        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location(true, "127.0.0.1", deep)), noErr);
        ASSERT_TRUE(RunUntil([&] { return !mInterface->errors.empty(); }, 20s)) << FTPTest::TranscriptText();
        EXPECT_EQ(mInterface->errors, std::vector<DomainError>{kRemotePathTooLongError});
        ASSERT_TRUE(RunUntil([&] { return w->quarn_state == IDLE && !w->command.request.cmd; }, 20s))
            << quarn_state_name(w->quarn_state);
        EXPECT_EQ(std::string(w->location.work_dir), before);
        CodedFFname listed;
        for (int i = 1; w->location.file_list->Get(i, &listed); ++i)
            EXPECT_STRNE(listed.name, "in the cut folder");
        mInterface->errors.clear();
    });
}

// The benchmark's driver quarn-get beside this program, built with it.
std::string BenchDriver() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    const std::string path(self, size_t(length));
    const std::string tests = path.substr(0, path.rfind('/'));
    return tests.substr(0, tests.rfind('/')) + "/bin/quarn-get";
}

// The same from the benchmark's driver: it fails with the server's answer, tells that nothing
// came, and leaves no ".part" of the file.
TEST_F(SessionGet, TheBenchDriverFailsAMissingFileAndLeavesNothingBehind) {
    const std::string driver = BenchDriver();
    if (access(driver.c_str(), X_OK) != 0)
        GTEST_SKIP() << driver << " is not built";
    const std::string root = TestSupport::MakeTemporaryFolder("driver-missing");
    const std::string local = TestSupport::MakeTemporaryFolder("driver-downloads");
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind kind, const Server& server) {
        SCOPED_TRACE(KindLabel(kind));
        std::vector<std::string> command = {driver};
        std::string url;
        if (server.SSH()) {
            command.insert(command.end(), {"--ssh", server.SSH()->SSHProgram()});
            url = "sftp://" + PercentEncode(server.User(), true) +
                  "@127.0.0.1:" + std::to_string(server.Port());
        } else {
            url = "ftp://" + PercentEncode(server.User(), true) + ":" +
                  PercentEncode(server.Password(), true) + "@127.0.0.1:" + std::to_string(server.Port());
        }
        command.insert(command.end(), {url + "/not%20there.txt", local + "/not there.txt"});
        int status = 0;
        const std::string output = TestSupport::RunProgram(command, "", &status);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find("retrieving not there.txt (nothing came) failed"), std::string::npos) << output;
        EXPECT_EQ(TestSupport::FolderEntries(local), std::vector<std::string>{});
    });
}

class SessionGetScripted : public ScriptedRetrieveTest {
protected:
    void SetUp() override {
        ScriptedRetrieveTest::SetUp();
        ScriptedRetrieve::sBlocks = {"first block ", "second block"};
    }
    OSStatus Get(TransferWindow* w, const std::string& name) { return Command(CMD_OPEN_OR_GET, w, {name}); }
    DownloadFolderOfTheTest downloads;
};

TEST_F(SessionGetScripted, RemoteNamesLandInsideTheFolderOrFail) {
    struct Case {
        const char* remote;
        const char* local; // null: the get fails and nothing is written
    };
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt"},
        {"Grüße.txt", "Grüße.txt"},
        {"a/b", "b"},
        {"../x", "x"},
        {"..", nullptr},
        {".", nullptr},
    };
    const std::string outside = downloads.path + "/../x";
    int index = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        TransferWindow* w = NewWindow(index++);
        const size_t errorsBefore = mInterface->errors.size();
        ASSERT_EQ(Get(w, c.remote), noErr);
        ASSERT_TRUE(RunUntil([w] { return w->quarn_state == IDLE && !w->command.request.cmd; }))
            << quarn_state_name(w->quarn_state);
        if (c.local) {
            EXPECT_EQ(mInterface->errors.size(), errorsBefore);
            EXPECT_EQ(TestSupport::ReadWholeFile(downloads.path + "/" + c.local), "first block second block");
            ::unlink((downloads.path + "/" + c.local).c_str());
        } else {
            EXPECT_GT(mInterface->errors.size(), errorsBefore);
        }
        EXPECT_TRUE(downloads.Entries().empty()) << ::testing::PrintToString(downloads.Entries());
        for (const std::string& e : downloads.Entries())
            ::unlink((downloads.path + "/" + e).c_str());
        struct stat st;
        EXPECT_NE(lstat(outside.c_str(), &st), 0);
    }
}

// Without the download folder each get asks where the file goes; cancelling writes nothing.
TEST_F(SessionGetScripted, WithoutTheDownloadFolderTheSheetChoosesOrCancels) {
    ScopedPreference<bool> useFolder(UseDownloadFolder, false);
    const std::string chosen = TestSupport::MakeTemporaryFolder("chosen");
    mInterface->ChooseFolderNext(*Utilities::FileRef(chosen, true).Get());
    TransferWindow* w = NewWindow(113);
    ASSERT_EQ(Get(w, "first.txt"), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(TestSupport::ReadWholeFile(chosen + "/first.txt"), "first block second block");
    ASSERT_EQ(Get(w, "second.txt"), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"attention", "folder", "attention", "folder"}));
    EXPECT_EQ(mInterface->calls[1].text, "Save the downloaded item in:");
    EXPECT_EQ(TestSupport::FolderEntries(chosen), (std::vector<std::string>{"first.txt"}));
    EXPECT_TRUE(downloads.Entries().empty());
    EXPECT_TRUE(mInterface->errors.empty());
}

// The record left for the partial download of report.pdf: resumable, the file's bytes so far,
// the address without the password, and stored. Removes the record and the partial file after.
void ExpectResumableRecordAndForget(const DownloadFolderOfTheTest& downloads, SInt64 received) {
    EXPECT_EQ(downloads.Entries(), (std::vector<std::string>{"report.pdf.part"}));
    const std::string partial = downloads.path + "/report.pdf.part";
    FSRef file;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(partial.c_str()), &file, nullptr), noErr);
    const RestartInfo* record = FindRestartInfo(&file);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->in_progress, 0);
    EXPECT_EQ(record->window_serial, 0u);
    EXPECT_EQ(record->bytes_received, received);
    struct stat facts;
    ASSERT_EQ(::stat(partial.c_str(), &facts), 0);
    // What was on disk at the save; the buffer's rest was written when the file closed.
    EXPECT_GT(record->data_fork_size, 0);
    EXPECT_LE(record->data_fork_size, SInt64(facts.st_size));
    const std::string url = record->url.data();
    EXPECT_EQ(url, "ftp://u:@ftp.example.org/%2Fhome/u/report.pdf");
    EXPECT_EQ(url.find("pw"), std::string::npos);
    EXPECT_NE(record->record_id, 0);
    EXPECT_TRUE(HasResumableDownload());
    RemoveRestartInfo(&file);
    EXPECT_EQ(FindRestartInfo(&file), nullptr);
    for (const std::string& name : downloads.Entries())
        std::remove((downloads.path + "/" + name).c_str());
}

// Cut after some data: by a refusal that leaves the connection up, or by the connection's end,
// which disconnects the window; or more data than the server's size of the file came, which is
// no file of the server's either, and is told in words.
TEST_F(SessionGetScripted, ACutTransferLeavesThePartialFileWithAResumeRecord) {
    ScopedPreference<bool> noRetry(DisableAutoRetry, true);
    ScriptedRetrieve::sBlocks = {std::string(1000, 'a'), std::string(1000, 'b')};
    int index = 110;
    for (const DomainError end : {DomainError(2, -30004), kFTPMoreThanSizeError, DomainError(1, 104)}) {
        SCOPED_TRACE(end.GetCode());
        ScriptedRetrieve::sEnd = end;
        mInterface->errors.clear();
        mInterface->calls.clear();
        TransferWindow* w = NewWindow(index++);
        ASSERT_EQ(Get(w, "report.pdf"), noErr);
        ASSERT_TRUE(RunUntil([this] { return !mInterface->errors.empty(); }));
        ASSERT_TRUE(RunUntil([w] {
            return !w->command.request.cmd && (w->quarn_state == IDLE || w->quarn_state == IDLE_DISC);
        })) << quarn_state_name(w->quarn_state);
        EXPECT_EQ(mInterface->errors[0], end);
        EXPECT_EQ(w->quarn_state, end.GetDomain() == 2 ? IDLE : IDLE_DISC);
        EXPECT_EQ(w->connection.gftp != nullptr, end.GetDomain() == 2);
        // Nothing under the final name: the partial file waits for a resume.
        ExpectResumableRecordAndForget(downloads, 2000);
        if (end == kFTPMoreThanSizeError) {
            const std::vector<std::string> texts = mInterface->Texts("error");
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_NE(texts[0].find("because the server sent more of the file than the size it gave."),
                      std::string::npos)
                << texts[0];
        }
    }
}

// While the data comes the record is saved at the first block and then once a minute, marked as
// this window's, under one key; a stop leaves it resumable.
TEST_F(SessionGetScripted, WhileTheDataComesTheRecordIsTheWindowsAndAStopLeavesItResumable) {
    // More than the decoder's detection and its block buffer take: the file has been made.
    ScriptedRetrieve::sBlocks = {std::string(1000, 'a'), std::string(1000, 'b'), std::string(1000, 'c')};
    ScriptedRetrieve::sStalls = true;
    ScopedPreference<unsigned int> stall(StallTimeout, 600u);
    TestTicks ticks(100000);
    TransferWindow* w = NewWindow(111);
    ASSERT_EQ(Get(w, "report.pdf"), noErr);
    ASSERT_TRUE(RunUntil([w] {
        return w->quarn_state == GET_RETRIEVING && w->connection.gftp &&
               static_cast<ScriptedRetrieve*>(w->connection.gftp)->next == 3;
    }));
    // A minute into the download its record is saved as running.
    ticks.Advance(3601);
    PollTransferWindow(w);
    const std::string partial = downloads.path + "/report.pdf.part";
    FSRef file;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(partial.c_str()), &file, nullptr), noErr);
    const RestartInfo* record = FindRestartInfo(&file);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->in_progress, 1);
    EXPECT_EQ(record->window_serial, w->serial);
    EXPECT_FALSE(HasResumableDownload());
    const SInt16 id = record->record_id;
    ASSERT_NE(id, 0);
    stop_current_operation(w);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    record = FindRestartInfo(&file);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->record_id, id);
    ExpectResumableRecordAndForget(downloads, 3000);
}

TEST_F(SessionGetScripted, AStalledServerFailsAfterTheStallTimeOutAndLeavesAResumableFile) {
    ScopedPreference<unsigned int> stall(StallTimeout, 30u);
    // Without the automatic retry, which would try the stalled server again.
    ScopedPreference<bool> noRetry(DisableAutoRetry, true);
    ScriptedRetrieve::sBlocks = {std::string(1000, 'a'), std::string(1000, 'b')};
    ScriptedRetrieve::sStalls = true;
    TestTicks ticks(1000);
    TransferWindow* w = NewWindow(112);
    ASSERT_EQ(Get(w, "report.pdf"), noErr);
    ASSERT_TRUE(RunUntil([w] {
        return w->quarn_state == GET_RETRIEVING && w->connection.gftp &&
               static_cast<ScriptedRetrieve*>(w->connection.gftp)->next == 2;
    }));
    ticks.Advance(30 * 60 - 1);
    PollTransferWindow(w);
    EXPECT_EQ(w->quarn_state, GET_RETRIEVING);
    ticks.Advance(1);
    PollTransferWindow(w);
    ASSERT_TRUE(RunUntil([this] { return !mInterface->errors.empty(); }));
    EXPECT_EQ(mInterface->errors[0], DomainError(2, -30036));
    ExpectResumableRecordAndForget(downloads, 2000);
}

// A get in the Automatic mode goes by the file's type, AppleSingle first on a MachTen server for
// names that fit 31 bytes; the other modes are what they say.
TEST_F(SessionGetScripted, TheTransferModeComesFromTheModeAndTheType) {
    ResetTypeRegistry();
    InstallFileTypeRegistry();
    ScopedPreference<bool> decoding(DecodingEnabled, true);
    const bool appleSingle = kAppleSingleType->GetAutoDecode();
    kAppleSingleType->SetAutoDecode(true);
    // Plain text goes as text here (types are binary unless set otherwise).
    const AbstractType text = AbstractType::ForFileName("notes.txt", kDataType);
    text.SetTransferMode(TransferMode::Text);
    const std::string name31 = std::string(27, 'n') + ".txt";
    struct Case {
        const TransferMode& mode;
        ServerType server;
        std::string name;
        bool binary;
    };
    const std::vector<Case> cases = {
        {TransferMode::Automatic, ServerType::Unix, "notes.txt", false},
        {TransferMode::Automatic, ServerType::Unix, "photo.jpg", true},
        {TransferMode::Binary, ServerType::Unix, "notes.txt", true},
        {TransferMode::Text, ServerType::Unix, "photo.jpg", false},
        {TransferMode::Automatic, ServerType::MachTen, name31, true},
        {TransferMode::Automatic, ServerType::MachTen, "n" + name31, false},
    };
    int index = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.GetIdentifier() + " " + c.name);
        ScriptedRetrieve::sServerType = c.server;
        TransferWindow* w = NewWindow(index++);
        SetDownloadMode(w, c.mode);
        ASSERT_EQ(Get(w, c.name), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        ASSERT_FALSE(static_cast<ScriptedRetrieve*>(w->connection.gftp)->binaries.empty());
        EXPECT_EQ(static_cast<ScriptedRetrieve*>(w->connection.gftp)->binaries.back(), c.binary);
        ::unlink((downloads.path + "/" + c.name).c_str());
    }
    kAppleSingleType->SetAutoDecode(appleSingle);
    text.SetTransferMode(TransferMode::Binary);
    UninstallTypeStore();
    ResetTypeRegistry();
}

// Whoever watches the window hears of each file of a get as it ends: where it came from (the
// password left out), and where it lies under its final name, or why it did not arrive.
TEST_F(SessionGetScripted, WatchersHearOfEachFileAsItEnds) {
    struct Case {
        DomainError end;
        bool arrives;
    };
    int index = 115;
    for (const Case& c : {Case{kNoError, true}, Case{DomainError(2, -30004), false}}) {
        SCOPED_TRACE(c.end.GetCode());
        ScriptedRetrieve::sEnd = c.end;
        TransferWindow* w = NewWindow(index++);
        std::vector<TopLevelDownload> heard;
        const int token = AddTopLevelDownloadObserver(
            w->serial, [&heard](const TopLevelDownload& d) { heard.push_back(d); });
        const int other = AddTopLevelDownloadObserver(w->serial + 1000, [](const TopLevelDownload&) {
            ADD_FAILURE() << "another window's watcher was told";
        });
        ASSERT_EQ(Get(w, "report.pdf"), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        RemoveTopLevelDownloadObserver(token);
        RemoveTopLevelDownloadObserver(other);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].source, "ftp://u:@ftp.example.org/%2Fhome/u/report.pdf");
        EXPECT_EQ(heard[0].error, c.end);
        ASSERT_EQ(bool(heard[0].destination), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(Utilities::FileRef(*heard[0].destination, false).GetPath(),
                      downloads.path + "/report.pdf");
            ::unlink((downloads.path + "/report.pdf").c_str());
        }
    }
}

// Edits whose copies open in the test desktop's editor.
class SessionEditScripted : public SessionGetScripted {
protected:
    void SetUp() override {
        std::string problem;
        mDesktop = TestDesktop::Use(&problem);
        SessionGetScripted::SetUp();
        if (!mDesktop)
            GTEST_SKIP() << problem;
    }
    void TearDown() override {
        if (mDesktop)
            TestDesktop::Get().EndAll();
        ForgetEditedFilesForTesting();
        SessionGetScripted::TearDown();
    }
    Utilities::ApplicationRef Editor() const {
        return TestDesktop::Get().Application(TestDesktop::kEditorID);
    }
    bool mDesktop = false;
};

// An edit's copy is made in a new folder of the program's temporary folder that only the user can
// enter, one folder a name, and it is the command's downloaded file, opened in the editor.
TEST_F(SessionEditScripted, AnEditsCopyLiesInAPrivateFolder) {
    TransferWindow* w = NewWindow(114);
    ASSERT_EQ(Command(CMD_EDIT, w, {"page.html", "style.css"}, 0, Editor()), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty());
    const FSRefList& copies = downloaded_files(w);
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> folders;
    for (size_t i = 0; i < copies.size(); ++i) {
        const std::string path = Utilities::FileRef(copies[i], false).GetPath();
        EXPECT_EQ(path.substr(path.find_last_of('/') + 1), i == 0 ? "page.html" : "style.css");
        EXPECT_EQ(TestSupport::ReadWholeFile(path), "first block second block");
        const std::string folder = path.substr(0, path.find_last_of('/'));
        folders.push_back(folder);
        struct stat st = {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0u);
        EXPECT_EQ(TestSupport::FolderEntries(folder),
                  (std::vector<std::string>{i == 0 ? "page.html" : "style.css"}));
    }
    EXPECT_NE(folders[0], folders[1]);
    EXPECT_TRUE(downloads.Entries().empty());
    // Each copy opened in the editor and is watched for its saves.
    ASSERT_TRUE(
        TestDesktop::RunUntil([] { return TestDesktop::Get().Launches(TestDesktop::kEditorID).size() == 2; },
                              std::chrono::seconds(10)));
    for (const TestDesktop::Launch& launch : TestDesktop::Get().Launches(TestDesktop::kEditorID))
        EXPECT_NE(find_edited_file(launch.file), nullptr) << launch.file;
}

// Without an editor for its type the copy cannot be opened: the edit fails and nothing is watched.
TEST_F(SessionEditScripted, ACopyWithNoEditorFailsTheEdit) {
    TransferWindow* w = NewWindow(73);
    ASSERT_EQ(Command(CMD_EDIT, w, {"data.org-example-none"}), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], DomainError(2, -10814));
    ASSERT_EQ(downloaded_files(w).size(), 1u);
    EXPECT_EQ(find_edited_file(Utilities::FileRef(downloaded_files(w)[0], false).GetPath()), nullptr);
    // No edit holds the copy: the test removes it, leaving the temporary folder as it found it.
    FSRef copy = downloaded_files(w)[0];
    delete_temporary_item(&copy);
}

// An edit of a file the server does not have, asked for a new file: an empty copy opens instead.
TEST_F(SessionEditScripted, AMissingFileAskedForNewBecomesAnEmptyCopy) {
    ScriptedRetrieve::sEnd = DomainError(2, -30000);
    TransferWindow* w = NewWindow(74);
    ASSERT_EQ(Command(CMD_EDIT, w, {"new.txt"}, kNewTextFileFlag, Editor()), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    ASSERT_TRUE(
        TestDesktop::RunUntil([] { return TestDesktop::Get().Launches(TestDesktop::kEditorID).size() == 1; },
                              std::chrono::seconds(10)));
    const std::string copy = TestDesktop::Get().Launches(TestDesktop::kEditorID)[0].file;
    EXPECT_EQ(copy.substr(copy.rfind('/') + 1), "new.txt");
    EXPECT_EQ(TestSupport::ReadWholeFile(copy), "");
    const EditedFile* record = find_edited_file(copy);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->folder_url, "ftp://u:pw@ftp.example.org/%2Fhome/u/") << "the working folder, absolute";
    EXPECT_STREQ(record->entry.name, "new.txt");
    // Without the flag the missing file fails the edit.
    ScriptedRetrieve::sEnd = DomainError(2, -30000);
    ASSERT_EQ(Command(CMD_EDIT, w, {"other.txt"}, 0, Editor()), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(TestDesktop::Get().Launches(TestDesktop::kEditorID).size(), 1u);
}

} // namespace
