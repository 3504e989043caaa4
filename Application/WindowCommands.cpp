/*
 * Adapts what front ends hold, a URL text or a set of rows, to what the command entry takes. A URL
 * becomes an access spec before the command is handed on, and any exception on that way is turned
 * into a status. For rows, the two public functions differ only in how they construct the
 * selection iterator; one shared loop then fills the caller's list.
 */
#include "Application/WindowCommands.h"

#include <boost/make_shared.hpp>

#include "Application/CommandEntry.h"
#include "Application/ItemAccessSpec.h"
#include "Application/RemoteItemSpec.h"
#include "Application/SessionOptions.h"
#include "Application/TransferWindowSelectionIterator.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/TextEncoding.h"

OSStatus do_window_command(int cmd, TransferWindow* tw, const char* url, CodedFFnameList* names, Handle files,
                           UInt64 flags, const boost::optional<Utilities::ApplicationRef>& app,
                           CommandRequest* event, CommandRequest* reply, TransferWindow** out_tw,
                           bool new_window, bool queue) {
    // The parsing is inside the try as well, so a throw from it also ends as a status.
    try {
        ItemAccessSpecConstOptionalPtr item;
        if (url) {
            // Text that does not parse gives a null spec; item then stays empty, exactly as
            // without a url, and the command still runs.
            const RemoteItemSpecPtr spec = RemoteItemSpec::TryCreateFromURL(
                url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
            if (spec)
                item = boost::make_shared<ItemAccessSpec>(spec, SessionOptions());
        }
        return do_command(cmd, tw, item, names, files, flags, app, event, reply, out_tw, new_window, queue);
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

namespace {

// Takes the iterator by reference and runs it to its end, so it cannot be used for a second pass.
// With no rows, names is left empty.
void AppendEntries(TransferWindowSelectionIterator& selection, CodedFFnameList* names) {
    names->Clear();
    CodedFFname entry;
    while (selection.Next(nullptr, &entry))
        names->Append(entry);
}

} // namespace

void get_selected_names(TransferWindow* tw, CodedFFnameList* names) {
    TransferWindowSelectionIterator selection(tw, true);
    AppendEntries(selection, names);
}

void get_names_at_indexes(TransferWindow* tw, const std::set<int>& rows, CodedFFnameList* names) {
    TransferWindowSelectionIterator selection(tw, rows);
    AppendEntries(selection, names);
}
