// The put, duplicate and shortcut front ends against the tests' own servers: Put on a window asks
// the put sheet and starts the put of what it answers with the formats and options as the flag
// word; one file under another name is the put of one file; a put cancelled inside the command
// ends silently and a refused one is reported once as the window's failure; Put on a shortcut and
// files dropped on one open a window for the shortcut's server and upload into its folder, and a
// put refused before any window took it is shown on the shortcuts window; Duplicate copies the
// selected items into the window's folder through a second window, the two linked while they
// work, and a refused second half is reported once and links nothing.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Protocols/GFTP.h"

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/PutCommands.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/LaunchValues.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/BookmarkWindow.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Platform/FileManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Protocols/ListingKinds.h"
#include "Protocols/sftpobj.h"
#include "Utilities/Exceptions64.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

FSRef RefOf(const std::string& path) {
    FSRef ref{};
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

// The shortcuts window of the tests: a window reference of its own, no rows.
class TestBookmarkWindow : public BookmarkWindow {
public:
    Utilities::AlertWindowRef GetWindow() const override {
        return reinterpret_cast<Utilities::AlertWindowRef>(const_cast<int*>(&mWindow));
    }
    std::set<int> GetSelectedRows() const override { return {}; }
    std::vector<ShortcutConstPtr> ShortcutsAtRows(const std::set<int>&) const override { return {}; }

private:
    int mWindow = 0;
};

class SessionPutCommands : public ServerSessionTestBase {
protected:
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        mLocal = TestSupport::MakeTemporaryFolder("put-commands-local");
        TestSupport::WriteWholeFile(mLocal + "/notes.txt", "first line\nsecond line\n");
        mBinary = TestSupport::RandomBytes(70000, 9);
        TestSupport::WriteWholeFile(mLocal + "/data.bin", mBinary);
        // The windows the command entry makes for itself are headless ones too.
        UseHeadlessControllersForNewWindows();
    }
    void TearDown() override {
        set_direct_transfers_allowed(false);
        ServerSessionTestBase::TearDown();
        SetTransferWindowControllerFactory({});
    }

    // A window connected to the location, listing it.
    TransferWindow* Connected(int index, SInt32 method, const RemoteItemSpecPtr& location) {
        TransferWindow* w = NewWindow(index, method);
        EXPECT_EQ(Command(CMD_REFRESH, w, location), noErr);
        EXPECT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        return w;
    }
    // A window the command entry made: the fixture closes it with its own.
    void Adopt(TransferWindow* w) {
        if (w && std::find(mOpened.begin(), mOpened.end(), w) == mOpened.end())
            mOpened.push_back(w);
    }
    // The open window on the port other than those the test opened itself; null for none.
    TransferWindow* OtherWindowOn(UInt16 port) {
        TransferWindow* found = nullptr;
        FindTransferWindow([&](TransferWindow* w) {
            if (w->connection.port == port && std::find(mOpened.begin(), mOpened.end(), w) == mOpened.end())
                found = w;
            return found != nullptr;
        });
        return found;
    }

    PutSheetResult TwoFiles(short text, short binary) const {
        PutSheetResult result;
        result.files = {RefOf(mLocal + "/notes.txt"), RefOf(mLocal + "/data.bin")};
        result.textFormat = text;
        result.binaryFormat = binary;
        return result;
    }
    static ItemAccessSpecConstPtr SpecOf(const RemoteItemSpecPtr& location) {
        return boost::make_shared<ItemAccessSpec>(location, SessionOptions());
    }
    void ExpectNoErrors() {
        EXPECT_TRUE(mInterface->errors.empty())
            << mInterface->errors[0].GetDomain() << "," << mInterface->errors[0].GetCode() << ": "
            << mInterface->Texts("error")[0];
    }

    std::string mLocal;
    std::string mBinary;
};

// ---- Put on a window

TEST_F(SessionPutCommands, PutAsksTheSheetAndPutsWhatItChoseWithItsFormats) {
    const std::string root = TestSupport::MakeTemporaryFolder("put-commands-two");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(160, 0, server.Location());
    SetUploadFormat(w, FormatCodeToCommand(BINHEX_FORMAT));

    mInterface->PutNext(TwoFiles(TEXT_FORMAT, AUTOMATIC_FORMAT));
    put_items(w);
    // The sheet is asked for the window's server, starting from its upload format.
    ASSERT_EQ(mInterface->Texts("put"), std::vector<std::string>{"127.0.0.1"});
    const HeadlessSessionInterface::Call& sheet = mInterface->calls.back();
    EXPECT_EQ(sheet.put.uploadFormat, FormatCodeToCommand(BINHEX_FORMAT));
    EXPECT_EQ(sheet.put.serverType, GetServerType(w));
    EXPECT_EQ(sheet.put.serverTypeIs9, GetServerType(w) == ServerType(9));
    EXPECT_EQ(sheet.put.serverAcceptsMacBinary, ServerSupportsMacBinary(w));
    EXPECT_EQ(sheet.put.storeUniqueSupported, WindowUsesUniqueUploadNames(w));
    ASSERT_TRUE(sheet.put.security);
    EXPECT_EQ(Deprecated::LegacyAuthMethodForSecurityOptions(SecurityOptionsPtr(sheet.put.security)), 0);

    ASSERT_TRUE(RunUntil([&] { return Resting(w) && w->command.saved_cmd == CMD_PUT; }, 60s))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(w->command.request.flags, 0x48400000u);
    ExpectNoErrors();
    EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/data.bin") == mBinary);
    EXPECT_NE(TestSupport::ReadWholeFile(root + "/notes.txt").find("second line"), std::string::npos);
}

TEST_F(SessionPutCommands, OneFileUnderAnotherNameIsThePutOfOneFile) {
    const std::string root = TestSupport::MakeTemporaryFolder("put-commands-one");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(161, 0, server.Location());

    PutSheetResult result;
    result.files = {RefOf(mLocal + "/data.bin")};
    result.asOneName = true;
    std::snprintf(result.name.name, sizeof result.name.name, "renamed.bin");
    result.name.code = kCodedFile;
    result.textFormat = TEXT_FORMAT;
    result.binaryFormat = BINARY_FORMAT;
    result.resume = true;
    mInterface->PutNext(result);
    put_items(w);
    ASSERT_TRUE(RunUntil([&] { return Resting(w) && w->command.saved_cmd == CMD_PUT_ONE; }, 60s))
        << quarn_state_name(w->quarn_state);
    // The name was typed in the sheet: a name, never a path.
    EXPECT_EQ(w->command.request.flags,
              (UInt64(BINARY_FORMAT) << 27) | (UInt64(TEXT_FORMAT) << 22) | 0x8000u | kTypedNamesFlag);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::FolderEntries(root), std::vector<std::string>{"renamed.bin"});
    EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/renamed.bin") == mBinary);
}

// Resume chosen in the Put panel for a file the server holds other bytes of (40 "S" bytes there,
// 100 "L" bytes here) is refused before anything is sent: told once, the server's file as it was,
// and the question of the name there asked without Resume; Replace then puts the file in its place.
TEST_F(SessionPutCommands, AResumeOfAnotherFileIsRefusedAndAskedAgainWithoutResume) {
    const std::string root = TestSupport::MakeTemporaryFolder("put-commands-resume");
    const std::string there = std::string(39, 'S') + "\n", file = std::string(99, 'L') + "\n";
    TestSupport::WriteWholeFile(root + "/resume-test.txt", there);
    TestSupport::WriteWholeFile(mLocal + "/resume-test.txt", file);
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(164, 0, server.Location());

    PutSheetResult result;
    result.files = {RefOf(mLocal + "/resume-test.txt")};
    result.textFormat = BINARY_FORMAT;
    result.binaryFormat = BINARY_FORMAT;
    result.resume = true;
    mInterface->PutNext(result);
    mInterface->AnswerNext(std::string("replace"));
    put_items(w);
    ASSERT_TRUE(RunUntil(
        [&] {
            for (const HeadlessSessionInterface::Call& call : mInterface->calls)
                if (call.kind == "names there")
                    return true;
            return false;
        },
        60s))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/resume-test.txt"), there);
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], kResumeNotTheStartError);
    for (const HeadlessSessionInterface::Call& call : mInterface->calls) {
        if (call.kind == "names there") {
            EXPECT_EQ(call.buttons, "Keep both/Replace/Cancel");
        }
    }
    ASSERT_TRUE(RunUntil(
        [&] { return Resting(w) && TestSupport::ReadWholeFile(root + "/resume-test.txt") == file; }, 60s))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(mInterface->errors.size(), 1u);
}

// A put that the command entry refuses (the sheet chose nothing) ends the window's command as
// failed, reported once; the window stays connected.
TEST_F(SessionPutCommands, ARefusedPutIsTheWindowsFailureReportedOnce) {
    const std::string root = TestSupport::MakeTemporaryFolder("put-commands-refused");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(162, 0, server.Location());

    mInterface->PutNext(PutSheetResult());
    put_items(w);
    ASSERT_TRUE(RunUntil([&] { return !mInterface->errors.empty(); }));
    RunUntil([] { return false; }, 200ms);
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], DomainError::MacOS(paramErr));
    EXPECT_TRUE(Resting(w));
    EXPECT_EQ(w->quarn_state, IDLE);
    EXPECT_TRUE(mAlerts->Alerts().empty());
}

// The command entry gives -128 (the protocol object's set-up was cancelled): nothing is reported
// and the command is not ended as failed.
TEST_F(SessionPutCommands, APutCancelledInsideTheCommandEndsSilently) {
    SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { ThrowOSError(OSError(userCanceledErr)); });
    TransferWindow* w = NewWindow(163);
    std::strcpy(w->connection.hostname, "127.0.0.1");
    w->connection.port = 21;
    mInterface->PutNext(TwoFiles(TEXT_FORMAT, AUTOMATIC_FORMAT));
    put_items(w);
    ASSERT_TRUE(RunUntil([&] { return w->command.request.cmd == CMD_PUT; }));
    RunUntil([] { return false; }, 200ms);
    EXPECT_TRUE(mInterface->errors.empty());
    EXPECT_TRUE(mAlerts->Alerts().empty());
    // command_failed would have cleared it.
    EXPECT_EQ(w->command.request.cmd, CMD_PUT);
    w->command.request.cmd = 0;
}

// ---- Shortcuts

// Files dropped on a shortcut whose server has no window open: a window is opened for the server
// and the files go into the shortcut's folder.
TEST_F(SessionPutCommands, FilesDroppedOnAShortcutOpenAWindowAndGoIntoItsFolder) {
    const std::string root = TestSupport::MakeTemporaryFolder("put-commands-drop");
    ASSERT_EQ(::mkdir((root + "/incoming").c_str(), 0755), 0);
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ASSERT_EQ(OtherWindowOn(server.Port()), nullptr);

    const std::vector<FSRef> refs = {RefOf(mLocal + "/notes.txt"), RefOf(mLocal + "/data.bin")};
    Handle files = NewHandle(Size(refs.size() * sizeof(FSRef)));
    std::memcpy(*files, refs.data(), refs.size() * sizeof(FSRef));
    const OSStatus status =
        run_shortcut_command(SpecOf(server.Location(true, "127.0.0.1", "incoming/")), files);
    // The caller keeps its handle.
    EXPECT_EQ(GetHandleSize(files), Size(2 * sizeof(FSRef)));
    DisposeHandle(files);
    ASSERT_EQ(status, noErr);
    TransferWindow* opened = OtherWindowOn(server.Port());
    ASSERT_NE(opened, nullptr);
    Adopt(opened);
    ASSERT_TRUE(RunUntil([&] { return Resting(opened) && opened->command.saved_cmd == CMD_PUT; }, 60s))
        << quarn_state_name(opened->quarn_state);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::FolderEntries(root + "/incoming"),
              (std::vector<std::string>{"data.bin", "notes.txt"}));
    EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/incoming/data.bin") == mBinary);
    EXPECT_EQ(opened->command.request.flags, 0u);
}

// Put on a shortcut: the sheet on the shortcuts window for the shortcut's server with the automatic
// format; its answer goes to a window the command entry opens for the server.
TEST_F(SessionPutCommands, PutOnAShortcutAsksOnTheShortcutsWindowAndUploadsThere) {
    const std::string root = TestSupport::MakeTemporaryFolder("put-commands-shortcut");
    ASSERT_EQ(::mkdir((root + "/up").c_str(), 0755), 0);
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TestBookmarkWindow shortcuts;

    PutSheetResult result;
    result.files = {RefOf(mLocal + "/data.bin")};
    result.asOneName = true;
    std::snprintf(result.name.name, sizeof result.name.name, "copy.bin");
    result.name.code = kCodedFile;
    result.textFormat = TEXT_FORMAT;
    result.binaryFormat = BINARY_FORMAT;
    mInterface->PutNext(result);
    put_to_shortcut(&shortcuts, SpecOf(server.Location(true, "127.0.0.1", "up/")));
    ASSERT_EQ(mInterface->Texts("put"), std::vector<std::string>{"127.0.0.1"});
    const HeadlessSessionInterface::Call sheet = mInterface->calls.back();
    EXPECT_EQ(sheet.parent, shortcuts.GetWindow());
    EXPECT_EQ(sheet.put.uploadFormat, FormatCodeToCommand(AUTOMATIC_FORMAT));
    EXPECT_EQ(sheet.put.serverType, ServerType(0));
    EXPECT_FALSE(sheet.put.serverAcceptsMacBinary);

    TransferWindow* opened = nullptr;
    ASSERT_TRUE(RunUntil([&] { return (opened = OtherWindowOn(server.Port())) != nullptr; }));
    Adopt(opened);
    ASSERT_TRUE(RunUntil([&] { return Resting(opened) && opened->command.saved_cmd == CMD_PUT_ONE; }, 60s))
        << quarn_state_name(opened->quarn_state);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::FolderEntries(root + "/up"), std::vector<std::string>{"copy.bin"});
    EXPECT_EQ(opened->command.request.flags,
              (UInt64(BINARY_FORMAT) << 27) | (UInt64(TEXT_FORMAT) << 22) | kTypedNamesFlag);
}

// A put for a shortcut that the command entry refuses before any window took it (no window can be
// made) has no window command to end: one alert on the shortcuts window tells why.
TEST_F(SessionPutCommands, APutForAShortcutRefusedBeforeAnyWindowIsShownOnTheShortcutsWindow) {
    SetTransferWindowControllerFactory({});
    TestBookmarkWindow shortcuts;
    mInterface->PutNext(TwoFiles(TEXT_FORMAT, AUTOMATIC_FORMAT));
    put_to_shortcut(&shortcuts, SpecOf(Location("ftp://u:pw@ftp.example.org/up/")));
    ASSERT_TRUE(RunUntil([&] { return !mAlerts->Alerts().empty(); }));
    RunUntil([] { return false; }, 200ms);
    ASSERT_EQ(mAlerts->Alerts().size(), 1u);
    EXPECT_EQ(mAlerts->Alerts()[0].sheetWindow, shortcuts.GetWindow());
    EXPECT_TRUE(mInterface->errors.empty());
}

// ---- Duplicate

struct DuplicateCase {
    const char* name;
    Kind kind;
    std::vector<std::string> copies; // the names the copies get
};

void PrintTo(const DuplicateCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionDuplicate : public SessionPutCommands, public testing::WithParamInterface<DuplicateCase> {};

// Duplicate of two files: the receiving side starts on the window, the sending side in a second
// window, the two linked until the copy ends; the copies get the next free "name N.ext", listed with
// the kind of the original.
TEST_P(SessionDuplicate, CopiesTheSelectedItemsIntoTheWindowsFolder) {
    const DuplicateCase& c = GetParam();
    const std::string root = TestSupport::MakeTemporaryFolder("put-commands-duplicate");
    const Server server(c.kind, root, true, SSHServer::Options(),
                        c.kind == Kind::SFTP
                            ? std::vector<std::string>()
                            : std::vector<std::string>{"pasv_promiscuous=YES", "port_promiscuous=YES"});
    if (!Runs(server, c.kind))
        GTEST_SKIP() << server.Skip();
    const std::string served = ServedFolder(server, root);
    // Both sides on one vsftpd, whose one passive port serves one data connection at a time: the
    // copy goes directly.
    set_direct_transfers_allowed(c.kind != Kind::SFTP);
    TestSupport::WriteWholeFile(served + "/a.txt", "the text");
    TestSupport::WriteWholeFile(served + "/b.bin", mBinary);
    TransferWindow* w = Connected(c.kind == Kind::SFTP ? 164 : 165, server.AuthCode(), server.Location());
    ASSERT_EQ(w->location.file_list->Count(), 2);

    duplicate_items(w, {0, 1});
    EXPECT_TRUE(mAlerts->Alerts().empty());
    EXPECT_EQ(w->command.saved_cmd, CMD_XFER_DESTINATION);
    TransferWindow* source = w->partner.xfer_partner;
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source, w);
    Adopt(source);
    EXPECT_EQ(source->partner.xfer_partner, w);
    EXPECT_EQ(source->command.request.cmd, CMD_XFER_SOURCE);
    ASSERT_EQ(source->command.request.names->Count(), 2);

    ASSERT_TRUE(RunUntil([&] { return Resting(w) && Resting(source); }, 90s))
        << quarn_state_name(w->quarn_state) << " " << quarn_state_name(source->quarn_state);
    EXPECT_EQ(source->command.saved_cmd, CMD_XFER_SOURCE);
    ExpectNoErrors();
    EXPECT_EQ(w->partner.xfer_partner, nullptr);
    EXPECT_EQ(source->partner.xfer_partner, nullptr);
    std::vector<std::string> expected = {"a.txt", "b.bin"};
    expected.insert(expected.end(), c.copies.begin(), c.copies.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TestSupport::FolderEntries(served), expected);
    EXPECT_EQ(TestSupport::ReadWholeFile(served + "/" + c.copies[0]), "the text");
    EXPECT_TRUE(TestSupport::ReadWholeFile(served + "/" + c.copies[1]) == mBinary);
    for (const auto& [original, copy] :
         {std::make_pair("a.txt", c.copies[0]), std::make_pair("b.bin", c.copies[1])}) {
        CodedFFname listed;
        ASSERT_TRUE(w->location.file_list->Get(w->location.file_list->Find(copy.c_str(), true), &listed))
            << copy;
        EXPECT_EQ(KindTextForFileName(listed.name, false), KindTextForFileName(original, false)) << copy;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionDuplicate,
                         testing::Values(DuplicateCase{"vsftpd", Kind::Vsftpd, {"a 1.txt", "b 1.bin"}},
                                         DuplicateCase{"sftp", Kind::SFTP, {"a 1.txt", "b 1.bin"}}),
                         [](const testing::TestParamInfo<DuplicateCase>& info) { return info.param.name; });

// The sending side refused (its window's protocol object cannot be made): one alert, no link, and
// the receiving side ends its own command.
TEST_F(SessionPutCommands, ARefusedDuplicateIsReportedOnceAndLinksNothing) {
    const std::string root = TestSupport::MakeTemporaryFolder("put-commands-duplicate-refused");
    TestSupport::WriteWholeFile(root + "/a.txt", "the text");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(166, 0, server.Location());
    SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return nullptr; });

    duplicate_items(w, {0});
    ASSERT_EQ(mAlerts->Alerts().size(), 1u);
    EXPECT_EQ(mAlerts->Alerts()[0].sheetWindow, nullptr);
    EXPECT_EQ(w->partner.xfer_partner, nullptr);
    EXPECT_EQ(OtherWindowOn(server.Port()), nullptr);
    ASSERT_TRUE(RunUntil([&] { return Resting(w); }));
    EXPECT_EQ(w->quarn_state, IDLE);
    EXPECT_EQ(mAlerts->Alerts().size(), 1u);
    EXPECT_TRUE(mInterface->errors.empty());
    EXPECT_EQ(TestSupport::FolderEntries(root), std::vector<std::string>{"a.txt"});
}

} // namespace
