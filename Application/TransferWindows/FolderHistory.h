// The folder back history of a window: the folders it has shown, newest first, with no limit. It
// lives in the window's annex: the engine adds the working folder when a command ends in a known
// folder, empties it on disconnect, and the window's Back command and its validation read it.
//
// Main thread only.
#pragma once

#include <deque>
#include <string>

struct TransferWindow;

// Folder paths in the server's syntax, newest at the front.
typedef std::deque<std::string> FolderHistory;

// Adds the folder at the front unless it is the newest entry already (compared byte for byte).
void folder_history_push_unless_same(FolderHistory& history, const std::string& path);
void folder_history_push(FolderHistory& history, const std::string& path);
bool folder_history_has_entries(const FolderHistory& history);
// The newest entry; a failed assertion for an empty history.
std::string folder_history_front(const FolderHistory& history);
// The entry before the newest, the history unchanged; a failed assertion for fewer than two.
std::string folder_history_previous(const FolderHistory& history);
// Back: drops the newest entry (the folder shown) and takes the one before it off too, answering
// it; the engine pushes it again once the window has changed to it. A failed assertion, the
// history unchanged, for fewer than two.
std::string folder_history_pop(FolderHistory& history);
void folder_history_clear(FolderHistory& history);

// The record's history: nothing happens, and none is found, for a record without an annex.
void folder_history_push_unless_same(TransferWindow* w, const std::string& path);
void folder_history_clear(TransferWindow* w);
// The history holds a folder before the current one to go back to.
bool CanGoBack(TransferWindow* w);
// The record's history; null without an annex.
FolderHistory* BackHistory(TransferWindow* w);

// Called by the engine after the folder or the history changed and by the title update; nothing
// in this system shows them.
void UpdateFolderPopUp(TransferWindow* w);
void UpdateParentFolderItem(TransferWindow* w);
