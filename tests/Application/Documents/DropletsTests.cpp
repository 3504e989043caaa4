// Droplets: the desktop entry the save makes (read back, signed over its destination, never with a
// password), and droplets started as a file manager starts them ("--droplet <entry> <files>") against
// the tests' own vsftpd: a signed droplet uploads the dropped files in its format and may quit; one
// whose destination was edited by hand asks first, naming the server and folder, and uploads
// nothing on Cancel; opening one without files opens a window on its folder, and one edited by
// hand asks before it connects at all.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Documents/AppleEventHandlers.h"
#include "Application/Documents/Droplets.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Platform/AppleEvents.h"
#include "Platform/Trash.h"
#include "Utilities/AppleEventDescriptors.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/WindowOpeningSessionTest.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

Droplet Read(const std::string& text) {
    Droplet droplet;
    EXPECT_EQ(read_droplet(text, &droplet), noErr) << text;
    return droplet;
}

// The text with the value of one key replaced.
std::string WithKey(const std::string& text, const std::string& key, const std::string& value) {
    const size_t start = text.find("\n" + key + "=");
    if (start == std::string::npos)
        return text + key + "=" + value + "\n";
    const size_t end = text.find('\n', start + 1);
    return text.substr(0, start + 1) + key + "=" + value + text.substr(end);
}

std::string WithoutKey(const std::string& text, const std::string& key) {
    const size_t start = text.find("\n" + key + "=");
    if (start == std::string::npos)
        return text;
    return text.substr(0, start + 1) + text.substr(text.find('\n', start + 1) + 1);
}

} // namespace

TEST(DropletFile, TheSavedEntryReadsBackSignedWithoutThePassword) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const std::string folder = TestSupport::MakeTemporaryFolder("droplet-file");
    const std::string path = create_droplet("Site", true, "ftp://me:s3cret@files.example:2121/pub/in/",
                                            BINHEX_FORMAT, true, folder);
    EXPECT_EQ(path, folder + "/Site.desktop");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "the desktop runs only executable launchers";
    const std::string text = TestSupport::ReadWholeFile(path);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    for (const char* line :
         {"\nType=Application\n", "\nName=Site\n", " --droplet %k %F\n", "\nIcon=folder-remote\n",
          "\nX-Quarn-Destination=ftp://me@files.example:2121/pub/in/\n", "\nX-Quarn-UploadFormat=5\n",
          "\nX-Quarn-QuitAfterUpload=1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;

    const Droplet droplet = Read(text);
    EXPECT_EQ(droplet.name, "Site");
    EXPECT_EQ(droplet.destination.url, "ftp://me@files.example:2121/pub/in/");
    EXPECT_EQ(droplet.destination.format, BINHEX_FORMAT);
    EXPECT_TRUE(droplet.destination.quit);
    EXPECT_TRUE(droplet.signedByUser);
    EXPECT_EQ(droplet_destination_text(droplet.destination), "ftp://me@files.example:2121/pub/in/\n5\n1\n");

    // Any change to where, how or whether it quits breaks the signature; so does another key's or
    // none. The name is no part of it.
    const struct {
        const char* what;
        std::string text;
        bool signedByUser;
    } cases[] = {
        {"another name", WithKey(text, "Name", "Other"), true},
        {"another host", WithKey(text, "X-Quarn-Destination", "ftp://me@evil.example:2121/pub/in/"), false},
        {"another folder", WithKey(text, "X-Quarn-Destination", "ftp://me@files.example:2121/pub/"), false},
        {"another format", WithKey(text, "X-Quarn-UploadFormat", "4"), false},
        {"no quitting", WithKey(text, "X-Quarn-QuitAfterUpload", "0"), false},
        {"another signature", WithKey(text, "X-Quarn-Signature", std::string(64, 'a')), false},
        {"a short signature", WithKey(text, "X-Quarn-Signature", "00"), false},
        {"no signature", WithoutKey(text, "X-Quarn-Signature"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.text).signedByUser, c.signedByUser) << c.what;

    // Only the URL is needed: format 9, no quitting. A file without a destination is no droplet.
    const Droplet bare = Read("[Desktop Entry]\nType=Application\nX-Quarn-Destination=sftp://h.example/x/\n");
    EXPECT_EQ(bare.destination.format, AUTOMATIC_FORMAT);
    EXPECT_FALSE(bare.destination.quit);
    EXPECT_FALSE(bare.signedByUser);
    EXPECT_EQ(Read(WithKey(text, "X-Quarn-UploadFormat", "99")).destination.format, AUTOMATIC_FORMAT);
    Droplet none;
    EXPECT_EQ(read_droplet("[Desktop Entry]\nType=Application\nName=Site\n", &none), paramErr);
    EXPECT_EQ(read_droplet("not a desktop entry at all", &none), paramErr);
}

TEST(DropletFile, ANameGetsTheExtensionOnceAndATakenNameIsNumberedOrReplaced) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const std::string folder = TestSupport::MakeTemporaryFolder("droplet-names");
    const std::string url = "ftp://files.example/pub/";
    EXPECT_EQ(create_droplet("Site.desktop", true, url, 9, false, folder), folder + "/Site.desktop");
    EXPECT_EQ(create_droplet("Site", false, url, 9, false, folder), folder + "/Site 1.desktop");
    EXPECT_EQ(create_droplet("Site", false, url, 9, false, folder), folder + "/Site 2.desktop");
    TestSupport::WriteWholeFile(folder + "/Other.desktop", "the user's own file");
    EXPECT_EQ(create_droplet("Other", true, "ftp://files.example/other/", 9, false, folder),
              folder + "/Other.desktop");
    EXPECT_EQ(Read(TestSupport::ReadWholeFile(folder + "/Other.desktop")).destination.url,
              "ftp://files.example/other/");
    EXPECT_EQ(TestSupport::ReadWholeFile(Platform::HomeTrashPath() + "/files/Other.desktop"),
              "the user's own file")
        << "what it replaced is in the Trash";
    EXPECT_EQ(
        TestSupport::FolderEntries(folder),
        (std::vector<std::string>{"Other.desktop", "Site 1.desktop", "Site 2.desktop", "Site.desktop"}));
    EXPECT_THROW(create_droplet("Site", true, "no url", 9, false, folder), OSError);
}

TEST(DropletStart, TheArgumentsBecomeOneDropletEvent) {
    std::vector<AppleEvent> events = OutsideRequestEventsForArguments(
        {"--droplet", "/home/me/Desktop/Site.desktop", "file:///tmp/a%20b.txt", "c"});
    ASSERT_EQ(events.size(), 1u);
    OSType eventClass = 0, eventID = 0;
    ASSERT_EQ(Platform::GetAppleEventCode(&events[0], keyEventClassAttr, &eventClass), noErr);
    ASSERT_EQ(Platform::GetAppleEventCode(&events[0], keyEventIDAttr, &eventID), noErr);
    EXPECT_EQ(eventClass, kDropletEventClass);
    EXPECT_EQ(eventID, kDropletEventID);
    AEDesc direct{typeNull, nullptr};
    ASSERT_EQ(AEGetKeyDesc(&events[0], keyDirectObject, typeWildCard, &direct), noErr);
    std::string text;
    ASSERT_EQ(ae_desc_to_string(&direct, &text), noErr);
    EXPECT_EQ(text, "/home/me/Desktop/Site.desktop");
    ae_dispose_desc(&direct);
    AEDesc items{typeNull, nullptr};
    ASSERT_EQ(AEGetKeyDesc(&events[0], keyDropletItems, typeAEList, &items), noErr);
    long count = 0;
    ASSERT_EQ(AECountItems(&items, &count), noErr);
    ASSERT_EQ(count, 2);
    std::vector<std::string> paths;
    for (long i = 1; i <= count; ++i) {
        AEDesc one{typeNull, nullptr};
        ASSERT_EQ(AEGetNthDesc(&items, i, typeWildCard, nullptr, &one), noErr);
        ASSERT_EQ(ae_desc_to_string(&one, &text), noErr);
        paths.push_back(text);
        ae_dispose_desc(&one);
    }
    ae_dispose_desc(&items);
    EXPECT_EQ(paths[0], "/tmp/a b.txt");
    EXPECT_EQ(paths[1].substr(0, 1), "/");
    EXPECT_EQ(paths[1].substr(paths[1].size() - 2), "/c");
    for (AppleEvent& event : events)
        AEDisposeDesc(&event);
    // Without the droplet's own file there is nothing to do.
    EXPECT_TRUE(OutsideRequestEventsForArguments({"--droplet"}).empty());
}

namespace {

const std::vector<std::string>& kWritable = WritableVsftpdOptions();

bool WindowOpen() {
    return FindTransferWindow([](TransferWindow* w) { return w->in_use != 0; });
}

} // namespace

class DropletOpening : public WindowOpeningSessionTest {
protected:
    void SetUp() override {
        WindowOpeningSessionTest::SetUp();
        InstallAppleEventHandlers();
        mLocal = TestSupport::MakeTemporaryFolder("droplet-local");
        TestSupport::WriteWholeFile(mLocal + "/a.txt", "first\nsecond\n");
        TestSupport::WriteWholeFile(mLocal + "/b.bin", TestSupport::RandomBytes(5000, 7));
        mRoot = TestSupport::MakeTemporaryFolder("droplet-root");
        mLog = TestSupport::MakeTemporaryFolder("droplet-log") + "/vsftpd.log";
        mServer = std::make_unique<Server>(Kind::Vsftpd, mRoot, true, SSHServer::Options(), Settings());
        ASSERT_EQ(::mkdir((mRoot + "/up").c_str(), 0755), 0);
    }
    // The server's: anonymous logins that may write, every command logged (CommandsLogged).
    virtual std::vector<std::string> Settings() const {
        std::vector<std::string> settings = kWritable;
        settings.insert(settings.end(),
                        {"xferlog_enable=YES", "log_ftp_protocol=YES", "vsftpd_log_file=" + mLog});
        return settings;
    }
    // The commands the server was sent, as it logged them: none when nothing connected.
    std::string CommandsLogged() const {
        std::string commands;
        std::istringstream log(TestSupport::ReadWholeFile(mLog));
        for (std::string line; std::getline(log, line);)
            if (line.find("FTP command:") != std::string::npos)
                commands += line.substr(line.find("FTP command:")) + "\n";
        return commands;
    }
    std::string Skip() {
        if (!TestSupport::SharedSecretService().IsRunning())
            return TestSupport::SharedSecretService().Problem();
        if (!Runs(*mServer, Kind::Vsftpd))
            return mServer->Skip();
        return std::string();
    }
    std::string URL() const { return "ftp://127.0.0.1:" + std::to_string(mServer->Port()) + "/up/"; }
    // A start of the program as the file manager makes it for a drop on the droplet.
    void Start(const std::vector<std::string>& arguments) {
        for (AppleEvent& event : OutsideRequestEventsForArguments(arguments))
            ReceiveOutsideAppleEvent(event);
    }
    // A droplet saved for another folder of the server, then pointed at "up" by hand.
    std::string EditedDroplet(int format) const {
        const std::string droplet = create_droplet("Up", true, URL() + "elsewhere/", format, false,
                                                   TestSupport::MakeTemporaryFolder("droplet-desktop"));
        const std::string text = TestSupport::ReadWholeFile(droplet);
        TestSupport::WriteWholeFile(droplet, WithKey(text, "X-Quarn-Destination", URL()));
        return droplet;
    }
    TransferWindow* ServersWindow() const { return WindowOn(mServer->Port()); }
    // The server's window rests on a listing.
    bool RunUntilListed() {
        return RunUntil(
            [&] {
                TransferWindow* w = ServersWindow();
                return w && Resting(w) && w->location.file_list_valid;
            },
            std::chrono::seconds(60));
    }
    bool RunUntilUploaded(size_t count) {
        return RunUntil(
            [&] {
                TransferWindow* w = ServersWindow();
                return w && Resting(w) && TestSupport::FolderEntries(mRoot + "/up").size() >= count;
            },
            std::chrono::seconds(60));
    }
    std::string mLocal;
    std::string mRoot;
    std::string mLog;
    std::unique_ptr<Server> mServer;
};

TEST_F(DropletOpening, TwoFilesDroppedOnASignedDropletArriveInItsFormatAndQuit) {
    const std::string skip = Skip();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string folder = TestSupport::MakeTemporaryFolder("droplet-desktop");
    const std::string droplet = create_droplet("Up", true, URL(), BINHEX_FORMAT, true, folder);

    Start({"--droplet", droplet, mLocal + "/a.txt", mLocal + "/b.bin"});
    ASSERT_TRUE(RunUntilUploaded(2)) << FTPTest::TranscriptText();
    ASSERT_TRUE(RunUntil([this] { return mInterface->terminations == 1; }, std::chrono::seconds(30)))
        << "the droplet quits the application once the upload has ended";
    EXPECT_TRUE(mInterface->Texts("confirm").empty());
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0];
    const std::vector<std::string> served = TestSupport::FolderEntries(mRoot + "/up");
    EXPECT_EQ(served, (std::vector<std::string>{"a.txt", "b.bin"}));
    for (const std::string& name : served)
        EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/up/" + name)
                      .find("(This file must be converted with BinHex"),
                  0u)
            << name;
    EXPECT_NE(FTPTest::TranscriptText().find("Upload from droplet " + droplet + "\n"), std::string::npos);
}

TEST_F(DropletOpening, ADropletEditedByHandAsksFirstAndUploadsNothingOnCancel) {
    const std::string skip = Skip();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string droplet = EditedDroplet(BINARY_FORMAT);

    mInterface->AnswerNext(boost::none);
    Start({"--droplet", droplet, mLocal + "/a.txt", mLocal + "/b.bin"});
    Settle();
    ASSERT_EQ(mInterface->Texts("confirm").size(), 1u);
    const HeadlessSessionInterface::Call& confirm = mInterface->calls.back();
    EXPECT_EQ(confirm.text, "Do you want to upload to the folder \"up/\" on the server \"127.0.0.1\"?");
    EXPECT_NE(confirm.explanation.find(URL()), std::string::npos) << confirm.explanation;
    EXPECT_EQ(confirm.buttons, "Upload/Cancel");
    EXPECT_FALSE(WindowOpen());
    EXPECT_TRUE(TestSupport::FolderEntries(mRoot + "/up").empty());

    // On Upload it goes where the user was told.
    mInterface->AnswerNext(std::string());
    Start({"--droplet", droplet, mLocal + "/a.txt", mLocal + "/b.bin"});
    ASSERT_TRUE(RunUntilUploaded(2)) << FTPTest::TranscriptText();
    EXPECT_EQ(TestSupport::FolderEntries(mRoot + "/up"), (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/up/b.bin"), TestSupport::ReadWholeFile(mLocal + "/b.bin"));
    EXPECT_EQ(mInterface->terminations, 0);
}

TEST_F(DropletOpening, OpeningADropletOpensAWindowOnItsFolder) {
    const std::string skip = Skip();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TestSupport::WriteWholeFile(mRoot + "/up/there.txt", "listed");
    const std::string folder = TestSupport::MakeTemporaryFolder("droplet-desktop");
    const std::string droplet = create_droplet("Up", true, URL(), AUTOMATIC_FORMAT, true, folder);

    Start({"--droplet", droplet});
    ASSERT_TRUE(RunUntilListed()) << FTPTest::TranscriptText();
    TransferWindow* w = ServersWindow();
    EXPECT_EQ(std::string(w->location.list_dir), mRoot + "/up");
    EXPECT_TRUE(mInterface->Texts("confirm").empty());
    EXPECT_EQ(mInterface->terminations, 0) << "only an upload quits";
    EXPECT_NE(FTPTest::TranscriptText().find("Opening droplet " + droplet + "\n"), std::string::npos);
}

TEST_F(DropletOpening, ADropletEditedByHandAsksBeforeItConnectsEvenOpenedWithoutFiles) {
    const std::string skip = Skip();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string droplet = EditedDroplet(AUTOMATIC_FORMAT);

    const size_t transcript = FTPTest::TranscriptText().size();
    mInterface->AnswerNext(boost::none);
    Start({"--droplet", droplet});
    Settle();
    ASSERT_EQ(mInterface->Texts("confirm").size(), 1u);
    const HeadlessSessionInterface::Call& confirm = mInterface->calls.back();
    EXPECT_EQ(confirm.text, "Do you want to open the folder \"up/\" on the server \"127.0.0.1\"?");
    EXPECT_EQ(confirm.explanation, "The droplet \"" + droplet +
                                       "\" was not saved by Quarn for you, or it was changed since. Opening "
                                       "it would connect to " +
                                       URL() + ".");
    EXPECT_EQ(confirm.buttons, "Connect/Cancel");
    EXPECT_FALSE(WindowOpen());
    EXPECT_EQ(CommandsLogged(), "") << "Cancel connects nowhere";
    EXPECT_EQ(FTPTest::TranscriptText().find("Opening droplet ", transcript), std::string::npos);

    // On Connect the window opens on the folder the user was told.
    mInterface->AnswerNext(std::string());
    Start({"--droplet", droplet});
    ASSERT_TRUE(RunUntilListed()) << FTPTest::TranscriptText();
    EXPECT_EQ(std::string(ServersWindow()->location.list_dir), mRoot + "/up");
    EXPECT_EQ(mInterface->Texts("confirm").size(), 2u);
    EXPECT_NE(CommandsLogged().find("\"USER anonymous\""), std::string::npos) << CommandsLogged();
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0];
}

// A droplet of a server that logs in with a password, which the keyring holds as the shortcut the
// droplet was saved from put it there, beside a window the user has open on that server: the upload
// logs in with the keyring's password, in a new window of its own unless the open window rests on
// the droplet's very folder, and a window on another folder is neither moved nor ended.
class DropletLogin : public DropletOpening {
protected:
    void SetUp() override {
        DropletOpening::SetUp();
        const std::string skip = Skip();
        if (!skip.empty())
            GTEST_SKIP() << skip;
        ASSERT_NE(mServer->Port(), 0) << mServer->Problem();
        ASSERT_TRUE(StoreKeyringPassword(*mServer, mServer->Password()));
    }
    // The droplet of the folder "up", saved from a shortcut of the login: the user, no password.
    std::string SavedDroplet() const {
        return create_droplet(
            "Up", true, "ftp://" + mServer->User() + "@127.0.0.1:" + std::to_string(mServer->Port()) + "/up/",
            BINARY_FORMAT, false, TestSupport::MakeTemporaryFolder("droplet-desktop"));
    }
    std::vector<std::string> Settings() const override { return WritablePasswordVsftpdOptions(); }
    std::vector<TransferWindow*> ServersWindows() const {
        std::vector<TransferWindow*> windows;
        FindTransferWindow([&](TransferWindow* w) {
            if (w->in_use && w->connection.port == mServer->Port())
                windows.push_back(w);
            return false;
        });
        return windows;
    }
};

TEST_F(DropletLogin, TheUploadLogsInWithTheKeyringsPasswordAndLeavesAWindowOnAnotherFolderAlone) {
    const struct {
        const char* what;
        const char* openFolder; // the folder of the window open before, relative to the login folder
        bool openWindow;
        bool idleDisconnected; // the open window disconnected itself while idle
        bool ownWindow;        // the upload runs in a new window
    } cases[] = {
        {"no window open", "", false, false, true},
        {"a window on the login folder", "", true, false, true},
        {"a window on the login folder, disconnected while idle", "", true, true, true},
        {"a window on the droplet's folder", "up/", true, false, false},
    };
    const std::string droplet = SavedDroplet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferWindow* open = nullptr;
        std::string listed;
        if (c.openWindow) {
            // Opened as the connect sheet opens it, with the typed password.
            ASSERT_EQ(Command(CMD_REFRESH, nullptr, mServer->Location(true, "127.0.0.1", c.openFolder)),
                      noErr);
            ASSERT_EQ(ServersWindows().size(), 1u);
            open = ServersWindows().front();
            ASSERT_TRUE(RunUntil([&] { return Resting(open) && open->location.file_list_valid; }))
                << FTPTest::TranscriptText();
            if (c.idleDisconnected)
                do_disconnect(open, 0, 0, false);
            listed = open->location.list_dir;
        }
        const short state = open ? short(open->quarn_state) : short(NOT_CONNECTED);
        const GFTP* connection = open ? open->connection.gftp : nullptr;
        const size_t transcript = FTPTest::TranscriptText().size();

        Start({"--droplet", droplet, mLocal + "/a.txt"});
        ASSERT_TRUE(RunUntil(
            [&] {
                const std::vector<TransferWindow*> windows = ServersWindows();
                return TestSupport::ReadWholeFile(mRoot + "/up/a.txt") ==
                           TestSupport::ReadWholeFile(mLocal + "/a.txt") &&
                       std::all_of(windows.begin(), windows.end(),
                                   [](TransferWindow* w) { return Resting(w); });
            },
            std::chrono::seconds(60)))
            << FTPTest::TranscriptText().substr(transcript);
        const std::string said = FTPTest::TranscriptText().substr(transcript);
        // Replies and commands begin their lines: a port number holding 530 is no refusal.
        EXPECT_EQ(("\n" + said).find("\n530 "), std::string::npos) << said;
        EXPECT_EQ(("\n" + said).find("\nQUIT"), std::string::npos) << said;
        EXPECT_EQ(Kinds(), std::vector<std::string>{}) << "no password asked, no failure";
        const std::vector<TransferWindow*> windows = ServersWindows();
        EXPECT_EQ(windows.size(), size_t(open ? 1 : 0) + (c.ownWindow ? 1 : 0));
        if (open && c.ownWindow) {
            EXPECT_EQ(std::string(open->location.list_dir), listed)
                << "the open window still lists its folder";
            EXPECT_EQ(open->quarn_state, state);
            EXPECT_EQ(open->connection.gftp, connection) << "on its own connection";
        }
        if (open && !c.ownWindow) {
            EXPECT_TRUE(RunUntil([&] {
                return open->location.file_list_valid &&
                       FTPTest::Listed(*open->location.file_list).count("a.txt");
            })) << "the window on the droplet's folder uploaded and lists the file";
        }

        // The next case starts without windows and without the file.
        for (TransferWindow* w : windows)
            CloseTransferWindowRecord(w);
        ASSERT_EQ(::unlink((mRoot + "/up/a.txt").c_str()), 0);
        mInterface->calls.clear();
    }
}

// The same server sending at most 256 KB a second, so that a download keeps a window busy.
class DropletLoginBesideADownload : public DropletLogin {
protected:
    std::vector<std::string> Settings() const override {
        std::vector<std::string> settings = WritablePasswordVsftpdOptions();
        settings.push_back("local_max_rate=262144");
        return settings;
    }
};

// A window getting a file from the droplet's very folder goes on with it, and the upload has a
// window of its own: the busy window is neither ended nor given the upload.
TEST_F(DropletLoginBesideADownload, AWindowBusyOnTheDropletsFolderGoesOnAndTheUploadRunsInAWindowOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(FTPTest::MakeFile(mRoot + "/up/big.bin", 2 << 20));
    const std::string downloads = TestSupport::MakeTemporaryFolder("droplet-downloads");
    const ScopedPreference<Utilities::Alias> downloadFolder(
        DownloadFolder, Utilities::Alias(Utilities::FileRef(downloads, true)));
    const RemoteItemSpecPtr up = mServer->Location(true, "127.0.0.1", "up/");
    ASSERT_EQ(Command(CMD_REFRESH, nullptr, up), noErr);
    ASSERT_EQ(ServersWindows().size(), 1u);
    TransferWindow* busy = ServersWindows().front();
    ASSERT_TRUE(RunUntil([&] { return Resting(busy) && busy->location.file_list_valid; }))
        << FTPTest::TranscriptText();
    CodedFFname listed;
    ASSERT_TRUE(busy->location.file_list->Get(1, &listed));
    ASSERT_EQ(std::string(listed.name), "big.bin");
    CodedFFnameList names;
    names.Append(listed);
    ASSERT_EQ(Command(CMD_OPEN_OR_GET, busy, up, &names), noErr);
    ASSERT_FALSE(Resting(busy)) << "the get has begun";
    const GFTP* connection = busy->connection.gftp;

    const std::string droplet = SavedDroplet();
    const size_t transcript = FTPTest::TranscriptText().size();
    Start({"--droplet", droplet, mLocal + "/a.txt"});
    EXPECT_EQ(busy->connection.gftp, connection);
    ASSERT_TRUE(RunUntil(
        [&] {
            const std::vector<TransferWindow*> windows = ServersWindows();
            return TestSupport::ReadWholeFile(downloads + "/big.bin") ==
                       TestSupport::ReadWholeFile(mRoot + "/up/big.bin") &&
                   TestSupport::ReadWholeFile(mRoot + "/up/a.txt") ==
                       TestSupport::ReadWholeFile(mLocal + "/a.txt") &&
                   std::all_of(windows.begin(), windows.end(), [](TransferWindow* w) { return Resting(w); });
        },
        std::chrono::seconds(120)))
        << FTPTest::TranscriptText();
    EXPECT_EQ(ServersWindows().size(), 2u) << "the upload's own window";
    EXPECT_EQ(busy->connection.gftp, connection) << "the download's window kept its connection";
    EXPECT_EQ(("\n" + FTPTest::TranscriptText().substr(transcript)).find("\n530 "), std::string::npos);
    EXPECT_EQ(Kinds(), std::vector<std::string>{});
}
