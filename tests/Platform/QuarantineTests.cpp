#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/FileManager.h"
#include "Platform/Quarantine.h"
#include "tests/support/TestSupport.h"

using Platform::QuarantineProperties;

namespace {

// --- URLs ---

struct CredentialsCase {
    const char* url;
    const char* expected;
};

class URLCredentials : public testing::TestWithParam<CredentialsCase> {};

TEST_P(URLCredentials, AreRemovedFromTheAuthorityOnly) {
    EXPECT_EQ(Platform::URLWithoutCredentials(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, URLCredentials,
    testing::Values(CredentialsCase{"ftp://user:pass@host/dir/f", "ftp://host/dir/f"},
                    CredentialsCase{"sftp://user@host:2222", "sftp://host:2222"},
                    CredentialsCase{"ftp://user:p@ss@host/f", "ftp://host/f"},
                    CredentialsCase{"//user:pw@host/f", "//host/f"},
                    CredentialsCase{"https://user:pw@host?q=a@b", "https://host?q=a@b"},
                    CredentialsCase{"https://host/a@b?c@d#e@f", "https://host/a@b?c@d#e@f"},
                    CredentialsCase{"http://host#x@y", "http://host#x@y"},
                    CredentialsCase{"mailto:user@example.com", "mailto:user@example.com"},
                    CredentialsCase{"user:pw@host/f", "user:pw@host/f"}, CredentialsCase{"", ""}));

struct URLTextCase {
    const char* text;
    bool isURL;
};

class URLText : public testing::TestWithParam<URLTextCase> {};

TEST_P(URLText, MakesAURLOnlyFromURLCharacters) {
    EXPECT_EQ(Platform::IsURLText(GetParam().text), GetParam().isURL) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, URLText,
    testing::Values(URLTextCase{"ftp://host/a%20b;type=i", true}, URLTextCase{"relative/path?x=[1]", true},
                    URLTextCase{"", false}, URLTextCase{"ftp://host/a b", false},
                    URLTextCase{"ftp://host/\xC3\xA9", false}, URLTextCase{"ftp://host/%zz", false},
                    URLTextCase{"ftp://host/%4", false}, URLTextCase{"ftp://host/\"x\"", false},
                    URLTextCase{"ftp://host/x\n", false}));

// --- Marks ---

std::string Attribute(const std::string& path, const char* name) {
    char value[4096];
    const ssize_t length = lgetxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string("<none>") : std::string(value, size_t(length));
}

std::vector<std::string> AttributeNames(const std::string& path) {
    char names[4096];
    const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
    std::vector<std::string> list;
    for (ssize_t i = 0; i < length; i += ssize_t(strlen(names + i)) + 1)
        list.push_back(names + i);
    return list;
}

FSRef RefOf(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(path.c_str()),
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr),
              noErr);
    return ref;
}

class QuarantineMarks : public testing::Test {
protected:
    void SetUp() override {
        mFolder = TestSupport::MakeTemporaryFolder("quarantine");
        mFile = mFolder + "/download.bin";
        TestSupport::WriteWholeFile(mFile, "data");
    }

    bool FolderHasUserAttributes() const {
        const std::string probe = mFolder + "/probe";
        TestSupport::WriteWholeFile(probe, "");
        const bool supported = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
        unlink(probe.c_str());
        return supported;
    }

    std::string mFolder;
    std::string mFile;
};

TEST_F(QuarantineMarks, BothURLsAreWrittenWithoutCredentials) {
    if (!FolderHasUserAttributes())
        GTEST_SKIP() << "the test folder's file system has no user attributes";
    const FSRef ref = RefOf(mFile);
    QuarantineProperties properties;
    properties.dataURL = std::string("ftp://user:pass@ftp.example.com/pub/download.bin");
    properties.originURL = std::string("https://me:secret@www.example.com/downloads.html");

    EXPECT_EQ(Platform::SetItemQuarantineProperties(&ref, properties), noErr);

    EXPECT_EQ(Attribute(mFile, "user.xdg.origin.url"), "ftp://ftp.example.com/pub/download.bin");
    EXPECT_EQ(Attribute(mFile, "user.xdg.referrer.url"), "https://www.example.com/downloads.html");
}

TEST_F(QuarantineMarks, OnlyTheGivenURLIsWritten) {
    if (!FolderHasUserAttributes())
        GTEST_SKIP() << "the test folder's file system has no user attributes";
    const FSRef ref = RefOf(mFolder);
    QuarantineProperties properties;
    properties.dataURL = std::string("ftp://host/folder/");

    EXPECT_EQ(Platform::SetItemQuarantineProperties(&ref, properties), noErr);

    EXPECT_EQ(AttributeNames(mFolder), std::vector<std::string>{"user.xdg.origin.url"});
}

TEST_F(QuarantineMarks, NoURLWritesNothing) {
    const FSRef ref = RefOf(mFile);
    EXPECT_EQ(Platform::SetItemQuarantineProperties(&ref, QuarantineProperties()), noErr);
    EXPECT_TRUE(AttributeNames(mFile).empty());
}

TEST_F(QuarantineMarks, ARemovedItemFailsAlsoWithoutURLs) {
    const FSRef ref = RefOf(mFile);
    ASSERT_EQ(unlink(mFile.c_str()), 0);
    EXPECT_EQ(Platform::SetItemQuarantineProperties(&ref, QuarantineProperties()), fnfErr);
}

TEST_F(QuarantineMarks, AnItemPutInPlaceOfTheReferencedOneIsNotMarked) {
    const FSRef ref = RefOf(mFile);
    // Moved, not removed, so that the new file cannot get its inode.
    ASSERT_EQ(rename(mFile.c_str(), (mFolder + "/moved").c_str()), 0);
    TestSupport::WriteWholeFile(mFolder + "/other", "other");
    ASSERT_EQ(rename((mFolder + "/other").c_str(), mFile.c_str()), 0);
    QuarantineProperties properties;
    properties.dataURL = std::string("ftp://host/f");

    EXPECT_EQ(Platform::SetItemQuarantineProperties(&ref, properties), fnfErr);
    EXPECT_TRUE(AttributeNames(mFile).empty());
}

TEST_F(QuarantineMarks, AReferencedLinkIsNotFollowed) {
    const std::string link = mFolder + "/link";
    ASSERT_EQ(symlink(mFile.c_str(), link.c_str()), 0);
    const FSRef ref = RefOf(link);
    QuarantineProperties properties;
    properties.originURL = std::string("https://www.example.com/");

    EXPECT_EQ(Platform::SetItemQuarantineProperties(&ref, properties), noErr);
    EXPECT_TRUE(AttributeNames(mFile).empty());
}

} // namespace
