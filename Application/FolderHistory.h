// The folder back history of a window: the folders it has shown, newest last.
//
// Main thread only.
#pragma once

#include <string>

struct TransferWindow;

// Adds the folder unless it is the newest entry already. Nothing for a record without an annex.
void folder_history_push_unless_same(TransferWindow* w, const std::string& path);
void folder_history_clear(TransferWindow* w);
