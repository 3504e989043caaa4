#include <gtest/gtest.h>

#include "tests/Utilities/ScopedPreference.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Utilities/IProtocol.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/TransferNames.h"

namespace {

const unsigned int kLatin1 = 0x0201; // the default preferred encoding
const unsigned int kMacRoman = 0x0000;
const unsigned int kUTF8 = 0x08000100;

const char* const kEAcute = "\xC3\xA9";

int ErrorNumber(const std::function<void()>& run) {
    try {
        run();
    } catch (const Utilities::TextEncodingError& error) {
        return error.GetNumber();
    }
    return 0;
}

struct Settings {
    bool strip;
    bool encoded;
    unsigned int encoding;
};
const Settings kDefaults = {true, false, kLatin1};
const Settings kKeepSpaces = {false, false, kLatin1};
const Settings kEncoded = {true, true, kLatin1};
const Settings kEncodedMacRoman = {true, true, kMacRoman};
const Settings kEncodedUTF8 = {true, true, kUTF8};

// The preferences of one case, for its scope.
class ScopedSettings {
public:
    explicit ScopedSettings(const Settings& settings)
        : mStrip(StripTrailingSpacesOnUpload, settings.strip), mEncoded(EncodedNames, settings.encoded),
          mEncoding(PreferredEncoding, settings.encoding) {}

private:
    ScopedPreference<bool> mStrip;
    ScopedPreference<bool> mEncoded;
    ScopedPreference<unsigned int> mEncoding;
};

struct NameCase {
    std::string name;
    ServerType serverType;
    Settings settings;
    std::string expected;
};

TEST(TransferNames, RemoteNamesOfUploads) {
    const std::vector<NameCase> cases = {
        {"report 2024  ", ServerType::Unix, kDefaults, "report 2024"},
        {"report 2024  ", ServerType::Unix, kKeepSpaces, "report 2024  "},
        // Line ends at the end are white space, so stripped before they could become "_".
        {"notes \t\r\n", ServerType::Unix, kDefaults, "notes"},
        {"notes \t\r\n", ServerType::Unix, kKeepSpaces, "notes \t__"},
        {"   ", ServerType::Unix, kDefaults, ""},
        {"", ServerType::Unix, kDefaults, ""},
        {"a\rb\nc", ServerType::Unix, kDefaults, "a_b_c"},
        {"a/b", ServerType::Unix, kDefaults, "a:b"},
        {"a/b", ServerType::MacOS, kDefaults, "a:b"},
        {"a/b", ServerType::PSOS, kDefaults, "a/b"},
        // What ISO Latin 1 cannot hold becomes "_", what it can stays.
        {"\xE2\x82\xAC uro", ServerType::Unix, kDefaults, "_ uro"},
        {std::string("caf") + kEAcute, ServerType::Unix, kDefaults, std::string("caf") + kEAcute},
        {"a/b%c", ServerType::Unix, kEncoded, "a%2fb%25c"},
        {"a/b%c", ServerType::PSOS, kEncoded, "a%2fb%25c"},
        {"a:b", ServerType::Unix, kEncoded, "a:b"},
        {"100% done \r", ServerType::Unix, kEncoded, "100%25 done"},
        {"a\rb", ServerType::Unix, kEncoded, "a_b"},
        {kEAcute, ServerType::Unix, kEncoded, "%e9"},
        {kEAcute, ServerType::Unix, kEncodedMacRoman, "%8e"},
        {std::string("x") + kEAcute, ServerType::Unix, kEncodedUTF8, "x%c3%a9"},
        {"\xE2\x82\xAC", ServerType::Unix, kEncoded, "_"},
    };
    for (const NameCase& c : cases) {
        ScopedSettings settings(c.settings);
        EXPECT_EQ(make_remote_name(c.name, c.serverType), c.expected) << c.name << " / " << c.serverType;
    }
}

TEST(TransferNames, LocalNamesOfDownloads) {
    const std::vector<NameCase> cases = {
        {"pub/docs/readme.txt", ServerType::Unix, kDefaults, "readme.txt"},
        {"pub/docs/", ServerType::Unix, kDefaults, ""},
        {"readme.txt", ServerType::Unix, kDefaults, "readme.txt"},
        {"pub/docs/readme.txt", ServerType::MacOS, kDefaults, "pub/docs/readme.txt"},
        {"pub/docs/readme.txt", ServerType::Unclassified, kDefaults, "pub/docs/readme.txt"},
        {"pub/docs/readme.txt", ServerType::PSOS, kDefaults, "pub/docs/readme.txt"},
        {"[PUB]README.TXT;3", ServerType::VMS, kDefaults, "README.TXT;3"},
        {"[.DOCS]", ServerType::VMS, kDefaults, "DOCS"},
        {"README.TXT", ServerType::VMS, kDefaults, "README.TXT"},
        {"[A]B]C.TXT", ServerType::VMS, kDefaults, "C.TXT"},
        {"[DOCS]", ServerType::VMS, kDefaults, "[DOCS]"},
        {"[.]", ServerType::VMS, kDefaults, "[.]"},
        {"[NOEND", ServerType::VMS, kDefaults, "[NOEND"},
        {"X[A]B", ServerType::VMS, kDefaults, "X[A]B"},
        {"pub/x.txt", ServerType::VMS, kDefaults, "pub/x.txt"},
        {"c:\\ftp\\dir\\file.txt", ServerType::WFTPD, kDefaults, "file.txt"},
        {"c:\\ftp/dir\\sub/file.txt", ServerType::WFTPD, kDefaults, "file.txt"},
        {"c:\\ftp\\", ServerType::WFTPD, kDefaults, ""},
        {"c:\\ftp\\file.txt", ServerType::Unix, kDefaults, "c/\\ftp\\file.txt"},
        {"12:30 notes", ServerType::Unix, kDefaults, "12/30 notes"},
        {"logs/12:30", ServerType::SFTP, kDefaults, "12/30"},
        {"a%2fb%25c", ServerType::Unix, kDefaults, "a%2fb%25c"},
        {"a%2fb%25c", ServerType::Unix, kEncoded, "a/b%c"},
        // The path is cut before decoding, so an encoded "/" stays in the name.
        {"pub/x%2fy", ServerType::Unix, kEncoded, "x/y"},
        {"x%3ay", ServerType::Unix, kEncoded, "x/y"},
        {"%41%4a%4A", ServerType::Unix, kEncoded, "AJJ"},
        {"%zz", ServerType::Unix, kEncoded, "%zz"},
        {"%4", ServerType::Unix, kEncoded, "%4"},
        {"a%", ServerType::Unix, kEncoded, "a%"},
        {"%%41", ServerType::Unix, kEncoded, "%A"},
        // A byte of 128 or more (é in ISO Latin 1) is no hex digit.
        {std::string("%") + kEAcute + kEAcute, ServerType::Unix, kEncoded,
         std::string("%") + kEAcute + kEAcute},
        {"%e9", ServerType::Unix, kEncoded, kEAcute},
        {"%8e", ServerType::Unix, kEncodedMacRoman, kEAcute},
        {"%C3%A9", ServerType::Unix, kEncodedUTF8, kEAcute},
    };
    for (const NameCase& c : cases) {
        ScopedSettings settings(c.settings);
        EXPECT_EQ(make_local_name(c.name, c.serverType), c.expected) << c.name << " / " << c.serverType;
    }
}

TEST(TransferNames, SlashServersKeepTheLastComponent) {
    for (ServerType type : {ServerType::Unix, ServerType::MachTen, ServerType::WindowsNT, ServerType::NetWare,
                            ServerType::SFTP, ServerType::WindowsCE})
        EXPECT_EQ(make_local_name("pub/docs/readme.txt", type), "readme.txt") << type;
    for (int type : {0, 3, 4, 8, 12, 15, 16, 19, 20, -1})
        EXPECT_EQ(make_local_name("pub/docs/readme.txt", ServerType(type)), "pub/docs/readme.txt") << type;
}

TEST(TransferNames, PercentFormRoundTrips) {
    ScopedPreference<unsigned int> encoding(PreferredEncoding, kLatin1);
    for (const std::string name : {"", "%", "%2f", "a/b%c", "100%", "caf\xC3\xA9", "%%%", "~!@#$^&*()"}) {
        const std::string encoded = percent_encode_name(name);
        EXPECT_EQ(encoded.find('/'), std::string::npos) << name;
        EXPECT_EQ(percent_decode_name(encoded), name) << name;
    }
}

// A remote name that keeps bytes its encoding could not read gets U+FFFD for them locally.
TEST(TransferNames, KeptBytesOfARemoteNameAreReplacedInItsLocalName) {
    const std::string kept = RemoteNameFromBytes("bad\xFF.txt", Utilities::encodingUTF8);
    EXPECT_EQ(make_local_name("pub/" + kept, ServerType::Unix), "bad\uFFFD.txt");
    ScopedPreference<bool> encoded(EncodedNames, true);
    EXPECT_EQ(make_local_name(kept, ServerType::Unix), "bad\uFFFD.txt");
}

TEST(TransferNames, ConversionFailuresPass) {
    ScopedPreference<unsigned int> encoding(PreferredEncoding, kUTF8);
    // Not UTF-8.
    EXPECT_NE(ErrorNumber([] { make_remote_name("a\xC3", ServerType::Unix); }), 0);
    ScopedPreference<bool> encoded(EncodedNames, true);
    EXPECT_NE(ErrorNumber([] { make_local_name("a\xC3", ServerType::Unix); }), 0);
    // Decoded bytes that are not UTF-8, the preferred encoding.
    EXPECT_EQ(ErrorNumber([] { make_local_name("%ff", ServerType::Unix); }), -21019);
    EXPECT_EQ(ErrorNumber([] { percent_decode_name("%c3"); }), -21019);
}

TEST(TransferNames, BufferFormsConvertInPlace) {
    ScopedSettings settings(kEncoded);
    char buffer[32] = "a/b%c  ";
    make_remote_name_c(buffer, sizeof buffer, ServerType::Unix);
    EXPECT_STREQ(buffer, "a%2fb%25c");
    make_local_name_c(buffer, sizeof buffer, ServerType::Unix);
    EXPECT_STREQ(buffer, "a/b%c");
    std::strcpy(buffer, "[.DOCS]");
    make_local_name_c(buffer, sizeof buffer, ServerType::VMS);
    EXPECT_STREQ(buffer, "DOCS");
}

TEST(TransferNames, BufferFormsLeaveTheBufferOnFailure) {
    ScopedSettings settings(kEncoded);
    // The result needs 10 bytes with its NUL.
    {
        const char original[] = "a/b%c\0xxx";
        char buffer[sizeof original];
        std::memcpy(buffer, original, sizeof original);
        make_remote_name_c(buffer, 9, ServerType::Unix);
        EXPECT_EQ(std::memcmp(buffer, original, sizeof original), 0);
        make_remote_name_c(buffer, 10, ServerType::Unix);
        EXPECT_STREQ(buffer, "a%2fb%25c");
    }
    // No NUL inside the size: nothing is read beyond it.
    {
        char buffer[4] = {'a', '/', 'b', '%'};
        make_remote_name_c(buffer, sizeof buffer, ServerType::Unix);
        EXPECT_EQ(std::memcmp(buffer, "a/b%", 4), 0);
        make_local_name_c(buffer, sizeof buffer, ServerType::Unix);
        EXPECT_EQ(std::memcmp(buffer, "a/b%", 4), 0);
    }
    // A decoded NUL would cut the name into another one.
    {
        char buffer[16] = "a%00.exe";
        make_local_name_c(buffer, sizeof buffer, ServerType::Unix);
        EXPECT_STREQ(buffer, "a%00.exe");
    }
    // Not UTF-8.
    {
        char buffer[16] = "ab\xC3";
        make_remote_name_c(buffer, sizeof buffer, ServerType::Unix);
        EXPECT_STREQ(buffer, "ab\xC3");
        make_local_name_c(buffer, sizeof buffer, ServerType::Unix);
        EXPECT_STREQ(buffer, "ab\xC3");
    }
}

TEST(TransferNames, UniqueUploadNames) {
    struct Case {
        const IProtocol* protocol;
        bool withSTOU;
        bool withoutSTOU;
    };
    const std::vector<Case> cases = {
        {&IProtocol::FTP, true, false},    {&IProtocol::FTPS, true, false},
        {&IProtocol::SFTP, true, true},    {&IProtocol::SSH, false, false},
        {&IProtocol::SOCKS, false, false}, {&IProtocol::HTTP, false, false},
        {&IProtocol::HTTPS, false, false},
    };
    for (const Case& c : cases) {
        {
            ScopedPreference<bool> stou(UseFTPSTOUCommand, true);
            EXPECT_EQ(use_unique_upload_names(*c.protocol), c.withSTOU)
                << c.protocol->GetBonjourServiceType();
        }
        ScopedPreference<bool> stou(UseFTPSTOUCommand, false);
        EXPECT_EQ(use_unique_upload_names(*c.protocol), c.withoutSTOU) << c.protocol->GetBonjourServiceType();
    }
}

TEST(TransferNames, PreferenceDefaults) {
    EXPECT_TRUE(StripTrailingSpacesOnUpload.Get());
    EXPECT_FALSE(EncodedNames.Get());
    EXPECT_FALSE(UseFTPSTOUCommand.Get());
}

} // namespace
