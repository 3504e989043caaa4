#include "Application/TransferWindows/NearestShortcut.h"

#include <cstring>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Utilities/Preferences.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

struct Target {
    const char* name;
    const IProtocol& protocol;
    const char* host;
    UInt16 port;
    const char* user;
    const char* path;
    // FTPS: the protection of its TLS.
    SecurityOptions::ProtectionType protection = SecurityOptions::prot_Private;
};

ShortcutPtr MakeShortcut(const Target& t, const std::string& id) {
    SecurityOptionsOptionalPtr options;
    if (t.protocol == IProtocol::FTPS)
        options = boost::make_shared<SecurityOptions>(SecurityOptions::auth_TLS, t.protection);
    const RemoteItemSpecPtr location =
        boost::make_shared<RemoteItemSpec>(t.protocol, t.host, t.port, t.user, boost::none, t.path, options);
    return boost::make_shared<Shortcut>(t.name,
                                        boost::make_shared<ItemAccessSpec>(location, SessionOptions()), id);
}

ShortcutCollectionPtr MakeCollection(const std::vector<Target>& targets) {
    auto collection = boost::make_shared<ShortcutCollection>("Shortcuts");
    for (const Target& t : targets)
        collection->Append(MakeShortcut(t, "ID-" + std::to_string(collection->Count())));
    return collection;
}

// A plain FTP window of user u at ftp.example.org, a Unix server, logged in at /home/u.
class NearestShortcutTest : public testing::Test {
protected:
    NearestShortcutTest() {
        std::strcpy(w.connection.hostname, "ftp.example.org");
        std::strcpy(w.connection.user, "u");
        std::strcpy(w.connection.password, "secret");
        std::strcpy(w.location.home_dir, "/home/u");
        w.connection.server_type = ServerType::Unix;
        w.quarn_state = IDLE;
    }
    ~NearestShortcutTest() override { SetDefaultShortcutsSource(DefaultShortcutsSource()); }

    // The window's working folder, as its title asks for it.
    RemoteItemSpecPtr At(const char* folder) {
        std::strcpy(w.location.work_dir, folder);
        w.location.work_dir_valid = 1;
        return Deprecated::OptionalItemAccessSpecForTransferWindowCurrentLocation(&w, true)->GetLocation();
    }
    static std::string NameOf(const ShortcutPtr& shortcut) { return shortcut ? shortcut->Name() : "(none)"; }

    TransferWindow w;
    ScopedPreference<bool> mShow{TransferWindowShowNearestShortcut, true};
};

const IProtocol& FTP = IProtocol::FTP;

TEST_F(NearestShortcutTest, TheDeepestFolderAtOrAboveOnTheSameAccountWins) {
    const ShortcutCollectionPtr shortcuts = MakeCollection({
        {"Pub", FTP, "ftp.example.org", 21, "u", "/pub/"},
        {"Pub again", FTP, "ftp.example.org", 21, "u", "/pub"}, // the same folder, later
        {"Linux", FTP, "ftp.example.org", 21, "u", "/pub/linux/"},
        {"Other user", FTP, "ftp.example.org", 21, "v", "/pub/linux/iso/"},
        {"User in capitals", FTP, "ftp.example.org", 21, "U", "/pub/linux/iso/"},
        {"Other port", FTP, "ftp.example.org", 2121, "u", "/pub/linux/iso/"},
        {"Other host", FTP, "ftp.example.com", 21, "u", "/pub/linux/iso/"},
        {"Host in capitals", FTP, "FTP.example.org", 21, "u", "/pub/linux/iso/"},
        {"Secure", IProtocol::FTPS, "ftp.example.org", 21, "u", "/pub/linux/iso/"},
        {"Linuxes", FTP, "ftp.example.org", 21, "u", "/pub/linuxes/"}, // a prefix, not a parent
        {"Docs", FTP, "ftp.example.org", 21, "u", "docs"},             // under the login folder
    });
    struct Case {
        const char* folder;
        const char* nearest;
        bool exact;
    };
    const Case cases[] = {
        {"/pub/linux/iso", "Linux", false},
        {"/pub/linux", "Linux", true},
        {"/pub/linux/", "Linux", true},
        {"/pub", "Pub", true}, // first among equals
        {"/pub/other/deeper", "Pub", false},
        {"/pub/linuxes/x", "Linuxes", false},
        {"/pub/linu", "Pub", false},
        {"/home/u/docs/a", "Docs", false},
        {"/home/u/docs", "Docs", true},
        {"/home/u", "(none)", false},
        {"/", "(none)", false},
        {"/etc", "(none)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        bool exact = false;
        EXPECT_EQ(NameOf(NearestShortcut(&w, shortcuts, At(c.folder), &exact)), c.nearest);
        EXPECT_EQ(exact, c.exact);
    }
}

TEST_F(NearestShortcutTest, ADeeperShortcutWinsWhereverItStandsInTheList) {
    for (bool deeperFirst : {true, false}) {
        SCOPED_TRACE(deeperFirst ? "deeper first" : "deeper last");
        const Target pubTarget{"Pub", FTP, "ftp.example.org", 21, "u", "/pub/"};
        const Target linuxTarget{"Linux", FTP, "ftp.example.org", 21, "u", "/pub/linux/"};
        const std::vector<Target> targets = deeperFirst ? std::vector<Target>{linuxTarget, pubTarget}
                                                        : std::vector<Target>{pubTarget, linuxTarget};
        bool exact = false;
        EXPECT_EQ(NameOf(NearestShortcut(&w, MakeCollection(targets), At("/pub/linux/iso"), &exact)),
                  "Linux");
        EXPECT_FALSE(exact);
        // exact is only ever set, never cleared.
        exact = true;
        EXPECT_EQ(NameOf(NearestShortcut(&w, MakeCollection(targets), At("/pub/linux/iso"), &exact)),
                  "Linux");
        EXPECT_TRUE(exact);
    }
}

TEST_F(NearestShortcutTest, NoneWhenThePreferenceIsOffOrThereIsNoList) {
    const ShortcutCollectionPtr shortcuts =
        MakeCollection({{"Pub", FTP, "ftp.example.org", 21, "u", "/pub/"}});
    bool exact = false;
    ASSERT_EQ(NameOf(NearestShortcut(&w, shortcuts, At("/pub"), &exact)), "Pub");
    ASSERT_TRUE(exact);

    ScopedPreference<bool> off(TransferWindowShowNearestShortcut, false);
    exact = false;
    EXPECT_FALSE(NearestShortcut(&w, shortcuts, At("/pub"), &exact));
    EXPECT_FALSE(exact);
    ScopedPreference<bool> on(TransferWindowShowNearestShortcut, true);
    EXPECT_FALSE(NearestShortcut(&w, ShortcutCollectionPtr(), At("/pub"), &exact));
    EXPECT_FALSE(NearestShortcut(&w, MakeCollection({}), At("/pub"), &exact));
    EXPECT_FALSE(exact);
    EXPECT_FALSE(NearestShortcut(&w, shortcuts, RemoteItemSpecPtr(), &exact));
}

TEST_F(NearestShortcutTest, SecureShortcutsMatchOnlyTheSameSecurity) {
    const ShortcutCollectionPtr shortcuts = MakeCollection({
        {"Clear data", IProtocol::FTPS, "ftp.example.org", 21, "u", "/pub/", SecurityOptions::prot_Clear},
        {"SFTP", IProtocol::SFTP, "ftp.example.org", 22, "u", "/pub/"},
    });
    // The FTPS shortcut's data is clear: a window whose data is protected is another account.
    struct Case {
        LegacyAuthMethod method;
        UInt16 port;
        bool dataProtected;
        const char* nearest;
    };
    const Case cases[] = {
        {LegacyAuthMethod::TLS, 21, false, "Clear data"}, {LegacyAuthMethod::TLS, 21, true, "(none)"},
        {LegacyAuthMethod::None, 21, false, "(none)"},    {LegacyAuthMethod::SSH, 22, false, "SFTP"},
        {LegacyAuthMethod::SSH, 21, false, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.method)) + " port " + std::to_string(c.port));
        w.connection.auth_code = SInt32(c.method);
        w.connection.port = c.port;
        w.connection.data_protected = c.dataProtected;
        EXPECT_EQ(NameOf(NearestShortcut(&w, shortcuts, At("/pub/x"), nullptr)), c.nearest);
    }
}

TEST_F(NearestShortcutTest, TheDefaultShortcutByIDThenByName) {
    EXPECT_FALSE(GetDefaultShortcut()); // no shortcuts window yet
    ScopedPreference<std::string> saved(DefaultShortcut, "ID-1");
    EXPECT_FALSE(GetDefaultShortcut());

    const ShortcutCollectionPtr shortcuts = MakeCollection({
        {"ID-1", FTP, "ftp.example.org", 21, "u", "/a/"}, // a name that looks like the ID
        {"Second", FTP, "ftp.example.org", 21, "u", "/b/"},
        {"Second", FTP, "ftp.example.org", 21, "u", "/c/"},
    });
    SetDefaultShortcutsSource([shortcuts] { return shortcuts; });
    struct Case {
        const char* stored;
        int expected; // -1: none
    };
    const Case cases[] = {
        {"ID-1", 1},   // the ID before any name
        {"ID-2", 2},   // the ID of the second "Second"
        {"Second", 1}, // an older setting: the first of that name
        {"Gone", -1},  {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        DefaultShortcut.Set(c.stored);
        const ShortcutPtr found = GetDefaultShortcut();
        if (c.expected < 0)
            EXPECT_FALSE(found);
        else
            EXPECT_EQ(found, shortcuts->Shortcuts()[size_t(c.expected)]);
    }

    SetDefaultShortcut(shortcuts->Shortcuts()[2]);
    EXPECT_EQ(DefaultShortcut.Get(), "ID-2");
    EXPECT_EQ(GetDefaultShortcut(), shortcuts->Shortcuts()[2]);
    SetDefaultShortcut(ShortcutPtr());
    EXPECT_EQ(DefaultShortcut.Get(), "");
    EXPECT_FALSE(GetDefaultShortcut());
    // ... unless a shortcut has an empty name.
    shortcuts->Shortcuts()[1]->SetName("");
    EXPECT_EQ(GetDefaultShortcut(), shortcuts->Shortcuts()[1]);
}

} // namespace
