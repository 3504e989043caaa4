// The mirror documents that the mirror window writes: their lines for each kind of setup, no
// password in any of them, a file that replaces an existing document whole with its type and
// creator, the reader's reading of what was written, and the document that Mirror runs, with the
// passwords it was given.
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Documents/MirrorDocumentWriter.h"
#include "Application/Documents/MirrorDocuments.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/TextEncoding.h"
#include "tests/support/TestSupport.h"

namespace {

ItemAccessSpecConstPtr Location(const std::string& url) {
    const RemoteItemSpecPtr item = RemoteItemSpec::TryCreateFromURL(
        url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    EXPECT_TRUE(item) << url;
    return boost::make_shared<ItemAccessSpec>(item, SessionOptions());
}

std::string URLOf(const std::string& url) {
    return Location(url)->GetLocation()->WithoutPassword()->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
}

} // namespace

TEST(MirrorDocumentWriting, TheLinesOfEachSetup) {
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-write") + "/my site";
    ASSERT_EQ(std::system(("mkdir '" + folder + "'").c_str()), 0);
    const std::string path = hfs_path_for_posix_path(folder);
    ASSERT_EQ(path.back(), ':');
    const std::string ftps = "ftps://me:secret@h.example/www/";
    const std::string ftpsClear =
        boost::make_shared<RemoteItemSpec>(
            IProtocol::FTPS, "h.example", 0, "me", boost::none, "www/",
            boost::make_shared<SecurityOptions>(SecurityOptions::auth_TLS, SecurityOptions::prot_Clear))
            ->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);

    struct Case {
        const char* what;
        std::string left; // "" for the folder
        std::string right;
        bool leftToRight, deleteStrays;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a local folder to FTPS, strays deleted", "", ftps, true, true,
         "URL " + URLOf(ftps) + "\rENCRYPT\rPATH " + path + "\rUPLOAD\rDELETESTRAYS\r"},
        {"FTPS that protects nothing", "", ftpsClear, true, false,
         "URL " + URLOf(ftpsClear) + "\rPATH " + path + "\rUPLOAD\r"},
        {"plain FTP down to the folder", "", "ftp://h.example/pub/", false, false,
         "URL ftp://h.example/pub/\rPATH " + path + "\rDOWNLOAD\r"},
        {"two SFTP locations, right to left", "sftp://a@one.example/x/", "sftp://b:pw@two.example/y/", false,
         false, "URL sftp://a@one.example/x/\rURL2 " + URLOf("sftp://b:pw@two.example/y/") + "\rDOWNLOAD\r"},
        {"FTP to FTPS", "ftp://one.example/x/", ftps, true, false,
         "URL ftp://one.example/x/\rURL2 " + URLOf(ftps) + "\rENCRYPT2\rUPLOAD\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MirrorSetup setup;
        if (c.left.empty())
            setup.leftFolder = Utilities::FileRef(folder, true);
        else
            setup.left = Location(c.left);
        setup.right = Location(c.right);
        setup.leftToRight = c.leftToRight;
        setup.deleteStrays = c.deleteStrays;
        const std::string text = mirror_document_text(setup, false);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(text.find("secret"), std::string::npos);
        EXPECT_EQ(text.find(":pw@"), std::string::npos);

        // The reader takes what was written, and the run keeps the passwords.
        MirrorDocument read;
        ASSERT_EQ(read_mirror_document(text, &read), noErr);
        EXPECT_TRUE(read.IsComplete());
        EXPECT_EQ(read.upload, c.leftToRight);
        EXPECT_EQ(read.deleteStrays, c.deleteStrays);
        EXPECT_FALSE(read.noPrompt);
        const MirrorDocument run = mirror_document_for_setup(setup);
        EXPECT_EQ(run.HasLocalSide(), c.left.empty());
        if (c.left.empty()) {
            ASSERT_TRUE(read.folder);
            EXPECT_EQ(read.folder->GetPath(), folder);
            EXPECT_EQ(run.a.url, Location(c.right)->GetLocation()->GetURL(Utilities::encodingUTF8,
                                                                          RemoteItemSpec::kIncludePassword,
                                                                          RemoteItemSpec::kNoBrackets));
        } else {
            EXPECT_TRUE(read.b.item);
            EXPECT_EQ(run.b.url, Location(c.right)->GetLocation()->GetURL(Utilities::encodingUTF8,
                                                                          RemoteItemSpec::kIncludePassword,
                                                                          RemoteItemSpec::kNoBrackets));
        }
    }
}

TEST(MirrorDocumentWriting, AnIncompleteSetupMakesNoMirror) {
    MirrorSetup setup;
    setup.right = Location("ftp://h.example/");
    EXPECT_FALSE(setup.IsComplete());
    EXPECT_THROW(mirror_document_for_setup(setup), OSError);
}

TEST(MirrorDocumentWriting, SavingOverADocumentReplacesItWhole) {
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-save");
    const std::string file = folder + "/Site.quarnMirror";
    TestSupport::WriteWholeFile(file, std::string(3000, 'x'));
    MirrorSetup setup;
    setup.left = Location("ftp://one.example/x/");
    setup.right = Location("sftp://u:pw@two.example/y/");
    write_mirror_document(file, setup, false);
    EXPECT_EQ(TestSupport::ReadWholeFile(file), mirror_document_text(setup, false));
    const Utilities::FileRef written(file, false);
    EXPECT_EQ(written.GetType(), kMirrorDocumentType);
    EXPECT_EQ(written.GetCreator(), kMirrorDocumentCreator);
    EXPECT_TRUE(is_mirror_document(written));

    // A folder that is not there fails before anything is written.
    EXPECT_THROW(write_mirror_document(folder + "/gone/Site.quarnMirror", setup, false), OSError);
}

TEST(MirrorDocumentWriting, ADocumentThatRunsByItselfIsSignedByThisUser) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    MirrorSetup setup;
    setup.left = Location("ftp://one.example/x/");
    setup.right = Location("ftp://two.example/y/");
    const std::string text = mirror_document_text(setup, true);
    EXPECT_EQ(
        text.rfind("URL ftp://one.example/x/\rURL2 ftp://two.example/y/\rUPLOAD\rNOPROMPT\rSIGNATURE ", 0),
        0u)
        << text;
    MirrorDocument read;
    ASSERT_EQ(read_mirror_document(text, &read), noErr);
    EXPECT_TRUE(read.noPrompt);
    EXPECT_TRUE(read.signedByUser);
}
