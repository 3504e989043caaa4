#include <gtest/gtest.h>

#include <ios>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/optional/optional_io.hpp>

#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Platform/LaunchServices.h"
#include "Utilities/serialization/plist_iarchive.h"
#include "Utilities/serialization/plist_oarchive.h"
#include "tests/support/TestSupport.h"

namespace {

using boost::logic::indeterminate;

template <size_t N> std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string StreamForm(const RemoteItemInfo& info) {
    std::ostringstream stream;
    info.WriteToStream(stream);
    return stream.str();
}

// The kinds as three letters: t, f or ? each.
std::string Kinds(const RemoteItemInfo& info) {
    std::string text;
    for (boost::logic::tribool kind : {info.IsFolder(), info.IsAlias(), info.IsFile()})
        text += indeterminate(kind) ? '?' : kind ? 't' : 'f';
    return text;
}

#define COUNT(n) "\0\0\0\0\0\0\0" n

TEST(RemoteItemInfo, StreamFormIsTheSixteenFieldLayout) {
    // clang-format off
    EXPECT_EQ(StreamForm(RemoteItemInfo()),
              Bytes(COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0"
                        COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0"));

    RemoteItemInfo info;
    info.SetSize(1234);
    info.SetOwner("ann");
    info.SetPermissions(0755);
    info.SetModificationTime(1700000000);
    info.SetFolder(true);
    const std::string expected =
        Bytes(COUNT("\1") "1" COUNT("\4") "1234" COUNT("\1") "1" COUNT("\3") "ann" COUNT("\1") "0"
                  COUNT("\1") "1" COUNT("\3") "493" COUNT("\1") "1" COUNT("\x0a") "1700000000"
                  COUNT("\1") "1" COUNT("\1") "1" COUNT("\1") "1" COUNT("\1") "0" COUNT("\1") "1" COUNT("\1") "0");
    EXPECT_EQ(StreamForm(info), expected);

    // clang-format on
    std::istringstream in(expected);
    RemoteItemInfo read(in);
    EXPECT_EQ(read.GetSize(), boost::optional<UInt64>(1234));
    EXPECT_EQ(read.GetOwner(), boost::optional<std::string>("ann"));
    EXPECT_EQ(read.GetGroup(), boost::none);
    EXPECT_EQ(read.GetPermissions(), boost::optional<UInt16>(0755));
    EXPECT_EQ(read.GetModificationTime(), boost::optional<UInt64>(1700000000));
    EXPECT_EQ(Kinds(read), "tff");
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

TEST(RemoteItemInfo, StreamRoundTripKeepsAbsenceAndIndeterminateKinds) {
    RemoteItemInfo groupOnly;
    groupOnly.SetGroup("staff");
    groupOnly.SetFile(false);
    std::istringstream in(StreamForm(groupOnly));
    RemoteItemInfo read(in);
    EXPECT_EQ(read.GetOwner(), boost::none);
    EXPECT_EQ(read.GetGroup(), boost::optional<std::string>("staff"));
    EXPECT_EQ(Kinds(read), "??f");

    // clang-format off
    // Folder known false, alias unknown, file known true.
    const std::string kinds = Bytes(COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0"
                                        COUNT("\1") "1" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "1"
                                            COUNT("\1") "1");
    // clang-format on
    std::istringstream kindStream(kinds);
    RemoteItemInfo mixed(kindStream);
    EXPECT_EQ(Kinds(mixed), "f?t");
    EXPECT_EQ(StreamForm(mixed), kinds);
}

TEST(RemoteItemInfo, DamagedStreamsFailWithoutReadingPastTheirEnd) {
    const std::string empty = StreamForm(RemoteItemInfo());
    struct Case {
        std::string bytes;
        const char* error;
        // clang-format off
    } cases[] = {
        {Bytes(COUNT("\1") "2") + empty.substr(9), "bad_lexical_cast"},
        {Bytes(COUNT("\1") "1" COUNT("\1") "x"), "invalid_argument"},
        {Bytes(COUNT("\1") "1" COUNT("\x15") "999999999999999999999"), "out_of_range"},
        {Bytes(COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "1" COUNT("\2") "-1"), "bad_lexical_cast"},
        {Bytes(COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "0" COUNT("\1") "1" COUNT("\5") "65536"), "bad_lexical_cast"},
        {empty.substr(0, empty.size() - 1), "failure"},
        // A count far beyond the data: no allocation of that size, just a failed read.
        {Bytes("\x7f\xff\xff\xff\xff\xff\xff\xff" "1"), "failure"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        std::string thrown = "none";
        try {
            RemoteItemInfo read(in);
        } catch (const boost::bad_lexical_cast&) {
            thrown = "bad_lexical_cast";
        } catch (const std::invalid_argument&) {
            thrown = "invalid_argument";
        } catch (const std::out_of_range&) {
            thrown = "out_of_range";
        } catch (const std::ios_base::failure&) {
            thrown = "failure";
        }
        EXPECT_EQ(thrown, c.error) << testing::PrintToString(c.bytes);
    }
}

TEST(RemoteItemInfo, KindsStayExclusiveAndPermissionsKeepNineBits) {
    RemoteItemInfo info;
    info.SetFolder(true);
    info.SetAlias(true);
    EXPECT_EQ(Kinds(info), "ftf");
    info.SetFolder(false);
    EXPECT_EQ(Kinds(info), "ftf");
    info.SetFile(true);
    EXPECT_EQ(Kinds(info), "fft");
    info.ClearKind();
    EXPECT_EQ(Kinds(info), "???");
    info.SetPermissions(0x3FF);
    EXPECT_EQ(info.GetPermissions(), boost::optional<UInt16>(0x1FF));
}

TEST(RemoteItemInfo, ParsePermissions) {
    struct Case {
        const char* text;
        boost::optional<UInt16> value;
    } cases[] = {{"755", 493}, {"0755", 493}, {"644", 420},  {"0644", 420}, {"000", 0},
                 {"7", {}},    {"0", {}},     {"8", {}},     {"778", {}},   {"0755 ", {}},
                 {"", {}},     {"1755", {}},  {"00755", {}}, {"-755", {}},  {"75x", {}}};
    for (const Case& c : cases)
        EXPECT_EQ(RemoteItemInfo::ParsePermissions(c.text), c.value) << '"' << c.text << '"';
}

TEST(RemoteItemInfo, ArchiveKeepsSizeTimeAndKindsOnly) {
    RemoteItemInfo info;
    info.SetSize(0);
    info.SetModificationTime(1u << 31);
    info.SetAlias(true);
    info.SetOwner("ann");
    info.SetPermissions(0600);
    Utilities::serialization::plist_oarchive out(Utilities::serialization::rep_Dictionary);
    out << boost::serialization::make_nvp("Info", info);

    RemoteItemInfo loaded;
    Utilities::serialization::plist_iarchive in(out.GetPropertyList());
    in >> boost::serialization::make_nvp("Info", loaded);
    EXPECT_EQ(loaded.GetSize(), boost::optional<UInt64>(0));
    EXPECT_EQ(loaded.GetModificationTime(), boost::optional<UInt64>(1u << 31));
    EXPECT_EQ(Kinds(loaded), "ftf");
    EXPECT_EQ(loaded.GetOwner(), boost::none);
    EXPECT_EQ(loaded.GetPermissions(), boost::none);

    RemoteItemInfo unknown;
    Utilities::serialization::plist_oarchive out2(Utilities::serialization::rep_Dictionary);
    out2 << boost::serialization::make_nvp("Info", unknown);
    RemoteItemInfo loaded2;
    loaded2.SetFile(true);
    Utilities::serialization::plist_iarchive in2(out2.GetPropertyList());
    in2 >> boost::serialization::make_nvp("Info", loaded2);
    EXPECT_EQ(loaded2.GetSize(), boost::none);
    EXPECT_EQ(Kinds(loaded2), "???");
}

TEST(RemoteItemInfo, KindTextsAndIconsFollowTheKindThenTheName) {
    const std::string bundle =
        TestSupport::UseTestBundle({{"Localizable", "\"Unknown\" = \"Unbekannt\";\n"}});
    TestSupport::WriteWholeFile(bundle + "/resources/mysteryitem.png", "not read here");
    const std::string png = Platform::DescriptionOfMimeType("image/png");
    ASSERT_FALSE(png.empty());
    const std::string link = Platform::DescriptionOfMimeType("inode/symlink");
    const std::string folder = Platform::DescriptionOfMimeType("inode/directory");

    enum Icon { placeholder, byName, ofFolder, badged };
    struct Case {
        const char* marks; // applied in turn: F folder, A alias, L file, f/a/l the same set false, C clear
        const char* kind;  // "?" the localized unknown, "png", "link" or "folder"
        Icon icon;
    } cases[] = {
        {"", "?", placeholder}, // a name alone says nothing
        {"l", "png", byName},   // not a file, not known to be a folder: the type by name
        {"L", "png", byName},     {"F", "folder", ofFolder},
        {"A", "link", badged},    {"Af", "link", badged}, // false leaves the alias alone
        {"AC", "?", placeholder},                         // a cleared alias has no badge
        {"aC", "?", placeholder},
    };
    for (const Case& c : cases) {
        RemoteItemSpec spec("ftp://h/pub/photo.png", Utilities::TextEncodingList(Utilities::encodingUTF8), {},
                            {});
        RemoteItemInfo& info = *spec.GetInfo();
        info.ClearKind();
        for (const char* mark = c.marks; *mark; ++mark) {
            switch (*mark) {
            case 'F':
            case 'f':
                info.SetFolder(*mark == 'F');
                break;
            case 'A':
            case 'a':
                info.SetAlias(*mark == 'A');
                break;
            case 'L':
            case 'l':
                info.SetFile(*mark == 'L');
                break;
            default:
                info.ClearKind();
            }
        }
        const std::string kind = c.kind;
        const std::string expected = kind == "?"      ? "Unbekannt"
                                     : kind == "png"  ? png
                                     : kind == "link" ? link
                                                      : folder;
        EXPECT_EQ(info.GetKindString(), expected) << c.marks;

        const Utilities::Icon icon = info.GetIcon();
        const Utilities::IconDescription& description = icon.Description();
        switch (c.icon) {
        case placeholder:
            EXPECT_EQ(description.kind, Utilities::IconKind::bundleImage) << c.marks;
            EXPECT_EQ(description.name, bundle + "/resources/mysteryitem.png") << c.marks;
            break;
        case byName:
            EXPECT_EQ(description.mimeType, "image/png") << c.marks;
            break;
        case ofFolder:
            EXPECT_EQ(description.mimeType, "inode/directory") << c.marks;
            break;
        case badged:
            ASSERT_EQ(description.kind, Utilities::IconKind::composite) << c.marks;
            EXPECT_EQ(description.background->mimeType, "image/png") << c.marks;
            EXPECT_EQ(description.badge->name, "emblem-symbolic-link") << c.marks;
            break;
        }
    }
}

} // namespace
