/*
 * Checks how a transfer window record is turned into access specs for its server, its current or
 * listed folder, and an item in it. The fixture fills the record directly with a host, a login and
 * folders, and the tests then vary the server type, the state and the validity flags. Paths come
 * out either absolute or relative to the login folder, with a trailing "/" that depends on the
 * server type. Where the record has no folder to give, the optional forms return nothing and the
 * plain forms throw std::logic_error.
 */
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/Items/RemoteItemInfo.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/IProtocol.h"
#include "Utilities/ServerTypes.h"

namespace {

// A record connected to a server of the type, logged in at /home/u and working in /home/u/pub.
class TransferWindowAccessSpecsTest : public testing::Test {
protected:
    // Sets the connection, both folders and the IDLE state afresh, so one record can serve several
    // cases. The listing fields are left as they are, so tests that need them set them after this
    // call.
    void Connect(ServerType serverType) {
        std::strcpy(w.connection.hostname, "ftp.example.org");
        std::strcpy(w.connection.user, "u");
        std::strcpy(w.connection.password, "pw");
        w.connection.server_type = serverType;
        std::strcpy(w.location.home_dir, "/home/u");
        std::strcpy(w.location.work_dir, "/home/u/pub");
        w.location.work_dir_valid = 1;
        w.quarn_state = IDLE;
    }
    static std::string Path(const ItemAccessSpecPtr& spec) { return spec->GetLocation()->GetPath(); }

    TransferWindow w;
};

TEST_F(TransferWindowAccessSpecsTest, TheServerCarriesTheRecordsLoginAndSecurity) {
    Connect(ServerType::Unix);
    // The security method in the record selects the protocol: with TLS the spec names FTPS, while
    // the port is still 21.
    w.connection.auth_code = SInt32(LegacyAuthMethod::TLS);
    auto spec =
        Deprecated::ItemAccessSpecForTransferWindowServer(&w, RemoteItemSpec::kIncludePassword, false);
    RemoteItemSpecPtr location = spec->GetLocation();
    EXPECT_EQ(&location->GetProtocol(), &IProtocol::FTPS);
    EXPECT_EQ(location->GetHost(), "ftp.example.org");
    EXPECT_EQ(location->GetPort(), 21);
    EXPECT_EQ(location->GetUser(), "u");
    EXPECT_EQ(location->GetPassword(), boost::optional<std::string>("pw"));
    // The server's spec names no folder, although the record has a valid working folder.
    EXPECT_EQ(location->GetPath(), "");
    EXPECT_TRUE(bool(location->GetInfo()->IsFolder()));
    EXPECT_EQ(spec->GetOptions().GetRetries(), 0);

    EXPECT_FALSE(Deprecated::ItemAccessSpecForTransferWindowServer(&w, RemoteItemSpec::kOmitPassword, false)
                     ->GetLocation()
                     ->GetPassword());
    // An empty password in the record counts as none, even when the caller asks for it to be
    // included.
    w.connection.password[0] = 0;
    EXPECT_FALSE(
        Deprecated::ItemAccessSpecForTransferWindowServer(&w, RemoteItemSpec::kIncludePassword, false)
            ->GetLocation()
            ->GetPassword());
}

TEST_F(TransferWindowAccessSpecsTest, FolderPathsByServerType) {
    struct Case {
        ServerType type;
        bool absolute;
        const char* current; // the working folder
        const char* item;    // the folder docs of the listed folder
    };
    // Relative to "/home/u", the folder "/home/u/pub" becomes "pub/" on Unix. For MVS the same
    // request returns the whole path, since it cannot be taken apart at "/".
    const Case cases[] = {
        {ServerType::Unix, false, "pub/", "pub/docs/"},
        {ServerType::Unix, true, "/home/u/pub/", "/home/u/pub/docs/"},
        {ServerType::MVS, false, "/home/u/pub", "/home/u/pub/docs"}, // opaque paths, no "/"
        {ServerType::PSOS, true, "/home/u/pub", "/home/u/pub/docs"}, // no trailing "/"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(SInt32(c.type)) + (c.absolute ? " absolute" : " relative"));
        Connect(c.type);
        // The listed folder is made the same as the working folder, so one expected item path
        // serves both item functions below.
        std::strcpy(w.location.list_dir, "/home/u/pub");
        w.location.file_list_valid = 1;
        EXPECT_EQ(Path(Deprecated::ItemAccessSpecForTransferWindowCurrentLocation(&w, c.absolute)),
                  c.current);
        EXPECT_EQ(Path(Deprecated::ItemAccessSpecForTransferWindowItem(&w, "docs", true, c.absolute)),
                  c.item);

        // The current item is not passed in: its name and kind come from the record's running
        // command.
        std::strcpy(w.command.cur_name.name, "docs");
        w.command.cur_name.code = kCodedFolder;
        EXPECT_EQ(Path(Deprecated::ItemAccessSpecForCurrentTransferWindowItem(&w, c.absolute)), c.item);
    }
    // On VMS no "/" is appended.
    Connect(ServerType::VMS);
    std::strcpy(w.location.work_dir, "DISK:[U.PUB]");
    EXPECT_EQ(Path(Deprecated::ItemAccessSpecForTransferWindowCurrentLocation(&w, true)), "DISK:[U.PUB]");
}

// The trailing "/" of folder paths by server type, and where it differs from the server's own
// "/"-path rule: pSOS (17) takes "/" paths but gets no trailing one, OS/400 (19) and the types
// beyond it take no "/" paths but get one.
TEST(FolderPathGetsSlash, ByServerType) {
    // Covers codes 0 to 20; the five refused ones are the only ones without a trailing slash.
    for (SInt32 code = 0; code <= 20; ++code) {
        const bool refused = code == 2 || code == 4 || code == 5 || code == 15 || code == 17;
        EXPECT_EQ(folder_path_gets_slash(ServerType(code)), !refused) << code;
    }
    EXPECT_TRUE(ServerTypeInfoFor(ServerType(17)).slashPaths);
    EXPECT_FALSE(folder_path_gets_slash(ServerType(17)));
    EXPECT_FALSE(ServerTypeInfoFor(ServerType(19)).slashPaths);
    EXPECT_TRUE(folder_path_gets_slash(ServerType(19)));
    // Codes outside the known range get the slash too, so the rule has to accept any number.
    EXPECT_TRUE(folder_path_gets_slash(ServerType(-1)));
    EXPECT_TRUE(folder_path_gets_slash(ServerType(300)));
}

// A selected folder's access spec follows the rule: "docs/" on Unix (3 and 16 alike), "docs" on
// pSOS although its paths use "/".
TEST_F(TransferWindowAccessSpecsTest, ASelectedFolderFollowsTheSlashRule) {
    CodedFFname docs;
    std::strcpy(docs.name, "docs");
    docs.code = kCodedFolder;
    // The first pair spells out its type because the list's element type is deduced from it; the
    // others follow it.
    for (const auto& [type, path] : {std::pair<SInt32, const char*>{1, "/home/u/pub/docs/"},
                                     {3, "/home/u/pub/docs/"},
                                     {16, "/home/u/pub/docs/"},
                                     {17, "/home/u/pub/docs"}}) {
        SCOPED_TRACE(type);
        Connect(ServerType(type));
        std::strcpy(w.location.list_dir, "/home/u/pub");
        w.location.file_list_valid = 1;
        CodedFFnameList list;
        list.Append(docs);
        // The list used here is a local variable. The record's own list is set aside and put back
        // right after the call, so the record never keeps a pointer to a list that is gone.
        CodedFFnameList* saved = w.location.file_list;
        w.location.file_list = &list;
        // Row 0 is the only entry, and true asks for an absolute path.
        const ItemAccessSpecPtr spec = Deprecated::ItemAccessSpecForSelectedTransferWindowItem(&w, {0}, true);
        w.location.file_list = saved;
        EXPECT_EQ(Path(spec), path);
    }
}

// Decides which folder a window counts as listing. A shown listing, or one being refreshed, gives
// list_dir; a first listing still being fetched gives the working folder; otherwise there is none.
TEST_F(TransferWindowAccessSpecsTest, TheListedFolder) {
    struct Case {
        const char* name;
        bool listValid;
        bool listWasValid;
        SInt16 state;
        bool workDirValid;
        const char* path; // null: the window lists no folder
    };
    // The two folders differ, "/home/u/list" and "/home/u/pub", so the expected path tells which
    // of them was used. The second and third rows are both in GETTING_LIST and differ only in
    // whether an earlier listing was valid.
    const Case cases[] = {
        {"a listing is shown", true, false, IDLE, true, "/home/u/list/"},
        {"a listing is being refreshed", false, true, GETTING_LIST, true, "/home/u/list/"},
        {"the first listing is being fetched", false, false, GETTING_LIST, true, "/home/u/pub/"},
        {"no listing, idle", false, false, IDLE, true, nullptr},
        {"no listing, no working folder", false, false, GETTING_LIST, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(ServerType::Unix);
        std::strcpy(w.location.list_dir, "/home/u/list");
        w.location.file_list_valid = c.listValid;
        w.location.file_list_was_valid = c.listWasValid;
        // Has to follow Connect, which sets the state to IDLE and marks the working folder as
        // valid.
        w.quarn_state = QuarnState(c.state);
        w.location.work_dir_valid = c.workDirValid;
        auto optional = Deprecated::OptionalItemAccessSpecForTransferWindowLocation(&w, true);
        if (c.path) {
            ASSERT_TRUE(optional);
            EXPECT_EQ(Path(optional), c.path);
            EXPECT_EQ(optional->GetLocation()->GetPassword(), boost::optional<std::string>("pw"));
        } else {
            EXPECT_FALSE(optional);
            // The plain form has no way to say that there is no folder, so it throws in the cases
            // where the optional form is empty.
            EXPECT_THROW(Deprecated::ItemAccessSpecForTransferWindowLocation(
                             &w, RemoteItemSpec::kIncludePassword, true),
                         std::logic_error);
        }
    }
    // Without a working folder there is no current location either.
    w.location.work_dir_valid = 0;
    EXPECT_FALSE(Deprecated::OptionalItemAccessSpecForTransferWindowCurrentLocation(&w, false));
    EXPECT_THROW(Deprecated::ItemAccessSpecForTransferWindowCurrentLocation(&w, false), std::logic_error);
    // The current item lies in the current folder, so it too cannot be named without a working
    // folder.
    EXPECT_THROW(Deprecated::ItemAccessSpecForCurrentTransferWindowItem(&w, false), std::logic_error);
}

} // namespace
