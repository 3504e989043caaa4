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
// Saving. No stored list holds a password: the writers of the user's lists (the shortcut files and
// the shortcuts preference, not the recent connections) hand the passwords of their shortcuts to
// the keychain first and write the list after, so that a keychain failure loses nothing:
// - the keychain is asked for each server, account and port (path "", authentication type
//   'dflt') before anything is stored; a password the keychain holds already is replaced only by
//   one the user typed in Quarn (Shortcut::IsPasswordTyped); any other (read from a list,
//   imported, pasted) keeps the keychain's, and the conflict is logged, without either password.
//   An empty password holds no secret and is never put into the keychain.
// - without a Secret Service, or when the user refuses access, the list is still written, and
//   the result (PasswordsResult) says how many passwords were not stored and why (the keychain
//   is not asked again within that save, so the user sees one prompt at most); they stay in the
//   shortcuts in memory, so a later save can store them. Other keychain errors pass on as OSError
//   before the list is written.
// A shortcut list file is replaced whole: the new contents go to a new file in the same folder,
// which is flushed to disk, given the target's permissions and the type 'QLSX' and creator 'QRNh',
// and renamed over the target; the target is never emptied or written in place, and a failure
// before the rename leaves it as it was. A locked file is refused (OSError fLckdErr), as is one
// this user could not write in place (wrPermErr); a symbolic link stays, and its target is replaced.
// A failed synchronise of a preference domain throws OSError ioErr; the domain writes the value
// again at its next synchronise.
//
// Main thread only.
#pragma once

#include <string>
#include <utility>

#include <boost/optional.hpp>
#include <boost/serialization/version.hpp> // before plist_representation.h, whose optional.hpp needs it
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include "Application/Shortcuts/ShortcutCollection.h"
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
    // What a save did with the passwords of its shortcuts (empty ones and those of protocols
    // without keychain passwords are not counted). Complete() is what a caller checks: when it is
    // false, `notStored` passwords are only in memory, and `status` says why, as an OSError's
    // number whose text the caller shows.
    struct PasswordsResult {
        int stored = 0;    // added, or replacing the keychain's (only a typed password replaces)
        int unchanged = 0; // the keychain held that very password
        int kept = 0;      // the keychain holds another for the same account, kept (logged)
        int notStored = 0; // not in the keychain
        // Why notStored: errSecNotAvailable (no Secret Service, or no default keyring) or
        // errSecUserCanceled (refused or cancelled); 0 while notStored is 0.
        OSStatus status = 0;

        bool Complete() const { return notStored == 0; }
    };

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

    // A shortcut list file by its Finder type: 'AURL' a bookmark file (format 3), 'QLST' a
    // tab-separated list (format 1), 'ALST' refused; any other type a ".plist" preferences file
    // when the name's extension is exactly "plist", else a property-list shortcut file.
    static ShortcutCollectionSavedDataPtr FromFile(const Utilities::FileRef& file);
    // The legacy readers (LegacyShortcutLists.h), whose passwords move to the keychain.
    static ShortcutCollectionSavedDataPtr FromQuarnShortcutListFile(const Utilities::FileRef& file);
    static ShortcutCollectionSavedDataPtr FromAnarchieBookmarkFile(const Utilities::FileRef& file);
    static ShortcutCollectionSavedDataOptionalPtr
    FromRecentConnectionsPreferencesFile(const Utilities::FileRef& file);
    // The user's shortcuts, always as format 7 under "Shortcuts v2" of "com.ostrel.Quarn.Shortcuts":
    // from "Shortcuts v2", else "Shortcuts" (a damaged value is rescued and logged, and ends the
    // search of the keys), else the first legacy "Quarn Shortcuts" file that reads, else the
    // built-in list, whose failure passes on. Nothing is written: the stored value stays as it is
    // until the first save.
    static ShortcutCollectionSavedDataPtr FromUserPreferences();
    // The recent connections, always as format 10 under "Recent Connections v2" of the
    // application's domain: from that key, else "Recent Connections" (an error is logged and ends
    // the search of the keys), else the first legacy "Quarn Prefs" file that reads, else an empty
    // list.
    static ShortcutCollectionSavedDataPtr RecentConnectionsFromUserPreferences();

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

    // Writers. The collection and preferences are held by the saved data returned, not copied;
    // a null one fails the non-null assertion.

    // Writes the list back to its origin by OutputFormat (a read-only format fails "not
    // IsReadOnlyFormat()") and takes over the result: a list read from a 'QLST' file becomes
    // format 0, its file holding the property-list form; recent connections get new default
    // preferences. When a writer throws, this object stays as it was.
    PasswordsResult Save();
    // A copy of the list in another file, which must exist: format 0 only (format 1 fails
    // "false", as do the others); this object's own format must be writable ("not
    // IsReadOnlyFormat()"). This object is not changed.
    ShortcutCollectionSavedDataPtr Save(EFormat format, const Utilities::FileRef& file) const;

    // The property-list shortcut file (format 0) into an existing file, replaced as above, after
    // the keychain step. std::runtime_error with the writer's text when the list cannot be made a
    // property list; a failed rename throws Platform::ErrorObjectException; other file failures
    // OSError.
    static ShortcutCollectionSavedDataPtr
    SaveToQuarnShortcutListXMLFile(const ShortcutCollectionPtr& collection,
                                   const ShortcutCollectionPreferencesPtr& preferences,
                                   const Utilities::FileRef& file);
    // The tab-separated list is never written: always the assertion "false".
    static ShortcutCollectionSavedDataPtr
    SaveToQuarnShortcutListFile(const ShortcutCollectionPtr& collection,
                                const ShortcutCollectionPreferencesPtr& preferences,
                                const Utilities::FileRef& file);
    // The same file as SaveToQuarnShortcutListXMLFile, replaced the same way, without making saved
    // data (a read-only list can be written out so).
    static PasswordsResult WriteQuarnShortcutListXMLFile(const ShortcutCollectionPtr& collection,
                                                         const ShortcutCollectionPreferencesPtr& preferences,
                                                         const Utilities::FileRef& file);
    // The dictionary form under key in domain (format 7), after the keychain step; the key is
    // kept out of preference sync.
    static ShortcutCollectionSavedDataPtr
    SaveToCFPreferences(const ShortcutCollectionPtr& collection,
                        const ShortcutCollectionPreferencesPtr& preferences, const std::string& key,
                        const std::string& domain);
    // The array form under key in domain (format 10, new default preferences), kept out of
    // preference sync. Nothing goes to the keychain: the list is written without its passwords.
    static ShortcutCollectionSavedDataPtr
    SaveToRecentConnectionsCFPreferences(const ShortcutCollectionPtr& collection, const std::string& key,
                                         const std::string& domain);

    // The dictionary and array forms (ShortcutCollectionDataFormats.h).
    static Utilities::CFTypeRef ToPropertyList(const ShortcutCollectionPtr& collection,
                                               const ShortcutCollectionPreferencesPtr& preferences);
    static Utilities::CFTypeRef ToShortcutArray(const ShortcutCollectionPtr& collection);

    // The keychain step of the writers (above), shortcuts in stored order; a typed password that
    // the keychain now holds loses its typed mark. Throws OSError for keychain failures other than
    // those the result reports.
    static PasswordsResult SavePasswordsToKeychain(const ShortcutCollectionPtr& collection);

    // What the keychain step of the write that made this object, or of its last Save, did; all
    // zero for a list that was read.
    const PasswordsResult& LastPasswordsResult() const { return mPasswordsResult; }

private:
    EFormat mFormat;
    boost::optional<Origin> mOrigin;
    Utilities::required_ptr<ShortcutCollection> mCollection;
    Utilities::required_ptr<ShortcutCollectionPreferences> mPreferences;
    PasswordsResult mPasswordsResult;
};
