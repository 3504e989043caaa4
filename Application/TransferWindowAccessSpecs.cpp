#include "Application/TransferWindowAccessSpecs.h"

#include <boost/current_function.hpp>
#include <boost/make_shared.hpp>

#include "Application/QuarnState.h"
#include "Application/RemoteItemInfo.h"
#include "Application/RemotePaths.h"
#include "Application/SecurityOptions.h"
#include "Application/SessionOptions.h"
#include "Application/TransferWindow.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"

#define TW_ASSERT(condition, text)                                                                           \
    ((condition) ? static_cast<void>(0) : ::Assert(text, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__))

namespace {

bool ListsAFolder(const TransferWindow* w) {
    return w->file_list_valid || w->file_list_was_valid ||
           (w->quarn_state == GETTING_LIST && w->work_dir_valid);
}

// The folder the window lists; ListsAFolder must hold.
const char* ListedFolder(const TransferWindow* w) {
    return (w->file_list_valid || w->file_list_was_valid) ? w->list_dir : w->work_dir;
}

} // namespace

bool auth_code_flags(ServerType server_type) {
    return ServerTypeInfoFor(server_type).authCodeFlags;
}

namespace Deprecated {

ItemAccessSpecPtr ItemAccessSpecForTransferWindowPath(TransferWindow* w, const std::string& path,
                                                      RemoteItemSpec::EIncludePassword includePassword,
                                                      bool isFolder, bool absolute) {
    std::string text =
        absolute ? ResolveRemotePath(w, path, true) : RelativeRemotePathForItem(w, path, isFolder);
    if (isFolder && auth_code_flags(GetServerType(w)) && !text.empty() && text.back() != '/')
        text += '/';

    const SecurityOptionsPtr options =
        SecurityOptionsForLegacyAuth(UInt8(w->auth_code), DataConnectionIsProtected(w) ? 1 : 0);
    boost::optional<std::string> password;
    if (includePassword == RemoteItemSpec::kIncludePassword && w->password[0])
        password = std::string(w->password);
    const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(
        IProtocol::ForLegacyAuthMethod(w->auth_code), w->hostname, w->port, w->user, password, text, options);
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
    TW_ASSERT(ListsAFolder(w),
              "inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid || "
              "((inTransferWindow->quarn_state == GETTING_LIST) && "
              "inTransferWindow->work_dir_valid)");
    return ItemAccessSpecForTransferWindowPath(w, ListedFolder(w), includePassword, true, absolute);
}

ItemAccessSpecPtr OptionalItemAccessSpecForTransferWindowLocation(TransferWindow* w, bool absolute) {
    if (!ListsAFolder(w))
        return ItemAccessSpecPtr();
    return ItemAccessSpecForTransferWindowLocation(w, RemoteItemSpec::kIncludePassword, absolute);
}

ItemAccessSpecPtr ItemAccessSpecForTransferWindowCurrentLocation(TransferWindow* w, bool absolute) {
    TW_ASSERT(w->work_dir_valid, "inTransferWindow->work_dir_valid");
    return ItemAccessSpecForTransferWindowPath(w, w->work_dir, RemoteItemSpec::kIncludePassword, true,
                                               absolute);
}

ItemAccessSpecPtr OptionalItemAccessSpecForTransferWindowCurrentLocation(TransferWindow* w, bool absolute) {
    if (!w->work_dir_valid)
        return ItemAccessSpecPtr();
    return ItemAccessSpecForTransferWindowCurrentLocation(w, absolute);
}

ItemAccessSpecPtr ItemAccessSpecForTransferWindowItem(TransferWindow* w, const std::string& name,
                                                      bool isFolder, bool absolute) {
    const char* base;
    if (w->quarn_state == GETTING_LIST) {
        TW_ASSERT(w->work_dir_valid, "inTransferWindow->work_dir_valid");
        base = w->work_dir;
    } else {
        TW_ASSERT(w->file_list_valid || w->file_list_was_valid,
                  "inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid");
        base = w->list_dir;
    }
    return ItemAccessSpecForTransferWindowPath(w, JoinRemotePath(base, name, GetServerType(w)),
                                               RemoteItemSpec::kIncludePassword, isFolder, absolute);
}

ItemAccessSpecPtr ItemAccessSpecForCurrentTransferWindowItem(TransferWindow* w, bool absolute) {
    TW_ASSERT(w->work_dir_valid, "inTransferWindow->work_dir_valid");
    return ItemAccessSpecForTransferWindowPath(
        w, JoinRemotePath(w->work_dir, w->cur_name.name, GetServerType(w)), RemoteItemSpec::kIncludePassword,
        w->cur_name.code == kCodedFolder, absolute);
}

} // namespace Deprecated
