#include "Platform/Quarantine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Platform/FileDescriptor.h"

namespace Platform {

const char* const kQuarantineDataURLAttribute = "user.xdg.origin.url";
const char* const kQuarantineOriginURLAttribute = "user.xdg.referrer.url";

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The unreserved and reserved characters of RFC 3986; "%" is checked on its own.
bool IsURLCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr;
}

bool IsSchemeCharacter(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// Where the authority of the URL begins (after "//"), or npos when it has none.
size_t AuthorityStart(const std::string& url) {
    size_t position = 0;
    while (position < url.size() && IsSchemeCharacter(url[position], position == 0))
        ++position;
    if (position > 0 && position < url.size() && url[position] == ':')
        ++position;
    else
        position = 0; // no scheme: a network-path reference may still begin with "//"
    if (url.compare(position, 2, "//") != 0)
        return std::string::npos;
    return position + 2;
}

} // namespace

bool IsURLText(const std::string& text) {
    if (text.empty())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!IsURLCharacter(text[i])) {
            return false;
        }
    }
    return true;
}

std::string URLWithoutCredentials(const std::string& url) {
    const size_t start = AuthorityStart(url);
    if (start == std::string::npos)
        return url;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    // The last "@": a password with an unescaped "@" in it still goes whole.
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

OSStatus SetItemQuarantineProperties(const FSRef* item, const QuarantineProperties& properties) {
    if (!item)
        return paramErr;
    if (item->path[0] == '\0')
        return nsvErr;
    // Through a descriptor of the item itself, checked to be the referenced one, so that neither
    // a link nor an item put in its place since is marked.
    FileDescriptor fd(open(item->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (fd.Get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return fnfErr;
        if (error != ELOOP)
            return FSStatusFromErrno(error);
        // A referenced symbolic link: Linux keeps no user attributes on links.
        if (lstat(item->path, &status) == 0 && UInt64(status.st_dev) == item->device &&
            UInt64(status.st_ino) == item->inode)
            return noErr;
        return fnfErr;
    }
    if (fstat(fd.Get(), &status) != 0)
        return FSStatusFromErrno(errno);
    if (UInt64(status.st_dev) != item->device)
        return nsvErr;
    if (UInt64(status.st_ino) != item->inode)
        return fnfErr;

    const std::pair<const char*, const boost::optional<std::string>*> attributes[] = {
        {kQuarantineDataURLAttribute, &properties.dataURL},
        {kQuarantineOriginURLAttribute, &properties.originURL},
    };
    for (auto& attribute : attributes) {
        if (!*attribute.second)
            continue;
        const std::string value = URLWithoutCredentials(**attribute.second);
        if (fsetxattr(fd.Get(), attribute.first, value.data(), value.size(), 0) == 0)
            continue;
        if (errno == ENOTSUP || errno == EOPNOTSUPP)
            return noErr;
        return FSStatusFromErrno(errno);
    }
    return noErr;
}

} // namespace Platform
