// The types the program names by identifier throughout, as lazy references: each is resolved
// through the registry at its first use, and again after the registry's refresh resets it.
#pragma once

#include <vector>

#include "Application/FileTypes/AbstractType.h"

extern const LazyType kAliasType;              // "com.ostrel.alias": links in remote listings
extern const LazyType kFolderType;             // "public.folder": the promised type of dragged folders
extern const LazyType kDirectoryType;          // "public.directory": remote folders
extern const LazyType kTextType;               // "public.text"
extern const LazyType kHTMLType;               // "public.html"
extern const LazyType kDataType;               // "public.data": the general fallback of files
extern const LazyType kUnknownFileType;        // "com.ostrel.unknown-file"
extern const LazyType kUnknownFolderType;      // "com.ostrel.unknown-folder"
extern const LazyType kApplicationType;        // "com.apple.application"
extern const LazyType kImageType;              // "public.image"
extern const LazyType kVideoType;              // "public.video"
extern const LazyType kAudioType;              // "public.audio"
extern const LazyType kStuffItDecodableType;   // "com.ostrel.stuffit-decodable"
extern const LazyType kResourcePreservingType; // "com.ostrel.resource-preserving"
extern const LazyType kMacBinaryType;          // "com.apple.macbinary-archive"
extern const LazyType kBinHexType;             // "com.apple.binhex-archive"
extern const LazyType kAppleSingleType;        // "com.ostrel.applesingle"
extern const LazyType kMacHostType;            // "com.ostrel.machost"
extern const LazyType kStuffItXType;           // "com.stuffit.archive.sitx"
extern const LazyType kStuffItType;            // "com.stuffit.archive.sit"
extern const LazyType kStuffItArchiveType;     // "com.allume.stuffit-archive": the older identifier
extern const LazyType kGzipType;               // "org.gnu.gnu-zip-archive"
extern const LazyType kZipType;                // "public.zip-archive"
extern const LazyType kGzipTarType;            // "org.gnu.gnu-zip-tar-archive"

// The well-known types that the registry's refresh resets, in the order it resets them: all but
// kApplicationType, which keeps the type it resolved to.
const std::vector<LazyType>& WellKnownTypesResetAtRefresh();
