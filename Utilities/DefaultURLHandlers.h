// The default handlers of the file-transfer URL schemes, so that Quarn can make itself (or another
// application) the program that opens ftp, ftps and sftp URLs, and the applications that can open
// a URL. An application is a desktop entry (Utilities/ApplicationRef.h); the handler of a scheme is
// the default application of its type "x-scheme-handler/<scheme>" (Platform/LaunchServices.h), as
// xdg-mime and the desktop read it.
//
// Not finding an application is an ordinary answer (none); other failures throw OSError.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/LaunchServices.h"
#include "Utilities/ApplicationRef.h"

namespace Utilities {

// Makes the application the default handler of the scheme. Its desktop file must still exist (an
// assertion failure otherwise); GIO's refusal throws OSError of its status.
void SetDefaultHandlerForScheme(const std::string& scheme, const ApplicationRef& application);
// "ftp", then "ftps".
void SetDefaultFTPHandler(const ApplicationRef& application);
// "sftp".
void SetDefaultSFTPHandler(const ApplicationRef& application);

// The scheme's default handler while its desktop file exists; none otherwise.
boost::optional<ApplicationRef> DefaultHandlerForScheme(const std::string& scheme);
// Of "ftp" only (the "ftps" handler is not read); of "sftp".
boost::optional<ApplicationRef> DefaultFTPHandler();
boost::optional<ApplicationRef> DefaultSFTPHandler();

// The application that would open the URL (the default handler of its scheme); none for text
// without a scheme.
boost::optional<ApplicationRef> DefaultApplicationForURL(const std::string& url, Platform::RolesMask roles);
// Every application that can open the URL in one of the roles, the default first; with none of
// them known, the default alone when there is one.
std::vector<ApplicationRef> ApplicationsForURL(const std::string& url, Platform::RolesMask roles);

} // namespace Utilities
