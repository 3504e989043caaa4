// Command files: the AUTH line's method and protect flag; the lines of files with CR, LF or CR LF
// ends read alike; keywords compared exactly; a "QRN " line at a server's root; an "MPT " line
// without its resource stops the file before the download; the 32000-byte limit; how a file is
// recognised. Against vsftpd: a file of "GET ", "DIR " and "MPT " lines opened from outside asks
// once and then lists the folder, downloads both files into the download folder and sets up the
// mirror window, with each kind of line end; Cancel does nothing.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/Documents/CommandFiles.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/Status/QuarnState.h"
#include "Platform/AliasRecords.h"
#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Platform/ResourceFile.h"
#include "Platform/RunLoop.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/TestDesktop.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr OSType kAURL = MakeFourCharCode("AURL");

FSRef RefOf(const std::string& path) {
    FSRef ref{};
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

// The resource fork of the file, written into its sidecar.
void WriteResourceFork(const std::string& path, const std::string& fork) {
    const FSRef file = RefOf(path);
    HFSUniStr255 name;
    FSGetResourceForkName(&name);
    // A sidecar that the file type made has an empty one already.
    const OSErr created = FSCreateResourceFork(&file, name.length, name.unicode, 0);
    ASSERT_TRUE(created == noErr || created == errFSForkExists) << created;
    FSIORefNum refNum = 0;
    ASSERT_EQ(FSOpenFork(&file, name.length, name.unicode, fsWrPerm, &refNum), noErr);
    ByteCount written = 0;
    EXPECT_EQ(FSWriteFork(refNum, fsFromStart, 0, fork.size(), fork.data(), &written), noErr);
    EXPECT_EQ(FSCloseFork(refNum), noErr);
}

// A command file of the bytes in a new folder: of type 'AURL' when typed, with the resource
// 'SORC' 128 naming the local folder when one is given.
std::string WriteCommandFile(const std::string& bytes, bool typed = true,
                             const boost::optional<std::string>& mirrorSource = boost::none) {
    const std::string path = TestSupport::MakeTemporaryFolder("command-file") + "/commands";
    TestSupport::WriteWholeFile(path, bytes);
    if (mirrorSource) {
        Platform::AliasRecord record;
        EXPECT_EQ(Platform::MakeAliasRecord(*mirrorSource, &record), noErr);
        WriteResourceFork(path, TestSupport::ResourceForkWriter()
                                    .Add(MakeFourCharCode("SORC"), 128, Platform::EncodeAliasRecord(record))
                                    .Build());
    }
    if (typed)
        Utilities::FileRef(path, false).SetTypeAndCreator(MakeFourCharCode("QRNh"), kAURL);
    return path;
}

// The plan of the file's text as the application reads it.
CommandFilePlan PlanOfFile(const std::string& path) {
    const FSRef file = RefOf(path);
    Utilities::Handle text;
    EXPECT_EQ(read_command_file(&file, text.Get()), noErr);
    return plan_command_file(&file, std::string(*text.Get(), size_t(text.GetSize())));
}

std::vector<std::string> NamesOf(const CodedFFnameList& names) {
    std::vector<std::string> found;
    CodedFFname entry;
    for (int index = 1; names.Get(index, &entry); ++index)
        found.push_back(entry.name);
    return found;
}

std::string URLOf(const ItemAccessSpecConstPtr& item) {
    return item->GetLocation()->WithoutPassword()->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
}

// ---- Reading

TEST(CommandFileAuthLine, TheMethodWordSetsTheMethodAndAllButCLEARTheProtectFlag) {
    const struct {
        const char* line;
        UInt8 protectBefore;
        UInt8 method;
        UInt8 protect;
    } cases[] = {
        {"AUTH TLS CLEAR", 0, 4, 0}, {"AUTH TLS CLEAR", 1, 4, 1},    {"AUTH TLS PRIVATE", 0, 4, 1},
        {"AUTH TLS ", 0, 4, 1},      {"AUTH GSSAPI CLEAR", 0, 1, 0}, {"AUTH KRB4 BOTH", 0, 2, 1},
        {"AUTH TLS CLEA", 0, 4, 1},  {"AUTH TLS", 0, 9, 0},          {"AUTH SSL CLEAR", 0, 9, 0},
        {"auth TLS CLEAR", 0, 9, 0}, {"AUTH  TLS CLEAR", 0, 9, 0},   {"", 1, 9, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        curl record;
        record.method = 9;
        record.protect = c.protectBefore;
        ParseCurlAuthLine(c.line, record);
        EXPECT_EQ(record.method, c.method);
        EXPECT_EQ(record.protect, c.protect);
    }
}

TEST(CommandFilePlanning, AnAuthLineAfterAKeywordLineSetsTheItemsSecurity) {
    const struct {
        const char* auth;
        SecurityOptions::AuthenticationType authentication;
        SecurityOptions::ProtectionType protection;
        UInt8 method;
        UInt8 encrypt;
    } cases[] = {
        {"AUTH TLS CLEAR", SecurityOptions::auth_TLS, SecurityOptions::prot_Clear, 4, 0},
        {"AUTH TLS PRIVATE", SecurityOptions::auth_TLS, SecurityOptions::prot_Private, 4, 1},
        {"AUTH SSL CLEAR", SecurityOptions::auth_Plain, SecurityOptions::prot_Clear, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth);
        const CommandFilePlan plan =
            PlanOfFile(WriteCommandFile(std::string("DIR ftp://ftp.example.org/pub/\r") + c.auth +
                                        "\rGET ftp://u:pw@ftp.example.org/a.txt\r"));
        ASSERT_EQ(plan.size(), 2u);
        const SecurityOptionsPtr options = plan[0].item->GetLocation()->GetSecurityOptions();
        EXPECT_EQ(options->GetAuthType(), c.authentication);
        EXPECT_EQ(options->GetProtectionLevel(), c.protection);
        CodedFFname entry;
        ASSERT_TRUE(plan[0].names.Get(1, &entry));
        EXPECT_EQ(entry.authentication, c.method);
        EXPECT_EQ(entry.encrypt, c.encrypt);
        // The line after the AUTH line has none: plain FTP.
        EXPECT_EQ(plan[1].item->GetLocation()->GetSecurityOptions()->GetAuthType(),
                  SecurityOptions::auth_Plain);
    }
}

TEST(CommandFilePlanning, LinesEndingInCRLFOrCRLFAreReadAlike) {
    const char* const ends[] = {"\r", "\n", "\r\n"};
    for (const char* end : ends) {
        SCOPED_TRACE(end[0] == '\r' ? (end[1] ? "CR LF" : "CR") : "LF");
        const std::string e = end;
        const CommandFilePlan plan = PlanOfFile(WriteCommandFile(
            "GET ftp://u:pw@ftp.example.org/pub/a.txt" + e + e + "get ftp://ftp.example.org/lower.txt" + e +
            "GETftp://ftp.example.org/nospace.txt" + e + "DIR ftp://ftp.example.org/docs/" + e +
            "AUTH TLS CLEAR" + e + "QRN ftp://ftp.example.org/pub/item" + e + "QRN ftp://ftp.example.org/" +
            e + "TXT ftp://u:pw@ftp.example.org/pub/b.txt" + e + "GET not a URL" + e + "DIR " + e));
        ASSERT_EQ(plan.size(), 4u);

        EXPECT_EQ(plan[0].kind, CommandFileStep::kChangeFolder);
        EXPECT_EQ(URLOf(plan[0].item), "ftps://ftp.example.org/docs/;prot=c");
        // Shown as the connect sheet names the connection.
        EXPECT_EQ(plan[0].urls, std::vector<std::string>{"ftp://ftp.example.org/docs/ (FTP with TLS/SSL)"});
        EXPECT_EQ(NamesOf(plan[0].names), std::vector<std::string>{""});

        // In the parent folder, by name; at the root, the root without a name.
        EXPECT_EQ(plan[1].kind, CommandFileStep::kOpenOrGet);
        EXPECT_EQ(URLOf(plan[1].item), "ftp://ftp.example.org/pub/");
        EXPECT_EQ(NamesOf(plan[1].names), std::vector<std::string>{"item"});
        EXPECT_EQ(plan[2].kind, CommandFileStep::kOpenOrGet);
        EXPECT_EQ(URLOf(plan[2].item), "ftp://ftp.example.org/");
        EXPECT_EQ(NamesOf(plan[2].names), std::vector<std::string>{""});

        // One download after the last line, in the first item's folder: it by name, the next by its
        // whole URL with the password, both as files.
        EXPECT_EQ(plan[3].kind, CommandFileStep::kDownload);
        EXPECT_EQ(URLOf(plan[3].item), "ftp://u@ftp.example.org/pub/");
        EXPECT_EQ(plan[3].item->GetLocation()->GetPassword(), boost::optional<std::string>("pw"));
        EXPECT_EQ(NamesOf(plan[3].names),
                  (std::vector<std::string>{"a.txt", "ftp://u:pw@ftp.example.org/pub/b.txt"}));
        CodedFFname entry;
        for (int index = 1; plan[3].names.Get(index, &entry); ++index)
            EXPECT_EQ(entry.code, kCodedFile);
        // What the user is shown has no password.
        EXPECT_EQ(plan[3].urls, (std::vector<std::string>{"ftp://u@ftp.example.org/pub/a.txt",
                                                          "ftp://u@ftp.example.org/pub/b.txt"}));
    }
}

TEST(CommandFilePlanning, AMirrorLineWithoutItsResourceStopsTheFileBeforeTheDownload) {
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-source");
    const std::string lines = "GET ftp://ftp.example.org/a.txt\rMPT ftp://ftp.example.org/up/\rDIR "
                              "ftp://ftp.example.org/later/\r";
    // No sidecar at all: the empty resource fork; a fork without the resource.
    for (const bool sidecar : {false, true}) {
        SCOPED_TRACE(sidecar ? "a fork without it" : "no fork");
        const std::string path = WriteCommandFile(lines, sidecar);
        if (sidecar)
            WriteResourceFork(
                path, TestSupport::ResourceForkWriter().Add(MakeFourCharCode("STR "), 128, "x").Build());
        const CommandFilePlan plan = PlanOfFile(path);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].kind, CommandFileStep::kStop);
        EXPECT_EQ(plan[0].status, sidecar ? resNotFound : eofErr);
        EXPECT_EQ(run_command_file_plan(plan), plan[0].status);
        // Read and run at once: the same, the text handed back as it was and unlocked.
        const FSRef file = RefOf(path);
        Utilities::Handle text;
        ASSERT_EQ(read_command_file(&file, text.Get()), noErr);
        EXPECT_EQ(do_command_file(&file, text.Get()), plan[0].status);
        EXPECT_EQ(std::string(*text.Get(), size_t(text.GetSize())), lines + "\r");
        EXPECT_EQ(HGetState(text.Get()) & kHandleLockedBit, 0);
    }
    // With it: the mirror of the folder, the current item's.
    const CommandFilePlan plan = PlanOfFile(WriteCommandFile(lines, true, folder));
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].kind, CommandFileStep::kMirrorUpload);
    EXPECT_EQ(URLOf(plan[0].item), "ftp://ftp.example.org/up/");
    EXPECT_EQ(Utilities::FileRef(plan[0].folder, false).GetPath(),
              Utilities::FileRef(folder, false).GetPath());
    EXPECT_EQ(plan[1].kind, CommandFileStep::kChangeFolder);
    EXPECT_EQ(plan[2].kind, CommandFileStep::kDownload);
}

TEST(CommandFileReading, AFileOfAtMost32000BytesIsReadAndALargerOneIsRefused) {
    for (const size_t size : {size_t(32000), size_t(32001)}) {
        SCOPED_TRACE(size);
        const std::string bytes = "DIR ftp://ftp.example.org/\r" + std::string(size - 27, 'x');
        const FSRef file = RefOf(WriteCommandFile(bytes));
        Utilities::Handle text(std::string("old").data(), 3);
        const OSStatus status = read_command_file(&file, text.Get());
        if (size == 32000) {
            ASSERT_EQ(status, noErr);
            EXPECT_EQ(std::string(*text.Get(), size_t(text.GetSize())), "old" + bytes + "\r");
        } else {
            EXPECT_EQ(status, memFullErr);
            EXPECT_EQ(std::string(*text.Get(), size_t(text.GetSize())), "old");
        }
        EXPECT_EQ(HGetState(text.Get()) & kHandleLockedBit, 0);
    }
    const FSRef missing = RefOf(TestSupport::MakeTemporaryFolder("no-command-file"));
    Utilities::Handle text;
    EXPECT_NE(read_command_file(&missing, text.Get()), noErr);
    EXPECT_EQ(text.GetSize(), 0);
}

TEST(CommandFileRecognition, ByTheFileTypeWhereItHasOneElseByTheFirstLine) {
    const struct {
        const char* bytes;
        OSType type;
        bool commandFile;
    } cases[] = {
        {"GET ftp://ftp.example.org/a\r", kAURL, true},
        {"anything", kAURL, true},
        {"GET ftp://ftp.example.org/a\r", MakeFourCharCode("TEXT"), false},
        {"\n\r\nMPT ftp://ftp.example.org/a\n", 0, true},
        {"QRN x", 0, true},
        {"get ftp://ftp.example.org/a\r", 0, false},
        {"some text\nGET ftp://ftp.example.org/a\r", 0, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string path = WriteCommandFile(c.bytes, false);
        if (c.type)
            Utilities::FileRef(path, false).SetTypeAndCreator(MakeFourCharCode("QRNh"), c.type);
        EXPECT_EQ(is_command_file(Utilities::FileRef(path, false)), c.commandFile);
    }
    EXPECT_FALSE(is_command_file(Utilities::FileRef(TestSupport::MakeTemporaryFolder("folder"), false)));
}

// ---- Opening from outside

class CommandFileOpening : public SessionTestBase {
protected:
    // Runs the loop until what it holds now has run.
    static void RunPending() {
        bool done = false;
        Platform::RunLoop::Current().Post([&done] { done = true; });
        ASSERT_TRUE(Platform::RunLoop::Current().RunUntil([&done] { return done; }, 10s));
    }
};

TEST_F(CommandFileOpening, CancelAtTheConfirmationDoesNothing) {
    const std::string folder = TestSupport::MakeTemporaryFolder("cancel-source");
    const std::string path = WriteCommandFile(
        "DIR ftp://127.0.0.1:9/docs/\rGET ftp://u:secret@127.0.0.1:9/a.txt\rMPT ftp://127.0.0.1:9/up/\r",
        true, folder);
    mInterface->AnswerNext(boost::none);
    EXPECT_EQ(open_command_file(Utilities::FileRef(path, false)), noErr);
    RunPending();
    ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
    const HeadlessSessionInterface::Call& confirm = mInterface->calls[0];
    EXPECT_EQ(confirm.parent, nullptr);
    EXPECT_EQ(confirm.text, "Run the commands of the command file \"commands\"?");
    EXPECT_EQ(confirm.buttons, "Run/Cancel");
    EXPECT_EQ(confirm.explanation,
              "List the folder ftp://127.0.0.1:9/docs/\n"
              "Set up a mirror upload of the local folder \"" +
                  Utilities::FileRef(folder, false).GetPath() +
                  "\" to ftp://127.0.0.1:9/up/, deleting items there that the local folder lacks\n"
                  "Download ftp://u@127.0.0.1:9/a.txt");
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());
    EXPECT_TRUE(mInterface->mirrorWindows.empty());
    EXPECT_TRUE(mAlerts->Alerts().empty());
}

TEST_F(CommandFileOpening, AFileThatStartsNothingAsksNothing) {
    // Too large: the reading's error; no commands: nothing; a stop first: its error.
    const struct {
        std::string bytes;
        OSStatus status;
        size_t alerts;
    } cases[] = {
        {"DIR ftp://127.0.0.1:9/\r" + std::string(32001 - 23, 'x'), memFullErr, 1},
        {"nothing to do\r", noErr, 0},
        {"MPT ftp://127.0.0.1:9/up/\rDIR ftp://127.0.0.1:9/\r", eofErr, 1},
    };
    size_t alerts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        EXPECT_EQ(open_command_file(Utilities::FileRef(WriteCommandFile(c.bytes), false)), c.status);
        RunPending();
        alerts += c.alerts;
        EXPECT_EQ(mAlerts->Alerts().size(), alerts);
    }
    EXPECT_TRUE(Kinds().empty());
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());
}

// ---- Against vsftpd

struct LineEndCase {
    const char* name;
    const char* end;
    int firstWindow;
};

void PrintTo(const LineEndCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandFileRun : public ServerSessionTestBase, public ::testing::WithParamInterface<LineEndCase> {
protected:
    void SetUp() override {
        std::string problem;
        // A downloaded file that is opened goes to the tests' own viewer; GIO is asked before
        // anything else.
        mDesktop = TestDesktop::Use(&problem);
        ServerSessionTestBase::SetUp();
        if (!mDesktop)
            GTEST_SKIP() << problem;
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        UseHeadlessControllersForNewWindows();
        mTicker = Platform::RunLoop::Current().AddTimer(20ms, 20ms, [] {});
    }
    void TearDown() override {
        for (TransferWindow* w : WindowsOpenedBesides(mOpened))
            mOpened.push_back(w);
        if (mDesktop) {
            Platform::RunLoop::Current().RemoveSource(mTicker);
            TestDesktop::Get().EndAll();
        }
        ServerSessionTestBase::TearDown();
        SetTransferWindowControllerFactory({});
    }

    const std::string mDownloads = TestSupport::MakeTemporaryFolder("command-file-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    bool mDesktop = false;
    Platform::RunLoop::SourceID mTicker = 0;
};

TEST_P(CommandFileRun, GetDirAndMirrorLinesRunAfterTheConfirmation) {
    const std::string root = TestSupport::MakeTemporaryFolder("command-file-root");
    // Two windows list at once: passive connections on any port.
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(),
                        {"pasv_min_port=0", "pasv_max_port=0"});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/pub' '" + root + "/docs' '" + root + "/up'").c_str()), 0);
    TestSupport::WriteWholeFile(root + "/pub/a.txt", "first file\n");
    TestSupport::WriteWholeFile(root + "/pub/b.txt", "second file\n");
    TestSupport::WriteWholeFile(root + "/docs/readme.txt", "read me\n");
    const std::string source = TestSupport::MakeTemporaryFolder("command-file-source");

    // The windows the commands take: empty ones of this test.
    const int index = GetParam().firstWindow;
    TransferWindow* first = NewWindow(index);
    TransferWindow* second = NewWindow(index + 1);

    const std::string server_url = "ftp://127.0.0.1:" + std::to_string(server.Port());
    const std::string e = GetParam().end;
    const std::string path =
        WriteCommandFile("GET " + server_url + "/pub/a.txt" + e + "DIR " + server_url + "/docs/" + e +
                             "MPT " + server_url + "/up/" + e + "GET " + server_url + "/pub/b.txt" + e,
                         true, source);
    ASSERT_TRUE(is_command_file(Utilities::FileRef(path, false)));
    mInterface->AnswerNext(std::string());
    ASSERT_EQ(open_command_file(Utilities::FileRef(path, false)), noErr);
    // Nothing before the answer.
    EXPECT_EQ(first->command.request.cmd, 0);
    EXPECT_TRUE(mInterface->mirrorWindows.empty());

    ASSERT_TRUE(RunUntil(
        [&] {
            return !mInterface->mirrorWindows.empty() && Resting(first) && Resting(second) &&
                   TestSupport::FolderEntries(mDownloads).size() == 2;
        },
        30s))
        << quarn_state_name(first->quarn_state) << " " << quarn_state_name(second->quarn_state);
    ASSERT_EQ(mInterface->Texts("confirm").size(), 1u);
    EXPECT_EQ(mInterface->calls[0].explanation,
              "List the folder " + server_url + "/docs/\n" + "Set up a mirror upload of the local folder \"" +
                  Utilities::FileRef(source, false).GetPath() + "\" to " + server_url +
                  "/up/, deleting items there that the local "
                  "folder lacks\n" +
                  "Download " + server_url + "/pub/a.txt\n" + "Download " + server_url + "/pub/b.txt");
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_TRUE(mAlerts->Alerts().empty());
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());

    // The folder is listed in the first window; both files arrive through the second.
    EXPECT_EQ(std::string(first->location.list_dir), root + "/docs");
    CodedFFname entry;
    EXPECT_TRUE(first->location.file_list && first->location.file_list->Get(1, &entry) &&
                std::string(entry.name) == "readme.txt");
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/a.txt"), "first file\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/b.txt"), "second file\n");
    EXPECT_EQ(TestSupport::FolderEntries(mDownloads), (std::vector<std::string>{"a.txt", "b.txt"}));

    // The mirror window is set up to upload the folder into up/ deleting strays, and waits.
    ASSERT_EQ(mInterface->mirrorWindows.size(), 1u);
    const HeadlessSessionInterface::MirrorWindow& mirror = mInterface->mirrorWindows[0];
    EXPECT_EQ(mirror.kind, "folder");
    const RemoteItemSpecPtr remote = RemoteItemSpec::TryCreateFromURL(
        mirror.left, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    ASSERT_TRUE(remote) << mirror.left;
    EXPECT_EQ(remote->WithoutPassword()->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                                                RemoteItemSpec::kNoBrackets),
              server_url + "/up/");
    EXPECT_TRUE(mirror.upload);
    EXPECT_TRUE(mirror.deleteStrays);
    EXPECT_EQ(mirror.folder, Utilities::FileRef(source, false).GetPath());
    EXPECT_TRUE(TestSupport::FolderEntries(root + "/up").empty());
}

INSTANTIATE_TEST_SUITE_P(LineEnds, CommandFileRun,
                         ::testing::Values(LineEndCase{"CR", "\r", 102}, LineEndCase{"LF", "\n", 104},
                                           LineEndCase{"CRLF", "\r\n", 106}),
                         [](const ::testing::TestParamInfo<LineEndCase>& info) { return info.param.name; });

} // namespace
