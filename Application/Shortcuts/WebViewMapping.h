// Web mappings: what lies below a server location (ftp, ftps, x-ftps, sftp) is published on the
// web below a web location (http, https). A mapping turns a server item into its web address and
// a web address into its server item. A mapping whose texts hold the user-name marker stands for
// one concrete mapping per account: it is instantiated for each item before it is applied.
//
// A mapping never holds a password: one given in either URL text is dropped when the mapping is
// made, so neither its texts (which are stored) nor the items it maps to carry one.
//
// Stored form of one mapping (property-list dictionary): "Quarn URL" the server URL text and
// "Web URL" the web URL text, both FTPURL and WebURL (UTF-8, no password, no brackets).
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Application/Items/RemoteItemSpec.h"
#include "Utilities/Pointers.h"
#include "Utilities/TextEncoding.h"

class WebViewMapping;
typedef boost::shared_ptr<WebViewMapping> WebViewMappingPtr;
// Where a mapping may be absent.
typedef boost::shared_ptr<WebViewMapping> WebViewMappingOptionalPtr;

class WebViewMapping {
public:
    // Stands for text taken from the mapped item (in practice the account name); it matches at
    // least one byte.
    static constexpr const char* kUserNameMarker = "U-S-E-R-N-A-M-E";

    // Parses the server text with the server grammar and the web text with the web protocols;
    // with generalize, equal trailing names are dropped from both sides as long as both have a
    // parent (www/docs/a.html and docs/a.html become www/ and the web root). Throws
    // RemoteItemSpec::URLParseError when either text does not parse.
    WebViewMapping(const std::string& serverURL, const std::string& webURL,
                   const Utilities::TextEncodingList& encodings, bool generalize);

    // The generalized mapping for a server item and the web address the user gave for it: a web
    // address ending in a default page name (WebViewMappingText::IsDefaultPageName) stands for
    // its folder, and so does the server item when its name is the same; then equal trailing
    // names are dropped as by the constructor. Built from both URL texts (UTF-8, no password).
    static WebViewMappingPtr MakeGeneralized(const RemoteItemSpec& server, const RemoteItemSpec& web);

    boost::shared_ptr<const RemoteItemSpec> FTPItem() const { return mFTPItem; }
    boost::shared_ptr<const RemoteItemSpec> WebItem() const { return mWebItem; }
    // The texts that are stored and compared.
    const std::string& FTPURL() const { return mFTPURL; }
    const std::string& WebURL() const { return mWebURL; }
    // Whether the marker occurred in either text given to the constructor.
    bool HasUserNameMarker() const { return mHasUserNameMarker; }

    // The item's counterpart (its web address when ftpToWeb, else its server item), or empty when
    // the mapping does not apply. On success score, when given, receives the summed length of the
    // mapping's path components that matched; a failure leaves it alone. Never throws for an item
    // that does not fit. A mapping with the marker is instantiated for the item (once) and its
    // concrete mapping applied.
    RemoteItemSpecPtr Map(const boost::shared_ptr<const RemoteItemSpec>& item, int* score,
                          bool ftpToWeb) const;

    // The concrete mapping for this item: the marker replaced by the text it matched in the
    // item's host, user or path. That text comes from outside (a pasted URL, a server's user
    // name) and ends up in an address that is stored and opened: it must be a marker value
    // (WebViewMappingText::IsMarkerValue), and both replaced texts must parse into the pattern's
    // parts with the value in the marker's places. Empty when the item does not fit, when the
    // marker matches nothing, for any other value, or when the result would hold the marker
    // again; so a concrete mapping never needs instantiating itself.
    WebViewMappingPtr Instantiate(const boost::shared_ptr<const RemoteItemSpec>& item, bool ftpToWeb) const;

private:
    RemoteItemSpecPtr MapDirectly(const RemoteItemSpec& item, int* score, bool ftpToWeb) const;

    boost::shared_ptr<const RemoteItemSpec> mFTPItem;
    boost::shared_ptr<const RemoteItemSpec> mWebItem;
    bool mHasUserNameMarker;
    std::string mFTPURL;
    std::string mWebURL;
};

// The text rules mappings are made of; public for their tests.
namespace WebViewMappingText {

// A path cut at every "/": each piece before a "/" is a component, even when empty; the piece
// after the last "/" is one when it is not empty or keepEmptyLast. An empty path has none.
std::vector<std::string> PathComponents(const std::string& path, bool keepEmptyLast);
// Joined with "/" between a text already begun and the next component: leading empty components
// vanish, a final empty one after something leaves a trailing "/".
std::string JoinPathComponents(std::vector<std::string>::const_iterator begin,
                               std::vector<std::string>::const_iterator end);
// Whether candidate fits pattern, whose first marker stands for one or more bytes; bound, when
// set, is what the marker must stand for, else receives it. Without a marker the texts must be
// equal.
bool MarkerMatch(const std::string& pattern, const std::string& candidate,
                 boost::optional<std::string>& bound);
// Whether a web item's name is that of a folder's default page: "index.", "default.", "home." or
// "welcome." followed by 1 to 5 bytes without a ".", ASCII letter case ignored (Index.HTML).
bool IsDefaultPageName(const std::string& name);
// Whether a text taken from an item may stand in for the marker: one or more of
// [A-Za-z0-9._~-], which need no escaping anywhere in a URL, but not a dot segment ("." or "..")
// and not holding the marker itself.
bool IsMarkerValue(const std::string& value);
// Every marker in text, left to right without overlaps, replaced by value as it is.
std::string ReplaceMarker(const std::string& text, const std::string& value);

} // namespace WebViewMappingText
