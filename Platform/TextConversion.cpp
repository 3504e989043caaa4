#include "Platform/TextConversion.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "Platform/UTF8.h"

namespace Platform {

namespace {

const uint32_t kUTF8 = 0x08000100;
const uint32_t kUTF16 = 0x0100; // host order
const uint32_t kUTF16BE = 0x10000100;
const uint32_t kUTF16LE = 0x14000100;
const uint32_t kUTF32 = 0x0c000100; // host order
const uint32_t kUTF32BE = 0x18000100;
const uint32_t kUTF32LE = 0x1c000100;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const uint32_t kUTF16Host = kUTF16LE, kUTF16Swapped = kUTF16BE;
const uint32_t kUTF32Host = kUTF32LE, kUTF32Swapped = kUTF32BE;
const char* const kUTF16HostName = "UTF-16LE";
const char* const kUTF32HostName = "UTF-32LE";
#else
const uint32_t kUTF16Host = kUTF16BE, kUTF16Swapped = kUTF16LE;
const uint32_t kUTF32Host = kUTF32BE, kUTF32Swapped = kUTF32LE;
const char* const kUTF16HostName = "UTF-16BE";
const char* const kUTF32HostName = "UTF-32BE";
#endif

struct ConverterEntry {
    uint32_t encoding;
    const char* name;
};

// ICU has no converter for Shift JIS X0213 (0x0628) or Mac Korean (0x0003); they stay out.
const ConverterEntry kConverters[] = {
    {0x0000, "macintosh"},
    {0x0500, "windows-1252"},
    {kUTF8, "UTF-8"},
    {0x0201, "ISO-8859-1"},
    {0x0202, "ISO-8859-2"},
    {0x0203, "ISO-8859-3"},
    {0x0204, "ISO-8859-4"},
    {0x0205, "ISO-8859-5"},
    {0x0206, "ISO-8859-6"},
    {0x0207, "ISO-8859-7"},
    {0x0208, "ISO-8859-8"},
    {0x0209, "ISO-8859-9"},
    {0x020A, "ISO-8859-10"},
    {0x020B, "ISO-8859-11"},
    {0x020D, "ISO-8859-13"},
    {0x020E, "ISO-8859-14"},
    {0x020F, "ISO-8859-15"},
    {0x0820, "ISO-2022-JP"},
    {0x0920, "EUC-JP"},
    {0x0A01, "Shift_JIS"},
    {0x0A02, "KOI8-R"},
    {0x0A03, "Big5"},
    {0x0930, "EUC-CN"},
    {0x0A05, "HZ-GB-2312"},
    {0x0632, "GB18030"},
    {0x0840, "ISO-2022-KR"},
    {0x0A06, "Big5-HKSCS"},
    {0x0423, "windows-950"},
    {0x0422, "windows-949"},
    {0x0506, "windows-1256"},
    {0x0505, "windows-1255"},
    {0x0503, "windows-1253"},
    {0x0502, "windows-1251"},
    {0x0007, "x-mac-cyrillic"},
    {0x041D, "windows-874"},
    {0x0501, "windows-1250"},
    {0x001D, "x-mac-centraleurroman"},
    {0x0508, "windows-1258"},
    {0x0504, "windows-1254"},
    {0x0507, "windows-1257"},
    {0x0A08, "KOI8-U"},
    // Beyond the encodings a user may choose.
    {0x0600, "US-ASCII"},
    {kUTF16, kUTF16HostName},
    {kUTF16BE, "UTF-16BE"},
    {kUTF16LE, "UTF-16LE"},
    {kUTF32, kUTF32HostName},
    {kUTF32BE, "UTF-32BE"},
    {kUTF32LE, "UTF-32LE"},
    {0x0006, "x-mac-greek"},
    {0x0023, "x-mac-turkish"},
    {0x0940, "EUC-KR"},
    {0x0400, "IBM437"},
    {0x0410, "IBM850"},
    {0x0413, "IBM866"},
};

// Plain ASCII text is the same in every normal form and in the encodings whose first 128 codes
// are ASCII's, one byte each in every state: for it ICU is not asked, whose converters and
// normalization data would cost a process that only meets ASCII names pages it need not touch.
bool EncodesASCIIAsItself(uint32_t encoding) {
    return encoding == 0x0000 || encoding == 0x0500 || encoding == kUTF8 || encoding == 0x0201 ||
           encoding == 0x0600;
}

template <typename Unit> bool IsPlainASCII(const Unit* units, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (uint32_t(units[i]) >= 0x80)
            return false;
    return true;
}

bool IsPlainASCII(const std::string& text) {
    return ASCIIPrefixLength(text.data(), text.size()) == text.size();
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
typedef std::unique_ptr<UConverter, ConverterCloser> ConverterPtr;

// The thread's converter of the encoding, opened on first use; null when it does not open.
UConverter* Converter(uint32_t encoding) {
    thread_local std::unordered_map<uint32_t, ConverterPtr> converters;
    auto found = converters.find(encoding);
    if (found == converters.end()) {
        ConverterPtr converter;
        if (const char* name = ConverterNameForEncoding(encoding)) {
            UErrorCode status = U_ZERO_ERROR;
            converter.reset(ucnv_open(name, &status));
            if (U_FAILURE(status))
                converter.reset();
        }
        found = converters.emplace(encoding, std::move(converter)).first;
    }
    return found->second.get();
}

// ICU's own substituting callback drops default-ignorable characters (a soft hyphen, a zero-width
// space); every character the encoding cannot hold gets the substitute here.
void SubstituteEveryCharacter(const void*, UConverterFromUnicodeArgs* arguments, const UChar*, int32_t,
                              UChar32, UConverterCallbackReason reason, UErrorCode* status) {
    if (reason <= UCNV_IRREGULAR) {
        *status = U_ZERO_ERROR;
        ucnv_cbFromUWriteSub(arguments, 0, status);
    }
}

bool IsUnicodeEncoding(uint32_t encoding) {
    return (encoding & 0x0FFF) == 0x0100;
}

// ICU counts in int32_t; larger texts are refused rather than cut.
const size_t kLargestText = INT32_MAX / 8;

// One conversion of units [0, count) with the converter's current callback, flushed so that the
// bytes end in the initial state. units is where a character the encoding cannot hold stopped it
// (count when none did); offsets holds the source index of each byte.
struct Pass {
    std::string bytes;
    size_t units;
    std::vector<int32_t> offsets;
};

Pass Convert(UConverter* converter, const char16_t* units, size_t count) {
    ucnv_resetFromUnicode(converter);
    Pass pass{
        std::string(UCNV_GET_MAX_BYTES_FOR_STRING(count, ucnv_getMaxCharSize(converter)), '\0'), count, {}};
    pass.offsets.resize(pass.bytes.size());
    const UChar* source = units;
    size_t used = 0;
    for (;;) {
        const UChar* callStart = source;
        char* target = &pass.bytes[0] + used;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, &pass.bytes[0] + pass.bytes.size(), &source, units + count,
                         pass.offsets.data() + used, true, &status);
        size_t now = size_t(target - &pass.bytes[0]);
        // Offsets are relative to the source of each call.
        for (size_t i = used; i < now; ++i)
            if (pass.offsets[i] >= 0)
                pass.offsets[i] += int32_t(callStart - units);
        used = now;
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            pass.bytes.resize(pass.bytes.size() * 2 + 16);
            pass.offsets.resize(pass.bytes.size());
            continue;
        }
        if (U_FAILURE(status)) {
            UChar invalid[32];
            int8_t length = int8_t(sizeof invalid / sizeof invalid[0]);
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_getInvalidUChars(converter, invalid, &length, &ignored);
            size_t consumed = size_t(source - units);
            pass.units = consumed >= size_t(length) ? consumed - size_t(length) : 0;
        }
        break;
    }
    pass.bytes.resize(used);
    pass.offsets.resize(used);
    return pass;
}

// The text actually encoded: the source, or the source with each decomposed sequence replaced by
// its precomposed form where the encoding holds that. Boundaries are the starts of the units'
// normalization segments (and the end), in both texts.
class EncodingText {
public:
    // Without a converter the text is the source as it is.
    EncodingText(UConverter* converter, const char16_t* units, size_t count) : mUnits(units), mCount(count) {
        if (!converter)
            return;
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status))
            return;
        const bool alreadyComposed =
            nfc->isNormalized(icu::UnicodeString(false, units, int32_t(count)), status);
        if (U_FAILURE(status) || alreadyComposed)
            return;
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        size_t start = 0;
        while (start < count) {
            size_t end = start;
            UChar32 c;
            U16_NEXT(units, end, count, c);
            while (end < count) {
                size_t next = end;
                U16_NEXT(units, next, count, c);
                if (nfc->hasBoundaryBefore(c))
                    break;
                end = next;
            }
            mSourceBoundaries.push_back(start);
            mTextBoundaries.push_back(mText.size());
            icu::UnicodeString segment(false, units + start, int32_t(end - start));
            icu::UnicodeString composed = nfc->normalize(segment, status);
            if (U_SUCCESS(status) && composed != segment &&
                Convert(converter, composed.getBuffer(), size_t(composed.length())).units ==
                    size_t(composed.length()))
                mText.append(composed.getBuffer(), size_t(composed.length()));
            else
                mText.append(units + start, end - start);
            status = U_ZERO_ERROR;
            start = end;
        }
        mSourceBoundaries.push_back(count);
        mTextBoundaries.push_back(mText.size());
        mSegmented = true;
    }

    const char16_t* Data() const { return mSegmented ? mText.data() : mUnits; }
    size_t Size() const { return mSegmented ? mText.size() : mCount; }

    // The last boundary at or before index, a character start.
    size_t BoundaryAtOrBefore(size_t index) const {
        if (!mSegmented)
            return index;
        return *(std::upper_bound(mTextBoundaries.begin(), mTextBoundaries.end(), index) - 1);
    }
    // The last boundary before index (index > 0).
    size_t BoundaryBefore(size_t index) const {
        if (!mSegmented) {
            --index;
            if (index > 0 && U16_IS_TRAIL(mUnits[index]) && U16_IS_LEAD(mUnits[index - 1]))
                --index;
            return index;
        }
        return *(std::lower_bound(mTextBoundaries.begin(), mTextBoundaries.end(), index) - 1);
    }
    // The source index of a boundary.
    size_t SourceIndex(size_t boundary) const {
        if (!mSegmented)
            return boundary;
        auto at = std::lower_bound(mTextBoundaries.begin(), mTextBoundaries.end(), boundary);
        return mSourceBoundaries[size_t(at - mTextBoundaries.begin())];
    }

private:
    const char16_t* mUnits;
    size_t mCount;
    bool mSegmented = false;
    std::u16string mText;
    std::vector<size_t> mSourceBoundaries, mTextBoundaries;
};

} // namespace

const char* ConverterNameForEncoding(uint32_t encoding) {
    for (const ConverterEntry& entry : kConverters)
        if (entry.encoding == encoding)
            return entry.name;
    return nullptr;
}

bool IsEncodingAvailable(uint32_t encoding) {
    return Converter(encoding) != nullptr;
}

bool DecodeToUTF8(uint32_t encoding, const void* bytes, size_t size, std::string& text) {
    auto data = static_cast<const char*>(bytes);
    if (encoding == kUTF16 || encoding == kUTF32) {
        const bool wide = encoding == kUTF32;
        const size_t markSize = wide ? 4 : 2;
        encoding = wide ? kUTF32Host : kUTF16Host;
        if (size >= markSize) {
            uint32_t mark = 0;
            for (size_t i = 0; i < markSize; ++i)
                mark = (mark << 8) | static_cast<unsigned char>(data[i]);
            const bool bigEndian = mark == (wide ? 0x0000FEFFu : 0xFEFFu);
            const bool littleEndian = mark == (wide ? 0xFFFE0000u : 0xFFFEu);
            if (bigEndian || littleEndian) {
                const bool host = bigEndian == (kUTF16Host == kUTF16BE);
                encoding = host ? encoding : (wide ? kUTF32Swapped : kUTF16Swapped);
                data += markSize;
                size -= markSize;
            }
        }
    }
    UConverter* converter = Converter(encoding);
    if (!converter || size > kLargestText)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string units(size + 1, u'\0');
    // ucnv_toUChars resets the converter and flushes, so a truncated sequence at the end fails.
    int32_t length = ucnv_toUChars(converter, &units[0], int32_t(units.size()), data, int32_t(size), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        units.assign(size_t(length) + 1, u'\0');
        status = U_ZERO_ERROR;
        length = ucnv_toUChars(converter, &units[0], int32_t(units.size()), data, int32_t(size), &status);
    }
    if (U_FAILURE(status))
        return false;
    return UTF8FromUTF16(units.data(), size_t(length), text);
}

EncodedText EncodeFromUTF16(uint32_t encoding, const char16_t* units, size_t count, uint8_t lossByte,
                            bool byteOrderMark, size_t maxBytes) {
    EncodedText result{0, std::string()};
    if (EncodesASCIIAsItself(encoding) && count <= kLargestText && IsPlainASCII(units, count)) {
        result.unitsConverted = std::min(count, maxBytes);
        result.bytes.assign(units, units + result.unitsConverted);
        return result;
    }
    if ((encoding == kUTF16 || encoding == kUTF16Host) && count <= kLargestText &&
        IsPlainASCII(units, count)) {
        // UTF-16 in the host's order is the units themselves, cut after whole units.
        if (byteOrderMark && encoding == kUTF16) {
            if (maxBytes < sizeof(char16_t))
                return result;
            maxBytes -= sizeof(char16_t);
            const char16_t mark = 0xFEFF;
            result.bytes.assign(reinterpret_cast<const char*>(&mark), sizeof mark);
        }
        result.unitsConverted = std::min(count, maxBytes / sizeof(char16_t));
        result.bytes.append(reinterpret_cast<const char*>(units), result.unitsConverted * sizeof(char16_t));
        return result;
    }
    UConverter* converter = Converter(encoding);
    if (!converter || count > kLargestText)
        return result;

    if (byteOrderMark && (encoding == kUTF16 || encoding == kUTF32)) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        const char16_t mark = 0xFEFF;
        std::string markBytes = Convert(converter, &mark, 1).bytes;
        if (markBytes.size() > maxBytes)
            return result;
        maxBytes -= markBytes.size();
        result.bytes = markBytes;
    }

    // The encodings of Unicode hold every character as it is.
    EncodingText text(IsUnicodeEncoding(encoding) ? nullptr : converter, units, count);

    UErrorCode status = U_ZERO_ERROR;
    if (lossByte) {
        ucnv_setFromUCallBack(converter, SubstituteEveryCharacter, nullptr, nullptr, nullptr, &status);
        // Refused by the encodings of Unicode, which need no substitute.
        const char substitute = char(lossByte);
        ucnv_setSubstChars(converter, &substitute, 1, &status);
    } else {
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }

    // Shorten the text, by whole segments, until all of it converts within the limit.
    size_t end = text.Size();
    Pass pass = Convert(converter, text.Data(), end);
    while (pass.units < end || pass.bytes.size() > maxBytes) {
        size_t next = text.BoundaryAtOrBefore(pass.units);
        if (pass.bytes.size() > maxBytes && pass.offsets[maxBytes] >= 0)
            next = std::min(next, text.BoundaryAtOrBefore(size_t(pass.offsets[maxBytes])));
        if (next >= end)
            next = text.BoundaryBefore(end);
        end = next;
        pass = Convert(converter, text.Data(), end);
    }
    result.unitsConverted = text.SourceIndex(end);
    result.bytes += pass.bytes;
    return result;
}

size_t MaximumEncodedSize(size_t units, uint32_t encoding) {
    UConverter* converter = Converter(encoding);
    if (!converter)
        return 0;
    return UCNV_GET_MAX_BYTES_FOR_STRING(units, size_t(ucnv_getMaxCharSize(converter)));
}

std::u16string UTF16FromUTF8(const std::string& text) {
    if (IsPlainASCII(text))
        return std::u16string(text.begin(), text.end());
    std::u16string units(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(&units[0], int32_t(units.size()), &length, text.data(), int32_t(text.size()), 0xFFFD,
                         nullptr, &status);
    units.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return units;
}

bool UTF8FromUTF16(const char16_t* units, size_t count, std::string& text) {
    if (count > kLargestText)
        return false;
    if (IsPlainASCII(units, count)) {
        text.assign(units, units + count);
        return true;
    }
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &length, units, int32_t(count), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    std::string result(size_t(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(&result[0], length, &length, units, int32_t(count), &status);
    if (U_FAILURE(status))
        return false;
    text = std::move(result);
    return true;
}

bool NormalizeUTF8(std::string& text, int form) {
    if (form >= 0 && form <= 3 && IsPlainASCII(text))
        return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nullptr;
    switch (form) {
    case 0:
        normalizer = icu::Normalizer2::getNFDInstance(status);
        break;
    case 1:
        normalizer = icu::Normalizer2::getNFKDInstance(status);
        break;
    case 2:
        normalizer = icu::Normalizer2::getNFCInstance(status);
        break;
    case 3:
        normalizer = icu::Normalizer2::getNFKCInstance(status);
        break;
    default:
        return false;
    }
    if (U_FAILURE(status))
        return false;
    icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status))
        return false;
    text.clear();
    normalized.toUTF8String(text);
    return true;
}

std::string LowerCaseUTF8(const std::string& text) {
    std::string lowered;
    if (IsPlainASCII(text)) {
        lowered = text;
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return lowered;
    }
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

bool IsUnicodeWhiteSpace(char32_t codePoint) {
    if (codePoint < 0x80)
        return codePoint == ' ' || (codePoint >= '\t' && codePoint <= '\r');
    return u_isUWhiteSpace(UChar32(codePoint));
}

namespace {

// ASCII text in the root collation with the settings below, without ICU's collator, whose code
// and data would cost a process that only meets ASCII names over a megabyte of pages. Every ASCII
// character but the controls other than tab to carriage return has a primary weight of its own,
// in the root order (kASCIIRanks: white space, punctuation, symbols, the digits, the letters,
// each capital with its small letter); the controls are ignored. A run of digits weighs as its
// number, leading zeros not counted; ICU cuts runs of more than 254 digits into several numbers,
// which is left to it. After the primary weights only case tells ASCII apart (small before
// capital): ASCII has no secondary differences.
constexpr int kDigitsRank = 39;
constexpr int kLongestNumber = 254;

int ASCIIRank(char16_t unit) {
    static const std::array<uint8_t, 128> ranks = [] {
        std::array<uint8_t, 128> table{};
        const char order[] = "\t\n\v\f\r _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";
        int rank = 1;
        for (const char* c = order; *c; ++c)
            table[size_t(*c)] = uint8_t(rank++);
        for (char c = '0'; c <= '9'; ++c)
            table[size_t(c)] = kDigitsRank;
        for (int c = 0; c < 26; ++c)
            table['a' + c] = table['A' + c] = uint8_t(kDigitsRank + 1 + c);
        return table;
    }();
    return ranks[unit];
}

// One collation element of ASCII text: a character's rank (kDigitsRank for a number, whose
// significant digits are [digits, end)), whether it is a capital; rank 0 past the end.
struct ASCIIElement {
    int rank = 0;
    bool capital = false;
    const char16_t* digits = nullptr;
    const char16_t* end = nullptr;
};

class ASCIIElements {
public:
    ASCIIElements(const char16_t* units, size_t count) : mAt(units), mEnd(units + count) {}

    ASCIIElement Next() {
        ASCIIElement element;
        while (mAt < mEnd && (element.rank = ASCIIRank(*mAt)) == 0)
            ++mAt;
        if (mAt == mEnd)
            return element;
        if (element.rank != kDigitsRank) {
            element.capital = *mAt >= 'A' && *mAt <= 'Z';
            ++mAt;
            return element;
        }
        const char16_t* start = mAt;
        while (mAt < mEnd && *mAt >= '0' && *mAt <= '9')
            ++mAt;
        element.digits = start;
        while (element.digits + 1 < mAt && *element.digits == '0')
            ++element.digits;
        element.end = mAt;
        return element;
    }

private:
    const char16_t* mAt;
    const char16_t* mEnd;
};

// Whether the text is ASCII whose digit runs are numbers ICU weighs whole.
bool CollatesAsASCII(const char16_t* units, size_t count) {
    if (count > kLargestText)
        return false;
    size_t run = 0;
    for (size_t i = 0; i < count; ++i) {
        if (units[i] >= 0x80)
            return false;
        run = units[i] >= '0' && units[i] <= '9' ? run + 1 : 0;
        if (run > size_t(kLongestNumber))
            return false;
    }
    return true;
}

int Sign(int value) {
    return (value > 0) - (value < 0);
}

int CollateASCII(const char16_t* a, size_t aCount, const char16_t* b, size_t bCount, bool caseSensitive) {
    ASCIIElements x(a, aCount), y(b, bCount);
    int caseOrder = 0;
    for (;;) {
        const ASCIIElement p = x.Next(), q = y.Next();
        if (p.rank != q.rank)
            return p.rank == 0 ? -1 : q.rank == 0 ? 1 : Sign(p.rank - q.rank);
        if (p.rank == 0)
            return caseSensitive ? caseOrder : 0;
        if (p.rank == kDigitsRank) {
            const std::ptrdiff_t pLength = p.end - p.digits, qLength = q.end - q.digits;
            if (pLength != qLength)
                return pLength < qLength ? -1 : 1;
            for (std::ptrdiff_t i = 0; i < pLength; ++i)
                if (p.digits[i] != q.digits[i])
                    return p.digits[i] < q.digits[i] ? -1 : 1;
        } else if (caseOrder == 0 && p.capital != q.capital) {
            caseOrder = p.capital ? 1 : -1;
        }
    }
}

} // namespace

int CollateUTF16(const char16_t* a, size_t aCount, const char16_t* b, size_t bCount, int& order,
                 bool caseSensitive) {
    if (CollatesAsASCII(a, aCount) && CollatesAsASCII(b, bCount)) {
        order = CollateASCII(a, aCount, b, bCount, caseSensitive);
        return 0;
    }
    struct CollatorCloser {
        void operator()(UCollator* collator) const { ucol_close(collator); }
    };
    struct Collator {
        UErrorCode openStatus = U_ZERO_ERROR;
        std::unique_ptr<UCollator, CollatorCloser> collator;
        // Secondary strength ignores case and width; tertiary counts them.
        explicit Collator(UCollationStrength strength) : collator(ucol_open("", &openStatus)) {
            if (U_SUCCESS(openStatus)) {
                ucol_setStrength(collator.get(), strength);
                ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &openStatus);
                ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &openStatus);
                ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &openStatus);
            }
        }
    };
    thread_local Collator caseless(UCOL_SECONDARY);
    thread_local Collator cased(UCOL_TERTIARY);
    const Collator& chosen = caseSensitive ? cased : caseless;
    if (U_FAILURE(chosen.openStatus))
        return chosen.openStatus;
    if (aCount > kLargestText || bCount > kLargestText)
        return U_ILLEGAL_ARGUMENT_ERROR;
    order = ucol_strcoll(chosen.collator.get(), a, int32_t(aCount), b, int32_t(bCount));
    return U_ZERO_ERROR;
}

} // namespace Platform
