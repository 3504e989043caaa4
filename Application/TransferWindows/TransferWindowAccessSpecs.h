// Access specs of what a transfer window shows, built from its plain record: the server, the
// folder it lists, its working folder, a named item, the item it works on and the selected items. The address
// takes the record's host, port, user and (when asked, and when there is one) password, the protocol and
// security options of its legacy authentication code with whether its data connection is
// protected, and the path either relative to the login folder or absolute. A folder's path on a
// server that takes a trailing "/" gets one. Retries are 0.
//
// Asking for a folder the record does not know is an assertion failure (std::logic_error); callers
// that cannot be sure use the optional forms. Main thread only.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Platform/MacTypes.h"
#include "Utilities/ServerTypes.h"

struct TransferWindow;

// Whether a folder's path on a server of the type is written with a trailing "/" when the window's
// items become access specs: all types but VMS (2), VM/CMS (4), DCTS (5), MVS (15) and pSOS (17),
// unknown ones included. pSOS commands take "/" paths all the same: ServerTakesSlashPaths is
// another rule.
bool folder_path_gets_slash(ServerType server_type);

namespace Deprecated {

// The common worker: path in the server's syntax, relative to the login folder unless absolute.
ItemAccessSpecPtr ItemAccessSpecForTransferWindowPath(TransferWindow* w, const std::string& path,
                                                      RemoteItemSpec::EIncludePassword includePassword,
                                                      bool isFolder, bool absolute);
ItemAccessSpecPtr ItemAccessSpecForTransferWindowServer(TransferWindow* w,
                                                        RemoteItemSpec::EIncludePassword includePassword,
                                                        bool absolute);
// The folder the window lists: list_dir while a listing is (or was) shown, else work_dir while the
// listing is being fetched and the working folder is known.
ItemAccessSpecPtr ItemAccessSpecForTransferWindowLocation(TransferWindow* w,
                                                          RemoteItemSpec::EIncludePassword includePassword,
                                                          bool absolute);
// Empty when the window lists no folder; the password included.
ItemAccessSpecPtr OptionalItemAccessSpecForTransferWindowLocation(TransferWindow* w, bool absolute);
// The working folder, which must be known; the password included.
ItemAccessSpecPtr ItemAccessSpecForTransferWindowCurrentLocation(TransferWindow* w, bool absolute);
// Empty when the working folder is not known.
ItemAccessSpecPtr OptionalItemAccessSpecForTransferWindowCurrentLocation(TransferWindow* w, bool absolute);
// The item of that name in the listed folder (the working folder while the listing is being
// fetched); the password included.
ItemAccessSpecPtr ItemAccessSpecForTransferWindowItem(TransferWindow* w, const std::string& name,
                                                      bool isFolder, bool absolute);
// The item the running command works on (cur_name) in the working folder; the password included.
ItemAccessSpecPtr ItemAccessSpecForCurrentTransferWindowItem(TransferWindow* w, bool absolute);
// Its URL in UTF-8 without the password or brackets, as records of a download keep it; none
// (logged) when it cannot be made.
boost::optional<std::string> CurrentTransferWindowItemURL(TransferWindow* w, bool absolute);

// The selected entries (table rows, as TransferWindowSelectionIterator takes them) as children of
// the listed folder, which must be known; the password included. A folder entry's name gets a
// trailing "/" on a server that takes one, when it fits the entry's name field. The single form
// answers the first entry and throws std::range_error "No item is selected" for none; the list
// form answers them in selection order, none for none.
ItemAccessSpecPtr ItemAccessSpecForSelectedTransferWindowItem(TransferWindow* w, const std::set<int>& rows,
                                                              bool absolute);
std::vector<ItemAccessSpecPtr>
ItemAccessSpecsForSelectedTransferWindowItems(TransferWindow* w, const std::set<int>& rows, bool absolute);

} // namespace Deprecated
