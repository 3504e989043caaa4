/*
 * Builds a private set of desktop entries and checks how applications are looked up by file, MIME
 * type, ID and signature, launched, and described by icon, dictionary and name. The suite setup
 * writes the entries, the MIME index and the default list before any test runs, and the tests
 * share that folder through XDG_DATA_HOME. Tests that add entries later open them by path instead
 * of looking them up by ID. Some delete an entry under a live ApplicationRef to see which answers
 * survive.
 */
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/LaunchServices.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Exceptions64.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/support/TestSupport.h"

namespace {

// The variable must be set before this runs, because a std::string cannot be built from a null
// pointer. It is read anew on each call.
std::string DataHome() {
    return getenv("XDG_DATA_HOME");
}
std::string ApplicationsFolder() {
    return DataHome() + "/applications";
}

// The group header and Type line are added here, so contents holds just further keys, each ended
// by a newline. The id is the file name, extension included.
void WriteEntry(const std::string& id, const std::string& contents) {
    TestSupport::WriteWholeFile(ApplicationsFolder() + "/" + id,
                                "[Desktop Entry]\nType=Application\n" + contents);
}

// The output of a fixed command, for the cross-check with the gio tool.
std::string CommandOutput(const char* command) {
    std::string output;
    FILE* pipe = popen(command, "r");
    if (!pipe)
        return output;
    std::array<char, 256> buffer;
    size_t count;
    // The buffer is not null-terminated, so exactly count bytes are appended. A count of 0, at the
    // end of the output or on a read error, ends the loop.
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), count);
    pclose(pipe);
    return output;
}

class ApplicationRefTest : public testing::Test {
protected:
    // GIO reads the desktop-entry folders once per process, so they are in place before its first use.
    static void SetUpTestSuite() {
        // System entries and defaults stay out; the system's MIME database stays in.
        if (!MakeDesktopFolders(TestSupport::MakeTemporaryFolder("application-ref"), sFolders))
            FAIL() << "no MIME database link";
        // File names and display names sort in opposite orders: a-zeta comes first by file, Zeta
        // Viewer last by name. A list in file order therefore cannot pass for one sorted by name.
        WriteEntry("a-zeta.desktop", "Name=Zeta Viewer\nExec=true %F\nMimeType=image/png;\n");
        WriteEntry("z-alpha.desktop", "Name=Alpha Viewer\nExec=true %F\nMimeType=image/png;image/gif;\n");
        WriteEntry("gif-only.desktop", "Name=Gif Viewer\nExec=true %F\nMimeType=image/gif;\n");
        // GIO takes the types from the index that update-desktop-database writes, not the entries.
        TestSupport::WriteWholeFile(ApplicationsFolder() + "/mimeinfo.cache",
                                    "[MIME Cache]\nimage/png=a-zeta.desktop;z-alpha.desktop;\n"
                                    "image/gif=gif-only.desktop;z-alpha.desktop;\n");
        // The default is the entry that sorts last by name, so taking the first of the sorted
        // applications would give the wrong one.
        TestSupport::WriteWholeFile(ApplicationsFolder() + "/mimeapps.list",
                                    "[Default Applications]\nimage/png=a-zeta.desktop\n");

        sArgumentsFile = DataHome() + "/arguments";
        const std::string script = DataHome() + "/record-arguments";
        // The script writes each argument followed by a null byte. No argument can contain that
        // byte, so the boundaries between arguments stay readable even when a name holds spaces or
        // newlines.
        TestSupport::WriteWholeFile(
            script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.out\"\n");
        // The entry runs the script by its path, which needs execute permission.
        chmod(script.c_str(), 0700);
        sArgumentsFile = script + ".out";
        // The script path is quoted in Exec so that a space in the data folder would not split it;
        // %F stands for the whole list of files, one argument each.
        WriteEntry("record-arguments.desktop", "Name=Recorder\nNoDisplay=true\nExec=\"" + script + "\" %F\n");
    }

    static void TearDownTestSuite() { sFolders.environment.reset(); }

    static std::string sArgumentsFile;
    static DesktopFolders sFolders;
};
std::string ApplicationRefTest::sArgumentsFile;
DesktopFolders ApplicationRefTest::sFolders;

std::vector<std::string> Names(const std::vector<Utilities::ApplicationRef>& applications) {
    std::vector<std::string> names;
    for (const auto& application : applications)
        names.push_back(application.GetName());
    return names;
}

TEST_F(ApplicationRefTest, ApplicationsForAPNGFileAreBothEntriesSortedByNameAndTheListedDefault) {
    const std::string picture = DataHome() + "/picture.png";
    // These eight bytes are the PNG signature with no image behind them, enough for the type to be
    // recognised.
    TestSupport::WriteWholeFile(picture, "\x89PNG\r\n\x1a\n");
    EXPECT_EQ("image/png", Platform::MimeTypeForFile(picture));

    const std::vector<Utilities::ApplicationRef> applications = Utilities::ApplicationsForFile(picture);
    EXPECT_EQ((std::vector<std::string>{"Alpha Viewer", "Zeta Viewer"}), Names(applications));
    ASSERT_EQ(2u, applications.size());
    EXPECT_EQ("z-alpha.desktop", applications[0].GetBundleID());
    EXPECT_EQ(ApplicationsFolder() + "/z-alpha.desktop", applications[0].GetFile().GetPath());

    // The default stands second in the sorted list, which also shows that an ApplicationRef
    // reached by either route compares equal.
    boost::optional<Utilities::ApplicationRef> preferred = Utilities::DefaultApplicationForFile(picture);
    ASSERT_TRUE(preferred);
    EXPECT_EQ("a-zeta.desktop", preferred->GetBundleID());
    EXPECT_TRUE(*preferred == applications[1]);
    EXPECT_TRUE(*preferred != applications[0]);

    // GTEST_SKIP returns from the test, so the cross-check stands last, after the checks that need
    // no tool.
    if (access("/usr/bin/gio", X_OK) != 0)
        GTEST_SKIP() << "no gio tool for the cross-check";
    const std::string report = CommandOutput("/usr/bin/gio mime image/png 2>&1");
    EXPECT_NE(std::string::npos, report.find("Default application for “image/png”: a-zeta.desktop"))
        << report;
}

TEST_F(ApplicationRefTest, LookUpsByIDAndSignature) {
    EXPECT_EQ("Gif Viewer", Platform::ApplicationForID("gif-only.desktop").value().name);
    EXPECT_FALSE(Platform::ApplicationForID("missing.desktop"));
    EXPECT_FALSE(Platform::ApplicationForID(""));
    EXPECT_FALSE(Platform::DefaultApplicationForMimeType("application/x-quarn-nothing"));
    EXPECT_TRUE(Platform::ApplicationsForMimeType("application/x-quarn-nothing").empty());
    // No table maps a four-character creator to an entry.
    EXPECT_FALSE(Platform::DesktopIDForSignature(0x51524E68) /* 'QRNh' */);
    EXPECT_FALSE(Utilities::LazyApplicationRef(0x51524E68).Resolve());
    // The name belongs to an entry that exists, yet a name without an ID does not resolve.
    EXPECT_FALSE(Utilities::LazyApplicationRef(0x3F3F3F3F, boost::none, std::string("Gif Viewer")).Resolve());
}

TEST_F(ApplicationRefTest, LaunchingPassesAFileNameWithShellCharactersAsOneArgument) {
    // A shell that parsed the first name would split it at the space and the semicolon, run the
    // substitutions and expand the wildcards. It has to arrive unchanged as one argument.
    const std::vector<std::string> files{
        DataHome() + "/two words; $(touch pwned) `id` 'q' \"d\" & | * ?.png",
        DataHome() + "/plain.txt",
    };
    for (const std::string& file : files)
        TestSupport::WriteWholeFile(file, "x");

    Utilities::LazyApplicationRef lazy(0, std::string("record-arguments.desktop"), boost::none);
    boost::optional<Utilities::ApplicationRef> recorder = lazy.Resolve();
    ASSERT_TRUE(recorder);
    EXPECT_EQ("Recorder", lazy.GetName().value());

    // Launch returns the process ID of a direct child, as waitpid requires. Waiting for it also
    // ensures that the script has finished writing before its output is read.
    const pid_t child = recorder->Launch(files);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string recorded = TestSupport::ReadWholeFile(sArgumentsFile);
    // The null is appended as a char; as the string literal "\0" it would add nothing, and the
    // separators would be lost.
    EXPECT_EQ(files[0] + '\0' + files[1] + '\0', recorded);
    EXPECT_NE(0, access((DataHome() + "/pwned").c_str(), F_OK));
}

TEST_F(ApplicationRefTest, LaunchingAnUnknownEntryIsNotFound) {
    try {
        // If the call returns, FAIL ends the test; an exception of another type leaves the handler
        // below unused and fails the test as well.
        Utilities::LaunchApplication("missing.desktop", {});
        FAIL() << "launched";
    } catch (const OSError& error) {
        EXPECT_EQ(Platform::kApplicationNotFoundErr, error.GetNumber());
    }
}

TEST_F(ApplicationRefTest, IconAndInformationComeFromTheEntryWhileItExists) {
    WriteEntry("themed.desktop", "Name=Themed\nExec=true --themed %F\nIcon=accessories-text-editor\n"
                                 "MimeType=text/plain;image/png;\n");
    WriteEntry("pictured.desktop", "Name=Pictured\nExec=true\nIcon=/opt/pictured/icon.png\n");
    WriteEntry("plain.desktop", "Name=Plain\nExec=true\n");
    const auto application = [](const char* id) {
        return Utilities::ApplicationRef(*Utilities::FileRef(ApplicationsFolder() + "/" + id, false).Get());
    };
    const Utilities::ApplicationRef themed = application("themed.desktop");
    const Utilities::ApplicationRef pictured = application("pictured.desktop");
    const Utilities::ApplicationRef plain = application("plain.desktop");

    // The form of the Icon key decides the kind: a bare name is a theme icon, an absolute path an
    // image file, and a missing key gives the generic application icon.
    EXPECT_EQ(Utilities::IconKind::theme, themed.GetIcon().Description().kind);
    EXPECT_EQ("accessories-text-editor", themed.GetIcon().Description().name);
    EXPECT_EQ(Utilities::IconKind::bundleImage, pictured.GetIcon().Description().kind);
    EXPECT_EQ("/opt/pictured/icon.png", pictured.GetIcon().Description().name);
    const Utilities::Icon generic(0x6D616373, 0x4150504C); // 'macs' 'APPL'
    EXPECT_EQ(generic.Description().name, plain.GetIcon().Description().name);

    Whisper::MCFObject<CFDictionaryRef> info = themed.GetInfoDictionary();
    ASSERT_FALSE(info.IsNull());
    // CFDictionaryGetValue returns a reference that the dictionary still owns, so info has to
    // outlive each use of this lambda.
    const auto text = [&info](const char* key) {
        std::ostringstream out;
        out << static_cast<::CFStringRef>(
            CFDictionaryGetValue(info.Get(), Utilities::MakeCFString(key).get()));
        return out.str();
    };
    EXPECT_EQ("themed.desktop", text("CFBundleIdentifier"));
    EXPECT_EQ("Themed", text("CFBundleName"));
    EXPECT_EQ("true --themed %F", text("CFBundleExecutable"));
    auto types = static_cast<CFArrayRef>(
        CFDictionaryGetValue(info.Get(), Utilities::MakeCFString("CFBundleDocumentTypes").get()));
    ASSERT_TRUE(types);
    // One element for each MIME type, text/plain and image/png; the semicolon that ends the list
    // adds no third.
    EXPECT_EQ(2, CFArrayGetCount(types));

    // Dictionary and icon were both read successfully above. Their change after the deletion shows
    // that neither is answered from a cache.
    ASSERT_EQ(0, unlink((ApplicationsFolder() + "/themed.desktop").c_str()));
    EXPECT_TRUE(themed.GetInfoDictionary().IsNull());
    EXPECT_EQ(generic.Description().name, themed.GetIcon().Description().name);
}

TEST_F(ApplicationRefTest, DeletedItemsAnswerFromTheirCachesOrEmpty) {
    WriteEntry("doomed-one.desktop", "Name=Doomed One\nExec=true\n");
    WriteEntry("doomed-two.desktop", "Name=Doomed Two\nExec=true\n");
    Utilities::ApplicationRef named(
        *Utilities::FileRef(ApplicationsFolder() + "/doomed-one.desktop", false).Get());
    Utilities::ApplicationRef unnamed(
        *Utilities::FileRef(ApplicationsFolder() + "/doomed-two.desktop", false).Get());
    // This call fills the name cache of the first object while its file exists. The second is not
    // asked for its name until after the deletion, hence the different answers below.
    EXPECT_EQ("Doomed One", named.GetName());
    EXPECT_FALSE(named == unnamed);
    // Signature 0 and no bundle identifier yet: the same application as nothing, itself included.
    EXPECT_EQ(0u, named.GetSignature());

    ASSERT_EQ(0, unlink((ApplicationsFolder() + "/doomed-one.desktop").c_str()));
    ASSERT_EQ(0, unlink((ApplicationsFolder() + "/doomed-two.desktop").c_str()));
    EXPECT_EQ("Doomed One", named.GetName());
    EXPECT_EQ("", unnamed.GetName());
    EXPECT_EQ("", unnamed.GetBundleID());
    EXPECT_EQ("", unnamed.GetVersion());
    EXPECT_FALSE(unnamed.IsSameApplication(unnamed));
    // The same pair compared unequal while the files existed, so the result of == can change
    // during an object's lifetime.
    EXPECT_TRUE(named == unnamed);
    EXPECT_FALSE(Utilities::ExistingFileRef(*named.GetFile().Get()));
}

} // namespace
