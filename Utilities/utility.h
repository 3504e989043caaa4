// The legacy engine's C string helpers: bounded copies of NUL-terminated byte strings, Pascal
// strings, case-insensitive comparisons, pattern search, numbers out of reply lines, address texts
// and the CRC-16 of the BinHex and MacBinary codecs. Plain functions with C-style arguments; none
// keeps state. Buffer sizes count bytes including the NUL and are at least 1.
#pragma once

#include <cstddef>
#include <string>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/UpwardCalls.h"

// Whether the bytes decode as UTF-8.
bool IsValidUTF8(const void* bytes, size_t length);

// Case-insensitive comparisons: ASCII letters are folded, bytes of 128 and above compare as signed
// 8-bit values. The result is the difference of the first differing pair of folded bytes, or 0.
int compare_nocase(const char* a, const char* b);
// The same over at most n bytes; texts that end together before n are equal.
int compare_nocase_n(const char* a, const char* b, size_t n);

// Negative, 0 or positive as a sorts before, with or after b (UTF-8 C strings). Case-sensitive: a
// plain byte comparison. Otherwise the Unicode collation: case, character width and composition do
// not count, diacritics and punctuation do, and digits compare as numbers ("file 9" before
// "file 10"). A failure (text that is not UTF-8, a collation error) is logged and gives 1.
int compare_names(const char* a, const char* b, Boolean caseSensitive);
// The Unicode collation of compare_names, digits as numbers; with caseSensitive, case and width
// count after everything else ("file9" < "File9" < "file10"). A failure is logged and gives 1.
int collate_names(const char* a, const char* b, bool caseSensitive);

// Copies source into a destination of size bytes (at least 1), always terminated. When the text
// is cut and the source is UTF-8, the copy never ends inside a character; other text (Mac OS
// Roman) is cut at the byte. Returns the length of the part of source that was not copied.
size_t copy_cstring(char* destination, const char* source, size_t size);
// Appends source to the C string in destination, a buffer of size bytes. Returns the length of the
// text already there plus the length of the part of source that did not fit; when that text
// already fills the buffer, nothing changes and the result is its length.
size_t append_cstring(char* destination, const char* source, size_t size);
// As copy_cstring, but copying also stops at a CR or LF, which is not copied. Returns the length
// of source from where copying stopped, so a line end and whatever follows it count.
size_t copy_cstring_line(char* destination, const char* source, size_t size);

// Pascal strings: a length byte, then that many bytes. Both may convert in place. A C string
// longer than 255 bytes is cut at 255.
void c_to_pstring(StringPtr destination, const char* source);
// destination holds at least 256 bytes.
void p_to_cstring(char* destination, ConstStringPtr source);
// Decimal digits without separators; "0" for zero.
void num_to_pstring(UInt64 number, StringPtr destination);

// The characters of text, or an empty C string when there is none. Valid while text is unchanged.
const char* optional_c_str(const boost::optional<std::string>& text);

// The index of the first match of the C string pattern in text[start, end), or -1; an empty
// pattern gives start. Without case sensitivity ASCII letters are folded. In whole-word mode a
// match must not touch an ASCII letter or digit on either side; the byte before start counts, the
// one at end does not. 0 <= start; text holds end bytes.
long search_text(const char* pattern, const char* text, long start, long end, bool caseSensitive,
                 bool wholeWord);
// search_text over the whole C string. A match that begins beyond index 32767 gives -1.
SInt16 search_cstring(const char* pattern, const char* text, bool caseSensitive, bool wholeWord);

// Copies what lies strictly between the first and the last double quote of line, else between the
// first and the last single quote, into destination (at least as many bytes as line). False, with
// destination unchanged, when neither quote occurs twice.
bool extract_quoted_text(const char* line, char* destination);

// The value of an ASCII hex digit (either case), or -1; bytes of 128 or more are never digits.
int hex_digit_value(char c);

// Reads the first decimal number at or after *index (0 when index is null) and leaves *index on
// the byte after it, or on the NUL; no digits give 0. Reading stops at index 32767, the last that
// the index can hold; a number beyond the 64-bit range gives the largest 64-bit value.
SInt64 get_number(const char* text, SInt16* index);
SInt64 get_long_number(const char* text, SInt16* index);

// The argument of the FTP PORT command, "h1,h2,h3,h4,p1,p2", into a destination of at least
// kPortArgumentSize bytes.
constexpr size_t kPortArgumentSize = 24;
void format_port_argument(char* destination, UInt32 address, UInt16 port);
// Dotted IPv4 text into a destination of at least kIPAddressTextSize bytes; returns its length.
constexpr size_t kIPAddressTextSize = 16;
int format_ip_address(UInt32 address, char* destination);
// The same as a string.
std::string ip_address_text(UInt32 address);

// The CRC-16 of XMODEM and BinHex 4.0 (polynomial 0x1021, not reflected, no final XOR), continued
// from crc, so a text may be given in pieces.
UInt16 calc_crc16(const void* bytes, size_t count, UInt16 crc);

// Replaces the C string in place by XorHighChars of it. Returns 0, or the status of the failure
// (logged) with the text unchanged.
OSStatus xor_high_chars_c(char* text);

// Whether either Option key is held.
bool option_key_down();

// Whether the text, decoded in encoding, parses as a remote item URL, by the installed parse
// (SetRemoteURLParser, UpwardCalls.h). A failure is logged and gives false.
bool is_parseable_url(const char* text, Utilities::TextEncoding encoding);
