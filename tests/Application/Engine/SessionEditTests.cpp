// Editing a remote file in an outside editor against the tests' own servers: the copy opens in the
// test desktop's editor, every save of it (an atomic one by sed -i, plain writes) reaches the
// server, and the editor's end forgets and deletes the copy. And the downloads asked to open:
// a text file opens in the application of its type, a program does not.
#include <algorithm>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/ChildProcessRelay.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/EditedFiles.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/TestDesktop.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The processes the test desktop's applications started that still run: children of this
// process running the application script or the sleep it becomes.
std::vector<pid_t> RunningApplications() {
    std::vector<pid_t> running;
    DIR* processes = opendir("/proc");
    while (dirent* entry = processes ? readdir(processes) : nullptr) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != getpid() ||
            state == 'Z')
            continue;
        const std::string command =
            TestSupport::ReadWholeFile("/proc/" + std::string(entry->d_name) + "/cmdline");
        if (command.find("application.sh") != std::string::npos || command == std::string("sleep\0"
                                                                                          "600\0",
                                                                                          10))
            running.push_back(pid);
    }
    if (processes)
        closedir(processes);
    return running;
}

// Anonymous uploads into the served folder.
const std::vector<std::string> kWritable = {"write_enable=YES", "anon_upload_enable=YES",
                                            "anon_other_write_enable=YES", "anon_umask=022",
                                            "allow_writeable_chroot=YES"};

class SessionEditing : public ServerSessionTestBase {
protected:
    void SetUp() override {
        std::string problem;
        // Before anything asks GIO.
        mDesktop = TestDesktop::Use(&problem);
        ServerSessionTestBase::SetUp();
        if (!mDesktop)
            GTEST_SKIP() << problem;
        SetEditedFileCheckScheduler(
            [this](std::function<void()> check) { mEditChecks.push_back(std::move(check)); });
        // The waits below look at files: the loop wakes often enough to see them change.
        mTicker = Platform::RunLoop::Current().AddTimer(20ms, 20ms, [] {});
    }
    void TearDown() override {
        if (mDesktop) {
            Platform::RunLoop::Current().RemoveSource(mTicker);
            TestDesktop::Get().EndAll();
            ForgetEditedFilesForTesting();
            SetEditedFileCheckScheduler(nullptr);
        }
        ServerSessionTestBase::TearDown();
    }

    // The delayed checks that are due, run now.
    void RunEditChecks() {
        std::vector<std::function<void()>> due;
        due.swap(mEditChecks);
        for (const std::function<void()>& check : due)
            check();
    }

    OSStatus CommandWith(int cmd, TransferWindow* w, const RemoteItemSpecPtr& location,
                         CodedFFnameList* names, UInt64 flags,
                         const boost::optional<Utilities::ApplicationRef>& app) {
        ItemAccessSpecConstOptionalPtr item = boost::make_shared<ItemAccessSpec>(location, SessionOptions());
        TransferWindow* chosen = nullptr;
        return do_command(
            CommandRequest(cmd, w).WithItem(item).WithNames(names).WithFlags(flags).WithApp(app), &chosen);
    }

    // A window connected to the server that edits its notes.txt (or the file named) in the test
    // editor: the copy the editor was given, or empty after a failure.
    std::string EditNotes(TransferWindow* w, const Server& server, const char* name = "notes.txt") {
        EXPECT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        EXPECT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        CodedFFnameList names;
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "%s", name);
        names.Append(item);
        TestDesktop& desktop = TestDesktop::Get();
        EXPECT_EQ(CommandWith(CMD_EDIT, w, server.Location(), &names, 0,
                              desktop.Application(TestDesktop::kEditorID)),
                  noErr);
        const bool launched =
            RunUntil([&] { return Resting(w) && desktop.Launches(TestDesktop::kEditorID).size() == 1; });
        EXPECT_TRUE(launched) << quarn_state_name(w->quarn_state);
        return launched ? desktop.Launches(TestDesktop::kEditorID)[0].file : std::string();
    }

    bool mDesktop = false;
    std::vector<std::function<void()>> mEditChecks;
    Platform::RunLoop::SourceID mTicker = 0;
};

// Edits on a writable server of the case's kind, over a folder of the test's own.
class SessionEditOn : public SessionEditing, public ::testing::WithParamInterface<ServerCase> {
protected:
    void SetUp() override {
        SessionEditing::SetUp();
        if (IsSkipped())
            return;
        const std::string root = TestSupport::MakeTemporaryFolder("edit-root");
        mServer = std::make_unique<Server>(GetParam().kind, root, true, SSHServer::Options(), kWritable);
        if (!Runs(*mServer, GetParam().kind))
            GTEST_SKIP() << mServer->Skip();
        ASSERT_NE(mServer->Port(), 0) << mServer->Problem();
        mServed = ServedFolder(*mServer, root);
        InstallChildProcessRelay();
    }

    std::unique_ptr<Server> mServer;
    std::string mServed; // the folder the server shows
    // Binary both ways, so that the server's file is byte for byte the copy.
    ScopedPreference<bool> mBinary{TextModeEditTransfers, false};
};

TEST_P(SessionEditOn, EverySaveOfTheCopyReachesTheServerUntilItsWindowCloses) {
    const Kind kind = GetParam().kind;
    const Server& server = *mServer;
    const std::string& served = mServed;
    const std::string remote = served + "/notes.txt";
    TestSupport::WriteWholeFile(remote, "one\n");

    // The temporary folders that earlier tests of the process left are not this test's.
    FSRef temporary;
    ASSERT_EQ(application_temp_folder(&temporary), noErr);
    const std::vector<std::string> earlier =
        TestSupport::FolderEntries(Utilities::FileRef(temporary, false).GetPath());
    TransferWindow* w = NewWindow(kind == Kind::SFTP ? 71 : 70, server.AuthCode());
    const std::string copy = EditNotes(w, server);
    ASSERT_FALSE(copy.empty());
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    TestDesktop& desktop = TestDesktop::Get();
    const TestDesktop::Launch editor = desktop.Launches(TestDesktop::kEditorID)[0];
    EXPECT_EQ(copy.rfind(Utilities::FileRef(temporary, false).GetPath() + "/", 0), 0u) << copy;
    EXPECT_EQ(TestSupport::ReadWholeFile(copy), "one\n");
    const EditedFile* record = find_edited_file(copy);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->editor_process, editor.pid);
    EXPECT_EQ(record->token.size(), 32u);

    // Each save: the monitor's event schedules a check, the check sends the copy.
    const auto save = [&](const std::function<void()>& change, const std::string& expected) {
        SCOPED_TRACE(expected);
        change();
        ASSERT_TRUE(RunUntil([&] { return !mEditChecks.empty(); }, 10s)) << "no change event";
        RunEditChecks();
        ASSERT_TRUE(
            RunUntil([&] { return TestSupport::ReadWholeFile(remote) == expected && Resting(w); }, 20s))
            << TestSupport::ReadWholeFile(remote);
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_NE(find_edited_file(copy), nullptr);
    };
    // An atomic save: a new file renamed over the copy.
    const struct stat before = [&] {
        struct stat st = {};
        stat(copy.c_str(), &st);
        return st;
    }();
    save(
        [&] {
            int status = -1;
            TestSupport::RunProgram({"sed", "-i", "s/one/two/", copy}, "", &status);
            ASSERT_EQ(status, 0);
        },
        "two\n");
    struct stat after = {};
    ASSERT_EQ(stat(copy.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "sed -i replaced the file";
    // Plain writes into the replacing file: three in a row.
    for (const char* text : {"three\n", "four four\n", "five\n"})
        save([&] { TestSupport::WriteWholeFile(copy, text); }, text);
    // Checks that find nothing new send nothing.
    const size_t said = GetTranscriptWindow().Text().size();
    edited_file_changed(copy);
    RunEditChecks();
    EXPECT_NE(
        GetTranscriptWindow().Text().find("temp file size and mod date unchanged, will not upload", said),
        std::string::npos);
    EXPECT_TRUE(Resting(w));

    // The process started on the copy ends, as the launcher of an editor that hands the file to an
    // instance already running does: the edit goes on, and two later saves by another process
    // arrive.
    ASSERT_EQ(kill(editor.pid, SIGTERM), 0);
    ASSERT_TRUE(
        RunUntil([&] { return find_edited_file(copy) && find_edited_file(copy)->editor_process == 0; }, 10s));
    for (const char* text : {"six\n", "seven\n"})
        save(
            [&] {
                int status = -1;
                TestSupport::RunProgram({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", text, copy}, "",
                                        &status);
                ASSERT_EQ(status, 0);
            },
            text);
    // The window closes: the edit ends, and its copy goes.
    ASSERT_TRUE(RunUntil([&] { return Resting(w); }));
    CloseTransferWindowRecord(w);
    EXPECT_EQ(find_edited_file(copy), nullptr);
    EXPECT_NE(access(copy.c_str(), F_OK), 0);
    // The copies the puts sent are gone too: only the edit's own folder was left, and it is empty.
    for (const std::string& name :
         TestSupport::FolderEntries(Utilities::FileRef(temporary, false).GetPath())) {
        if (std::find(earlier.begin(), earlier.end(), name) != earlier.end())
            continue;
        EXPECT_TRUE(
            TestSupport::FolderEntries(Utilities::FileRef(temporary, false).GetPath() + "/" + name).empty())
            << name;
    }
    EXPECT_EQ(TestSupport::ReadWholeFile(remote), "seven\n");
}

// A file whose name the server keeps decomposed (as macOS writes names) lists under that name, is
// opened from it and each save goes back to it: the composed form would name no file there.
TEST_P(SessionEditOn, AFileWhoseNameTheServerKeepsDecomposedIsEditedUnderThatName) {
    const Kind kind = GetParam().kind;
    const Server& server = *mServer;
    const std::string& served = mServed;
    const std::string decomposed = "Re\xCC\x81sume\xCC\x81.txt"; // e and a combining acute accent
    TestSupport::WriteWholeFile(served + "/" + decomposed, "one\n");

    TransferWindow* w = NewWindow(kind == Kind::SFTP ? 74 : 73, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    // The listing's record, as the person picks it.
    CodedFFname listed;
    for (int i = 1; w->location.file_list->Get(i, &listed) && listed.name != decomposed; ++i) {
    }
    ASSERT_EQ(std::string(listed.name), decomposed) << "the listing holds the server's bytes";
    const std::string copy = EditNotes(w, server, listed.name);
    ASSERT_FALSE(copy.empty()) << FTPTest::TranscriptText();
    EXPECT_EQ(TestSupport::ReadWholeFile(copy), "one\n");
    TestSupport::WriteWholeFile(copy, "two\n");
    ASSERT_TRUE(RunUntil([&] { return !mEditChecks.empty(); }, 10s)) << "no change event";
    RunEditChecks();
    ASSERT_TRUE(RunUntil(
        [&] { return TestSupport::ReadWholeFile(served + "/" + decomposed) == "two\n" && Resting(w); }, 20s))
        << FTPTest::TranscriptText();
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_EQ(TestSupport::FolderEntries(served), std::vector<std::string>{decomposed});
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionEditOn,
                         ::testing::Values(ServerCase{"Vsftpd", Kind::Vsftpd},
                                           ServerCase{"SFTP", Kind::SFTP}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

// A name that an upload of a local file would not keep (a trailing space, which uploads leave off):
// each save of the copy reaches the very file opened, never one beside it.
TEST_F(SessionEditing, ASaveReachesTheFileOpenedWhateverNameItsCopyHasHere) {
    const std::string root = TestSupport::MakeTemporaryFolder("edit-name-root");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), kWritable);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    InstallChildProcessRelay();
    ScopedPreference<bool> binary(TextModeEditTransfers, false);
    ScopedPreference<bool> strip(StripTrailingSpacesOnUpload, true);
    TestSupport::WriteWholeFile(root + "/notes.txt ", "one\n");

    TransferWindow* w = NewWindow(72, server.AuthCode());
    const std::string copy = EditNotes(w, server, "notes.txt ");
    ASSERT_FALSE(copy.empty());
    TestSupport::WriteWholeFile(copy, "two\n");
    ASSERT_TRUE(RunUntil([&] { return !mEditChecks.empty(); }, 10s)) << "no change event";
    RunEditChecks();
    ASSERT_TRUE(RunUntil(
        [&] { return TestSupport::ReadWholeFile(root + "/notes.txt ") == "two\n" && Resting(w); }, 20s))
        << FTPTest::TranscriptText();
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_EQ(TestSupport::FolderEntries(root), std::vector<std::string>{"notes.txt "});
}

// A server that refuses the upload: the failure is shown on the window's error sheet, and the copy
// stays unsent, so the next check sends it again though it has not changed since.
TEST_F(SessionEditing, AFailedUploadIsShownAndSentAgainAtTheNextCheck) {
    const std::string root = TestSupport::MakeTemporaryFolder("refusing-root");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), {"write_enable=NO"});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TestSupport::WriteWholeFile(root + "/notes.txt", "one\n");
    TransferWindow* w = NewWindow(75, server.AuthCode());
    const std::string copy = EditNotes(w, server);
    ASSERT_FALSE(copy.empty());
    ASSERT_TRUE(mInterface->errors.empty());

    TestSupport::WriteWholeFile(copy, "two\n");
    ASSERT_TRUE(RunUntil([&] { return !mEditChecks.empty(); }, 10s)) << "no change event";
    RunEditChecks();
    ASSERT_TRUE(RunUntil([&] { return mInterface->errors.size() == 1 && Resting(w); }))
        << mInterface->errors.size() << " " << quarn_state_name(w->quarn_state);
    ASSERT_NE(find_edited_file(copy), nullptr);
    EXPECT_TRUE(find_edited_file(copy)->unsent);
    // Nothing changed since, and still it is sent again.
    edited_file_changed(copy);
    RunEditChecks();
    ASSERT_TRUE(RunUntil([&] { return mInterface->errors.size() == 2 && Resting(w); }));
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/notes.txt"), "one\n");
    EXPECT_TRUE(find_edited_file(copy)->unsent);
    // The copies made for the failed puts are gone: only the edit's own folder holds a file.
    FSRef temporary;
    ASSERT_EQ(application_temp_folder(&temporary), noErr);
    const std::string folder = Utilities::FileRef(temporary, false).GetPath();
    for (const std::string& name : TestSupport::FolderEntries(folder)) {
        const bool own = copy.rfind(folder + "/" + name + "/", 0) == 0;
        EXPECT_TRUE(own || TestSupport::FolderEntries(folder + "/" + name).empty()) << name;
    }
}

// A get asked to open what it downloads: the text file opens in its type's application, the
// programs among the downloads do not.
TEST_F(SessionEditing, ADownloadAskedToOpenOpensInItsApplicationUnlessItIsAProgram) {
    const std::string root = TestSupport::MakeTemporaryFolder("open-root");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string downloads = TestSupport::MakeTemporaryFolder("open-downloads");
    ScopedPreference<Utilities::Alias> folder(DownloadFolder,
                                              Utilities::Alias(Utilities::FileRef(downloads, true)));
    // The types and their applications as the program has them; text files open once downloaded.
    ResetTypeRegistry();
    InstallFileTypeRegistry();
    AbstractType::ForFileName("notes.txt", kDataType)
        .SetTransferAction(AbstractType::kTransferActionSaveAndOpen);
    TestSupport::WriteWholeFile(root + "/script.txt", "#!/bin/sh\necho ran\n");
    TestSupport::WriteWholeFile(root + "/program.txt", std::string("\x7F"
                                                                   "ELF\x02\x01\x01",
                                                                   7) +
                                                           std::string(60, '\0'));
    TestSupport::WriteWholeFile(root + "/notes.txt", "some notes\n");

    TransferWindow* w = NewWindow(72, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    for (const char* name : {"script.txt", "program.txt", "notes.txt"}) {
        SCOPED_TRACE(name);
        CodedFFnameList names;
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "%s", name);
        names.Append(item);
        ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names, kGetDownloadFlag), noErr);
        ASSERT_TRUE(RunUntil([&] { return Resting(w); })) << quarn_state_name(w->quarn_state);
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_EQ(TestSupport::ReadWholeFile(downloads + "/" + name),
                  TestSupport::ReadWholeFile(root + "/" + name));
        // Only the text file started an application.
        EXPECT_EQ(RunningApplications().size(), std::string(name) == "notes.txt" ? 1u : 0u);
    }
    TestDesktop& desktop = TestDesktop::Get();
    ASSERT_TRUE(RunUntil([&] { return desktop.Launches(TestDesktop::kViewerID).size() == 1; }, 10s));
    EXPECT_EQ(desktop.Launches(TestDesktop::kViewerID)[0].file, downloads + "/notes.txt");
    EXPECT_TRUE(desktop.Launches(TestDesktop::kEditorID).empty());
    EXPECT_TRUE(mAlerts->Alerts().empty());
}

} // namespace
