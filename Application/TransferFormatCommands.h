// The four-character format commands of uploads ('fTXT', 'fBIN', 'fAUT' ...): the formats that a
// window's upload setting and the upload commands name.
#pragma once

#include "Platform/MacTypes.h"

// True for exactly 'fAPS', 'fAUT', 'fBIN', 'fGZP', 'fHQX', 'fMBN', 'fSTX', 'fTRG', 'fTXT' and 'fZIP'.
bool IsValidFormatCommand(OSType command);
// The command of a format code 1..14 (the codes that share a command: 1 and 2 'fTXT'; 3, 7, 8 and
// 10 'fMBN'); any other code is noted in the transcript and gives 'fBIN'.
OSType FormatCodeToCommand(int code);
