// Edited copies without a server: the record, the change test, the upload word, the tokens, the
// watch that forgetting stops, and the opening of files in applications.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Uploader.h"
#include "Application/Engine/ChildProcessRelay.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/EditedFiles.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Platform/LaunchServices.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alerts.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/TestDesktop.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

// The inotify instances this process holds.
int InotifyInstances() {
    int count = 0;
    // Each inotify instance shows up in /proc/self/fd as a symbolic link reading
    // anon_inode:inotify, so walking that folder counts the instances without asking the code
    // under test. If the folder cannot be opened, the loop does not run and the count is 0.
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* entry = fds ? readdir(fds) : nullptr) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not write a terminating zero, so one byte of the zero-filled buffer is
        // held back for it. Entries that are not links, such as "." and "..", fail here and are
        // skipped.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target) == "anon_inode:inotify")
            ++count;
    }
    if (fds)
        closedir(fds);
    return count;
}

// A name too long for the field is cut by snprintf instead of running past it. The other fields
// keep their defaults.
CodedFFname Entry(const char* name) {
    CodedFFname entry;
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    return entry;
}

// Gives each test recorded copies without timers: checks that would be scheduled are collected in
// mChecks, and the test decides when, or whether, one runs.
class EditedFilesTest : public testing::Test {
protected:
    void SetUp() override {
        // The scheduler keeps a pointer to this fixture, so TearDown has to take it out again
        // before the fixture is destroyed.
        SetEditedFileCheckScheduler(
            [this](std::function<void()> check) { mChecks.push_back(std::move(check)); });
    }
    void TearDown() override {
        // The records are reached through free functions and would outlast the test. They are
        // dropped while the collecting scheduler is still installed.
        ForgetEditedFilesForTesting();
        SetEditedFileCheckScheduler(nullptr);
    }

    // A copy in a new private temporary folder, as the edit command makes it.
    std::string MakeCopy(const char* name, const std::string& contents) {
        FSRef folder;
        EXPECT_EQ(create_temporary_folder(name, &folder), noErr);
        // The copy has the same name as the entry, which lets Record derive the entry from the
        // path alone.
        const std::string path = Utilities::FileRef(folder, false).GetPath() + "/" + name;
        TestSupport::WriteWholeFile(path, contents);
        return path;
    }
    // Registers the copy under the last component of its path: "/tmp/x/notes.txt" gives the entry
    // "notes.txt". The default URL can be parsed; a test that wants uploads to fail before any
    // connection passes another one.
    OSStatus Record(const std::string& path, UInt64 flags, const std::string& token,
                    const char* url = "ftp://u:p@127.0.0.1:1/folder/") {
        return save_edit_info(Entry(path.substr(path.rfind('/') + 1).c_str()), url,
                              *Utilities::FileRef(path, false).Get(), flags, "", token, 0);
    }
    // Returns what was logged after a moment the caller noted as the length of the text. The
    // transcript must not have become shorter since then, because substr throws when the start
    // lies past the end.
    std::string TranscriptSince(size_t before) { return GetTranscriptWindow().Text().substr(before); }

    // Checks in the order they were scheduled. They stay here after their copy is forgotten, so a
    // test can run a stale one.
    std::vector<std::function<void()>> mChecks;
};

TEST_F(EditedFilesTest, AnUnchangedCopyIsNotSentAndAFailedUploadIsToldAndTriedAgain) {
    auto alerts = std::make_shared<Utilities::HeadlessAlertPresenter>();
    Utilities::SetAlertPresenter(alerts);
    const std::string path = MakeCopy("notes.txt", "one\n");
    // A folder URL that cannot be parsed fails every upload before the command.
    ASSERT_EQ(Record(path, 0, new_edit_token(), "no url"), noErr);
    EditedFile* record = find_edited_file(path);
    ASSERT_NE(record, nullptr);
    // "one\n" is 4 bytes. Size and modification date are taken when the copy is recorded, and
    // later checks compare the file against them.
    EXPECT_EQ(record->data_size, 4u);
    EXPECT_FALSE(record->unsent);
    size_t before = GetTranscriptWindow().Text().size();
    UploadFileBeingEditedIgnoreErrors(path);
    EXPECT_NE(TranscriptSince(before).find(
                  "UploadFileBeingEdited() -- temp file size and mod date unchanged, will not upload"),
              std::string::npos)
        << TranscriptSince(before);
    EXPECT_TRUE(alerts->Alerts().empty());
    // The same size at another moment is a change.
    timespec later[2] = {{0, UTIME_OMIT}, {record->mod_date.tv_sec + 5, 123}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    before = GetTranscriptWindow().Text().size();
    UploadFileBeingEditedIgnoreErrors(path);
    EXPECT_NE(TranscriptSince(before).find("UploadFileBeingEditedIgnoreErrors(" + path +
                                           ") UploadFileBeingEdited returns -50"),
              std::string::npos)
        << TranscriptSince(before);
    ASSERT_EQ(alerts->Alerts().size(), 1u);
    EXPECT_NE(alerts->Alerts()[0].content.message.find(
                  "The edited file \"notes.txt\" could not be uploaded again."),
              std::string::npos)
        << alerts->Alerts()[0].content.message;
    // Looked up afresh after the upload, so that the checks below read the record now held for the
    // path.
    record = find_edited_file(path);
    ASSERT_NE(record, nullptr);
    // The new date is stored although the upload failed, so size and date alone would now call the
    // file unchanged. The unsent mark is what keeps the change from being lost.
    EXPECT_EQ(record->mod_date.tv_nsec, 123);
    EXPECT_TRUE(record->unsent);
    // Unchanged since, but not sent: the next check tries again.
    EXPECT_EQ(UploadEditedCopy(path, nullptr), paramErr);
    // The failed attempts leave no second file beside the copy.
    EXPECT_EQ(TestSupport::FolderEntries(path.substr(0, path.rfind('/'))),
              std::vector<std::string>{"notes.txt"});
    Utilities::SetAlertPresenter(nullptr);
}

TEST_F(EditedFilesTest, NoticesNameCopiesByTheirTokenOnly) {
    const std::string path = MakeCopy("page.html", "<p>");
    const std::string token = new_edit_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, new_edit_token());
    ASSERT_EQ(Record(path, 0, token), noErr);
    // A path, or a token never issued, names nothing.
    EXPECT_EQ(UploadFileBeingEdited(path, nullptr), -1728);
    EXPECT_EQ(UploadFileBeingEdited(new_edit_token(), nullptr), -1728);
    EXPECT_EQ(UploadFileBeingEdited("", nullptr), -1728);
    // Neither a path nor an empty string may remove a record here, although find_edited_file does
    // go by path. The look-ups that follow show the record is still there.
    forget_edited_file(path);
    forget_edited_file("");
    EXPECT_NE(find_edited_file(path), nullptr);
    EXPECT_EQ(find_edited_file_by_token(token), find_edited_file(path));
    EXPECT_EQ(UploadFileBeingEdited(token, nullptr), noErr) << "unchanged";
    // The file closed: record and copy go, and a check scheduled before finds nothing.
    edited_file_changed(path);
    // The check is held, not run, so that the copy can be forgotten between the scheduling and the
    // check.
    ASSERT_EQ(mChecks.size(), 1u);
    forget_edited_file(token);
    EXPECT_EQ(find_edited_file(path), nullptr);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    const size_t before = GetTranscriptWindow().Text().size();
    // The stale check must cope with a record that is gone: it ends with the same -1728 that an
    // unknown token gives, and the transcript tells it.
    mChecks[0]();
    EXPECT_NE(TranscriptSince(before).find("UploadFileBeingEdited returns -1728"), std::string::npos);
    edited_file_changed(path);
    EXPECT_EQ(mChecks.size(), 1u) << "nothing is scheduled for a forgotten copy";
}

TEST_F(EditedFilesTest, TheUploadWordFollowsTheEditsFlagsTheTypeAndTheProtocol) {
    ResetTypeRegistry();
    InstallFileTypeRegistry();
    struct Case {
        const char* name;
        UInt64 flags;
        const char* url;
        bool textMode;
        UInt64 word;
    };
    const char* ftp = "ftp://u:p@127.0.0.1:21/folder/";
    const char* sftp = "sftp://u:p@127.0.0.1:22/folder/";
    // Text needs the preference on, an FTP address and no kEditInBinaryFlag. With kEditFlag the
    // file's type has a say as well: photo.png goes as binary with that flag but as text without
    // it, while notes.txt goes as text either way.
    const std::vector<Case> cases = {
        {"notes.txt", 0, ftp, true, kEditedFileTextUploadWord},
        {"notes.txt", 0, ftp, false, kEditedFileBinaryUploadWord},
        {"notes.txt", kEditInBinaryFlag, ftp, true, kEditedFileBinaryUploadWord},
        {"notes.txt", 0, sftp, true, kEditedFileBinaryUploadWord},
        {"notes.txt", kEditFlag, ftp, true, kEditedFileTextUploadWord},
        {"photo.png", kEditFlag, ftp, true, kEditedFileBinaryUploadWord},
        {"photo.png", 0, ftp, true, kEditedFileTextUploadWord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags) + " " + c.url);
        ScopedPreference<bool> textMode(TextModeEditTransfers, c.textMode);
        // A record filled in by hand is enough: the word is worked out from the entry, the flags
        // and the folder URL, with no file on disk and nothing registered.
        EditedFile record;
        record.entry = Entry(c.name);
        record.cmd_flags = c.flags;
        record.folder_url = c.url;
        EXPECT_EQ(EditedFileUploadWord(record), c.word);
    }
    EditedFile unparsable;
    unparsable.folder_url = "no url";
    // The protocol is part of the decision, so a folder URL that cannot be parsed throws instead
    // of falling back to one of the two words.
    EXPECT_THROW(EditedFileUploadWord(unparsable), OSError);
    // The table above compares against the constants by name and would still pass if their values
    // changed. These two lines pin the values themselves.
    EXPECT_EQ(kEditedFileBinaryUploadWord, 0x21010800u);
    EXPECT_EQ(kEditedFileTextUploadWord, 0x8410800u);
}

TEST_F(EditedFilesTest, ForgettingStopsTheWatchOfTheCopy) {
    const std::string path = MakeCopy("watched.txt", "x");
    // Counted before the copy is recorded and used as a base, so that instances held for other
    // reasons do not matter.
    const int before = InotifyInstances();
    const std::string token = new_edit_token();
    ASSERT_EQ(Record(path, 0, token), noErr);
    // The watcher's own path: the check renews the watch (one item for the copy and its folder).
    ASSERT_EQ(UploadEditedCopy(path, nullptr), noErr);
    EXPECT_EQ(InotifyInstances(), before + 1);
    ASSERT_EQ(UploadEditedCopy(path, nullptr), noErr);
    EXPECT_EQ(InotifyInstances(), before + 1) << "renewing does not add a watch";
    forget_edited_file(token);
    EXPECT_EQ(InotifyInstances(), before);
}

TEST_F(EditedFilesTest, AnEmptyNewCopyNeedsAnEditor) {
    ResetTypeRegistry();
    InstallFileTypeRegistry();
    CodedFFnameList names;
    names.Append(Entry("org.example.no-editor-here"));
    // The file type registry has just been reset and installed, and the name has no application
    // behind it. The result is the same -10814 that opening with a deleted application gives
    // further down.
    EXPECT_EQ(open_new_file_for_editing(nullptr, "ftp://u:p@127.0.0.1:1/f/", names, kNewTextFileFlag),
              -10814);
}

// The outside applications, with the test desktop's own.
class OutsideApplicationsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        if (!TestDesktop::Use(&problem))
            GTEST_SKIP() << problem;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp has skipped the test, and in that case there is
        // no usable desktop to end.
        if (testing::Test::IsSkipped())
            return;
        TestDesktop::Get().EndAll();
    }
};

TEST_F(OutsideApplicationsTest, AFileOpensInItsApplicationUnlessTheApplicationIsGone) {
    TestDesktop& desktop = TestDesktop::Get();
    const std::string folder = TestSupport::MakeTemporaryFolder("open");
    // A shell would split this name at the spaces and the semicolon and run the substitution.
    // Getting the exact path back in the launch record shows that it travelled as a single
    // argument.
    const std::string file = folder + "/a file; $(touch nothing).txt";
    TestSupport::WriteWholeFile(file, "text");
    const Utilities::ApplicationRef viewer = desktop.Application(TestDesktop::kViewerID);
    pid_t pid = 0;
    ASSERT_EQ(openFileWithApp64(viewer, false, nullptr, Utilities::FileRef(file, false), &pid), noErr);
    EXPECT_GT(pid, 0);
    // The call returns once the process is started, while the viewer notes its launch in its own
    // time, so the test waits up to 10 seconds for the note.
    ASSERT_TRUE(TestDesktop::RunUntil([&] { return desktop.Launches(TestDesktop::kViewerID).size() == 1; },
                                      std::chrono::seconds(10)));
    const TestDesktop::Launch launch = desktop.Launches(TestDesktop::kViewerID)[0];
    EXPECT_EQ(launch.pid, pid);
    EXPECT_EQ(launch.file, file) << "one argument, no shell";
    EXPECT_NE(access((folder + "/nothing").c_str(), F_OK), 0);
    struct stat st = {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Opening a document must not make it executable: no execute bit may be set for owner, group
    // or others.
    EXPECT_EQ(st.st_mode & 0111, 0u);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    // Its desktop file deleted: nothing starts.
    const Utilities::ApplicationRef editor = desktop.Application(TestDesktop::kEditorID);
    ASSERT_EQ(unlink(desktop.DesktopFile(TestDesktop::kEditorID).c_str()), 0);
    EXPECT_EQ(openFileWithApp64(editor, true, nullptr, Utilities::FileRef(file, false), &pid), -10814);
    // pid still held the viewer's number from the first launch, so 0 shows that a failed call
    // clears it.
    EXPECT_EQ(pid, 0);
    EXPECT_TRUE(desktop.Launches(TestDesktop::kEditorID).empty());
}

// A web address opened starts a process of the browser's that ends soon (a launcher that hands the
// page to a running browser ends at once): it is reaped, and no zombie stays until Quarn quits.
TEST_F(OutsideApplicationsTest, AnOpenedWebAddressLeavesNoProcessBehind) {
    InstallChildProcessRelay();
    TestDesktop& desktop = TestDesktop::Get();
    ASSERT_EQ(open_web_address("https://example.org/page"), noErr);
    ASSERT_TRUE(TestDesktop::RunUntil([&] { return desktop.Launches(TestDesktop::kBrowserID).size() == 1; },
                                      std::chrono::seconds(10)));
    const TestDesktop::Launch launch = desktop.Launches(TestDesktop::kBrowserID)[0];
    EXPECT_EQ(launch.file, "https://example.org/page");
    ASSERT_EQ(kill(launch.pid, SIGTERM), 0);
    // A process that has ended keeps its /proc entry as a zombie until its parent waits for it.
    // The entry disappearing therefore proves the reaping, not merely the end of the process.
    const std::string entry = "/proc/" + std::to_string(launch.pid);
    EXPECT_TRUE(
        TestDesktop::RunUntil([&] { return access(entry.c_str(), F_OK) != 0; }, std::chrono::seconds(20)))
        << "the process ended but was not reaped";
}

TEST_F(OutsideApplicationsTest, TheEditorListsAreGiosEditors) {
    TestDesktop& desktop = TestDesktop::Get();
    const std::vector<EditorListEntry>& text = text_editor_list();
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].name, "Test Editor");
    // Both calls return a reference to the same list object, so callers may compare or keep the
    // reference.
    EXPECT_EQ(&text, &text_editor_list());
    EXPECT_TRUE(image_editor_list().empty());
    EXPECT_TRUE(is_configured_editor(desktop.Application(TestDesktop::kEditorID)));
    EXPECT_FALSE(is_configured_editor(desktop.Application(TestDesktop::kViewerID)));
    EXPECT_FALSE(default_browser_icon()) << "no application opens http here";
}

TEST(FileComments, ACommentIsTheFilesXdgCommentAttribute) {
    const std::string path = TestSupport::MakeTemporaryFolder("comments") + "/item";
    TestSupport::WriteWholeFile(path, "");
    // A probe under another attribute name tells a file system without user attributes, where the
    // test is skipped, from a real failure to store a comment.
    if (setxattr(path.c_str(), "user.quarn-probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the file system has no user attributes";
    const Utilities::FileRef item(path, false);
    const std::string text = "Grüße from the server";
    EXPECT_EQ(set_finder_comment(item.Get(), text.c_str()), noErr);
    char raw[64] = {};
    // The attribute holds UTF-8 without a terminating zero: 23 bytes here, as ü and ß take two
    // each. The zero-filled buffer supplies the end for the comparison below.
    EXPECT_EQ(getxattr(path.c_str(), "user.xdg.comment", raw, sizeof raw), ssize_t(text.size()));
    EXPECT_EQ(std::string(raw), text);
    // Read back as the file layer keeps it, in Mac OS Roman.
    char comment[256] = "left over";
    EXPECT_EQ(get_finder_comment(item.Get(), comment), noErr);
    // The literal is split because a hexadecimal escape takes in as many digits as follow, and the
    // "e" after \xA7 would be read as one of them.
    EXPECT_EQ(std::string(comment), "Gr\x9F\xA7"
                                    "e from the server");
    // At most 255 bytes are kept.
    EXPECT_EQ(set_finder_comment(item.Get(), std::string(300, 'c').c_str()), noErr);
    EXPECT_EQ(get_finder_comment(item.Get(), comment), noErr);
    EXPECT_EQ(std::string(comment), std::string(255, 'c'));
    // An empty comment removes the attribute instead of storing an empty one, so getxattr fails.
    // Reading it back still succeeds and clears the text left in the buffer.
    EXPECT_EQ(set_finder_comment(item.Get(), ""), noErr);
    EXPECT_EQ(getxattr(path.c_str(), "user.xdg.comment", raw, sizeof raw), -1);
    EXPECT_EQ(get_finder_comment(item.Get(), comment), noErr);
    EXPECT_STREQ(comment, "");
    // A comment a file manager set, in the attribute alone, is the item's comment too; what Mac OS
    // Roman cannot hold becomes '?'.
    const std::string managers = "Notiz \u2192 Büro";
    ASSERT_EQ(setxattr(path.c_str(), "user.xdg.comment", managers.data(), managers.size(), 0), 0);
    EXPECT_EQ(get_finder_comment(item.Get(), comment), noErr);
    EXPECT_EQ(std::string(comment), "Notiz ? B\x9Fro");
    EXPECT_EQ(finder_update_folder(item.Get()), noErr);
}

} // namespace
