// What listing entries and remote items need of the file-type registry until it is built: the
// kind text and the icon of a remote name, from the shared-mime-info database by the name alone
// (no file is read). A trailing VMS version (";" and digits) is not part of the type.
#pragma once

#include <string>

#include "Platform/MacTypes.h"
#include "Utilities/Icon.h"

// The name with a trailing ";" and digits (a VMS version) removed.
std::string NameWithoutVersion(const std::string& name);

// The kind text of the name's type (a folder's kind when folder is set); empty when the type has
// no description.
std::string KindTextForFileName(const std::string& utf8Name, bool folder);
// The kind text of aliases and symbolic links.
std::string AliasKindText();

// The token, in ListingKindsStringTable, of KindTextForFileName; 0 when there is none.
SInt32 KindTokenForFileName(const std::string& utf8Name, bool folder);
// The token of AliasKindText.
SInt32 AliasKindToken();

// The icon of the name's type, or of a folder of that name.
Utilities::Icon IconForFileName(const std::string& utf8Name, bool folder);
// The system's alias badge, drawn over the icon of an alias; made once.
const Utilities::Icon& AliasBadgeIcon();
