// The text decoder of the Downloader (Downloader::text_dnld and its helpers, in TextDecoder.cpp):
// a text download is written with its line ends converted to the preference NewLineStyle (CR,
// LF or CR LF; read at every block), and, unless BinHex is not looked for, searched line by line
// for BinHex 4.0. Every run of BinHex lines is decoded into a file of its own (the Downloader's
// secondary output) with its name, type, creator, Finder flags and both forks, its three CRCs
// checked; the text around it goes to the primary output, or nowhere when BinHex was expected.
//
// A BinHex line outside BinHex is one that begins with ":" and is exactly one full line long
// (64 characters and the line end). A whole BinHex file that fits on one shorter line (a small
// file) counts too when its header decodes with a matching CRC, so that it is not taken as text.
//
// What stays between blocks (and so in a saved state): in the text buffer, the last line while
// it may still become a BinHex line, and a CR that ended the block, which may be the first half
// of a CR LF; the BinHex bit accumulator, character phase, run-length state, decoder state, CRC
// and fork counts; in the BinHex buffer, decoded bytes not yet parsed.
//
// Statuses: kBinHexCRCErr for a CRC that does not match (with a transcript line of the computed
// and the stored value) or a BinHex file that begins while another is being decoded; memFullErr;
// File Manager statuses unchanged. Main thread only.
#pragma once

#include "Application/Coders/Downloader.h"
#include "Platform/MacTypes.h"

// The length of one full BinHex line with its line end in a line-end style: 64 characters and
// the line end (66 for CR LF, 65 otherwise).
long BinHexLineLength(short lineEndStyle);

// Whether the line (length bytes, its line end included) is a line of BinHex: outside BinHex it
// must begin with ":" and be exactly lineLength long; every byte a BinHex digit, except a ":" at
// the start, a line end as the last byte or from position 64 on, and a closing ":" after which
// only CR, LF, space and "." may follow. Without a closing ":" it must be lineLength long.
bool is_binhex_line(const UInt8* line, long length, bool withinBinHex, long lineLength);

// Whether the line is a whole BinHex file on one line: ":", digits, ":" (then only CR, LF, space
// or "."), whose decoded bytes hold a header with a matching CRC and both forks with their CRCs.
bool is_one_line_binhex(const UInt8* line, long length);

// Undoes BinHex's run-length encoding of input into sink, the state carried between calls (so a
// run split between two calls decodes right). noErr or the sink's status.
OSErr rle90_decode(RLEState* state, const UInt8* input, long length, Outlet* sink);
