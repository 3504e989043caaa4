// The built-in entries of the user layer: the type settings of earlier versions, kept by the
// legacy preferences (Utilities/Preferences.h) and handed to ten types until the user stores an
// entry of their own for one of them in "Types v2".
//
// Each entry is extrinsic (settings only, origin kLevelUser): it never defines a type, it only
// gives user-level values to types that other layers define. A stored entry for the same
// identifier is read over it and replaces it whole, CanAutoDecode included.
//
// Main thread only, like the registry.
#pragma once

#include "Application/FileTypes/AbstractType.h"

// Adds or replaces the ten entries, in this order: "public.text", "public.image", "public.data",
// "com.apple.binhex-archive", "com.apple.macbinary-archive", "com.ostrel.machost",
// "com.ostrel.applesingle", "com.stuffit.archive.sitx", "com.stuffit.archive.sit",
// "com.allume.stuffit-archive". The legacy preferences are read through their getters, which load
// once: the legacy preferences file must be the current resource file at their first read.
// Every given setting has kLevelUser; the archive types can be decoded automatically and decode
// as their legacy flag says (the three StuffIt types share one flag); no entry names a transfer
// action, transfer mode or outgoing type, and "public.image" names no opening application.
void AddBuiltInUserTypes(AbstractType::TypeMap& layer);

// Makes AddBuiltInUserTypes the user layer's built-in entries (SetDefaultUserTypes, TypeStore.h),
// which the layer's loader adds before it reads the stored table.
void InstallBuiltInUserTypes();
