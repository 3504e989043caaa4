// The address of one remote file or folder: protocol, server, port, login, security options and
// path, with what is known about the item (RemoteItemInfo). Addresses travel as shared pointers.
//
// Texts are UTF-8 inside; a URL's components are converted from candidate encodings when parsed and
// to a target encoding when written. Whenever a constructor sets the path, the address splits it
// into the item's name and its parent folder's path, for Unix-, DOS- and VMS-style paths, and copies
// the name into its info.
//
// Copy construction copies the security options and info into new objects; assignment shares
// them, so a change made through GetInfo is seen by every address assigned from the same source.
//
// Stream form (WriteToStream and the stream constructor): the info's stream form, then one
// length-prefixed field holding the URL without password or brackets, in UTF-8.
//
// A URL never yields a user, password, host or path that holds CR, LF or NUL once decoded: such
// texts would reach an FTP command line or an ssh argument, and are refused with the error of their
// component.
//
// Main thread only.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/SecurityOptions.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/LengthPrefixedFields.h"
#include "Utilities/Pointers.h"
#include "Utilities/TextEncoding.h"

class RemoteItemSpec;
typedef boost::shared_ptr<RemoteItemSpec> RemoteItemSpecPtr;

class RemoteItemSpec : public boost::enable_shared_from_this<RemoteItemSpec> {
public:
    // Why a URL or an address was refused. The code names the component: 0 protocol, 1 host name,
    // 2 IP address, 3 port, 4 user name, 5 password, 6 path, 7 the URL as a whole. A reported error
    // is always a copy of one of nine fixed instances, whose texts the user sees.
    class URLParseError : public Error {
    public:
        URLParseError(const std::string& message, const std::string& explanation, SInt32 code);
        ~URLParseError() override;

        SInt32 GetCode() const { return code; }

        SInt32 code;
    };

    // Whether URL text carries the password's text (without it, the colon of a password with text
    // is still written), and whether it is wrapped in "<" and ">".
    enum EIncludePassword { kOmitPassword, kIncludePassword };
    enum EIncludeBrackets { kNoBrackets, kIncludeBrackets };

    // An empty address (plain and C, empty texts, port 0); the URL factories and the archive
    // loaders start from it.
    RemoteItemSpec();
    // From its parts. The options default by protocol; the protocol follows the options (FTP with
    // TLS is FTPS). Throws URLParseError 0, 1 or 2 when protocol, options and host do not fit,
    // std::runtime_error when the protocol cannot carry the options, and fails an assertion for
    // FTPS without options.
    RemoteItemSpec(const IProtocol& protocol, const std::string& host, UInt16 port, const std::string& user,
                   const boost::optional<std::string>& password, const std::string& path,
                   const SecurityOptionsOptionalPtr& options);
    // From URL text whose components are in one of the candidate encodings; the given options, if
    // any, are merged with the URL's. An empty protocol list (or FTP, FTPS, SFTP) parses file
    // transfer URLs; IProtocol::GetWebProtocols() web addresses. Throws URLParseError.
    RemoteItemSpec(const std::string& url, const Utilities::TextEncodingList& encodings,
                   const SecurityOptionsOptionalPtr& options, const std::vector<const IProtocol*>& protocols);
    explicit RemoteItemSpec(std::istream& stream);
    // The item named name inside the folder parent; neither validated nor re-derived.
    RemoteItemSpec(const boost::shared_ptr<const RemoteItemSpec>& parent, const std::string& name);
    // A deep copy: new security options and info.
    RemoteItemSpec(const RemoteItemSpec& other);
    // Shares the source's security options and info.
    RemoteItemSpec& operator=(const RemoteItemSpec& other);

    const IProtocol& GetProtocol() const { return *mProtocol; }
    SecurityOptionsPtr GetSecurityOptions() const { return mSecurityOptions; }
    // Re-derives the protocol from the new options first; its std::runtime_error leaves the address
    // as it was.
    void SetSecurityOptions(const SecurityOptionsPtr& options);
    const std::string& GetUser() const { return mUser; }
    boost::optional<std::string> GetPassword() const { return mPassword; }
    const std::string& GetHost() const { return mHost; }
    UInt16 GetPort() const { return mPort; }
    const std::string& GetPath() const { return mPath; }
    std::string GetName() const { return mName; }
    boost::optional<std::string> GetParentPath() const { return mParentPath; }
    bool IsVMSPath() const { return mVMSPath; }
    boost::shared_ptr<RemoteItemInfo> GetInfo() const { return mInfo; }
    Utilities::required_ptr<const RemoteItemInfo> GetConstInfo() const { return mInfo; }
    void SetInfo(const boost::shared_ptr<RemoteItemInfo>& info);

    // The enclosing folder (its info marked a folder), a deep copy; empty at a root.
    RemoteItemSpecPtr GetParent() const;
    // The server's login folder, sharing this address's options.
    RemoteItemSpecPtr GetServerSpec() const;
    // A copy without the password's text: its password is the empty one that a URL without a
    // password gives, so that its URL text reads as such. It shares this address's options and info.
    RemoteItemSpecPtr WithoutPassword() const;
    // FTP with no user or exactly "anonymous".
    bool IsAnonymous() const;
    // Whether this address is the parent of other, or an ancestor of that parent.
    bool IsAncestorOf(const boost::shared_ptr<const RemoteItemSpec>& other) const;

    // URL text of this address, components converted from UTF-8 to the target encoding; throws
    // Utilities::TextEncodingError when one cannot be.
    std::string GetURL(Utilities::TextEncoding target, EIncludePassword includePassword,
                       EIncludeBrackets includeBrackets) const;
    // The address as a person reads it wherever one is shown (UTF-8): scheme, user, host, the port
    // when it is not the protocol's default, and the path as it stands after a "/" (an absolute
    // path with its own slash, not the escaped one); no password, not even its colon, and no
    // security parameters. Only what would not read as itself is escaped: control bytes and "%",
    // and in the user "@", ":" and "/". A secure FTP address reads "ftp://" followed by its
    // connection type in parentheses, "ftp://u@host/pub (FTP with TLS/SSL)", TLS from the first
    // byte being told by its port 990. For showing only: GetURL's text is the one that is stored,
    // sent and parsed back.
    std::string GetDisplayURL() const;
    // The connection type as the connect sheet and the recent connections name it: "FTP", "SFTP",
    // "FTP with TLS/SSL", "FTP with GSSAPI" or "FTP with KClient".
    std::string GetConnectionTypeName() const;
    // The text the platform takes as a URL object, without brackets: empty when it would refuse it
    // (any byte outside the printable characters that a URL may hold, a blank for one).
    boost::optional<std::string> GetNSURL(Utilities::TextEncoding target, EIncludePassword includePassword,
                                          bool stripTrailingSlashes) const;
    // What a URL is made of, as MakeURL writes it.
    struct URLComponents {
        const IProtocol& protocol;
        const std::string& host;
        UInt16 port;
        const std::string& user;
        const boost::optional<std::string>& password;
        const std::string& path;
        const SecurityOptions& options;
    };
    static std::string MakeURL(Utilities::TextEncoding target, const URLComponents& components,
                               EIncludePassword includePassword, EIncludeBrackets includeBrackets,
                               bool stripTrailingSlashes);

    static void WriteToStream(std::ostream& stream, const RemoteItemSpec& spec);

    // The URL parser's first step: the URL's raw components (still percent-encoded) and the
    // options it states. Nothing is thrown for text that does not fit; an error is returned.
    struct RawURL {
        std::string scheme;
        std::string user;
        boost::optional<std::string> password;
        std::string host;
        std::string port;
        std::string path;
    };
    static boost::optional<URLParseError> TryParseURL(const std::string& url,
                                                      const std::vector<const IProtocol*>& protocols,
                                                      RawURL& raw, SecurityOptionsPtr& options);
    // Whether the host fits the protocol (loosely for FTP) and the options the protocol.
    static boost::optional<URLParseError> TryValidate(const IProtocol& protocol, const std::string& host,
                                                      const SecurityOptionsPtr& options);
    static void Validate(const IProtocol& protocol, const std::string& host,
                         const SecurityOptionsPtr& options);

    // Sets every field from the URL; on an error the object is partly filled and must be dropped.
    boost::optional<URLParseError> TryInitFromURL(const std::string& url,
                                                  const Utilities::TextEncodingList& encodings,
                                                  const SecurityOptionsOptionalPtr& options,
                                                  const std::vector<const IProtocol*>& protocols);
    void InitFromURL(const std::string& url, const Utilities::TextEncodingList& encodings,
                     const SecurityOptionsOptionalPtr& options,
                     const std::vector<const IProtocol*>& protocols);
    // Empty when the URL does not parse; other exceptions pass through.
    static RemoteItemSpecPtr TryCreateFromURL(const std::string& url,
                                              const Utilities::TextEncodingList& encodings,
                                              const SecurityOptionsOptionalPtr& options,
                                              const std::vector<const IProtocol*>& protocols);

private:
    void SplitPath();
    bool SplitVMSPath(const std::string& path);
    void AdoptName();

    SecurityOptionsPtr mSecurityOptions;
    const IProtocol* mProtocol;
    std::string mUser;
    boost::optional<std::string> mPassword;
    std::string mHost;
    UInt16 mPort;
    std::string mPath;
    Utilities::required_ptr<RemoteItemInfo> mInfo;
    boost::optional<std::string> mParentPath;
    std::string mName;
    bool mVMSPath;
};

// Host, user, port, protocol, options and path (trailing "/" ignored) equal, byte for byte; the
// password, name and info are not compared.
bool operator==(const RemoteItemSpec& a, const RemoteItemSpec& b);
bool operator!=(const RemoteItemSpec& a, const RemoteItemSpec& b);

// The bytes of a URL component with "%XX" escapes decoded; std::runtime_error "Incomplete encoded
// character" or "Invalid hexadecimal digit" for a broken escape.
std::string PercentDecode(const std::string& text);
// Letters, digits and "!$'()*+-._" are kept, "/" too unless escapeSlash; every other byte is
// written "%XX" in upper case.
std::string PercentEncode(const std::string& bytes, bool escapeSlash);
// The ";auth=" and ";prot=" suffix a URL gives these options.
std::string SecurityURLParameters(const SecurityOptions& options);
