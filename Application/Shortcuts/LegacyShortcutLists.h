// The readers of the shortcut lists of earlier versions and of another client: the tab-separated
// list (file type 'QLST'), the URL bookmark text ('AURL') and the recent connections in the
// resources of the legacy preferences file. Each gives new saved data of its own format, with the
// file as its origin, a collection named "" and preferences with Default false; none of them is
// ever written back in its own format.
//
// The tab-separated list, one line per shortcut, each followed by any run of CR and LF (possibly
// none, also after the last line):
//   name TAB url TAB kind TAB size TAB unused [TAB method TAB protect] [other bytes]
// The name and the URL are any bytes but TAB, CR and LF, in UTF-8 or Mac OS Roman; the URL is
// scrambled with XorHighChars. Kind and size are signed 32-bit decimals (kind 1 folder, 3 file,
// size -1 unknown), the others unsigned 32-bit decimals; the method and protect pair is the legacy
// authentication of LegacyURLRecord.h. Bytes other than TAB, CR and LF after the last field are
// skipped. A number that overflows, a line of six fields, or anything else that does not fit makes
// the file damaged.
//
// The bookmark text: one or more records separated by runs of CR and LF, which may also end the
// file. A record is a mode word of three ASCII letters, a space and the URL (any bytes but CR and
// LF), optionally followed by CR and LF bytes and "AUTH KRB4 " or "AUTH GSSAPI " with "CLEAR",
// "INTEGRITY", "ENCRYPTION" or "BOTH". This is what Deprecated::ShortcutsToURLBuffer writes with
// mode words and AUTH lines.
//
// The passwords of the files' shortcuts go to the keychain (MoveImportedPasswordsToKeychain);
// no list saved from them holds one.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"

namespace LegacyShortcutLists {

// The Error of a damaged list or bookmark text: "the shortcuts file is damaged", localized.
Error DamagedShortcutsFileError();

// The shortcuts of a tab-separated list's bytes, in order; an empty list has none. A line whose
// URL does not parse writes "Bad shortcut ignored (name: <the name's bytes>)" and a newline to
// standard error and is skipped. A damaged list throws DamagedShortcutsFileError; a name that
// converts from neither encoding Utilities::TextEncodingError; other errors of making an address
// pass on. Passwords stay in the addresses.
ShortcutCollectionPtr ReadQuarnShortcutList(const std::string& bytes);
// The shortcuts of a bookmark text's bytes, in order, each named after its item (its host for a
// server's root). A record whose URL does not parse is skipped silently; a text without any
// record, or damaged, throws DamagedShortcutsFileError. Passwords stay in the addresses.
ShortcutCollectionPtr ReadAnarchieBookmarks(const std::string& bytes);

// The readers of files: the data fork read whole (OSError when it cannot be), then as above,
// the passwords moved to the keychain.
// Format 1.
ShortcutCollectionSavedDataPtr FromQuarnShortcutListFile(const Utilities::FileRef& file);
// Format 3. A text of exactly one bookmark names it after the file (its display name).
ShortcutCollectionSavedDataPtr FromAnarchieBookmarkFile(const Utilities::FileRef& file);
// Format 9: the 'URL2' list of the resource 'PREF' 1005 of the file's resource fork, else of 'PREF'
// 75; empty when the file has neither. A resource of another tag gives an empty list; a record
// whose URL does not parse is dropped. OSError when the resource fork cannot be opened. The
// current resource file is the same before and after.
ShortcutCollectionSavedDataOptionalPtr FromRecentConnectionsPreferencesFile(const Utilities::FileRef& file);

// Moves the passwords of the collection's addresses to the keychain, as the saving of a list does
// (ShortcutCollectionSavedData::SavePasswordsToKeychain) for passwords not typed in Quarn: one is
// added where the keychain holds none for its host, user, port and protocol; a stored password is
// never replaced, and one that differs from the imported password is kept and logged. Every address
// whose password the keychain then holds, the imported or the stored one, loses its own; a password
// that could not be stored (no keychain, refused) stays in memory for a later save, which writes
// it nowhere but the keychain. No log line holds a password. Never throws for keychain failures.
void MoveImportedPasswordsToKeychain(const ShortcutCollectionPtr& collection);

// The folders where the legacy files are looked for that exist, in the order of the user, local
// and classic domains: the user's and the computer-wide folders of Application/Shortcuts/LegacyPreferences.h
// ($XDG_CONFIG_HOME/quarn/legacy, then quarn in the first of $XDG_CONFIG_DIRS, /etc/xdg/quarn by
// default); the classic domain has none.
std::vector<Utilities::FileRef> LegacyPreferencesFolders();
// The items of that name in those folders, in that order.
std::vector<Utilities::FileRef> FindLegacyPreferencesFiles(const std::string& name);

} // namespace LegacyShortcutLists
