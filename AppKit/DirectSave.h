// The X Direct Save protocol (XDS) on the source's side, through which rows dragged onto a file
// manager (Thunar, PCManFM, Dolphin) are downloaded into the folder it names:
// 1. The drag offers the type XdndDirectSave0, and the drag's source window (the owner of the
//    XdndSelection) carries the property XdndDirectSave0 with a proposed file name, set once the
//    drag runs (SetDirectSaveFileName). Its type is plain "text/plain", which the GTK file managers
//    ask for exactly; the name is UTF-8, as they take file names.
// 2. On the drop the file manager writes the URI of the file it wants (file://host/folder/name)
//    into that property and asks for the XdndDirectSave0 data.
// 3. The source reads the URI (DirectSaveDestination), saves, and answers "S" (saved), "F" (could
//    not; the target may fall back to other data) or "E" (an error the target reports).
// Quarn downloads every dragged row into the URI's folder, under the rows' own names.
//
// Only on the xcb platform: elsewhere (offscreen, Wayland) nothing is set and nothing is read.
//
// Main thread only.
#pragma once

#include <string>

#include <boost/optional.hpp>

namespace AppKit {

// The drag type and window property of the protocol.
extern const char* const kDirectSaveType; // "XdndDirectSave0"

// Whether the platform is X11, where the protocol can run.
bool DirectSaveAvailable();
// Sets the property on the XdndSelection's owner, which is this program's while its drag runs:
// false when there is no such owner (no X11, no drag).
bool SetDirectSaveFileName(const std::string& name);
// The URI the drop target wrote into the property, when there is one.
boost::optional<std::string> DirectSaveDestination();

// The local folder of a URI that a target wrote: a file URI of this host (no host, "localhost" or
// this machine's name) whose folder exists; the path percent-decoded. None for anything else.
boost::optional<std::string> DirectSaveFolder(const std::string& uri);

} // namespace AppKit
