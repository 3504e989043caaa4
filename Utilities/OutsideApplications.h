// Handing files to other applications: opening a file in an application (an editor among them),
// the lists of applications that count as text and image editors, the default web browser's icon,
// and the comment of a file as file managers show it.
//
// Applications are desktop entries (Utilities/ApplicationRef.h): a file opens in one through GIO
// with the file as an argument of the entry's command line, never through a shell. The editor
// lists are GIO's editors of text/plain and of image/png (Platform/LaunchServices.h: a handler
// that declares the type and has an editing category), in GIO's order of preference.
//
// Editors here send no notice of saves or closes back: the editor flag of openFileWithApp64 asks
// for nothing more than an ordinary launch, and whoever watches the edited copy does so with the
// file-change monitor and the editor's process (Application/Engine/EditedFiles.h).
//
// A file's comment is written by the file layer (Platform/Forks.h FSSetFinderComment): as the
// "user.xdg.comment" extended attribute that file managers show, where the file system has user
// attributes, and in the item's sidecar; get_finder_comment (Application/Coders/Uploader.h) reads the
// attribute, else the sidecar. A changed folder needs no telling: file managers watch the folders
// they show.
//
// Main thread only; the editor lists are built without a lock.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/FileRef.h"
#include "Utilities/Icon.h"
#include "Utilities/UpwardCalls.h"

struct EditorListEntry {
    std::string name;
    Utilities::ApplicationRef application;
};

// Starts the application with the file as its one argument: 0, or -10814 when the application's
// desktop file no longer exists (nothing is started), or the launch's failure status, after the
// transcript line "openFileWithApp64(%s, %s, %d) returns error %s\n" (the file's path, the
// application's desktop file, the editor flag as 0 or 1 and GIO's message). customPath is kept for
// the callers that give one; no editor here takes it. The launch gives the process it started in
// processID (0 when it started none, as with an application that D-Bus activates): given
// processID, the caller watches that child (Utilities/ChildSignalRelay.h); without it the child is
// registered here so that it is reaped when it ends. Launching never changes the file's mode.
// Platform::OpenWebAddress and Platform::OpenInWebBrowser, their child registered so that it is
// reaped when it ends (a browser's launcher that hands the page to a running browser ends at once).
OSStatus open_web_address(const std::string& url);
OSStatus open_in_web_browser(const std::string& uri);

OSStatus openFileWithApp64(const Utilities::ApplicationRef& application, bool editorEvent,
                           const char* customPath, const Utilities::FileRef& file,
                           pid_t* processID = nullptr);

// Sets the file's comment, UTF-8 text of which the first 255 Mac OS Roman bytes are kept: 0, or
// the file system's status. An empty comment removes it.
OSErr set_finder_comment(const FSRef* item, const char* comment);
// Nothing to do: 0.
OSErr finder_update_folder(const FSRef* item);

// Built on the first call from GIO's editors of the type; later calls give the built list.
const std::vector<EditorListEntry>& text_editor_list();
const std::vector<EditorListEntry>& image_editor_list();
// Whether an entry of the text list, then of the image list, is the same application.
bool is_configured_editor(const Utilities::ApplicationRef& application);

// The icon of the application that opens http addresses while its desktop file exists; else none.
boost::optional<Utilities::Icon> default_browser_icon();

// Opens the help at the anchor ("Commands:EditFile") through the handler the windows' layer
// installs (SetHelpAnchorHandler, UpwardCalls.h); without one the anchor is only logged.
void show_help_anchor(const std::string& anchor);
