// Named one-purpose conversions over Utilities/TextEncoding.h, each a fixed choice of source list
// and target encoding; "preferred" is the preference PreferredEncoding, read at each call. Unless
// said otherwise they throw Utilities::TextEncodingError (-21019 when the target is the preferred
// encoding, else -21020) and leave a Pascal buffer untouched on failure.
//
// Also: quick UTF-8 and ASCII tests (IsValidUTF8 is the one of Utilities/utility.h), emptiness
// tests on platform strings, and the hooks that other subsystems call at user actions, which do
// nothing.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/CoreFoundation.h"
#include "Platform/MacTypes.h"
#include "Utilities/CFHolders.h"
#include "Utilities/TextEncoding.h"

struct AEDesc;
struct FSRef;
struct TransferWindow;

// UTF-8 to the preferred encoding.
std::string TranscodeToPreferredEncoding(const std::string& utf8);
// To UTF-8 from the preferred encoding, else from Mac OS Roman (which decodes any bytes).
std::string TranscodeFromPreferredEncoding(const std::string& bytes);
std::string TranscodeFromPreferredEncodingOnly(const std::string& bytes);
// To UTF-8 from the encoding, else from Mac OS Roman.
std::string TranscodeFromEncoding(const std::string& bytes, Utilities::TextEncoding encoding);
std::string TranscodeFromEncodingOnly(const std::string& bytes, Utilities::TextEncoding encoding);
// To UTF-8 from Utilities::defaultEncodingList.
std::string TranscodeFromDefaultEncodings(const std::string& bytes);
std::string TranscodeFromMacRoman(const std::string& bytes);
// UTF-8 to the bytes of UTF-16 units in host order, without a byte-order mark.
std::string TranscodeUTF8ToUTF16(const std::string& utf8);
// The canonical string of UTF-8 text.
Utilities::CFStringRef CFStringFromUTF8(const std::string& utf8);
std::string UTF8FromCFString(const Utilities::CFStringRef& string);
// The bytes of a Pascal string as they are.
std::string StringFromPascalString(ConstStringPtr pascalString);
// A Pascal string from Utilities::defaultEncodingList to UTF-8.
std::string UTF8FromPascalString(ConstStringPtr pascalString);
// Pascal buffers of capacity bytes, the length byte included; the last three convert in place.
StringPtr PascalStringFromString(const std::string& bytes, StringPtr buffer, size_t capacity);
StringPtr PascalStringFromMacRomanToUTF8(StringPtr buffer, size_t capacity);
StringPtr PascalStringFromUTF8ToMacRoman(StringPtr buffer, size_t capacity);
StringPtr PascalStringFromEncodingToUTF8(StringPtr buffer, Utilities::TextEncoding encoding, size_t capacity);

// UTF-8 to the preferred encoding with "_" for each character it cannot hold; the name of an
// upload on the server. Text that is not UTF-8 throws; the result ends before a NUL character.
std::string TranscodeToPreferredEncodingLossy(const std::string& utf8);

// True when no byte has its high bit set (so for no bytes).
bool IsASCII(const void* bytes, size_t length);

// A file-system name (UTF-16 units) in the target encoding.
std::string HFSNameToString(const UniChar* units, size_t count, Utilities::TextEncoding target);
// The name as a UTF-8 C string in destination, which holds at least 3 * count + 1 bytes. No more
// than that is written: a name that normalization made longer throws OSError -1410.
void HFSNameToUTF8CString(size_t count, const UniChar* units, char* destination);
// The file system's 255-unit form of a UTF-8 name: the UTF-16 units, at most 255, and their count.
// Returns 0, -8757 when the text is not UTF-8, or -1410 when it needs more than 255 units (length
// 0 for both failures).
OSStatus UTF8ToHFSName(const char* utf8, UInt16* length, UniChar* units);

// The four-character code of the first four bytes of the text in Mac OS Roman (zero bytes when
// shorter), most significant first.
OSType OSTypeFromString(const std::string& text);
// The four bytes of the code read as Mac OS Roman, in UTF-8; '????' gives four NUL bytes.
std::string StringFromOSType(OSType code);

// Emptiness tests of a platform string. A null string gives false to each, as a message to nil
// does; white space is the Unicode White_Space property, so the empty string is white space.
bool OST_isEmptyString(CFStringRef string);
bool OST_isNotEmptyString(CFStringRef string);
bool OST_isWhitespaceString(CFStringRef string);
bool OST_isNotWhitespaceString(CFStringRef string);

// The hooks: called at user actions, they do nothing. The two with a result return -50.
void RecordPropertyChange(OSType property, Boolean value);
void RecordPropertyChange(OSType property, short value);
void RecordPropertyChange(OSType property, UInt16 value);
void RecordPropertyChange(OSType property, int value);
void RecordPropertyChange(OSType property, const UInt32* value);
void RecordPropertyChange(OSType property, const char* value);
void RecordPropertyChange(OSType property, const FSRef* value);
void RecordPropertyChange(OSType property, Utilities::TextEncoding value);
// An action code and its operand text (may be null).
void RecordAction(int action, const char* operand);
// The command number of do_command and its operand text (may be null).
void RecordCommand(int command, const char* operand);
void RecordConnection(const TransferWindow* window);
void RecordRefresh();
OSErr ResolveObjectSpecifier(const AEDesc* specifier, AEDesc* result);
OSErr SuspendCurrentAppleEvent();
