// The system's type declarations for the file-type registry: the platform's type identifiers
// (Platform/TypeIdentifiers.h: our identifier table and the shared-mime-info database) answering
// as the registry's SystemTypeSource.
#pragma once

// Installs the source (SetSystemTypeSource). The program's start-up calls it once, after the main
// bundle is known; a test installs it after its own bundle and XDG folders are in place.
void InstallSystemTypeDeclarations();
