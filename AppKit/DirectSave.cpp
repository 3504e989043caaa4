#include "AppKit/DirectSave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QUrl>
#include <xcb/xcb.h>

namespace AppKit {

namespace {

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window that owns the drag's selection.
xcb_window_t DragSourceWindow(xcb_connection_t* connection) {
    const xcb_atom_t selection = Atom(connection, "XdndSelection");
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

} // namespace

const char* const kDirectSaveType = "XdndDirectSave0";

bool DirectSaveAvailable() {
    return Connection() != nullptr;
}

bool SetDirectSaveFileName(const std::string& name) {
    xcb_connection_t* connection = Connection();
    if (!connection)
        return false;
    const xcb_window_t window = DragSourceWindow(connection);
    if (window == XCB_WINDOW_NONE)
        return false;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, kDirectSaveType),
                        Atom(connection, "text/plain"), 8, uint32_t(name.size()), name.data());
    xcb_flush(connection);
    return true;
}

boost::optional<std::string> DirectSaveDestination() {
    xcb_connection_t* connection = Connection();
    if (!connection)
        return boost::none;
    const xcb_window_t window = DragSourceWindow(connection);
    if (window == XCB_WINDOW_NONE)
        return boost::none;
    // A URI longer than 64 KB names no folder of ours.
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, window, Atom(connection, kDirectSaveType), XCB_GET_PROPERTY_TYPE_ANY, 0, 16384);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 8)
        return boost::none;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, size_t(xcb_get_property_value_length(reply.get())));
}

boost::optional<std::string> DirectSaveFolder(const std::string& uri) {
    // Some targets write the path unencoded.
    const QUrl url(QString::fromStdString(uri), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return boost::none;
    const std::string host = url.host().toStdString();
    if (!host.empty() && host != "localhost" && host != HostName())
        return boost::none;
    const std::string path = url.path(QUrl::FullyDecoded).toStdString();
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos)
        return boost::none;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return boost::none;
    return folder;
}

} // namespace AppKit
