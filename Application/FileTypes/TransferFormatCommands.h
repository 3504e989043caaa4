// Transfer formats: the encoding in which a file travels. A transfer names it by a format code
// (menu tags, the two format fields of a command's flags, the preference, the decoder's finding, a
// saved download state); a window's upload setting names it by a four-character format command
// ('fTXT', 'fBIN', 'fAUT' ...). Several codes share a command: they are variants that only the
// download decoder tells apart (MacBinary I and II, the Macintosh-host stream) or that arrive only
// from a command's flags (untyped text), so a code turned into its command and back is the code
// that stands for that command.
#pragma once

#include "Application/FileTypes/AbstractType.h"
#include "Platform/MacTypes.h"

// The format codes. 0 is no format chosen yet (the download decoder before it has looked).
constexpr int TEXT_FORMAT = 1;          // text with line-end conversion ('fTXT')
constexpr int UNTYPED_TEXT_FORMAT = 2;  // text whose upload is named as data ('fTXT')
constexpr int MACBINARY_FORMAT = 3;     // MacBinary III ('fMBN')
constexpr int BINARY_FORMAT = 4;        // the raw data fork ('fBIN'): what anything unknown maps to
constexpr int BINHEX_FORMAT = 5;        // BinHex 4.0 ('fHQX')
constexpr int APPLESINGLE_FORMAT = 6;   // AppleSingle ('fAPS')
constexpr int MACHOST_FORMAT = 7;       // the Macintosh-host stream, downloads only ('fMBN')
constexpr int MACBINARY_I_FORMAT = 8;   // MacBinary without secondary header, downloads only ('fMBN')
constexpr int AUTOMATIC_FORMAT = 9;     // chosen per file when uploading ('fAUT')
constexpr int MACBINARY_II_FORMAT = 10; // MacBinary without the 'mBIN' signature ('fMBN')
constexpr int STUFFIT_X_FORMAT = 11;    // a StuffIt X archive, sent raw ('fSTX')
constexpr int GZIP_FORMAT = 12;         // a gzip archive, sent raw ('fGZP')
constexpr int ZIP_FORMAT = 13;          // a zip archive, sent raw ('fZIP')
constexpr int TAR_GZIP_FORMAT = 14;     // a gzipped tar archive, sent raw ('fTRG')

// The code lies in 1..14.
bool IsValidFormatCode(int code);
// True for exactly 'fAPS', 'fAUT', 'fBIN', 'fGZP', 'fHQX', 'fMBN', 'fSTX', 'fTRG', 'fTXT' and 'fZIP'.
bool IsValidFormatCommand(OSType command);

// The command of a format code 1..14 (the codes that share a command: 1 and 2 'fTXT'; 3, 7, 8 and
// 10 'fMBN'); any other code is noted in the transcript and gives 'fBIN'.
OSType FormatCodeToCommand(int code);
// The code that stands for a command: 'fTXT' 1, 'fMBN' 3, 'fBIN' 4 ...; anything that is not a
// format command is noted in the transcript and gives BINARY_FORMAT.
int CommandToFormatCode(OSType command);

// The file type of what a code sends: "public.text", the archive types, else "public.data" (also
// for the variants 2, 7, 8, 10 and for codes outside 1..14). AUTOMATIC_FORMAT has no type until it
// is resolved per file: asking fails the assertion "inFormatCode != AUTOMATIC_FORMAT".
AbstractType FormatCodeToAbstractType(int inFormatCode);
// The code whose type has exactly the type's identifier (conformance does not count: "public.html"
// is not text here); BINARY_FORMAT for any other type. Resolves nothing through the registry.
int AbstractTypeToFormatCode(const AbstractType& type);

// Always false: no code counts as an archive format, so the upload options and the upload encoder
// that ask never treat a file as an archive.
bool IsArchiveFormatCode(int code);
