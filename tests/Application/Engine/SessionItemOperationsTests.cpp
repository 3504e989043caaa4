// The single-item commands of a logged-in window through do_command as the windows give them,
// against the tests' own vsftpd and sshd: changing folders (into one, up, into one given from the
// login folder), creating and removing folders, deleting files, renaming and moving (pairs naming
// one path skipped), setting permissions, raw commands and what the transcript shows of them, the
// first failing delete ending the command, names with line ends refused whatever the protocol, and
// typed names with a "/" refused before they could name a path.
// The search runs against a scripted object, as the test servers have no SITE INDEX.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <strings.h>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/SendFTPCommands.h"
#include "Application/Shortcuts/CurlRecord.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/FolderHistory.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

CodedFFnameList Names(const std::vector<std::string>& names, UInt32 permissions = 0) {
    CodedFFnameList list;
    for (const std::string& name : names) {
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
        item.permissions = permissions;
        list.Append(item);
    }
    return list;
}

std::string Transcript() {
    return GetTranscriptWindow().Text();
}

class SessionItemOperations : public ServerSessionTestBase {
protected:
    // The server of the case serving a fresh folder, or none with the reason printed.
    std::unique_ptr<Server> Start(Kind kind) {
        auto server = std::make_unique<Server>(Serving(kind));
        if (!Runs(*server, kind))
            return nullptr;
        Serve(*server);
        return server;
    }
    // The body for vsftpd and sshd, each as Start gives it, the kinds that cannot run here passed
    // over.
    template <class Body> void ForEachKind(const Body& body) {
        ForEachServer(
            {Kind::Vsftpd, Kind::SFTP}, [this](Kind kind) { return Serving(kind); },
            [&](Kind kind, const Server& server) {
                Serve(server);
                body(kind, server);
            });
    }
    Server Serving(Kind kind) {
        mRoot = TestSupport::MakeTemporaryFolder("items-root");
        return Server(kind, mRoot);
    }
    // The folder the running server serves is mServed; an SSH server's connections run its ssh.
    void Serve(const Server& server) { mServed = ServedFolder(server, mRoot); }
    // A window connected to the server and listing its login folder.
    TransferWindow* Connected(const Server& server, int index) {
        TransferWindow* w = NewWindow(index, server.AuthCode());
        if (Command(CMD_REFRESH, w, server.Location()) != noErr || !RunUntilIdle(w))
            ADD_FAILURE() << "no connection: " << quarn_state_name(w->quarn_state);
        return w;
    }
    // The folder at path (relative to the login folder; "" is the login folder itself).
    static RemoteItemSpecPtr At(const Server& server, const std::string& path) {
        const RemoteItemSpecPtr login = server.Location();
        return boost::make_shared<RemoteItemSpec>(login->GetProtocol(), login->GetHost(), login->GetPort(),
                                                  login->GetUser(), login->GetPassword(), path,
                                                  login->GetSecurityOptions());
    }
    // The command on items of the folder at path, run to its end: the window idle, connected or not.
    void Run(int cmd, TransferWindow* w, const Server& server, const std::string& path,
             const CodedFFnameList& names, UInt64 flags = 0) {
        CodedFFnameList copy = names;
        ASSERT_EQ(Command(cmd, w, At(server, path), &copy, flags), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    }
    // The single deletes, which no command starts yet, entered with the items as a command leaves
    // them: the first in cur_name, the others in request.names.
    void Delete(TransferWindow* w, short state, const std::vector<std::string>& names) {
        *w->command.request.names = Names(names);
        w->command.request.names->Remove(1, &w->command.cur_name);
        set_quarn_state(w, QuarnState(state));
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    }
    bool RunUntilDone(TransferWindow* w) {
        return RunUntil([w] {
            return (w->quarn_state == IDLE || w->quarn_state == IDLE_DISC) && !w->command.request.cmd;
        });
    }
    // The window's listing entry of that name.
    static bool Listed(TransferWindow* w, const std::string& name, CodedFFname* entry = nullptr) {
        const int index = w->location.file_list ? w->location.file_list->Find(name.c_str(), true) : -1;
        if (index > 0 && entry)
            w->location.file_list->Get(index, entry);
        return index > 0;
    }
    bool Exists(const std::string& name) const {
        struct stat st = {};
        return lstat((mServed + "/" + name).c_str(), &st) == 0;
    }
    void MakeFolder(const std::string& name) const {
        ASSERT_EQ(mkdir((mServed + "/" + name).c_str(), 0755), 0);
    }
    void MakeFile(const std::string& name) const { TestSupport::WriteWholeFile(mServed + "/" + name, name); }
    std::vector<std::string> Errors() const { return mInterface->Texts("error"); }

    std::string mRoot;   // the folder the server was made for
    std::string mServed; // the folder the server serves
};

TEST_F(SessionItemOperations, FoldersChangeInUpAndFromTheLoginFolder) {
    int index = 150;
    ForEachKind([&](Kind, const Server& server) {
        // No "b" inside "a": "b" is found only from the login folder.
        MakeFolder("a");
        MakeFolder("b");
        MakeFile("a/in-a");
        MakeFile("b/in-b");
        TransferWindow* w = Connected(server, index++);
        const std::string home = w->location.home_dir;
        const ServerType type = GetServerType(w);

        Run(CMD_OPEN_FOLDER, w, server, "", Names({"a"}));
        EXPECT_EQ(std::string(w->location.work_dir), JoinRemotePath(home, "a", type));
        EXPECT_TRUE(Listed(w, "in-a"));

        Run(CMD_PARENT, w, server, "a/", CodedFFnameList());
        EXPECT_EQ(std::string(w->location.work_dir), home);
        EXPECT_TRUE(Listed(w, "a"));
        // Up from "a": its row is selected, and the back history holds the folders newest first.
        const std::set<int> selected = w->mAnnex->controller->SelectedCodedNameIndexes();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(w->location.file_list->ItemAt(*selected.begin() + 1)->name(), "a");
        EXPECT_EQ(*BackHistory(w), (FolderHistory{home, JoinRemotePath(home, "a", type), home}));

        Run(CMD_OPEN_FOLDER, w, server, "", Names({"a"}));
        Run(CMD_REFRESH, w, server, "b/", CodedFFnameList());
        EXPECT_EQ(std::string(w->location.work_dir), JoinRemotePath(home, "b", type));
        EXPECT_TRUE(Listed(w, "in-b"));
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    });
}

TEST_F(SessionItemOperations, FoldersAreCreatedAndRemovedAndFilesDeleted) {
    int index = 152;
    ForEachKind([&](Kind, const Server& server) {
        MakeFolder("nested");
        MakeFile("doomed.txt");
        MakeFile("kept.txt");
        TransferWindow* w = Connected(server, index++);

        // A folder that a path puts elsewhere shows with that folder's next listing, not here.
        const struct {
            const char* name;
            const char* made;
            bool listed;
        } folders[] = {{"new folder", "new folder", true},
                       {"nested/../beside", "beside", false},
                       {"nested/deeper", "nested/deeper", false}};
        for (const auto& folder : folders) {
            SCOPED_TRACE(folder.name);
            Run(CMD_MAKE_FOLDER, w, server, "", Names({folder.name}));
            struct stat st = {};
            ASSERT_EQ(stat((mServed + "/" + folder.made).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            CodedFFname entry;
            EXPECT_EQ(Listed(w, folder.made, &entry), folder.listed);
            if (folder.listed) {
                EXPECT_EQ(entry.code, kCodedFolder);
                EXPECT_EQ(entry.size, -1);
            } else {
                EXPECT_FALSE(Listed(w, folder.name));
            }
        }

        Delete(w, DELETING_FILE, {"doomed.txt"});
        EXPECT_FALSE(Exists("doomed.txt"));
        EXPECT_FALSE(Listed(w, "doomed.txt"));
        EXPECT_TRUE(Exists("kept.txt"));
        EXPECT_TRUE(Listed(w, "kept.txt"));

        Delete(w, DELETING_DIR, {"new folder"});
        EXPECT_FALSE(Exists("new folder"));
        EXPECT_FALSE(Listed(w, "new folder"));
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_EQ(w->quarn_state, IDLE);
    });
}

TEST_F(SessionItemOperations, TheFirstFailingDeleteEndsTheCommandAndLeavesTheRest) {
    int index = 154;
    ForEachKind([&](Kind kind, const Server& server) {
        MakeFile("one");
        MakeFile("three");
        MakeFolder("d1");
        MakeFolder("full");
        MakeFile("full/inside");
        MakeFolder("d3");
        TransferWindow* w = Connected(server, index++);
        // A file that is not there, a folder that is not empty.
        const struct {
            short state;
            std::vector<std::string> names;
            const char* operation;
        } cases[] = {{DELETING_FILE, {"one", "missing", "three"}, "ftp_delete"},
                     {DELETING_DIR, {"d1", "full", "d3"}, "ftp_rmdir"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.operation);
            mInterface->errors.clear();
            const size_t before = Transcript().size();
            Delete(w, c.state, c.names);
            EXPECT_FALSE(Exists(c.names[0]));
            EXPECT_FALSE(Listed(w, c.names[0]));
            EXPECT_TRUE(Exists(c.names[2]));
            EXPECT_TRUE(Listed(w, c.names[2]));
            ASSERT_EQ(mInterface->errors.size(), 1u);
            // The connection stays.
            EXPECT_EQ(w->quarn_state, IDLE);
            ASSERT_NE(w->connection.gftp, nullptr);
            const std::string transcript = Transcript().substr(before);
            EXPECT_NE(transcript.find(std::string(c.operation) + ": " +
                                      std::to_string(mInterface->errors[0].GetDomain()) + "," +
                                      std::to_string(mInterface->errors[0].GetCode()) +
                                      " (state == " + quarn_state_name(c.state) + ")"),
                      std::string::npos)
                << transcript;
            if (kind == Kind::Vsftpd) {
                EXPECT_EQ(transcript.find(" " + c.names[2] + "\r"), std::string::npos) << transcript;
            }
        }
        EXPECT_TRUE(Exists("full/inside"));
    });
}

// A refusal is told as what the state was doing: the alert names the operation and its items,
// then the server's reason.
TEST_F(SessionItemOperations, ARefusalIsToldAsWhatItsStateWasDoing) {
    const std::unique_ptr<Server> server = Start(Kind::Vsftpd);
    if (!server)
        GTEST_SKIP();
    MakeFile("kept.txt");
    TransferWindow* w = Connected(*server, 164);
    const struct {
        const char* label;
        std::function<void()> run;
        std::string alert;
    } cases[] = {
        {"make folder", [&] { Run(CMD_MAKE_FOLDER, w, *server, "", Names({"bad/name"})); },
         "Quarn could not create the folder \"bad/name\" because the server refused the command or gave an "
         "unexpected reply.\rServer responded: \"Create directory operation failed.\""},
        {"delete", [&] { Delete(w, DELETING_FILE, {"missing.txt"}); },
         "Quarn could not delete the file \"missing.txt\" because there is no such file or folder on the "
         "server.\rServer responded: \"Delete operation failed.\""},
        {"rename",
         [&] {
             Run(CMD_RENAME, w, *server, "", Names({"absent.txt", "other.txt"}));
         },
         "Quarn could not rename \"absent.txt\" to \"other.txt\" because there is no such file or folder on "
         "the server.\rServer responded: \"RNFR command failed.\""},
        {"open folder", [&] { Run(CMD_OPEN_FOLDER, w, *server, "", Names({"nowhere"})); },
         "Quarn could not open the folder \"nowhere\" because the server did not open it.\rServer "
         "responded: \"Failed to change directory.\""},
        // No real server refuses a listing it was asked for; this one is played from a script.
        {"list",
         [&] {
             FTPTest::ScriptedServer lister(
                 "220 Scripted.\r\n",
                 {"331 Password.\r\n", "230 Logged in.\r\n", "211 No features.\r\n", "215 UNIX Type: L8\r\n",
                  "257 \"/\" is the folder.\r\n", "257 \"/\" is the folder.\r\n", "200 Type set to A.\r\n",
                  "550 No listing here.\r\n", "550 No listing here.\r\n", "221 Bye.\r\n<close>"});
             TransferWindow* listing = NewWindow(165);
             ASSERT_EQ(Command(CMD_REFRESH, listing,
                               boost::make_shared<RemoteItemSpec>(IProtocol::FTP, "127.0.0.1", lister.Port(),
                                                                  "u", std::string("pw"), "",
                                                                  SecurityOptionsOptionalPtr())),
                       noErr);
             ASSERT_TRUE(RunUntilDone(listing)) << quarn_state_name(listing->quarn_state);
             // Neither a passive nor an active data connection is given for the listing.
             EXPECT_EQ(lister.Commands().back().rfind("PORT ", 0), 0u)
                 << ::testing::PrintToString(lister.Commands());
         },
         "Quarn could not get the file list because the server refused the command or gave an unexpected "
         "reply.\rServer responded: \"No listing here.\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mInterface->calls.clear();
        c.run();
        EXPECT_EQ(Errors(), std::vector<std::string>{c.alert});
        EXPECT_EQ(w->quarn_state, IDLE) << quarn_state_name(w->quarn_state);
        EXPECT_TRUE(Exists("kept.txt"));
    }
}

TEST_F(SessionItemOperations, FilesAreRenamedAndMovedAndPairsOfOnePathAreSkipped) {
    int index = 156;
    ForEachKind([&](Kind kind, const Server& server) {
        for (const char* name : {"e.txt", "f.txt", "g.txt"})
            MakeFile(name);
        MakeFolder("sub");
        TransferWindow* w = Connected(server, index++);
        const std::string home = w->location.home_dir;

        size_t before = Transcript().size();
        Run(CMD_RENAME, w, server, "",
            Names({"e.txt", "e.txt", "g.txt", "h.txt", "e.txt", "e.txt", "f.txt", "f2.txt"}));
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        for (const char* gone : {"g.txt", "f.txt"}) {
            EXPECT_FALSE(Exists(gone)) << gone;
            EXPECT_FALSE(Listed(w, gone)) << gone;
        }
        for (const char* there : {"h.txt", "f2.txt", "e.txt"}) {
            EXPECT_EQ(TestSupport::ReadWholeFile(mServed + "/" + there),
                      std::string(there) == "h.txt"    ? "g.txt"
                      : std::string(there) == "f2.txt" ? "f.txt"
                                                       : "e.txt");
            EXPECT_TRUE(Listed(w, there)) << there;
        }
        std::string transcript = Transcript().substr(before);
        EXPECT_NE(transcript.find("ftp_rename(g.txt, h.txt)"), std::string::npos) << transcript;
        EXPECT_NE(transcript.find("ftp_rename(f.txt, f2.txt)"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("ftp_rename(e.txt"), std::string::npos) << transcript;
        if (kind == Kind::Vsftpd) {
            EXPECT_EQ(transcript.find("RNFR e.txt"), std::string::npos) << transcript;
        }

        // Into a folder: the item leaves the listing.
        Run(CMD_MOVE, w, server, "", Names({"h.txt", "sub/h.txt"}));
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_TRUE(Exists("sub/h.txt"));
        EXPECT_FALSE(Exists("h.txt"));
        EXPECT_FALSE(Listed(w, "h.txt"));

        // Dragged from the window that lists the login folder onto this one, which lists "sub".
        TransferWindow* source = Connected(server, index++);
        ASSERT_TRUE(Listed(source, "f2.txt"));
        Run(CMD_OPEN_FOLDER, w, server, "", Names({"sub"}));
        w->partner.source_window = source;
        Run(CMD_MOVE, w, server, "sub/", Names({JoinRemotePath(home, "f2.txt", GetServerType(w)), "f2.txt"}));
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_TRUE(Exists("sub/f2.txt"));
        EXPECT_TRUE(Listed(w, "f2.txt"));
        EXPECT_FALSE(Listed(source, "f2.txt"));
        EXPECT_TRUE(Listed(source, "e.txt"));
        EXPECT_EQ(w->partner.source_window, nullptr);
    });
}

TEST_F(SessionItemOperations, PermissionsAreSetItemByItemAndListed) {
    const std::unique_ptr<Server> server = Start(Kind::SFTP);
    if (!server)
        GTEST_SKIP();
    MakeFile("p.txt");
    MakeFile("q.txt");
    for (const char* name : {"p.txt", "q.txt"})
        ASSERT_EQ(chmod((mServed + "/" + name).c_str(), 0600), 0);
    TransferWindow* w = Connected(*server, 160);
    // Each item carries the permissions it gets; the marker bits are not the server's.
    CodedFFnameList names = Names({"p.txt"}, kPermissionsKnown | 0640);
    CodedFFname q;
    std::snprintf(q.name, sizeof q.name, "q.txt");
    q.permissions = 0604;
    names.Append(q);
    Run(CMD_SET_PERMISSIONS, w, *server, "", names);
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    for (const auto& [name, mode] :
         std::vector<std::pair<std::string, UInt32>>{{"p.txt", 0640}, {"q.txt", 0604}}) {
        SCOPED_TRACE(name);
        struct stat st = {};
        ASSERT_EQ(stat((mServed + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        CodedFFname entry;
        ASSERT_TRUE(Listed(w, name, &entry));
        EXPECT_EQ(entry.permissions, kPermissionsKnown | mode);
    }
}

TEST_F(SessionItemOperations, AnAnonymousFTPLoginMayNotSetPermissions) {
    const std::unique_ptr<Server> server = Start(Kind::Vsftpd);
    if (!server)
        GTEST_SKIP();
    MakeFile("p.txt");
    ASSERT_EQ(chmod((mServed + "/p.txt").c_str(), 0600), 0);
    TransferWindow* w = Connected(*server, 161);
    CodedFFname before;
    ASSERT_TRUE(Listed(w, "p.txt", &before));
    Run(CMD_SET_PERMISSIONS, w, *server, "", Names({"p.txt"}, 0640));
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], kFTPReplyError);
    struct stat st = {};
    ASSERT_EQ(stat((mServed + "/p.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    CodedFFname after;
    ASSERT_TRUE(Listed(w, "p.txt", &after));
    EXPECT_EQ(after.permissions, before.permissions);
    EXPECT_EQ(w->quarn_state, IDLE);
}

TEST_F(SessionItemOperations, RawCommandsGoLineByLineAndTheirRepliesShow) {
    const std::unique_ptr<Server> server = Start(Kind::Vsftpd);
    if (!server)
        GTEST_SKIP();
    MakeFolder("sub");
    TransferWindow* w = Connected(*server, 162);
    const std::string home = w->location.home_dir;
    const std::string sub = JoinRemotePath(home, "sub", GetServerType(w));
    const struct {
        const char* folder; // where the command is given
        const char* typed;
        std::vector<std::string> shown; // in this order, after the command starts
        std::vector<std::string> absent;
        std::string work_dir;
        short state;
    } cases[] = {
        // HELP keeps the working folder: no PWD follows.
        {"", "HELP", {"HELP\r", "214 Help OK.\r"}, {"PWD\r"}, home, IDLE},
        // A folder change makes the window read its folder again.
        {"", "CWD sub", {"CWD sub\r", "250 ", "PWD\r", "257 \"" + sub + "\""}, {}, sub, IDLE},
        // Each line is a command of its own; vsftpd has logged in already. The password never
        // shows.
        {"sub/",
         "PASS s3cret-word\r\n\r\nNOOP",
         {"PASS", "230 Already logged in.\r", "NOOP\r", "200 NOOP ok.\r"},
         {"s3cret-word"},
         sub,
         IDLE},
        // QUIT ends the connection, and the lines after it are not sent.
        {"sub/", "NOOP\rQUIT\nHELP", {"NOOP\r", "QUIT\r", "221 Goodbye.\r"}, {"HELP\r"}, "", IDLE_DISC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const size_t before = Transcript().size();
        Run(CMD_QUOTE, w, *server, c.folder, Names({c.typed}));
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        const std::string transcript = Transcript().substr(before);
        size_t at = 0;
        for (const std::string& text : c.shown) {
            at = transcript.find(text, at);
            ASSERT_NE(at, std::string::npos) << text << " in\n" << transcript;
        }
        for (const std::string& text : c.absent)
            EXPECT_EQ(transcript.find(text), std::string::npos) << text << " in\n" << transcript;
        EXPECT_EQ(w->quarn_state, c.state);
        if (c.state == IDLE) {
            EXPECT_EQ(std::string(w->location.work_dir), c.work_dir);
        }
    }
}

TEST_F(SessionItemOperations, ARefusedRawCommandEndsItsLinesAndNoPasswordShows) {
    const std::unique_ptr<Server> server = Start(Kind::Vsftpd);
    if (!server)
        GTEST_SKIP();
    TransferWindow* w = Connected(*server, 163);
    const size_t before = Transcript().size();
    // An anonymous login cannot become another user: the password is never sent.
    Run(CMD_QUOTE, w, *server, "", Names({"USER someone\rPASS s3cret-word"}));
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], kFTPReplyError);
    const std::string transcript = Transcript().substr(before);
    const size_t user = transcript.find("USER someone\r");
    ASSERT_NE(user, std::string::npos) << transcript;
    EXPECT_NE(transcript.find("530 ", user), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("PASS"), std::string::npos) << transcript;
    EXPECT_EQ(Transcript().find("s3cret-word"), std::string::npos);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("\"USER someone\""), std::string::npos) << Errors()[0];
    EXPECT_EQ(Errors()[0].find("s3cret-word"), std::string::npos) << Errors()[0];
    EXPECT_EQ(w->failure_action.Text().find("s3cret-word"), std::string::npos) << w->failure_action.Text();
    EXPECT_EQ(w->quarn_state, IDLE);
}

TEST_F(SessionItemOperations, NamesWithLineEndsAreRefusedByEitherProtocol) {
    int index = 164;
    const std::string hostile = "x\r\nDELE kept.txt";
    ForEachKind([&](Kind, const Server& server) {
        MakeFile("kept.txt");
        TransferWindow* w = Connected(server, index++);
        const std::vector<std::string> entries = TestSupport::FolderEntries(mServed);
        const struct {
            const char* label;
            int cmd; // 0: the single delete
            std::vector<std::string> names;
        } cases[] = {{"delete", 0, {hostile}},
                     {"create", CMD_MAKE_FOLDER, {hostile}},
                     {"rename from", CMD_RENAME, {hostile, "y"}},
                     {"rename to", CMD_RENAME, {"kept.txt", "y\nz"}},
                     {"move", CMD_MOVE, {"kept.txt", hostile}},
                     {"permissions", CMD_SET_PERMISSIONS, {hostile}}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            mInterface->errors.clear();
            if (c.cmd)
                Run(c.cmd, w, server, "", Names(c.names, 0644));
            else
                Delete(w, DELETING_FILE, c.names);
            ASSERT_EQ(mInterface->errors.size(), 1u);
            EXPECT_EQ(mInterface->errors[0], kCommandArgumentError);
            EXPECT_EQ(TestSupport::FolderEntries(mServed), entries);
            EXPECT_EQ(w->quarn_state, IDLE);
        }
    });
}

// A name typed for one item (a rename, a new folder) is a name: with a "/" (or a "\" on a server
// whose type separates folders with it) it is refused before any command goes out, whatever the
// protocol, and nothing moves or is made elsewhere. The same pair as a
// move, which names a path, still puts the file into the folder.
TEST_F(SessionItemOperations, TypedNamesWithASlashNeverBecomePaths) {
    int index = 166;
    ForEachKind([&](Kind kind, const Server& server) {
        MakeFolder("inner");
        MakeFile("moved.txt");
        TransferWindow* w = Connected(server, index++);
        const std::vector<std::string> entries = TestSupport::FolderEntries(mServed);
        const struct {
            const char* label;
            int cmd;
            std::vector<std::string> names;
        } cases[] = {{"new folder", CMD_MAKE_FOLDER, {"bad/name"}},
                     {"new folder at the root", CMD_MAKE_FOLDER, {"/made-at-the-root"}},
                     {"rename into a folder", CMD_RENAME, {"moved.txt", "inner/moved.txt"}},
                     {"rename into the parent", CMD_RENAME, {"moved.txt", "../moved.txt"}},
                     {"rename to a folder's path", CMD_RENAME, {"moved.txt", "inner/"}}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            mInterface->errors.clear();
            const size_t before = Transcript().size();
            Run(c.cmd, w, server, "", Names(c.names), kTypedNamesFlag);
            ASSERT_EQ(mInterface->errors.size(), 1u);
            EXPECT_EQ(mInterface->errors[0], kCommandArgumentError);
            EXPECT_EQ(TestSupport::FolderEntries(mServed), entries);
            EXPECT_EQ(TestSupport::FolderEntries(mServed + "/inner"), std::vector<std::string>());
            EXPECT_EQ(w->quarn_state, IDLE);
            const std::string sent = Transcript().substr(before);
            if (kind != Kind::SFTP) {
                for (const char* command : {"MKD ", "RNFR ", "RNTO "})
                    EXPECT_EQ(sent.find(command), std::string::npos) << command << sent;
            }
        }

        // Where the server's type separates folders with "\" too (as the connection learnt it), a
        // typed name with one is refused as well; elsewhere it is a name's own character.
        const ServerType learnt = GetServerType(w);
        w->connection.server_type = ServerType::WindowsNT;
        w->connection.gftp->server_type = ServerType::WindowsNT;
        for (const auto& names : {std::vector<std::string>{"bad\\name"},
                                  std::vector<std::string>{"moved.txt", "inner\\moved.txt"}}) {
            SCOPED_TRACE(names.back());
            mInterface->errors.clear();
            Run(names.size() == 1 ? CMD_MAKE_FOLDER : CMD_RENAME, w, server, "", Names(names),
                kTypedNamesFlag);
            ASSERT_EQ(mInterface->errors.size(), 1u);
            EXPECT_EQ(mInterface->errors[0], kCommandArgumentError);
            EXPECT_EQ(TestSupport::FolderEntries(mServed), entries);
        }
        w->connection.server_type = learnt;
        w->connection.gftp->server_type = learnt;

        mInterface->errors.clear();
        Run(CMD_MOVE, w, server, "", Names({"moved.txt", "inner/moved.txt"}));
        EXPECT_TRUE(mInterface->errors.empty());
        EXPECT_TRUE(Exists("inner/moved.txt"));
        EXPECT_FALSE(Listed(w, "moved.txt"));
    });
}

// The scripted connection's search hands out one result a call, the first after a wait, and ends
// as the script says; each call takes ticks. Its raw commands are recorded, PASS refused.
class ScriptedSearch : public ScriptedRetrieve {
public:
    DomainError ftp_info(char* folder, int length) override {
        std::snprintf(folder, size_t(length), "/home/u");
        return kNoError;
    }
    DomainError ftp_index(const char* pattern, char* result) override {
        patterns.push_back(pattern);
        *result = 0;
        if (sTicks)
            sTicks->Advance(sTicksPerCall);
        if (!waited) {
            waited = true;
            notify_ready();
            return kPending;
        }
        if (next < sResults.size()) {
            std::snprintf(result, 4096, "%s", sResults[next++].c_str());
            return kNoError;
        }
        waited = false;
        next = 0;
        return sEnd;
    }
    DomainError ftp_cmd(const char* command, char* reply) override {
        commands.push_back(command);
        if (strncasecmp(command, "PASS", 4) == 0) {
            std::snprintf(reply_text, sizeof reply_text, "530 Login incorrect.");
            return kFTPReplyError;
        }
        std::snprintf(reply, 4096, "200 OK");
        return kNoError;
    }

    static inline std::vector<std::string> sResults;
    static inline DomainError sEnd = kNoError;
    static inline TestTicks* sTicks = nullptr;
    static inline UInt32 sTicksPerCall = 0;
    bool waited = false;
    size_t next = 0;
    std::vector<std::string> patterns;
    std::vector<std::string> commands;
};

class SessionSearchScripted : public ScriptedRetrieveTest {
protected:
    void SetUp() override {
        ScriptedRetrieveTest::SetUp();
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new ScriptedSearch; });
        ScriptedSearch::sResults.clear();
        ScriptedSearch::sEnd = kNoError;
        ScriptedSearch::sTicks = nullptr;
        ScriptedSearch::sTicksPerCall = 0;
    }
    void TearDown() override {
        ScriptedSearch::sTicks = nullptr;
        ScriptedRetrieveTest::TearDown();
    }
    static ScriptedSearch& Object(TransferWindow* w) {
        return *static_cast<ScriptedSearch*>(w->connection.gftp);
    }
};

TEST_F(SessionSearchScripted, TheResultsOpenAsAShortcutListWithoutThePassword) {
    // Each call takes 10 ticks: the results come over several steps.
    TestTicks ticks(1000);
    ScriptedSearch::sTicks = &ticks;
    ScriptedSearch::sTicksPerCall = 10;
    ScriptedSearch::sResults = {"/home/u/docs/a.txt", "/pub/b.txt", "c.txt", "/home/u/d.txt", "/e.txt"};
    TransferWindow* w = NewWindow(170);
    ASSERT_EQ(Command(CMD_SEARCH, w, {"report"}), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty());
    EXPECT_EQ(Object(w).patterns, std::vector<std::string>(7, "report"));
    ASSERT_EQ(mInterface->shortcutLists.size(), 1u);
    const auto& list = mInterface->shortcutLists[0];
    EXPECT_EQ(list.title, "ftp.example.org:report");
    std::vector<std::string> urls;
    for (const curl& record : list.records)
        urls.push_back(record.URL());
    // Paths below the login folder relative to it, others absolute; "u:" tells of a password that
    // is not given.
    EXPECT_EQ(urls, (std::vector<std::string>{
                        "ftp://u:@ftp.example.org/docs/a.txt", "ftp://u:@ftp.example.org/%2Fpub/b.txt",
                        "ftp://u:@ftp.example.org/c.txt", "ftp://u:@ftp.example.org/d.txt",
                        "ftp://u:@ftp.example.org/%2Fe.txt"}));
}

TEST_F(SessionSearchScripted, AFailedSearchOpensNothingAndKeepsTheConnection) {
    ScriptedSearch::sResults = {"/pub/b.txt"};
    ScriptedSearch::sEnd = kFTPIndexUnsupportedError;
    TransferWindow* w = NewWindow(171);
    ASSERT_EQ(Command(CMD_SEARCH, w, {"report"}), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], kFTPIndexUnsupportedError);
    EXPECT_TRUE(mInterface->shortcutLists.empty());
    EXPECT_NE(w->connection.gftp, nullptr);
}

TEST_F(SessionSearchScripted, ARefusedPasswordLineNeitherShowsNorReportsThePassword) {
    TransferWindow* w = NewWindow(172);
    ASSERT_EQ(Command(CMD_QUOTE, w, {"USER a\r\npass s3cret-word\rNOOP"}), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Object(w).commands, (std::vector<std::string>{"USER a", "pass s3cret-word"}));
    ASSERT_EQ(mInterface->errors.size(), 1u);
    std::string error;
    for (const auto& call : mInterface->calls)
        if (call.kind == "error")
            error = call.text;
    EXPECT_NE(error.find("\"pass\""), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret-word"), std::string::npos) << error;
    EXPECT_EQ(Transcript().find("s3cret-word"), std::string::npos);
}

} // namespace

namespace {

// What Send FTP Commands' choices send: a search runs the server's search, the typed lines go as
// raw commands one by one, a single LIST shows the verbose listing instead.
TEST_F(SessionSearchScripted, SendFTPCommandsSearchesAndSendsTheTypedLines) {
    ScriptedSearch::sResults = {"/home/u/docs/report.txt"};
    TransferWindow* w = NewWindow(173);
    // A window listing its server's folder, as the sheet's window is.
    ASSERT_EQ(Command(CMD_REFRESH, w, {}), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    SendFTPCommandHandler(w, kSendFTPSearch, "report");
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Object(w).patterns.front(), "report");
    ASSERT_EQ(mInterface->shortcutLists.size(), 1u);
    EXPECT_EQ(mInterface->shortcutLists[0].title, "ftp.example.org:report");

    SendFTPCommandHandler(w, kSendFTPOtherCommands, "LIST\nNOOP\n");
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Object(w).commands, (std::vector<std::string>{"LIST", "NOOP"}));
    SendFTPCommandHandler(w, kSendFTPOtherCommands, "list -al");
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(w->command.saved_cmd, CMD_VERBOSE_LIST);
    EXPECT_EQ(Object(w).commands.size(), 2u) << "not a raw command";
}

} // namespace
