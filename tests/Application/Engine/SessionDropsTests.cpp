// Drops on transfer windows against the tests' own vsftpd: local files dropped on a folder row
// arrive in that folder and the window lists its own folder again; rows of one window dropped on
// another window of the same server move there on the server; dragged rows saved into a local
// folder are downloaded into it; files pasted onto names the folder already holds go up as the
// person answers the question of the names there, and over nothing when it is cancelled.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/FileRef.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/WindowOpeningSessionTest.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

class SessionDrops : public HeadlessWindowsSessionTest {
protected:
    TransferWindow* Connected(int index, const RemoteItemSpecPtr& location) {
        TransferWindow* w = NewWindow(index, 0);
        EXPECT_EQ(Command(CMD_REFRESH, w, location), noErr);
        EXPECT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        return w;
    }
    static int IndexNamed(TransferWindow* w, const std::string& name) {
        return w->location.file_list->Find(name.c_str(), true) - 1;
    }
    void ExpectNoErrors() { EXPECT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0]; }
    const HeadlessSessionInterface::Call* Asked(const std::string& kind) const {
        for (const HeadlessSessionInterface::Call& call : mInterface->calls)
            if (call.kind == kind)
                return &call;
        return nullptr;
    }
};

// A paste (or a drop on the window's folder) of data.bin, whose name the folder holds, and of
// fresh.txt, which it does not: what the server holds once the answer has run.
enum class Given { Paste, DropFromOutside, DropFromThisProgram };
struct PastedOntoANameCase {
    const char* name;
    Kind kind;
    Given given;
    const char* answer; // the scripted choice; "" cancels
    // The server's files afterwards: name and content ("old", "new").
    std::vector<std::pair<std::string, std::string>> afterwards;
};

inline void PrintTo(const PastedOntoANameCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionDropsPastedOntoAName : public SessionDrops,
                                    public ::testing::WithParamInterface<PastedOntoANameCase> {};

TEST_P(SessionDropsPastedOntoAName, TheServerHoldsWhatThePersonChose) {
    const PastedOntoANameCase& c = GetParam();
    const std::string root = TestSupport::MakeTemporaryFolder("drops-names-there");
    const Server server(c.kind, root);
    if (!Runs(server, c.kind))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string served = ServedFolder(server, root);
    // The server's data.bin is shorter than the new one and differs from its start, so that a
    // resume, a replace and a kept file each leave other bytes.
    const std::string fresh = TestSupport::RandomBytes(300000, 11);
    const std::string old = TestSupport::RandomBytes(100000, 12);
    TestSupport::WriteWholeFile(served + "/data.bin", old);
    TransferWindow* w = NewWindow(174, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);

    const std::string local = TestSupport::MakeTemporaryFolder("drops-names-local");
    TestSupport::WriteWholeFile(local + "/data.bin", fresh);
    TestSupport::WriteWholeFile(local + "/fresh.txt", "fresh\n");
    DropContents contents;
    contents.fileURLs = {"file://" + local + "/data.bin", "file://" + local + "/fresh.txt"};
    if (*c.answer)
        mInterface->AnswerNext(std::string(c.answer));
    else
        mInterface->AnswerNext(boost::none);
    if (c.given == Given::Paste) {
        ASSERT_TRUE(PasteOnTransferWindow(w, contents));
    } else {
        contents.fromThisProgram = c.given == Given::DropFromThisProgram;
        const DropOperation operation = ValidateDropOnTransferWindow(w, contents);
        ASSERT_EQ(operation, DropOperation::Copy);
        ASSERT_TRUE(PerformDropOnTransferWindow(w, contents, operation, ""));
    }
    ASSERT_TRUE(RunUntil([&] { return Asked("names there") != nullptr; }, 20s));
    const HeadlessSessionInterface::Call& asked = *Asked("names there");
    EXPECT_EQ(asked.text.rfind("Upload these 2 items to ", 0), 0u) << asked.text;
    EXPECT_NE(asked.explanation.find("\"data.bin\" is already there"), std::string::npos)
        << asked.explanation;
    EXPECT_EQ(asked.buttons, "Keep both/Replace/Resume/Cancel");
    EXPECT_TRUE(Asked("confirm") == nullptr) << "asked twice";

    std::map<std::string, std::string> expected;
    for (const auto& [name, content] : c.afterwards)
        expected[name] = content == std::string("old")   ? old
                         : content == std::string("new") ? fresh
                                                         : content;
    const auto holds = [&] {
        std::map<std::string, std::string> files;
        for (const std::string& name : TestSupport::FolderEntries(served))
            files[name] = TestSupport::ReadWholeFile(served + "/" + name);
        return files;
    };
    // The answer, posted before it, has run once this has: a command it started is under way.
    bool answered = false;
    Platform::RunLoop::Current().Post([&answered] { answered = true; });
    ASSERT_TRUE(RunUntil([&] { return answered; }, 20s));
    if (!*c.answer) {
        EXPECT_TRUE(Resting(w)) << quarn_state_name(w->quarn_state);
        EXPECT_EQ(w->command.saved_cmd, CMD_REFRESH);
    }
    ASSERT_TRUE(RunUntil([&] { return Resting(w) && holds() == expected; }, 60s))
        << quarn_state_name(w->quarn_state) << ": " << holds().size() << " files";
    ExpectNoErrors();
}

// The files afterwards: the server's own one, the pasted one beside it, and fresh.txt.
const std::vector<std::pair<std::string, std::string>> kBoth = {
    {"data 1.bin", "new"}, {"data.bin", "old"}, {"fresh.txt", "fresh\n"}};
const std::vector<std::pair<std::string, std::string>> kUntouched = {{"data.bin", "old"}};

const PastedOntoANameCase kPastedOntoANameCases[] = {
    {"KeepBoth", Kind::Vsftpd, Given::Paste, "keep both", kBoth},
    {"Replace", Kind::Vsftpd, Given::Paste, "replace", {{"data.bin", "new"}, {"fresh.txt", "fresh\n"}}},
    {"Cancel", Kind::Vsftpd, Given::Paste, "", kUntouched},
    // SFTP makes the unique name itself.
    {"KeepBothOverSFTP", Kind::SFTP, Given::Paste, "keep both", kBoth},
    {"KeepBothOnADropFromAFileManager", Kind::Vsftpd, Given::DropFromOutside, "keep both", kBoth},
    // Files dragged from this program need no confirmation, but a name there still asks.
    {"CancelOnADropFromThisProgram", Kind::Vsftpd, Given::DropFromThisProgram, "", kUntouched},
};

INSTANTIATE_TEST_SUITE_P(Answers, SessionDropsPastedOntoAName, ::testing::ValuesIn(kPastedOntoANameCases),
                         [](const ::testing::TestParamInfo<PastedOntoANameCase>& info) {
                             return std::string(info.param.name);
                         });

// Resume in the question goes on only where the server's copy is the start of the pasted file. A
// copy of other bytes (40 "S" bytes there, 100 "L" bytes here) and one longer than the file are
// refused before anything is sent: the server's file stays as it was, the person is told why, and
// the question comes back without Resume, whose answer then runs (Cancel, Replace). A copy cut
// partway through the file is completed byte for byte.
TEST_F(SessionDrops, ResumeGoesOnOnlyFromTheStartOfThePastedFile) {
    const std::string local = TestSupport::MakeTemporaryFolder("drops-resume-local");
    const std::string file = std::string(99, 'L') + "\n";
    TestSupport::WriteWholeFile(local + "/resume-test.txt", file);
    struct Case {
        const char* name;
        std::string there;
        DomainError refusal; // none: resumed
        const char* again;   // the answer to the question asked again ("": Cancel)
        std::string afterwards;
    } const cases[] = {
        {"other bytes", std::string(39, 'S') + "\n", kResumeNotTheStartError, "",
         std::string(39, 'S') + "\n"},
        {"longer", std::string(199, 'S') + "\n", kResumeServerHoldsMoreError, "",
         std::string(199, 'S') + "\n"},
        {"other bytes, then Replace", std::string(39, 'S') + "\n", kResumeNotTheStartError, "replace", file},
        {"cut partway", file.substr(0, 57), DomainError(), "", file},
    };
    int index = 180;
    const std::string root = TestSupport::MakeTemporaryFolder("drops-resume-root");
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind kind, const Server& server) {
        const std::string served = ServedFolder(server, root);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TestSupport::WriteWholeFile(served + "/resume-test.txt", c.there);
            TransferWindow* w = NewWindow(index++, server.AuthCode());
            ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
            ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
            const size_t asked = mInterface->calls.size();
            mInterface->errors.clear();
            mInterface->AnswerNext(std::string("resume"));
            if (c.refusal)
                mInterface->AnswerNext(*c.again ? boost::make_optional(std::string(c.again)) : boost::none);
            DropContents contents;
            contents.fileURLs = {"file://" + local + "/resume-test.txt"};
            ASSERT_TRUE(PasteOnTransferWindow(w, contents));
            const auto questions = [&] {
                std::vector<const HeadlessSessionInterface::Call*> found;
                for (size_t i = asked; i < mInterface->calls.size(); ++i)
                    if (mInterface->calls[i].kind == "names there")
                        found.push_back(&mInterface->calls[i]);
                return found;
            };
            ASSERT_TRUE(RunUntil([&] { return !questions().empty(); }, 20s));
            EXPECT_EQ(questions()[0]->buttons, "Keep both/Replace/Resume/Cancel");
            if (!c.refusal) {
                ASSERT_TRUE(RunUntil(
                    [&] {
                        return Resting(w) && TestSupport::ReadWholeFile(served + "/resume-test.txt") == file;
                    },
                    60s))
                    << quarn_state_name(w->quarn_state);
                ExpectNoErrors();
                EXPECT_EQ(questions().size(), 1u);
                continue;
            }
            ASSERT_TRUE(RunUntil([&] { return questions().size() == 2; }, 60s))
                << quarn_state_name(w->quarn_state);
            // Told before it was asked again, with nothing sent.
            ASSERT_EQ(mInterface->errors.size(), 1u);
            EXPECT_EQ(mInterface->errors[0], c.refusal);
            const std::vector<std::string> told = mInterface->Texts("error");
            EXPECT_EQ(told.back().rfind("Quarn could not resume uploading", 0), 0u) << told.back();
            // The SSH servers' runs use a bundle of the ssh helpers alone, without the program's texts.
            if (c.refusal == kResumeNotTheStartError && kind == Kind::Vsftpd) {
                const HeadlessSessionInterface::Call* error = nullptr;
                for (size_t i = asked; i < mInterface->calls.size(); ++i)
                    if (mInterface->calls[i].kind == "error")
                        error = &mInterface->calls[i];
                ASSERT_NE(error, nullptr);
                EXPECT_EQ(error->explanation, "The file on the server is not the start of this one: resuming "
                                              "would join two different files.");
            }
            const HeadlessSessionInterface::Call& again = *questions()[1];
            EXPECT_EQ(again.buttons, "Keep both/Replace/Cancel");
            EXPECT_NE(again.explanation.find("\"resume-test.txt\" is already there"), std::string::npos)
                << again.explanation;
            ASSERT_TRUE(RunUntil(
                [&] {
                    return Resting(w) &&
                           TestSupport::ReadWholeFile(served + "/resume-test.txt") == c.afterwards;
                },
                60s))
                << quarn_state_name(w->quarn_state);
            EXPECT_EQ(mInterface->errors.size(), 1u);
        }
    });
}

TEST_F(SessionDrops, LocalFilesDroppedOnAFolderRowArriveInIt) {
    const std::string root = TestSupport::MakeTemporaryFolder("drops-put");
    std::filesystem::create_directories(root + "/sub");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(170, server.Location());
    const std::string listed = w->location.list_dir;

    const std::string local = TestSupport::MakeTemporaryFolder("drops-local");
    std::filesystem::create_directories(local + "/tree");
    TestSupport::WriteWholeFile(local + "/tree/inside.txt", "inside\n");
    TestSupport::WriteWholeFile(local + "/one.txt", "one\n");
    DropContents contents;
    contents.fileURLs = {"file://" + local + "/tree", "file://" + local + "/tree/inside.txt",
                         "file://" + local + "/one.txt"};
    contents.fromThisProgram = true;
    const DropOperation operation = ValidateDropOnTransferWindow(w, contents);
    ASSERT_EQ(operation, DropOperation::Copy);
    ASSERT_TRUE(
        PerformDropOnTransferWindow(w, contents, operation, DropDestinationName(w, IndexNamed(w, "sub"))));
    ASSERT_TRUE(RunUntil(
        [&] { return Resting(w) && w->location.file_list_valid && w->command.saved_cmd == CMD_PUT; }, 60s))
        << quarn_state_name(w->quarn_state);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/sub/one.txt"), "one\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/sub/tree/inside.txt"), "inside\n");
    EXPECT_FALSE(std::filesystem::exists(root + "/sub/inside.txt"));
    EXPECT_EQ(std::string(w->location.list_dir), listed);
}

// Files a file manager dropped on a folder row go into a folder the window has not listed: the
// question says that what has their names there is replaced, and Cancel leaves it as it was.
TEST_F(SessionDrops, ADropOnAFolderRowSaysThatItemsOfTheirNamesThereAreReplaced) {
    const std::string root = TestSupport::MakeTemporaryFolder("drops-row-names");
    std::filesystem::create_directories(root + "/sub");
    TestSupport::WriteWholeFile(root + "/sub/one.txt", "old\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(173, server.Location());
    const std::string local = TestSupport::MakeTemporaryFolder("drops-row-local");
    TestSupport::WriteWholeFile(local + "/one.txt", "new\n");
    DropContents contents;
    contents.fileURLs = {"file://" + local + "/one.txt"};
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "cancelled");
        const size_t shown = mAlerts->Alerts().size();
        mAlerts->AnswerNext(confirmed ? 0 : 1);
        const DropOperation operation = ValidateDropOnTransferWindow(w, contents);
        ASSERT_EQ(operation, DropOperation::Copy);
        ASSERT_TRUE(PerformDropOnTransferWindow(w, contents, operation,
                                                DropDestinationName(w, IndexNamed(w, "sub"))));
        ASSERT_TRUE(RunUntil([&] { return mAlerts->Alerts().size() > shown; }, 20s));
        const Utilities::AlertContent& asked = mAlerts->Alerts()[shown].content;
        EXPECT_EQ(asked.message.rfind("Upload this item to ", 0), 0u) << asked.message;
        EXPECT_NE(asked.informative.value_or("").find("Items of the same names in that folder are replaced."),
                  std::string::npos)
            << asked.informative.value_or("");
        if (confirmed)
            ASSERT_TRUE(RunUntil([&] { return Resting(w) && w->command.saved_cmd == CMD_PUT; }, 60s))
                << quarn_state_name(w->quarn_state);
        else
            ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 20s));
        ExpectNoErrors();
        EXPECT_EQ(TestSupport::ReadWholeFile(root + "/sub/one.txt"), confirmed ? "new\n" : "old\n");
    }
}

TEST_F(SessionDrops, RowsDroppedOnAnotherWindowOfTheirServerMoveThere) {
    const std::string root = TestSupport::MakeTemporaryFolder("drops-move");
    std::filesystem::create_directories(root + "/from");
    std::filesystem::create_directories(root + "/to");
    TestSupport::WriteWholeFile(root + "/from/a.txt", "a\n");
    std::filesystem::create_directories(root + "/from/folder");
    TestSupport::WriteWholeFile(root + "/from/folder/b.txt", "b\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* from = Connected(171, server.Location(true, "127.0.0.1", "from/"));
    TransferWindow* to = Connected(172, server.Location(true, "127.0.0.1", "to/"));

    DropContents contents;
    for (const char* name : {"a.txt", "folder"})
        contents.remoteItems.push_back(ShortcutForWindowItem(from, IndexNamed(from, name)));
    contents.moveAllowed = true;
    contents.fromThisProgram = true;
    const DropOperation operation = ValidateDropOnTransferWindow(to, contents);
    ASSERT_EQ(operation, DropOperation::Move);
    ASSERT_TRUE(PerformDropOnTransferWindow(to, contents, operation, ""));
    ASSERT_TRUE(RunUntil([&] { return Resting(to) && to->command.saved_cmd == CMD_MOVE; }, 60s))
        << quarn_state_name(to->quarn_state);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/to/a.txt"), "a\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/to/folder/b.txt"), "b\n");
    EXPECT_TRUE(TestSupport::FolderEntries(root + "/from").empty());
}

TEST_F(SessionDrops, DraggedRowsSavedIntoALocalFolderAreDownloadedThere) {
    const std::string root = TestSupport::MakeTemporaryFolder("drops-get");
    TestSupport::WriteWholeFile(root + "/a.txt", "a\n");
    TestSupport::WriteWholeFile(root + "/b.txt", "b\n");
    TestSupport::WriteWholeFile(root + "/c.txt", "c\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(173, server.Location());
    std::vector<CodedFFname> entries;
    for (const char* name : {"a.txt", "c.txt"}) {
        CodedFFname entry;
        ASSERT_TRUE(w->location.file_list->Get(IndexNamed(w, name) + 1, &entry));
        entries.push_back(entry);
    }
    const std::string local = TestSupport::MakeTemporaryFolder("drops-saved");
    ASSERT_EQ(DownloadDraggedItems(w, entries, Utilities::FileRef(local, true)), noErr);
    ASSERT_TRUE(RunUntil([&] { return Resting(w) && w->command.saved_cmd == CMD_GET; }, 60s))
        << quarn_state_name(w->quarn_state);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::FolderEntries(local), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(local + "/c.txt"), "c\n");
}

} // namespace
