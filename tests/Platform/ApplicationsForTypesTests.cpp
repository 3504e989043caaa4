#include <algorithm>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "Platform/LaunchServices.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

const char kViewer[] = "quarn-test-viewer.desktop";
const char kPainter[] = "quarn-test-painter.desktop";
const char kWriter[] = "quarn-test-writer.desktop";
const char kAssociated[] = "quarn-test-associated.desktop";
const char kRefused[] = "quarn-test-refused.desktop";
const char kBroken[] = "quarn-test-broken.desktop";
const char kBrowser[] = "quarn-test-browser.desktop";
const char kTerminalEditor[] = "quarn-test-terminal-editor.desktop";
// Several editors of drafts, the second the user's default; an entry that is the default of
// letters only by mimeapps.list, naming no type itself; an editor of Markdown, a kind of plain text.
const char kQuill[] = "quarn-test-quill.desktop";
const char kScribe[] = "quarn-test-scribe.desktop";
const char kDefaultOnly[] = "quarn-test-default-only.desktop";
const char kMarkdown[] = "quarn-test-markdown.desktop";
// Installed while the tests run, in the system's applications folder.
const char kLater[] = "quarn-test-later.desktop";

std::vector<std::string> IDs(const std::vector<Platform::DesktopApplication>& applications) {
    std::vector<std::string> ids;
    for (const auto& application : applications)
        ids.push_back(application.id);
    return ids;
}

std::string IDOf(const boost::optional<Platform::DesktopApplication>& application) {
    return application ? application->id : "(none)";
}

// What `gio mime TYPE` says under the same environment: the default, then the registered ids.
struct GioReport {
    std::string defaultID;
    std::set<std::string> registered;
};

boost::optional<GioReport> AskGio(const std::string& mimeType) {
    std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path("gio"), g_free);
    if (!program)
        return boost::none;
    gchar* argv[] = {program.get(), const_cast<gchar*>("mime"), const_cast<gchar*>(mimeType.c_str()),
                     nullptr};
    gchar* output = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &output, nullptr,
                      &status, nullptr))
        return boost::none;
    const std::string text = output ? output : "";
    g_free(output);
    GioReport report;
    const std::string defaultMark = "Default application for ";
    const std::string::size_type mark = text.find(defaultMark);
    if (mark != std::string::npos) {
        const std::string::size_type start = text.find(": ", mark) + 2;
        report.defaultID = text.substr(start, text.find('\n', start) - start);
    }
    std::string::size_type line = text.find("Registered applications:\n");
    if (line != std::string::npos) {
        line = text.find('\n', line) + 1;
        while (line < text.size() && text[line] == '\t') {
            const std::string::size_type end = text.find('\n', line);
            report.registered.insert(text.substr(line + 1, end - line - 1));
            line = end + 1;
        }
    }
    return report;
}

// Waits, at most the limit, for the process to end; true when it has (it stays to be reaped).
bool WaitForProcessEnd(pid_t process, int limitMilliseconds) {
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
    if (descriptor < 0)
        return false;
    pollfd ended{descriptor, POLLIN, 0};
    const int ready = poll(&ended, 1, limitMilliseconds);
    close(descriptor);
    return ready == 1;
}

class ApplicationsForTypesTest : public testing::Test {
protected:
    // GIO reads the folders of entries and associations once per process, at its first use, so
    // the whole fixture is in place before any test asks.
    static void SetUpTestSuite() {
        sRoot = TestSupport::MakeTemporaryFolder("applications-for-types");
        // The system's entries and defaults stay out; its MIME database stays in.
        if (!MakeDesktopFolders(sRoot, sFolders))
            FAIL() << "no link to the MIME database";
        const std::string& data = sFolders.data;
        const std::string& config = sFolders.config;
        const std::string bin = sRoot + "/bin";
        mkdir(bin.c_str(), 0700);
        // Empty at GIO's first look, so that GIO watches it for what is installed later.
        mkdir((sFolders.system + "/applications").c_str(), 0700);

        const std::string recorder = bin + "/record-arguments";
        sRecorded = sRoot + "/recorded";
        TestSupport::WriteWholeFile(
            recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + sRecorded + "\"\n");
        chmod(recorder.c_str(), 0700);

        const auto entry = [&data](const char* id, const std::string& keys) {
            TestSupport::WriteWholeFile(data + "/applications/" + id,
                                        "[Desktop Entry]\nType=Application\n" + keys);
        };
        entry(kViewer, "Name=Picture Peek\nExec=true %F\nMimeType=image/png;\nCategories=Utility;\n");
        entry(kPainter, "Name=Paint Shop\nExec=true %F\nMimeType=image/png;image/jpeg;\n"
                        "Categories=Graphics;RasterGraphics;\n");
        entry(kWriter, "Name=Plain Writer\nExec=\"" + recorder +
                           "\" %F\nMimeType=text/plain;\nCategories=Utility;TextEditor;\n");
        entry(kAssociated, "Name=Anything Opener\nExec=true %F\nCategories=Development;\n");
        entry(kRefused, "Name=Refused Painter\nExec=true %F\nMimeType=image/png;\nCategories=Graphics;\n");
        entry(kBroken, "Name=Broken\nNoDisplay=true\nExec=\"" + bin + "/no-such-program\" %F\n");
        // An editor that runs in a terminal: started from here it has none, and shows nothing.
        entry(kTerminalEditor,
              "Name=Terminal Writer\nExec=true %F\nTerminal=true\nMimeType=application/x-quarn-notes;\n"
              "Categories=Utility;TextEditor;\n");
        entry(kQuill, "Name=Quill\nExec=true "
                      "%F\nMimeType=application/x-quarn-draft;\nCategories=Utility;TextEditor;\n");
        entry(kScribe, "Name=Scribe\nExec=true %U\nMimeType=application/x-quarn-draft;\n"
                       "Categories=Utility;TextEditor;GTK;\n");
        entry(kDefaultOnly, "Name=Letter Opener\nExec=true %F\nCategories=Utility;TextEditor;\n");
        entry(kMarkdown,
              "Name=Markdown Pad\nExec=true %F\nMimeType=text/markdown;\nCategories=Development;\n");
        entry(kBrowser,
              "Name=Page Viewer\nExec=\"" + recorder +
                  "\" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nCategories=Network;\n");
        // The index update-desktop-database makes from the MimeType= keys: GIO reads the types there.
        TestSupport::WriteWholeFile(
            data + "/applications/mimeinfo.cache",
            std::string("[MIME Cache]\nimage/png=") + kPainter + ";" + kRefused + ";" + kViewer +
                ";\nimage/jpeg=" + kPainter + ";\ntext/plain=" + kWriter +
                ";\nx-scheme-handler/http=" + kBrowser + ";\nx-scheme-handler/https=" + kBrowser +
                ";\napplication/x-quarn-notes=" + kTerminalEditor + ";\napplication/x-quarn-draft=" + kQuill +
                ";" + kScribe + ";\ntext/markdown=" + kMarkdown + ";\n");
        TestSupport::WriteWholeFile(config + "/mimeapps.list",
                                    std::string("[Default Applications]\nimage/png=") + kViewer +
                                        ";\napplication/x-quarn-draft=" + kScribe +
                                        ";\napplication/x-quarn-letter=" + kDefaultOnly +
                                        ";\nx-scheme-handler/https=" + kBrowser +
                                        ";\n\n[Added Associations]\ntext/plain=" + kAssociated +
                                        ";\n\n[Removed Associations]\nimage/png=" + kRefused + ";\n");
    }
    static void TearDownTestSuite() { sFolders.environment.reset(); }

    void SetUp() override {
        // GLib keeps the folders it read first; a process that used GIO before this fixture cannot run it.
        ASSERT_EQ(sRoot + "/data", g_get_user_data_dir()) << "run each test in a process of its own (ctest)";
    }

    static std::string sRoot;
    static std::string sRecorded;
    static DesktopFolders sFolders;
};
std::string ApplicationsForTypesTest::sRoot;
std::string ApplicationsForTypesTest::sRecorded;
DesktopFolders ApplicationsForTypesTest::sFolders;

TEST_F(ApplicationsForTypesTest, HandlersAndDefaultOfAPictureTypeAgreeWithGio) {
    EXPECT_EQ((std::vector<std::string>{kPainter, kViewer}),
              IDs(Platform::ApplicationsForMimeType("image/png")));
    // In preference order the default comes first; the removed association is no handler.
    EXPECT_EQ((std::vector<std::string>{kViewer, kPainter}),
              IDs(Platform::ApplicationsForMimeTypeInRoles("image/png", Platform::kRolesAll)));
    EXPECT_EQ((std::vector<std::string>{kViewer, kPainter}),
              IDs(Platform::ApplicationsForMimeTypeInRoles("image/png", Platform::kRolesViewer)));
    EXPECT_EQ(kViewer, IDOf(Platform::DefaultApplicationForMimeType("image/png")));

    const boost::optional<GioReport> gio = AskGio("image/png");
    if (!gio)
        GTEST_SKIP() << "no gio tool for the cross-check";
    EXPECT_EQ(kViewer, gio->defaultID);
    EXPECT_EQ((std::set<std::string>{kPainter, kViewer}), gio->registered);
}

TEST_F(ApplicationsForTypesTest, EditorsDeclareTheTypeAndHaveAnEditingCategory) {
    const struct {
        const char* mimeType;
        std::vector<std::string> editors; // in preference order
    } cases[] = {
        {"image/png", {kPainter}},
        {"image/jpeg", {kPainter}},
        {"text/plain", {kWriter}},
        // A kind of plain text: the text editor declares its parent type.
        {"text/x-csrc", {kWriter}},
        {"application/x-quarn-nothing", {}},
        {"", {}},
        // It opens the type but edits nothing: it would run with no terminal to show it.
        {"application/x-quarn-notes", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mimeType);
        EXPECT_EQ(test.editors,
                  IDs(Platform::ApplicationsForMimeTypeInRoles(test.mimeType, Platform::kRolesEditor)));
    }
    // The associated application comes first among the handlers of plain text.
    const std::vector<std::string> textHandlers =
        IDs(Platform::ApplicationsForMimeTypeInRoles("text/plain", Platform::kRolesAll));
    EXPECT_EQ((std::vector<std::string>{kAssociated, kWriter}), textHandlers);
    EXPECT_EQ(
        std::vector<std::string>{kTerminalEditor},
        IDs(Platform::ApplicationsForMimeTypeInRoles("application/x-quarn-notes", Platform::kRolesViewer)));
    EXPECT_EQ("(none)", IDOf(Platform::DefaultApplicationForMimeTypeInRoles("application/x-quarn-notes",
                                                                            Platform::kRolesEditor)));
}

TEST_F(ApplicationsForTypesTest, ApplicationForATypeInRoles) {
    const struct {
        const char* mimeType;
        Platform::RolesMask roles;
        const char* expected;
    } cases[] = {
        {"image/png", Platform::kRolesAll, kViewer},
        {"image/png", Platform::kRolesViewer, kViewer},
        // The default is no editor: the first editor stands in.
        {"image/png", Platform::kRolesEditor, kPainter},
        {"text/plain", Platform::kRolesEditor, kWriter},
        {"text/x-csrc", Platform::kRolesEditor, kWriter},
        {"image/png", 8 /* shell */, "(none)"},
        {"application/x-quarn-nothing", Platform::kRolesAll, "(none)"},
        {"", Platform::kRolesAll, "(none)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.mimeType) + " " + std::to_string(test.roles));
        EXPECT_EQ(test.expected,
                  IDOf(Platform::DefaultApplicationForMimeTypeInRoles(test.mimeType, test.roles)));
    }
    // With no default named, GIO's first handler is the default, as gio reports it.
    const std::string textDefault = IDOf(Platform::DefaultApplicationForMimeType("text/plain"));
    EXPECT_EQ(kAssociated, textDefault);
    if (const boost::optional<GioReport> gio = AskGio("text/plain")) {
        EXPECT_EQ(gio->defaultID, textDefault);
    }
}

// The desktop's applications for a type, as Edit and Edit With offer them: the default first
// (also one that only mimeapps.list gives the type), then those that name the type themselves
// (GIO's recommended), then those of the types it is a kind of (GIO's all).
TEST_F(ApplicationsForTypesTest, TheDefaultComesFirstThenTheRecommendedThenTheOthers) {
    const struct {
        const char* mimeType;
        std::vector<std::string> handlers; // in preference order
        std::vector<std::string> editors;
        const char* editor; // DefaultApplicationForMimeTypeInRoles with the editor role
    } cases[] = {
        // Several editors: the user's default before the one the index names first.
        {"application/x-quarn-draft", {kScribe, kQuill}, {kScribe, kQuill}, kScribe},
        // Named by no entry's MimeType= key: a handler, being the default, but no editor.
        {"application/x-quarn-letter", {kDefaultOnly}, {}, "(none)"},
        // Its own editor first, then plain text's, the added association among them.
        {"text/markdown", {kMarkdown, kAssociated, kWriter}, {kMarkdown, kWriter}, kMarkdown},
        // Nothing installed for it.
        {"application/x-quarn-nothing", {}, {}, "(none)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mimeType);
        EXPECT_EQ(test.handlers,
                  IDs(Platform::ApplicationsForMimeTypeInRoles(test.mimeType, Platform::kRolesAll)));
        EXPECT_EQ(test.editors,
                  IDs(Platform::ApplicationsForMimeTypeInRoles(test.mimeType, Platform::kRolesEditor)));
        EXPECT_EQ(test.editor, IDOf(Platform::DefaultApplicationForMimeTypeInRoles(test.mimeType,
                                                                                   Platform::kRolesEditor)));
    }
    if (const boost::optional<GioReport> gio = AskGio("application/x-quarn-draft")) {
        EXPECT_EQ(kScribe, gio->defaultID);
        EXPECT_EQ((std::set<std::string>{kQuill, kScribe}), gio->registered);
    }
}

// An editor installed while the program runs (its entry and the index a package install writes):
// the watcher hears of it, and the answers name it.
TEST_F(ApplicationsForTypesTest, AnEditorInstalledLaterIsAnnouncedAndFound) {
    const char type[] = "application/x-quarn-later";
    int changes = 0;
    Platform::WatchApplicationChanges([&changes] { ++changes; });
    EXPECT_TRUE(Platform::ApplicationsForMimeTypeInRoles(type, Platform::kRolesEditor).empty());

    const std::string applications = sFolders.system + "/applications";
    TestSupport::WriteWholeFile(
        applications + "/" + kLater,
        std::string("[Desktop Entry]\nType=Application\nName=Late Editor\nExec=true %F\n"
                    "MimeType=") +
            type + ";\nCategories=Utility;TextEditor;\n");
    TestSupport::WriteWholeFile(applications + "/mimeinfo.cache",
                                std::string("[MIME Cache]\n") + type + "=" + kLater + ";\n");
    // GIO tells from the main context, which the GUI's loop runs; here the test runs it, woken
    // every tenth of a second to look at the time.
    const guint ticker = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const gint64 limit = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (changes == 0 && g_get_monotonic_time() < limit)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(ticker);
    Platform::WatchApplicationChanges(nullptr);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(std::vector<std::string>{kLater},
              IDs(Platform::ApplicationsForMimeTypeInRoles(type, Platform::kRolesEditor)));
    EXPECT_EQ(kLater, IDOf(Platform::DefaultApplicationForMimeTypeInRoles(type, Platform::kRolesEditor)));
}

TEST_F(ApplicationsForTypesTest, AcceptanceByRole) {
    const struct {
        const char* id;
        const char* mimeType;
        Platform::RolesMask roles;
        bool accepts;
    } cases[] = {
        {kViewer, "image/png", Platform::kRolesViewer, true},
        {kViewer, "image/png", Platform::kRolesEditor, false},
        {kViewer, "image/png", Platform::kRolesAll, true},
        {kPainter, "image/png", Platform::kRolesEditor, true},
        {kPainter, "image/jpeg", Platform::kRolesEditor, true},
        {kPainter, "text/plain", Platform::kRolesAll, false},
        // Declared, but removed by mimeapps.list: neither viewer nor editor.
        {kRefused, "image/png", Platform::kRolesViewer, false},
        {kRefused, "image/png", Platform::kRolesEditor, false},
        {kWriter, "text/plain", Platform::kRolesEditor, true},
        {kWriter, "text/x-csrc", Platform::kRolesEditor, true},
        {kWriter, "image/png", Platform::kRolesAll, false},
        // Given the type only by an added association: a viewer, not an editor, for all its category.
        {kAssociated, "text/plain", Platform::kRolesViewer, true},
        {kAssociated, "text/plain", Platform::kRolesEditor, false},
        {kWriter, "text/plain", 8 /* shell */, false},
        {"missing.desktop", "image/png", Platform::kRolesAll, false},
        {"", "text/plain", Platform::kRolesAll, false},
        {kWriter, "", Platform::kRolesAll, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.id) + " " + test.mimeType + " " + std::to_string(test.roles));
        EXPECT_EQ(test.accepts, Platform::ApplicationAcceptsMimeType(test.id, test.mimeType, test.roles));
        if (test.roles == Platform::kRolesViewer) {
            EXPECT_EQ(test.accepts, Platform::ApplicationOpensMimeType(test.id, test.mimeType));
        }
        if (test.roles == Platform::kRolesEditor) {
            EXPECT_EQ(test.accepts, Platform::ApplicationEditsMimeType(test.id, test.mimeType));
        }
    }
}

TEST_F(ApplicationsForTypesTest, DeclaredTypesAreTheEntrysOwn) {
    EXPECT_TRUE(Platform::ApplicationDeclaresMimeType(kRefused, "image/png"));
    EXPECT_TRUE(Platform::ApplicationDeclaresMimeType(kWriter, "text/x-csrc"));
    EXPECT_FALSE(Platform::ApplicationDeclaresMimeType(kWriter, "image/png"));
    EXPECT_FALSE(Platform::ApplicationDeclaresMimeType(kAssociated, "text/plain"));
    EXPECT_FALSE(Platform::ApplicationDeclaresMimeType("missing.desktop", "text/plain"));

    const boost::optional<Platform::DesktopApplication> painter = Platform::ApplicationForID(kPainter);
    ASSERT_TRUE(painter);
    EXPECT_EQ("Paint Shop", painter->name);
    EXPECT_EQ((std::vector<std::string>{"image/png", "image/jpeg"}), painter->mimeTypes);
    EXPECT_EQ((std::vector<std::string>{"Graphics", "RasterGraphics"}), painter->categories);
}

TEST_F(ApplicationsForTypesTest, LaunchingPassesEachPathAsOneArgument) {
    const std::vector<std::string> files{
        sRoot + "/a name with spaces, 'single' and \"double\" quotes.txt",
        sRoot + "/$(touch pwned) `touch pwned` ; & |.txt",
    };
    for (const std::string& file : files)
        TestSupport::WriteWholeFile(file, "x");

    pid_t process = 0;
    std::string message;
    ASSERT_EQ(noErr, Platform::LaunchApplication(kWriter, files, &process, &message)) << message;
    ASSERT_GT(process, 0);
    ASSERT_TRUE(WaitForProcessEnd(process, 20000));
    int status = 0;
    ASSERT_EQ(process, waitpid(process, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(files[0] + '\0' + files[1] + '\0', TestSupport::ReadWholeFile(sRecorded));
    EXPECT_NE(0, access((sRoot + "/pwned").c_str(), F_OK));
}

TEST_F(ApplicationsForTypesTest, LaunchingWhatCannotStartIsNotFound) {
    for (const char* id : {"missing.desktop", kBroken, ""}) {
        SCOPED_TRACE(id);
        pid_t process = -1;
        EXPECT_EQ(Platform::kApplicationNotFoundErr,
                  Platform::LaunchApplication(id, {sRoot + "/anything.txt"}, &process));
    }
}

// Web addresses go to the scheme's default application as one argument; other schemes never.
TEST_F(ApplicationsForTypesTest, OnlyWebAddressesOpenAndEachAsOneArgument) {
    for (const char* refused :
         {"ftp://example.org/", "file:///etc/passwd", "javascript:alert(1)", "", "https"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(paramErr, Platform::OpenWebAddress(refused));
    }
    const std::string url = "https://example.org/a%20page?q=$(touch%20pwned)&r=`x`";
    pid_t process = 0;
    std::string message;
    ASSERT_EQ(noErr, Platform::OpenWebAddress(url, &process, &message)) << message;
    ASSERT_GT(process, 0);
    ASSERT_TRUE(WaitForProcessEnd(process, 20000));
    int status = 0;
    ASSERT_EQ(process, waitpid(process, &status, 0));
    EXPECT_EQ(url + '\0', TestSupport::ReadWholeFile(sRecorded));
    EXPECT_NE(0, access((sRoot + "/pwned").c_str(), F_OK));
}

// The help's pages open in the browser, fragment and all, as one argument.
TEST_F(ApplicationsForTypesTest, APageOfTheHelpOpensInTheBrowser) {
    const std::string page = "file://" + sRoot + "/help/index.html#Windows:TransferWindow";
    pid_t process = 0;
    std::string message;
    ASSERT_EQ(noErr, Platform::OpenInWebBrowser(page, &process, &message)) << message;
    ASSERT_GT(process, 0);
    ASSERT_TRUE(WaitForProcessEnd(process, 20000));
    int status = 0;
    ASSERT_EQ(process, waitpid(process, &status, 0));
    EXPECT_EQ(page + '\0', TestSupport::ReadWholeFile(sRecorded));
}

} // namespace
