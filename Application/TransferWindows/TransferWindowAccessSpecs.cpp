#include "Application/TransferWindows/TransferWindowAccessSpecs.h"

#include <cstring>
#include <stdexcept>

#include <boost/current_function.hpp>
#include <boost/make_shared.hpp>

#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/SessionOptions.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Application/TransferWindows/TransferWindowSelectionIterator.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/TextEncoding.h"

#define TW_ASSERT(condition, text)                                                                           \
    ((condition) ? static_cast<void>(0) : ::Assert(text, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__))

namespace {

// The folder the window lists; FileListIsRefreshable must hold.
const char* ListedFolder(const TransferWindow* w) {
    return (w->location.file_list_valid || w->location.file_list_was_valid) ? w->location.list_dir
                                                                            : w->location.work_dir;
}

// The selected entry as a child of the listed folder.
ItemAccessSpecPtr SelectedItemAccessSpec(TransferWindow* w, const ItemAccessSpec& folder, CodedFFname entry) {
    const size_t length = std::strlen(entry.name);
    if (entry.code == kCodedFolder && folder_path_gets_slash(GetServerType(w)) && length > 0 &&
        entry.name[length - 1] != '/' && length < kCodedNameMaxLength) {
        entry.name[length] = '/';
        entry.name[length + 1] = 0;
    }
    return Deprecated::ItemAccessSpecForCodedFFname(folder, entry);
}

} // namespace

bool folder_path_gets_slash(ServerType server_type) {
    return ServerTypeInfoFor(server_type).folderPathGetsSlash;
}

namespace Deprecated {

ItemAccessSpecPtr ItemAccessSpecForTransferWindowPath(TransferWindow* w, const std::string& path,
                                                      RemoteItemSpec::EIncludePassword includePassword,
                                                      bool isFolder, bool absolute) {
    std::string text =
        absolute ? ResolveRemotePath(w, path, true) : RelativeRemotePathForItem(w, path, isFolder);
    if (isFolder && folder_path_gets_slash(GetServerType(w)) && !text.empty() && text.back() != '/')
        text += '/';

    const SecurityOptionsPtr options =
        SecurityOptionsForLegacyAuth(UInt8(w->connection.auth_code), DataConnectionIsProtected(w) ? 1 : 0);
    boost::optional<std::string> password;
    if (includePassword == RemoteItemSpec::kIncludePassword && w->connection.password[0])
        password = std::string(w->connection.password);
    const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(
        IProtocol::ForLegacyAuthMethod(w->connection.auth_code), w->connection.hostname, w->connection.port,
        w->connection.user, password, text, options);
    location->GetInfo()->SetFolder(isFolder);
    return boost::make_shared<ItemAccessSpec>(location, SessionOptions());
}

ItemAccessSpecPtr ItemAccessSpecForTransferWindowServer(TransferWindow* w,
                                                        RemoteItemSpec::EIncludePassword includePassword,
                                                        bool absolute) {
    return ItemAccessSpecForTransferWindowPath(w, std::string(), includePassword, true, absolute);
}

ItemAccessSpecPtr ItemAccessSpecForTransferWindowLocation(TransferWindow* w,
                                                          RemoteItemSpec::EIncludePassword includePassword,
                                                          bool absolute) {
    TW_ASSERT(FileListIsRefreshable(w),
              "inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid || "
              "((inTransferWindow->quarn_state == GETTING_LIST) && "
              "inTransferWindow->work_dir_valid)");
    return ItemAccessSpecForTransferWindowPath(w, ListedFolder(w), includePassword, true, absolute);
}

ItemAccessSpecPtr OptionalItemAccessSpecForTransferWindowLocation(TransferWindow* w, bool absolute) {
    if (!FileListIsRefreshable(w))
        return ItemAccessSpecPtr();
    return ItemAccessSpecForTransferWindowLocation(w, RemoteItemSpec::kIncludePassword, absolute);
}

ItemAccessSpecPtr ItemAccessSpecForTransferWindowCurrentLocation(TransferWindow* w, bool absolute) {
    TW_ASSERT(w->location.work_dir_valid, "inTransferWindow->work_dir_valid");
    return ItemAccessSpecForTransferWindowPath(w, w->location.work_dir, RemoteItemSpec::kIncludePassword,
                                               true, absolute);
}

ItemAccessSpecPtr OptionalItemAccessSpecForTransferWindowCurrentLocation(TransferWindow* w, bool absolute) {
    if (!w->location.work_dir_valid)
        return ItemAccessSpecPtr();
    return ItemAccessSpecForTransferWindowCurrentLocation(w, absolute);
}

ItemAccessSpecPtr ItemAccessSpecForTransferWindowItem(TransferWindow* w, const std::string& name,
                                                      bool isFolder, bool absolute) {
    const char* base;
    if (w->quarn_state == GETTING_LIST) {
        TW_ASSERT(w->location.work_dir_valid, "inTransferWindow->work_dir_valid");
        base = w->location.work_dir;
    } else {
        TW_ASSERT(w->location.file_list_valid || w->location.file_list_was_valid,
                  "inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid");
        base = w->location.list_dir;
    }
    return ItemAccessSpecForTransferWindowPath(w, JoinRemotePath(base, name, GetServerType(w)),
                                               RemoteItemSpec::kIncludePassword, isFolder, absolute);
}

ItemAccessSpecPtr ItemAccessSpecForCurrentTransferWindowItem(TransferWindow* w, bool absolute) {
    TW_ASSERT(w->location.work_dir_valid, "inTransferWindow->work_dir_valid");
    return ItemAccessSpecForTransferWindowPath(
        w, JoinRemotePath(w->location.work_dir, w->command.cur_name.name, GetServerType(w)),
        RemoteItemSpec::kIncludePassword, w->command.cur_name.code == kCodedFolder, absolute);
}

boost::optional<std::string> CurrentTransferWindowItemURL(TransferWindow* w, bool absolute) {
    try {
        return ItemAccessSpecForCurrentTransferWindowItem(w, absolute)
            ->GetLocation()
            ->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
    } catch (...) {
        LogCurrentException();
        return boost::none;
    }
}

ItemAccessSpecPtr ItemAccessSpecForSelectedTransferWindowItem(TransferWindow* w, const std::set<int>& rows,
                                                              bool absolute) {
    TransferWindowSelectionIterator selection(w, rows);
    CodedFFname entry;
    if (!selection.Next(nullptr, &entry))
        throw std::range_error("No item is selected");
    const ItemAccessSpecPtr folder =
        ItemAccessSpecForTransferWindowLocation(w, RemoteItemSpec::kIncludePassword, absolute);
    return SelectedItemAccessSpec(w, *folder, entry);
}

std::vector<ItemAccessSpecPtr>
ItemAccessSpecsForSelectedTransferWindowItems(TransferWindow* w, const std::set<int>& rows, bool absolute) {
    std::vector<ItemAccessSpecPtr> specs;
    TransferWindowSelectionIterator selection(w, rows);
    CodedFFname entry;
    if (!selection.Next(nullptr, &entry))
        return specs;
    const ItemAccessSpecPtr folder =
        ItemAccessSpecForTransferWindowLocation(w, RemoteItemSpec::kIncludePassword, absolute);
    do
        specs.push_back(SelectedItemAccessSpec(w, *folder, entry));
    while (selection.Next(nullptr, &entry));
    return specs;
}

} // namespace Deprecated
