// A web mapping collection together with the store it came from: the user's list, one value of a
// preferences domain, or the read-only built-in list of the bundle's information property list.
//
// Stored layout (both stores): an array holding exactly one item, the array of the mappings in list
// order, each the dictionary {"Quarn URL", "Web URL"} of WebViewMapping.h; an empty list is an
// array holding one empty array. The texts never carry a password.
//
// A stored mapping whose texts no longer parse is skipped with a log line, so that the others
// still work. The user's list keeps such entries aside (UnreadableMappings): they are written
// back, after the mappings, until the user removes them. The built-in list drops them, and also
// every mapping without the user-name marker: built-ins stand only for concrete mappings.
//
// Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/serialization/version.hpp> // before plist_representation.h, whose optional.hpp needs it
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include "Application/Shortcuts/WebViewMappingCollection.h"
#include "Utilities/FileRef.h"
#include "Utilities/serialization/plist_representation.h"

class WebViewMappingCollectionSavedData;
typedef boost::shared_ptr<WebViewMappingCollectionSavedData> WebViewMappingCollectionSavedDataPtr;

// The user's mappings: this key of the application's domain.
extern const char* const kWebViewMappingsPreferenceKey;    // "WebViewMappings"
extern const char* const kWebViewMappingsPreferenceDomain; // "com.ostrel.Quarn"
// The built-in mappings: this key of the information property list.
extern const char* const kDefaultWebViewMappingsInfoKey; // "com.ostrel.DefaultWebViewMappings"

class WebViewMappingCollectionSavedData {
public:
    enum EFormat { format_CFPreferences = 0, format_QuarnBuiltins = 1 };
    // Preference key and domain.
    typedef std::pair<std::string, std::string> PreferenceOrigin;
    typedef boost::variant<PreferenceOrigin, Utilities::FileRef> Origin;
    // A stored entry that did not read: its two texts as stored and why.
    struct UnreadableMapping {
        std::string ftpURL;
        std::string webURL;
        std::string why;
    };
    typedef std::vector<UnreadableMapping> UnreadableMappingList;

    // A preference value; the format must be format_CFPreferences. unreadable: the entries of
    // the stored value that are kept aside.
    WebViewMappingCollectionSavedData(EFormat format, const std::string& key, const std::string& domain,
                                      const WebViewMappingCollectionPtr& collection,
                                      const UnreadableMappingList& unreadable = UnreadableMappingList());
    // The built-ins, without origin; the format must be format_QuarnBuiltins.
    WebViewMappingCollectionSavedData(EFormat format, const WebViewMappingCollectionPtr& collection);

    // A new collection from a stored list (not null; an assertion failure otherwise). A list not
    // in the layout throws the archive's error. An entry whose texts do not parse is logged and
    // left out; it goes to unreadable when given.
    static WebViewMappingCollectionPtr FromPropertyList(const Utilities::CFTypeRef& propertyList,
                                                        UnreadableMappingList* unreadable = nullptr);
    // The stored list of the collection's entries in list order, then the unreadable entries.
    static Utilities::CFTypeRef
    ToPropertyList(const WebViewMappingCollection& collection,
                   const UnreadableMappingList& unreadable = UnreadableMappingList());

    // The stored list under key in domain, read after synchronising the domain; empty when absent.
    static WebViewMappingCollectionSavedDataPtr FromCFPreferences(const std::string& key,
                                                                  const std::string& domain);
    // The user's list; when absent an empty one for that key and domain (nothing is written).
    static WebViewMappingCollectionSavedDataPtr FromUserPreferences();
    // The bundle's built-in list; an absent key fails the assertion "inPropertyList".
    static WebViewMappingCollectionSavedDataPtr FromBuiltins();

    // Writes the collection (and the unreadable entries after it) under key in domain and
    // synchronises the domain.
    static WebViewMappingCollectionSavedDataPtr
    SaveToCFPreferences(const WebViewMappingCollectionPtr& collection, const std::string& key,
                        const std::string& domain,
                        const UnreadableMappingList& unreadable = UnreadableMappingList());

    EFormat Format() const { return mFormat; }
    const boost::optional<Origin>& GetOrigin() const { return mOrigin; }
    // The live list callers read and change.
    const WebViewMappingCollectionPtr& Collection() const { return mCollection; }
    // The list as it was when this saved data was made or last saved.
    const WebViewMappingCollectionPtr& Snapshot() const { return mSnapshot; }
    // The stored entries that did not read, in stored order; for the user to see and remove.
    const UnreadableMappingList& UnreadableMappings() const { return mUnreadable; }
    // Drops one of them (index below their count); written at the next Save.
    void RemoveUnreadableMapping(int index);

    bool IsReadOnlyFormat() const { return mFormat != format_CFPreferences; }
    // Always format_CFPreferences; asking a read-only saved data fails an assertion.
    EFormat OutputFormat() const;
    // Writes the collection back to its origin and takes over the newly saved state.
    void Save();

private:
    EFormat mFormat;
    boost::optional<Origin> mOrigin;
    WebViewMappingCollectionPtr mCollection;
    WebViewMappingCollectionPtr mSnapshot;
    UnreadableMappingList mUnreadable;
};
