// A shortcut list (collection and preferences) joined to the place it was read from: a shortcut
// list file, a preference value, the bundle's built-in list or the recent connections. The
// collection and preferences are the caller's, shared and never copied: what the caller changes in
// them is what a later save writes.
//
// The stored layouts are ShortcutCollectionDataFormats.h's. Readers report OSError -31000 for a
// file that cannot be opened or holds no property list, and -31001 for a list that does not
// decode; refused operations are assertion failures (std::logic_error).
//
// A damaged value under a shortcuts key is kept under a rescue key "<key>.Rescued.<seconds since
// 1970>" of the same domain before the error passes on; a value that a rescue key already holds is
// not copied again, so a damaged list that stays damaged is rescued once.
//
// Main thread only.
#pragma once

#include <string>
#include <utility>

#include <boost/optional.hpp>
#include <boost/serialization/version.hpp> // before plist_representation.h, whose optional.hpp needs it
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include "Application/ShortcutCollection.h"
#include "Utilities/FileRef.h"
#include "Utilities/Pointers.h"
#include "Utilities/serialization/plist_representation.h"

class ShortcutCollectionSavedData;
typedef Utilities::required_ptr<ShortcutCollectionSavedData> ShortcutCollectionSavedDataPtr;
// Empty when the preference key holds no value.
typedef boost::shared_ptr<ShortcutCollectionSavedData> ShortcutCollectionSavedDataOptionalPtr;

extern const std::string kShortcutsPreferenceKey;                 // "Shortcuts v2"
extern const std::string kPreviousShortcutsPreferenceKey;         // "Shortcuts"
extern const std::string kShortcutsPreferenceDomain;              // "com.ostrel.Quarn.Shortcuts"
extern const std::string kRecentConnectionsPreferenceKey;         // "Recent Connections v2"
extern const std::string kPreviousRecentConnectionsPreferenceKey; // "Recent Connections"
extern const std::string kRecentConnectionsPreferenceDomain;      // "com.ostrel.Quarn"
extern const std::string kLegacyShortcutsFileName;                // "Quarn Shortcuts"
extern const std::string kLegacyPreferencesFileName;              // "Quarn Prefs"
extern const std::string kDefaultShortcutsInfoKey;                // "com.ostrel.DefaultShortcuts"

class ShortcutCollectionSavedData {
public:
    enum EFormat : SInt32 {
        format_QuarnShortcutListXMLFile = 0,
        format_QuarnShortcutListFile = 1, // 'QLST', written back as format 0
        format_AnarchieBookmarkListFile = 2,
        format_AnarchieBookmarkFile = 3,
        format_ImportedInterarchyBookmarks = 4,
        format_ImportedTransmitFavorites = 5,
        format_CFPreferencesFile = 6, // a ".plist" file holding the shortcuts preference
        format_CFPreferences = 7,
        format_QuarnBuiltins = 8,
        format_RecentConnectionsPreferencesFile = 9,
        format_RecentConnectionsCFPreferences = 10,
    };

    // Preference key and domain.
    typedef std::pair<std::string, std::string> PreferenceOrigin;
    typedef boost::variant<Utilities::FileRef, PreferenceOrigin> Origin;
    typedef std::pair<ShortcutCollectionPtr, ShortcutCollectionPreferencesPtr> ShortcutList;

    // A file origin: formats 0, 1, 2, 3, 4, 6 and 9.
    ShortcutCollectionSavedData(EFormat inFormat, const Utilities::FileRef& file,
                                const ShortcutCollectionPtr& collection,
                                const ShortcutCollectionPreferencesPtr& preferences);
    // A preference origin: formats 7 and 10.
    ShortcutCollectionSavedData(EFormat inFormat, const std::string& key, const std::string& domain,
                                const ShortcutCollectionPtr& collection,
                                const ShortcutCollectionPreferencesPtr& preferences);
    // No origin: formats 5 and 8.
    ShortcutCollectionSavedData(EFormat inFormat, const ShortcutCollectionPtr& collection,
                                const ShortcutCollectionPreferencesPtr& preferences);

    EFormat Format() const { return mFormat; }
    const boost::optional<Origin>& GetOrigin() const { return mOrigin; }
    ShortcutCollectionPtr Collection() const { return mCollection.get_shared(); }
    ShortcutCollectionPreferencesPtr Preferences() const { return mPreferences.get_shared(); }
    // The file of formats 0 to 3; empty for every other format.
    boost::optional<Utilities::FileRef> File() const;

    // Everything but formats 0, 1, 7 and 10.
    static bool IsReadOnlyFormat(EFormat format);
    bool IsReadOnlyFormat() const { return IsReadOnlyFormat(mFormat); }
    // Where a save writes: 0 for formats 0 and 1, else the format itself; a read-only format
    // fails the assertion "not IsReadOnlyFormat()".
    EFormat OutputFormat() const;

    // 'ALST' bookmark lists are not read: always the assertion "false".
    static ShortcutCollectionSavedDataPtr FromAnarchieBookmarkListFile(const Utilities::FileRef& file);
    // A property-list shortcut file, XML or binary (format 0).
    static ShortcutCollectionSavedDataPtr FromQuarnShortcutListXMLFile(const Utilities::FileRef& file);
    // A preferences file holding the shortcuts under "Shortcuts v2", else "Shortcuts" (format 6):
    // -31000 as a shortcut file, -31001 when the root is not a dictionary or neither key is there.
    static ShortcutCollectionSavedDataPtr FromCFPreferencesFile(const Utilities::FileRef& file);

    // The dictionary form; -31001 when it does not decode. A null list fails "inPropertyList".
    static ShortcutList FromPropertyList(const Utilities::CFTypeRef& inPropertyList);
    // The array form of the built-ins, named "" with default preferences; the archive's errors
    // pass on. A null list fails "inPropertyList".
    static ShortcutList FromBuiltInPropertyList(const Utilities::CFTypeRef& inPropertyList);

    // The list stored under key in domain (format 7), read after synchronising the domain; empty
    // when the key holds nothing. A value that does not decode is rescued (above) and its error
    // passes on.
    static ShortcutCollectionSavedDataOptionalPtr FromCFPreferences(const std::string& key,
                                                                    const std::string& domain);
    // The bundle's built-in list (format 8); a missing one fails "inPropertyList".
    static ShortcutCollectionSavedDataPtr FromBuiltIns();
    // The recent connections stored under key in domain (format 10): the array form, named "",
    // default preferences; empty when the key holds nothing. Errors pass on; nothing is rescued.
    static ShortcutCollectionSavedDataOptionalPtr
    FromRecentConnectionsCFPreferences(const std::string& key, const std::string& domain);

private:
    EFormat mFormat;
    boost::optional<Origin> mOrigin;
    Utilities::required_ptr<ShortcutCollection> mCollection;
    Utilities::required_ptr<ShortcutCollectionPreferences> mPreferences;
};
