// The front ends' way into the command entry: what windows, sheets, documents, edited files and
// requests from outside call to run a command, by URL text rather than an access spec, and the
// names of a window's rows as the commands take them.
//
// Main thread only.
#pragma once

#include <set>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"

class CodedFFnameList;
class CommandRequest;
struct TransferWindow;

// do_command for the item that url names (parsed as UTF-8, with default session options); without
// a url, or with text that is no URL, the window's own location. Never throws: an exception on the
// way becomes its status (out of memory -108, a runtime error -50, a logic error 32767, a numeric
// error its number, -50 otherwise). The command's three callbacks are empty.
OSStatus do_window_command(int cmd, TransferWindow* tw, const char* url, CodedFFnameList* names, Handle files,
                           UInt64 flags, const boost::optional<Utilities::ApplicationRef>& app,
                           CommandRequest* event, CommandRequest* reply, TransferWindow** out_tw,
                           bool new_window, bool queue);

// The entries of the window's selected rows (of the given rows), in the selection iterator's
// order; names is cleared first.
void get_selected_names(TransferWindow* tw, CodedFFnameList* names);
void get_names_at_indexes(TransferWindow* tw, const std::set<int>& rows, CodedFFnameList* names);
