// Mirror documents: HFS paths as local paths, the keys as the reader takes them, the signature
// that only this user's key makes, and documents opened against the tests' own vsftpd: a signed
// NOPROMPT document that deletes nothing mirrors a local folder at once; one that deletes strays, and
// an unsigned one, only opens the mirror window set up from it, or asks once, runs on OK and does
// nothing on Cancel: no stray is deleted without the user.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Documents/MirrorDocuments.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Utilities/FileRef.h"
#include "Utilities/SHA256.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/WindowOpeningSessionTest.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/support/TestSupport.h"

namespace {

// The HFS path the mirror window writes for a local folder: the volume, the components, a final
// colon.
std::string HFSPathOf(const std::string& posix) {
    std::string path = "Macintosh HD";
    for (size_t start = 1; start < posix.size();) {
        size_t end = posix.find('/', start);
        if (end == std::string::npos)
            end = posix.size();
        path += ":" + posix.substr(start, end - start);
        start = end + 1;
    }
    return path + ":";
}

MirrorDocument Read(const std::string& text) {
    MirrorDocument document;
    EXPECT_EQ(read_mirror_document(text, &document), noErr);
    return document;
}

bool WindowOpen() {
    return FindTransferWindow([](TransferWindow* w) { return w->in_use != 0; });
}

} // namespace

TEST(MirrorDocumentPaths, AnHFSPathBecomesAPOSIXPathByOneRule) {
    const struct {
        const char* hfs;
        const char* posix; // "": names nothing here
    } cases[] = {
        {"Macintosh HD:Users:me:site:", "/Users/me/site"},
        {"Macintosh HD:Users:me:site", "/Users/me/site"},
        {"Other Disk:tmp:", "/tmp"},
        {"Macintosh HD:", "/"},
        {"Macintosh HD", "/"},
        {"Macintosh HD:a/b:c d:", "/a:b/c d"},
        {"Macintosh HD:Ordner – ü:", "/Ordner – ü"},
        {":relative:", ""},
        {"", ""},
        {"Macintosh HD:a::b:", ""},
        {"Macintosh HD:a:..:etc:", ""},
        {"Macintosh HD:.:", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(posix_path_for_hfs_path(c.hfs), c.posix) << c.hfs;
    for (const char* posix : {"/Users/me/site", "/a:b/c d", "/"})
        EXPECT_EQ(posix_path_for_hfs_path(hfs_path_for_posix_path(posix)), posix) << posix;
    EXPECT_EQ(hfs_path_for_posix_path("/Users/me/a:b"), "Macintosh HD:Users:me:a/b:");
}

TEST(MirrorDocumentReading, ADocumentIsKnownByItsTypeOrItsExtensionInAnyCase) {
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-kind");
    for (const char* name : {"a.quarnMirror", "b.QUARNMIRROR", "c.txt", "quarnMirror"})
        TestSupport::WriteWholeFile(folder + "/" + name, "");
    EXPECT_TRUE(is_mirror_document(Utilities::FileRef(folder + "/a.quarnMirror", false)));
    EXPECT_TRUE(is_mirror_document(Utilities::FileRef(folder + "/b.QUARNMIRROR", false)));
    EXPECT_FALSE(is_mirror_document(Utilities::FileRef(folder + "/quarnMirror", false)));
    Utilities::FileRef typed(folder + "/c.txt", false);
    EXPECT_FALSE(is_mirror_document(typed));
    typed.SetTypeAndCreator(kMirrorDocumentCreator, kMirrorDocumentType);
    EXPECT_TRUE(is_mirror_document(typed));
}

TEST(MirrorDocumentReading, TheKeysAsTheReaderTakesThem) {
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-read");
    const std::string path = "PATH " + HFSPathOf(folder) + "\r";

    // As the mirror window writes it, with a local folder.
    MirrorDocument local =
        Read("URL ftp://u:pw@h.example/pub/\rENCRYPT\r" + path + "UPLOAD\rDELETESTRAYS\rNOPROMPT\r");
    EXPECT_TRUE(local.IsComplete());
    EXPECT_EQ(local.a.url, "ftp://u:pw@h.example/pub/");
    EXPECT_EQ(local.a.protect, 1);
    ASSERT_TRUE(local.folder);
    EXPECT_EQ(local.folder->GetPath(), folder);
    EXPECT_TRUE(local.upload && local.deleteStrays && local.noPrompt);
    EXPECT_FALSE(local.signedByUser);

    // Two remote sides; ENCRYPT2 and AUTHMETHOD2 are side B's only.
    MirrorDocument remote = Read("URL ftp://a.example/x/\rURL2 ftp://b.example/y/\rENCRYPT2\r"
                                 "AUTHMETHOD2 junk 12x\rAUTHMETHOD2\rDOWNLOAD\r");
    EXPECT_TRUE(remote.IsComplete());
    EXPECT_EQ(remote.b.url, "ftp://b.example/y/");
    EXPECT_EQ(remote.b.protect, 1);
    EXPECT_EQ(remote.b.method, 12);
    EXPECT_EQ(remote.a.protect, 0);
    EXPECT_EQ(remote.a.method, 0);
    EXPECT_FALSE(remote.upload);

    // The first of PATH and URL2 wins, the first direction too; a URL that does not parse leaves
    // side A for a later line; an AUTHMETHOD's low eight bits count.
    MirrorDocument firsts = Read("URL no url at all\rURL ftp://a.example/\r" + path +
                                 "URL2 ftp://b.example/\rDOWNLOAD\rUPLOAD\rAUTHMETHOD 260\r");
    EXPECT_EQ(firsts.a.url, "ftp://a.example/");
    EXPECT_TRUE(firsts.folder);
    EXPECT_FALSE(firsts.b.item);
    EXPECT_FALSE(firsts.upload);
    EXPECT_EQ(firsts.a.method, 4);
    MirrorDocument urlFirst = Read("URL ftp://a.example/\rURL2 ftp://b.example/\r" + path + "UPLOAD\r");
    EXPECT_TRUE(urlFirst.b.item);
    EXPECT_FALSE(urlFirst.HasLocalSide());

    // Lines end in LF only when the document holds no CR; a missing folder fails, not the reading;
    // keys are case-sensitive.
    MirrorDocument lf = Read("URL ftp://a.example/\nPATH Macintosh HD:no:such:folder:\nupload\nDOWNLOAD");
    EXPECT_TRUE(lf.folderFailed);
    EXPECT_FALSE(lf.upload);
    EXPECT_TRUE(lf.IsComplete());

    // What is missing makes it incomplete.
    for (const std::string& text :
         std::vector<std::string>{std::string(), "URL ftp://a.example/\rUPLOAD\r", path + "UPLOAD\r",
                                  "URL ftp://a.example/\r" + path})
        EXPECT_FALSE(Read(text).IsComplete()) << text;

    // Only the first 16384 bytes are read: a key cut there is taken as it stands.
    std::string base = "URL ftp://a.example/\r" + path;
    base += std::string(kMirrorDocumentLimit - 6 - base.size() - 1, ' ') + "\r";
    ASSERT_EQ(base.size(), kMirrorDocumentLimit - 6);
    EXPECT_TRUE(Read(base + "UPLOADED as well").upload);
    EXPECT_TRUE(Read(base + "UPLOADED as well").IsComplete());
    EXPECT_FALSE(Read(base + "DOWNLOAD\r").directionGiven);
}

// A document that names no complete mirror is damaged: the user is told its first line the reader
// could not take, else what it lacks; a complete one with such lines is not damaged.
TEST(MirrorDocumentReading, ADamagedDocumentIsToldByItsFirstUnreadableLineOrWhatItLacks) {
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-damaged");
    const std::string path = "PATH " + HFSPathOf(folder) + "\r";
    const std::string noLine = "";
    const struct {
        std::string text;
        std::string told;
    } cases[] = {
        // Cut short in its direction's line.
        {"URL ftp://a.example/pub/\r" + path + "UPLO", "Line 3 of the document cannot be read."},
        // Not a mirror document at all.
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "Line 1 of the document cannot be read."},
        // A URL that does not parse, a side left without one.
        {"URL ftp://a.example/pub/\rURL2 ftp://[broken/\rUPLOAD\r", "Line 2 of the document cannot be read."},
        {"URL not a url\r" + path + "UPLOAD\r", "Line 1 of the document cannot be read."},
        // An LF document whose lines are all read but say too little; blank lines are no damage.
        {"\n\nUPLOAD\n" + std::string("PATH ") + HFSPathOf(folder) + "\n",
         "The document names no remote folder (no line begins with “URL ”)."},
        {"URL ftp://a.example/pub/\r" + path,
         "The document gives no direction (no line is “UPLOAD” or “DOWNLOAD”)."},
        {"URL ftp://a.example/pub/\rDOWNLOAD\r",
         "The document names no local folder and no second remote folder (no line begins with “PATH ” or "
         "“URL2 ”)."},
        {noLine, "The document names no remote folder (no line begins with “URL ”)."},
    };
    for (const auto& c : cases) {
        const MirrorDocument document = Read(c.text);
        EXPECT_FALSE(document.IsComplete()) << c.told;
        EXPECT_EQ(describe_mirror_document_damage(document), c.told);
        // Opened, the file is refused as the status says, with the same account of it.
        const std::string file =
            TestSupport::MakeTemporaryFolder("mirror-damaged-file") + "/Site.quarnMirror";
        TestSupport::WriteWholeFile(file, c.text);
        std::string damage = "left over";
        EXPECT_EQ(do_mirror_file(Utilities::FileRef(file, false).Get(), &damage), paramErr) << c.told;
        EXPECT_EQ(damage, c.told);
    }
    // Lines a complete document holds beyond its keys are no damage.
    const MirrorDocument complete = Read("# kept by hand\rURL ftp://a.example/\r" + path + "UPLOAD\r");
    EXPECT_TRUE(complete.IsComplete());
    EXPECT_EQ(complete.unreadLine, 1u);
    // A password in a line is never repeated to the user.
    const MirrorDocument secret = Read("URL ftp://u:s3cret@[bad/\r" + path + "UPLOAD\r");
    EXPECT_EQ(describe_mirror_document_damage(secret).find("s3cret"), std::string::npos);
}

namespace {

const std::vector<std::string>& kWritable = WritableVsftpdOptions();

} // namespace

class MirrorDocumentOpening : public WindowOpeningSessionTest {
protected:
    void SetUp() override {
        WindowOpeningSessionTest::SetUp();
        mLocal = TestSupport::MakeTemporaryFolder("mirror-doc-local") + "/site";
        ASSERT_EQ(std::system(("mkdir -p '" + mLocal + "/a/b'").c_str()), 0);
        TestSupport::WriteWholeFile(mLocal + "/index.html", "<p>index</p>\n");
        TestSupport::WriteWholeFile(mLocal + "/a/b/deep.bin", TestSupport::RandomBytes(70000, 3));
        TestSupport::WriteWholeFile(mLocal + "/a/notes.txt", "first\r\nsecond\n");
    }
    // A document as the mirror window writes it: the server's folder "up" and the local folder,
    // then the keys given.
    std::string Document(UInt16 port, const std::string& keys) const {
        return "URL ftp://127.0.0.1:" + std::to_string(port) + "/up/\rPATH " + HFSPathOf(mLocal) + "\r" +
               keys;
    }
    OSStatus Open(const std::string& text) {
        const std::string file = TestSupport::MakeTemporaryFolder("mirror-doc") + "/Site.quarnMirror";
        TestSupport::WriteWholeFile(file, text);
        return do_mirror_file(Utilities::FileRef(file, false).Get());
    }
    // Waits until the window that the document opened has finished its command.
    bool RunUntilMirrored(UInt16 port) {
        TransferWindow* found = WindowOn(port);
        if (!found)
            return false;
        return RunUntil([found] { return Resting(found) && found->location.file_list_valid; },
                        std::chrono::seconds(60));
    }
    bool SameAsLocal(const std::string& served) const {
        return std::system(("diff -r '" + mLocal + "' '" + served + "' >&2").c_str()) == 0;
    }

    // A writable vsftpd serving a new folder whose folder "up" holds a stray file; the reason when
    // it cannot run.
    std::string StartServer() {
        mRoot = TestSupport::MakeTemporaryFolder("mirror-doc-root");
        mServer = std::make_unique<Server>(Kind::Vsftpd, mRoot, true, SSHServer::Options(), kWritable);
        if (!Runs(*mServer, Kind::Vsftpd))
            return mServer->Skip();
        EXPECT_NE(mServer->Port(), 0) << mServer->Problem();
        EXPECT_EQ(::mkdir((mRoot + "/up").c_str(), 0755), 0);
        TestSupport::WriteWholeFile(mRoot + "/up/stray.txt", "not in the local folder");
        return mServer->Port() ? std::string() : "vsftpd did not start: " + mServer->Problem();
    }

    std::string mLocal;
    std::string mRoot;
    std::unique_ptr<Server> mServer;
};

TEST_F(MirrorDocumentOpening, ASignedNoPromptDocumentMirrorsAtOnce) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const std::string skip = StartServer();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const Server& server = *mServer;
    const std::string& root = mRoot;

    const std::string text = sign_mirror_document(Document(server.Port(), "UPLOAD\rNOPROMPT\r"));
    // The signature is the last line, over every byte before it.
    const size_t line = text.rfind("\rSIGNATURE ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(text.size(), line + 1 + 10 + 64 + 1);
    EXPECT_TRUE(Read(text).signedByUser);
    EXPECT_EQ(sign_mirror_document(text), text) << "signing again replaces the signature by the same one";

    ASSERT_EQ(Open(text), noErr);
    EXPECT_TRUE(mInterface->mirrorWindows.empty());
    EXPECT_TRUE(mInterface->Texts("confirm").empty());
    ASSERT_TRUE(RunUntilMirrored(server.Port())) << FTPTest::TranscriptText();
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0];
    // A mirror that deletes nothing leaves the server's own file.
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/up/stray.txt"), "not in the local folder");
    ASSERT_EQ(::unlink((root + "/up/stray.txt").c_str()), 0);
    EXPECT_TRUE(SameAsLocal(root + "/up"));
}

// Deleting strays deletes the user's files on one side: a signed document that would do so is shown
// first, like any unsigned one, and runs only when the user says so.
TEST_F(MirrorDocumentOpening, ASignedDocumentThatDeletesStraysAsksFirst) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const std::string skip = StartServer();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string text =
        sign_mirror_document(Document(mServer->Port(), "UPLOAD\rDELETESTRAYS\rNOPROMPT\r"));
    ASSERT_TRUE(Read(text).signedByUser);

    ASSERT_EQ(Open(text), noErr);
    ASSERT_EQ(mInterface->mirrorWindows.size(), 1u);
    EXPECT_TRUE(mInterface->mirrorWindows[0].deleteStrays);
    Settle();
    EXPECT_FALSE(WindowOpen()) << "nothing runs before the user starts it";

    mInterface->showsMirrorWindows = false;
    mInterface->AnswerNext(boost::none);
    ASSERT_EQ(Open(text), noErr);
    Settle();
    ASSERT_EQ(mInterface->Texts("confirm").size(), 1u);
    EXPECT_EQ(mInterface->calls.back().buttons, "Mirror/Cancel");
    EXPECT_FALSE(WindowOpen());
    EXPECT_EQ(TestSupport::FolderEntries(mRoot + "/up"), std::vector<std::string>{"stray.txt"});

    mInterface->AnswerNext(std::string());
    ASSERT_EQ(Open(text), noErr);
    ASSERT_TRUE(RunUntil([] { return WindowOpen(); }));
    ASSERT_TRUE(RunUntilMirrored(mServer->Port())) << FTPTest::TranscriptText();
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0];
    EXPECT_TRUE(SameAsLocal(mRoot + "/up"));
}

TEST_F(MirrorDocumentOpening, AnyOtherDocumentShowsTheMirrorWindowSetUpFromIt) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const UInt16 port = 2121;
    const std::string keys = "UPLOAD\rDELETESTRAYS\rNOPROMPT\r";
    const std::string signedText = sign_mirror_document(Document(port, keys));
    // Another key's signature, one byte changed, no signature: none is this user's.
    std::string changed = signedText;
    changed.insert(changed.find("UPLOAD") + 6, " ");
    const std::string body = Document(port, keys);
    std::string otherKey = body + "SIGNATURE ";
    for (const UInt8 byte : hmac_sha256("another user's key", body)) {
        static const char kDigits[] = "0123456789abcdef";
        otherKey += kDigits[byte >> 4];
        otherKey += kDigits[byte & 0xF];
    }
    otherKey += "\r";
    for (const std::string& text : std::vector<std::string>{body, changed, otherKey}) {
        EXPECT_FALSE(Read(text).signedByUser);
        mInterface->mirrorWindows.clear();
        ASSERT_EQ(Open(text), noErr);
        ASSERT_EQ(mInterface->mirrorWindows.size(), 1u);
        const HeadlessSessionInterface::MirrorWindow& window = mInterface->mirrorWindows[0];
        EXPECT_EQ(window.kind, "folder");
        EXPECT_EQ(window.left, "ftp://127.0.0.1:2121/up/");
        EXPECT_EQ(window.folder, mLocal);
        EXPECT_TRUE(window.upload);
        EXPECT_TRUE(window.deleteStrays);
    }
    Settle();
    EXPECT_FALSE(WindowOpen()) << "nothing runs before the user starts it";

    // Two remote sides, and a local folder that is not there, for which the user chooses one.
    mInterface->mirrorWindows.clear();
    ASSERT_EQ(Open("URL ftp://a.example/x/\rURL2 sftp://u@b.example/y/\rDOWNLOAD\r"), noErr);
    ASSERT_EQ(Open("URL ftp://a.example/x/\rPATH Macintosh HD:not:here:\rUPLOAD\rNOPROMPT\r"), noErr);
    ASSERT_EQ(mInterface->mirrorWindows.size(), 2u);
    EXPECT_EQ(mInterface->mirrorWindows[0].kind, "access specs");
    EXPECT_EQ(mInterface->mirrorWindows[0].right, "sftp://u@b.example/y/");
    EXPECT_FALSE(mInterface->mirrorWindows[0].upload);
    EXPECT_EQ(mInterface->mirrorWindows[1].kind, "access spec");
    EXPECT_EQ(mInterface->mirrorWindows[1].left, "ftp://a.example/x/");

    // Without a mirror window the missing folder cannot be chosen; an incomplete document is -50.
    mInterface->showsMirrorWindows = false;
    EXPECT_EQ(Open("URL ftp://a.example/x/\rPATH Macintosh HD:not:here:\rUPLOAD\r"), fnfErr);
    EXPECT_EQ(Open("URL ftp://a.example/x/\rUPLOAD\rNOPROMPT\r"), paramErr);
    Settle();
    EXPECT_FALSE(WindowOpen());
}

TEST_F(MirrorDocumentOpening, AnUnsignedDocumentRunsOnlyWhenTheUserConfirmsIt) {
    const std::string skip = StartServer();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const Server& server = *mServer;
    const std::string& root = mRoot;
    mInterface->showsMirrorWindows = false;
    // With a password, which the confirmation never shows.
    std::string text = Document(server.Port(), "UPLOAD\rDELETESTRAYS\rNOPROMPT\r");
    text.replace(text.find("127.0.0.1"), 9, "anonymous:guest@127.0.0.1");

    // Cancel: nothing happens.
    mInterface->AnswerNext(boost::none);
    ASSERT_EQ(Open(text), noErr);
    Settle();
    ASSERT_EQ(mInterface->Texts("confirm").size(), 1u);
    const HeadlessSessionInterface::Call& confirm = mInterface->calls.back();
    EXPECT_EQ(confirm.parent, nullptr);
    EXPECT_EQ(confirm.buttons, "Mirror/Cancel");
    EXPECT_EQ(confirm.explanation, "From: " + mLocal +
                                       "\rTo: ftp://anonymous@127.0.0.1:" + std::to_string(server.Port()) +
                                       "/up/\rItems at the destination that are not at the source will be "
                                       "deleted.");
    EXPECT_FALSE(WindowOpen());
    EXPECT_EQ(TestSupport::FolderEntries(root + "/up"), std::vector<std::string>{"stray.txt"});

    // OK: the mirror runs, the stray goes.
    mInterface->AnswerNext(std::string());
    ASSERT_EQ(Open(text), noErr);
    EXPECT_FALSE(WindowOpen()) << "the mirror waits for the answer";
    ASSERT_TRUE(RunUntil([] { return WindowOpen(); }));
    ASSERT_TRUE(RunUntilMirrored(server.Port())) << FTPTest::TranscriptText();
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0];
    EXPECT_TRUE(SameAsLocal(root + "/up"));
    EXPECT_TRUE(mAlerts->Alerts().empty());
}

// A document that runs as soon as it is opened (NOPROMPT, here once the user has confirmed it) asks
// nothing while it runs: the strays of a folder that is empty on the local side are kept, and the
// transcript and the notice at the run's end say so; the stray beside it still goes.
TEST_F(MirrorDocumentOpening, ADocumentThatRunsWithoutQuestionsKeepsTheStraysItWouldHaveToAskAbout) {
    const std::string skip = StartServer();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(std::system(("mkdir -p '" + mLocal + "/emptied' '" + mRoot + "/up/emptied'").c_str()), 0);
    TestSupport::WriteWholeFile(mRoot + "/up/emptied/theirs.txt", "theirs");
    mInterface->showsMirrorWindows = false;
    mInterface->AnswerNext(std::string());
    const std::string said = SmallTranscriptOf([&] {
        ASSERT_EQ(Open(Document(mServer->Port(), "UPLOAD\rDELETESTRAYS\rNOPROMPT\r")), noErr);
        ASSERT_TRUE(RunUntil([] { return WindowOpen(); }));
        ASSERT_TRUE(RunUntilMirrored(mServer->Port())) << FTPTest::TranscriptText();
        Settle();
    });
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0];
    EXPECT_EQ(TestSupport::FolderEntries(mRoot + "/up/emptied"), std::vector<std::string>{"theirs.txt"});
    EXPECT_EQ(TestSupport::FolderEntries(mRoot + "/up"),
              (std::vector<std::string>{"a", "emptied", "index.html"}));
    EXPECT_NE(said.find(mRoot + "/up/emptied are kept: the mirror runs without questions"), std::string::npos)
        << said;
    const std::vector<std::string> kinds = mInterface->Kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "stray question"), 0);
    ASSERT_EQ(mInterface->Texts("confirm").size(), 2u);
    const HeadlessSessionInterface::Call& notice = mInterface->calls.back();
    EXPECT_EQ(notice.text, "Some stray items were not deleted.");
    EXPECT_EQ(notice.buttons, "OK/");
    EXPECT_NE(notice.explanation.find(mRoot + "/up/emptied"), std::string::npos) << notice.explanation;
}

TEST_F(MirrorDocumentOpening, ASignedDownloadDocumentMirrorsTheServersFolderIntoTheLocalOne) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const std::string skip = StartServer();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    // The server's folder holds the tree; the local folder only a stray, which goes.
    ASSERT_EQ(
        std::system(
            ("rm -f '" + mRoot + "/up/stray.txt' && cp -r '" + mLocal + "/.' '" + mRoot + "/up'").c_str()),
        0);
    mLocal = TestSupport::MakeTemporaryFolder("mirror-doc-into");
    TestSupport::WriteWholeFile(mLocal + "/stray.txt", "not on the server");

    // Its strays go only with the user's word.
    mInterface->showsMirrorWindows = false;
    mInterface->AnswerNext(std::string());
    ASSERT_EQ(Open(sign_mirror_document(Document(mServer->Port(), "DOWNLOAD\rDELETESTRAYS\rNOPROMPT\r"))),
              noErr);
    ASSERT_TRUE(RunUntil([] { return WindowOpen(); }));
    ASSERT_TRUE(RunUntilMirrored(mServer->Port())) << FTPTest::TranscriptText();
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0];
    EXPECT_TRUE(SameAsLocal(mRoot + "/up"));
}
