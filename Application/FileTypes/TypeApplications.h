// Applications for types: the Launch Services layer of the type registry (the Open With and Edit
// With lists, the opening application and the editor, at kLevelLaunchServices), the generic lists
// of "public.data", and the list rules of the getters. Here Launch Services is GIO, asked by MIME
// type (Platform/LaunchServices.h): a type's extension gives the MIME type its name matches, a
// four-character code the MIME type of the identifier declaring it (Platform/TypeIdentifiers.h).
//
// The main bundle's information property list may hold two tables, "com.ostrel.Quarn.Excluded
// Applications" and "com.ostrel.Quarn.IncludedApplications": dictionaries with the keys
// "kLSRolesViewer" and "kLSRolesEditor", each from type identifier to an array of desktop-file ids.
// They are read at their first use after InstallTypeApplicationRules and kept until it runs again.
//
// The operations themselves are members of AbstractType::Registry (AbstractType.h). Main thread
// only, like the registry.
#pragma once

// The sample types whose applications make the generic lists of "public.data", ended by "".
extern const char* const kSampleTypeIdentifiers[];

// Installs the layer, the generic lists and the list rules into the registry
// (SetTypeApplicationRules). The program's start-up calls it once.
void InstallTypeApplicationRules();
