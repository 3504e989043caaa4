/*
 * Checks the remote path functions with tables of cases: joining a name onto a folder, resolving a
 * path against the login or working folder, shortening it relative to a folder, and comparing two
 * paths. The first test runs the same four questions through each server type code, the second
 * sends rows of chosen paths to the function their Op names, and the third covers the forms that
 * write into a fixed buffer. The functions get their bases from a small RemotePathBases value of
 * server type, login folder and working folder, so no transfer window is needed.
 */
#include <string>

#include <gtest/gtest.h>

#include "Application/TransferWindows/RemotePaths.h"

namespace {

// Each server type's column of rules, seen through one case each: joining "/c" onto "/a",
// resolving "x" against the working folder "/w", "/h/x" relative to the login folder "/h", and
// whether "/a/" and "/a" match.
TEST(RemotePathsTest, TheRulesOfEachServerType) {
    // One server type code with its expected answers. The code is a plain integer so that -1,
    // which stands for no listed type, can be a row too.
    struct Row {
        SInt32 type;
        const char* joined;
        const char* resolved;
        const char* relative;
        bool match;
    };
    // The doubled slash is expected: these types put a separator between the two parts without
    // noticing that the name already starts with one.
    const char* const plainJoin = "/a//c";
    // Three joins occur: "/a//c" inserts a separator, "/c" lets the rooted name replace the
    // folder, and "/a/c" in row 2 is the two texts appended with nothing between. The columns vary
    // independently: type 0 ignores the trailing slash when matching, yet leaves "/h/x" whole
    // instead of shortening it to "x".
    const Row rows[] = {
        {0, plainJoin, "x", "/h/x", true},   {1, "/c", "/w/x", "x", true},
        {2, "/a/c", "x", "/h/x", false},     {3, "/c", "/w/x", "x", true},
        {4, plainJoin, "x", "/h/x", false},  {5, plainJoin, "x", "/h/x", false},
        {6, plainJoin, "x", "/h/x", false},  {7, plainJoin, "x", "/h/x", false},
        {8, "/c", "/w/x", "x", true},        {9, "/c", "/w/x", "x", true},
        {10, "/c", "/w/x", "x", true},       {11, "/c", "/w/x", "x", true},
        {12, "/c", "/w/x", "x", true},       {13, "/c", "/w/x", "x", true},
        {14, "/c", "/w/x", "x", true},       {15, plainJoin, "x", "/h/x", false},
        {16, "/c", "/w/x", "x", true},       {17, "/c", "/w/x", "x", true},
        {18, "/c", "/w/x", "x", true},       {19, "/c", "/w/x", "x", true},
        {20, plainJoin, "x", "/h/x", false}, {-1, plainJoin, "x", "/h/x", false},
    };
    for (const Row& row : rows) {
        const ServerType type = ServerType(row.type);
        const RemotePathBases window = {type, "/h", "/w"};
        EXPECT_EQ(JoinRemotePath("/a", "/c", type), row.joined) << row.type;
        // With false the base is the working folder "/w"; the login folder "/h" would give "/h/x"
        // instead.
        EXPECT_EQ(ResolveRemotePath(window, "x", false), row.resolved) << row.type;
        EXPECT_EQ(RemotePathRelativeTo("/h/x", "/h", type), row.relative) << row.type;
        EXPECT_EQ(RemotePathsMatch(type, "/a/", "/a"), row.match) << row.type;
    }
    // The table cannot tell a DOS join from a Unix one, since a name starting with "/" replaces
    // the folder under both, so the rule itself is checked here.
    EXPECT_EQ(ServerTypeInfoFor(ServerType::WindowsNT).join, RemoteJoinRule::WindowsNT);
    EXPECT_EQ(ServerTypeInfoFor(ServerType::WFTPD).join, RemoteJoinRule::DOS);
}

// Selects the function a case calls and thereby which of its fields are read. Failure messages
// print the value as a number, counted from 0 for Join.
enum class Op {
    Join,
    Subfolder,
    VMSSpec,
    Prefix,
    Relative,
    RelativeItem,
    Resolve,
    ResolveHome,
    Match,
    Equal
};

TEST(RemotePathsTest, PathRules) {
    struct Case {
        Op op;
        ServerType type;
        // The login and working folders matter only to RelativeItem, Resolve, ResolveHome and
        // Equal; the other operations leave both empty.
        const char* home;
        const char* work;
        const char* a;        // the folder, prefix or path
        const char* b;        // the name or the other path
        const char* expected; // "true" or "false" for the tests
    };
    const ServerType unix = ServerType::Unix, vms = ServerType::VMS, dos = ServerType::WFTPD,
                     nt = ServerType::WindowsNT;
    // Some rows differ by one character to pin a rule. On DOS "D:f" replaces the folder because a
    // letter precedes the colon, while "1:f" is an ordinary name and gives "C:\w/1:f". The
    // separator inserted there is "/" even after a backslash path, but a folder already ending in
    // a backslash gets none. On Unix "D:x" has no special meaning and is joined as a name.
    const Case cases[] = {
        {Op::Join, unix, "", "", "/a", "b", "/a/b"},
        {Op::Join, unix, "", "", "/a/", "b", "/a/b"},
        {Op::Join, unix, "", "", "", "b", "b"},
        {Op::Join, unix, "", "", "/a", "/c", "/c"},
        {Op::Join, ServerType::Unclassified, "", "", "/a", "/c", "/a//c"},
        {Op::Join, ServerType::MVS, "", "", "/a", "/c", "/a//c"},
        {Op::Join, ServerType::MVS, "", "", "", "b", "b"},
        {Op::Join, nt, "", "", "/a", "D:x", "D:x"},
        {Op::Join, nt, "", "", "/a", "b", "/a/b"},
        {Op::Join, unix, "", "", "/a", "D:x", "/a/D:x"},
        {Op::Join, dos, "", "", "C:\\w\\", "f", "C:\\w\\f"},
        {Op::Join, dos, "", "", "C:\\dir", "f", "C:\\dir/f"},
        {Op::Join, dos, "", "", "C:\\w", "\\f", "\\f"},
        {Op::Join, dos, "", "", "C:\\w", "/f", "/f"},
        {Op::Join, dos, "", "", "C:\\w", "D:f", "D:f"},
        {Op::Join, dos, "", "", "C:\\w", "1:f", "C:\\w/1:f"},
        {Op::Join, vms, "", "", "[A.B]", "[.C]", "[A.B.C]"},
        {Op::Join, vms, "", "", "[A.B]", "F.TXT", "[A.B]F.TXT"},
        {Op::Join, vms, "", "", "", "[.C]", "[.C]"},
        {Op::Subfolder, vms, "", "", "[A.B]", "C", "[A.B.C]"},
        {Op::Subfolder, vms, "", "", "/u", "C", "/u/C"},
        {Op::Subfolder, vms, "", "", "", "C", "/C"},
        {Op::Subfolder, unix, "", "", "/u", "C", "/u/C"},
        {Op::VMSSpec, vms, "", "", "SUB.DIR", "", "[.SUB]"},
        {Op::VMSSpec, vms, "", "", "Sub.Dir", "", "[.Sub]"},
        {Op::VMSSpec, vms, "", "", "sub.dir", "", "[.sub]"},
        {Op::VMSSpec, vms, "", "", ".DIR", "", ".DIR"},
        {Op::VMSSpec, vms, "", "", "A.DIR;1", "", "A.DIR;1"},
        {Op::Prefix, unix, "", "", "/home/u", "/home/u", "true"},
        {Op::Prefix, unix, "", "", "/home/u", "/home/u/x", "true"},
        {Op::Prefix, unix, "", "", "/home/u", "/home/user", "false"},
        {Op::Prefix, unix, "", "", "/home/u/", "/home/u/x", "true"},
        {Op::Prefix, unix, "", "", "", "/home", "false"},
        {Op::Prefix, unix, "", "", "/", "/home", "true"},
        {Op::Relative, unix, "", "", "/home/u", "/home/u/x", "x"},
        {Op::Relative, unix, "", "", "/home/u", "/home/u", ""},
        {Op::Relative, unix, "", "", "/home/u", "/home/user", "/home/user"},
        {Op::Relative, dos, "", "", "C:\\u", "C:\\u\\x", "x"},
        {Op::Relative, dos, "", "", "C:/u", "C:/u/x", "x"},
        {Op::Relative, vms, "", "", "[A]", "[A]B", "[A]B"},
        {Op::RelativeItem, unix, "/home/u", "", "/home/u", "", ""},
        {Op::RelativeItem, unix, "/home/u", "", "/home/u/x", "", "x/"},
        {Op::RelativeItem, unix, "/home/u/", "", "/home/u", "", ""},
        {Op::RelativeItem, dos, "C:\\u", "", "C:\\u\\x", "", "x"},
        {Op::Resolve, unix, "/h", "/w", "x", "", "/w/x"},
        {Op::Resolve, unix, "/h", "/w", "/x", "", "/x"},
        {Op::Resolve, unix, "/h", "w", "w/x", "", "w/x"},
        {Op::Resolve, unix, "/h", "w", "x", "", "w/x"},
        {Op::Resolve, unix, "/h", "", "x", "", "x"},
        {Op::Resolve, unix, "/h", "/w/", "x", "", "/w/x"},
        {Op::ResolveHome, unix, "/h", "/w", "x", "", "/h/x"},
        {Op::Resolve, dos, "C:/Users", "C:/w", "C:/temp", "", "C:/temp"},
        {Op::Resolve, dos, "C:/Users", "C:/w", "D:/x", "", "C:/w/D:/x"},
        {Op::Resolve, dos, "C:/Users", "C:/w", "\\x", "", "\\x"},
        {Op::Resolve, dos, "C:/Users", "C:\\w\\", "x", "", "C:\\w\\x"},
        {Op::ResolveHome, dos, "C:/Users", "C:/w", "x", "", "C:/Users/x"},
        {Op::Resolve, vms, "[H]", "[W]", "x", "", "x"},
        {Op::Resolve, ServerType::Unclassified, "/h", "/w", "x", "", "x"},
        {Op::Match, unix, "", "", "/a/", "/a", "true"},
        {Op::Match, unix, "", "", "/", "", "true"},
        {Op::Match, unix, "", "", "/a//", "/a", "false"},
        {Op::Match, unix, "", "", "/A", "/a", "false"},
        {Op::Match, ServerType::Unclassified, "", "", "/a/", "/a", "true"},
        {Op::Match, dos, "", "", "C:\\a\\", "C:\\a", "true"},
        {Op::Match, dos, "", "", "C:\\a/", "C:\\a", "true"},
        {Op::Match, vms, "", "", "[A]", "[a]", "false"},
        {Op::Match, vms, "", "", "[A]", "[A]", "true"},
        {Op::Equal, unix, "/h", "/w", "x", "/w/x/", "true"},
        {Op::Equal, unix, "/h", "/w", "x", "/h/x", "false"},
        {Op::Equal, dos, "C:/h", "C:/w", "x", "C:/w/x", "true"},
    };
    for (const Case& c : cases) {
        const RemotePathBases window = {c.type, c.home, c.work};
        std::string got;
        // Turns a yes or no answer into text, so that the one expected column serves the path
        // functions and the tests alike.
        auto truth = [](bool value) { return std::string(value ? "true" : "false"); };
        switch (c.op) {
        case Op::Join:
            got = JoinRemotePath(c.a, c.b, c.type);
            break;
        case Op::Subfolder:
            // Unlike Join, this takes a bare folder name: on VMS "C" goes inside the brackets of
            // "[A.B]" to give "[A.B.C]", whereas Join would append it as a file name. A folder
            // without brackets gets a "/" instead.
            got = JoinRemoteSubfolderPath(c.a, c.b, c.type);
            break;
        case Op::VMSSpec:
            // The ".DIR" ending is recognised in either case and the rest keeps its own case, so
            // "Sub.Dir" becomes "[.Sub]". A name with nothing before the ending, or with a version
            // after it, comes back unchanged.
            got = VMSSubfolderSpec(c.a);
            break;
        case Op::Prefix:
            // A prefix has to end at a separator, so "/home/u" covers "/home/u/x" but not
            // "/home/user". An empty prefix covers nothing, while "/" covers "/home".
            got = truth(IsRemotePathPrefix(c.a, c.b, '/'));
            break;
        case Op::Relative:
            // The function takes the path first and the folder second, the reverse of the order in
            // the table. A path outside the folder comes back whole.
            got = RemotePathRelativeTo(c.b, c.a, c.type);
            break;
        case Op::RelativeItem:
            // With true a Unix path gains a trailing "/", so "/home/u/x" under "/home/u" gives
            // "x/". The login folder itself gives an empty text with no slash, and the DOS
            // backslash path gets none either.
            got = RelativeRemotePathForItem(window, c.a, true);
            break;
        case Op::Resolve:
        case Op::ResolveHome:
            // The two operations differ only in the base. A path already below a relative working
            // folder is not joined twice: with "w", "w/x" stays "w/x" but "x" becomes "w/x". On
            // DOS "C:/temp" stands by itself against "C:/w", while "D:/x" is joined to it.
            got = ResolveRemotePath(window, c.a, c.op == Op::ResolveHome);
            break;
        case Op::Match:
            // One trailing separator is ignored, not several: "/a//" still ends in "/" after
            // losing one, so it differs from "/a". Letter case counts, on VMS as well.
            got = truth(RemotePathsMatch(c.type, c.a, c.b));
            break;
        case Op::Equal:
            // Both paths are resolved against the working folder before they are compared, so "x"
            // in "/w" equals "/w/x/" but not "/h/x".
            got = truth(RemotePathsEqual(window, c.a, c.b));
            break;
        }
        EXPECT_EQ(got, c.expected) << "op " << static_cast<int>(c.op) << ", type " << c.type << ": \"" << c.a
                                   << "\", \"" << c.b << "\"";
    }
}

// The buffer forms give the same text, and nothing cut: a result of 512 bytes or more is refused.
TEST(RemotePathsTest, PathBuffersHoldWholePathsOnly) {
    // Shared by the calls below, so a refused call has to clear the text that the call before it
    // left behind.
    char buffer[kRemotePathSize];
    ASSERT_TRUE(JoinRemotePathInto("/a", "b", ServerType::Unix, buffer));
    EXPECT_STREQ(buffer, "/a/b");
    // The longest name that fits below "/a": 3 characters of "/a/" and 508 of name make 511, and
    // the closing NUL fills the 512th byte.
    const std::string name(508, 'n');
    ASSERT_TRUE(JoinRemotePathInto("/a", name, ServerType::Unix, buffer));
    EXPECT_EQ(std::string(buffer), "/a/" + name);
    // One more character in the folder makes 512 without the NUL, which is refused. The buffer is
    // then empty rather than holding a cut path that could name another folder.
    EXPECT_FALSE(JoinRemotePathInto("/ab", name, ServerType::Unix, buffer));
    EXPECT_STREQ(buffer, "");

    const RemotePathBases window = {ServerType::Unix, "/home/u", "/w"};
    ASSERT_TRUE(ResolveRemotePathInto(window, "x", true, buffer));
    EXPECT_STREQ(buffer, "/home/u/x");
    // "/w/" and 510 characters make 513, past the limit as well.
    EXPECT_FALSE(ResolveRemotePathInto(window, std::string(510, 'x'), false, buffer));
    EXPECT_STREQ(buffer, "");
    ASSERT_TRUE(RemotePathRelativeToHome(window, "/home/u/x", buffer));
    EXPECT_STREQ(buffer, "x");
    // Two long paths that differ only beyond a path field's size are different folders.
    const std::string stem = "/" + std::string(600, 'd');
    // Each path has 602 characters and only the last differs, so a comparison made through
    // 512-byte buffers would wrongly find them equal.
    EXPECT_FALSE(RemotePathsEqual(window, stem + "1", stem + "2"));
}

} // namespace
