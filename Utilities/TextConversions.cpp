#include "Utilities/TextConversions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/TextConversion.h"
#include "Platform/UTF8.h"
#include "Utilities/Preferences.h"
#include "Utilities/utility.h"

using Utilities::ConvertTextEncoding;
using Utilities::TextEncoding;
using Utilities::TextEncodingList;

namespace {

TextEncoding Preferred() {
    return TextEncoding(PreferredEncoding.Get());
}

const TextEncodingList& UTF8Only() {
    static const TextEncodingList list(Utilities::encodingUTF8);
    return list;
}

const TextEncodingList& BytesKept() {
    static const TextEncodingList list(Utilities::encodingUnknown);
    return list;
}

// The status of a file-system name that is not UTF-8.
const OSStatus kNameNotUTF8 = -8757;

} // namespace

std::string TranscodeToPreferredEncoding(const std::string& utf8) {
    return ConvertTextEncoding(utf8, UTF8Only(), Preferred());
}

std::string TranscodeFromPreferredEncoding(const std::string& bytes) {
    return ConvertTextEncoding(bytes, TextEncodingList(Preferred(), Utilities::encodingMacRoman),
                               Utilities::encodingUTF8);
}

std::string TranscodeFromPreferredEncodingOnly(const std::string& bytes) {
    return ConvertTextEncoding(bytes, TextEncodingList(Preferred()), Utilities::encodingUTF8);
}

std::string TranscodeFromEncoding(const std::string& bytes, TextEncoding encoding) {
    return ConvertTextEncoding(bytes, TextEncodingList(encoding, Utilities::encodingMacRoman),
                               Utilities::encodingUTF8);
}

std::string TranscodeFromEncodingOnly(const std::string& bytes, TextEncoding encoding) {
    return ConvertTextEncoding(bytes, TextEncodingList(encoding), Utilities::encodingUTF8);
}

std::string TranscodeFromDefaultEncodings(const std::string& bytes) {
    return ConvertTextEncoding(bytes, Utilities::defaultEncodingList, Utilities::encodingUTF8);
}

std::string TranscodeFromMacRoman(const std::string& bytes) {
    return ConvertTextEncoding(bytes, TextEncodingList(Utilities::encodingMacRoman), Utilities::encodingUTF8);
}

std::string TranscodeUTF8ToUTF16(const std::string& utf8) {
    return ConvertTextEncoding(utf8, UTF8Only(), Utilities::encodingUTF16);
}

Utilities::CFStringRef CFStringFromUTF8(const std::string& utf8) {
    return ConvertTextEncoding<Utilities::CFStringRef>(utf8, UTF8Only(), Utilities::encodingUTF8);
}

std::string UTF8FromCFString(const Utilities::CFStringRef& string) {
    return ConvertTextEncoding(string, Utilities::encodingUTF8);
}

std::string StringFromPascalString(ConstStringPtr pascalString) {
    return ConvertTextEncoding(pascalString, BytesKept(), Utilities::encodingUTF8);
}

std::string UTF8FromPascalString(ConstStringPtr pascalString) {
    return ConvertTextEncoding(pascalString, Utilities::defaultEncodingList, Utilities::encodingUTF8);
}

StringPtr PascalStringFromString(const std::string& bytes, StringPtr buffer, size_t capacity) {
    return ConvertTextEncoding(bytes, BytesKept(), buffer, capacity, Utilities::encodingFallback);
}

StringPtr PascalStringFromMacRomanToUTF8(StringPtr buffer, size_t capacity) {
    return ConvertTextEncoding(buffer, TextEncodingList(Utilities::encodingMacRoman), buffer, capacity,
                               Utilities::encodingUTF8);
}

StringPtr PascalStringFromUTF8ToMacRoman(StringPtr buffer, size_t capacity) {
    return ConvertTextEncoding(buffer, UTF8Only(), buffer, capacity, Utilities::encodingMacRoman);
}

StringPtr PascalStringFromEncodingToUTF8(StringPtr buffer, TextEncoding encoding, size_t capacity) {
    return ConvertTextEncoding(buffer, TextEncodingList(encoding), buffer, capacity, Utilities::encodingUTF8);
}

std::string TranscodeToPreferredEncodingLossy(const std::string& utf8) {
    Utilities::CFStringRef string = CFStringFromUTF8(utf8);
    const CFStringEncoding preferred = PreferredEncoding.Get();
    const CFIndex length = CFStringGetLength(string.get());
    std::vector<UInt8> buffer(size_t(CFStringGetMaximumSizeForEncoding(length, preferred)));
    CFIndex used = 0;
    CFStringGetBytes(string.get(), CFRange{0, length}, preferred, '_', false, buffer.data(),
                     CFIndex(buffer.size()), &used);
    auto end = std::find(buffer.begin(), buffer.begin() + used, UInt8(0));
    return std::string(buffer.begin(), end);
}

bool IsASCII(const void* bytes, size_t length) {
    return Platform::ASCIIPrefixLength(bytes, length) == length;
}

std::string HFSNameToString(const UniChar* units, size_t count, TextEncoding target) {
    return ConvertTextEncoding(units, count, target);
}

void HFSNameToUTF8CString(size_t count, const UniChar* units, char* destination) {
    std::string name = HFSNameToString(units, count, Utilities::encodingUTF8);
    // Decomposition can make a name longer than the 3 bytes a unit the caller has room for; a
    // shortened name would name another item.
    if (name.size() > 3 * count)
        ThrowOSError(OSError(errFSNameTooLong));
    std::memcpy(destination, name.c_str(), name.size() + 1);
}

OSStatus UTF8ToHFSName(const char* utf8, UInt16* length, UniChar* units) {
    *length = 0;
    const std::string text(utf8);
    if (!IsValidUTF8(text.data(), text.size()))
        return kNameNotUTF8;
    std::string bytes = TranscodeUTF8ToUTF16(text);
    size_t count = bytes.size() / sizeof(UniChar);
    // A longer name is refused rather than cut: the cut name would be another item's.
    if (count > 255)
        return errFSNameTooLong;
    std::memcpy(units, bytes.data(), bytes.size());
    *length = UInt16(count);
    return noErr;
}

OSType OSTypeFromString(const std::string& text) {
    Str255 buffer = {};
    PascalStringFromString(text, buffer, sizeof buffer);
    PascalStringFromUTF8ToMacRoman(buffer, sizeof buffer);
    // Only the converted bytes count: in-place conversion leaves the old ones after them.
    OSType code = 0;
    for (size_t i = 1; i <= 4; ++i)
        code = (code << 8) | (i <= buffer[0] ? buffer[i] : 0);
    return code;
}

std::string StringFromOSType(OSType code) {
    if (code == 0x3F3F3F3F) // '????'
        return std::string(4, '\0');
    unsigned char buffer[16] = {4, UInt8(code >> 24), UInt8(code >> 16), UInt8(code >> 8), UInt8(code)};
    PascalStringFromMacRomanToUTF8(buffer, sizeof buffer);
    return StringFromPascalString(buffer);
}

bool OST_isEmptyString(CFStringRef string) {
    return string && CFStringGetLength(string) == 0;
}

bool OST_isNotEmptyString(CFStringRef string) {
    return string && CFStringGetLength(string) != 0;
}

bool OST_isWhitespaceString(CFStringRef string) {
    if (!string)
        return false;
    const std::string& text = CFStringGetUTF8(string);
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        Platform::UTF8Character c = Platform::NextUTF8Character(bytes + i, text.size() - i);
        if (!Platform::IsUnicodeWhiteSpace(c.codePoint))
            return false;
        i += c.length;
    }
    return true;
}

bool OST_isNotWhitespaceString(CFStringRef string) {
    return string && !OST_isWhitespaceString(string);
}

void RecordPropertyChange(OSType, Boolean) {}
void RecordPropertyChange(OSType, short) {}
void RecordPropertyChange(OSType, UInt16) {}
void RecordPropertyChange(OSType, int) {}
void RecordPropertyChange(OSType, const UInt32*) {}
void RecordPropertyChange(OSType, const char*) {}
void RecordPropertyChange(OSType, const FSRef*) {}
void RecordPropertyChange(OSType, TextEncoding) {}
void RecordAction(int, const char*) {}
void RecordCommand(int, const char*) {}
void RecordConnection(const TransferWindow*) {}
void RecordRefresh() {}

OSErr ResolveObjectSpecifier(const AEDesc*, AEDesc*) {
    return paramErr;
}

OSErr SuspendCurrentAppleEvent() {
    return paramErr;
}
