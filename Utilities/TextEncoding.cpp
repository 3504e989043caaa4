/*
 * Converts text between encodings by way of one middle form, a normalized platform string. Source
 * bytes are decoded with the first encoding in a list that accepts them, normalized to the
 * preferred form, then written in the target encoding completely or not at all. The TryTranscode
 * functions report failure as an empty optional or a null pointer; the ConvertTextEncoding
 * functions wrap them and throw TextEncodingError instead. A source list holding just
 * encodingUnknown is special: it replaces both source and target with encodingFallback, so source
 * and target must be resolved by the same rule.
 */
#include "Utilities/TextEncoding.h"

#include <climits>
#include <cstring>

#include "Utilities/Preferences.h"

namespace U = Utilities;

namespace Utilities {

// A marker, not a real encoding: it has meaning only as the sole entry of a source list, and the
// conversions assert that it is not the target.
const TextEncoding encodingUnknown(0xFFFF);
const TextEncoding encodingMacRoman(kCFStringEncodingMacRoman);
const TextEncoding encodingASCII(kCFStringEncodingASCII);
const TextEncoding encodingUTF8(kCFStringEncodingUTF8);
const TextEncoding encodingUTF16(kCFStringEncodingUnicode);
const TextEncoding encodingFallback(kCFStringEncodingMacRoman);
// Must stay below the encodings it is built from, since objects in one file are initialized in
// order of definition.
const TextEncodingList defaultEncodingList(encodingUTF8, encodingMacRoman);

TextEncodingList::TextEncodingList(TextEncoding first) {
    Add(first);
}

TextEncodingList::TextEncodingList(TextEncoding first, TextEncoding second) {
    Add(first);
    Add(second);
}

TextEncodingList::TextEncodingList(TextEncoding first, TextEncoding second, TextEncoding third) {
    Add(first);
    Add(second);
    Add(third);
}

// Keeps the order of first insertion and drops repeats. A list of Mac Roman with Mac Roman as its
// second choice thus has one entry, and no failed decoding is tried twice.
void TextEncodingList::Add(TextEncoding encoding) {
    for (const TextEncoding& present : mEncodings)
        if (present == encoding)
            return;
    mEncodings.push_back(encoding);
}

// The size test comes first because front() needs a non-empty list; an empty list gives false.
bool TextEncodingList::IsOnly(TextEncoding encoding) const {
    return mEncodings.size() == 1 && mEncodings.front() == encoding;
}

namespace {

// The preference is read when the error is made, so a UTF-8 target gives -21019 while UTF-8 is the
// preferred encoding and -21020 otherwise.
int TextEncodingErrorNumber(TextEncoding target) {
    return target == TextEncoding(PreferredEncoding.Get()) ? -21019 : -21020;
}

// The list actually tried: {encodingUnknown} stands for {encodingFallback}.
const TextEncodingList& EffectiveSource(const TextEncodingList& source) {
    // Static because a reference to it is returned. In the other case the result refers to the
    // caller's list and lives no longer than that.
    static const TextEncodingList fallback(encodingFallback);
    return source.IsOnly(encodingUnknown) ? fallback : source;
}

// The first byte is the length, so NUL bytes in the text are kept.
std::string PascalBytes(ConstStringPtr pascalString) {
    return std::string(reinterpret_cast<const char*>(pascalString + 1), pascalString[0]);
}

// Lets callers dereference the result at once: an empty one never gets past here.
boost::optional<std::string> ValueOrThrow(const boost::optional<std::string>& result,
                                          const TextEncodingList& source, TextEncoding target) {
    if (!result)
        ThrowOSError(TextEncodingError(source, target));
    return result;
}

StringPtr ValueOrThrow(StringPtr result, const TextEncodingList& source, TextEncoding target) {
    if (!result)
        ThrowOSError(TextEncodingError(source, target));
    return result;
}

} // namespace

// The source list does not affect the error; only the target chooses its number.
TextEncodingError::TextEncodingError(const TextEncodingList&, TextEncoding target)
    : OSError(TextEncodingErrorNumber(target)) {}

TextEncodingError::~TextEncodingError() = default;

namespace Detail {

// Order decides the reading: with defaultEncodingList the lone byte 0x8E is not valid UTF-8, so it
// is read as Mac Roman "é". Null when no encoding accepts the bytes or the list is empty.
CFStringRef ToCanonicalForm(const void* bytes, size_t length, const TextEncodingList& source) {
    // CFIndex is signed, so a larger length could not be passed on.
    if (length > size_t(LONG_MAX))
        return CFStringRef();
    for (const TextEncoding& encoding : EffectiveSource(source)) {
        CFStringRef string = AdoptCFString(
            CFStringCreateWithBytes(static_cast<const UInt8*>(bytes), CFIndex(length), encoding.Get()));
        if (string)
            return Canonicalize(string);
    }
    return CFStringRef();
}

CFStringRef ToCanonicalForm(const std::string& bytes, const TextEncodingList& source) {
    return ToCanonicalForm(bytes.data(), bytes.size(), source);
}

CFStringRef ToCanonicalForm(ConstStringPtr pascalString, const TextEncodingList& source) {
    return ToCanonicalForm(pascalString + 1, pascalString[0], source);
}

CFStringRef ToCanonicalForm(const UniChar* units, size_t count) {
    if (count > size_t(LONG_MAX))
        return CFStringRef();
    return Canonicalize(AdoptCFString(CFStringCreateWithCharacters(nullptr, units, CFIndex(count))));
}

CFStringRef Canonicalize(const CFStringRef& string) {
    if (!string)
        return CFStringRef();
    // The false adopts the reference the Create call already gave; adding another would leak the
    // copy. Normalizing works in place, hence a mutable copy that leaves the caller's string
    // alone.
    boost::intrusive_ptr<__CFString> normalized(CFStringCreateMutableCopy(nullptr, 0, string.get()), false);
    // The form affects lengths: "é" takes 2 bytes of UTF-8 when composed and 3 when decomposed.
    CFStringNormalize(normalized.get(), CFStringNormalizationForm(PreferredNormalizationForm.Get()));
    return AdoptCFString(CFStringCreateCopy(nullptr, normalized.get()));
}

StringConversionTraits<std::string>::OptionalType TryConvertFromCanonicalForm(const CFStringRef& string,
                                                                              TextEncoding inTargetEncoding) {
    QUARN_ASSERT(inTargetEncoding != U::encodingUnknown);
    // Measure first: a string that does not convert completely does not convert at all.
    const CFIndex length = CFStringGetLength(string.get());
    // With a loss byte of 0, CFStringGetBytes stops at the first character the target lacks and
    // returns the units converted. "a中" to Mac Roman gives 1 of 2, hence no result.
    CFIndex size = 0;
    if (CFStringGetBytes(string.get(), CFRange{0, length}, inTargetEncoding.Get(), 0, false, nullptr, 0,
                         &size) < length)
        return boost::none;
    std::string bytes(size_t(size), '\0');
    CFStringGetBytes(string.get(), CFRange{0, length}, inTargetEncoding.Get(), 0, false,
                     reinterpret_cast<UInt8*>(&bytes[0]), size, &size);
    bytes.resize(size_t(size));
    return bytes;
}

// Every check comes before the first write, so a null result leaves the buffer as it was. A
// capacity of 16 takes at most 15 bytes of text; zero is tested before the subtraction, which
// would wrap round. No NUL is added.
StringPtr TryConvertFromCanonicalForm(const CFStringRef& string, StringPtr buffer, size_t capacity,
                                      TextEncoding inTargetEncoding) {
    boost::optional<std::string> bytes = TryConvertFromCanonicalForm(string, inTargetEncoding);
    // The length byte holds at most 255, whatever the capacity.
    if (!bytes || capacity == 0 || bytes->size() > capacity - 1 || bytes->size() > 255)
        return nullptr;
    buffer[0] = static_cast<unsigned char>(bytes->size());
    std::memcpy(buffer + 1, bytes->data(), bytes->size());
    return buffer;
}

// Writing in the encoding used for reading is how StringFromPascalString gets back the byte 0x8E
// itself, although it names UTF-8 as target.
TextEncoding EffectiveTarget(const TextEncodingList& source, TextEncoding target) {
    return source.IsOnly(encodingUnknown) ? encodingFallback : target;
}

// A shortcut past the platform string for pure ASCII, which normalization does not change. No
// result means only that the shortcut does not apply, not that the text cannot be converted.
boost::optional<std::string> TryTranscodeASCII(const std::string& bytes, const TextEncodingList& source,
                                               TextEncoding target) {
    // The encodings that read and write each byte below 0x80 as that character.
    const auto keepsASCII = [](TextEncoding encoding) {
        return encoding == encodingUTF8 || encoding == encodingASCII || encoding == encodingMacRoman;
    };
    const TextEncodingList& tried = EffectiveSource(source);
    // Looking at the first encoding is enough, as it would accept any ASCII text and later ones
    // would not be reached.
    if (tried.empty() || !keepsASCII(*tried.begin()))
        return boost::none;
    const TextEncoding effective = EffectiveTarget(source, target);
    const bool units = effective == encodingUTF16;
    if (!units && !keepsASCII(effective))
        return boost::none;
    // The cast matters where char is signed: 0x8E would be negative there and pass as ASCII.
    for (const char byte : bytes)
        if (static_cast<unsigned char>(byte) >= 0x80)
            return boost::none;
    if (!units)
        return bytes;
    // One unit for each byte, so "Ab" becomes 4 bytes in host order.
    const std::u16string wide(bytes.begin(), bytes.end());
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
}

} // namespace Detail

boost::optional<std::string> TryTranscode(ConstStringPtr pascalString, const TextEncodingList& source,
                                          TextEncoding target) {
    return TryTranscode(PascalBytes(pascalString), source, target);
}

// The string may come from anywhere, so it is normalized here as decoded bytes are.
boost::optional<std::string> TryTranscode(const CFStringRef& string, TextEncoding inTargetEncoding) {
    QUARN_ASSERT(inTargetEncoding != Utilities::encodingUnknown);
    return Detail::StringConversionTraits<std::string>::FromCanonicalForm(Detail::Canonicalize(string),
                                                                          inTargetEncoding);
}

boost::optional<std::string> TryTranscode(const UniChar* units, size_t count, TextEncoding inTargetEncoding) {
    QUARN_ASSERT(inTargetEncoding != Utilities::encodingUnknown);
    return Detail::StringConversionTraits<std::string>::FromCanonicalForm(
        Detail::ToCanonicalForm(units, count), inTargetEncoding);
}

StringPtr TryTranscode(ConstStringPtr pascalString, const TextEncodingList& source, StringPtr buffer,
                       size_t capacity, TextEncoding target) {
    // The source is copied out first, so the buffer may be the source.
    return TryTranscode(PascalBytes(pascalString), source, buffer, capacity, target);
}

StringPtr TryTranscode(const std::string& bytes, const TextEncodingList& source, StringPtr buffer,
                       size_t capacity, TextEncoding inTargetEncoding) {
    // A real target is required even when the source is {encodingUnknown} and the target will be
    // replaced.
    QUARN_ASSERT(inTargetEncoding != Utilities::encodingUnknown);
    CFStringRef canonical = Detail::ToCanonicalForm(bytes, source);
    if (!canonical)
        return nullptr;
    return Detail::TryConvertFromCanonicalForm(canonical, buffer, capacity,
                                               Detail::EffectiveTarget(source, inTargetEncoding));
}

std::string ConvertTextEncoding(ConstStringPtr pascalString, const TextEncodingList& source,
                                TextEncoding target) {
    return *ValueOrThrow(TryTranscode(pascalString, source, target), source, target);
}

std::string ConvertTextEncoding(const CFStringRef& string, TextEncoding target) {
    // There is no source list to report, and the error needs none.
    return *ValueOrThrow(TryTranscode(string, target), TextEncodingList(), target);
}

std::string ConvertTextEncoding(const UniChar* units, size_t count, TextEncoding target) {
    return *ValueOrThrow(TryTranscode(units, count, target), TextEncodingList(), target);
}

StringPtr ConvertTextEncoding(ConstStringPtr pascalString, const TextEncodingList& source, StringPtr buffer,
                              size_t capacity, TextEncoding target) {
    return ValueOrThrow(TryTranscode(pascalString, source, buffer, capacity, target), source, target);
}

StringPtr ConvertTextEncoding(const std::string& bytes, const TextEncodingList& source, StringPtr buffer,
                              size_t capacity, TextEncoding target) {
    return ValueOrThrow(TryTranscode(bytes, source, buffer, capacity, target), source, target);
}

// Does the full decoding and normalization and discards the string, so it costs about as much as
// the first half of a conversion.
bool CanDecode(const void* bytes, size_t length, const TextEncodingList& source) {
    return bool(Detail::ToCanonicalForm(bytes, length, source));
}

bool CanDecode(const std::string& bytes, const TextEncodingList& source) {
    return CanDecode(bytes.data(), bytes.size(), source);
}

TextEncodingList DecodableEncodings(const std::string& bytes, const TextEncodingList& source) {
    TextEncodingList decodable;
    // Each encoding is tried in a list of its own; in a shared list an early success would hide
    // whether the others work.
    for (const TextEncoding& encoding : source)
        if (CanDecode(bytes, TextEncodingList(encoding)))
            decodable.Add(encoding);
    return decodable;
}

} // namespace Utilities

namespace {

// The encodings a user may choose, in the order the preferences offer them.
const CFStringEncoding kSupportedEncodings[] = {
    0x0000, 0x0500, 0x8000100, 0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207, 0x0208,
    0x0209, 0x020A, 0x020B,    0x020D, 0x020E, 0x020F, 0x0820, 0x0920, 0x0A01, 0x0A02, 0x0A03,
    0x0930, 0x0A05, 0x0632,    0x0840, 0x0628, 0x0A06, 0x0423, 0x0003, 0x0422, 0x0506, 0x0505,
    0x0503, 0x0502, 0x0007,    0x041D, 0x0501, 0x001D, 0x0508, 0x0504, 0x0507, 0x0A08,
};
// Adding or removing a table entry means changing this count too.
static_assert(sizeof(kSupportedEncodings) / sizeof(kSupportedEncodings[0]) == 43, "the supported encodings");

} // namespace

// Needs both platform support and a place in the table: UTF-16 serves as a conversion target but
// is not listed, so it gives false.
bool IsSupportedTextEncoding(unsigned int encoding) {
    if (!CFStringIsEncodingAvailable(encoding))
        return false;
    for (CFStringEncoding supported : kSupportedEncodings)
        if (supported == encoding)
            return true;
    return false;
}
