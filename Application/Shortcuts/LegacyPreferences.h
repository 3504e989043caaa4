// The legacy preferences file: the resource file in which earlier versions kept their settings,
// one 'PREF' resource each, and the start-up step that finds it, opens it for the first load of
// every preference and makes its values the user's preferences.
//
// Where it is: the folder "legacy" of the user's preferences folder ($XDG_CONFIG_HOME/quarn/legacy),
// its resources in the file's resource fork (the AppleDouble sidecar). The computer-wide folder
// is "quarn" in the first folder of $XDG_CONFIG_DIRS (/etc/xdg when that is unset). The name is the
// application's 'STR ' 257, "Quarn Prefs" when its resources have none; 'STR ' 261 is an older name
// of the same file, looked for only when the resources hold it. Names are UTF-8.
//
// Main thread only; nothing here takes a lock.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"

// The legacy file's current name and its older one (none when the resources hold none).
std::string LegacyPreferencesFileName();
boost::optional<std::string> OlderLegacyPreferencesFileName();

// The user's folder of legacy files, made (mode 0700) when create is set; none when it is missing
// and not made, or cannot be found.
boost::optional<Utilities::FileRef> UserLegacyPreferencesFolder(bool create);
// The computer-wide one; none when it does not exist. Never made.
boost::optional<Utilities::FileRef> ComputerLegacyPreferencesFolder();

// Called once by the program's start-up, on the main thread, after the SSH prompt receiver exists
// and before the 256 transfer-window records are allocated (AllocateTransferWindows), so before
// any window or connection; a second call returns at once. Values read before it stay as loaded.
//
// 1. Finds and opens the legacy file (with write permission; it is then the current resource
//    file), each step optional, a failure leading to the next:
//    a. a file (not a folder) of the current name in the user's folder;
//    b. else one of the older name there, which is renamed to the current name once it opened
//       (a failed rename is ignored: the file is used under its older name; an existing item of the
//       current name is never replaced);
//    c. else one of the current name in the computer-wide folder (a symbolic link resolved) is
//       copied into the user's folder (made when missing) under that name, data fork, resource
//       fork, type and creator, and the copy opened; the computer-wide file stays. Nothing is
//       copied over an item that the user's folder holds under that name (a damaged legacy file
//       stays as it is); a copy that fails half-way is removed.
//    A file that does not open (damaged, unreadable) counts as missing.
// 2. A creator 'QRNH' of the opened file becomes 'QRNh' in its Finder information; a failure
//    there is ignored.
// 3. Reads every preference afresh (PreferenceBase::ReloadAndAdoptAll) while the file is current:
//    a preference without a value in the user's preferences takes its 'PREF' resource of the
//    legacy file before the application's 'DPRF' defaults. Every value that came from the legacy
//    file and has a writable place is set again and all are saved (PreferenceBase::SaveAll): the
//    values reach the user's preferences, and the legacy proxy password (ProxyPassword) reaches
//    the keychain, never the preferences file (without a keychain it stays in memory only, as
//    ProxyPassword's storage says). Values already in the user's preferences win and are not
//    touched; without a legacy file no value is set. A failure to load or save is logged
//    (ErrorCodeFromCurrentException) and start-up goes on; a value that could not be saved stays
//    changed and is saved again at termination.
// 4. Copies FancyTransfers into the transfer engine's one-shot flag (set_direct_transfers_allowed).
// 5. Closes the legacy file again (the file stays remembered, see below). When it held the proxy
//    password ('PREF' 102 in the clear, 'PREF' 69 scrambled) and the keychain now holds one, the
//    file is rewritten without those two resources (a new file beside it replaces it whole; a
//    failure is logged and leaves it as it was), so that clearing the password later does not
//    bring the legacy one back. Without a keychain the file keeps it, to be moved at a later start.
// A missing, unreadable or damaged legacy file is no failure: the preferences then load from the
// user's preferences and the defaults alone (PreferenceBase::LoadAll), and no value is set.
void open_legacy_preferences();

// The legacy file that open_legacy_preferences opened or copied (following its rename); none
// before it ran or when there was none.
boost::optional<Utilities::FileRef> LegacyPreferencesFile();

// Tests that give each test a home of its own: the next open_legacy_preferences looks again.
void ForgetLegacyPreferencesForTesting();

// Saves every preference (PreferenceBase::SaveAll) and writes the application's domain to its file
// (CFPreferencesAppSynchronize). 0 when both were done; else the failure's status, after one alert
// that reads "Preferences could not be saved because" and the reason: a domain that could not be
// written is the input or output error (ioErr). Never throws. The application calls it when it
// terminates, on the main thread.
OSStatus SavePreferencesWithAlert();
