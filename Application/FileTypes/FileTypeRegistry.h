// The file-type registry's start-up: everything the registry asks of the system and of the stores,
// installed in one call. The program's start-up calls it once, after the main bundle and the
// preferences are known and before the first look-up of a type.
#pragma once

// Installs, in this order: the system's type declarations (the platform's type identifiers), the
// applications for types (GIO), the built-in entries of the user layer, the stores of the
// application's domain and bundle (the user and shipped layers, the alias table, the save of a
// setter), and the InternetConfig layer; then reloads the registry, so that types made before come
// afresh from the installed sources.
void InstallFileTypeRegistry();
