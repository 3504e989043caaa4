// The web addresses of a window's items: whether the WebView entries of the context menu and the
// toolbar apply, opening the items' web addresses in the browser, and asking for a mapping where
// an item has none. The mappings are WebViewMappingsController's; the browser and the mapping
// editor sheet are the window layer's, reached through the hooks below and in UpwardCalls.h.
//
// Main thread only.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/WebViewMapping.h"
#include "Application/TransferWindows/UpwardCalls.h"

struct TransferWindow;

// Opens a web address in the desktop's browser; throws OSError when it cannot. The one installed
// at start is Platform::OpenWebAddress, which opens http and https addresses only.
typedef std::function<void(const std::string& url)> WebAddressOpener;
void SetWebAddressOpener(WebAddressOpener open);

// What the mapping editor sheet (WebViewMappingEditorSheet, UpwardCalls.h) is shown with. The
// title and explanation hold "%1%", which the sheet fills with the server's name or the folder's
// and server's.
struct WebViewMappingEditorRequest {
    std::string title;
    std::string explanation;
    bool formattedPrompt = true;
    std::string serverURL;               // the window's folder, without the password
    boost::optional<std::string> webURL; // the folder's web address when it has a mapping
    bool webOnly = true;
    WebViewMappingOptionalPtr mapping; // the mapping being edited; empty when setting up
    bool alwaysReplace = false;
    bool generalize = true;
    std::vector<RemoteItemSpecPtr> items; // opened once the mapping is saved
};
// The sheet's fields as the sheet reads them: the server address by the server grammar, the web
// address as http or https, taken as http when typed without a scheme; empty for empty text or
// text that does not parse.
RemoteItemSpecPtr WebViewSheetServerItem(const std::string& text);
RemoteItemSpecPtr WebViewSheetWebItem(const std::string& text);
// Whether the two may be saved: both parse and neither host is a placeholder host (the
// documentation domain RFC 2606 reserves, the web field's placeholder's host) or below one.
bool WebViewSheetAddressesValid(const RemoteItemSpecPtr& server, const RemoteItemSpecPtr& web,
                                const std::string& placeholderHost);
// The sheet's OK: the pair (generalized as the request asks) becomes a mapping, added or put in
// the edited one's place, and the request's items are opened at their web addresses.
void SaveWebViewMapping(const WebViewMappingEditorRequest& request, const RemoteItemSpecPtr& server,
                        const RemoteItemSpecPtr& web);

// Whether the WebView entries apply to the rows: the window's folder maps to a web address, or
// every selected item does. Inside a toolbar validation pass (webview_cache_on) the answer for
// the selection is kept and given again.
bool ContextMenuWebViewItems(TransferWindow* w, const std::set<int>& rows);
// Opens the web addresses of the rows' items, or of the window's folder for no rows, in order;
// ten or more ask first. When one item has no mapping nothing is opened and the mapping editor is
// shown for all of them. The opener's OSError passes on.
void ViewInWebBrowser(TransferWindow* w, const std::set<int>& rows);
// Shows the mapping editor for the window's folder: editing its best mapping, or setting one up.
void EditWebViewMapping(TransferWindow* w, const std::vector<RemoteItemSpecPtr>& items);
