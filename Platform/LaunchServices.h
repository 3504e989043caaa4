// Applications as desktop entries, through GIO: the stand-in for Launch Services. An
// application's identifier (its bundle identifier) is its desktop-file id with the ".desktop"
// suffix, as GIO names it ("org.example.Viewer.desktop"). Launching hands GIO an argument vector;
// no shell ever sees a file name.
//
// Which applications handle a MIME type follows the freedesktop MIME-applications rules as GIO
// applies them (and as `gio mime` reports them): the mimeapps.list files of the configuration and
// data folders (defaults, added and removed associations) and the mimeinfo.cache index that
// update-desktop-database writes from the entries' MimeType= keys; a type's handlers include those
// of the types it is a kind of (text/x-csrc: text/plain). GIO reads all of it once per process, at
// first use, from XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME and XDG_CONFIG_DIRS.
//
// Roles: every handler of a type is a viewer of it; an editor of it is a handler that also declares
// the type (or one the type is a kind of) in its own MimeType= key, not only through an
// association, and has an editing category (TextEditor, Development or Graphics), and does not run
// in a terminal (Terminal=true: started by the program it shows nothing, having no terminal to run
// in). Nothing is found by a display name, a creator code or a running process.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Platform/UpwardCalls.h"

namespace Platform {

// Launch Services' not-found status, kLSApplicationNotFoundErr.
constexpr OSStatus kApplicationNotFoundErr = -10814;

// Launch Services' role masks; a mask asks for applications that have any of its roles.
typedef UInt32 RolesMask;
constexpr RolesMask kRolesViewer = 2;
constexpr RolesMask kRolesEditor = 4;
constexpr RolesMask kRolesAll = 0xFFFFFFFF;

struct DesktopApplication {
    std::string id;       // the desktop-file id
    std::string name;     // the display name
    std::string filePath; // the desktop file; empty when GIO does not know it
    std::string icon;     // the entry's icon: a theme icon name or an absolute path; empty when none
    std::string exec;     // the command line of the entry, as written
    std::vector<std::string> mimeTypes;  // the types the entry declares (its MimeType= key)
    std::vector<std::string> categories; // its Categories= key
    bool terminal = false;               // it runs in a terminal (Terminal=true)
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

// The questions the file-type registry asks about types, by MIME type: it maps its types to MIME
// types (MimeTypeForFileName for an extension, "inode/directory" for a folder). An unknown id or an
// empty MIME type has no applications and accepts nothing.

// The handlers of the type that have one of the roles, in order of preference: the default (also
// one that only a mimeapps.list default gives the type), then GIO's recommended ones (the added
// associations, then those that name the type), then the handlers of parent types; the stand-in
// for LSCopyApplicationURLsForURL on an item of that type.
std::vector<DesktopApplication> ApplicationsForMimeTypeInRoles(const std::string& mimeType, RolesMask roles);
// The application for the type in the roles, the stand-in for LSGetApplicationForInfo: with the
// viewer role, the default handler; with only the editor role, the default handler when it is an
// editor, else the first editor in the order above. None (kApplicationNotFoundErr) when there is none.
boost::optional<DesktopApplication> DefaultApplicationForMimeTypeInRoles(const std::string& mimeType,
                                                                         RolesMask roles);
// Whether the application is a handler of the type (a viewer).
bool ApplicationOpensMimeType(const std::string& desktopID, const std::string& mimeType);
// Whether the entry's own MimeType= key names the type or one it is a kind of, handler or not.
bool ApplicationDeclaresMimeType(const std::string& desktopID, const std::string& mimeType);
// Whether the application is an editor of the type (see Roles above).
bool ApplicationEditsMimeType(const std::string& desktopID, const std::string& mimeType);
// Whether the application accepts an item of the type in one of the roles, the stand-in for
// LSCanRefAcceptItem.
bool ApplicationAcceptsMimeType(const std::string& desktopID, const std::string& mimeType, RolesMask roles);

// WatchApplicationChanges (UpwardCalls.h) tells of a change of the answers above.

// URL schemes. The handlers of a scheme are those of its MIME type "x-scheme-handler/<scheme>", as
// the desktop and xdg-mime name them. The default handler of the scheme; none when there is none.
boost::optional<DesktopApplication> DefaultApplicationForScheme(const std::string& scheme);
// Makes the application of that desktop-file id the scheme's default handler: GIO writes it as
// the default of the scheme's type in the user's mimeapps.list ($XDG_CONFIG_HOME), where xdg-mime
// and the desktop read it. noErr; kApplicationNotFoundErr when the id names no entry; paramErr when
// GIO cannot write it, with GIO's message in errorMessage when given.
OSStatus SetDefaultApplicationForScheme(const std::string& scheme, const std::string& desktopID,
                                        std::string* errorMessage = nullptr);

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

// Opens a web address (http or https only) with the desktop's default application for its scheme,
// by desktop id with the address as its one argument (no shell): noErr; paramErr for any other
// scheme; kApplicationNotFoundErr when no application handles the scheme; paramErr when GIO
// refuses the launch, with GIO's message in errorMessage when given. The process started is in
// processID when given; it is not reaped here, as for LaunchApplication.
OSStatus OpenWebAddress(const std::string& url, pid_t* processID = nullptr,
                        std::string* errorMessage = nullptr);

// Opens a URI (a page of the program's own help: a local HTML file, with its fragment) in the
// desktop's web browser: the default handler of http, else the first handler of text/html, that
// does not run in a terminal. noErr; kApplicationNotFoundErr when no such browser is installed;
// paramErr when GIO refuses the launch, with GIO's message in errorMessage when given.
OSStatus OpenInWebBrowser(const std::string& uri, pid_t* processID = nullptr,
                          std::string* errorMessage = nullptr);

} // namespace Platform
