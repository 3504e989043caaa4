#include "Application/TransferWindows/TransferWindowWebView.h"

#include <cctype>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Platform/LaunchServices.h"
#include "Utilities/Alerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"

namespace {

// Items at or above this count are opened only once the user agrees.
constexpr size_t kItemsToConfirm = 10;

void OpenWithTheDesktop(const std::string& url) {
    const OSStatus status = open_web_address(url);
    if (status != noErr)
        ThrowOSError(OSError(status));
}

WebAddressOpener& Opener() {
    static WebAddressOpener open = OpenWithTheDesktop;
    return open;
}

WebViewMappingEditorSheet& EditorSheet() {
    static WebViewMappingEditorSheet show;
    return show;
}

std::string URLText(const RemoteItemSpec& location) {
    return location.GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                           RemoteItemSpec::kNoBrackets);
}

RemoteItemSpecPtr WindowLocation(TransferWindow* w) {
    const ItemAccessSpecPtr location = Deprecated::OptionalItemAccessSpecForTransferWindowLocation(w, false);
    return location ? location->GetLocation() : RemoteItemSpecPtr();
}

std::vector<RemoteItemSpecPtr> SelectedLocations(TransferWindow* w, const std::set<int>& rows) {
    std::vector<RemoteItemSpecPtr> locations;
    for (const ItemAccessSpecPtr& item :
         Deprecated::ItemAccessSpecsForSelectedTransferWindowItems(w, rows, false))
        locations.push_back(item->GetLocation());
    return locations;
}

} // namespace

RemoteItemSpecPtr WebViewSheetServerItem(const std::string& text) {
    if (text.empty())
        return RemoteItemSpecPtr();
    return RemoteItemSpec::TryCreateFromURL(text, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                            SecurityOptionsOptionalPtr(), {});
}

RemoteItemSpecPtr WebViewSheetWebItem(const std::string& text) {
    if (text.empty())
        return RemoteItemSpecPtr();
    const Utilities::TextEncodingList utf8(Utilities::encodingUTF8);
    if (RemoteItemSpecPtr web = RemoteItemSpec::TryCreateFromURL(text, utf8, SecurityOptionsOptionalPtr(),
                                                                 IProtocol::GetWebProtocols()))
        return web;
    return RemoteItemSpec::TryCreateFromURL("http://" + text, utf8, SecurityOptionsOptionalPtr(),
                                            IProtocol::GetWebProtocols());
}

namespace {

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsOrIsBelow(const std::string& host, const std::string& placeholder) {
    if (placeholder.empty())
        return false;
    return host == placeholder ||
           (host.size() >= placeholder.size() + 2 &&
            host.compare(host.size() - placeholder.size() - 1, std::string::npos, "." + placeholder) == 0);
}

} // namespace

bool WebViewSheetAddressesValid(const RemoteItemSpecPtr& server, const RemoteItemSpecPtr& web,
                                const std::string& placeholderHost) {
    if (!server || !web)
        return false;
    for (const std::string& host : {LowerCase(server->GetHost()), LowerCase(web->GetHost())})
        for (const std::string& placeholder : {std::string("example.com"), LowerCase(placeholderHost)})
            if (IsOrIsBelow(host, placeholder))
                return false;
    return true;
}

void SaveWebViewMapping(const WebViewMappingEditorRequest& request, const RemoteItemSpecPtr& server,
                        const RemoteItemSpecPtr& web) {
    const WebViewMappingPtr mapping =
        request.generalize
            ? WebViewMapping::MakeGeneralized(*server, *web)
            : boost::make_shared<WebViewMapping>(URLText(*server), URLText(*web),
                                                 Utilities::TextEncodingList(Utilities::encodingUTF8), false);
    const Utilities::required_ptr<WebViewMappingsController> mappings = WebViewMappingsController::Get();
    if (!request.mapping)
        mappings->AddMapping(mapping);
    else if (!request.alwaysReplace && request.mapping->FTPItem()->IsAncestorOf(mapping->FTPItem()))
        // The broader mapping stays; the narrower one is added beside it.
        mappings->AddMapping(mapping);
    else
        mappings->ReplaceMapping(request.mapping, mapping);
    for (const RemoteItemSpecPtr& item : request.items)
        if (const RemoteItemSpecPtr address = mappings->WebItemForFTPItem(item))
            Opener()(URLText(*address));
}

void SetWebAddressOpener(WebAddressOpener open) {
    Opener() = open ? std::move(open) : WebAddressOpener(OpenWithTheDesktop);
}

void SetWebViewMappingEditorSheet(WebViewMappingEditorSheet show) {
    EditorSheet() = std::move(show);
}

bool ContextMenuWebViewItems(TransferWindow* w, const std::set<int>& rows) {
    if (w->location.webview_cache_on && w->location.webview_cache_valid)
        return w->location.webview_cache_value;
    const RemoteItemSpecPtr location = FileListIsRefreshable(w) ? WindowLocation(w) : RemoteItemSpecPtr();
    if (!location)
        return false;
    const Utilities::required_ptr<WebViewMappingsController> mappings = WebViewMappingsController::Get();
    if (mappings->WebItemForFTPItem(location))
        return true;
    const std::vector<RemoteItemSpecPtr> items = SelectedLocations(w, rows);
    bool applies = !items.empty();
    for (const RemoteItemSpecPtr& item : items) {
        if (!mappings->WebItemForFTPItem(item)) {
            applies = false;
            break;
        }
    }
    if (w->location.webview_cache_on) {
        w->location.webview_cache_value = applies;
        w->location.webview_cache_valid = true;
    }
    return applies;
}

void ViewInWebBrowser(TransferWindow* w, const std::set<int>& rows) {
    const RemoteItemSpecPtr location = WindowLocation(w);
    if (!location)
        return;
    const std::vector<RemoteItemSpecPtr> items =
        rows.empty() ? std::vector<RemoteItemSpecPtr>{location} : SelectedLocations(w, rows);
    if (items.size() >= kItemsToConfirm) {
        const std::string question =
            (boost::format(Localize("Are you sure you want to view %1% items in your web browser?",
                                    "Confirm WebView of many transfer window file list items; %1% is the "
                                    "number of items")) %
             items.size())
                .str();
        if (!Utilities::RunModalConfirmAlert(question, boost::none, Localize("OK", "OK button"), boost::none,
                                             boost::none))
            return;
    }
    const Utilities::required_ptr<WebViewMappingsController> mappings = WebViewMappingsController::Get();
    std::vector<std::string> urls;
    for (const RemoteItemSpecPtr& item : items) {
        const RemoteItemSpecPtr web = mappings->WebItemForFTPItem(item);
        if (!web)
            break;
        urls.push_back(URLText(*web));
    }
    if (urls.size() < items.size()) {
        EditWebViewMapping(w, items);
        return;
    }
    for (const std::string& url : urls)
        Opener()(url);
}

void EditWebViewMapping(TransferWindow* w, const std::vector<RemoteItemSpecPtr>& items) {
    const RemoteItemSpecPtr location = WindowLocation(w);
    if (!location)
        return;
    const Utilities::required_ptr<WebViewMappingsController> mappings = WebViewMappingsController::Get();
    WebViewMappingEditorRequest request;
    request.mapping = mappings->MappingForFTPItem(location);
    request.serverURL = URLText(*location->WithoutPassword());
    request.items = items;
    if (request.mapping) {
        request.title = Localize("Edit the WebView entry for %1%",
                                 "WebView mapping editor sheet edit mapping prompt; %1% == server name");
        request.explanation = Localize(
            "You are editing the WebView entry for %1%. Please specify the corresponding web address:",
            "WebView mapping editor sheet edit mapping prompt; %1% == server name or the folder folder "
            "name on server name");
        if (const RemoteItemSpecPtr web = mappings->WebItemForFTPItem(location))
            request.webURL = URLText(*web);
    } else {
        request.title =
            Localize("WebView setup for %1%", "WebView mapping editor sheet new mapping prompt with "
                                              "known Quarn address; %1% == server name");
        request.explanation = Localize(
            "You are setting up WebView for %1%. Before you can use WebView with this server, you need to "
            "specify the corresponding web address once:",
            "WebView mapping editor sheet new mapping prompt with known Quarn address; %1% == server name or "
            "the "
            "folder folder name on the server server name");
    }
    if (EditorSheet())
        EditorSheet()(w, request);
}
