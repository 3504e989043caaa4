// Applications as desktop entries, through GIO: the stand-in for Launch Services. An
// application's identifier is its desktop-file id ("org.example.Viewer.desktop"). Launching
// hands GIO an argument vector; no shell ever sees a file name.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"

namespace Platform {

// Launch Services' not-found status, kLSApplicationNotFoundErr.
constexpr OSStatus kApplicationNotFoundErr = -10814;

struct DesktopApplication {
    std::string id;       // the desktop-file id
    std::string name;     // the display name
    std::string filePath; // the desktop file; empty when GIO does not know it
    std::string icon;     // the entry's icon: a theme icon name or an absolute path; empty when none
    std::string exec;     // the command line of the entry, as written
    std::vector<std::string> mimeTypes; // the types the entry opens
};

// The entry of that desktop-file id; none when there is no such (visible or hidden) entry.
boost::optional<DesktopApplication> ApplicationForID(const std::string& desktopID);
// The entry that the desktop file at that path describes; none when it is not a valid entry.
boost::optional<DesktopApplication> ApplicationForDesktopFile(const std::string& path);

// The MIME type of a local file, by its name and, when it exists, its first bytes.
std::string MimeTypeForFile(const std::string& path);
// The MIME type that a bare name gives by its extension or pattern (shared-mime-info), no file
// being read: "inode/directory" for a folder, "application/octet-stream" when nothing matches.
std::string MimeTypeForFileName(const std::string& name, bool folder);
// The MIME type's description in the user's language ("PNG image"); empty when it has none.
std::string DescriptionOfMimeType(const std::string& mimeType);
// The freedesktop icon name of the MIME type's generic icon ("image-x-generic").
std::string GenericIconNameOfMimeType(const std::string& mimeType);
// Every application registered for the MIME type, sorted by display name (then id).
std::vector<DesktopApplication> ApplicationsForMimeType(const std::string& mimeType);
// The default one; none when there is none.
boost::optional<DesktopApplication> DefaultApplicationForMimeType(const std::string& mimeType);

// A four-character creator has no counterpart here: only the shipped table maps it to a
// desktop-file id, and it is empty, so every signature is unknown.
boost::optional<std::string> DesktopIDForSignature(OSType signature);

// Starts the application with the files as its arguments (as Exec's %f/%F/%u/%U place them): noErr,
// with the process id of the last process started in processID. The children are not reaped here:
// the child-signal handler reaps every ended child. kApplicationNotFoundErr when the id names no
// entry; paramErr when GIO refuses the launch, with GIO's message in errorMessage when given.
// (Utilities::LaunchApplication throws these as OSError.)
OSStatus LaunchApplication(const std::string& desktopID, const std::vector<std::string>& filePaths,
                           pid_t* processID, std::string* errorMessage = nullptr);

} // namespace Platform
