// The one process-wide place that answers web addresses for server items and server items for web
// addresses. It loads the built-in mappings (the bundle's information property list) and then the
// user's (the preference "WebViewMappings" of the application's domain) on first use, each once per
// run; a store whose reading failed stays unloaded and is tried again by the next operation. The
// user's mappings are preferred; when only a built-in mapping fits an item, its concrete mapping
// for that item is used, and joins the user's list only when a caller adds it (AddMapping, once
// the user has asked for it): a look-up never writes. The user's list is saved at every change
// made here.
//
// Every web address these give (the web items, a mapping's WebItem) is http or https: a mapping's
// web location parses with the web protocols only. Opening one is the window layer's, through
// the desktop's URL handler and never a shell.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "Application/Shortcuts/UpwardCalls.h"
#include "Application/Shortcuts/WebViewMappingCollectionSavedData.h"
#include "Utilities/Pointers.h"
#include "Utilities/TextEncoding.h"

// Asks the preferences window, when it exists, to reload its table of web mappings; otherwise
// does nothing. The window layer installs what it does (SetPreferencesWebViewMappingsRefresher,
// UpwardCalls.h).
void RefreshPreferencesWebViewMappings();

class WebViewMappingsController {
public:
    // The process's instance, made empty on the first call and kept until the process ends.
    static Utilities::required_ptr<WebViewMappingsController> Get();

    // An empty controller of its own (tests); the process uses Get().
    WebViewMappingsController() = default;

    // The user's best mapping for the item; else the built-in best one made concrete for the item;
    // else empty. derived, when given, tells whether the result is such a concrete mapping, which
    // is not in the user's list (nothing is stored here).
    WebViewMappingOptionalPtr FindMapping(const boost::shared_ptr<const RemoteItemSpec>& item, bool ftpToWeb,
                                          bool* derived = nullptr);
    WebViewMappingOptionalPtr MappingForFTPItem(const boost::shared_ptr<const RemoteItemSpec>& item,
                                                bool* derived = nullptr);
    // The item's counterpart by the mapping FindMapping gives; empty when there is none.
    RemoteItemSpecPtr MapItem(const boost::shared_ptr<const RemoteItemSpec>& item, bool ftpToWeb);
    RemoteItemSpecPtr WebItemForFTPItem(const boost::shared_ptr<const RemoteItemSpec>& item);
    RemoteItemSpecPtr FTPItemForWebItem(const boost::shared_ptr<const RemoteItemSpec>& item);
    // Pasted or dropped text: a server URL is returned as it is; a web URL gives its mapped server
    // item (which carries no password: the keyring supplies one when connecting); anything else,
    // or a web URL that no mapping fits, gives empty.
    RemoteItemSpecPtr FTPItemForURL(const std::string& url, const Utilities::TextEncodingList& encodings);

    // Appends the mapping to the user's list and saves, unless one with the same two texts is there.
    void AddMapping(const Utilities::required_ptr<WebViewMapping>& mapping);
    // Puts newMapping in oldMapping's place in the user's list (appended when oldMapping is not
    // in it), dropping the entries equal to oldMapping before it and every other entry equal to
    // newMapping, and saves. A newMapping with oldMapping's texts keeps its place.
    void ReplaceMapping(const Utilities::required_ptr<WebViewMapping>& oldMapping,
                        const Utilities::required_ptr<WebViewMapping>& newMapping);

    // The user's saved data; its editor changes the collection and saves it itself.
    Utilities::required_ptr<WebViewMappingCollectionSavedData> UserMappings();
    Utilities::required_ptr<WebViewMappingCollectionSavedData> BuiltinMappings();
    // The user's list is read from the preferences again at its next use (tests that put the
    // preferences domain back).
    void ForgetUserMappings();

private:
    void LoadMappings();

    WebViewMappingCollectionSavedDataPtr mBuiltinMappings;
    WebViewMappingCollectionSavedDataPtr mUserMappings;
};
