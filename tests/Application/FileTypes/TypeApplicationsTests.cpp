/*
 * Checks which applications a type offers for viewing and editing, and in what order. The suite
 * writes a private set of desktop entries, a MIME cache, a default list and a bundle with
 * exclusion and inclusion tables, all before GIO is first used. Each test then starts from a reset
 * registry with the application rules installed, registers types of its own where needed, and
 * compares desktop identifiers. The same four applications serve all tests, so a change to one
 * entry or table can alter results in several of them.
 */
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/make_shared.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TypeApplications.h"
#include "Application/FileTypes/TypeSettings.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/LaunchServices.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

typedef AbstractType::Registry Registry;
typedef std::vector<std::string> Strings;

const char kViewer[] = "quarn-types-viewer.desktop";   // "aperture Viewer": default for image/png
const char kPainter[] = "quarn-types-painter.desktop"; // "Paint Shop": a Graphics editor of image/png
const char kWriter[] = "quarn-types-writer.desktop";   // "Plain Writer": the TextEditor of text/plain
const char kFolders[] = "quarn-types-folders.desktop"; // "Folder Keeper": opens folders

// Keeps the list's order, because the tests check the sorting too.
Strings Labels(const ApplicationList& list) {
    Strings labels;
    for (const auto& entry : list)
        labels.push_back(entry.first);
    return labels;
}

Strings IDs(const ApplicationList& list) {
    Strings ids;
    for (const auto& entry : list)
        ids.push_back(entry.second.GetBundleID());
    return ids;
}

// "(none)" is no desktop identifier, so a missing application shows up as a readable mismatch.
std::string IDOf(const boost::optional<Utilities::ApplicationRef>& application) {
    return application ? application->GetBundleID() : "(none)";
}

Utilities::ApplicationRef Application(const std::string& id) {
    boost::optional<Utilities::ApplicationRef> found =
        Utilities::LazyApplicationRef(0, id, boost::none).Resolve();
    // Throws when the entry is not found, so a faulty setup fails at once and is not mistaken for
    // a wrong answer from the registry.
    if (!found)
        throw std::runtime_error("no application " + id);
    return *found;
}

// What `gio mime TYPE` names as the default under the same environment; "" when it names none.
std::string GioDefault(const std::string& mimeType) {
    std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path("gio"), g_free);
    // The texts in parentheses equal no identifier. A machine without the tool fails the
    // comparison and shows why.
    if (!program)
        return "(no gio)";
    // The array must end with a null pointer. GLib declares the arguments as not const, hence the
    // casts.
    gchar* argv[] = {program.get(), const_cast<gchar*>("mime"), const_cast<gchar*>(mimeType.c_str()),
                     nullptr};
    gchar* output = nullptr;
    gint status = 0;
    // The program is given by its full path, so no search flag is needed. The null environment
    // lets the child inherit this process's XDG folders, without which it would report the
    // machine's own default.
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &output, nullptr,
                      &status, nullptr))
        return "(gio failed)";
    // The output is copied into a string and then freed, since GLib leaves it to the caller.
    const std::string text = output ? output : "";
    g_free(output);
    const std::string::size_type mark = text.find("Default application for ");
    if (mark == std::string::npos)
        return std::string();
    // The search starts at the mark and skips the two characters of ": ", so the result runs from
    // the identifier to the end of that line.
    const std::string::size_type start = text.find(": ", mark) + 2;
    return text.substr(start, text.find('\n', start) - start);
}

// A type of the system with its own tags, registered under a fixed identifier.
AbstractType MakeType(const std::string& identifier, const Strings& superTypes,
                      const boost::optional<Strings>& extensions,
                      const boost::optional<std::vector<FileType>>& fileTypes = boost::none) {
    std::vector<LazyType> supers;
    for (const std::string& superType : superTypes)
        supers.emplace_back(superType);
    // Returns what the registry gives back, so the tests work with the registered type. An absent
    // tag list stays absent and is not turned into an empty one.
    return Registry::Register(AbstractType(boost::make_shared<AbstractType::Impl>(
        kLevelSystem, false, identifier, supers, extensions, fileTypes, TypeEntrySettings())));
}

class TypeApplicationsTest : public testing::Test {
protected:
    // GIO reads the entries and associations once per process, at its first use, and the tables
    // are read once per run: the whole fixture is in place before any test asks.
    static void SetUpTestSuite() {
        sRoot = TestSupport::MakeTemporaryFolder("type-applications");
        // The system's entries and defaults stay out; its MIME database stays in.
        if (!MakeDesktopFolders(sRoot, sFolders))
            FAIL() << "no link to the MIME database";
        const std::string& data = sFolders.data;
        const std::string& config = sFolders.config;
        const std::string bundle = sRoot + "/bundle";
        // The parent folder comes first in the list, since mkdir does not create missing parents.
        for (const std::string& folder : {bundle, bundle + "/resources"})
            mkdir(folder.c_str(), 0700);
        // Adds the group header and the type line that the entries have in common; the caller
        // supplies the remaining keys. The categories matter, because Graphics and TextEditor are
        // what make an application an editor here.
        const auto entry = [&data](const char* id, const std::string& keys) {
            TestSupport::WriteWholeFile(data + "/applications/" + id,
                                        "[Desktop Entry]\nType=Application\n" + keys);
        };
        entry(kViewer, "Name=aperture Viewer\nExec=true %F\nMimeType=image/png;\nCategories=Utility;\n");
        entry(kPainter, "Name=Paint Shop\nExec=true %F\nMimeType=image/png;\nCategories=Graphics;\n");
        entry(kWriter,
              "Name=Plain Writer\nExec=true %F\nMimeType=text/plain;\nCategories=Utility;TextEditor;\n");
        entry(kFolders, "Name=Folder Keeper\nExec=true %F\nMimeType=inode/directory;\nCategories=Utility;\n");
        // The painter stands before the viewer for image/png. The default named in mimeapps.list
        // is the viewer, so a result taken from the order in this cache can be told from the real
        // default.
        TestSupport::WriteWholeFile(data + "/applications/mimeinfo.cache",
                                    std::string("[MIME Cache]\nimage/png=") + kPainter + ";" + kViewer +
                                        ";\ntext/plain=" + kWriter + ";\ninode/directory=" + kFolders +
                                        ";\n");
        TestSupport::WriteWholeFile(config + "/mimeapps.list",
                                    std::string("[Default Applications]\nimage/png=") + kViewer + ";\n");

        // The tables: the painter is no viewer of "org.example.picture" but stays its editor; the
        // writer is added as its editor, and the viewer again as its viewer.
        TestSupport::WriteWholeFile(
            bundle + "/resources/Info.plist",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>"
                        "<key>com.ostrel.Quarn.ExcludedApplications</key><dict>"
                        "<key>kLSRolesViewer</key><dict><key>org.example.picture</key><array><string>") +
                kPainter +
                "</string></array><key>org.example.odd</key><string>not an array</string></dict>"
                "</dict><key>com.ostrel.Quarn.IncludedApplications</key><dict>"
                "<key>kLSRolesViewer</key><dict><key>org.example.picture</key><array><string>" +
                kViewer +
                "</string><string>no-such-application.desktop</string></array></dict>"
                "<key>kLSRolesEditor</key><dict><key>org.example.picture</key><array><string>" +
                kWriter + "</string></array></dict></dict></dict></plist>\n");
        // Kept so that the end of the suite can put back the bundle that was in use.
        sPreviousBundle = Platform::Bundle::Main();
        Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(bundle));
    }
    static void TearDownTestSuite() {
        Platform::Bundle::SetMain(sPreviousBundle);
        // Ends the changed environment here, at a known moment, and not at the destruction of
        // static objects.
        sFolders.environment.reset();
    }

    void SetUp() override {
        // GLib remembers the folder from its first use in the process, so a folder asked for
        // earlier would leave these entries unseen.
        ASSERT_EQ(sRoot + "/data", g_get_user_data_dir()) << "run each test in a process of its own (ctest)";
        // The rules are installed after the reset, so that they act on a registry without types
        // from other tests.
        ResetTypeRegistry();
        InstallTypeApplicationRules();
    }
    void TearDown() override {
        // Empty rules and a reload leave later tests neither the rules nor lists worked out with
        // them.
        SetTypeApplicationRules(TypeApplicationRules());
        Registry::Reload();
    }

    // Static because the whole suite shares one set of files, in step with what GIO reads once per
    // process.
    static std::string sRoot;
    static DesktopFolders sFolders;
    static std::shared_ptr<const Platform::Bundle> sPreviousBundle;
};
std::string TypeApplicationsTest::sRoot;
DesktopFolders TypeApplicationsTest::sFolders;
std::shared_ptr<const Platform::Bundle> TypeApplicationsTest::sPreviousBundle;

TEST_F(TypeApplicationsTest, OpenWithListOfAFileTypeHoldsItsHandlersSortedIgnoringCase) {
    // The fallback public.data matters only for names that nothing declares; "photo.png" finds the
    // PNG type.
    const AbstractType photo = AbstractType::ForFileName("photo.png", LazyType("public.data"));
    const ApplicationList applications = photo.GetApplications();
    // Byte order would put "Paint Shop" before "aperture Viewer".
    EXPECT_EQ((Strings{"aperture Viewer", "Paint Shop"}), Labels(applications));
    EXPECT_EQ((Strings{kViewer, kPainter}), IDs(applications));
    // The level tells that the list came from the installed applications and not from a setting or
    // a super type.
    EXPECT_EQ(kLevelLaunchServices, photo.GetImpl().mApplications.mLevel);
    EXPECT_EQ(Strings{kPainter}, IDs(photo.GetEditors())) << "the viewer has no editing category";
}

TEST_F(TypeApplicationsTest, DefaultApplicationIsTheOneGioNames) {
    const AbstractType photo = AbstractType::ForFileName("photo.png", LazyType("public.data"));
    // Checked first by itself: if the tool were missing, this fails with its message before the
    // comparison with the registry.
    EXPECT_EQ(kViewer, GioDefault("image/png"));
    EXPECT_EQ(GioDefault("image/png"), IDOf(photo.GetApplication()));
    EXPECT_EQ(kLevelLaunchServices, photo.GetImpl().mApplication.mLevel);
    // Only the editor role: the default is no editor, so the first editor.
    EXPECT_EQ(kPainter, IDOf(photo.GetEditor()));
}

TEST_F(TypeApplicationsTest, EditorOfATextFileIsTheTextHandler) {
    const AbstractType notes = AbstractType::ForFileName("notes.txt", LazyType("public.data"));
    // The writer is the one handler of text/plain and has the TextEditor category, so it is
    // default, first editor and whole editor list at once.
    EXPECT_EQ(kWriter, IDOf(notes.GetEditor()));
    EXPECT_EQ(Strings{kWriter}, IDs(notes.GetEditors()));
    EXPECT_EQ(kWriter, IDOf(notes.GetApplication()));
}

TEST_F(TypeApplicationsTest, TypeWithoutCodesOrExtensionsGetsNothingFromThisLayer) {
    const AbstractType bare = MakeType("org.example.bare", {"public.data"}, boost::none);
    EXPECT_TRUE(bare.GetApplications().empty());
    EXPECT_TRUE(bare.GetEditors().empty());
    EXPECT_FALSE(bare.GetApplication());
    EXPECT_FALSE(bare.GetEditor());
    // Read after the requests above, so the value shows that they found nothing, not that nobody
    // had asked yet.
    EXPECT_EQ(kLevelNone, bare.GetImpl().mApplications.mLevel);
}

TEST_F(TypeApplicationsTest, TablesExcludeAndIncludeByRole) {
    // Through "png" the type has the painter and the viewer as handlers. As viewers, the painter
    // is excluded and the viewer, added again, is merged. As editors, the painter stays and the
    // writer is added.
    const AbstractType picture = MakeType("org.example.picture", {"public.data"}, Strings{"png"});
    // The painter is left out of the viewers only; the included viewer is there once.
    EXPECT_EQ(Strings{kViewer}, IDs(picture.GetApplications()));
    EXPECT_EQ((Strings{kPainter, kWriter}), IDs(picture.GetEditors()));

    // The table functions are called directly here, on a plain vector where repeats are not
    // merged.
    const std::vector<Utilities::ApplicationRef> both{Application(kPainter), Application(kViewer)};
    EXPECT_EQ(1u, Registry::RemoveExcludedApplications(both, "org.example.picture", kViewerRole).size());
    EXPECT_EQ(2u, Registry::RemoveExcludedApplications(both, "org.example.picture", kEditorRole).size());
    // The table holds a string instead of an array for "org.example.odd"; such an entry excludes
    // nothing.
    EXPECT_EQ(2u, Registry::RemoveExcludedApplications(both, "org.example.odd", kViewerRole).size());
    // Appended even when listed; an id that names no application adds nothing.
    EXPECT_EQ(3u, Registry::AddIncludedApplications(both, "org.example.picture", kViewerRole).size());
    EXPECT_EQ(2u, Registry::AddIncludedApplications(both, "org.example.other", kViewerRole).size());
}

TEST_F(TypeApplicationsTest, TablesLeaveTheDefaultAndFirstEditorInPlace) {
    // The tables change the lists. The single default and the single editor are found separately:
    // the included writer does not push the painter aside.
    const AbstractType picture = MakeType("org.example.picture", {"public.data"}, Strings{"png"});
    // The default (the viewer) is not excluded; the painter, first editor, stays the editor.
    EXPECT_EQ(kViewer, IDOf(picture.GetApplication()));
    EXPECT_EQ(kPainter, IDOf(picture.GetEditor()));
}

TEST_F(TypeApplicationsTest, InheritedListsAreFilteredForTheAskingType) {
    MakeType("org.example.png-family", {"public.data"}, Strings{"png"});
    // This type has no extensions of its own and gets its list from its super type. The exclusion
    // is looked up under its own identifier, so the painter disappears here while the super type
    // keeps both.
    const AbstractType picture = MakeType("org.example.picture", {"org.example.png-family"}, boost::none);
    EXPECT_EQ((Strings{kViewer, kPainter}), IDs(AbstractType("org.example.png-family").GetApplications()));
    EXPECT_EQ(Strings{kViewer}, IDs(picture.GetApplications()));
}

TEST_F(TypeApplicationsTest, MakeApplicationListKeepsOneEntryPerApplication) {
    const std::vector<Utilities::ApplicationRef> applications{Application(kPainter), Application(kViewer),
                                                              Application(kPainter), Application(kWriter)};
    // Four references, with the painter twice, give three entries, and they come back sorted by
    // name instead of in the order given.
    const ApplicationList list = Registry::MakeApplicationList(applications);
    EXPECT_EQ((Strings{"aperture Viewer", "Paint Shop", "Plain Writer"}), Labels(list));
    EXPECT_TRUE(Registry::MakeApplicationList({}).empty());
}

TEST_F(TypeApplicationsTest, AcceptanceByRoleFolderAndTags) {
    struct Case {
        const char* application;
        // An application must fit the role as well as the tags: the viewer handles "png" but is
        // refused as an editor.
        UInt32 roles;
        bool folder;
        boost::optional<std::vector<FileType>> codes;
        // One matching extension is enough, as the painter with "txt" and "png" shows. A file type
        // with neither extensions nor codes is accepted by nobody, even for all roles.
        boost::optional<Strings> extensions;
        bool accepted;
    } const cases[] = {
        {kViewer, Platform::kRolesViewer, false, boost::none, Strings{"png"}, true},
        {kViewer, Platform::kRolesEditor, false, boost::none, Strings{"png"}, false},
        {kPainter, Platform::kRolesEditor, false, boost::none, Strings{"txt", "png"}, true},
        {kWriter, Platform::kRolesViewer, false, boost::none, Strings{"png"}, false},
        {kWriter, Platform::kRolesAll, false, boost::none, boost::none, false},
        // A folder type: any folder, whatever its extension; the codes are not consulted.
        {kFolders, Platform::kRolesViewer, true, std::vector<FileType>{0x54455854 /* 'TEXT' */},
         Strings{"bundle"}, true},
        {kFolders, Platform::kRolesViewer, false, boost::none, Strings{"bundle"}, false},
        {kWriter, Platform::kRolesViewer, true, std::vector<FileType>{0x54455854}, boost::none, false},
    };
    // Calls the acceptance test itself, without a registered type, so that each condition can be
    // varied alone.
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, Registry::ApplicationAcceptsType(Application(c.application), c.roles, c.folder,
                                                               c.codes, c.extensions))
            << c.application << " roles " << c.roles << (c.folder ? " folder" : " file");
    }
}

TEST_F(TypeApplicationsTest, FolderTypeOpensWithFolderHandler) {
    const AbstractType folder = MakeType("org.example.package", {"public.directory"}, Strings{"pkgx"});
    // Launch Services is asked about a file of that name; the folder handler does not open it.
    EXPECT_FALSE(folder.GetApplication());
    // The same application does accept the type when the question says that it is a folder, so the
    // missing default above comes from how the question is put.
    EXPECT_TRUE(Registry::ApplicationAcceptsType(Application(kFolders), Platform::kRolesViewer, true,
                                                 boost::none, Strings{"pkgx"}));
}

TEST_F(TypeApplicationsTest, GenericListsOfDataComeFromTheSampleTypes) {
    // The two sample types are registered before public.data is asked, because its generic list is
    // put together from them.
    MakeType("public.png", {"public.data"}, Strings{"png"});
    MakeType("public.plain-text", {"public.data"}, Strings{"txt"});
    // Gives public.data a shipped definition with no applications of its own, so that whatever it
    // lists must come from the samples.
    Registry::SetLayerLoader(Registry::kShippedLayer, [](AbstractType::TypeMap& map) {
        map.emplace("public.data", AbstractType(boost::make_shared<AbstractType::Impl>(
                                       kLevelShipped, "public.data", TypeEntrySettings())));
    });
    const AbstractType data("public.data");
    // The image type adds its default, the viewer, and not its other handler, the painter; the
    // text type adds the writer. For editors, below, the image type adds the painter instead.
    EXPECT_EQ((Strings{kViewer, kWriter}), IDs(data.GetApplications()));
    EXPECT_EQ(kLevelShipped, data.GetImpl().mApplications.mLevel);
    EXPECT_EQ((Strings{kPainter, kWriter}), IDs(data.GetEditors()));
}

TEST_F(TypeApplicationsTest, SampleTypeLoadingDataGetsNoGenericList) {
    MakeType("public.png", {"public.data"}, Strings{"png"});
    // Has no extension or code, so its own question finds no handlers and goes on to public.data.
    const AbstractType gif = MakeType("com.compuserve.gif", {"public.data"}, boost::none);
    Registry::SetLayerLoader(Registry::kShippedLayer, [](AbstractType::TypeMap& map) {
        map.emplace("public.data", AbstractType(boost::make_shared<AbstractType::Impl>(
                                       kLevelShipped, "public.data", TypeEntrySettings())));
    });
    // The request starts at a sample type and reaches public.data from there, so no generic list
    // is built, although public.png has handlers. Asking public.data first, as in the test before,
    // gives the list.
    EXPECT_TRUE(gif.GetApplications().empty());
    // The group is loaded now: none until the registry reloads.
    EXPECT_TRUE(AbstractType("public.data").GetApplications().empty());
}

} // namespace
