// The default handlers of the ftp, ftps and sftp schemes in desktop folders of the test's own:
// Quarn's shipped desktop entry made the handler is what xdg-mime then names; the FTP handler is
// set for both ftp and ftps but read from ftp alone; the applications of a URL come from its
// scheme; an application whose entry has gone cannot be made a handler.
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Utilities/DefaultURLHandlers.h"
#include "Utilities/FileRef.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Shipped() {
    return TestSupport::ReadWholeFile(std::string(QUARN_SOURCE_DIR) + "/resources/quarn.desktop");
}

// The entry's text with its command replaced, as the install step writes it.
std::string WithExec(const std::string& entry, const std::string& exec) {
    const std::string::size_type start = entry.find("\nExec=");
    const std::string::size_type end = entry.find('\n', start + 1);
    return entry.substr(0, start + 1) + "Exec=" + exec + entry.substr(end);
}

class DefaultURLHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        // Before anything asks GIO, which reads the folders once per process.
        ASSERT_TRUE(MakeDesktopFolders(TestSupport::MakeTemporaryFolder("handlers"), mFolders));
        mQuarn = mFolders.data + "/applications/quarn.desktop";
        TestSupport::WriteWholeFile(mQuarn, WithExec(Shipped(), "/bin/true %U"));
        mOther = mFolders.data + "/applications/other-ftp.desktop";
        TestSupport::WriteWholeFile(mOther,
                                    "[Desktop Entry]\nType=Application\nName=Other FTP\nExec=/bin/true "
                                    "%u\nMimeType=x-scheme-handler/ftp;x-scheme-handler/ftps;\n");
        // The index of the entries' types that GIO reads, as the install step makes it.
        mIndexed = !TestSupport::FindProgram("update-desktop-database").empty();
        if (mIndexed) {
            int status = -1;
            const std::string out = TestSupport::RunProgram(
                {"update-desktop-database", mFolders.data + "/applications"}, "", &status);
            ASSERT_EQ(status, 0) << out;
        }
    }
    Utilities::ApplicationRef App(const std::string& path) {
        return Utilities::ApplicationRef(*Utilities::FileRef(path, false).Get());
    }
    // What xdg-mime names as the type's default; empty when xdg-mime is missing.
    std::string XdgMimeDefault(const std::string& type) {
        if (TestSupport::FindProgram("xdg-mime").empty())
            return std::string();
        int status = -1;
        std::string out = TestSupport::RunProgram({"xdg-mime", "query", "default", type}, "", &status);
        EXPECT_EQ(status, 0) << out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

    DesktopFolders mFolders;
    std::string mQuarn, mOther;
    bool mIndexed = false;
};

TEST_F(DefaultURLHandlers, ChoosingQuarnMakesItTheHandlerXdgMimeNames) {
    const bool xdgMime = !TestSupport::FindProgram("xdg-mime").empty();
    const Utilities::ApplicationRef quarn = App(mQuarn);
    const Utilities::ApplicationRef other = App(mOther);
    EXPECT_EQ(quarn.GetBundleID(), "quarn.desktop");

    Utilities::SetDefaultSFTPHandler(quarn);
    ASSERT_TRUE(Utilities::DefaultSFTPHandler());
    EXPECT_EQ(*Utilities::DefaultSFTPHandler(), quarn);
    if (xdgMime) {
        EXPECT_EQ(XdgMimeDefault("x-scheme-handler/sftp"), "quarn.desktop");
    }

    // The FTP handler is both schemes' ...
    Utilities::SetDefaultFTPHandler(other);
    EXPECT_EQ(*Utilities::DefaultFTPHandler(), other);
    EXPECT_EQ(*Utilities::DefaultHandlerForScheme("ftps"), other);
    if (xdgMime) {
        EXPECT_EQ(XdgMimeDefault("x-scheme-handler/ftp"), "other-ftp.desktop");
        EXPECT_EQ(XdgMimeDefault("x-scheme-handler/ftps"), "other-ftp.desktop");
    }
    // ... but is read from ftp alone.
    Utilities::SetDefaultHandlerForScheme("ftp", quarn);
    EXPECT_EQ(*Utilities::DefaultFTPHandler(), quarn);
    if (xdgMime) {
        EXPECT_EQ(XdgMimeDefault("x-scheme-handler/ftp"), "quarn.desktop");
    }
    EXPECT_EQ(*Utilities::DefaultHandlerForScheme("ftps"), other);
    EXPECT_EQ(*Utilities::DefaultSFTPHandler(), quarn);
    if (!xdgMime)
        GTEST_SKIP() << "xdg-mime is not installed (scripts/install-deps installs xdg-utils)";
}

TEST_F(DefaultURLHandlers, AURLsApplicationsComeFromItsScheme) {
    if (!mIndexed)
        GTEST_SKIP() << "update-desktop-database is not installed (scripts/install-deps installs "
                        "desktop-file-utils)";
    const Utilities::ApplicationRef quarn = App(mQuarn);
    const Utilities::ApplicationRef other = App(mOther);
    Utilities::SetDefaultFTPHandler(other);
    const std::vector<Utilities::ApplicationRef> ftp =
        Utilities::ApplicationsForURL("FTP://example.org/pub/", Platform::kRolesAll);
    ASSERT_EQ(ftp.size(), 2u);
    EXPECT_EQ(ftp[0], other);
    EXPECT_EQ(ftp[1], quarn);
    EXPECT_EQ(*Utilities::DefaultApplicationForURL("ftp://example.org/", Platform::kRolesAll), other);
    EXPECT_EQ(Utilities::ApplicationsForURL("sftp://example.org/", Platform::kRolesAll),
              std::vector<Utilities::ApplicationRef>{quarn});
    EXPECT_TRUE(Utilities::ApplicationsForURL("gopher://example.org/", Platform::kRolesAll).empty());
    EXPECT_FALSE(Utilities::DefaultApplicationForURL("no scheme at all", Platform::kRolesAll));

    // An application whose entry has gone cannot become a handler.
    unlink(mOther.c_str());
    EXPECT_THROW(Utilities::SetDefaultSFTPHandler(other), std::logic_error);
}

} // namespace
