#include "Platform/LaunchServices.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "Platform/GLibPointers.h"

namespace Platform {
namespace {

std::string TextOrEmpty(const char* text) {
    return text ? text : "";
}

std::vector<std::string> Categories(GDesktopAppInfo* info) {
    std::vector<std::string> categories;
    const std::string list = TextOrEmpty(g_desktop_app_info_get_categories(info));
    std::string::size_type start = 0;
    while (start < list.size()) {
        std::string::size_type end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            categories.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return categories;
}

DesktopApplication Describe(GAppInfo* info) {
    DesktopApplication application;
    application.id = TextOrEmpty(g_app_info_get_id(info));
    application.name = TextOrEmpty(g_app_info_get_display_name(info));
    if (G_IS_DESKTOP_APP_INFO(info)) {
        application.filePath = TextOrEmpty(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)));
        if (const char* const* types = g_app_info_get_supported_types(info))
            for (; *types; ++types)
                application.mimeTypes.push_back(*types);
    }
    if (G_IS_DESKTOP_APP_INFO(info)) {
        application.categories = Categories(G_DESKTOP_APP_INFO(info));
        application.terminal = g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "Terminal");
    }
    application.exec = TextOrEmpty(g_app_info_get_commandline(info));
    if (GIcon* icon = g_app_info_get_icon(info)) {
        if (G_IS_THEMED_ICON(icon)) {
            const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            if (names && *names)
                application.icon = *names;
        } else if (G_IS_FILE_ICON(icon)) {
            GCharPtr path(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
            application.icon = TextOrEmpty(path.get());
        }
    }
    return application;
}

boost::optional<DesktopApplication> DescribeAndRelease(GAppInfo* info) {
    if (!info)
        return boost::none;
    GObjectPtr<GAppInfo> owner(info);
    return Describe(info);
}

using AppInfoList = std::vector<GObjectPtr<GAppInfo>>;

bool HoldsHandler(const AppInfoList& handlers, GAppInfo* info) {
    return std::any_of(handlers.begin(), handlers.end(), [info](const GObjectPtr<GAppInfo>& handler) {
        return g_app_info_equal(handler.get(), info);
    });
}

// Takes over the list's references, leaving out the applications already held.
void AppendHandlers(AppInfoList& handlers, GList* list) {
    for (GList* item = list; item; item = item->next) {
        GObjectPtr<GAppInfo> handler(G_APP_INFO(item->data));
        if (!HoldsHandler(handlers, handler.get()))
            handlers.push_back(std::move(handler));
    }
    g_list_free(list);
}

// GIO's handlers of the type: the default, then the recommended ones (those that name the type in
// their own entry, or that the user associated with it), then all the others (those of the types
// it is a kind of). GIO's lists leave the default out when it is the user's default only, naming
// the type nowhere else, though the desktop opens the type with it.
AppInfoList HandlersOf(const std::string& mimeType) {
    AppInfoList handlers;
    if (mimeType.empty())
        return handlers;
    const MimeTablesScope scope;
    GCharPtr type(g_content_type_from_mime_type(mimeType.c_str()));
    const char* contentType = type ? type.get() : mimeType.c_str();
    if (GAppInfo* preferred = g_app_info_get_default_for_type(contentType, FALSE))
        handlers.emplace_back(preferred);
    AppendHandlers(handlers, g_app_info_get_recommended_for_type(contentType));
    AppendHandlers(handlers, g_app_info_get_all_for_type(contentType));
    return handlers;
}

// Whether the entry's MimeType= key names the type or one it is a kind of (shared-mime-info's
// sub-classes and aliases).
bool Declares(GAppInfo* info, const std::string& mimeType) {
    const MimeTablesScope scope;
    GCharPtr type(g_content_type_from_mime_type(mimeType.c_str()));
    const char* const* declared = g_app_info_get_supported_types(info);
    for (; declared && *declared; ++declared)
        if (g_content_type_is_a(type ? type.get() : mimeType.c_str(), *declared))
            return true;
    return false;
}

bool HasEditingCategory(GAppInfo* info) {
    if (!G_IS_DESKTOP_APP_INFO(info))
        return false;
    for (const std::string& category : Categories(G_DESKTOP_APP_INFO(info)))
        if (category == "TextEditor" || category == "Development" || category == "Graphics")
            return true;
    return false;
}

bool RunsInTerminal(GAppInfo* info) {
    return G_IS_DESKTOP_APP_INFO(info) &&
           g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "Terminal");
}

// For a handler of the type: whether it has one of the roles.
bool HandlerHasRoles(GAppInfo* handler, const std::string& mimeType, RolesMask roles) {
    if (roles & kRolesViewer)
        return true;
    return (roles & kRolesEditor) && HasEditingCategory(handler) && !RunsInTerminal(handler) &&
           Declares(handler, mimeType);
}

GAppInfo* FindHandler(const AppInfoList& handlers, const std::string& desktopID) {
    for (const auto& handler : handlers)
        if (desktopID == TextOrEmpty(g_app_info_get_id(handler.get())))
            return handler.get();
    return nullptr;
}

} // namespace

boost::optional<DesktopApplication> ApplicationForID(const std::string& desktopID) {
    return DescribeAndRelease(desktopID.empty() ? nullptr
                                                : G_APP_INFO(g_desktop_app_info_new(desktopID.c_str())));
}

boost::optional<DesktopApplication> ApplicationForDesktopFile(const std::string& path) {
    boost::optional<DesktopApplication> application =
        DescribeAndRelease(G_APP_INFO(g_desktop_app_info_new_from_filename(path.c_str())));
    if (application && application->id.empty()) {
        // Outside the applications folders GIO gives no id; the file's name is what one would be.
        const std::string::size_type slash = path.rfind('/');
        application->id = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return application;
}

std::string MimeTypeForFile(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    GCharPtr type;
    if (info && g_file_info_get_content_type(info.get()))
        type.reset(g_strdup(g_file_info_get_content_type(info.get())));
    else
        type.reset(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    GCharPtr mime(g_content_type_get_mime_type(type.get()));
    return mime ? mime.get() : "application/octet-stream";
}

std::string MimeTypeForFileName(const std::string& name, bool folder) {
    if (folder)
        return "inode/directory";
    const MimeTablesScope scope;
    GCharPtr type(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
    GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    return mime ? mime.get() : "application/octet-stream";
}

std::string DescriptionOfMimeType(const std::string& mimeType) {
    const MimeTablesScope scope;
    GCharPtr type(g_content_type_from_mime_type(mimeType.c_str()));
    GCharPtr description(type ? g_content_type_get_description(type.get()) : nullptr);
    return TextOrEmpty(description.get());
}

std::string GenericIconNameOfMimeType(const std::string& mimeType) {
    const MimeTablesScope scope;
    GCharPtr type(g_content_type_from_mime_type(mimeType.c_str()));
    GCharPtr icon(type ? g_content_type_get_generic_icon_name(type.get()) : nullptr);
    return icon ? icon.get() : "text-x-generic";
}

std::vector<DesktopApplication> ApplicationsForMimeType(const std::string& mimeType) {
    std::vector<DesktopApplication> applications;
    for (const auto& handler : HandlersOf(mimeType))
        applications.push_back(Describe(handler.get()));
    std::sort(applications.begin(), applications.end(),
              [](const auto& a, const auto& b) { return a.name != b.name ? a.name < b.name : a.id < b.id; });
    return applications;
}

boost::optional<DesktopApplication> DefaultApplicationForMimeType(const std::string& mimeType) {
    const MimeTablesScope scope;
    GCharPtr type(g_content_type_from_mime_type(mimeType.c_str()));
    return DescribeAndRelease(g_app_info_get_default_for_type(type ? type.get() : mimeType.c_str(), FALSE));
}

std::vector<DesktopApplication> ApplicationsForMimeTypeInRoles(const std::string& mimeType, RolesMask roles) {
    std::vector<DesktopApplication> applications;
    for (const auto& handler : HandlersOf(mimeType))
        if (HandlerHasRoles(handler.get(), mimeType, roles))
            applications.push_back(Describe(handler.get()));
    return applications;
}

boost::optional<DesktopApplication> DefaultApplicationForMimeTypeInRoles(const std::string& mimeType,
                                                                         RolesMask roles) {
    if (mimeType.empty() || !(roles & (kRolesViewer | kRolesEditor)))
        return boost::none;
    boost::optional<DesktopApplication> preferred = DefaultApplicationForMimeType(mimeType);
    if (roles & kRolesViewer)
        return preferred;
    if (preferred && ApplicationEditsMimeType(preferred->id, mimeType))
        return preferred;
    std::vector<DesktopApplication> editors = ApplicationsForMimeTypeInRoles(mimeType, kRolesEditor);
    if (editors.empty())
        return boost::none;
    return editors.front();
}

bool ApplicationOpensMimeType(const std::string& desktopID, const std::string& mimeType) {
    return ApplicationAcceptsMimeType(desktopID, mimeType, kRolesViewer);
}

bool ApplicationDeclaresMimeType(const std::string& desktopID, const std::string& mimeType) {
    if (desktopID.empty() || mimeType.empty())
        return false;
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktopID.c_str()));
    return info && Declares(G_APP_INFO(info.get()), mimeType);
}

bool ApplicationEditsMimeType(const std::string& desktopID, const std::string& mimeType) {
    return ApplicationAcceptsMimeType(desktopID, mimeType, kRolesEditor);
}

bool ApplicationAcceptsMimeType(const std::string& desktopID, const std::string& mimeType, RolesMask roles) {
    if (desktopID.empty())
        return false;
    const AppInfoList handlers = HandlersOf(mimeType);
    GAppInfo* handler = FindHandler(handlers, desktopID);
    return handler && HandlerHasRoles(handler, mimeType, roles);
}

void WatchApplicationChanges(std::function<void()> changed) {
    static std::function<void()> sChanged;
    // Kept for the life of the process: GIO's monitor delivers to the context it was made in.
    static GAppInfoMonitor* const sMonitor = [] {
        GAppInfoMonitor* monitor = g_app_info_monitor_get();
        g_signal_connect(monitor, "changed", G_CALLBACK(+[](GAppInfoMonitor*, gpointer) {
                             if (sChanged)
                                 sChanged();
                         }),
                         nullptr);
        return monitor;
    }();
    (void)sMonitor;
    sChanged = std::move(changed);
}

boost::optional<std::string> DesktopIDForSignature(OSType) {
    return boost::none;
}

namespace {

// Starts the entry with the URIs: its Exec becomes an argument vector (no shell), and the child is
// left for our reaper.
OSStatus LaunchURIs(GDesktopAppInfo* info, const std::vector<std::string>& uris, pid_t* processID,
                    std::string* errorMessage) {
    GList* list = nullptr;
    for (const std::string& uri : uris)
        list = g_list_append(list, const_cast<char*>(uri.c_str()));
    pid_t started = 0;
    GError* error = nullptr;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, list, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        [](GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<pid_t*>(data) = pid; }, &started,
        &error);
    g_list_free(list);
    if (processID)
        *processID = started;
    if (!launched) {
        if (errorMessage)
            *errorMessage = error ? error->message : "";
        if (error)
            g_error_free(error);
        return paramErr;
    }
    return noErr;
}

} // namespace

OSStatus LaunchApplication(const std::string& desktopID, const std::vector<std::string>& filePaths,
                           pid_t* processID, std::string* errorMessage) {
    *processID = 0;
    GObjectPtr<GDesktopAppInfo> info(desktopID.empty() ? nullptr : g_desktop_app_info_new(desktopID.c_str()));
    if (!info)
        return kApplicationNotFoundErr;
    std::vector<std::string> uris;
    for (const std::string& path : filePaths) {
        GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
        GCharPtr uri(g_file_get_uri(file.get()));
        uris.emplace_back(uri.get());
    }
    return LaunchURIs(info.get(), uris, processID, errorMessage);
}

boost::optional<DesktopApplication> DefaultApplicationForScheme(const std::string& scheme) {
    if (scheme.empty())
        return boost::none;
    const MimeTablesScope scope;
    return DescribeAndRelease(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
}

OSStatus SetDefaultApplicationForScheme(const std::string& scheme, const std::string& desktopID,
                                        std::string* errorMessage) {
    const MimeTablesScope scope;
    GObjectPtr<GDesktopAppInfo> application(g_desktop_app_info_new(desktopID.c_str()));
    if (!application)
        return kApplicationNotFoundErr;
    GError* failure = nullptr;
    const std::string type = "x-scheme-handler/" + scheme;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(application.get()), type.c_str(), &failure)) {
        GErrorPtr owner(failure);
        if (errorMessage)
            *errorMessage = failure ? failure->message : "";
        return paramErr;
    }
    return noErr;
}

OSStatus OpenWebAddress(const std::string& url, pid_t* processID, std::string* errorMessage) {
    const std::string::size_type colon = url.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https")
        return paramErr;
    GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    if (!handler || !G_IS_DESKTOP_APP_INFO(handler.get()))
        return kApplicationNotFoundErr;
    return LaunchURIs(G_DESKTOP_APP_INFO(handler.get()), {url}, processID, errorMessage);
}

OSStatus OpenInWebBrowser(const std::string& uri, pid_t* processID, std::string* errorMessage) {
    if (processID)
        *processID = 0;
    GObjectPtr<GAppInfo> browser;
    {
        const MimeTablesScope scope;
        browser.reset(g_app_info_get_default_for_uri_scheme("http"));
        if (browser && (!G_IS_DESKTOP_APP_INFO(browser.get()) || RunsInTerminal(browser.get())))
            browser.reset();
        if (!browser) {
            GList* handlers = g_app_info_get_all_for_type("text/html");
            for (GList* at = handlers; at && !browser; at = at->next) {
                auto* handler = static_cast<GAppInfo*>(at->data);
                if (G_IS_DESKTOP_APP_INFO(handler) && !RunsInTerminal(handler))
                    browser.reset(G_APP_INFO(g_object_ref(handler)));
            }
            g_list_free_full(handlers, g_object_unref);
        }
    }
    if (!browser)
        return kApplicationNotFoundErr;
    return LaunchURIs(G_DESKTOP_APP_INFO(browser.get()), {uri}, processID, errorMessage);
}

} // namespace Platform
