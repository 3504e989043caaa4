// The stored form of file-type settings and the stores that hold it: the user's preference
// "Types v2" (the older "Types" is read in its place while "Types v2" is absent) and the
// application's own table, the information-dictionary value "com.ostrel.Types" of the bundle.
//
// A table is a dictionary from type identifier to settings dictionary; every key of a settings
// dictionary is optional: "Extrinsic" (boolean), "Extensions" (array of strings), "FileTypes"
// (array of four-character strings), "CanAutoDecode", "AutoDecode", "AppendOutgoingExtension"
// (booleans), "TransferAction" (number 1, 2 or 3), "TransferMode" (a mode's identifier),
// "OutgoingType" (identifier), "SuperTypes" (array of identifiers), "Application" and "Editor"
// (application references: "Alias" data, read only, "Signature", "BundleID", "Name" strings).
//
// Reading a table skips an entry it cannot read, with one warning on the global log facade, and
// keeps the others: one damaged entry never costs the whole layer.
//
// Main thread only, like the registry.
#pragma once

#include <functional>
#include <string>

#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Platform/CoreFoundation.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/MCFObject.h"

namespace Platform {
class PreferencesDomain;
}

// The preference keys of the stored table, and the information-dictionary key of the shipped one.
extern const char* const kTypesPreferenceKey;       // "Types v2"
extern const char* const kLegacyTypesPreferenceKey; // "Types"
extern const char* const kShippedTypesInfoKey;      // "com.ostrel.Types"
extern const char* const kTypeAliasesInfoKey;       // "com.ostrel.TypeAliases"

// Reads every entry of the table into the layer, each made a type of that origin whose present and
// accepted settings take that level; an entry replaces the layer's entry of the same identifier
// (after ResolveAlias). An entry that does not read (a key that is not a string, a value of the
// wrong type, an unknown transfer mode, a damaged alias) is left out and logged. Wrongly typed
// booleans and transfer actions other than 1, 2 and 3 only leave that setting absent.
void ReadTypeSettings(AbstractType::TypeMap& layer, SInt32 level, CFDictionaryRef table);
// One entry's type, or the exception that makes it unreadable ("Cannot convert from ... to ...").
AbstractType ReadTypeEntry(const std::string& identifier, SInt32 level, CFTypeRef settings);

// A new settings dictionary of the type's user-level settings (CanAutoDecode never), and, for a
// type the user or the program made (origin 6 or 3), its definition: "Extensions" and "FileTypes"
// when it has such lists, "SuperTypes" always; every other type is written "Extrinsic".
Whisper::MCFObject<CFDictionaryRef> WriteTypeSettings(AbstractType::Impl& type);

// The application of a reference dictionary: the file its alias finds, else one known by the
// signature, bundle identifier and name it holds; none when it holds none of them. Throws as
// ReadTypeEntry does.
boost::optional<Utilities::LazyApplicationRef> ReadApplicationReference(CFDictionaryRef reference);
// A new reference dictionary of what the reference knows, refreshed from its application when it
// has been resolved; never an alias.
Whisper::MCFObject<CFDictionaryRef> WriteApplicationReference(Utilities::LazyApplicationRef reference);

// A four-character code as stored text: the code's text (StringFromOSType) without trailing NUL
// characters, which a property-list file cannot carry; the code reads back the same, as missing
// bytes read as 0 ('????' and 0 both read back as 0). None for a code with a NUL before another
// byte, which no stored text can stand for.
boost::optional<std::string> StoredCodeText(OSType code);

// The built-in entries of the user layer, put in before the stored table is read over them: the
// function set here adds them to the layer (replacing entries of the same identifiers). None
// until their owner sets one.
typedef std::function<void(AbstractType::TypeMap& layer)> DefaultUserTypes;
void SetDefaultUserTypes(DefaultUserTypes add);
void AddDefaultUserTypes(AbstractType::TypeMap& layer);

// Installs the stores into the registry: the bundle's alias table (identifiers to the identifiers
// that stand for them; anything but a dictionary of strings counts as empty), the user layer's loader
// (built-in entries, then the table of the domain), the shipped layer's loader (the main bundle's table) and
// the settings observer that stores the saved type's entry. The domain is the application's
// ("com.ostrel.Quarn") unless given; a later call replaces the earlier installation.
//
// Loading: every load of the user layer (the first, and each Registry::Reload) synchronises the
// domain first, so that the table as edited outside the program is read. A missing or
// non-dictionary shipped table throws (an OSError, a std::runtime_error) and the layer is tried
// again at its next use.
//
// Saving a type: a copy of the stored table ("Types v2", else "Types", else empty) with the type's
// entry set is stored as "Types v2" and the domain synchronised; a failed write is logged by the
// domain and thrown as OSError(ioErr) out of the setter, and the entry is written again by the
// domain's next synchronisation. Only saved types are stored: look-ups and reloads store nothing.
void InstallTypeStore();
void InstallTypeStore(const std::string& domainName);
// Takes the loaders and the observer out again (tests).
void UninstallTypeStore();
