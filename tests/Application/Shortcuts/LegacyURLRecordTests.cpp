#include <cstring>
#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Utilities/Handle.h"
#include "Utilities/Preferences.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Application/Shortcuts/WebViewMappingTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

typedef SecurityOptions S;

const Utilities::TextEncodingList kUTF8(Utilities::encodingUTF8);

RemoteItemSpecPtr Location(const std::string& url) {
    return RemoteItemSpecPtr(new RemoteItemSpec(url, kUTF8, SecurityOptionsOptionalPtr(), {}));
}

ShortcutPtr MakeShortcut(const std::string& name, const RemoteItemSpecPtr& location) {
    return ShortcutPtr(new Shortcut(name, ItemAccessSpecPtr(new ItemAccessSpec(location, SessionOptions())),
                                    NewShortcutID()));
}

// One record of the flattened form: the header big-endian, then the three strings.
std::string FlatRecord(const std::string& name, const std::string& url, SInt64 date = 0, SInt64 size = -1,
                       UInt64 retries = 0, SInt16 kind = -1, UInt8 method = 0, UInt8 protect = 1) {
    std::string bytes;
    const auto put = [&bytes](UInt64 value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes += char(value >> shift);
    };
    put(UInt64(date), 8);
    put(UInt64(size), 8);
    put(retries, 8);
    put(UInt64(UInt16(kind)), 2);
    bytes += char(method);
    bytes += char(protect);
    bytes += name + '\0' + url + '\0' + '\0';
    return bytes;
}

std::string URL2(const std::vector<std::string>& records, const std::string& tag = "URL2") {
    std::string bytes = tag;
    for (const std::string& record : records)
        bytes += record;
    return bytes;
}

std::vector<curl> Records(const CodedURLList& list) {
    std::vector<curl> records;
    for (SInt32 index = 1; index <= list.Count(); ++index) {
        curl record;
        EXPECT_TRUE(list.GetItem(index, record));
        records.push_back(record);
    }
    return records;
}

std::string HandleBytes(const Utilities::Handle& handle) {
    return std::string(*handle.Get(), size_t(handle.GetSize()));
}

std::string URLList(const std::vector<ShortcutPtr>& shortcuts, bool modeWords, bool authLines,
                    bool preferWebURLs = false,
                    RemoteItemSpec::EIncludeBrackets brackets = RemoteItemSpec::kNoBrackets) {
    Utilities::Handle handle;
    Deprecated::ShortcutsToURLBuffer(shortcuts, modeWords, brackets, Utilities::encodingUTF8, authLines,
                                     preferWebURLs, handle.Get());
    return HandleBytes(handle);
}

TEST(CurlRecord, ANewRecordAndItsStringArea) {
    curl record;
    EXPECT_EQ(CurlRecordLength(record), 31);
    EXPECT_EQ(record.kind, -1);
    EXPECT_EQ(record.size, -1);
    EXPECT_EQ(int(record.protect), 1);

    // A 600-byte name next to a 100-byte URL keeps what the area leaves: 409 bytes.
    const std::string url = "ftp://h/" + std::string(92, 'u');
    ASSERT_EQ(record.SetURL(url.c_str()), 0u);
    EXPECT_EQ(record.SetName(std::string(600, 'n').c_str()), 191u);
    EXPECT_EQ(std::string(record.Name()), std::string(409, 'n'));
    EXPECT_EQ(record.URL(), record.strings + 410);
    EXPECT_EQ(CurlURL(record), url);
    EXPECT_EQ(CurlRecordLength(record), 540);

    // A cut inside a two-byte character drops its first byte too.
    const std::string name = std::string(408, 'n') + "\xC3\xA9";
    record.SetName(name.c_str());
    EXPECT_EQ(std::string(record.Name()), std::string(408, 'n'));
    EXPECT_EQ(CurlURL(record), url);
}

TEST(CurlRecord, SwappingTheHeaderReversesItsNumbersOnly) {
    curl record;
    record.date = 0x0102030405060708;
    record.size = 0x1112131415161718;
    record.retries = 0x2122232425262728;
    record.kind = 0x3132;
    record.method = 3;
    record.protect = 0;
    record.SetURL("ftp://h/");
    SwapCurlHeader(record);
    EXPECT_EQ(record.date, SInt64(0x0807060504030201));
    EXPECT_EQ(record.size, SInt64(0x1817161514131211));
    EXPECT_EQ(record.retries, UInt64(0x2827262524232221));
    EXPECT_EQ(record.kind, SInt16(0x3231));
    EXPECT_EQ(int(record.method), 3);
    EXPECT_EQ(int(record.protect), 0);
    EXPECT_STREQ(record.URL(), "ftp://h/");
    SwapCurlHeader(record);
    EXPECT_EQ(record.date, SInt64(0x0102030405060708));
    EXPECT_EQ(record.kind, SInt16(0x3132));
}

TEST(CurlRecord, TheURLIsNeverCutAndTheNameGivesWay) {
    curl record;
    record.SetName(std::string(300, 'n').c_str());
    const std::string url = "ftp://h/" + std::string(400, 'u');
    ASSERT_TRUE(SetCurlNameAndURL(record, std::string(300, 'n'), url));
    EXPECT_EQ(CurlURL(record), url);
    EXPECT_EQ(std::string(record.Name()), std::string(510 - url.size() - 1, 'n'));

    // A URL of more than 509 bytes cannot be held: the record stays as it was.
    const curl before = record;
    EXPECT_FALSE(SetCurlNameAndURL(record, "n", "ftp://h/" + std::string(502, 'u')));
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
    EXPECT_TRUE(SetCurlNameAndURL(record, "", "ftp://h/" + std::string(501, 'u')));
}

TEST(CodedURLList, LoadsTheFlattenedFormInOrderWithBigEndianHeaders) {
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    const std::string longName(200, 'n');
    std::string latin1Path, utf8Path;
    for (int i = 0; i < 60; ++i) {
        latin1Path += "%E9";
        utf8Path += "\xC3\xA9";
    }
    const std::string longLatin1URL = "ftp://h/" + latin1Path;
    const std::string tooLongLatin1URL = longLatin1URL + latin1Path;
    const std::string flat = URL2({
        FlatRecord("first", "ftp://u@h/pub/", 2082844800 + 60, 1234, 3, 1, 4, 0),
        FlatRecord("caf\xC3\xA9", "ftp://h/caf%E9"), // Latin-1: written again in UTF-8
        FlatRecord("nonsense", "not a url"),         // parses in neither encoding: gone
        FlatRecord(longName, longLatin1URL),         // longer in UTF-8: the name gives way
        FlatRecord("n", tooLongLatin1URL),           // too long in UTF-8: gone, never cut
        FlatRecord("last", "sftp://h/d"),
    });
    Utilities::Handle copy(flat.data(), Size(flat.size()));
    CodedURLList list;
    ASSERT_EQ(list.LoadURL2(copy.Get()), noErr);
    const std::vector<curl> records = Records(list);
    ASSERT_EQ(records.size(), 4u);

    EXPECT_STREQ(records[0].Name(), "first");
    EXPECT_EQ(CurlURL(records[0]), "ftp://u@h/pub/");
    EXPECT_EQ(records[0].date, 2082844800 + 60);
    EXPECT_EQ(records[0].size, 1234);
    EXPECT_EQ(records[0].retries, 3u);
    EXPECT_EQ(records[0].kind, 1);
    EXPECT_EQ(int(records[0].method), 4);
    EXPECT_EQ(int(records[0].protect), 0);

    EXPECT_STREQ(records[1].Name(), "caf\xC3\xA9");
    EXPECT_EQ(CurlURL(records[1]), "ftp://h/caf%C3%A9");

    const std::string rewritten = CurlURL(records[2]);
    EXPECT_EQ(Location(rewritten)->GetName(), utf8Path) << rewritten;
    EXPECT_EQ(std::string(records[2].Name()), longName.substr(0, 510 - rewritten.size() - 1));

    EXPECT_STREQ(records[3].Name(), "last");
    EXPECT_EQ(CurlURL(records[3]), "sftp://h/d");
}

TEST(CodedURLList, AnotherTagOrACutRecordLeavesTheListEmpty) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"another tag", URL2({FlatRecord("a", "ftp://h/")}, "URL1")},
        {"shorter than the tag", "UR"},
        {"a record cut in its strings", URL2({FlatRecord("a", "ftp://h/")}).substr(0, 4 + 28 + 5)},
        {"a record cut in its header", URL2({FlatRecord("a", "ftp://h/")}) + std::string(10, '\0')},
    };
    for (const auto& c : cases) {
        CodedURLList list;
        curl record;
        record.SetURL("ftp://old/");
        list.Append(record);
        ASSERT_EQ(list.Count(), 1);
        Utilities::Handle handle(c.bytes.data(), Size(c.bytes.size()));
        EXPECT_EQ(list.LoadURL2(handle.Get()), paramErr) << c.name;
        EXPECT_EQ(list.Count(), 0) << c.name;
    }

    // Only the tag: an empty list, and no error.
    CodedURLList list;
    Utilities::Handle handle(URL2({}).data(), 4);
    EXPECT_EQ(list.LoadURL2(handle.Get()), noErr);
    EXPECT_EQ(list.Count(), 0);
    curl record;
    EXPECT_FALSE(list.GetItem(1, record));
}

TEST(CurlBridges, ShortcutsAndRecordsCarryNameAddressAndRetries) {
    RemoteItemSpecPtr location = Location("x-ftps://bob:pw@h/pub/x;auth=gssapi");
    location->GetInfo()->SetFile(true);
    ItemAccessSpecPtr spec(new ItemAccessSpec(location, SessionOptions()));
    SessionOptions options;
    options.SetRetries(4);
    const ShortcutPtr shortcut(
        new Shortcut("My files", ItemAccessSpecPtr(new ItemAccessSpec(location, options)), NewShortcutID()));

    const curl withPassword = CurlFromShortcut(shortcut, RemoteItemSpec::kIncludePassword);
    EXPECT_STREQ(withPassword.Name(), "My files");
    EXPECT_NE(CurlURL(withPassword).find(":pw@"), std::string::npos) << CurlURL(withPassword);
    EXPECT_EQ(withPassword.retries, 4u);
    EXPECT_EQ(withPassword.kind, 3);
    const curl withoutPassword = CurlFromShortcut(shortcut, RemoteItemSpec::kOmitPassword);
    EXPECT_EQ(CurlURL(withoutPassword).find("pw"), std::string::npos) << CurlURL(withoutPassword);

    const Utilities::required_ptr<Shortcut> back = ShortcutForCurl(withPassword);
    EXPECT_EQ(back->Name(), "My files");
    EXPECT_NE(back->ID(), shortcut->ID());
    EXPECT_EQ(*back->AccessSpec(), *shortcut->AccessSpec());
    EXPECT_EQ(back->AccessSpec()->GetOptions().GetRetries(), 4u);
    EXPECT_EQ(back->AccessSpec()->GetLocation()->GetPassword(), std::string("pw"));

    // A long name gives way to the URL; a URL that cannot fit is refused, never cut.
    const std::string longPath = std::string(300, 'p');
    const ShortcutPtr longName = MakeShortcut(std::string(400, 'n'), Location("ftp://h/" + longPath));
    const curl cut = CurlFromShortcut(longName, RemoteItemSpec::kOmitPassword);
    EXPECT_EQ(CurlURL(cut), "ftp://h/" + longPath);
    EXPECT_EQ(std::string(cut.Name()), std::string(510 - CurlURL(cut).size() - 1, 'n'));
    const ShortcutPtr tooLong = MakeShortcut("n", Location("ftp://h/" + std::string(510, 'p')));
    EXPECT_THROW(CurlFromShortcut(tooLong, RemoteItemSpec::kOmitPassword), std::runtime_error);

    // A name that is not UTF-8 is read as Mac OS Roman.
    curl macRoman;
    SetCurlNameAndURL(macRoman, "caf\x8E", "ftp://h/");
    EXPECT_EQ(ShortcutForCurl(macRoman)->Name(), "caf\xC3\xA9");

    curl bad;
    bad.SetURL("no url");
    EXPECT_THROW(ShortcutForCurl(bad), RemoteItemSpec::URLParseError);
}

TEST(CurlBridges, PasteboardDataIsOneRecordOfAtMost540Bytes) {
    const curl record =
        CurlFromShortcut(MakeShortcut("Docs", Location("sftp://h/docs/")), RemoteItemSpec::kOmitPassword);
    const std::string data(reinterpret_cast<const char*>(&record), CurlRecordLength(record));
    const ShortcutPtr shortcut = ShortcutForPasteboardData(data);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->Name(), "Docs");
    EXPECT_EQ(shortcut->AccessSpec()->GetLocation()->GetProtocol(), IProtocol::SFTP);

    // Without the note's terminator the missing bytes read as zero.
    EXPECT_TRUE(ShortcutForPasteboardData(data.substr(0, data.size() - 1)));
    std::string full(reinterpret_cast<const char*>(&record), sizeof record);
    EXPECT_TRUE(ShortcutForPasteboardData(full));
    EXPECT_FALSE(ShortcutForPasteboardData(full + '\0'));
}

TEST(CurlBridges, ListingRecordOfAShortcut) {
    const ShortcutPtr shortcut = MakeShortcut("x", Location("ftp://h/pub/file.txt"));
    EXPECT_STREQ(CodedFFnameForShortcut(shortcut, false).name, "file.txt");
    EXPECT_STREQ(CodedFFnameForShortcut(shortcut, true).name, "ftp://h/pub/file.txt");
}

class URLListText : public testing::Test {
protected:
    void SetUp() override {
        ResetTypeRegistry();
        AbstractType::ForFileName("notes.txt", kDataType).SetTransferMode(TransferMode::Text);
    }
    void TearDown() override { ResetTypeRegistry(); }

    ShortcutPtr Item(const std::string& url, boost::logic::tribool folder, boost::logic::tribool file) {
        RemoteItemSpecPtr location = Location(url);
        location->GetInfo()->ClearKind();
        if (!boost::logic::indeterminate(folder))
            location->GetInfo()->SetFolder(bool(folder));
        if (!boost::logic::indeterminate(file))
            location->GetInfo()->SetFile(bool(file));
        return MakeShortcut("n", location);
    }
};

TEST_F(URLListText, ModeWordsAndURLsOnePerEntry) {
    const ShortcutPtr folder = Item("ftp://h/pub/", true, boost::logic::indeterminate);
    const ShortcutPtr text = Item("ftp://bob:secret@h/pub/notes.txt", boost::logic::indeterminate, true);
    EXPECT_EQ(URLList({folder, text}, true, false), "DIR ftp://h/pub/\rTXT ftp://bob:@h/pub/notes.txt");

    const struct {
        const char* name;
        ShortcutPtr shortcut;
        const char* expected;
    } cases[] = {
        {"a known non-file", Item("ftp://h/link", false, false), "QRN ftp://h/link"},
        {"a binary file", Item("ftp://h/a.bin", boost::logic::indeterminate, true), "GET ftp://h/a.bin"},
        {"unknown kind, text by name",
         Item("ftp://h/notes.txt", boost::logic::indeterminate, boost::logic::indeterminate),
         "TXT ftp://h/notes.txt"},
        {"unknown kind", Item("ftp://h/a.bin", boost::logic::indeterminate, boost::logic::indeterminate),
         "GET ftp://h/a.bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(URLList({c.shortcut}, true, false), c.expected) << c.name;

    EXPECT_EQ(URLList({folder, text}, false, false, false, RemoteItemSpec::kIncludeBrackets),
              "<ftp://h/pub/>\r<ftp://bob:@h/pub/notes.txt>");
    EXPECT_EQ(URLList({}, true, true), "");
}

TEST_F(URLListText, AuthLinesForTheFTPSecurityExchangesOnly) {
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"x-ftps://h/;auth=gssapi;prot=e", "x-ftps://h/;auth=gssapi;prot=e\rAUTH GSSAPI ENCRYPTION"},
        {"x-ftps://h/;auth=kerberos_v4;prot=c", "\rAUTH KRB4 CLEAR"},
        {"x-ftps://h/;auth=kerberos_v4;prot=s", "\rAUTH KRB4 INTEGRITY"},
        {"x-ftps://h/;auth=gssapi", "\rAUTH GSSAPI BOTH"},
        {"sftp://h/d", "sftp://h/d"},
        {"ftps://h/", "ftps://h/"},
    };
    for (const auto& c : cases) {
        const std::string text = URLList({MakeShortcut("n", Location(c.url))}, false, true);
        const std::string expected = c.expected;
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), expected.size())), expected) << c.url;
        if (expected[0] != '\r') {
            EXPECT_EQ(text, expected) << c.url;
        }
    }
    EXPECT_EQ(URLList({MakeShortcut("n", Location("x-ftps://h/;auth=gssapi"))}, false, false).find("AUTH"),
              std::string::npos);
}

TEST_F(URLListText, PreferredWebAddressesAndThePlainTextForm) {
    const ScopedProcessWebViewMappings mappings;
    WebViewMappingsController::Get()->AddMapping(Utilities::required_ptr<WebViewMapping>(
        new WebViewMapping("ftp://ftp.example.com/pub/", "http://www.example.com/", kUTF8, false)));
    WebViewMappingsController::Get()->AddMapping(Utilities::required_ptr<WebViewMapping>(new WebViewMapping(
        "x-ftps://ftp.example.com/secure/;auth=gssapi", "https://www.example.com/secure/", kUTF8, false)));
    const ShortcutPtr mapped = MakeShortcut("n", Location("ftp://ftp.example.com/pub/a.html"));
    EXPECT_EQ(URLList({mapped}, true, true, true), "GET http://www.example.com/a.html");
    EXPECT_EQ(ShortcutPlainText(mapped, true), "http://www.example.com/a.html");
    EXPECT_EQ(ShortcutPlainText(mapped, false), "ftp://ftp.example.com/pub/a.html");
    const ShortcutPtr secure =
        MakeShortcut("n", Location("x-ftps://ftp.example.com/secure/b.html;auth=gssapi"));
    EXPECT_EQ(URLList({secure}, false, true, false),
              "x-ftps://ftp.example.com/secure/b.html;auth=gssapi\rAUTH GSSAPI BOTH");
    EXPECT_EQ(URLList({secure}, false, true, true), "https://www.example.com/secure/b.html");

    // The plain-text form is UTF-8 whatever the preferred encoding, and never holds the password.
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    const ShortcutPtr accented = MakeShortcut("n", Location("ftp://bob:s3cret@h/caf%C3%A9"));
    const std::string text = ShortcutPlainText(accented, false);
    EXPECT_EQ(text, "ftp://bob:@h/caf%C3%A9");
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST_F(URLListText, TheHandleIsSizedToTheTextAcrossGrowthSteps) {
    std::vector<ShortcutPtr> shortcuts;
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        const std::string url = "ftp://h/" + std::string(60, 'a') + std::to_string(i) + "/";
        shortcuts.push_back(Item(url, true, boost::logic::indeterminate));
        expected += (i ? "\rDIR " : "DIR ") + url;
    }
    EXPECT_EQ(URLList(shortcuts, true, true), expected);

    // A handle that cannot grow: OSError with the Memory Manager's status.
    for (Size largest : {Size(100), Size(20000)}) {
        const Size previous = Platform::SetLargestHandleSize(largest);
        Utilities::Handle handle;
        try {
            Deprecated::ShortcutsToURLBuffer(shortcuts, true, RemoteItemSpec::kNoBrackets,
                                             Utilities::encodingUTF8, false, false, handle.Get());
            ADD_FAILURE() << "no error with at most " << largest << " bytes";
        } catch (const OSError& error) {
            EXPECT_EQ(error.GetNumber(), memFullErr);
        }
        Platform::SetLargestHandleSize(previous);
    }
}

} // namespace
