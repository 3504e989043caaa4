// Stands in for the quarantine properties that mark a downloaded file. Linux keeps them as the
// freedesktop extended attributes user.xdg.origin.url (where the file's data came from) and
// user.xdg.referrer.url (the page or item that led to it), where the file system has user
// attributes. The quarantine type has no counterpart here and is not written.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"

namespace Platform {

extern const char* const kQuarantineDataURLAttribute;   // "user.xdg.origin.url"
extern const char* const kQuarantineOriginURLAttribute; // "user.xdg.referrer.url"

// The properties written; an absent URL writes nothing.
struct QuarantineProperties {
    boost::optional<std::string> dataURL;   // where the data came from
    boost::optional<std::string> originURL; // what linked to it
};

// Whether the text makes a URL: printable ASCII of the URL character set only, every "%"
// followed by two hexadecimal digits, and not empty.
bool IsURLText(const std::string& text);

// The URL without the user name and password of its authority ("ftp://user:pass@host/f" gives
// "ftp://host/f"); a URL without them comes back unchanged.
std::string URLWithoutCredentials(const std::string& url);

// Writes the properties to the item (a file or a folder; a symbolic link is not followed), each
// URL without its credentials. A file system without user attributes keeps no marks: that is
// success, as on a volume that cannot hold them. Returns noErr or the File Manager status of the
// failure (fnfErr when the reference no longer names the item, also when nothing is to be
// written); a failure of the second attribute leaves the first written.
OSStatus SetItemQuarantineProperties(const FSRef* item, const QuarantineProperties& properties);

} // namespace Platform
