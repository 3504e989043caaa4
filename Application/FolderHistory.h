// The folder back history of a window: the folders it has shown, newest last.
//
// Main thread only.
#pragma once

#include <string>

#include <boost/optional.hpp>

struct TransferWindow;

// Adds the folder unless it is the newest entry already. Nothing for a record without an annex.
void folder_history_push_unless_same(TransferWindow* w, const std::string& path);
void folder_history_clear(TransferWindow* w);

// More than one entry: there is a folder before the current one to go back to.
bool folder_history_has_previous(TransferWindow* w);
// Back: drops the newest entry (the current folder) and takes the one before it off too, answering
// it; none (and the history unchanged) without a previous entry.
boost::optional<std::string> folder_history_pop(TransferWindow* w);
