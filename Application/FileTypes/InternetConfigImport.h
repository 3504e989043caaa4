// The lowest layer of type settings (kLevelInternetConfig): the file-name mappings of the
// InternetConfig preference "Mapping", each entry made a type of its own. The registry builds the
// layer once per run (Registry::ImportInternetConfigMappings), which also logs what the loader
// throws and keeps the entries made before it.
//
// The system has no InternetConfig here, so the installed source has no preference to give and
// the layer stays empty; the reader works on the preference's bytes, from whatever source.
//
// Main thread only, like the registry.
#pragma once

#include <functional>
#include <string>

#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"

// The identifier of an entry's type: this prefix and the entry's name.
extern const char* const kInternetConfigTypePrefix; // "com.ostrel.internetconfig."

// InternetConfig's status for damaged preference data (icPrefDataErr).
constexpr OSStatus kInternetConfigDataError = -668;

// Reads the bytes of a "Mapping" preference into the layer. The bytes are map entries one after
// another, each big-endian: total length (2 bytes, signed, the whole entry), fixed length (2),
// version (2), file type (4), creator (4), post-processor's creator (4), flags (4); then, from the
// fixed length on, five Pascal strings: extension, creator's name, post-processor's name, MIME
// type, entry name (each UTF-8 when valid, else Mac OS Roman). Each entry becomes a type of
// origin kLevelInternetConfig, declared by the application, under kInternetConfigTypePrefix and
// its name, replacing an earlier entry of the same name:
// - extensions: the entry's extension without one leading ".", none when it is empty;
// - file types: the entry's file type unless it is 0 or '????';
// - super types: "public.data" when flag bit 0 (not text) is set, else "public.text"; then the
//   implied media and resource-preserving super types (Registry::AddImplied...);
// - OutgoingType "com.ostrel.resource-preserving" when flag bit 1 (resource fork) is set, else
//   the base super type; Application the entry's creator alone ('????' and 0 give a reference
//   without a signature); both at kLevelInternetConfig; no other setting.
// An entry whose total length is 0 or less, shorter than its fields, or past the end of the bytes
// ends the walk: OSError kInternetConfigDataError is thrown, and the entries before it stay in the
// layer. What the implied-super-type rules throw ends it the same way.
void ReadInternetConfigMappings(const std::string& mapping, AbstractType::TypeMap& layer);

// Where the bytes of the "Mapping" preference come from: none when there is no such preference.
typedef std::function<boost::optional<std::string>()> InternetConfigMappingSource;
// The system's: there is no InternetConfig here, so always none.
boost::optional<std::string> CopySystemInternetConfigMapping();

// The InternetConfig layer's loader over the source: reads the source's bytes into the layer, or,
// when it has none, logs one line on the global log facade and leaves the layer empty.
AbstractType::Registry::LayerLoader MakeInternetConfigLayerLoader(InternetConfigMappingSource source);
// Installs the loader over the system's source into the registry.
void InstallInternetConfigImport();
