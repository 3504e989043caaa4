// The droplet save sheet: where to save a droplet (Application/Documents/Droplets.h) for a remote
// folder, in which upload format it uploads, and whether it quits the application afterwards.
//
// A save panel (the toolkit's own, object name "saveDropletPanel") shown window-modal on the
// window: its name field holds the proposed name, it saves desktop entries ("*.desktop") and starts
// where the last shortcut was saved, else in the desktop folder (ShortcutSaveFolder); below the folder view,
// the upload format pop-up
// ("formatPopUpButton", the format code preselected, AUTOMATIC_FORMAT when the code is none of the
// upload formats) and the check box "quitAfterUploadingCheckbox". On Save the droplet is made in
// the chosen folder under the chosen name, replacing one of that name (the panel has asked); a
// failure is shown as an alert on the window. On Cancel nothing happens. Tab goes from the name
// down the fields (file type, format, check box), then to Save and Cancel.
//
// Main thread only.
#pragma once

#include <string>

class QWidget;

namespace AppKit {

// Begins the sheet and returns; the droplet is made when the user confirms. urlText: the remote
// folder's URL (a password in it is never stored).
void BeginSaveDropletSheet(QWidget* window, const std::string& urlText, const std::string& name,
                           int formatCode);

} // namespace AppKit
