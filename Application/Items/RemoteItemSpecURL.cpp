// The URL grammar, the parser built on it and the URL writer.
//
// The grammar is a parsing-expression grammar: alternatives are tried in order, repetitions are
// greedy and never give back what they matched. Each error checkpoint replaces the current error
// when the parse passes it, also on a branch that fails later; a URL that is not consumed to its
// end reports the error current at that moment. The user-and-host part and host names are matched
// by loops rather than recursion, so a long URL cannot exhaust the stack.
#include "Application/Items/RemoteItemSpec.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include <boost/lexical_cast.hpp>
#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_chset_operators.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_directives.hpp>
#include <boost/spirit/include/classic_functor_parser.hpp>
#include <boost/spirit/include/classic_numerics.hpp>

#include "Utilities/Localize.h"
#include "Utilities/utility.h"

namespace spirit = boost::spirit::classic;

namespace {

// The scanner runs over raw character pointers with the default policies, so nothing is skipped
// between tokens. A blank matches only where a rule names it, as whitespace does around the URL
// and segment_char_spaced does within a path.
typedef spirit::scanner<const char*> Scanner;
// A rule used inside another rule is held by reference, not copied. It must therefore outlive each
// rule built on it and stay at the same address. A rule also carries no value, so an action
// attached to one receives the matched range as two pointers.
typedef spirit::rule<Scanner> Rule;
typedef RemoteItemSpec::URLParseError URLParseError;

// The nine errors the parser reports, in this order.
enum ErrorIndex {
    kProtocolError,
    kUserError,
    kPasswordError,
    kHostError,
    kAddressError,
    kPortError,
    kPathError,
    kURLError,
    kDecodingError,
};

// The table is indexed by ErrorIndex, so its entries must stay in the order of the enum. The last
// number of an entry is the code handed to callers and is independent of the index: kHostError is
// entry 3 but carries code 1, and the last two entries share code 7. The texts are localized on
// the first call and then kept for the life of the process, which is why ParseState can hold a
// plain pointer to an entry.
const URLParseError& ParseError(ErrorIndex index) {
    static const URLParseError errors[] = {
        {Localize("the protocol name is invalid", "URL parsing invalid protocol name error message"),
         Localize("The only supported protocols are FTP, FTPS, and SFTP.",
                  "URL parsing invalid protocol name error explanation"),
         0},
        {Localize("the username is invalid", "URL parsing invalid username  error message"),
         Localize("A username may only contain digits (0-9), letters (a-z and A-Z), and some punctuation "
                  "(; ? & = % ! * \\ ' ( ) , - $ _ . +).",
                  "URL parsing invalid username error explanation"),
         4},
        {Localize("the password is invalid", "URL parsing invalid password error message"),
         Localize("A password may only contain digits (0-9), letters (a-z and A-Z), and some punctuation "
                  "(; ? & = % ! * \\ ' ( ) , - $ _ . +).",
                  "URL parsing invalid password error explanation"),
         5},
        {Localize("the hostname is invalid", "URL parsing invalid hostname error message"),
         Localize(
             "A hostname may only contain digits (0-9), letters (a-z and A-Z), dashes (-), and dots (.).",
             "URL parsing invalid hostname error explanation"),
         1},
        {Localize("the address is invalid", "URL parsing invalid IP address error message"),
         Localize("An address must consist of four numbers between 0 and 255, separated by dots.",
                  "URL parsing invalid IP address error explanation"),
         2},
        {Localize("the port number is invalid", "URL parsing invalid port number error message"),
         Localize("Port numbers have to be between 1 and 65535, inclusive.",
                  "URL parsing invalid port number error explanation"),
         3},
        {Localize("the path is invalid", "URL parsing invalid path error message"),
         Localize("A path may only contain digits (0-9), letters (a-z and A-Z), and some punctuation "
                  "(/ : @ ? & = % ! * \\ ' ( ) , - $ _ . +).",
                  "URL parsing invalid path error explanation"),
         6},
        {Localize("the URL is invalid", "URL parsing invalid URL error message"),
         Localize(
             "A URL must begin with \"ftp://\", \"ftps://\", or \"sftp://\" and can only contain digits, "
             "letters, and some punctuation.",
             "URL parsing invalid URL error explanation"),
         7},
        {Localize("the URL cannot be decoded", "URL parsing bad encoding error message"),
         Localize("Try changing your preferred encoding in Quarn preferences.",
                  "URL parsing invalid URL error explanation"),
         7},
    };
    return errors[index];
}

// Each character listed, none read as a range.
spirit::chset<char> Chars(const char* members) {
    // A default-constructed set is empty, so an empty member list gives a set that matches
    // nothing.
    spirit::chset<char> set;
    for (const char* c = members; *c; ++c)
        set |= spirit::chset<char>(*c);
    return set;
}

spirit::chset<char> Range(char first, char last) {
    return spirit::chset<char>(spirit::range<char>(first, last));
}

// The rules every parse shares, built once.
struct Grammar {
    // The character sets are copied by value into the expressions that use them, unlike rules.
    // Each set has to be filled before the first rule that mentions it; a rule built from a set
    // that is still empty would never match.
    spirit::chset<char> alpha, digit, hex, safe, extra, alphadigit, label_char, whitespace;
    Rule unreserved, escape, uchar, user, password;
    Rule label_strict, label_loose, hostname_strict, hostname_loose, host_strict, host_loose;
    Rule port, digits_and_dots, segment_char_spaced, segment_char, last_segment, path;
    Rule ssh_param, ssh_params;
    Rule ftp_scheme, ftps_scheme, sftp_scheme, http_scheme, https_scheme;
    Rule auth_value, protection_letter, type_letter;

    Grammar() {
        using spirit::ch_p;
        using spirit::str_p;
        alpha = Range('a', 'z') | Range('A', 'Z');
        digit = Range('0', '9');
        hex = digit | Range('A', 'F') | Range('a', 'f');
        safe = Chars("-$_.+");
        extra = Chars("!*\'(),");
        alphadigit = alpha | digit;
        label_char = alphadigit | ch_p('_');
        // What isspace takes in the C locale.
        whitespace = Chars(" \t\n\v\f\r");

        unreserved = alpha | digit | safe | extra;
        // A percent sign belongs to the text only together with two hex digits. With "%4x" the
        // match stops before the percent sign, so text taken from a parse holds complete escapes
        // only.
        escape = ch_p('%') >> hex >> hex;
        uchar = unreserved | escape;
        // The colon and the at sign are left out because they end a user name. The repetition also
        // accepts nothing at all, so this rule cannot fail; callers need only look at where it
        // stopped.
        user = *(uchar | Chars(";?&="));
        password = *(uchar | Chars(";?&=") | Chars("^{|}\\^~[]`"));
        // A label starts and ends with a label character, with dashes only between. For "ab-" the
        // last repetition takes the dash, finds no label character after it and is undone, so the
        // match is "ab" and the dash stays unread. The second alternative is for a label of one
        // character, which the first cannot match.
        label_strict = (label_char >> +(*ch_p('-') >> +label_char)) | label_char;
        // Same shape as the strict label, but commas and blanks may also stand between label
        // characters, so "my server" is one label.
        label_loose = (label_char >> +(*(ch_p('-') | ch_p(',') | ch_p(' ')) >> +label_char)) | label_char;
        // label [ "." [ hostname ] ], unrolled.
        hostname_strict = label_strict >> *(ch_p('.') >> label_strict) >> !ch_p('.');
        hostname_loose = label_loose >> *(ch_p('.') >> label_loose) >> !ch_p('.');
        host_strict = hostname_strict;
        host_loose = hostname_loose;
        // A number above 65535 makes the match fail rather than being cut down. Wrapping uint_p in
        // a rule drops the numeric value, so the action on it receives the digits as text, which
        // is what raw.port stores.
        port = spirit::limit_d(0u, 65535u)[spirit::uint_p];
        digits_and_dots = *(digit | ch_p('.'));
        segment_char_spaced = uchar | Chars("?:@&=~ ");
        segment_char = uchar | Chars("?:@&=~");
        // Blanks are taken only when a segment character follows them. For "a b " the match is "a
        // b", and the final blank is left for the whitespace that may close the URL.
        last_segment = *ch_p(' ') >> +segment_char >> *(+ch_p(' ') >> +segment_char);
        path = *(*segment_char_spaced >> ch_p('/')) >> !last_segment;
        // A value stops at a comma, so that the comma can join the next parameter.
        ssh_param = +uchar >> ch_p('=') >> +(uchar - ch_p(','));
        ssh_params = ssh_param >> *(ch_p(',') >> ssh_param);

        ftp_scheme = spirit::as_lower_d[str_p("ftp")];
        ftps_scheme = spirit::as_lower_d[str_p("x-ftps") | str_p("ftps")];
        sftp_scheme = spirit::as_lower_d[str_p("sftp")];
        http_scheme = spirit::as_lower_d[str_p("http")];
        https_scheme = str_p("https");
        auth_value = str_p("kerberos_v4") | str_p("gssapi") | str_p("tls");
        protection_letter = Chars("CSEPcsep");
        type_letter = Chars("AIDaid");
    }
};

// Built on first use and handed out by reference. It must not be copied: the rules in a copy would
// still refer to the members of the original.
const Grammar& SharedGrammar() {
    static const Grammar grammar;
    return grammar;
}

// True only when the rule matches and reaches the end of the text; a match of just the beginning
// does not count.
bool MatchesWhole(const std::string& text, const Rule& rule) {
    const char* first = text.data();
    return spirit::parse(first, first + text.size(), rule).full;
}

// The state of one parse: the current error and what the actions have found.
struct ParseState {
    // This error is reported when the parse fails before any checkpoint, for example on a scheme
    // the grammar does not know.
    const URLParseError* error = &ParseError(kURLError);
    std::string colonMark;
    std::string passwordText;
    SecurityOptions::AuthenticationType auth = SecurityOptions::auth_Plain;
    SecurityOptions::ProtectionType protection = SecurityOptions::prot_Clear;
    bool authGiven = false;
    bool protGiven = false;
};

struct SetError {
    ParseState* state;
    ErrorIndex index;
    void operator()(const char*, const char*) const { state->error = &ParseError(index); }
};

struct AssignText {
    std::string* text;
    void operator()(const char* first, const char* last) const { text->assign(first, last); }
};

// Only the first ";auth=" and the first ";prot=" of a URL count.
struct OnAuth {
    ParseState* state;
    void operator()(const char* first, const char* last) const {
        if (state->authGiven)
            return;
        state->auth = ParseAuthParameter(std::string(first, last));
        state->authGiven = true;
    }
};

struct OnProt {
    ParseState* state;
    void operator()(const char* first, const char* last) const {
        if (state->protGiven)
            return;
        state->protection = ParseProtParameter(std::string(first, last));
        state->protGiven = true;
    }
};

// The user-and-host rule:
//     userhost := user "@" userhost
//               | user [ ":" password ] "@" hostport
// with the user-name checkpoint before each user, the password checkpoint after the colon and the
// host-name checkpoint after the "@" before hostport. Its result, the user, is everything before
// the "@" that the successful second alternative matched, earlier at signs included; the colon
// and password are those of that level. The recursion is walked as a loop: down along the at
// signs that follow each user, then back up trying the second alternative at each level.
struct UserHostParser {
    typedef spirit::nil_t result_t;

    const Rule* hostport;
    ParseState* state;
    std::string* user;

    // A functor parser reports a match by moving scan.first past it and returning its length, and
    // a miss by a negative number. For "a@b@c:21" the way down records user ends after "a", "b"
    // and "c". Going back up, the "c" level reads ":21" as a password but finds no at sign after
    // it; the "b" level then matches "c:21" as host and port, so the user is "a@b".
    std::ptrdiff_t operator()(const Scanner& scan, result_t&) const {
        const Grammar& grammar = SharedGrammar();
        const char* const start = scan.first;
        const char* const last = scan.last;
        std::vector<const char*> userEnds; // where each level's user ends
        const char* position = start;
        for (;;) {
            state->error = &ParseError(kUserError);
            // The user rule always matches, if only with nothing, so its stop position can be used
            // without testing for a hit.
            const char* userEnd = spirit::parse(position, last, grammar.user).stop;
            userEnds.push_back(userEnd);
            if (userEnd == last || *userEnd != '@')
                break;
            position = userEnd + 1;
        }
        // At least one user end has been recorded, so the loop runs at least once. The test comes
        // before the decrement because the unsigned index would wrap around below zero.
        for (size_t level = userEnds.size(); level-- > 0;) {
            // Going up a level counts as passing the user checkpoint again, so an error left by a
            // deeper level is replaced here.
            state->error = &ParseError(kUserError);
            const char* at = userEnds[level];
            std::string colon, passwordText;
            // Only the deepest level can have a colon after its user, since the way down continued
            // from each other level precisely because an at sign stood there.
            if (level + 1 == userEnds.size() && at != last && *at == ':') {
                colon = ":";
                state->error = &ParseError(kPasswordError);
                const char* passwordEnd = spirit::parse(at + 1, last, grammar.password).stop;
                passwordText.assign(at + 1, passwordEnd);
                at = passwordEnd;
            }
            if (at == last || *at != '@')
                continue;
            state->error = &ParseError(kHostError);
            spirit::parse_info<const char*> host = spirit::parse(at + 1, last, *hostport);
            if (!host.hit)
                continue;
            // The text runs from the very start and not from this level's own user, which is how
            // earlier at signs become part of the name. Colon and password are stored only here,
            // so a level that fails leaves no trace of them in the state.
            user->assign(start, userEnds[level]);
            state->colonMark = colon;
            state->passwordText = passwordText;
            scan.first = host.stop;
            return host.stop - start;
        }
        // The caller's alternative then reads the same text again as a bare host and port.
        return -1;
    }
};

// The length 3 is needed because the last character searched for is itself a NUL, which would
// otherwise end the literal early.
bool HoldsLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

const char kHexDigits[] = "0123456789ABCDEF";

// What follows a parse, whether it succeeded or not: the scheme in lower case, the security options
// the URL states or implies, and whether it holds a password.
boost::optional<URLParseError> FinishParse(bool full, const ParseState& state, std::string& scheme,
                                           const std::string& user, boost::optional<std::string>& password,
                                           SecurityOptionsPtr& options) {
    // The scheme is matched without regard to case but stored as it was written, so it must be
    // lowered before the comparisons below. The cast keeps negative char values out of tolower,
    // whose behavior is undefined for them.
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Has to come before the security defaults, which look only for "ftps".
    if (scheme == "x-ftps")
        scheme = "ftps";

    SecurityOptions::AuthenticationType auth = state.auth;
    SecurityOptions::ProtectionType protection = state.protection;
    bool authGiven = state.authGiven, protGiven = state.protGiven;
    if (!authGiven) {
        if (scheme == "sftp") {
            auth = SecurityOptions::auth_SSH;
            protection = SecurityOptions::prot_SSH;
            authGiven = protGiven = true;
        } else if (scheme == "https") {
            auth = SecurityOptions::auth_TLS;
            protection = SecurityOptions::prot_Private;
            authGiven = protGiven = true;
        } else if (scheme == "ftps") {
            auth = SecurityOptions::auth_TLS;
            authGiven = true;
        }
    }
    if (authGiven && !protGiven && scheme == "ftps")
        protection = SecurityOptions::prot_Private;
    options = SecurityOptionsPtr(new SecurityOptions(auth, protection));

    // A colon directly before the at sign marks a password left out; no colon at all, an empty one.
    if (user.empty())
        password = boost::none;
    else if (!state.passwordText.empty())
        password = state.passwordText;
    else if (!state.colonMark.empty())
        password = boost::none;
    else
        password = std::string();

    if (full)
        return boost::none;
    // Returned as a copy, so the caller may keep it or throw it.
    return *state.error;
}

} // namespace

RemoteItemSpec::URLParseError::URLParseError(const std::string& message, const std::string& explanation,
                                             SInt32 inCode)
    : Error(message, explanation, Localize("Concepts:URLs", "URL parse error help book anchor")),
      code(inCode) {}

RemoteItemSpec::URLParseError::~URLParseError() = default;

// Picks the web grammar for two protocols and the file transfer grammar for three or none. The
// output references are written while the parse runs, so after an error they may hold parts of the
// rejected URL, and a part the URL does not mention keeps the value the caller passed in. The
// options are replaced in either case.
boost::optional<RemoteItemSpec::URLParseError>
RemoteItemSpec::TryParseURL(const std::string& url, const std::vector<const IProtocol*>& inProtocols,
                            RawURL& raw, SecurityOptionsPtr& options) {
    std::string& scheme = raw.scheme;
    std::string& user = raw.user;
    boost::optional<std::string>& password = raw.password;
    std::string& host = raw.host;
    std::string& port = raw.port;
    std::string& path = raw.path;
    QUARN_ASSERT(inProtocols.size() == 3 or inProtocols.size() == 2 or inProtocols.size() == 0);
    const bool web = inProtocols.size() == 2;
    if (inProtocols.size() == 3) {
        QUARN_ASSERT(inProtocols[0] == &IProtocol::FTP);
        QUARN_ASSERT(inProtocols[1] == &IProtocol::FTPS);
        QUARN_ASSERT(inProtocols[2] == &IProtocol::SFTP);
    } else if (web) {
        QUARN_ASSERT(inProtocols[0] == &IProtocol::HTTP);
        QUARN_ASSERT(inProtocols[1] == &IProtocol::HTTPS);
    }

    using spirit::ch_p;
    using spirit::eps_p;
    using spirit::str_p;
    const Grammar& g = SharedGrammar();
    ParseState state;
    const AssignText toScheme{&scheme}, toHost{&host}, toPort{&port}, toPath{&path};
    const SetError userCheckpoint{&state, kUserError}, pathCheckpoint{&state, kPathError};

    // eps_p matches nothing and so always succeeds; it serves to run the checkpoint as soon as the
    // colon is passed. With "h:70000" the port fails, the optional group gives back the colon, and
    // the URL is not read to its end, so the port error set here is the one reported.
    Rule hostport_strict =
        g.host_strict[toHost] >> !(ch_p(':') >> eps_p[SetError{&state, kPortError}] >> g.port[toPort]);
    Rule hostport_loose =
        g.host_loose[toHost] >> !(ch_p(':') >> eps_p[SetError{&state, kPortError}] >> g.port[toPort]);
    spirit::functor_parser<UserHostParser> userhost_strict(UserHostParser{&hostport_strict, &state, &user});
    spirit::functor_parser<UserHostParser> userhost_loose(UserHostParser{&hostport_loose, &state, &user});
    // The form with a user has to be tried first. In "user@host" the bare form would match "user"
    // as the host and stop at the at sign, and the parse would not come back to try the other.
    Rule authority_strict = userhost_strict | hostport_strict;
    Rule authority_loose = userhost_loose | hostport_loose;

    Rule http_url =
        g.http_scheme[toScheme] >> str_p("://") >> authority_strict >> !(ch_p('/') >> g.path[toPath]);
    Rule https_url =
        g.https_scheme[toScheme] >> str_p("://") >> authority_strict >> !(ch_p('/') >> g.path[toPath]);
    // The type letter is checked for form but has no action, so it leaves nothing in the result.
    Rule ftp_url =
        g.ftp_scheme[toScheme] >> str_p("://") >> eps_p[userCheckpoint] >> authority_loose >>
        !(ch_p('/') >> eps_p[pathCheckpoint] >> g.path[toPath] >> !(str_p(";type=") >> g.type_letter));
    // Further auth and prot parameters are still consumed, though the actions ignore them, so
    // repeating one does not by itself make the URL invalid.
    Rule security = *(str_p(";auth=") >> g.auth_value[OnAuth{&state}] >>
                      !(str_p(";prot=") >> g.protection_letter[OnProt{&state}])) >>
                    !(str_p(";prot=") >> g.protection_letter[OnProt{&state}]);
    Rule ftps_url = g.ftps_scheme[toScheme] >> str_p("://") >> eps_p[userCheckpoint] >> authority_loose >>
                    !(ch_p('/') >> eps_p[pathCheckpoint] >> g.path[toPath] >>
                      !(str_p(";type=") >> g.type_letter) >> security);
    // The ssh parameters may follow either the authority or the path. They have no action, so
    // their content goes nowhere.
    Rule sftp_url = g.sftp_scheme[toScheme] >> str_p("://") >> authority_strict >>
                    !(ch_p(';') >> g.ssh_params) >>
                    !(ch_p('/') >> g.path[toPath] >> !(ch_p(';') >> g.ssh_params));
    Rule web_urls = http_url | https_url;
    // Only one of these can get past "://", since their scheme names differ. Actions of a branch
    // that loses can therefore have touched nothing but the scheme.
    Rule file_transfer_urls = ftp_url | sftp_url | ftps_url;
    // Both operands are named rules, so the conditional yields a reference to a rule that lives
    // until the parse below is done. Each angle bracket is optional by itself; the two are not
    // required to pair up.
    Rule url_rule =
        *g.whitespace >> !ch_p('<') >> (web ? web_urls : file_transfer_urls) >> !ch_p('>') >> *g.whitespace;
    const char* first = url.data();
    const bool full = spirit::parse(first, first + url.size(), url_rule).full;
    return FinishParse(full, state, scheme, user, password, options);
}

// Options that do not suit the protocol are reported as a protocol error, before the host is
// looked at.
boost::optional<RemoteItemSpec::URLParseError>
RemoteItemSpec::TryValidate(const IProtocol& protocol, const std::string& host,
                            const SecurityOptionsPtr& options) {
    const bool known = protocol == IProtocol::FTP || protocol.IsSFTP() || protocol == IProtocol::FTPS ||
                       protocol == IProtocol::HTTP || protocol == IProtocol::HTTPS;
    if (!known || !options->Validate(protocol))
        return ParseError(kProtocolError);
    const Grammar& g = SharedGrammar();
    // The loose host rule holds for plain FTP only. An ftps URL is parsed with the loose rule too,
    // so a host such as "my server" gets through the parse and is refused here once the protocol
    // is FTPS.
    if (MatchesWhole(host, protocol == IProtocol::FTP ? g.host_loose : g.host_strict))
        return boost::none;
    // Reached only by hosts the grammar has refused, and decides which error describes them best.
    // "1..2" has no label between its dots and gives the address error, as does an empty host;
    // "a..b" gives the host name error.
    if (MatchesWhole(host, g.digits_and_dots))
        return ParseError(kAddressError);
    return ParseError(kHostError);
}

void RemoteItemSpec::Validate(const IProtocol& protocol, const std::string& host,
                              const SecurityOptionsPtr& options) {
    if (boost::optional<URLParseError> error = TryValidate(protocol, host, options))
        throw *error;
}

// Decodes to raw bytes in whatever encoding the URL used; turning them into UTF-8 is the caller's
// task. Only the percent sign is special, so a plus stays a plus. "%2F" gives 2 * 16 + 15 = 47,
// the slash.
std::string PercentDecode(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3 and passes at index 0, while "%4"
        // has size 2 and throws.
        if (i + 2 >= text.size())
            ThrowRuntimeError(std::runtime_error("Incomplete encoded character"));
        const int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            ThrowRuntimeError(std::runtime_error("Invalid hexadecimal digit"));
        bytes += char(high * 16 + low);
        i += 2;
    }
    return bytes;
}

// The steps depend on each other: the options decide the protocol, and the protocol decides the
// default port and the host rule. An error can come after members have been overwritten, so on
// failure the object holds a mixture and should not be used as if unchanged.
boost::optional<RemoteItemSpec::URLParseError>
RemoteItemSpec::TryInitFromURL(const std::string& url, const Utilities::TextEncodingList& encodings,
                               const SecurityOptionsOptionalPtr& options,
                               const std::vector<const IProtocol*>& protocols) {
    RawURL raw;
    // The current values go in as starting points, so a URL without a user or without a path
    // leaves the member's text in place for the steps below.
    raw.user = mUser;
    raw.host = mHost;
    raw.path = mPath;
    const boost::optional<URLParseError> error = TryParseURL(url, protocols, raw, mSecurityOptions);
    mUser = raw.user;
    mHost = raw.host;
    mPath = raw.path;
    if (error)
        return error;
    const std::string& scheme = raw.scheme;
    const std::string& portText = raw.port;
    boost::optional<std::string>& password = raw.password;
    if (options)
        mSecurityOptions = UpgradeSecurityOptions(mSecurityOptions, options);
    // Must follow the upgrade above, because the protocol is chosen from the final options and not
    // from the scheme alone.
    mProtocol = &ProtocolForSecurityOptions(*mSecurityOptions, IProtocol::WithScheme(scheme));

    // The encodings that can hold every component as it stands in the URL.
    Utilities::TextEncodingList candidates = Utilities::DecodableEncodings(mUser, encodings);
    // Each call narrows the list left by the one before, so one set of candidates serves all
    // components.
    candidates = Utilities::DecodableEncodings(mHost, candidates);
    if (password)
        candidates = Utilities::DecodableEncodings(*password, candidates);
    candidates = Utilities::DecodableEncodings(mPath, candidates);

    struct Component {
        std::string* text;
        ErrorIndex refused;
    };
    // The pointers lead to the members themselves, so decoding replaces the text in place. The
    // password's pointer is null when the URL gave none, and the loop then skips it. The order
    // decides which component's error is reported first.
    const Component components[] = {{&mUser, kUserError},
                                    {&mHost, kHostError},
                                    {password.get_ptr(), kPasswordError},
                                    {&mPath, kPathError}};
    for (const Component& component : components) {
        if (!component.text)
            continue;
        boost::optional<std::string> decoded =
            Utilities::TryTranscode(PercentDecode(*component.text), candidates, Utilities::encodingUTF8);
        if (!decoded)
            return ParseError(kDecodingError);
        // Has to wait until after decoding: "%0D%0A" is a well-formed escape that the grammar
        // accepts, and only the decoded text shows the line break.
        if (HoldsLineBreakOrNul(*decoded))
            return ParseError(component.refused);
        *component.text = *decoded;
    }
    // Copied only now, since the loop decoded the local password and not the member.
    mPassword = password;

    if (!portText.empty()) {
        try {
            mPort = boost::lexical_cast<UInt16>(portText);
        } catch (const boost::bad_lexical_cast&) {
            return ParseError(kPortError);
        }
    } else {
        // An empty port text means that the URL named no port.
        mPort = mProtocol->GetDefaultPort();
    }
    if (boost::optional<URLParseError> error = TryValidate(*mProtocol, mHost, mSecurityOptions))
        return error;
    SplitPath();
    AdoptName();
    return boost::none;
}

void RemoteItemSpec::InitFromURL(const std::string& url, const Utilities::TextEncodingList& encodings,
                                 const SecurityOptionsOptionalPtr& options,
                                 const std::vector<const IProtocol*>& protocols) {
    if (boost::optional<URLParseError> error = TryInitFromURL(url, encodings, options, protocols))
        throw *error;
}

// Returns a null pointer on any parse error, so callers must test the result; the reason for the
// error is dropped along with the half-filled object.
RemoteItemSpecPtr RemoteItemSpec::TryCreateFromURL(const std::string& url,
                                                   const Utilities::TextEncodingList& encodings,
                                                   const SecurityOptionsOptionalPtr& options,
                                                   const std::vector<const IProtocol*>& protocols) {
    RemoteItemSpecPtr spec(new RemoteItemSpec);
    if (spec->TryInitFromURL(url, encodings, options, protocols))
        return RemoteItemSpecPtr();
    return spec;
}

// Works byte by byte, so text has to be in its target encoding already. A byte such as 0xE9
// becomes "%E9". Colons, at signs and semicolons are escaped, which keeps a name like "a;type=i"
// from being read back as a path with a parameter: it is written "a%3Btype%3Di". Slashes are kept
// only in paths, where they separate folders.
std::string PercentEncode(const std::string& bytes, bool escapeSlash) {
    static const spirit::chset<char> kept =
        Range('a', 'z') | Range('A', 'Z') | Range('0', '9') | Chars("!$'()*+-._");
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        if (kept.test(c) || (c == '/' && !escapeSlash)) {
            text += c;
        } else {
            // Without the cast a negative char would shift to a negative index into the digit
            // table.
            const unsigned char byte = static_cast<unsigned char>(c);
            text += '%';
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0xF];
        }
    }
    return text;
}

// Writes only what FinishParse would not assume by itself. TLS is implied by ftps and private
// protection is the default, so that pair gives no parameters; TLS with clear protection gives
// ";prot=c", and GSSAPI with private protection gives ";auth=gssapi". Plain and SSH authentication
// return before any protection is written.
std::string SecurityURLParameters(const SecurityOptions& options) {
    std::string parameters;
    switch (options.GetAuthType()) {
    case SecurityOptions::auth_KerberosV4:
        parameters = ";auth=kerberos_v4";
        break;
    case SecurityOptions::auth_GSSAPI:
        parameters = ";auth=gssapi";
        break;
    case SecurityOptions::auth_TLS:
        break;
    default:
        return parameters;
    }
    switch (options.GetProtectionLevel()) {
    case SecurityOptions::prot_Clear:
        return parameters + ";prot=c";
    case SecurityOptions::prot_Safe:
        return parameters + ";prot=s";
    case SecurityOptions::prot_Confidential:
        return parameters + ";prot=e";
    default: // P is what an ftps URL without ";prot=" means
        return parameters;
    }
}

std::string RemoteItemSpec::MakeURL(Utilities::TextEncoding target, const URLComponents& components,
                                    EIncludePassword includePassword, EIncludeBrackets includeBrackets,
                                    bool stripTrailingSlashes) {
    const IProtocol& protocol = components.protocol;
    const std::string& host = components.host;
    const UInt16 port = components.port;
    const std::string& user = components.user;
    const boost::optional<std::string>& password = components.password;
    const std::string& inPath = components.path;
    const SecurityOptions* options = &components.options;
    const Utilities::TextEncodingList source(Utilities::encodingUTF8);
    const SecurityOptions::AuthenticationType auth = options->GetAuthType();
    std::string url = protocol.GetScheme() + "://";
    if (protocol.GetScheme() == "ftps" &&
        (auth == SecurityOptions::auth_KerberosV4 || auth == SecurityOptions::auth_GSSAPI))
        url = "x-ftps://";
    // Mirrors how FinishParse reads the password. An absent password is written "user:@", an empty
    // one "user@", and any other "user:secret@". When the password is to be withheld, a non-empty
    // one also becomes "user:@", which reads back as a password left out.
    if (!user.empty()) {
        url += PercentEncode(Utilities::ConvertTextEncoding(user, source, target), true);
        if (!password) {
            url += ":";
        } else if (!password->empty()) {
            url += ":";
            if (includePassword == kIncludePassword)
                url += PercentEncode(Utilities::ConvertTextEncoding(*password, source, target), true);
        }
        url += "@";
    }
    // The host goes in without conversion or escaping, so a blank allowed by the loose rule shows
    // up in the URL as it is.
    url += host;
    if (port != protocol.GetDefaultPort())
        url += ":" + std::to_string(port);

    // The size test spares a path that is only a slash: "/" stays, while "a//" becomes "a". The
    // path "/pub/a b" then ends the URL as "/%2Fpub/a%20b", and the relative "pub" as "/pub".
    std::string path = inPath;
    if (stripTrailingSlashes)
        while (path.size() >= 2 && path.back() == '/')
            path.pop_back();
    const std::string converted = Utilities::ConvertTextEncoding(path, source, target);
    // An absolute path is told from one relative to the login folder by an escaped first slash.
    std::string tail = !converted.empty() && converted[0] == '/'
                           ? "%2F" + PercentEncode(converted.substr(1), false)
                           : PercentEncode(converted, false);
    tail += SecurityURLParameters(*options);
    // File transfer URLs get a slash even when nothing follows it; web URLs only when there is a
    // path or a parameter.
    if (!tail.empty() || (protocol != IProtocol::HTTP && protocol != IProtocol::HTTPS))
        url += "/" + tail;
    if (includeBrackets == kIncludeBrackets)
        url = "<" + url + ">";
    return url;
}

std::string RemoteItemSpec::GetURL(Utilities::TextEncoding target, EIncludePassword includePassword,
                                   EIncludeBrackets includeBrackets) const {
    return MakeURL(target, {*mProtocol, mHost, mPort, mUser, mPassword, mPath, *mSecurityOptions},
                   includePassword, includeBrackets, false);
}

namespace {

// Escapes the control bytes, "%" and the given characters; every other byte stands as it is.
std::string EscapeForReading(const std::string& text, const char* escaped) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // strchr also finds the terminating NUL of its list, but a NUL byte has already been
        // caught by the control byte test.
        if (byte < 0x20 || byte == 0x7F || c == '%' || std::strchr(escaped, c)) {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// The protocol decides first; the authentication type matters only when it is neither FTP nor
// SFTP.
std::string RemoteItemSpec::GetConnectionTypeName() const {
    if (*mProtocol == IProtocol::FTP)
        return "FTP";
    if (*mProtocol == IProtocol::SFTP)
        return "SFTP";
    switch (mSecurityOptions->GetAuthType()) {
    case SecurityOptions::auth_KerberosV4:
        return "FTP with KClient";
    case SecurityOptions::auth_GSSAPI:
        return "FTP with GSSAPI";
    case SecurityOptions::auth_TLS:
        return "FTP with TLS/SSL";
    default:
        return "FTP";
    }
}

std::string RemoteItemSpec::GetDisplayURL() const {
    // "ftps://" reads as TLS from the first byte to most people, where here it is AUTH TLS on the
    // server's port (TLS from the first byte is port 990): the address reads as FTP, and the
    // connection type follows it.
    const bool secureFTP = *mProtocol == IProtocol::FTPS;
    std::string url = (secureFTP ? IProtocol::FTP.GetScheme() : mProtocol->GetScheme()) + "://";
    // Escaping these three keeps the end of the user name visible: "a@b" is shown as "a%40b" in
    // front of the separating at sign.
    if (!mUser.empty())
        url += EscapeForReading(mUser, "@:/") + "@";
    url += mHost;
    // The comparison uses the item's real protocol, so an FTPS item is measured against the FTPS
    // default although the address reads as FTP.
    if (mPort != mProtocol->GetDefaultPort())
        url += ":" + std::to_string(mPort);
    const std::string path = EscapeForReading(mPath, "");
    if (!path.empty() || (*mProtocol != IProtocol::HTTP && *mProtocol != IProtocol::HTTPS))
        url += !path.empty() && path[0] == '/' ? path : "/" + path;
    if (secureFTP)
        url += " (" + GetConnectionTypeName() + ")";
    return url;
}

boost::optional<std::string> RemoteItemSpec::GetNSURL(Utilities::TextEncoding target,
                                                      EIncludePassword includePassword,
                                                      bool stripTrailingSlashes) const {
    const std::string url =
        MakeURL(target, {*mProtocol, mHost, mPort, mUser, mPassword, mPath, *mSecurityOptions},
                includePassword, kNoBrackets, stripTrailingSlashes);
    // The characters RFC 3986 lets a URL hold; the loose FTP host rule lets a blank or a comma
    // through, of which the blank is not one.
    static const spirit::chset<char> allowed =
        Range('a', 'z') | Range('A', 'Z') | Range('0', '9') | Chars("-._~:/?#[]@!$&'()*+,;=%");
    // User, password and path have been percent-encoded by this point, so it is the unescaped host
    // that can fail here. A host like "my server" gives no result instead of a malformed URL.
    for (char c : url)
        if (!allowed.test(c))
            return boost::none;
    return url;
}
