// The four-character format commands of uploads ('fTXT', 'fBIN', 'fAUT' ...): the formats that a
// window's upload setting and the upload commands name.
#pragma once

#include "Platform/MacTypes.h"

// True for exactly 'fAPS', 'fAUT', 'fBIN', 'fGZP', 'fHQX', 'fMBN', 'fSTX', 'fTRG', 'fTXT' and 'fZIP'.
bool IsValidFormatCommand(OSType command);
