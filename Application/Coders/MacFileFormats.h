// What the encoders and decoders of the Macintosh file formats share: the BinHex 4.0 alphabet, its
// run-length marker and line length, the MacBinary header's size, the Finder flags that never
// travel with a file, and the date origin of AppleSingle version 2. (AppleSingle's layout and
// entry ids are those of the AppleDouble sidecars, Platform/AppleDouble.h.)
#pragma once

#include <cstddef>

#include "Platform/MacTypes.h"

// BinHex 4.0: six bits a character, in this order.
constexpr char kBinHexAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
static_assert(sizeof kBinHexAlphabet - 1 == 64, "six bits a character");
// 0x90 n repeats the byte before it n times in all; 0x90 0 is the byte 0x90 itself.
constexpr UInt8 kRunLengthMarker = 0x90;
// BinHex characters a full line holds, before its line end.
constexpr size_t kBinHexLineLength = 64;

// A MacBinary header.
constexpr size_t kMacBinaryHeaderSize = 128;

// On-desk (0x0001), has-been-initialised (0x0100) and 0x0200 belong to the Mac that wrote the
// file; they are cleared when a file is sent or received.
constexpr UInt16 kKeptFinderFlags = 0xFCFE;

// Seconds from 1904 to 2000, where AppleSingle version 2 dates count from.
constexpr SInt64 kSecondsFrom1904To2000 = 3029529600;
// An AppleSingle version 2 date that is not known.
constexpr UInt32 kAppleSingleUnknownDate = 0x80000000u;
