#include "Utilities/OutsideApplications.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Platform/Forks.h"
#include "Platform/LaunchServices.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

constexpr char kTextEditorType[] = "text/plain";
constexpr char kImageEditorType[] = "image/png";
constexpr char kBrowserScheme[] = "x-scheme-handler/http";

struct EditorList {
    std::vector<EditorListEntry> entries;
    bool built = false;
};

const std::vector<EditorListEntry>& BuiltList(EditorList& list, const char* mimeType) {
    if (list.built)
        return list.entries;
    for (const Platform::DesktopApplication& editor :
         Platform::ApplicationsForMimeTypeInRoles(mimeType, Platform::kRolesEditor)) {
        boost::optional<Utilities::ApplicationRef> application =
            Utilities::LazyApplicationRef(0, editor.id, boost::none).Resolve();
        if (application)
            list.entries.push_back(EditorListEntry{editor.name, *application});
    }
    list.built = true;
    return list.entries;
}

bool Holds(const std::vector<EditorListEntry>& list, const Utilities::ApplicationRef& application) {
    return std::any_of(list.begin(), list.end(), [&application](const EditorListEntry& entry) {
        return application.IsSameApplication(entry.application);
    });
}

} // namespace

OSStatus openFileWithApp64(const Utilities::ApplicationRef& application, bool editorEvent, const char*,
                           const Utilities::FileRef& file, pid_t* processID) {
    if (processID)
        *processID = 0;
    if (!Utilities::ExistingFileRef(*application.GetFile().Get()))
        return Platform::kApplicationNotFoundErr;
    pid_t started = 0;
    std::string message;
    const std::string path = file.GetPath();
    const OSStatus status =
        Platform::LaunchApplication(application.GetBundleID(), {path}, &started, &message);
    if (status != noErr) {
        tprintf("openFileWithApp64(%s, %s, %d) returns error %s\n", path.c_str(),
                application.GetFile().GetPath().c_str(), editorEvent ? 1 : 0, message.c_str());
        return status;
    }
    if (processID)
        *processID = started;
    else if (started > 0)
        RegisterChildProcess(started);
    return noErr;
}

namespace {

// The opener's status, its child registered to be reaped.
template <class Open> OSStatus OpenReaped(const std::string& address, Open open) {
    pid_t started = 0;
    const OSStatus status = open(address, &started, nullptr);
    if (status == noErr && started > 0)
        RegisterChildProcess(started);
    return status;
}

} // namespace

OSStatus open_web_address(const std::string& url) {
    return OpenReaped(url, Platform::OpenWebAddress);
}

OSStatus open_in_web_browser(const std::string& uri) {
    return OpenReaped(uri, Platform::OpenInWebBrowser);
}

OSErr set_finder_comment(const FSRef* item, const char* comment) {
    try {
        // The file layer keeps comments as Mac OS Roman bytes, and writes them out as UTF-8.
        char cut[256];
        copy_cstring(cut, comment ? comment : "", sizeof cut);
        Str255 roman;
        PascalStringFromString(cut, roman, sizeof roman);
        PascalStringFromUTF8ToMacRoman(roman, sizeof roman);
        return FSSetFinderComment(item, roman + 1, roman[0]);
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
}

OSErr finder_update_folder(const FSRef*) {
    return noErr;
}

const std::vector<EditorListEntry>& text_editor_list() {
    static EditorList list;
    return BuiltList(list, kTextEditorType);
}

const std::vector<EditorListEntry>& image_editor_list() {
    static EditorList list;
    return BuiltList(list, kImageEditorType);
}

bool is_configured_editor(const Utilities::ApplicationRef& application) {
    return Holds(text_editor_list(), application) || Holds(image_editor_list(), application);
}

boost::optional<Utilities::Icon> default_browser_icon() {
    const boost::optional<Platform::DesktopApplication> browser =
        Platform::DefaultApplicationForMimeType(kBrowserScheme);
    if (!browser)
        return boost::none;
    boost::optional<Utilities::ApplicationRef> application =
        Utilities::LazyApplicationRef(0, browser->id, boost::none).Resolve();
    if (!application || !Utilities::ExistingFileRef(*application->GetFile().Get()))
        return boost::none;
    return application->GetIcon();
}

namespace {

std::function<void(const std::string&)>& HelpAnchorHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

} // namespace

void show_help_anchor(const std::string& anchor) {
    if (HelpAnchorHandler())
        HelpAnchorHandler()(anchor);
    else
        tprintf("show_help_anchor(%s): no help viewer\n", anchor.c_str());
}

void SetHelpAnchorHandler(std::function<void(const std::string& anchor)> handler) {
    HelpAnchorHandler() = std::move(handler);
}
