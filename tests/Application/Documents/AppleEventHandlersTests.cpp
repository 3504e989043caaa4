// Requests from outside as the application handles them, against the tests' vsftpd: a URL of a
// folder opens a window on it; a URL of a file is downloaded only after the user confirmed a
// question that names the URL (without its password) and the folder, is never opened whatever its
// type says, and carries the URL it came from; Cancel downloads nothing; requests that come while
// the application is launching wait for the replay. And a start's arguments as events.
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Documents/AppleEventHandlers.h"
#include "Application/Engine/EditedFiles.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/LaunchValues.h"
#include "Platform/AppleEventMessages.h"
#include "Platform/RunLoop.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/TestDesktop.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

AppleEvent GetURL(const std::string& url) {
    AppleEvent event = {typeNull, nullptr};
    EXPECT_EQ(Platform::MakeAppleEvent(kInternetEventClass, kAEGetURL, &event), noErr);
    EXPECT_EQ(AEPutKeyPtr(&event, keyDirectObject, typeUTF8Text, url.data(), Size(url.size())), noErr);
    return event;
}

std::string OriginOf(const std::string& path) {
    char value[1024];
    const ssize_t length = getxattr(path.c_str(), "user.xdg.origin.url", value, sizeof value);
    return length < 0 ? std::string() : std::string(value, size_t(length));
}

bool HasUserAttributes(const std::string& folder) {
    const std::string probe = folder + "/.probe";
    TestSupport::WriteWholeFile(probe, "");
    const bool has = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return has;
}

class OutsideRequests : public ServerSessionTestBase {
protected:
    void SetUp() override {
        std::string problem;
        // Before anything asks GIO: a download that opened would start the test desktop's viewer.
        mDesktop = TestDesktop::Use(&problem);
        ServerSessionTestBase::SetUp();
        if (!mDesktop)
            GTEST_SKIP() << problem;
        UseHeadlessControllersForNewWindows();
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        InstallAppleEventHandlers();
        // Text files ask to be opened once downloaded; a request from outside opens nothing.
        ResetTypeRegistry();
        InstallFileTypeRegistry();
        AbstractType::ForFileName("notes.txt", kDataType)
            .SetTransferAction(AbstractType::kTransferActionSaveAndOpen);
        ASSERT_EQ(std::system(("mkdir -p '" + mRoot + "/two/three'").c_str()), 0);
        TestSupport::WriteWholeFile(mRoot + "/two/three/notes.txt", "the notes\n");
        mServer = std::make_unique<Server>(Kind::Vsftpd, mRoot);
        if (!Runs(*mServer, Kind::Vsftpd))
            GTEST_SKIP() << mServer->Skip();
        ASSERT_NE(mServer->Port(), 0) << mServer->Problem();
        mBase = "ftp://127.0.0.1:" + std::to_string(mServer->Port());
        mTicker = Platform::RunLoop::Current().AddTimer(20ms, 20ms, [] {});
    }
    void TearDown() override {
        Platform::RunLoop::Current().RemoveSource(mTicker);
        app_launching = false;
        ReplayPostponedAppleEvents(false);
        SetOpenDocumentsRoutine(nullptr);
        CloseWindowsOpenedBesides(mOpened);
        SetTransferWindowControllerFactory({});
        if (mDesktop)
            TestDesktop::Get().EndAll();
        ServerSessionTestBase::TearDown();
    }
    // A window the command entry opened that rests in a folder ending so.
    TransferWindow* RestingIn(const std::string& ending) {
        for (TransferWindow* w : WindowsOpenedBesides(mOpened)) {
            const std::string folder = w->location.work_dir;
            if (Resting(w) && w->location.file_list_valid && folder.size() >= ending.size() &&
                folder.compare(folder.size() - ending.size(), ending.size(), ending) == 0)
                return w;
        }
        return nullptr;
    }

    bool mDesktop = false;
    Platform::RunLoop::SourceID mTicker = 0;
    const std::string mRoot = TestSupport::MakeTemporaryFolder("outside-root");
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("outside-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    std::unique_ptr<Server> mServer;
    std::string mBase;
};

TEST_F(OutsideRequests, AFolderOpensAWindowOnItOnceLaunchingHasEnded) {
    std::vector<std::string> opened;
    SetOpenDocumentsRoutine([&](const std::vector<std::string>& paths) { opened = paths; });
    app_launching = true;
    AppleEvent folder = GetURL(mBase + "/two/three/");
    ReceiveOutsideAppleEvent(folder);
    std::vector<AppleEvent> documents = OutsideRequestEventsForArguments({"/tmp/a.quarnMirror"});
    ASSERT_EQ(documents.size(), 1u);
    ReceiveOutsideAppleEvent(documents[0]);
    Platform::RunLoop::Current().RunUntil([] { return false; }, 200ms);
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());
    EXPECT_TRUE(opened.empty());
    ASSERT_NE(postponed_apple_events, nullptr);

    app_launching = false;
    ReplayPostponedAppleEvents(true);
    EXPECT_EQ(postponed_apple_events, nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"/tmp/a.quarnMirror"});
    ASSERT_TRUE(RunUntil([&] { return RestingIn("/two/three") != nullptr; })) << [&] {
        std::string states;
        for (TransferWindow* w : WindowsOpenedBesides(mOpened))
            states += std::string(quarn_state_name(w->quarn_state)) + " " + w->location.work_dir + "; ";
        for (const auto& call : mInterface->calls)
            states += call.kind + ": " + call.text + "; ";
        return states;
    }();
    // A folder asks nothing and downloads nothing.
    EXPECT_TRUE(mInterface->calls.empty()) << mInterface->calls[0].kind;

    // A URL longer than 255 bytes is taken whole: a cut one would name another folder. It goes
    // back up on its way, so that the folder's own path on the server stays short whatever the
    // length of the test's folder.
    const std::string longName(120, 'l');
    const std::string deep = "/" + longName + "1/../" + longName + "2/../" + longName + "3";
    for (const std::string& name : {longName + "1", longName + "2", longName + "3"})
        ASSERT_EQ(std::system(("mkdir -p '" + mRoot + "/" + name + "'").c_str()), 0);
    AppleEvent longURL = GetURL(mBase + deep + "/");
    ASSERT_GT(mBase.size() + deep.size(), 255u);
    EXPECT_EQ(DispatchAppleEvent(&longURL, nullptr), noErr);
    ASSERT_TRUE(RunUntil([&] { return RestingIn(longName + "3") != nullptr; }));
    EXPECT_TRUE(TestSupport::FolderEntries(mDownloads).empty());
    EXPECT_TRUE(mInterface->errors.empty());
}

// A folder whose path is longer than a window holds is refused, in words where its window tells
// it; no window goes on in it under a cut path, which would name another folder. The URL's path
// of 508 bytes fits; the server's path of it, below the test's folder, never does.
TEST_F(OutsideRequests, AFolderWhosePathIsTooLongForAWindowIsRefused) {
    const std::string longName(125, 'l');
    std::string deep;
    for (char level = '1'; level <= '5'; ++level)
        deep += "/" + longName + level;
    ASSERT_EQ(std::system(("mkdir -p '" + mRoot + deep + "'").c_str()), 0);
    const std::string fits = deep.substr(0, deep.size() - (longName.size() + 2));
    ASSERT_EQ(fits.size(), 508u);

    // The URL's own path: refused before any window is opened.
    AppleEvent longURL = GetURL(mBase + deep + "/");
    EXPECT_EQ(DispatchAppleEvent(&longURL, nullptr), kRemotePathTooLongError.GetCode());
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());

    // The path the server gives: the window says why it could not go on there.
    AppleEvent fittingURL = GetURL(mBase + fits + "/");
    EXPECT_EQ(DispatchAppleEvent(&fittingURL, nullptr), noErr);
    ASSERT_TRUE(RunUntil([&] { return !mInterface->errors.empty(); }));
    EXPECT_EQ(mInterface->errors, std::vector<DomainError>{kRemotePathTooLongError});
    ASSERT_EQ(mInterface->Kinds(), std::vector<std::string>{"error"});
    EXPECT_NE(mInterface->calls[0].text.find("because its path on the server is longer than Quarn holds"),
              std::string::npos)
        << mInterface->calls[0].text;
    EXPECT_NE(mInterface->calls[0].explanation.find("up to 511 bytes"), std::string::npos);
    Platform::RunLoop::Current().RunUntil([] { return false; }, 300ms);
    for (TransferWindow* w : WindowsOpenedBesides(mOpened))
        EXPECT_EQ(std::string(w->location.work_dir).find(longName), std::string::npos)
            << w->location.work_dir;
    EXPECT_TRUE(TestSupport::FolderEntries(mDownloads).empty());
}

TEST_F(OutsideRequests, AFileIsDownloadedOnlyAfterTheUsersYesUnopenedAndMarkedWithItsOrigin) {
    const std::string url =
        "ftp://anonymous:s3cret@127.0.0.1:" + std::to_string(mServer->Port()) + "/two/three/notes.txt";
    const std::string clean = mBase + "/two/three/notes.txt";

    // Cancel: nothing is downloaded, no window works on it.
    mInterface->AnswerNext(boost::none);
    AppleEvent refused = GetURL(url);
    EXPECT_EQ(DispatchAppleEvent(&refused, nullptr), noErr);
    ASSERT_TRUE(RunUntil([&] { return !mInterface->calls.empty(); }));
    Platform::RunLoop::Current().RunUntil([] { return false; }, 300ms);
    EXPECT_TRUE(TestSupport::FolderEntries(mDownloads).empty());
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());

    // The question names the URL without its password, and the folder it goes to.
    ASSERT_EQ(mInterface->Kinds(), std::vector<std::string>{"confirm"});
    const HeadlessSessionInterface::Call question = mInterface->calls[0];
    EXPECT_EQ(question.text, "Do you want to download \"notes.txt\"?");
    EXPECT_EQ(question.buttons, "Download/Cancel");
    EXPECT_NE(question.explanation.find("ftp://anonymous@127.0.0.1:" + std::to_string(mServer->Port()) +
                                        "/two/three/notes.txt"),
              std::string::npos)
        << question.explanation;
    EXPECT_NE(question.explanation.find(mDownloads), std::string::npos) << question.explanation;
    EXPECT_EQ(question.explanation.find("s3cret"), std::string::npos) << question.explanation;

    // OK: downloaded, into the folder named, marked, and not opened although its type asks so.
    mInterface->AnswerNext(std::string("OK"));
    AppleEvent confirmed = GetURL(url);
    EXPECT_EQ(DispatchAppleEvent(&confirmed, nullptr), noErr);
    const std::string local = mDownloads + "/notes.txt";
    ASSERT_TRUE(
        RunUntil([&] { return RestingIn("/two/three") && !TestSupport::ReadWholeFile(local).empty(); }));
    EXPECT_EQ(TestSupport::ReadWholeFile(local), "the notes\n");
    EXPECT_TRUE(mInterface->errors.empty());
    if (HasUserAttributes(mDownloads)) {
        EXPECT_EQ(OriginOf(local), clean);
    }
    Platform::RunLoop::Current().RunUntil([] { return false; }, 500ms);
    EXPECT_TRUE(TestDesktop::Get().Launches(TestDesktop::kViewerID).empty());
    EXPECT_TRUE(TestDesktop::Get().Launches(TestDesktop::kEditorID).empty());

    // A folder the request names ('dest') is the one asked about and used.
    const std::string elsewhere = TestSupport::MakeTemporaryFolder("outside-dest");
    AppleEvent destined = GetURL(url);
    const FSRef ref = *Utilities::FileRef(elsewhere, false).Get();
    ASSERT_EQ(AEPutKeyPtr(&destined, keyDestination, typeFSRef, &ref, sizeof ref), noErr);
    mInterface->AnswerNext(std::string("OK"));
    EXPECT_EQ(DispatchAppleEvent(&destined, nullptr), noErr);
    ASSERT_TRUE(RunUntil([&] { return !TestSupport::ReadWholeFile(elsewhere + "/notes.txt").empty(); }));
    ASSERT_EQ(mInterface->Kinds(), (std::vector<std::string>{"confirm", "confirm", "confirm"}));
    EXPECT_NE(mInterface->calls[2].explanation.find(elsewhere), std::string::npos);
    EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"notes.txt"});
}

// A start's arguments as other users read them once it has taken them: each transfer URL without
// its password (the argument's bytes after it are NUL), everything else as it was.
TEST(OutsideRequestEvents, ThePasswordsOfURLArgumentsAreOverwritten) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"ftp://user:secret@host/", "ftp://user:@host/"},
        {"SFTP://alice:p%40ss;w0rd@files.example.net:2222/home/",
         "SFTP://alice:@files.example.net:2222/home/"},
        {"ftps://a@b.example:pw@host/x;auth=tls", "ftps://a@b.example:@host/x;auth=tls"},
        // An at sign left unescaped in the password: all of it up to the last one goes.
        {"ftp://u:p@ss@host", "ftp://u:@host"},
        {"ftp://user@host:21/a:b@c", "ftp://user@host:21/a:b@c"},
        {"ftp://host/folder:x@y/", "ftp://host/folder:x@y/"},
        {"ftp://user:@host/", "ftp://user:@host/"},
        {"/home/u/a:b@c.quarnMirror", "/home/u/a:b@c.quarnMirror"},
        {"http://u:p@host/", "http://u:p@host/"},
        {"", ""},
    };
    std::vector<std::string> buffers;
    for (const auto& c : cases)
        buffers.emplace_back(c.given, std::strlen(c.given) + 1);
    std::vector<char*> arguments;
    for (std::string& buffer : buffers)
        arguments.push_back(&buffer[0]);
    HidePasswordsInArguments(int(arguments.size()), arguments.data());
    for (size_t index = 0; index < buffers.size(); ++index) {
        SCOPED_TRACE(cases[index].given);
        std::string expected(cases[index].shown);
        expected.resize(buffers[index].size(), '\0');
        EXPECT_EQ(buffers[index], expected);
    }
}

TEST(OutsideRequestEvents, ArgumentsBecomeGetURLAndOpenDocumentsEvents) {
    char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    std::vector<AppleEvent> events = OutsideRequestEventsForArguments(
        {"SFTP://host/file", "notes.txt", "ftp://host/", "/abs/doc.quarnShortcuts", "", "ftps://h/x",
         "http://x/", "file:///home/u/My%20Mirror.quarnMirror", "file://localhost/tmp/b",
         "file://elsewhere/tmp/c", "file:///bad%zz"});
    std::vector<std::string> seen;
    for (AppleEvent& event : events) {
        OSType eventClass = 0;
        ASSERT_EQ(Platform::GetAppleEventCode(&event, keyEventClassAttr, &eventClass), noErr);
        AEDesc direct = {typeNull, nullptr};
        ASSERT_EQ(AEGetKeyDesc(&event, keyDirectObject, typeAEList, &direct), noErr);
        long count = 0;
        ASSERT_EQ(AECountItems(&direct, &count), noErr);
        for (long index = 1; index <= count; ++index) {
            AEDesc item = {typeNull, nullptr};
            ASSERT_EQ(AEGetNthDesc(&direct, index, typeUTF8Text, nullptr, &item), noErr);
            std::string text(size_t(AEGetDescDataSize(&item)), '\0');
            AEGetDescData(&item, &text[0], Size(text.size()));
            seen.push_back((eventClass == kInternetEventClass ? "url " : "doc ") + text);
            AEDisposeDesc(&item);
        }
        AEDisposeDesc(&direct);
        AEDisposeDesc(&event);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"url SFTP://host/file", "url ftp://host/", "url ftps://h/x",
                                              "doc " + std::string(folder) + "/notes.txt",
                                              "doc /abs/doc.quarnShortcuts",
                                              "doc " + std::string(folder) + "/http://x/",
                                              "doc /home/u/My Mirror.quarnMirror", "doc /tmp/b"}));

    // A start without arguments asks the running instance to come forward.
    InstallAppleEventHandlers();
    int reopened = 0;
    SetReopenRoutine([&] { ++reopened; });
    std::vector<AppleEvent> none = OutsideRequestEventsForArguments({});
    ASSERT_EQ(none.size(), 1u);
    OSType id = 0;
    ASSERT_EQ(Platform::GetAppleEventCode(&none[0], keyEventIDAttr, &id), noErr);
    EXPECT_EQ(id, kAEReopenApplication);
    EXPECT_EQ(DispatchAppleEvent(&none[0], nullptr), noErr);
    EXPECT_EQ(reopened, 1);
    SetReopenRoutine(nullptr);

    // What the handlers refuse: a text that is no URL, another id, a class nobody handles.
    AppleEvent notURL = {typeNull, nullptr};
    ASSERT_EQ(Platform::MakeAppleEvent(kInternetEventClass, kAEGetURL, &notURL), noErr);
    ASSERT_EQ(AEPutKeyPtr(&notURL, keyDirectObject, typeUTF8Text, "no url", 6), noErr);
    EXPECT_EQ(DispatchAppleEvent(&notURL, nullptr), errAEEventNotHandled);
    AppleEvent otherID = {typeNull, nullptr};
    ASSERT_EQ(Platform::MakeAppleEvent(kInternetEventClass, MakeFourCharCode("Othr"), &otherID), noErr);
    EXPECT_EQ(DispatchAppleEvent(&otherID, nullptr), errAEEventNotHandled);
    AppleEvent unknown = {typeNull, nullptr};
    ASSERT_EQ(Platform::MakeAppleEvent(MakeFourCharCode("Zzzz"), MakeFourCharCode("Zzzz"), &unknown), noErr);
    EXPECT_EQ(DispatchAppleEvent(&unknown, nullptr), errAEEventNotHandled);
}

// An outside editor's notice: a file of its, by path or by the token it was given.
AppleEvent EditorNotice(AEEventIDCode id, const std::string& path, const char* token, bool savedElsewhere) {
    AppleEvent event = {typeNull, nullptr};
    EXPECT_EQ(Platform::MakeAppleEvent(kEditorEventClass, id, &event), noErr);
    const FSRef file = *Utilities::FileRef(path, false).Get();
    EXPECT_EQ(AEPutKeyPtr(&event, keyDirectObject, typeFSRef, &file, sizeof file), noErr);
    if (token) {
        AEDescList list = {typeNull, nullptr};
        EXPECT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
        EXPECT_EQ(AEPutPtr(&list, 0, typeUTF8Text, token, Size(std::strlen(token))), noErr);
        EXPECT_EQ(AEPutKeyDesc(&event, keyEditorToken, &list), noErr);
        AEDisposeDesc(&list);
    }
    if (savedElsewhere) {
        const Boolean yes = true;
        EXPECT_EQ(AEPutKeyPtr(&event, keyEditorSavedElsewhere, typeBoolean, &yes, sizeof yes), noErr);
    }
    return event;
}

TEST(OutsideEditorNotices, AClosedFileEndsItsLinkOnlyOnceLaunchingHasEnded) {
    InstallAppleEventHandlers();
    const std::string folder = TestSupport::MakeTemporaryFolder("editor-notices");
    const std::string first = folder + "/first.txt", second = folder + "/second.txt";
    TestSupport::WriteWholeFile(first, "one");
    TestSupport::WriteWholeFile(second, "two");
    CodedFFname entry;
    ASSERT_EQ(save_edit_info(entry, "ftp://example.org/", *Utilities::FileRef(first, false).Get(), 0, "",
                             "token-one", 0),
              noErr);
    ASSERT_EQ(save_edit_info(entry, "ftp://example.org/", *Utilities::FileRef(second, false).Get(), 0, "",
                             "token-two", 0),
              noErr);

    // Closed while launching: answered after the replay, by its token.
    app_launching = true;
    AppleEvent closed = EditorNotice(kAEEditorFileClosed, first, "token-one", false);
    EXPECT_EQ(DispatchAppleEvent(&closed, nullptr), noErr);
    EXPECT_NE(find_edited_file_by_token("token-one"), nullptr);
    app_launching = false;
    ReplayPostponedAppleEvents(true);
    EXPECT_EQ(find_edited_file_by_token("token-one"), nullptr);
    EXPECT_NE(find_edited_file_by_token("token-two"), nullptr);

    // Saved to another place: by its path, the link ends and nothing is sent.
    AppleEvent elsewhere = EditorNotice(kAEEditorFileModified, second, nullptr, true);
    EXPECT_EQ(DispatchAppleEvent(&elsewhere, nullptr), noErr);
    EXPECT_EQ(find_edited_file_by_token("token-two"), nullptr);

    // A token never given, another notice.
    TestSupport::WriteWholeFile(first, "one");
    AppleEvent unknown = EditorNotice(kAEEditorFileModified, first, "never-given", false);
    EXPECT_EQ(DispatchAppleEvent(&unknown, nullptr), -1728); // no such object
    AppleEvent other = EditorNotice(MakeFourCharCode("Othr"), first, nullptr, false);
    EXPECT_EQ(DispatchAppleEvent(&other, nullptr), errAEEventNotHandled);
    ForgetEditedFilesForTesting();
}

} // namespace
