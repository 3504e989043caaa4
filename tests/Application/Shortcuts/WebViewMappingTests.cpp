#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "Application/Shortcuts/WebViewMapping.h"
#include "Application/Shortcuts/WebViewMappingCollection.h"
#include "tests/Application/Shortcuts/WebViewMappingTestSupport.h"

namespace {

using namespace WebViewMappingText;

RemoteItemSpecPtr Web(const std::string& url) {
    RemoteItemSpecPtr item = RemoteItemSpec::TryCreateFromURL(url, kUTF8Only, SecurityOptionsOptionalPtr(),
                                                              IProtocol::GetWebProtocols());
    EXPECT_TRUE(item) << url;
    return item;
}

WebViewMappingPtr Mapping(const std::string& server, const std::string& web, bool generalize = false) {
    return WebViewMappingPtr(new WebViewMapping(server, web, kUTF8Only, generalize));
}

// The URL text of an item, with its password should it have one; "none" for no item.
std::string URLOf(const RemoteItemSpecPtr& item) {
    if (!item)
        return "none";
    return item->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                        RemoteItemSpec::kNoBrackets);
}

std::string Joined(const std::vector<std::string>& components) {
    std::string text;
    for (const std::string& component : components)
        text += "[" + component + "]";
    return text;
}

TEST(WebViewMappingText, PathComponentsAndJoining) {
    struct Case {
        const char* path;
        bool keepEmptyLast;
        const char* components;
        const char* joined;
    } cases[] = {
        {"", true, "", ""},
        {"", false, "", ""},
        {"pub", false, "[pub]", "pub"},
        {"pub/", false, "[pub]", "pub"},
        {"pub/", true, "[pub][]", "pub/"},
        {"pub/docs/a.html", true, "[pub][docs][a.html]", "pub/docs/a.html"},
        {"/home/u", false, "[][home][u]", "home/u"},
        // Only leading empty components vanish: one in between keeps its "/".
        {"a//b", false, "[a][][b]", "a//b"},
        {"a//", true, "[a][][]", "a//"},
        {"/", true, "[][]", ""},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> components = PathComponents(c.path, c.keepEmptyLast);
        EXPECT_EQ(Joined(components), c.components) << c.path << " " << c.keepEmptyLast;
        EXPECT_EQ(JoinPathComponents(components.begin(), components.end()), c.joined) << c.path;
    }
}

TEST(WebViewMappingText, TheMarkerStandsForAtLeastOneByteAndBindsOnce) {
    const boost::optional<std::string> unbound;
    struct Case {
        const char* pattern;
        const char* candidate;
        boost::optional<std::string> bound;
        bool matches;
        boost::optional<std::string> boundAfter;
    } cases[] = {
        {"pub", "pub", unbound, true, unbound},
        {"pub", "Pub", unbound, false, unbound},
        {"U-S-E-R-N-A-M-E", "", unbound, false, unbound},
        {"U-S-E-R-N-A-M-E", "alice", unbound, true, std::string("alice")},
        {"~U-S-E-R-N-A-M-E", "~", unbound, false, unbound},
        {"~U-S-E-R-N-A-M-E", "~alice", unbound, true, std::string("alice")},
        {"~U-S-E-R-N-A-M-E", "alice", unbound, false, unbound},
        {"U-S-E-R-N-A-M-E.host.net", "alice.host.net", unbound, true, std::string("alice")},
        {"U-S-E-R-N-A-M-E.host.net", "alice.host.org", unbound, false, unbound},
        {"~U-S-E-R-N-A-M-E", "~alice", std::string("alice"), true, std::string("alice")},
        {"~U-S-E-R-N-A-M-E", "~bob", std::string("alice"), false, std::string("alice")},
        // A second marker is plain text.
        {"U-S-E-R-N-A-M-E-U-S-E-R-N-A-M-E", "x-U-S-E-R-N-A-M-E", unbound, true, std::string("x")},
    };
    for (const Case& c : cases) {
        boost::optional<std::string> bound = c.bound;
        EXPECT_EQ(MarkerMatch(c.pattern, c.candidate, bound), c.matches) << c.pattern << " / " << c.candidate;
        EXPECT_EQ(bound, c.boundAfter) << c.pattern << " / " << c.candidate;
    }
}

TEST(WebViewMappingText, EveryMarkerIsReplacedOnce) {
    EXPECT_EQ(ReplaceMarker("none", "x"), "none");
    EXPECT_EQ(ReplaceMarker("a U-S-E-R-N-A-M-E b U-S-E-R-N-A-M-E", "x"), "a x b x");
    EXPECT_EQ(ReplaceMarker("U-S-E-R-N-A-M-E", "U-S-E-R-N-A-M-E"), "U-S-E-R-N-A-M-E");
}

TEST(WebViewMapping, MapsBothWaysBelowItsLocations) {
    struct Case {
        const char* server;
        const char* web;
        const char* item;
        bool ftpToWeb;
        const char* expected;
        int score; // -1: left as it was
    } cases[] = {
        {"ftp://host/www/", "http://example.org/", "ftp://host/www/a/b.html", true,
         "http://example.org/a/b.html", 3},
        {"ftp://host/www/", "http://example.org/", "http://example.org/a/b.html", false,
         "ftp://host/www/a/b.html", 0},
        {"ftp://host/www/", "http://example.org/", "ftp://host/www", true, "http://example.org", 3},
        {"ftp://host/www/", "http://example.org/", "ftp://host/www/", true, "http://example.org", 3},
        {"ftp://host/www/", "http://example.org/", "http://example.org/", false, "ftp://host/www/", 0},
        {"ftp://host/pub", "http://example.org/files/", "ftp://host/pub/docs/", true,
         "http://example.org/files/docs/", 3},
        {"ftp://host/", "https://example.org/", "ftp://host/any/x", true, "https://example.org/any/x", 0},
        {"sftp://u@host:2222/%2Fsrv/www", "http://example.org/", "sftp://u@host:2222/%2Fsrv/www/x", true,
         "http://example.org/x", 6},
        // What does not fit maps to nothing.
        {"ftp://host/www/", "http://example.org/", "ftp://HOST/www/a", true, "none", -1},
        {"ftp://host/www/", "http://example.org/", "ftp://bob@host/www/a", true, "none", -1},
        {"ftp://host/www/", "http://example.org/", "ftp://host:2121/www/a", true, "none", -1},
        {"ftp://host/www/", "http://example.org/", "sftp://host/www/a", true, "none", -1},
        {"ftp://host/www/", "http://example.org/", "ftp://host/wwwx/a", true, "none", -1},
        {"ftp://host/www/", "http://example.org/", "ftp://host/", true, "none", -1},
        {"ftp://host/www/", "http://example.org/", "ftp://host/other/www/a", true, "none", -1},
        {"ftp://host/www/", "http://example.org/", "https://example.org/a", false, "none", -1},
        {"ftp://host/www/", "http://example.org/docs", "http://example.org/a", false, "none", -1},
    };
    for (const Case& c : cases) {
        const bool web = std::string(c.item).compare(0, 4, "http") == 0;
        int score = -1;
        const RemoteItemSpecPtr mapped =
            Mapping(c.server, c.web)->Map(web ? Web(c.item) : Server(c.item), &score, c.ftpToWeb);
        EXPECT_EQ(URLOf(mapped), c.expected) << c.server << " " << c.item;
        EXPECT_EQ(score, c.score) << c.server << " " << c.item;
    }
}

TEST(WebViewMapping, NoPasswordIsKeptOrPassedOn) {
    const WebViewMappingPtr mapping = Mapping("ftp://u:secret@host/www/", "http://w:webpass@example.org/");
    EXPECT_EQ(mapping->FTPURL(), "ftp://u@host/www/");
    EXPECT_EQ(mapping->WebURL(), "http://w@example.org");
    EXPECT_EQ(mapping->FTPItem()->GetPassword().value_or(""), "");
    EXPECT_EQ(mapping->WebItem()->GetPassword().value_or(""), "");

    // The item's own password is not compared and not handed to the other side.
    EXPECT_EQ(URLOf(mapping->Map(Server("ftp://u:other@host/www/a"), nullptr, true)),
              "http://w@example.org/a");
    const RemoteItemSpecPtr server = mapping->Map(Web("http://w:pasted@example.org/a"), nullptr, false);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->GetPassword().value_or(""), "");
    EXPECT_EQ(URLOf(server), "ftp://u@host/www/a");
}

TEST(WebViewMapping, TextsThatDoNotParseAreRefused) {
    EXPECT_THROW(Mapping("http://host/", "http://example.org/"), RemoteItemSpec::URLParseError);
    EXPECT_THROW(Mapping("ftp://host/", "ftp://example.org/"), RemoteItemSpec::URLParseError);
    EXPECT_THROW(Mapping("ftp://host:99999/", "http://example.org/"), RemoteItemSpec::URLParseError);
}

TEST(WebViewMapping, GeneralizingDropsEqualTrailingNames) {
    struct Case {
        const char* server;
        const char* web;
        const char* ftpURL;
        const char* webURL;
    } cases[] = {
        {"ftp://host/www/docs/a.html", "http://example.org/docs/a.html", "ftp://host/www/",
         "http://example.org"},
        {"ftp://host/www/a.html", "http://example.org/b.html", "ftp://host/www/a.html",
         "http://example.org/b.html"},
        {"ftp://host/a/b", "http://example.org/a/b", "ftp://host/", "http://example.org"},
        {"ftp://host/", "http://example.org/", "ftp://host/", "http://example.org"},
    };
    for (const Case& c : cases) {
        const WebViewMappingPtr mapping = Mapping(c.server, c.web, true);
        EXPECT_EQ(mapping->FTPURL(), c.ftpURL) << c.server;
        EXPECT_EQ(mapping->WebURL(), c.webURL) << c.server;
        EXPECT_EQ(Mapping(c.server, c.web, false)->FTPURL(), URLOf(Server(c.server))) << c.server;
    }
}

TEST(WebViewMappingText, DefaultPageNames) {
    struct Case {
        const char* name;
        bool isDefault;
    } cases[] = {
        {"index.html", true},    {"index.htm", true}, {"Index.HTML", true},
        {"default.asp", true},   {"home.php", true},  {"welcome.shtml", true},
        {"index.x", true},       {"index.", false},   {"index", false},
        {"index.backup", false}, {"home.a.b", false}, {"main.html", false},
        {"xindex.html", false},  {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDefaultPageName(c.name), c.isDefault) << c.name;
}

TEST(WebViewMapping, AnEnteredPairIsGeneralizedPastItsDefaultPage) {
    struct Case {
        const char* server;
        const char* web;
        const char* ftpURL;
        const char* webURL;
    } cases[] = {
        {"ftp://h/www/docs/a.html", "http://w/docs/a.html", "ftp://h/www/", "http://w"},
        {"ftp://h/www/index.html", "http://w/index.html", "ftp://h/www/", "http://w"},
        {"ftp://h/www/Index.HTML", "http://w/Index.HTML", "ftp://h/www/", "http://w"},
        // Only the web side names the page: it is dropped, then equal names from both sides.
        {"ftp://h/site/docs/", "http://w/docs/index.htm", "ftp://h/site/", "http://w"},
        {"ftp://h/site/main.html", "http://w/docs/index.htm", "ftp://h/site/main.html", "http://w/docs/"},
        // Not default pages: only equal trailing names go.
        {"ftp://h/site/main.html", "http://w/docs/index.backup", "ftp://h/site/main.html",
         "http://w/docs/index.backup"},
        {"ftp://h/site/main.html", "http://w/docs/home.a.b", "ftp://h/site/main.html",
         "http://w/docs/home.a.b"},
        {"ftp://h/x/index.backup", "http://w/y/index.backup", "ftp://h/x/", "http://w/y/"},
    };
    for (const Case& c : cases) {
        const WebViewMappingPtr mapping = WebViewMapping::MakeGeneralized(*Server(c.server), *Web(c.web));
        ASSERT_TRUE(mapping) << c.server;
        EXPECT_EQ(mapping->FTPURL(), c.ftpURL) << c.server << " " << c.web;
        EXPECT_EQ(mapping->WebURL(), c.webURL) << c.server << " " << c.web;
    }
}

TEST(WebViewMapping, TheUserNameMarkerMapsEachAccountBothWays) {
    const WebViewMappingPtr byUser =
        Mapping("ftp://U-S-E-R-N-A-M-E@users.example.net/", "http://users.example.net/~U-S-E-R-N-A-M-E/");
    const WebViewMappingPtr byUserAndPath =
        Mapping("ftp://U-S-E-R-N-A-M-E@users.example.net/home/U-S-E-R-N-A-M-E/",
                "http://users.example.net/~U-S-E-R-N-A-M-E/");
    const WebViewMappingPtr byHost =
        Mapping("ftp://ftp.U-S-E-R-N-A-M-E.example.net/", "http://U-S-E-R-N-A-M-E.example.net/site/");
    const WebViewMappingPtr direct = Mapping("ftp://host/", "http://example.org/");
    EXPECT_TRUE(byUser->HasUserNameMarker());
    EXPECT_FALSE(direct->HasUserNameMarker());

    struct Case {
        WebViewMappingPtr mapping;
        const char* item;
        bool ftpToWeb;
        const char* expected;
        int score;
    } cases[] = {
        {byUser, "ftp://alice@users.example.net/docs/a.html", true,
         "http://users.example.net/%7Ealice/docs/a.html", 0},
        {byUser, "http://users.example.net/~alice/docs/a.html", false,
         "ftp://alice@users.example.net/docs/a.html", 6},
        {byUser, "http://users.example.net/~alice", false, "ftp://alice@users.example.net/", 6},
        {byUser, "ftp://users.example.net/docs/a.html", true, "none", -1},
        {byUser, "http://users.example.net/alice/a.html", false, "none", -1},
        {byUserAndPath, "ftp://alice@users.example.net/home/alice/a.html", true,
         "http://users.example.net/%7Ealice/a.html", 9},
        {byUserAndPath, "ftp://alice@users.example.net/home/bob/a.html", true, "none", -1},
        {byUserAndPath, "ftp://alice@users.example.net/home", true, "none", -1},
        {byHost, "ftp://ftp.shop.example.net/a.html", true, "http://shop.example.net/site/a.html", 0},
        {byHost, "http://shop.example.net/site/a.html", false, "ftp://ftp.shop.example.net/a.html", 4},
        // The marker stands for at least one byte.
        {byHost, "ftp://ftp.example.net/a.html", true, "none", -1},
        {byHost, "ftp://ftp.shop.example.org/a.html", true, "none", -1},
    };
    for (const Case& c : cases) {
        const bool web = std::string(c.item).compare(0, 4, "http") == 0;
        const RemoteItemSpecPtr item = web ? Web(c.item) : Server(c.item);
        int score = -1;
        EXPECT_EQ(URLOf(c.mapping->Map(item, &score, c.ftpToWeb)), c.expected) << c.item;
        EXPECT_EQ(score, c.score) << c.item;
    }

    const WebViewMappingPtr concrete = byUser->Instantiate(Server("ftp://alice@users.example.net/x"), true);
    ASSERT_TRUE(concrete);
    EXPECT_FALSE(concrete->HasUserNameMarker());
    EXPECT_EQ(concrete->FTPURL(), "ftp://alice@users.example.net/");
    EXPECT_EQ(concrete->WebURL(), "http://users.example.net/%7Ealice/");
    // Without a marker nothing is bound, so there is no concrete form.
    EXPECT_FALSE(direct->Instantiate(Server("ftp://host/x"), true));
}

TEST(WebViewMappingText, OnlyUnreservedTextStandsInForTheMarker) {
    struct Case {
        const char* value;
        bool allowed;
    } cases[] = {
        {"alice", true},
        {"A.b_c~d-9", true},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"a/b", false},
        {"%2F", false},
        {"a b", false},
        {"evil.org:81", false},
        {"a@b", false},
        {"a#b", false},
        {"a?b", false},
        {"caf\xC3\xA9", false},
        {"U-S-E-R-N-A-M-E", false},
        {"xU-S-E-R-N-A-M-Ex", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMarkerValue(c.value), c.allowed) << c.value;
}

TEST(WebViewMapping, AnItemsTextCannotLeaveTheMarkersPlace) {
    const WebViewMappingPtr inHost =
        Mapping("ftp://U-S-E-R-N-A-M-E@users.example.net/", "http://U-S-E-R-N-A-M-E.example.net/");
    const WebViewMappingPtr inPath =
        Mapping("ftp://U-S-E-R-N-A-M-E@users.example.net/", "http://users.example.net/U-S-E-R-N-A-M-E/");
    const SecurityOptionsOptionalPtr none;
    const auto item = [&none](const std::string& user) {
        return RemoteItemSpecPtr(
            new RemoteItemSpec(IProtocol::FTP, "users.example.net", 21, user, boost::none, "a.html", none));
    };
    struct Case {
        WebViewMappingPtr mapping;
        const char* user;
        const char* expected;
    } cases[] = {
        {inHost, "alice", "http://alice.example.net/a.html"},
        {inPath, "alice", "http://users.example.net/alice/a.html"},
        {inPath, "a.b_c-d", "http://users.example.net/a.b_c-d/a.html"},
        // Put into the web address unchanged, this user would name the host evil.org at port 81.
        {inHost, "evil.org:81/x#", "none"},
        {inPath, "a/b", "none"},
        {inPath, "%2F", "none"},
        {inPath, "a%2Fb", "none"},
        {inPath, "..", "none"},
        {inPath, "a?b", "none"},
        {inHost, "a b", "none"},
        // A value holding the marker would make a mapping that is instantiated again at every use.
        {inHost, "U-S-E-R-N-A-M-E", "none"},
        {inPath, "U-S-E-R-N-A-M-E", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(URLOf(c.mapping->Map(item(c.user), nullptr, true)), c.expected) << c.user;
        if (std::string(c.expected) == "none") {
            EXPECT_FALSE(c.mapping->Instantiate(item(c.user), true)) << c.user;
        }
    }

    // From a pasted address: "%2F" in the user name is a "/" once decoded.
    EXPECT_EQ(URLOf(inPath->Map(Server("ftp://a%2Fb@users.example.net/a.html"), nullptr, true)), "none");
    EXPECT_EQ(URLOf(inPath->Map(Server("ftp://a%252Fb@users.example.net/a.html"), nullptr, true)), "none");

    // Where the value meets the pattern's own text the marker can arise anew; that concrete
    // mapping is refused too, and nothing is instantiated twice.
    const WebViewMappingPtr joined = Mapping("ftp://U-S-E-R-N-A-M-E-N-A-M-E@users.example.net/",
                                             "http://users.example.net/~U-S-E-R-N-A-M-E/");
    EXPECT_FALSE(joined->Instantiate(item("U-S-E-R-N-A-M-E"), true));
    EXPECT_FALSE(joined->Map(item("U-S-E-R-N-A-M-E"), nullptr, true));
    EXPECT_EQ(URLOf(joined->Map(item("bob-N-A-M-E"), nullptr, true)),
              "http://users.example.net/%7Ebob/a.html");
}

TEST(WebViewMappingCollection, TheLongestMatchingPathWinsAndTiesKeepTheEarlier) {
    const WebViewMappingPtr root = Mapping("ftp://host/", "http://root.example/");
    const WebViewMappingPtr pub = Mapping("ftp://host/pub", "http://pub.example/");
    const WebViewMappingPtr docs = Mapping("ftp://host/pub/docs/", "http://docs.example/");
    const WebViewMappingPtr pubAgain = Mapping("ftp://host/pub/", "http://again.example/");
    const WebViewMappingPtr other = Mapping("ftp://other/", "http://other.example/");

    struct Case {
        std::vector<WebViewMappingPtr> list;
        const char* item;
        WebViewMappingPtr expected;
    } cases[] = {
        {{root, pub, docs}, "ftp://host/x", root},
        {{root, pub, docs}, "ftp://host/pub/x", pub},
        {{docs, pub, root}, "ftp://host/pub/x", pub},
        {{root, pub, docs}, "ftp://host/pub/docs/x", docs},
        {{docs, root, pub}, "ftp://host/pub/docs/x", docs},
        {{root, pub, docs}, "ftp://host/pub", pub},
        {{pub, pubAgain}, "ftp://host/pub/x", pub},
        {{pubAgain, pub}, "ftp://host/pub/x", pubAgain},
        {{root, pub, docs}, "ftp://elsewhere/pub/x", WebViewMappingPtr()},
        {{}, "ftp://host/pub/x", WebViewMappingPtr()},
        {{other, pub}, "ftp://other/pub/x", other},
    };
    for (const Case& c : cases) {
        WebViewMappingCollection collection;
        for (const WebViewMappingPtr& mapping : c.list)
            collection.AddItem(mapping);
        const WebViewMappingPtr best = collection.BestMatch(Server(c.item), true);
        EXPECT_EQ(best, c.expected) << c.item << " with " << c.list.size() << " mappings, first "
                                    << (c.list.empty() ? "" : c.list[0]->FTPURL());
    }

    // The web direction scores by the web paths.
    WebViewMappingCollection collection;
    collection.AddItem(Mapping("ftp://host/a/", "http://example.org/"));
    collection.AddItem(Mapping("ftp://host/b/", "http://example.org/b"));
    EXPECT_EQ(collection.BestMatch(Web("http://example.org/b/x"), false)->FTPURL(), "ftp://host/b/");
    EXPECT_EQ(collection.BestMatch(Web("http://example.org/c/x"), false)->FTPURL(), "ftp://host/a/");
}

TEST(WebViewMappingCollection, TheBestMatchMapsTheItem) {
    WebViewMappingCollection collection;
    collection.AddItem(Mapping("ftp://h/", "http://w/"));
    collection.AddItem(Mapping("ftp://h/pub", "http://w2/"));
    // The same score as the one before: never chosen over it.
    collection.AddItem(Mapping("ftp://h/pub/", "http://tie.example/"));
    collection.AddItem(Mapping("ftp://U-S-E-R-N-A-M-E@h/", "http://w/~U-S-E-R-N-A-M-E/"));

    struct Case {
        const char* item;
        const char* expected;
        const char* expectedPath;
    } cases[] = {
        {"ftp://h/pub/docs/", "http://w2/docs/", "docs/"},
        {"ftp://h/pub/docs/a.html", "http://w2/docs/a.html", "docs/a.html"},
        {"ftp://h/pub", "http://w2", ""},
        {"ftp://h/public/x", "http://w/public/x", "public/x"},
        {"ftp://h/", "http://w", ""},
        {"ftp://alice@h/x/y", "http://w/%7Ealice/x/y", "~alice/x/y"},
        {"http://w2/docs/", "ftp://h/pub/docs/", "pub/docs/"},
        {"http://w/~alice/x/y", "ftp://alice@h/x/y", "x/y"},
        {"http://w/x", "ftp://h/x", "x"},
        // Host letter case counts.
        {"ftp://H/pub/docs/", "none", ""},
        {"http://W2/docs/", "none", ""},
        // A user name that would leave the marker's place matches no mapping.
        {"ftp://a%2Fb@h/x/y", "none", ""},
        {"ftp://%252F@h/x/y", "none", ""},
        {"ftp://U-S-E-R-N-A-M-E@h/x/y", "none", ""},
    };
    for (const Case& c : cases) {
        const bool web = std::string(c.item).compare(0, 4, "http") == 0;
        const RemoteItemSpecPtr item = web ? Web(c.item) : Server(c.item);
        const WebViewMappingPtr best = collection.BestMatch(item, !web);
        const RemoteItemSpecPtr mapped = best ? best->Map(item, nullptr, !web) : RemoteItemSpecPtr();
        EXPECT_EQ(URLOf(mapped), c.expected) << c.item;
        if (mapped) {
            EXPECT_EQ(mapped->GetPath(), c.expectedPath) << c.item;
        }
    }
}

TEST(WebViewMappingCollection, ListOperationsFindEqualMappingsAndKeepPositions) {
    const WebViewMappingPtr a = Mapping("ftp://a/", "http://a.example/");
    const WebViewMappingPtr b = Mapping("ftp://b/", "http://b.example/");
    const WebViewMappingPtr c = Mapping("ftp://c/", "http://c.example/");
    const WebViewMappingPtr bAgain = Mapping("ftp://b/", "http://b.example/");

    WebViewMappingCollection collection(std::vector<Utilities::required_ptr<WebViewMapping>>{a, b, c});
    ASSERT_EQ(collection.Count(), 3);
    const WebViewMappingCollection::SortOrder descending(WebViewMappingCollection::sort_None, true);
    EXPECT_EQ(collection.Item(0, descending), c);
    EXPECT_EQ(collection.Item(2, descending), a);

    EXPECT_EQ(collection.FindItem(*bAgain), b);
    EXPECT_FALSE(collection.FindItem(*Mapping("ftp://b/", "http://other.example/")));

    // Only the same object is replaced in place; an equal one is appended.
    collection.ReplaceItem(bAgain, Mapping("ftp://d/", "http://d.example/"));
    ASSERT_EQ(collection.Count(), 4);
    EXPECT_EQ(collection.Item(3, kListOrder)->FTPURL(), "ftp://d/");
    const WebViewMappingPtr e = Mapping("ftp://e/", "http://e.example/");
    collection.ReplaceItem(b, e);
    EXPECT_EQ(collection.Item(1, kListOrder), e);

    collection.EraseItem(0);
    EXPECT_EQ(collection.Item(0, kListOrder), e);
    collection.EraseItem(e);
    EXPECT_EQ(collection.Count(), 2);
    EXPECT_EQ(collection.Item(0, kListOrder), c);
    EXPECT_THROW(collection.EraseItem(a), std::logic_error);

    // A copy shares the mappings, not the list.
    WebViewMappingCollection copy(collection);
    copy.AddItem(a);
    EXPECT_EQ(copy.Item(0, kListOrder), c);
    EXPECT_EQ(collection.Count(), 2);
}

TEST(WebViewMappingCollection, SortsByServerHostWithoutItsPrefix) {
    WebViewMappingCollection collection;
    collection.AddItem(Mapping("ftp://ftp.b.org/", "http://b.example/"));
    collection.AddItem(Mapping("ftp://c.org/", "http://c.example/"));
    collection.AddItem(Mapping("ftp://WWW.A.org/", "http://a.example/"));
    collection.AddItem(Mapping("ftp://ftp.www.d.org/", "http://d.example/"));
    const WebViewMappingCollection::SortOrder byHost(WebViewMappingCollection::sort_FTPHost, false);
    const WebViewMappingCollection::SortOrder byHostDescending(WebViewMappingCollection::sort_FTPHost, true);
    const auto hosts = [&collection](const WebViewMappingCollection::SortOrder& order) {
        std::string text;
        for (int index = 0; index < collection.Count(); ++index)
            text += collection.Item(index, order)->FTPItem()->GetHost() + " ";
        return text;
    };
    EXPECT_EQ(hosts(byHost), "WWW.A.org ftp.b.org c.org ftp.www.d.org ");
    EXPECT_EQ(hosts(byHostDescending), "ftp.www.d.org c.org ftp.b.org WWW.A.org ");
    EXPECT_EQ(hosts(kListOrder), "ftp.b.org c.org WWW.A.org ftp.www.d.org ");

    // A change is seen by the next sorted read.
    collection.AddItem(Mapping("ftp://aa.org/", "http://aa.example/"));
    EXPECT_EQ(hosts(byHost), "WWW.A.org aa.org ftp.b.org c.org ftp.www.d.org ");

    const WebViewMappingCollection::SortOrder unknown(WebViewMappingCollection::ESortKey(0x55524c30), false);
    EXPECT_THROW(collection.Item(0, unknown), std::logic_error);
}

} // namespace
