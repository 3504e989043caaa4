#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Utilities/serialization/plist_iarchive.h"
#include "Utilities/serialization/plist_oarchive.h"

namespace {

typedef SecurityOptions S;
using boost::serialization::make_nvp;

template <size_t N> std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

ItemAccessSpecPtr Spec(const std::string& url, UInt32 retries) {
    SessionOptions options;
    options.SetRetries(retries);
    RemoteItemSpecPtr location(
        new RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
    return boost::make_shared<ItemAccessSpec>(location, options);
}

#define COUNT(n) "\0\0\0\0\0\0\0" n

TEST(ItemAccessSpec, StreamFormIsTheLocationThenTheRetries) {
    ItemAccessSpecPtr spec = Spec("ftp://u:pw@h/pub/", 4000000000u);
    std::ostringstream out;
    spec->WriteToStream(out);
    // clang-format off
    const std::string expected =
        Bytes(COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "1"
                  COUNT("\1") "1" COUNT("\1") "1" COUNT("\1") "0" COUNT("\1") "1" COUNT("\1") "0"
                      COUNT("\x0f") "ftp://u:@h/pub/" COUNT("\x0a") "4000000000");
    EXPECT_EQ(out.str(), expected);

    // clang-format on
    std::istringstream in(expected);
    ItemAccessSpec read(in);
    EXPECT_TRUE(read == *spec);
    EXPECT_EQ(read.GetOptions().GetRetries(), 4000000000u);
    EXPECT_EQ(read.GetLocation()->GetPassword(), boost::none);

    for (const char* retries : {"-1", "4294967296", "x", ""}) {
        std::string damaged = expected.substr(0, expected.size() - 18);
        const std::string text(retries);
        damaged += std::string(7, '\0') + char(text.size()) + text;
        std::istringstream damagedIn(damaged);
        EXPECT_THROW(ItemAccessSpec{damagedIn}, boost::bad_lexical_cast) << retries;
    }
}

TEST(ItemAccessSpec, EqualityIgnoresThePasswordButNotTheRetries) {
    EXPECT_TRUE(*Spec("ftp://u:a@h/x", 3) == *Spec("ftp://u:b@h/x", 3));
    EXPECT_TRUE(*Spec("ftp://u@h/x", 0) != *Spec("ftp://u@h/x", 3));
    EXPECT_TRUE(*Spec("ftp://u@h/x", 3) != *Spec("ftps://u@h/x", 3));
}

TEST(ItemAccessSpec, ArchiveKeepsRetriesLocationWithoutPasswordAndInfo) {
    ItemAccessSpecPtr spec = Spec("sftp://u:pw@h:2222/%2Fdata/f", 7);
    spec->GetLocation()->GetInfo()->SetSize(1234);
    spec->GetLocation()->GetInfo()->SetModificationTime(1700000000);
    spec->GetLocation()->GetInfo()->SetFile(true);
    Utilities::serialization::plist_oarchive out(Utilities::serialization::rep_Dictionary);
    out << make_nvp("Shortcut", spec);

    ItemAccessSpecPtr loaded;
    Utilities::serialization::plist_iarchive in(out.GetPropertyList());
    in >> make_nvp("Shortcut", loaded);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == *spec);
    EXPECT_EQ(loaded->GetOptions().GetRetries(), 7u);
    EXPECT_EQ(loaded->GetLocation()->GetPassword(), boost::none);
    EXPECT_EQ(loaded->GetLocation()->GetInfo()->GetSize(), boost::optional<UInt64>(1234));
    EXPECT_EQ(loaded->GetLocation()->GetInfo()->GetModificationTime(), boost::optional<UInt64>(1700000000));
    EXPECT_TRUE(bool(loaded->GetLocation()->GetInfo()->IsFile()));
    EXPECT_EQ(loaded->GetLocation()->GetInfo()->GetName(), "f");
}

// An access spec as older versions saved it, with the security settings among the options.
struct OlderAccessSpec {
    Deprecated::SessionOptions_v1 options;
    RemoteItemSpecPtr location;
    boost::shared_ptr<RemoteItemInfo> info = boost::make_shared<RemoteItemInfo>();
    template <class Archive> void serialize(Archive& archive, const unsigned int) {
        archive& make_nvp("Options", options) & make_nvp("Location", location) & make_nvp("Info", info);
    }
};

TEST(ItemAccessSpec, OlderOptionsGiveTheirSecurityToAllButSFTP) {
    struct Case {
        const char* url;
        bool withBoth;
        const char* protocol;
        S expected;
    } cases[] = {
        {"ftp://h/", true, "FTPS", S(S::auth_TLS, S::prot_Private)},
        {"ftp://h/", false, "FTP", S(S::auth_Plain, S::prot_Clear)},
        {"sftp://h/", true, "SFTP", S(S::auth_SSH, S::prot_SSH)},
    };
    for (const Case& c : cases) {
        OlderAccessSpec older;
        older.options.authentication = S::auth_TLS;
        if (c.withBoth)
            older.options.protection = S::prot_Private;
        older.options.retries = 2;
        older.location = Spec(c.url, 0)->GetLocation();
        Utilities::serialization::plist_oarchive out(Utilities::serialization::rep_Dictionary);
        out << make_nvp("Shortcut", older);

        ItemAccessSpec loaded;
        Utilities::serialization::plist_iarchive in(out.GetPropertyList());
        in >> make_nvp("Shortcut", loaded);
        EXPECT_EQ(loaded.GetLocation()->GetProtocol().GetName(), c.protocol) << c.url;
        EXPECT_EQ(*loaded.GetLocation()->GetSecurityOptions(), c.expected) << c.url;
        EXPECT_EQ(loaded.GetOptions().GetRetries(), 2u);
    }
}

TEST(ItemAccessSpec, TheRetryCountError) {
    const SessionOptions::Error& error = SessionOptions::InvalidRetriesError();
    EXPECT_EQ(error.message, "the number of retries is invalid");
    EXPECT_EQ(error.explanation, "The number of retries has to be between 1 and 65535, inclusive.");
}

} // namespace
