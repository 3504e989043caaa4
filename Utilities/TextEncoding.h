// The single road between bytes in some text encoding (servers, legacy files, resources) and
// Unicode text. Bytes are decoded with an ordered list of candidate encodings into the canonical
// form, a platform string normalized to the form of the preference PreferredNormalizationForm, and
// encoded from it without any substitution: a character the target cannot hold fails the whole
// conversion. The "try" calls report failure as an empty result; ConvertTextEncoding throws
// Utilities::TextEncodingError. Both preferences are read at each call.
//
// Pascal strings are a length byte followed by the bytes; a Pascal target has a capacity in bytes
// that includes the length byte. It may be the source buffer too (conversion in place), and it is
// left untouched when the conversion fails.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/CoreFoundation.h"
#include "Platform/MacTypes.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Exceptions64.h"

namespace Utilities {

// One string-encoding number of the platform.
class TextEncoding {
public:
    constexpr explicit TextEncoding(CFStringEncoding encoding) : mEncoding(encoding) {}
    constexpr CFStringEncoding Get() const { return mEncoding; }
    constexpr bool operator==(const TextEncoding& other) const { return mEncoding == other.mEncoding; }
    constexpr bool operator!=(const TextEncoding& other) const { return mEncoding != other.mEncoding; }

private:
    CFStringEncoding mEncoding;
};

class TextEncodingList;

extern const TextEncoding encodingUnknown;  // 0xFFFF: none given; never a target
extern const TextEncoding encodingMacRoman; // 0
extern const TextEncoding encodingASCII;    // 0x0600
extern const TextEncoding encodingUTF8;     // 0x08000100
extern const TextEncoding encodingUTF16;    // 0x0100: host order, no byte-order mark
// What a list holding only encodingUnknown stands for, on both sides of a conversion: Mac OS
// Roman, which decodes every byte, so the bytes pass unchanged.
extern const TextEncoding encodingFallback;
// {UTF-8, Mac OS Roman}: the usual decoding candidates.
extern const TextEncodingList defaultEncodingList;

// Candidate encodings in the order they are tried, without repeats.
class TextEncodingList {
public:
    typedef std::vector<TextEncoding>::const_iterator const_iterator;

    TextEncodingList() = default;
    explicit TextEncodingList(TextEncoding first);
    TextEncodingList(TextEncoding first, TextEncoding second);
    TextEncodingList(TextEncoding first, TextEncoding second, TextEncoding third);

    // Appends the encoding unless the list holds it already.
    void Add(TextEncoding encoding);
    // Whether the list is exactly {encoding}.
    bool IsOnly(TextEncoding encoding) const;

    const_iterator begin() const { return mEncodings.begin(); }
    const_iterator end() const { return mEncodings.end(); }
    size_t size() const { return mEncodings.size(); }
    bool empty() const { return mEncodings.empty(); }
    bool operator==(const TextEncodingList& other) const { return mEncodings == other.mEncodings; }

private:
    std::vector<TextEncoding> mEncodings;
};

// A failed conversion: -21019 when the target is the preferred encoding (the preference
// PreferredEncoding), else -21020. The source list is not kept.
class TextEncodingError : public OSError {
public:
    TextEncodingError(const TextEncodingList& source, TextEncoding target);
    ~TextEncodingError() override;
};

namespace Detail {

// Decoding into the canonical form; an empty holder when no encoding of the list accepts the bytes
// (or the list is empty).
CFStringRef ToCanonicalForm(const void* bytes, size_t length, const TextEncodingList& source);
CFStringRef ToCanonicalForm(const std::string& bytes, const TextEncodingList& source);
CFStringRef ToCanonicalForm(ConstStringPtr pascalString, const TextEncodingList& source);
// Empty when the units hold an unpaired surrogate.
CFStringRef ToCanonicalForm(const UniChar* units, size_t count);
// The canonical copy of a string; empty for an empty holder.
CFStringRef Canonicalize(const CFStringRef& string);

// What a conversion yields for each kind of result: an optional value, turned into the plain
// value (an empty one is an assertion failure), and the encoding step from the canonical form.
template <class T> struct StringConversionTraits;

template <> struct StringConversionTraits<std::string> {
    typedef boost::optional<std::string> OptionalType;
    static std::string OptionalToString(const OptionalType& inOptional) {
        QUARN_ASSERT(inOptional);
        return *inOptional;
    }
    static OptionalType FromCanonicalForm(const CFStringRef& string, TextEncoding target);
};

template <> struct StringConversionTraits<CFStringRef> {
    typedef CFStringRef OptionalType; // empty when the conversion failed
    static CFStringRef OptionalToString(const OptionalType& inOptional) {
        QUARN_ASSERT(inOptional);
        return inOptional;
    }
    // A platform-string result needs no encoding step.
    static OptionalType FromCanonicalForm(const CFStringRef& string, TextEncoding) { return string; }
};

// Encoding a canonical string; the target must not be encodingUnknown.
StringConversionTraits<std::string>::OptionalType TryConvertFromCanonicalForm(const CFStringRef& string,
                                                                              TextEncoding inTargetEncoding);
// Fills the Pascal buffer and returns it, or returns null (buffer untouched) when a character does
// not convert or the bytes do not fit (more than capacity - 1, or more than 255).
StringPtr TryConvertFromCanonicalForm(const CFStringRef& string, StringPtr buffer, size_t capacity,
                                      TextEncoding inTargetEncoding);

inline StringConversionTraits<std::string>::OptionalType
StringConversionTraits<std::string>::FromCanonicalForm(const CFStringRef& string, TextEncoding target) {
    if (!string)
        return boost::none;
    return TryConvertFromCanonicalForm(string, target);
}

// A source list of only encodingUnknown makes the target encodingFallback as well.
TextEncoding EffectiveTarget(const TextEncodingList& source, TextEncoding target);

// Bytes that are all ASCII, which the first encoding tried reads as themselves and the target
// writes as themselves (or as one UTF-16 unit each): the result at once, without the platform
// string, since every normalization form leaves ASCII as it is. None when that does not hold: the
// caller converts in full. Names, replies and transcript lines are nearly always ASCII.
boost::optional<std::string> TryTranscodeASCII(const std::string& bytes, const TextEncodingList& source,
                                               TextEncoding target);

} // namespace Detail

// Transcoding. TryTranscode returns an empty result on failure; ConvertTextEncoding returns the
// value or throws TextEncodingError built from the source list and the caller's target.

// Bytes to a std::string in the target encoding, or (T = Utilities::CFStringRef) to the canonical
// string, where the target only chooses the error number.
template <class T = std::string>
typename Detail::StringConversionTraits<T>::OptionalType
TryTranscode(const std::string& bytes, const TextEncodingList& source, TextEncoding inTargetEncoding) {
    QUARN_ASSERT(inTargetEncoding != Utilities::encodingUnknown);
    if constexpr (std::is_same<T, std::string>::value)
        if (boost::optional<std::string> same = Detail::TryTranscodeASCII(bytes, source, inTargetEncoding))
            return same;
    return Detail::StringConversionTraits<T>::FromCanonicalForm(
        Detail::ToCanonicalForm(bytes, source), Detail::EffectiveTarget(source, inTargetEncoding));
}
boost::optional<std::string> TryTranscode(ConstStringPtr pascalString, const TextEncodingList& source,
                                          TextEncoding target);
boost::optional<std::string> TryTranscode(const CFStringRef& string, TextEncoding target);
boost::optional<std::string> TryTranscode(const UniChar* units, size_t count, TextEncoding target);
// Into a Pascal buffer: the buffer, or null.
StringPtr TryTranscode(ConstStringPtr pascalString, const TextEncodingList& source, StringPtr buffer,
                       size_t capacity, TextEncoding target);
StringPtr TryTranscode(const std::string& bytes, const TextEncodingList& source, StringPtr buffer,
                       size_t capacity, TextEncoding target);

template <class T = std::string>
T ConvertTextEncoding(const std::string& bytes, const TextEncodingList& source, TextEncoding target) {
    typename Detail::StringConversionTraits<T>::OptionalType result = TryTranscode<T>(bytes, source, target);
    if (!result)
        ThrowOSError(TextEncodingError(source, target));
    return Detail::StringConversionTraits<T>::OptionalToString(result);
}
std::string ConvertTextEncoding(ConstStringPtr pascalString, const TextEncodingList& source,
                                TextEncoding target);
std::string ConvertTextEncoding(const CFStringRef& string, TextEncoding target);
std::string ConvertTextEncoding(const UniChar* units, size_t count, TextEncoding target);
StringPtr ConvertTextEncoding(ConstStringPtr pascalString, const TextEncodingList& source, StringPtr buffer,
                              size_t capacity, TextEncoding target);
StringPtr ConvertTextEncoding(const std::string& bytes, const TextEncodingList& source, StringPtr buffer,
                              size_t capacity, TextEncoding target);

// Whether some encoding of the list decodes the bytes.
bool CanDecode(const void* bytes, size_t length, const TextEncodingList& source);
bool CanDecode(const std::string& bytes, const TextEncodingList& source);
// The encodings of the list that each decode the bytes, in list order (encodingUnknown counting as
// Mac OS Roman).
TextEncodingList DecodableEncodings(const std::string& bytes, const TextEncodingList& source);

} // namespace Utilities

// Whether the user may choose the encoding as the preferred one: the platform has it and it is one
// of the 43 supported encodings. The validator of the preference PreferredEncoding.
bool IsSupportedTextEncoding(unsigned int encoding);
