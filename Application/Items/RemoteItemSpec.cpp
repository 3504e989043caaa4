#include "Application/Items/RemoteItemSpec.h"

#include <ios>
#include <istream>
#include <ostream>

namespace {

SecurityOptionsPtr PlainOptions() {
    return SecurityOptionsPtr(new SecurityOptions(SecurityOptions::auth_Plain, SecurityOptions::prot_Clear));
}

bool IsVMSChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
           c == '_' || c == '-';
}

// The parts of a complete VMS file name:
//     device ":" [ "[" ( dir "." )* lastdir "]" ] [ filename [ "." [ extension ] ] [ ";" version ] ]
struct VMSParts {
    std::string device, dirs, lastdir, file;
};

size_t SkipVMSChars(const std::string& text, size_t at) {
    while (at < text.size() && IsVMSChar(text[at]))
        ++at;
    return at;
}

bool MatchVMS(const std::string& text, VMSParts& parts) {
    size_t at = SkipVMSChars(text, 0);
    if (at == 0 || at == text.size() || text[at] != ':')
        return false;
    parts.device = text.substr(0, at);
    ++at;
    if (at < text.size() && text[at] == '[') {
        // ( dir "." )* is greedy: each run of class characters followed by a dot is a dir, and the
        // run the dot does not follow is lastdir.
        size_t scan = at + 1;
        size_t dirsEnd = scan;
        for (;;) {
            size_t end = SkipVMSChars(text, scan);
            if (end > scan && end < text.size() && text[end] == '.') {
                scan = end + 1;
                dirsEnd = scan;
                continue;
            }
            break;
        }
        size_t lastEnd = SkipVMSChars(text, dirsEnd);
        if (lastEnd > dirsEnd && lastEnd < text.size() && text[lastEnd] == ']') {
            parts.dirs = text.substr(at + 1, dirsEnd - (at + 1));
            parts.lastdir = text.substr(dirsEnd, lastEnd - dirsEnd);
            at = lastEnd + 1;
        }
    }
    const size_t fileStart = at;
    at = SkipVMSChars(text, at);
    if (at < text.size() && text[at] == '.')
        at = SkipVMSChars(text, at + 1);
    if (at < text.size() && text[at] == ';') {
        size_t digits = at + 1;
        unsigned long version = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && version <= 32767)
            version = version * 10 + unsigned(text[digits++] - '0');
        if (digits > at + 1 && version >= 1 && version <= 32767)
            at = digits;
    }
    if (at != text.size())
        return false;
    parts.file = text.substr(fileStart);
    return true;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() >= 2 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

RemoteItemSpec::RemoteItemSpec()
    : mSecurityOptions(PlainOptions()), mProtocol(&IProtocol::FTP), mPort(0), mInfo(new RemoteItemInfo),
      mVMSPath(false) {}

RemoteItemSpec::RemoteItemSpec(const IProtocol& protocol, const std::string& host, UInt16 port,
                               const std::string& user, const boost::optional<std::string>& password,
                               const std::string& path, const SecurityOptionsOptionalPtr& options)
    : mSecurityOptions(InitialSecurityOptions(protocol, options)),
      mProtocol(&ProtocolForSecurityOptions(*mSecurityOptions, protocol)), mUser(user), mPassword(password),
      mHost(host), mPort(port), mPath(path), mInfo(new RemoteItemInfo), mVMSPath(false) {
    Validate(*mProtocol, mHost, mSecurityOptions);
    SplitPath();
    AdoptName();
}

RemoteItemSpec::RemoteItemSpec(const std::string& url, const Utilities::TextEncodingList& encodings,
                               const SecurityOptionsOptionalPtr& options,
                               const std::vector<const IProtocol*>& protocols)
    : RemoteItemSpec() {
    InitFromURL(url, encodings, options, protocols);
}

RemoteItemSpec::RemoteItemSpec(std::istream& stream) : RemoteItemSpec() {
    mInfo = Utilities::required_ptr<RemoteItemInfo>(new RemoteItemInfo(stream));
    std::string url;
    if (!ReadLengthPrefixedString(stream, url))
        throw std::ios_base::failure("The stream ended inside the URL of a remote item");
    InitFromURL(url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
}

RemoteItemSpec::RemoteItemSpec(const boost::shared_ptr<const RemoteItemSpec>& inParent,
                               const std::string& name)
    : RemoteItemSpec() {
    QUARN_ASSERT(inParent);
    const RemoteItemSpec& parent = *inParent;
    mSecurityOptions = SecurityOptionsPtr(new SecurityOptions(*parent.mSecurityOptions));
    mProtocol = parent.mProtocol;
    mUser = parent.mUser;
    mPassword = parent.mPassword;
    mHost = parent.mHost;
    mPort = parent.mPort;
    mVMSPath = parent.mVMSPath;

    VMSParts parts;
    if (parent.mVMSPath && MatchVMS(name, parts)) {
        mPath = name;
    } else if (!parent.mVMSPath && !name.empty() && name[0] == '/') {
        mPath = name;
    } else if (parent.mVMSPath) {
        std::string path = parent.mPath;
        if (name.size() > 3 && name.compare(0, 2, "[.") == 0 && name.back() == ']') {
            // A subfolder: DKA0:[USERS] and [.SMITH] make DKA0:[USERS.SMITH].
            while (!path.empty() && path.back() == ']')
                path.pop_back();
            mPath = path + "." + name.substr(name.find_first_not_of("[."));
        } else if (!path.empty() && path.back() == ']') {
            mPath = path + name;
        } else {
            mPath = path + "/" + name;
        }
    } else {
        std::string path = parent.mPath;
        while (path.size() >= 2 && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        const size_t start = name.find_first_not_of("/\\");
        const std::string child = start == std::string::npos ? std::string() : name.substr(start);
        if (path.empty())
            mPath = child;
        else if (path == "/")
            mPath = "/" + child;
        else
            mPath = path + "/" + child;
    }
    SplitPath();
    AdoptName();
}

RemoteItemSpec::RemoteItemSpec(const RemoteItemSpec& other)
    : boost::enable_shared_from_this<RemoteItemSpec>(),
      mSecurityOptions(new SecurityOptions(*other.mSecurityOptions)), mProtocol(other.mProtocol),
      mUser(other.mUser), mPassword(other.mPassword), mHost(other.mHost), mPort(other.mPort),
      mPath(other.mPath), mInfo(new RemoteItemInfo(*other.mInfo)), mParentPath(other.mParentPath),
      mName(other.mName), mVMSPath(other.mVMSPath) {}

RemoteItemSpec& RemoteItemSpec::operator=(const RemoteItemSpec& other) {
    if (this == &other)
        return *this;
    mProtocol = other.mProtocol;
    mUser = other.mUser;
    mPassword = other.mPassword;
    mHost = other.mHost;
    mPort = other.mPort;
    mPath = other.mPath;
    mParentPath = other.mParentPath;
    mName = other.mName;
    mVMSPath = other.mVMSPath;
    mSecurityOptions = other.mSecurityOptions;
    mInfo = other.mInfo;
    AdoptName();
    return *this;
}

void RemoteItemSpec::SetSecurityOptions(const SecurityOptionsPtr& options) {
    mProtocol = &ProtocolForSecurityOptions(*options, *mProtocol);
    mSecurityOptions = options;
}

void RemoteItemSpec::SetInfo(const boost::shared_ptr<RemoteItemInfo>& info) {
    mInfo = info;
    AdoptName();
}

void RemoteItemSpec::AdoptName() {
    mInfo->SetName(*this);
}

RemoteItemSpecPtr RemoteItemSpec::GetParent() const {
    if (!mParentPath)
        return RemoteItemSpecPtr();
    RemoteItemSpec parent(*mProtocol, mHost, mPort, mUser, mPassword, *mParentPath, mSecurityOptions);
    parent.mInfo->SetFolder(true);
    return RemoteItemSpecPtr(new RemoteItemSpec(parent));
}

RemoteItemSpecPtr RemoteItemSpec::GetServerSpec() const {
    return RemoteItemSpecPtr(
        new RemoteItemSpec(*mProtocol, mHost, mPort, mUser, mPassword, "", mSecurityOptions));
}

RemoteItemSpecPtr RemoteItemSpec::WithoutPassword() const {
    const RemoteItemSpecPtr copy(
        new RemoteItemSpec(*mProtocol, mHost, mPort, mUser, std::string(), mPath, mSecurityOptions));
    copy->SetInfo(mInfo);
    return copy;
}

bool RemoteItemSpec::IsAnonymous() const {
    return *mProtocol == IProtocol::FTP && (mUser.empty() || mUser == "anonymous");
}

bool RemoteItemSpec::IsAncestorOf(const boost::shared_ptr<const RemoteItemSpec>& other) const {
    QUARN_ASSERT(other);
    for (RemoteItemSpecPtr parent = other->GetParent(); parent; parent = parent->GetParent())
        if (*this == *parent)
            return true;
    return false;
}

void RemoteItemSpec::WriteToStream(std::ostream& stream, const RemoteItemSpec& spec) {
    spec.mInfo->WriteToStream(stream);
    WriteLengthPrefixedString(stream, spec.GetURL(Utilities::encodingUTF8, kOmitPassword, kNoBrackets));
}

void RemoteItemSpec::SplitPath() {
    mVMSPath = false;
    if (mPath == "//") {
        mName = "//";
        mParentPath = boost::none;
        mInfo->SetFolder(true);
        return;
    }
    size_t end = mPath.size();
    if (end > 0 && (mPath[end - 1] == '/' || mPath[end - 1] == '\\')) {
        mInfo->SetFolder(true);
        --end;
    }
    const std::string before = mPath.substr(0, end);
    size_t separator = before.rfind('/');
    if (separator == std::string::npos)
        separator = before.rfind('\\');
    if (separator != std::string::npos) {
        mParentPath = mPath.substr(0, separator + 1);
        mName = before.substr(separator + 1);
        return;
    }
    if (!before.empty()) {
        if (SplitVMSPath(before)) {
            mVMSPath = true;
            return;
        }
        mName = before;
        if (mName.size() == 2 && mName[1] == ':') // a DOS drive
            mParentPath = boost::none;
        else
            mParentPath = std::string();
        return;
    }
    mName.clear();
    mParentPath = boost::none;
    mInfo->SetFolder(true);
}

bool RemoteItemSpec::SplitVMSPath(const std::string& path) {
    VMSParts parts;
    if (!MatchVMS(path, parts))
        return false;
    if (!parts.file.empty()) {
        mName = parts.file;
        mParentPath = parts.device + ":";
        if (!parts.lastdir.empty())
            *mParentPath += "[" + parts.dirs + parts.lastdir + "]";
        return true;
    }
    if (parts.lastdir.empty())
        return false;
    if (parts.lastdir == "000000" && parts.dirs.empty()) {
        mName = parts.device;
        mParentPath = boost::none;
    } else {
        mName = "[." + parts.lastdir + "]";
        const std::string above = parts.dirs.empty() ? "000000" : parts.dirs.substr(0, parts.dirs.size() - 1);
        mParentPath = parts.device + ":[" + above + "]";
    }
    mInfo->SetFolder(true);
    return true;
}

bool operator==(const RemoteItemSpec& a, const RemoteItemSpec& b) {
    return a.GetHost() == b.GetHost() && a.GetUser() == b.GetUser() && a.GetPort() == b.GetPort() &&
           a.GetProtocol() == b.GetProtocol() && *a.GetSecurityOptions() == *b.GetSecurityOptions() &&
           WithoutTrailingSlashes(a.GetPath()) == WithoutTrailingSlashes(b.GetPath());
}

bool operator!=(const RemoteItemSpec& a, const RemoteItemSpec& b) {
    return !(a == b);
}
