/*
 * Exercises the conversion between URLs and remote addresses in both directions. Tables of fixed
 * cases cover parsing, error texts, host validation and writing, with each parsed address
 * flattened to one line so that a row needs only a string to compare. Smaller tests look at
 * percent decoding and at the raw components before they are decoded. The last test ties the
 * directions together: a seeded generator builds addresses, each is written as a URL and read
 * back, and the two must be equal.
 */
#include <gtest/gtest.h>

#include <random>

#include <boost/optional/optional_io.hpp>
#include <string>
#include <vector>

#include "Application/Items/RemoteItemSpec.h"

namespace {

typedef SecurityOptions S;
typedef RemoteItemSpec R;

// With a single candidate, bytes that are not valid UTF-8 make the parse fail with code 7 instead
// of being read in another encoding.
const Utilities::TextEncodingList kUTF8Only(Utilities::encodingUTF8);

// An address in one line: protocol, user, password ("-" when absent), host, port, path, auth, prot.
std::string Describe(const RemoteItemSpec& spec) {
    // Absent and empty passwords have to stay distinguishable in the text: absent gives p=- and
    // empty gives p=''.
    const boost::optional<std::string> password = spec.GetPassword();
    return spec.GetProtocol().GetName() + " u=" + spec.GetUser() +
           " p=" + (password ? "'" + *password + "'" : "-") + " h=" + spec.GetHost() + " :" +
           std::to_string(spec.GetPort()) + " path=" + spec.GetPath() + " a" +
           std::to_string(spec.GetSecurityOptions()->GetAuthType()) + "p" +
           std::to_string(spec.GetSecurityOptions()->GetProtectionLevel());
}

// The address a URL gives, or the message of its error.
std::string Parse(const std::string& url, bool web = false,
                  const Utilities::TextEncodingList& encodings = kUTF8Only) {
    RemoteItemSpec spec;
    std::vector<const IProtocol*> protocols;
    if (web)
        protocols = IProtocol::GetWebProtocols();
    // An error is returned rather than thrown, and an empty optional means the address was filled
    // in. The code goes into the text because the same message alone would not pin down the kind
    // of error.
    if (boost::optional<R::URLParseError> error = spec.TryInitFromURL(url, encodings, {}, protocols))
        return error->message + " (" + std::to_string(error->GetCode()) + ")";
    return Describe(spec);
}

TEST(RemoteItemURL, ParsesEachComponentOrNamesTheOneThatDoesNotFit) {
    struct Case {
        const char* url;
        const char* expected;
        // Rows that leave this out are parsed with the default schemes.
        bool web = false;
    } cases[] = {
        {"ftp://host", "FTP u= p=- h=host :21 path= a0p0"},
        {"FTP://HOST/", "FTP u= p=- h=HOST :21 path= a0p0"},
        {"X-FTPS://h/", "FTPS u= p=- h=h :21 path= a4p3"},
        {"gopher://h/", "the URL is invalid (7)"},
        // The user is everything before the last at sign; the colon before it tells an absent
        // password from an empty one.
        {"ftp://a@b@h/", "FTP u=a@b p='' h=h :21 path= a0p0"},
        {"ftp://a@b:pw@h/", "FTP u=a@b p='pw' h=h :21 path= a0p0"},
        {"ftp://u:@h/", "FTP u=u p=- h=h :21 path= a0p0"},
        {"ftp://u@h/", "FTP u=u p='' h=h :21 path= a0p0"},
        {"ftp://:pw@h/", "FTP u= p=- h=h :21 path= a0p0"},
        {"ftp://a%40b:p%3Aw@h/", "FTP u=a@b p='p:w' h=h :21 path= a0p0"},
        // Security parameters: the first of each counts; a ";prot=" not after ";auth=" ends them.
        {"ftps://h/;auth=gssapi;prot=c;auth=tls;prot=e", "FTPS u= p=- h=h :21 path= a2p0"},
        {"ftps://h/;auth=gssapi", "FTPS u= p=- h=h :21 path= a2p3"},
        {"x-ftps://h/;auth=kerberos_v4;prot=s", "FTPS u= p=- h=h :21 path= a1p1"},
        {"ftps://h/", "FTPS u= p=- h=h :21 path= a4p3"},
        {"ftps://h/;prot=c", "FTPS u= p=- h=h :21 path= a4p0"},
        {"ftps://h/;prot=P", "FTPS u= p=- h=h :21 path= a4p3"},
        {"ftps://h/;prot=s", "the protocol name is invalid (0)"},
        {"ftps://h/;auth=TLS", "the path is invalid (6)"},
        {"ftps://h/;prot=c;auth=gssapi", "the path is invalid (6)"},
        {"ftps://h/x;type=i;auth=tls;prot=p", "FTPS u= p=- h=h :21 path=x a4p3"},
        {"ftp://h/x;type=a", "FTP u= p=- h=h :21 path=x a0p0"},
        {"ftp://h/;auth=tls", "the path is invalid (6)"},
        {"sftp://h/", "SFTP u= p=- h=h :22 path= a3p4"},
        {"sftp://h;fingerprint=x/p;a=b,c=d", "SFTP u= p=- h=h :22 path=p a3p4"},
        // Ports.
        {"ftp://host:65535/", "FTP u= p=- h=host :65535 path= a0p0"},
        {"ftp://host:0000021/", "FTP u= p=- h=host :21 path= a0p0"},
        {"ftp://host:0/", "FTP u= p=- h=host :0 path= a0p0"},
        {"ftp://host:65536/", "the port number is invalid (3)"},
        {"ftp://host:99999999999/", "the port number is invalid (3)"},
        {"ftp://host:/", "the port number is invalid (3)"},
        {"sftp://u@h:2222/", "SFTP u=u p='' h=h :2222 path= a3p4"},
        // Hosts: loose for FTP only.
        {"ftp://my host/", "FTP u= p=- h=my host :21 path= a0p0"},
        {"ftp://a,b/", "FTP u= p=- h=a,b :21 path= a0p0"},
        {"ftp://a.b./", "FTP u= p=- h=a.b. :21 path= a0p0"},
        {"sftp://my host/", "the username is invalid (4)"},
        {"ftps://my host/", "the hostname is invalid (1)"},
        {"ftp://bad!host/", "the username is invalid (4)"},
        {"ftp://u@bad!host/", "the hostname is invalid (1)"},
        // No host after the at sign: the authority is read again as a host "u" and a port "p".
        {"ftp://u:p@-h/", "the port number is invalid (3)"},
        // Paths, blanks and brackets.
        {" \t<ftp://h/a b c>  ", "FTP u= p=- h=h :21 path=a b c a0p0"},
        {"<ftp://h/", "FTP u= p=- h=h :21 path= a0p0"},
        {"ftp://h/a ", "FTP u= p=- h=h :21 path=a a0p0"},
        {"ftp://h/a /b", "FTP u= p=- h=h :21 path=a /b a0p0"},
        {"ftp://h/%41%2f", "FTP u= p=- h=h :21 path=A/ a0p0"},
        {"ftp://h/%2Fpub/", "FTP u= p=- h=h :21 path=/pub/ a0p0"},
        {"ftp://h/%G1", "the path is invalid (6)"},
        {"ftp://h/a%", "the path is invalid (6)"},
        {"ftp://h/%FF", "the URL cannot be decoded (7)"},
        // Decoded line breaks and NULs would reach a command line: refused.
        {"ftp://u%0D%0APASS@h/", "the username is invalid (4)"},
        {"ftp://u:p%0Aw@h/", "the password is invalid (5)"},
        {"ftp://h/a%0Db", "the path is invalid (6)"},
        {"ftp://h/a%00", "the path is invalid (6)"},
        // The web grammar.
        {"https://host/", "HTTPS u= p=- h=host :443 path= a4p3", true},
        {"HTTPS://host/", "the URL is invalid (7)", true},
        {"Http://u:p@host:8080/x", "HTTP u=u p='p' h=host :8080 path=x a0p0", true},
        {"ftp://host/", "the URL is invalid (7)", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.url, c.web), c.expected) << c.url;

    // A byte that UTF-8 cannot decode is read with the next candidate.
    EXPECT_EQ(Parse("ftp://h/%FF", false,
                    Utilities::TextEncodingList(Utilities::encodingUTF8, Utilities::encodingMacRoman)),
              "FTP u= p=- h=h :21 path=\xCB\x87 a0p0");
}

TEST(RemoteItemURL, ErrorsCarryTheirExplanationsAndTheHelpAnchor) {
    // Returns a placeholder with code -1 when the parse unexpectedly succeeds, so the empty
    // optional is never dereferenced. The check is EXPECT_TRUE because the fatal ASSERT macros
    // need a function returning void.
    auto errorOf = [](const std::string& url) {
        RemoteItemSpec spec;
        boost::optional<R::URLParseError> error = spec.TryInitFromURL(url, kUTF8Only, {}, {});
        EXPECT_TRUE(error) << url;
        return error ? *error : R::URLParseError("", "", -1);
    };
    struct Case {
        const char* url;
        const char* explanation;
    } cases[] = {
        {"ftps://h/;prot=s", "The only supported protocols are FTP, FTPS, and SFTP."},
        {"ftp://bad!host/",
         "A username may only contain digits (0-9), letters (a-z and A-Z), and some punctuation "
         "(; ? & = % ! * \\ ' ( ) , - $ _ . +)."},
        {"ftp://u:%0A@h/",
         "A password may only contain digits (0-9), letters (a-z and A-Z), and some punctuation "
         "(; ? & = % ! * \\ ' ( ) , - $ _ . +)."},
        {"ftp://u@bad!host/",
         "A hostname may only contain digits (0-9), letters (a-z and A-Z), dashes (-), and dots (.)."},
        {"ftp://h:/", "Port numbers have to be between 1 and 65535, inclusive."},
        {"ftp://h/%G1", "A path may only contain digits (0-9), letters (a-z and A-Z), and some punctuation "
                        "(/ : @ ? & = % ! * \\ ' ( ) , - $ _ . +)."},
        {"nntp://h/", "A URL must begin with \"ftp://\", \"ftps://\", or \"sftp://\" and can only contain "
                      "digits, letters, "
                      "and some punctuation."},
        {"ftp://h/%FF", "Try changing your preferred encoding in Quarn preferences."},
    };
    // The explanation varies with the component that failed, while the help anchor is the same for
    // all these errors.
    for (const Case& c : cases) {
        const R::URLParseError error = errorOf(c.url);
        EXPECT_EQ(error.explanation, c.explanation) << c.url;
        EXPECT_EQ(error.help, boost::optional<std::string>("Concepts:URLs")) << c.url;
    }
    // Validates an empty host directly, without a URL, to reach the error for addresses. The
    // options are the SSH pair that goes with SFTP.
    boost::optional<R::URLParseError> address =
        R::TryValidate(IProtocol::SFTP, "", SecurityOptionsPtr(new S(S::auth_SSH, S::prot_SSH)));
    // Fatal, since the lines after it dereference the optional.
    ASSERT_TRUE(address);
    EXPECT_EQ(address->message, "the address is invalid");
    EXPECT_EQ(address->explanation,
              "An address must consist of four numbers between 0 and 255, separated by dots.");
}

// Hexadecimal digits count in either case: "%2f" and "%2F" both give "/", and "%41" gives "A".
TEST(RemoteItemURL, PercentDecoding) {
    EXPECT_EQ(PercentDecode("a%41%2f%2F%7e"), "aA//~");
    // The expected string is built by count, because a literal holding just a NUL would convert to
    // an empty string.
    EXPECT_EQ(PercentDecode("%00"), std::string(1, '\0'));
    // Each input ends before the second hexadecimal digit of its escape.
    for (const char* incomplete : {"%", "%4", "a%4"})
        EXPECT_THROW(
            try { PercentDecode(incomplete); } catch (const std::runtime_error& error) {
                // The message is checked inside the handler, and the rethrow then lets the
                // surrounding EXPECT_THROW see the exception. Without the rethrow that macro would
                // report that nothing was thrown.
                EXPECT_STREQ(error.what(), "Incomplete encoded character");
                throw;
            },
            std::runtime_error);
    // Here both characters are present but "G" is no hexadecimal digit, which gives a different
    // message from an escape cut short.
    EXPECT_THROW(
        try { PercentDecode("%4G"); } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid hexadecimal digit");
            throw;
        },
        std::runtime_error);
}

// The raw parse splits the URL but leaves escapes alone: the user is still "a%40b" and the path
// "%2Fx", without the slash that separates it from the host.
TEST(RemoteItemURL, RawComponentsOfAParse) {
    R::RawURL raw;
    // Starts as plain and clear, so the final comparison shows that the parse replaced both
    // values.
    SecurityOptionsPtr options(new S(S::auth_Plain, S::prot_Clear));
    EXPECT_FALSE(R::TryParseURL("X-FTPS://a%40b:@h:990/%2Fx;auth=gssapi", {}, raw, options));
    // The scheme is normalized: "X-FTPS" loses its prefix and its capitals.
    EXPECT_EQ(raw.scheme, "ftps");
    EXPECT_EQ(raw.user, "a%40b");
    // A colon with nothing after it stands for an absent password, not an empty one.
    EXPECT_EQ(raw.password, boost::none);
    EXPECT_EQ(raw.host, "h");
    EXPECT_EQ(raw.port, "990");
    EXPECT_EQ(raw.path, "%2Fx");
    // The URL names only the authentication; private is the protection level that goes with it by
    // default.
    EXPECT_EQ(*options, S(S::auth_GSSAPI, S::prot_Private));
}

TEST(RemoteItemURL, HostValidationByProtocol) {
    // Codes expected here are 0 for the protocol, 1 for the hostname and 2 for the address. The
    // same host can differ by protocol: "my host" passes for FTP but gives 1 for SFTP.
    struct Case {
        const IProtocol* protocol;
        const char* host;
        int code; // -1 for none
    } cases[] = {
        {&IProtocol::SFTP, "999.1.1.1", -1}, {&IProtocol::SFTP, "1..2", 2},
        {&IProtocol::SFTP, "", 2},           {&IProtocol::SFTP, "-a", 1},
        {&IProtocol::FTP, "my host", -1},    {&IProtocol::SFTP, "my host", 1},
        {&IProtocol::FTPS, "h", 0},
    };
    for (const Case& c : cases) {
        // FTPS gets the plain, clear pair as well. That pair does not fit FTPS, hence code 0 for
        // its row even though the host "h" is acceptable.
        SecurityOptionsPtr options(c.protocol == &IProtocol::SFTP ? new S(S::auth_SSH, S::prot_SSH)
                                                                  : new S(S::auth_Plain, S::prot_Clear));
        boost::optional<R::URLParseError> error = R::TryValidate(*c.protocol, c.host, options);
        // Folding "no error" into -1 lets one comparison cover accepted and refused hosts.
        EXPECT_EQ(error ? error->GetCode() : -1, c.code) << c.host;
    }
}

// A port is written only when it differs from the protocol's default, so FTPS on 990 shows it and
// FTP on 21 does not. A slash that begins the path becomes "%2F", since the plain slash after the
// host is only a separator: "/home/u" is written as "/%2Fhome/u".
TEST(RemoteItemURL, WritesEachComponentEscaped) {
    const boost::optional<std::string> none;
    struct Case {
        const IProtocol* protocol;
        S options;
        UInt16 port;
        const char* user;
        // With user "a@b", an absent password is written "a%40b:@h" and an empty one "a%40b@h".
        // Omitting a password writes the absent form, and a password without a user is dropped.
        boost::optional<std::string> password;
        const char* path;
        R::EIncludePassword includePassword;
        R::EIncludeBrackets brackets;
        // Removes a closing slash from the path, so "/pub/" ends as "%2Fpub", but the root "/"
        // stays "%2F".
        bool strip;
        const char* expected;
    } cases[] = {
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "", none, "", R::kIncludePassword,
         R::kNoBrackets, false, "ftp://h/"},
        {&IProtocol::HTTP, S(S::auth_Plain, S::prot_Clear), 80, "", none, "", R::kIncludePassword,
         R::kNoBrackets, false, "http://h"},
        {&IProtocol::HTTP, S(S::auth_Plain, S::prot_Clear), 80, "", none, "a", R::kIncludePassword,
         R::kNoBrackets, false, "http://h/a"},
        {&IProtocol::SFTP, S(S::auth_SSH, S::prot_SSH), 2222, "", none, "/home/u", R::kIncludePassword,
         R::kNoBrackets, false, "sftp://h:2222/%2Fhome/u"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "", none, "pub/a b,c", R::kIncludePassword,
         R::kNoBrackets, false, "ftp://h/pub/a%20b%2Cc"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "a@b", none, "", R::kIncludePassword,
         R::kNoBrackets, false, "ftp://a%40b:@h/"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "a@b", std::string(), "", R::kIncludePassword,
         R::kNoBrackets, false, "ftp://a%40b@h/"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "a@b", std::string("p/w"), "",
         R::kOmitPassword, R::kNoBrackets, false, "ftp://a%40b:@h/"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "a@b", std::string("p/w"), "",
         R::kIncludePassword, R::kNoBrackets, false, "ftp://a%40b:p%2Fw@h/"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "", std::string("lost"), "",
         R::kIncludePassword, R::kNoBrackets, false, "ftp://h/"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "a/b", none, "a/b!$'()*+-._~%\\",
         R::kIncludePassword, R::kNoBrackets, false, "ftp://a%2Fb:@h/a/b!$'()*+-._%7E%25%5C"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "\xC3\xA9", none, "\xE2\x82\xAC",
         R::kIncludePassword, R::kNoBrackets, false, "ftp://%C3%A9:@h/%E2%82%AC"},
        {&IProtocol::FTPS, S(S::auth_KerberosV4, S::prot_Private), 21, "", none, "", R::kIncludePassword,
         R::kNoBrackets, false, "x-ftps://h/;auth=kerberos_v4"},
        {&IProtocol::FTPS, S(S::auth_GSSAPI, S::prot_Safe), 21, "", none, "", R::kIncludePassword,
         R::kNoBrackets, false, "x-ftps://h/;auth=gssapi;prot=s"},
        {&IProtocol::FTPS, S(S::auth_TLS, S::prot_Clear), 21, "", none, "", R::kIncludePassword,
         R::kNoBrackets, false, "ftps://h/;prot=c"},
        {&IProtocol::FTPS, S(S::auth_TLS, S::prot_Private), 990, "", none, "x", R::kIncludePassword,
         R::kNoBrackets, false, "ftps://h:990/x"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "", none, "/pub/", R::kIncludePassword,
         R::kNoBrackets, true, "ftp://h/%2Fpub"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "", none, "/", R::kIncludePassword,
         R::kNoBrackets, true, "ftp://h/%2F"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "", none, "/pub/", R::kIncludePassword,
         R::kNoBrackets, false, "ftp://h/%2Fpub/"},
        {&IProtocol::FTP, S(S::auth_Plain, S::prot_Clear), 21, "", none, "", R::kIncludePassword,
         R::kIncludeBrackets, false, "<ftp://h/>"},
    };
    // The host is "h" in each row, as escaping concerns the user, password and path.
    for (const Case& c : cases)
        EXPECT_EQ(R::MakeURL(Utilities::encodingUTF8,
                             {*c.protocol, "h", c.port, c.user, c.password, c.path, c.options},
                             c.includePassword, c.brackets, c.strip),
                  c.expected);

    // The user is a Japanese character that Mac Roman cannot represent. Writing must throw instead
    // of producing a URL for a different user.
    RemoteItemSpec japanese(IProtocol::FTP, "h", 21, "\xE6\x97\xA5", boost::none, "", {});
    EXPECT_THROW(japanese.GetURL(Utilities::encodingMacRoman, R::kIncludePassword, R::kNoBrackets),
                 Utilities::TextEncodingError);
    // A space in the host is accepted for an FTP address, yet no URL value can be made from it, so
    // the result is empty.
    EXPECT_EQ(RemoteItemSpec(IProtocol::FTP, "my host", 21, "", boost::none, "", {})
                  .GetNSURL(Utilities::encodingUTF8, R::kIncludePassword, false),
              boost::none);
    EXPECT_EQ(RemoteItemSpec(IProtocol::FTP, "h", 21, "", boost::none, "/a/", {})
                  .GetNSURL(Utilities::encodingUTF8, R::kIncludePassword, true),
              boost::optional<std::string>("ftp://h/%2Fa"));
}

// Texts of every byte a component may hold (all of ASCII but NUL, CR and LF, and characters of
// one to four UTF-8 bytes that normalization leaves alone).
class TextGenerator {
public:
    // A fixed seed repeats the same draws on each run, so a failing case can be reproduced with
    // the same standard library. The distribution's algorithm may differ between libraries.
    explicit TextGenerator(unsigned seed) : mRandom(seed) {}

    // The limit counts characters, not bytes: Text(12) can return up to 48 bytes. An empty text is
    // possible too.
    std::string Text(size_t maxLength) {
        std::string text;
        const size_t length = Below(maxLength + 1);
        for (size_t i = 0; i < length; ++i)
            AppendCharacter(text);
        return text;
    }

    // Joins one to three labels with dots and closes about one host in five with a dot. Loose
    // hosts may also contain commas and spaces, which plain FTP alone accepts.
    std::string Host(bool loose) {
        std::string host;
        const size_t labels = 1 + Below(3);
        for (size_t i = 0; i < labels; ++i) {
            if (i)
                host += '.';
            host += Label(loose);
        }
        if (Below(5) == 0)
            host += '.';
        return host;
    }

    // Gives a value from 0 to n - 1. The argument must be at least 1, because 0 would wrap around
    // to the largest size_t.
    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(mRandom); }

private:
    // A label begins and ends with a character from the table, because each group of joiners is
    // followed by a run of at least one. Joiners may repeat inside, as in "a--b", and the longest
    // label is 1 + 2 * (2 + 4) = 13 characters.
    std::string Label(bool loose) {
        static const char labelChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
        const char* joiners = loose ? "-, " : "-";
        // The subtraction keeps the array's terminating NUL out of the draw.
        std::string label(1, labelChars[Below(sizeof labelChars - 1)]);
        const size_t runs = Below(3);
        for (size_t r = 0; r < runs; ++r) {
            const size_t joinerCount = Below(3);
            for (size_t j = 0; j < joinerCount; ++j)
                label += joiners[Below(std::char_traits<char>::length(joiners))];
            const size_t runLength = 1 + Below(4);
            for (size_t k = 0; k < runLength; ++k)
                label += labelChars[Below(sizeof labelChars - 1)];
        }
        return label;
    }

    void AppendCharacter(std::string& text) {
        static const std::pair<char32_t, char32_t> ranges[] = {
            {0xA0, 0xFF}, {0x3B1, 0x3C9}, {0x4E00, 0x9FFF}, {0x1F600, 0x1F64F}};
        // Three characters in four are ASCII, which keeps the punctuation that needs escaping
        // frequent.
        if (Below(4) != 0) {
            char c;
            // Draws from 1 to 127, so NUL cannot occur, and draws again on CR or LF, which the
            // parser refuses.
            do
                c = char(1 + Below(127));
            while (c == '\r' || c == '\n');
            text += c;
            return;
        }
        const auto& range = ranges[Below(4)];
        // The added 1 makes the last code of the range reachable.
        const char32_t code = char32_t(range.first + Below(range.second - range.first + 1));
        // The lowest range starts at 0xA0, so no one-byte form is needed. For example, U+00E9
        // becomes C3 here and A9 from the shared last line.
        if (code < 0x800) {
            text += char(0xC0 | (code >> 6));
        } else if (code < 0x10000) {
            // Three bytes: U+65E5 gives E6 and 97 here, then A5 below.
            text += char(0xE0 | (code >> 12));
            text += char(0x80 | ((code >> 6) & 0x3F));
        } else {
            // Four bytes: U+1F600 gives F0, 9F and 98 here, then 80 below.
            text += char(0xF0 | (code >> 18));
            text += char(0x80 | ((code >> 12) & 0x3F));
            text += char(0x80 | ((code >> 6) & 0x3F));
        }
        text += char(0x80 | (code & 0x3F));
    }

    // Every draw advances this one state, so adding or reordering a draw changes all the cases
    // that follow it.
    std::mt19937 mRandom;
};

TEST(RemoteItemURL, WrittenAddressesParseBackEqual) {
    // The order matters: web addresses pick by position, index 0 for HTTP and index 3 for HTTPS.
    const S optionChoices[] = {
        S(S::auth_Plain, S::prot_Clear),         S(S::auth_SSH, S::prot_SSH),
        S(S::auth_TLS, S::prot_Clear),           S(S::auth_TLS, S::prot_Private),
        S(S::auth_KerberosV4, S::prot_Clear),    S(S::auth_KerberosV4, S::prot_Safe),
        S(S::auth_GSSAPI, S::prot_Confidential), S(S::auth_GSSAPI, S::prot_Private),
    };
    TextGenerator generate(20261217);
    for (int i = 0; i < 10000; ++i) {
        // One in ten a web address: HTTP, or HTTPS by its TLS options.
        const bool web = generate.Below(10) == 0;
        // Below(2) * 3 yields 0 or 3, the plain pair or the private TLS pair. Other addresses use
        // the whole table, whose size the 8 must match.
        const S& options = web ? optionChoices[generate.Below(2) * 3] : optionChoices[generate.Below(8)];
        // Only plain FTP may get a loose host; the stricter protocols would refuse it when the URL
        // is read back.
        const bool ftp = !web && options.GetAuthType() == S::auth_Plain;
        const std::string user = generate.Below(4) ? generate.Text(12) : "";
        boost::optional<std::string> password;
        // Kind 0 leaves the password absent, 1 makes it empty and 2 draws a text, which may itself
        // be empty.
        if (const size_t kind = generate.Below(3))
            password = kind == 1 ? std::string() : generate.Text(10);
        std::string path = generate.Text(24);
        // Puts a leading slash on about a third of the paths, to exercise the "%2F" form often.
        if (generate.Below(3) == 0)
            path = "/" + path;
        // Half the ports are 21, the default that the FTP family leaves out of the URL; the others
        // span 0 to 65535.
        const UInt16 port = UInt16(generate.Below(2) ? generate.Below(65536) : 21);
        // All addresses outside the web get FTP here, so their options alone tell SFTP and FTPS
        // apart.
        const IProtocol& protocol = !web                                   ? IProtocol::FTP
                                    : options.GetAuthType() == S::auth_TLS ? IProtocol::HTTPS
                                                                           : IProtocol::HTTP;
        RemoteItemSpec written(protocol, generate.Host(ftp), port, user, password, path,
                               SecurityOptionsOptionalPtr(new S(options)));
        const std::string url = written.GetURL(Utilities::encodingUTF8, R::kIncludePassword, R::kNoBrackets);

        RemoteItemSpec read;
        // Reading needs the same protocol family as writing, because the default schemes do not
        // include HTTP or HTTPS.
        boost::optional<R::URLParseError> error = read.TryInitFromURL(
            url, kUTF8Only, {}, web ? IProtocol::GetWebProtocols() : std::vector<const IProtocol*>());
        // The message is streamed only if the assertion fails, when the optional does hold an
        // error.
        ASSERT_FALSE(error) << url << ": " << error->message;
        ASSERT_TRUE(read == written) << url << "\n" << Describe(read) << "\n" << Describe(written);
        // Path and password are compared on their own too, so these checks do not depend on what
        // the equality operator covers.
        ASSERT_EQ(read.GetPath(), written.GetPath()) << url;
        // Without a user the writer drops the password, so absent is the expected result whatever
        // was generated.
        ASSERT_EQ(read.GetPassword(), user.empty() ? boost::none : written.GetPassword()) << url;
    }
}

} // namespace
