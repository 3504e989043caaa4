/*
 * These tests pin down how two older fixed-layout records, curl for a bookmarked URL and
 * CodedFFname for a listing entry, convert to and from RemoteItemSpec and ItemAccessSpec. The
 * tests build a record or an address, pass it through the bridge functions in Deprecated, and
 * compare the result field by field, often converting back to show what survives. A curl record
 * carries its whole address, while a CodedFFname needs a parent spec to supply host, credentials
 * and directory. Both directions must keep "unknown" apart from real values such as a size of 0.
 * The tests share no records, only the string table that holds owner and group names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <boost/optional/optional_io.hpp>

#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Utilities/StringTable.h"

namespace {

typedef SecurityOptions S;

// The defaults match a freshly constructed record: kind -1, method 0 and protect 1, so a test that
// passes only a URL shows what the URL alone yields.
curl Record(const char* url, SInt16 kind = -1, UInt8 method = 0, UInt8 protect = 1) {
    curl record;
    record.SetURL(url);
    record.kind = kind;
    record.method = method;
    record.protect = protect;
    return record;
}

RemoteItemSpecPtr Address(const char* url) {
    return RemoteItemSpecPtr(
        new RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
}

// Entries hold owner and group as tokens in the listing names table, not as text. Interning the
// same name again gives the same token, so this serves both to fill an entry and to check one.
SInt32 NameToken(const char* name) {
    return SInt32(string_table_intern(ListingNamesStringTable(), name));
}

std::string Kinds(const RemoteItemInfo& info) {
    std::string text;
    for (boost::logic::tribool kind : {info.IsFolder(), info.IsAlias(), info.IsFile()})
        text += boost::logic::indeterminate(kind) ? '?' : kind ? 't' : 'f';
    return text;
}

TEST(CurlRecord, StringsStayPackedAndCutWithinTheArea) {
    curl record;
    EXPECT_EQ(record.date, 0);
    EXPECT_EQ(record.size, -1);
    EXPECT_EQ(record.kind, -1);
    EXPECT_EQ(int(record.method), 0);
    EXPECT_EQ(int(record.protect), 1);
    // The length of a record without text is 31; each byte of text then adds one, as the sums
    // below show.
    EXPECT_EQ(CurlRecordLength(record), 31);

    // The return value is the number of bytes that had to be cut, so 0 means the text was stored
    // whole.
    EXPECT_EQ(record.SetURL("ftp://h/"), 0u);
    EXPECT_EQ(record.SetName("a longer name"), 0u);
    EXPECT_STREQ(record.Name(), "a longer name");
    EXPECT_STREQ(record.URL(), "ftp://h/");
    // The URL starts right behind the name and its terminator: 13 + 1 = 14.
    EXPECT_EQ(record.URL(), record.strings + 14);
    EXPECT_EQ(CurlRecordLength(record), 31 + 13 + 8);
    // A shorter name pulls the URL down to 1 + 1 = 2 without changing its text, so a pointer from
    // an earlier URL() call must not be kept across SetName.
    record.SetName("n");
    EXPECT_STREQ(record.URL(), "ftp://h/");
    EXPECT_EQ(record.URL(), record.strings + 2);

    // The name may take what the URL and the note leave, 501 bytes, and a character of two bytes
    // is not split.
    const std::string name = std::string(500, 'x') + "\xC3\xA9\xC3\xA9";
    // The name is 500 + 2 + 2 = 504 bytes. Byte 501 would be the first half of a character, so 500
    // are kept and 4 reported as cut.
    EXPECT_EQ(record.SetName(name.c_str()), 4u);
    EXPECT_EQ(std::string(record.Name()), std::string(500, 'x'));
    EXPECT_STREQ(record.URL(), "ftp://h/");
    EXPECT_EQ(CurlRecordLength(record), 31 + 500 + 8);

    // A damaged area without terminators is read within its bounds.
    std::memset(record.strings, 'y', sizeof record.strings);
    // All three strings together can hold 509 bytes of text, which makes 540 the greatest length.
    EXPECT_EQ(CurlRecordLength(record), 31 + 509);
    EXPECT_EQ(CurlURL(record), "");
    // Setting the strings again must make a damaged record usable. What the note then holds is
    // left open, hence only an upper bound on the length.
    record.SetName("n");
    record.SetURL("ftp://h/");
    EXPECT_EQ(CurlURL(record), "ftp://h/");
    EXPECT_LE(CurlRecordLength(record), 540);
}

TEST(CurlRecord, ReadingSetsKindDateSizeAndSecurity) {
    curl plain = Record("ftp://u@h/pub/");
    RemoteItemSpecPtr spec = Deprecated::RemoteItemSpecForCurl(plain);
    EXPECT_EQ(spec->GetPath(), "pub/");
    EXPECT_EQ(spec->GetInfo()->GetModificationTime(), boost::none);
    EXPECT_EQ(spec->GetInfo()->GetSize(), boost::none);
    // Kind -1 makes all three flags unknown, even though the path ends in a slash.
    EXPECT_EQ(Kinds(*spec->GetInfo()), "???");

    // Code 2, unlike -1, leaves the kind that the URL implied.
    curl unknownKind = Record("ftp://h/pub/", 2);
    // Record dates run 2082844800 seconds ahead of the modification time in the info, so this one
    // reads as 1000.
    unknownKind.date = 2082844800 + 1000;
    unknownKind.size = 12;
    spec = Deprecated::RemoteItemSpecForCurl(unknownKind);
    EXPECT_EQ(Kinds(*spec->GetInfo()), "tff"); // the trailing slash made it a folder
    EXPECT_EQ(spec->GetInfo()->GetModificationTime(), boost::optional<UInt64>(1000));
    EXPECT_EQ(spec->GetInfo()->GetSize(), boost::optional<UInt64>(12));

    // The method and protect fields override the scheme: an ftp URL with method 4 becomes FTPS
    // with TLS, and protect 0 gives a clear data channel. Kind 4 is an alias.
    spec = Deprecated::RemoteItemSpecForCurl(Record("ftp://h/f", 4, 4, 0));
    EXPECT_EQ(spec->GetProtocol(), IProtocol::FTPS);
    EXPECT_EQ(*spec->GetSecurityOptions(), S(S::auth_TLS, S::prot_Clear));
    EXPECT_EQ(Kinds(*spec->GetInfo()), "ftf");

    EXPECT_THROW(Deprecated::RemoteItemSpecForCurl(Record("nonsense")), RemoteItemSpec::URLParseError);
}

TEST(CurlRecord, WritingAndReadingBackKeepsTheAddress) {
    struct Case {
        const char* url;
        const char* kind; // what to mark the item: folder, file, alias or nothing
        SInt16 code;
        // The expected record name is the last path component, without a trailing slash, or the
        // host when the path is the root.
        const char* name;
    } cases[] = {
        {"ftp://u:pw@h:2121/%2Fpub/x", "file", 3, "x"},
        {"x-ftps://u@h/a/;auth=gssapi;prot=s", "alias", 4, "a"},
        {"sftp://u@h/d", "folder", 1, "d"},
        {"ftps://h/;prot=c", "", 1, "h"},
        {"ftp://h/x", "", -1, "x"},
    };
    for (const Case& c : cases) {
        RemoteItemSpecPtr spec(
            new RemoteItemSpec(c.url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
        // Parsing may already have set a kind from the URL, so it is cleared and only the mark of
        // the case counts. The root is still written as a folder, code 1, without any mark.
        spec->GetInfo()->ClearKind();
        if (std::string(c.kind) == "folder")
            spec->GetInfo()->SetFolder(true);
        else if (std::string(c.kind) == "file")
            spec->GetInfo()->SetFile(true);
        else if (std::string(c.kind) == "alias")
            spec->GetInfo()->SetAlias(true);
        spec->GetInfo()->SetSize(77);
        spec->GetInfo()->SetModificationTime(1700000000);
        const curl record = Deprecated::CurlForRemoteItemSpec(spec, RemoteItemSpec::kOmitPassword);
        EXPECT_EQ(record.kind, c.code) << c.url;
        EXPECT_STREQ(record.Name(), c.name) << c.url;
        // The sum, 3782844800, does not fit a signed 32-bit integer, so the LL suffix is needed.
        EXPECT_EQ(record.date, 1700000000 + 2082844800LL);

        RemoteItemSpecPtr back = Deprecated::RemoteItemSpecForCurl(record);
        // Equality does not look at the password: the first case loses "pw" on the way and must
        // still compare equal. The password is therefore checked separately.
        EXPECT_TRUE(*back == *spec) << c.url << " came back as " << CurlURL(record);
        // A password with text is left out, its colon kept: it comes back absent.
        const boost::optional<std::string> password = spec->GetPassword();
        EXPECT_EQ(back->GetPassword(), password && !password->empty() ? boost::none : password) << c.url;
        EXPECT_EQ(back->GetInfo()->GetSize(), boost::optional<UInt64>(77));
        EXPECT_EQ(back->GetInfo()->GetModificationTime(), boost::optional<UInt64>(1700000000));
    }

    // E is carried as "protected", which reads back as P.
    RemoteItemSpecPtr confidential(new RemoteItemSpec(
        "x-ftps://h/;auth=gssapi;prot=e", Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
    curl record = Deprecated::CurlForRemoteItemSpec(confidential, RemoteItemSpec::kIncludePassword);
    EXPECT_EQ(*Deprecated::RemoteItemSpecForCurl(record)->GetSecurityOptions(),
              S(S::auth_GSSAPI, S::prot_Private));
}

TEST(CurlRecord, AccessSpecsCarryTheirRetries) {
    curl record = Record("ftp://u:pw@h/x");
    record.retries = 5;
    ItemAccessSpecPtr spec = Deprecated::ItemAccessSpecForCurl(record);
    EXPECT_EQ(spec->GetOptions().GetRetries(), 5u);
    EXPECT_EQ(spec->GetLocation()->GetPassword(), boost::optional<std::string>("pw"));
    // With kIncludePassword the password is written into the record's URL in plain text, unlike in
    // the round trip above.
    const curl written = Deprecated::CurlForItemAccessSpec(*spec, RemoteItemSpec::kIncludePassword);
    EXPECT_EQ(written.retries, 5u);
    EXPECT_EQ(CurlURL(written), "ftp://u:pw@h/x");
}

TEST(ListingRecord, EntriesBecomeChildrenWithWhatTheyKnow) {
    const RemoteItemSpecPtr parent = Address("ftps://u:pw@h/pub/;prot=p");
    CodedFFname entry;
    std::strcpy(entry.name, "f.txt");
    entry.code = kCodedFile;
    // The permission bits count only together with the known mark; without it 0755 reads as
    // unknown, as the cases below show.
    entry.permissions = kPermissionsKnown | 0755;
    entry.ldate = 2082844800LL + 1000;
    entry.size = 12;
    entry.ownerindex = NameToken("alice");
    entry.groupindex = NameToken("staff");
    RemoteItemSpecPtr child = Deprecated::RemoteItemSpecForCodedFFname(parent, entry);
    EXPECT_EQ(child->GetPath(), "pub/f.txt");
    EXPECT_EQ(child->GetName(), "f.txt");
    // An entry has no credentials of its own, so password and security options come from the
    // parent.
    EXPECT_EQ(child->GetPassword(), boost::optional<std::string>("pw"));
    EXPECT_EQ(*child->GetSecurityOptions(), *parent->GetSecurityOptions());
    const RemoteItemInfo& info = *child->GetInfo();
    EXPECT_EQ(info.GetName(), "f.txt");
    EXPECT_EQ(Kinds(info), "fft");
    EXPECT_EQ(info.GetPermissions(), boost::optional<UInt16>(0755));
    EXPECT_EQ(info.GetModificationTime(), boost::optional<UInt64>(1000));
    EXPECT_EQ(info.GetSize(), boost::optional<UInt64>(12));
    EXPECT_EQ(info.GetOwner(), boost::optional<std::string>("alice"));
    EXPECT_EQ(info.GetGroup(), boost::optional<std::string>("staff"));

    // What an entry does not know stays unknown: bits without the known mark, date 0, size -1,
    // no names, and a kind code that says nothing.
    struct Case {
        SInt16 code;
        UInt32 permissions;
        const char* kinds;
    } cases[] = {
        {kCodedFolder, 0755, "tff"},
        {kCodedAlias, 0, "ftf"},
        {kCodedUndetermined, 0xFFFFEFFF, "???"},
        {2, 0, "???"},
    };
    for (const Case& c : cases) {
        CodedFFname unknown;
        std::strcpy(unknown.name, "x");
        unknown.code = c.code;
        unknown.permissions = c.permissions;
        // Size is set by hand because 0 would be a real size. Date, owner and group are left as
        // constructed, so the checks below also rely on the constructor leaving them unknown.
        unknown.size = -1;
        child = Deprecated::RemoteItemSpecForCodedFFname(parent, unknown);
        const RemoteItemInfo& facts = *child->GetInfo();
        EXPECT_EQ(Kinds(facts), c.kinds) << c.code;
        EXPECT_EQ(facts.GetPermissions(), boost::none) << c.code;
        EXPECT_EQ(facts.GetModificationTime(), boost::none) << c.code;
        EXPECT_EQ(facts.GetSize(), boost::none) << c.code;
        EXPECT_EQ(facts.GetOwner(), boost::none) << c.code;
        EXPECT_EQ(facts.GetGroup(), boost::none) << c.code;
    }
}

TEST(ListingRecord, AddressesBecomeEntriesAndComeBack) {
    const RemoteItemSpecPtr root = Address("ftp://u:pw@h/");
    // The flag chooses what goes into the name field: false gives the item's name, "/" for the
    // root, and true gives the full URL including the password.
    CodedFFname entry = Deprecated::CodedFFnameForRemoteItemSpec(root, false);
    EXPECT_STREQ(entry.name, "/");
    EXPECT_EQ(entry.code, kCodedFolder);
    EXPECT_EQ(entry.size, -1); // unknown, not empty
    EXPECT_EQ(entry.ldate, 0);
    EXPECT_EQ(entry.permissions, 0u);
    EXPECT_EQ(entry.ownerindex, 0);
    EXPECT_EQ(entry.kindindex, 0);
    entry = Deprecated::CodedFFnameForRemoteItemSpec(root, true);
    EXPECT_STREQ(entry.name, "ftp://u:pw@h/");

    const RemoteItemSpecPtr file = Address("x-ftps://u:pw@h/pub/f.txt;auth=tls;prot=p");
    RemoteItemInfo& info = *file->GetInfo();
    info.SetFile(true);
    info.SetPermissions(0644);
    info.SetModificationTime(1700000000);
    // A known size of 0 must come back as 0, not as unknown, which is -1 in the entry.
    info.SetSize(0);
    info.SetOwner("bob");
    info.SetGroup("wheel");
    entry = Deprecated::CodedFFnameForRemoteItemSpec(file, false);
    EXPECT_STREQ(entry.name, "f.txt");
    EXPECT_EQ(entry.code, kCodedFile);
    EXPECT_EQ(entry.permissions, kPermissionsKnown | 0644);
    EXPECT_EQ(entry.ldate, 1700000000 + 2082844800LL);
    EXPECT_EQ(entry.size, 0);
    EXPECT_EQ(entry.ownerindex, NameToken("bob"));
    EXPECT_EQ(entry.groupindex, NameToken("wheel"));
    // The security options travel in these two fields, 4 for TLS and 1 for a protected data
    // channel, which is why the URL form below has plain ftps and no auth or prot suffix.
    EXPECT_EQ(int(entry.authentication), 4);
    EXPECT_EQ(int(entry.encrypt), 1);
    EXPECT_STREQ(Deprecated::CodedFFnameForRemoteItemSpec(file, true).name, "ftps://u:pw@h/pub/f.txt");

    // The entry holds only the name, so the file's parent has to supply the rest of the address
    // for the two to be equal.
    RemoteItemSpecPtr back = Deprecated::RemoteItemSpecForCodedFFname(file->GetParent(), entry);
    EXPECT_TRUE(*back == *file);
    const RemoteItemInfo& facts = *back->GetInfo();
    EXPECT_EQ(Kinds(facts), "fft");
    EXPECT_EQ(facts.GetPermissions(), boost::optional<UInt16>(0644));
    EXPECT_EQ(facts.GetModificationTime(), boost::optional<UInt64>(1700000000));
    EXPECT_EQ(facts.GetSize(), boost::optional<UInt64>(0));
    EXPECT_EQ(facts.GetOwner(), boost::optional<std::string>("bob"));
    EXPECT_EQ(facts.GetGroup(), boost::optional<std::string>("wheel"));

    // A name or URL longer than the field is cut to 511 bytes, never inside a character.
    const std::string longName = std::string(510, 'n') + "\xC3\xA9";
    // The name is 510 + 2 = 512 bytes; cutting at 511 would split the last character, so 510
    // remain.
    entry = Deprecated::CodedFFnameForRemoteItemSpec(RemoteItemSpecPtr(new RemoteItemSpec(root, longName)),
                                                     false);
    EXPECT_EQ(std::string(entry.name), std::string(510, 'n'));
}

TEST(ListingRecord, AccessSpecsOfEntriesKeepTheParentsOptions) {
    SessionOptions options;
    options.SetRetries(7);
    const ItemAccessSpec parent(Address("sftp://u@h/home/"), options);
    CodedFFname entry;
    std::strcpy(entry.name, "d");
    entry.code = kCodedFolder;
    entry.size = -1;
    ItemAccessSpecPtr child = Deprecated::ItemAccessSpecForCodedFFname(parent, entry);
    EXPECT_EQ(child->GetOptions().GetRetries(), 7u);
    EXPECT_EQ(child->GetLocation()->GetPath(), "home/d");
    // The path has no trailing slash, so the folder flag comes from the entry's code. The
    // conversion to bool is true only for a definite yes, so an unknown kind would fail here.
    EXPECT_TRUE(bool(child->GetLocation()->GetInfo()->IsFolder()));

    const CodedFFname written = Deprecated::CodedFFnameForItemAccessSpec(*child, false);
    EXPECT_STREQ(written.name, "d");
    EXPECT_EQ(written.code, kCodedFolder);
    // An sftp address is written with authentication 3 and encrypt 1, though its URL names no
    // security options.
    EXPECT_EQ(int(written.authentication), 3);
    EXPECT_EQ(int(written.encrypt), 1);
}

} // namespace
