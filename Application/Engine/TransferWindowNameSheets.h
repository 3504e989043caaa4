// The transfer window's text-entry commands: Go To Folder, New Folder and Get Other ask for a name
// on the window's long-name sheet and, on OK, turn it into a command of the window. Cancel does
// nothing. The sheets come through the session interface, so a run without windows answers them
// as cancelled.
//
// Main thread only.
#pragma once

#include <string>

struct TransferWindow;

// "Go to the folder:": the typed path or URL is opened (do_change_dir). A VMS server's field starts
// with "[.]", selected from its third character; any other starts empty.
void ShowGoToFolderSheet(TransferWindow* w);
// "Enter a name for the new folder:": the folder is made in the window's folder, over the window's
// data protection. A refusal to start is thrown as an OSError.
void ShowNewFolderSheet(TransferWindow* w);
// "Enter the name or URL of the file or folder to get:", seeded with the one selected name.
void RunGetOtherSheet(TransferWindow* w);

// The OK handlers, for the window: a folder named name (cut to the name field at a UTF-8
// boundary) made in its folder; the text got, as a name in its folder or, when it is a URL, by the
// URL's name from the URL's folder in that folder's window. A refusal is thrown as an OSError.
void MakeFolderNamed(TransferWindow* w, const std::string& name);
void GetOtherWithText(TransferWindow* w, const std::string& text);
