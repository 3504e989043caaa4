// Droplets: launchers the user saves from a shortcut or a transfer window. Files dropped on one are
// uploaded to its remote folder in its upload format; opening it opens a transfer window on that
// folder; it may quit the application once the upload has ended.
//
// A droplet is a desktop entry (Platform/DesktopEntries.h) whose Exec starts this program with
// "--droplet %k %F": the entry's own file, then the dropped files. The start hands them to the
// running instance as one droplet event (kDropletEventClass/kDropletEventID: the entry's path as
// direct object, the dropped items' paths as the list keyDropletItems), as it hands over URLs and
// documents. Its keys:
//   Type=Application, Name=<name>, Exec=<program> --droplet %k %F, Icon=folder-remote
//   X-Quarn-Destination       the remote folder's URL, never with a password (the keyring gives it)
//   X-Quarn-UploadFormat      the upload format code, decimal (absent or not a code 1..14: 9)
//   X-Quarn-QuitAfterUpload   1: quit once the upload has ended (any other number but 0 as well)
//   X-Quarn-Signature         this user's signature (Application/Documents/DocumentSignatures.h)
//                             over kDropletSignaturePrefix and the destination text
// The destination text is "%s\n%d\n%d\n": the URL, the format code and the quit flag as 1 or 0.
//
// Safety: anyone who can write the file can change where it connects and uploads. A droplet whose
// signature is not this user's (changed, or written by someone else, or with none) asks before it
// connects at all, naming the server and the folder: before it uploads what was dropped on it, and,
// opened without files, before it opens its folder. Cancel, or the question closed, connects
// nowhere.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Platform/AppleEventMessages.h"
#include "Platform/MacTypes.h"

constexpr AEEventClassCode kDropletEventClass = MakeFourCharCode("QRNh");
constexpr AEEventIDCode kDropletEventID = MakeFourCharCode("Drop");
constexpr AEKeyword keyDropletItems = MakeFourCharCode("Itms");
// The argument that starts the program for a droplet.
constexpr const char* kDropletArgument = "--droplet";
constexpr const char* kDropletExtension = "desktop";
constexpr const char* kDropletSignaturePrefix = "Quarn droplet\n";
// The icon of the desktop's theme that droplets show.
constexpr const char* kDropletIconName = "folder-remote";

// Where a droplet uploads.
struct DropletDestination {
    std::string url; // without password
    int format = 9;  // an upload format code (AUTOMATIC_FORMAT when none is given)
    bool quit = false;
};

// A droplet as read from its file.
struct Droplet {
    std::string name;
    DropletDestination destination;
    bool signedByUser = false;
};

// "%s\n%d\n%d\n" of the destination.
std::string droplet_destination_text(const DropletDestination& destination);

// The entry's text for that name and destination, signed; the URL is stored without its password.
// OSError from the keyring, paramErr for a URL that does not parse.
std::string droplet_entry_text(const std::string& name, const DropletDestination& destination);

// The droplet of an entry's text; paramErr when it is no desktop entry or names no destination.
OSStatus read_droplet(const std::string& text, Droplet* droplet);

// Makes the droplet in the folder under the name (extension "desktop" added when it has none): when
// the name is taken, the item there goes to the Trash (replace) or the droplet gets the first free
// numbered name ("Site 1.desktop"). The droplet's path; OSError when it cannot be written or the old
// one cannot be moved to the Trash.
std::string create_droplet(const std::string& name, bool replace, const std::string& url, int format,
                           bool quit, const std::string& folder);

// Opening a droplet: with items, their upload into its folder; without, a transfer window on its
// folder; either asked for first when the droplet is not signed by this user. Either runs in a window idle
// on that very folder (the upload queued there), else in a new window of its own: a window on
// another folder or a busy one is never moved or ended. The login takes the keyring's password for
// the server, the droplet keeping none.
// 0, or why it could not start (a file that is no droplet: paramErr).
OSStatus open_droplet(const std::string& path, const std::vector<std::string>& items);

// The handler of the droplet event (installed with the application's own handlers).
OSErr handle_droplet_event(const AppleEvent* event, AppleEvent* reply, long refcon);
