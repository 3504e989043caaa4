/*
 * Translates between URL schemes and the desktop's application entries. Setters hand a scheme and
 * a bundle id to the platform layer and turn a nonzero status into an exception. Lookups reduce a
 * URL to its scheme, ask for the handlers of that scheme's type, and pass the entries through
 * ApplicationOf, which drops those that no longer lead to a file.
 */
#include "Utilities/DefaultURLHandlers.h"

#include <cctype>
#include <cstdio>

#include "Utilities/Exceptions64.h"

namespace Utilities {
namespace {

boost::optional<ApplicationRef> ApplicationOf(const boost::optional<Platform::DesktopApplication>& entry) {
    if (!entry || entry->filePath.empty())
        return boost::none;
    try {
        // Only OSError means "no application" here; any other exception goes on to the caller.
        const FileRef file(entry->filePath, false);
        return ApplicationRef(*file.Get());
    } catch (const OSError&) {
        return boost::none; // gone since GIO read it
    }
}

// The URL's scheme in lower case; empty when it has none.
std::string SchemeOf(const std::string& url) {
    const std::string::size_type colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::string();
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        // The cast matters: passing a negative char to isalnum or tolower is undefined.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::string();
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

} // namespace

void SetDefaultHandlerForScheme(const std::string& scheme, const ApplicationRef& application) {
    // Checked before the platform call, so a failed assertion that throws leaves the current
    // handler as it was.
    QUARN_ASSERT(ExistingFileRef(*application.GetFile().Get()));
    std::string message;
    if (const OSStatus status =
            Platform::SetDefaultApplicationForScheme(scheme, application.GetBundleID(), &message)) {
        // The exception is built from the status alone, so the platform's message is written out
        // here.
        std::fprintf(stderr, "The %s handler could not be set: %s\n", scheme.c_str(), message.c_str());
        ThrowOSError(OSError(int(status)));
    }
}

void SetDefaultFTPHandler(const ApplicationRef& application) {
    // Two separate changes: when "ftps" throws, "ftp" already has its new handler.
    SetDefaultHandlerForScheme("ftp", application);
    SetDefaultHandlerForScheme("ftps", application);
}

void SetDefaultSFTPHandler(const ApplicationRef& application) {
    SetDefaultHandlerForScheme("sftp", application);
}

boost::optional<ApplicationRef> DefaultHandlerForScheme(const std::string& scheme) {
    return ApplicationOf(Platform::DefaultApplicationForScheme(scheme));
}

boost::optional<ApplicationRef> DefaultFTPHandler() {
    return DefaultHandlerForScheme("ftp");
}

boost::optional<ApplicationRef> DefaultSFTPHandler() {
    return DefaultHandlerForScheme("sftp");
}

boost::optional<ApplicationRef> DefaultApplicationForURL(const std::string& url, Platform::RolesMask roles) {
    const std::string scheme = SchemeOf(url);
    if (scheme.empty())
        return boost::none;
    return ApplicationOf(Platform::DefaultApplicationForMimeTypeInRoles("x-scheme-handler/" + scheme, roles));
}

std::vector<ApplicationRef> ApplicationsForURL(const std::string& url, Platform::RolesMask roles) {
    std::vector<ApplicationRef> applications;
    const std::string scheme = SchemeOf(url);
    if (scheme.empty())
        return applications;
    for (const Platform::DesktopApplication& entry :
         Platform::ApplicationsForMimeTypeInRoles("x-scheme-handler/" + scheme, roles))
        if (boost::optional<ApplicationRef> application = ApplicationOf(entry))
            applications.push_back(*application);
    // Also reached when entries were listed but ApplicationOf turned down each one.
    if (applications.empty())
        if (boost::optional<ApplicationRef> application = DefaultApplicationForURL(url, roles))
            applications.push_back(*application);
    return applications;
}

} // namespace Utilities
