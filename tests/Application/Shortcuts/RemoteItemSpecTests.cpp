#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/optional/optional_io.hpp>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Utilities/serialization/plist_iarchive.h"
#include "Utilities/serialization/plist_oarchive.h"

namespace {

typedef SecurityOptions S;
typedef RemoteItemSpec R;

RemoteItemSpecPtr FTP(const std::string& path, const std::string& user = "u",
                      const boost::optional<std::string>& password = boost::none) {
    return RemoteItemSpecPtr(new RemoteItemSpec(IProtocol::FTP, "h", 21, user, password, path, {}));
}

std::string Parent(const RemoteItemSpec& spec) {
    return spec.GetParentPath() ? "[" + *spec.GetParentPath() + "]" : "none";
}

std::string Folder(const RemoteItemSpec& spec) {
    boost::logic::tribool folder = spec.GetConstInfo()->IsFolder();
    return boost::logic::indeterminate(folder) ? "?" : folder ? "folder" : "not";
}

template <size_t N> std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

TEST(RemoteItemSpec, SplitsUnixDosAndVmsPaths) {
    struct Case {
        const char* path;
        const char* name;
        const char* parent;
        const char* folder;
        bool vms;
    } cases[] = {
        {"/pub/x", "x", "[/pub/]", "?", false},
        {"/pub/", "pub", "[/]", "folder", false},
        {"x", "x", "[]", "?", false},
        {"/", "", "none", "folder", false},
        {"", "", "none", "folder", false},
        {"//", "//", "none", "folder", false},
        {"C:", "C:", "none", "?", false},
        {"C:\\dir\\f", "f", "[C:\\dir\\]", "?", false},
        {"DKA0:", "DKA0:", "[]", "?", false},
        {"DKA0:[USERS.SMITH]LOGIN.COM;3", "LOGIN.COM;3", "[DKA0:[USERS.SMITH]]", "?", true},
        {"DKA0:[USERS.SMITH]", "[.SMITH]", "[DKA0:[USERS]]", "folder", true},
        {"DKA0:[USERS]", "[.USERS]", "[DKA0:[000000]]", "folder", true},
        {"DKA0:[000000]", "DKA0", "none", "folder", true},
        {"DKA0:LOGIN.COM", "LOGIN.COM", "[DKA0:]", "?", true},
        {"DKA0:[A.]", "DKA0:[A.]", "[]", "?", false},
        {"DKA0:X.Y;40000", "DKA0:X.Y;40000", "[]", "?", false},
    };
    for (const Case& c : cases) {
        RemoteItemSpecPtr spec = FTP(c.path);
        EXPECT_EQ(spec->GetName(), c.name) << c.path;
        EXPECT_EQ(spec->GetConstInfo()->GetName(), c.name) << c.path;
        EXPECT_EQ(Parent(*spec), c.parent) << c.path;
        EXPECT_EQ(Folder(*spec), c.folder) << c.path;
        EXPECT_EQ(spec->IsVMSPath(), c.vms) << c.path;
    }
}

TEST(RemoteItemSpec, ChildrenParentsAndAncestors) {
    struct Case {
        const char* parent;
        const char* name;
        const char* path;
    } cases[] = {
        {"/pub", "x", "/pub/x"},
        {"/pub/", "x", "/pub/x"},
        {"/", "x", "/x"},
        {"", "x", "x"},
        {"/pub", "/abs", "/abs"},
        {"/pub", "d/", "/pub/d/"},
        {"DKA0:[USERS]", "[.SMITH]", "DKA0:[USERS.SMITH]"},
        {"DKA0:[USERS]", "LOGIN.COM", "DKA0:[USERS]LOGIN.COM"},
        {"DKA0:[USERS]", "DKB1:[X]Y.Z", "DKB1:[X]Y.Z"},
    };
    for (const Case& c : cases) {
        RemoteItemSpec child(FTP(c.parent), c.name);
        EXPECT_EQ(child.GetPath(), c.path) << c.parent << " + " << c.name;
        EXPECT_EQ(child.GetUser(), "u");
    }
    EXPECT_EQ(Folder(RemoteItemSpec(FTP("/pub"), "d/")), "folder");

    RemoteItemSpecPtr parent = FTP("/pub/x")->GetParent();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->GetPath(), "/pub/");
    EXPECT_EQ(Folder(*parent), "folder");
    EXPECT_FALSE(FTP("")->GetParent());
    EXPECT_TRUE(FTP("/pub/")->IsAncestorOf(FTP("/pub/a/b")));
    EXPECT_TRUE(FTP("/")->IsAncestorOf(FTP("/pub/a/b")));
    EXPECT_FALSE(FTP("/pub/")->IsAncestorOf(FTP("/pub/")));
    EXPECT_FALSE(FTP("/other/")->IsAncestorOf(FTP("/pub/a/b")));

    RemoteItemSpecPtr server = FTP("/pub/x")->GetServerSpec();
    EXPECT_EQ(server->GetPath(), "");
    EXPECT_EQ(server->GetHost(), "h");
}

TEST(RemoteItemSpec, ConstructionFollowsTheOptions) {
    RemoteItemSpec tls(IProtocol::FTP, "h", 21, "", boost::none, "",
                       SecurityOptionsOptionalPtr(new S(S::auth_TLS, S::prot_Private)));
    EXPECT_EQ(tls.GetProtocol(), IProtocol::FTPS);
    RemoteItemSpec ssh(IProtocol::FTP, "h", 22, "", boost::none, "",
                       SecurityOptionsOptionalPtr(new S(S::auth_SSH, S::prot_SSH)));
    EXPECT_EQ(ssh.GetProtocol(), IProtocol::SFTP);
    EXPECT_NO_THROW(RemoteItemSpec(IProtocol::FTP, "my host", 21, "", boost::none, "", {}));
    auto code = [](const IProtocol& protocol, const std::string& host) {
        try {
            RemoteItemSpec(protocol, host, 22, "", boost::none, "", {});
        } catch (const R::URLParseError& error) {
            return error.GetCode();
        }
        return -1;
    };
    EXPECT_EQ(code(IProtocol::SFTP, "my host"), 1);
    EXPECT_EQ(code(IProtocol::SFTP, ""), 2);

    RemoteItemSpec changing(IProtocol::FTP, "h", 21, "", boost::none, "", {});
    changing.SetSecurityOptions(SecurityOptionsPtr(new S(S::auth_GSSAPI, S::prot_Clear)));
    EXPECT_EQ(changing.GetProtocol(), IProtocol::FTPS);
    EXPECT_THROW(changing.SetSecurityOptions(SecurityOptionsPtr(new S(S::auth_Plain, S::prot_Clear))),
                 std::runtime_error);
    EXPECT_EQ(changing.GetSecurityOptions()->GetAuthType(), S::auth_GSSAPI);
}

TEST(RemoteItemSpec, CopiesOwnTheirInfoAndAssignmentsShareIt) {
    RemoteItemSpecPtr original = FTP("/a");
    RemoteItemSpec copy(*original);
    copy.GetInfo()->SetSize(5);
    EXPECT_EQ(original->GetInfo()->GetSize(), boost::none);

    RemoteItemSpec target = *FTP("/b/c");
    target = *original;
    target.GetInfo()->SetSize(7);
    EXPECT_EQ(original->GetInfo()->GetSize(), boost::optional<UInt64>(7));
    EXPECT_EQ(target.GetName(), "a");
    EXPECT_EQ(target.GetSecurityOptions().get(), original->GetSecurityOptions().get());
}

TEST(RemoteItemSpec, EqualityIgnoresPasswordAndTrailingSlashes) {
    EXPECT_TRUE(*FTP("/pub/", "u", std::string("a")) == *FTP("/pub", "u", std::string("b")));
    EXPECT_TRUE(*FTP("/pub//") == *FTP("/pub"));
    EXPECT_FALSE(*FTP("/pub") == *FTP("/Pub"));
    EXPECT_FALSE(*FTP("/pub", "u") == *FTP("/pub", "v"));
    auto ftps = [](S::ProtectionType level) {
        return RemoteItemSpec(IProtocol::FTPS, "h", 21, "", boost::none, "",
                              SecurityOptionsOptionalPtr(new S(S::auth_TLS, level)));
    };
    EXPECT_TRUE(ftps(S::prot_Clear) != ftps(S::prot_Private));

    EXPECT_TRUE(FTP("", "anonymous")->IsAnonymous());
    EXPECT_TRUE(FTP("", "")->IsAnonymous());
    EXPECT_FALSE(FTP("", "Anonymous")->IsAnonymous());
    EXPECT_FALSE(RemoteItemSpec(IProtocol::SFTP, "h", 22, "", boost::none, "", {}).IsAnonymous());
}

// What an archived address holds.
struct URLOnly {
    std::string url;
    template <class Archive> void serialize(Archive& archive, const unsigned int) {
        archive& boost::serialization::make_nvp("URL", url);
    }
};

#define COUNT(n) "\0\0\0\0\0\0\0" n

TEST(RemoteItemSpec, StreamFormIsTheInfoThenTheURL) {
    RemoteItemSpecPtr spec(
        new RemoteItemSpec(IProtocol::SFTP, "h", 2222, "a@b", std::string("secret"), "/home/u/", {}));
    spec->GetInfo()->SetSize(9);
    std::ostringstream out;
    R::WriteToStream(out, *spec);
    // clang-format off
    const std::string expected =
        Bytes(COUNT("\1") "1" COUNT("\1") "9" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0"
                  COUNT("\1") "1" COUNT("\1") "1" COUNT("\1") "1" COUNT("\1") "0" COUNT("\1") "1" COUNT("\1") "0"
                      COUNT("\x1f") "sftp://a%40b:@h:2222/%2Fhome/u/");
    EXPECT_EQ(out.str(), expected);

    // clang-format on
    std::istringstream in(expected);
    RemoteItemSpec read(in);
    EXPECT_TRUE(read == *spec);
    EXPECT_EQ(read.GetPassword(), boost::none);
    EXPECT_EQ(read.GetInfo()->GetSize(), boost::optional<UInt64>(9));
    EXPECT_EQ(Folder(read), "folder");

    RemoteItemSpecPtr empty = FTP("x", "u", std::string());
    std::ostringstream emptyOut;
    R::WriteToStream(emptyOut, *empty);
    std::istringstream emptyIn(emptyOut.str());
    EXPECT_EQ(RemoteItemSpec(emptyIn).GetPassword(), boost::optional<std::string>(""));

    std::istringstream cut(expected.substr(0, expected.size() - 3));
    EXPECT_THROW(RemoteItemSpec{cut}, std::ios_base::failure);
}

TEST(RemoteItemSpec, ArchiveHoldsTheURLAlone) {
    RemoteItemSpec spec(IProtocol::FTPS, "h", 990, "u", std::string("pw"), "/x",
                        SecurityOptionsOptionalPtr(new S(S::auth_GSSAPI, S::prot_Safe)));
    spec.GetInfo()->SetSize(3);
    Utilities::serialization::plist_oarchive out(Utilities::serialization::rep_Dictionary);
    out << boost::serialization::make_nvp("Location", spec);
    URLOnly saved;
    Utilities::serialization::plist_iarchive keys(out.GetPropertyList());
    keys >> boost::serialization::make_nvp("Location", saved);
    EXPECT_EQ(saved.url, "x-ftps://u:@h:990/%2Fx;auth=gssapi;prot=s");

    RemoteItemSpec loaded;
    Utilities::serialization::plist_iarchive in(out.GetPropertyList());
    in >> boost::serialization::make_nvp("Location", loaded);
    EXPECT_TRUE(loaded == spec);
    EXPECT_EQ(loaded.GetPassword(), boost::none);
    EXPECT_EQ(loaded.GetInfo()->GetSize(), boost::none);
}

} // namespace
