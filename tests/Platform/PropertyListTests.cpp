/*
 * Exercises the property list reader and writer and the Core Foundation style objects they work
 * on. Written turns an object into bytes and Read turns bytes back into an object, and the tests
 * compare both ends, feed in foreign or malformed bytes, and check that values a format cannot
 * carry are refused. BinaryList builds binary lists by hand for shapes such as cycles and
 * references out of range. The last tests cover number conversion, retain counts and copying.
 * Ownership runs through Held, which releases its object at the end of the scope, while Put takes
 * over the reference it is given.
 */
#include "Platform/PropertyList.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Platform/HeldObjects.h"

namespace {

using TestSupport::Held;
using TestSupport::String;

CFNumberRef Integer(int64_t value) {
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
}

CFNumberRef Real(double value) {
    return CFNumberCreate(nullptr, kCFNumberDoubleType, &value);
}

CFDataRef Data(const std::string& bytes) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

// Adds the value under key and gives up the caller's retain of it.
void Put(CFMutableDictionaryRef dictionary, const std::string& key, CFTypeRef value) {
    Held k(String(key)), v(value);
    CFDictionarySetValue(dictionary, k.object, v.object);
}

CFDataRef Bytes(const std::string& bytes) {
    return Data(bytes);
}

// Null means the bytes were refused; pass error to learn why. A successful result belongs to the
// caller.
CFTypeRef Read(const std::string& bytes, Platform::ErrorObject* error = nullptr,
               CFPropertyListFormat* format = nullptr) {
    Held data(Bytes(bytes));
    return CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.object),
                                        kCFPropertyListImmutable, format, error);
}

// An empty string stands for failure, which is unambiguous because a list written in either format
// has at least its header.
std::string Written(CFTypeRef list, CFPropertyListFormat format, Platform::ErrorObject* error = nullptr) {
    Held data(CFPropertyListCreateData(nullptr, list, format, 0, error));
    if (!data.object)
        return std::string();
    auto d = static_cast<CFDataRef>(data.object);
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), size_t(CFDataGetLength(d)));
}

// Returns a borrowed reference, valid only as long as the dictionary keeps the value. The first
// argument is cast unchecked and must be a dictionary.
CFTypeRef Value(CFTypeRef dictionary, const std::string& key) {
    Held k(String(key));
    return static_cast<CFTypeRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), k.object));
}

// A binary list of containers only: objects[i] lists the objects that array i holds; an entry of
// kUID makes object i a keyed-archive uid instead.
const std::vector<uint32_t> kUID{0xFFFFFFFF};
// Lays out the header, the objects, the offset table and the trailer in that order, with object 0
// as the root. For {{1}, {}} the objects start at 8 and 13, the table at 14 and the 32-byte
// trailer at 22, 54 bytes in all. References are not checked, so broken lists can be built.
std::string BinaryList(const std::vector<std::vector<uint32_t>>& objects) {
    std::string bytes = "bplist00";
    std::vector<uint32_t> offsets;
    auto be32 = [&bytes](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char((v >> shift) & 0xFF);
    };
    for (auto& refs : objects) {
        // Noted before the marker is written, because the table must point at the marker.
        offsets.push_back(uint32_t(bytes.size()));
        if (refs == kUID) {
            bytes += '\x80';
            bytes += '\x01';
            continue;
        }
        // The low half of the marker holds a count up to 14. The value 15 says that an integer
        // object with the count follows, here a four-byte one.
        if (refs.size() < 15) {
            bytes += char(0xA0 | refs.size());
        } else {
            bytes += '\xAF';
            bytes += '\x12';
            be32(uint32_t(refs.size()));
        }
        for (uint32_t r : refs)
            be32(r);
    }
    const uint32_t table = uint32_t(bytes.size());
    for (uint32_t o : offsets)
        be32(o);
    // Six filler bytes begin the trailer; with the two sizes and three eight-byte numbers it comes
    // to 32.
    bytes += std::string(6, '\0');
    bytes += '\x04'; // offset size
    bytes += '\x04'; // reference size
    auto be64 = [&be32](uint64_t v) {
        be32(uint32_t(v >> 32));
        be32(uint32_t(v));
    };
    be64(objects.size());
    be64(0);
    be64(table);
    return bytes;
}

} // namespace

TEST(PropertyList, EveryValueKindRoundTripsInBothFormats) {
    CFMutableDictionaryRef root = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    Held rootHolder(root);
    Put(root, "text",
        String("Gr\xC3\xBC\xC3\x9F"
               "e \xF0\x9D\x84\x9E <&> ]]>"));
    Put(root, "empty text", String(""));
    Put(root, "minimum", Integer(std::numeric_limits<int64_t>::min()));
    Put(root, "maximum", Integer(std::numeric_limits<int64_t>::max()));
    Put(root, "minus one", Integer(-1));
    Put(root, "real", Real(-0.25));
    Put(root, "huge real", Real(1e300));
    Put(root, "whole real", Real(3.0));
    Put(root, "yes", CFRetain(kCFBooleanTrue));
    Put(root, "no", CFRetain(kCFBooleanFalse));
    Put(root, "bytes", Data(std::string("\0\x01\xFF", 3)));
    Put(root, "no bytes", Data(""));
    Put(root, "date", CFDateCreate(nullptr, 86400.0 * 365));
    // Thirty times 365 days before 2001 falls in January 1971, so the stored number of seconds is
    // negative.
    Put(root, "early date", CFDateCreate(nullptr, -86400.0 * 365 * 30));
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    {
        // The inner scope drops the local references, so after it the array alone keeps these
        // elements alive.
        Held one(Integer(1)), two(String("two"));
        CFArrayAppendValue(array, one.object);
        CFArrayAppendValue(array, two.object);
        Held empty(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(array, empty.object);
        CFMutableDictionaryRef inner = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
        Held innerHolder(inner);
        Put(inner, "deeper", CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
        CFArrayAppendValue(array, inner);
    }
    // Put takes over the array's reference, so root owns it and no Held is needed.
    Put(root, "list", array);

    for (auto format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        SCOPED_TRACE(format);
        Platform::ErrorObject error;
        const std::string bytes = Written(root, format, &error);
        ASSERT_FALSE(bytes.empty()) << error.userInfo["NSDebugDescription"];
        // Starts as a format the loop does not use, so the check below proves that Read reported
        // one.
        CFPropertyListFormat found = kCFPropertyListOpenStepFormat;
        Held back(Read(bytes, &error, &found));
        ASSERT_TRUE(back.object) << error.userInfo["NSDebugDescription"];
        EXPECT_EQ(found, format);
        EXPECT_TRUE(CFEqual(back.object, root));
        // Integers stay integers and reals reals, even a whole one.
        EXPECT_FALSE(CFNumberIsFloatType(static_cast<CFNumberRef>(Value(back.object, "minus one"))));
        EXPECT_TRUE(CFNumberIsFloatType(static_cast<CFNumberRef>(Value(back.object, "whole real"))));
        EXPECT_EQ(CFGetTypeID(Value(back.object, "date")), CFDateGetTypeID());
        // Booleans are shared single objects, so identity can be tested by pointer.
        EXPECT_EQ(Value(back.object, "yes"), kCFBooleanTrue);
    }

    // Binary keeps the fraction of a second that XML drops.
    Held precise(CFDateCreate(nullptr, 12.25));
    // The root here is a bare date: a list need not be a container. 12.25 has an exact binary
    // form, so equality is fair.
    Held back(Read(Written(precise.object, kCFPropertyListBinaryFormat_v1_0)));
    ASSERT_TRUE(back.object);
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(back.object)), 12.25);
}

TEST(PropertyList, ReadsBinaryWrittenByAnotherProgram) {
    // Python's plistlib, binary format: {"big": 2**40, "blob": b"\0\1\xff", "count": -42,
    // "list": [1, "two", {}], "name": "Quarn", "on": True, "ratio": 0.5, "when": 2001-01-02}.
    const char list[] =
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd8\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x10\x11\x12\x13"
        "\x53\x62\x69\x67\x54\x62\x6c\x6f\x62\x55\x63\x6f\x75\x6e\x74\x54\x6c\x69\x73\x74\x54\x6e\x61\x6d\x65"
        "\x52\x6f\x6e\x55\x72\x61\x74\x69\x6f\x54\x77\x68\x65\x6e\x13\x00\x00\x01\x00\x00\x00\x00\x00\x43\x00"
        "\x01\xff\x13\xff\xff\xff\xff\xff\xff\xff\xd6\xa3\x0d\x0e\x0f\x10\x01\x53\x74\x77\x6f\xd0\x55\x51\x75"
        "\x61\x72\x6e\x09\x23\x3f\xe0\x00\x00\x00\x00\x00\x00\x33\x40\xf5\x18\x00\x00\x00\x00\x00\x08\x19\x1d"
        "\x22\x28\x2d\x32\x35\x3b\x40\x49\x4d\x56\x5a\x5c\x60\x61\x67\x68\x71\x00\x00\x00\x00\x00\x00\x01\x01"
        "\x00\x00\x00\x00\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x7a";
    CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
    // The explicit length keeps the zero bytes in the data and drops the literal's own terminator.
    Held root(Read(std::string(list, sizeof list - 1), nullptr, &format));
    ASSERT_TRUE(root.object);
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    int64_t integer = 0;
    // 2 to the power of 40 does not fit 32 bits, so a reader that narrows would show here.
    CFNumberGetValue(static_cast<CFNumberRef>(Value(root.object, "big")), kCFNumberSInt64Type, &integer);
    EXPECT_EQ(integer, int64_t(1) << 40);
    CFNumberGetValue(static_cast<CFNumberRef>(Value(root.object, "count")), kCFNumberSInt64Type, &integer);
    EXPECT_EQ(integer, -42);
    Held blob(Data(std::string("\0\x01\xFF", 3)));
    EXPECT_TRUE(CFEqual(Value(root.object, "blob"), blob.object));
    EXPECT_EQ(CFStringGetUTF8(static_cast<CFStringRef>(Value(root.object, "name"))), "Quarn");
    EXPECT_EQ(Value(root.object, "on"), kCFBooleanTrue);
    double real = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(Value(root.object, "ratio")), kCFNumberDoubleType, &real);
    EXPECT_EQ(real, 0.5);
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(Value(root.object, "when"))), 86400.0);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(Value(root.object, "list"))), 3);
}

TEST(PropertyList, MalformedInputMakesNoListAndAnError) {
    std::string deepXML = "<plist version=\"1.0\">";
    // Deep enough that a parser recursing once per level without a limit could run out of stack.
    for (int i = 0; i < 100000; ++i)
        deepXML += "<array>";
    for (int i = 0; i < 100000; ++i)
        deepXML += "</array>";
    deepXML += "</plist>";
    std::vector<std::vector<uint32_t>> deepBinary;
    // Array i refers to i + 1, so array 99999 points at the empty array added after the loop at
    // index 100000.
    for (uint32_t i = 0; i < 100000; ++i)
        deepBinary.push_back({i + 1});
    deepBinary.push_back({});
    std::vector<std::vector<uint32_t>> doubling; // each array holds the next one twice: 2^60 arrays
    for (uint32_t i = 0; i < 60; ++i)
        doubling.push_back({i + 1, i + 1});
    // Only 61 objects and 825 bytes, yet a reader that expanded each reference anew without a
    // limit would not finish in practice.
    doubling.push_back({});

    // The cut binary list keeps 30 of its 54 bytes, ending inside the trailer. The list with a
    // reference outside has one object and refers to index 7, and in the cycle two arrays hold
    // each other.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"text", "not a property list"},
        {"cut XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><str"},
        {"XML string not UTF-8", "<plist version=\"1.0\"><string>\xFF\xFE</string></plist>"},
        {"XML key not UTF-8", "<plist version=\"1.0\"><dict><key>\xC3</key><true/></dict></plist>"},
        {"binary header only", "bplist00"},
        {"binary garbage", "bplist00" + std::string(40, '\xEE')},
        {"binary cut", BinaryList({{1}, {}}).substr(0, 30)},
        {"binary reference outside", BinaryList({{7}})},
        {"binary cycle", BinaryList({{1}, {0}})},
        {"binary uid", BinaryList({{1}, kUID})},
        {"XML nested 100000 deep", deepXML},
        {"binary nested 100000 deep", BinaryList(deepBinary)},
        {"binary references doubling", BinaryList(doubling)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::ErrorObject error;
        Held list(Read(c.bytes, &error));
        EXPECT_FALSE(list.object);
        EXPECT_EQ(error.domain, kCFPropertyListErrorDomain);
        EXPECT_EQ(error.code, kCFPropertyListReadCorruptError);
        EXPECT_FALSE(error.userInfo["NSDebugDescription"].empty());
    }
    // The same shapes within the limits read.
    Held shallow(Read(BinaryList({{1, 1}, {2}, {}})));
    EXPECT_TRUE(shallow.object);
}

TEST(PropertyList, WhatTheFormatCannotCarryIsRefusedNotChanged) {
    // The flags say whether each format is expected to write the value. 3e9 seconds is about 95
    // years, which puts the two dates in December 1905 and January 2096. The explicit length of
    // the first string keeps it from ending at its zero character.
    const struct {
        const char* what;
        CFTypeRef value;
        bool xml, binary; // written
    } cases[] = {
        {"string with U+0000", String(std::string("a\0b", 3)), false, false},
        {"string with U+0001",
         String("a\x01"
                "b"),
         false, true},
        {"string with tab, LF and CR", String("a\tb\nc\rd"), true, true},
        {"date before 1933", CFDateCreate(nullptr, -3e9), false, false},
        {"date after 2069", CFDateCreate(nullptr, 3e9), false, false},
        {"date not a number", CFDateCreate(nullptr, NAN), false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held value(c.value);
        for (auto format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
            Platform::ErrorObject error;
            const std::string bytes = Written(value.object, format, &error);
            const bool expected = format == kCFPropertyListXMLFormat_v1_0 ? c.xml : c.binary;
            EXPECT_EQ(!bytes.empty(), expected) << format;
            if (!expected) {
                EXPECT_EQ(error.code, kCFPropertyListWriteStreamError);
                continue;
            }
            Held back(Read(bytes));
            // A reader that follows XML's line-end rules turns a bare CR into LF, so the string
            // with CR passes only if it was written in a form that survives.
            EXPECT_TRUE(CFEqual(back.object, value.object)) << format;
        }
    }

    // A key that is not a string.
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    Held holder(dictionary);
    Held key(Integer(1));
    CFDictionarySetValue(dictionary, key.object, kCFBooleanTrue);
    Platform::ErrorObject error;
    EXPECT_TRUE(Written(dictionary, kCFPropertyListXMLFormat_v1_0, &error).empty());
    EXPECT_EQ(error.code, kCFPropertyListWriteStreamError);
}

TEST(CoreFoundation, NumbersKeepTheirTypeAndConvertByThePlatformsRules) {
    const struct {
        CFNumberType made;
        // The type CFNumberGetType reports: names that depend on the compiler, such as short or
        // long, come back as the fixed width they have on this platform. A long counts as 64 bits
        // here.
        CFNumberType canonical;
    } types[] = {
        {kCFNumberShortType, kCFNumberSInt16Type},    {kCFNumberSInt16Type, kCFNumberSInt16Type},
        {kCFNumberIntType, kCFNumberSInt32Type},      {kCFNumberLongType, kCFNumberSInt64Type},
        {kCFNumberLongLongType, kCFNumberSInt64Type}, {kCFNumberCharType, kCFNumberSInt8Type},
        {kCFNumberFloatType, kCFNumberFloat32Type},   {kCFNumberDoubleType, kCFNumberFloat64Type},
    };
    for (auto& t : types) {
        SCOPED_TRACE(t.made);
        int64_t storage = 0; // zero, of any type's width
        Held number(CFNumberCreate(nullptr, t.made, &storage));
        ASSERT_TRUE(number.object);
        EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(number.object)), t.canonical);
        EXPECT_EQ(CFNumberIsFloatType(static_cast<CFNumberRef>(number.object)),
                  t.canonical == kCFNumberFloat32Type || t.canonical == kCFNumberFloat64Type);
    }
    int64_t unknown = 0;
    EXPECT_EQ(CFNumberCreate(nullptr, CFNumberType(99), &unknown), nullptr);

    // Too wide for a short: the low 16 bits, and false.
    int32_t wide = 70000;
    Held w(CFNumberCreate(nullptr, kCFNumberSInt32Type, &wide));
    short s = 0;
    EXPECT_FALSE(CFNumberGetValue(static_cast<CFNumberRef>(w.object), kCFNumberShortType, &s));
    // 70000 - 65536 = 4464, the part that fits 16 bits.
    EXPECT_EQ(s, 4464);
    long long ll = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(w.object), kCFNumberLongLongType, &ll));
    EXPECT_EQ(ll, 70000);

    // Reals saturate and truncate; nothing undefined happens on the way.
    const struct {
        double value;
        int32_t expected;
        bool exact;
    } reals[] = {{1e30, std::numeric_limits<int32_t>::max(), false},
                 {-1e30, std::numeric_limits<int32_t>::min(), false},
                 {NAN, 0, false},
                 {-2.75, -2, false},
                 {12.0, 12, true}};
    for (auto& r : reals) {
        SCOPED_TRACE(r.value);
        Held n(Real(r.value));
        // Starts at 1, which no case expects, so a conversion that leaves the output alone is
        // caught even where it returns false.
        int32_t i = 1;
        // True is expected only for 12.0, the one value stored without loss. -2.75 is cut toward
        // zero to -2, and values out of range stop at the nearest limit.
        EXPECT_EQ(CFNumberGetValue(static_cast<CFNumberRef>(n.object), kCFNumberSInt32Type, &i), r.exact);
        EXPECT_EQ(i, r.expected);
    }
}

TEST(CoreFoundation, MutableContainersRetainWhatTheyHoldAndCopyIndependently) {
    Held one(Integer(1)), two(Integer(2)), key(String("k"));
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    Held dictionaryHolder(dictionary);
    CFDictionaryAddValue(dictionary, key.object, one.object);
    CFDictionaryAddValue(dictionary, key.object, two.object); // the first value stays
    EXPECT_EQ(CFDictionaryGetValue(dictionary, key.object), one.object);
    CFDictionarySetValue(dictionary, key.object, two.object);
    EXPECT_EQ(CFDictionaryGetValue(dictionary, key.object), two.object);
    // Replacing the first value released the dictionary's hold on it, leaving the one of its Held.
    // The second value has its Held and the dictionary.
    EXPECT_EQ(CFGetRetainCount(one.object), 1);
    EXPECT_EQ(CFGetRetainCount(two.object), 2);

    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, dictionary);
    Held copyHolder(copy);
    CFDictionaryRemoveValue(copy, key.object);
    EXPECT_EQ(CFDictionaryGetCount(copy), 0);
    EXPECT_TRUE(CFDictionaryContainsKey(dictionary, key.object));
    // The copy had added a third reference to this value and dropped it with the removal, while
    // the original keeps its own.
    EXPECT_EQ(CFGetRetainCount(two.object), 2);

    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, nullptr);
    Held arrayHolder(array);
    CFArrayAppendValue(array, one.object);
    CFArrayInsertValueAtIndex(array, 0, two.object);
    CFArraySetValueAtIndex(array, 1, one.object); // the same value again
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), two.object);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), one.object);
    // Setting a value over itself must neither leak nor free it: the count is still its Held and
    // the array.
    EXPECT_EQ(CFGetRetainCount(one.object), 2);
    // With two elements, index 2 would append; 3 is past the end.
    EXPECT_THROW(CFArrayInsertValueAtIndex(array, 3, one.object), std::out_of_range);
    CFMutableArrayRef arrayCopy = CFArrayCreateMutableCopy(nullptr, 0, array);
    Held arrayCopyHolder(arrayCopy);
    CFArrayRemoveValueAtIndex(arrayCopy, 0);
    EXPECT_EQ(CFArrayGetCount(array), 2);
    EXPECT_EQ(CFArrayGetCount(arrayCopy), 1);
    CFArrayRemoveAllValues(array);
    EXPECT_EQ(CFGetRetainCount(one.object), 2); // one in the copy

    // Two separate objects with the same time are equal, so dates compare by value.
    Held date(CFDateCreate(nullptr, 5.5)), same(CFDateCreate(nullptr, 5.5));
    EXPECT_TRUE(CFEqual(date.object, same.object));
    Held name(CFCopyTypeIDDescription(CFDateGetTypeID()));
    EXPECT_EQ(CFStringGetUTF8(static_cast<CFStringRef>(name.object)), "CFDate");
}
