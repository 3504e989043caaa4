/*
 * Checks a pair of Boost serialization archives that write C++ values to a property list and read
 * them back. Values go through a round trip, and the written lists are also compared as compact
 * text, so that key names, number widths and the place of class metadata stay fixed. For the
 * reader, lists are built by hand, including ones the writer would not produce. Misuse and
 * mismatched input must fail an assertion, and the tests compare its condition word for word.
 * Class ids follow first appearance, so the order of saves and loads matters throughout.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/serialization/library_version_type.hpp> // list.hpp of 1.74 uses it unannounced
#include <boost/serialization/list.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/serialization/plist_iarchive.h"
#include "Utilities/serialization/plist_oarchive.h"

namespace {

using boost::serialization::make_nvp;
using Utilities::CFTypeRef;
using Utilities::serialization::plist_iarchive;
using Utilities::serialization::plist_oarchive;
using Utilities::serialization::rep_Array;
using Utilities::serialization::rep_Dictionary;
using Utilities::serialization::rep_None;

// A compact text of a property list: {"key":value}, [items], "text", 1s (short), 1i (int),
// 1q (long long), 1.5f (float), true, <hex> (data). Dictionaries in the order keys were added.
std::string Describe(::CFTypeRef object) {
    const CFTypeID type = CFGetTypeID(object);
    if (type == CFStringGetTypeID()) {
        // A NUL byte is spelled out as \0 so that it can be seen in the compared text.
        std::string text;
        for (char c : CFStringGetUTF8(static_cast<::CFStringRef>(object)))
            text += c == '\0' ? std::string("\\0") : std::string(1, c);
        return "\"" + text + "\"";
    }
    if (type == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? "true" : "false";
    if (type == CFNumberGetTypeID()) {
        auto number = static_cast<CFNumberRef>(object);
        if (CFNumberIsFloatType(number)) {
            double value = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &value);
            char text[32];
            std::snprintf(text, sizeof text, "%g", value);
            return text + std::string(CFNumberGetType(number) == kCFNumberFloat32Type ? "f" : "d");
        }
        long long value = 0;
        CFNumberGetValue(number, kCFNumberLongLongType, &value);
        // The suffix gives the stored width, so an expected text checks the number's type along
        // with its value. An unsigned value shows as the signed one with the same bits: 65535 as a
        // short is -1s.
        switch (CFNumberGetType(number)) {
        case kCFNumberSInt16Type:
            return std::to_string(value) + "s";
        case kCFNumberSInt32Type:
            return std::to_string(value) + "i";
        case kCFNumberSInt64Type:
            return std::to_string(value) + "q";
        default:
            return std::to_string(value) + "?";
        }
    }
    if (type == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(object);
        std::string text = "<";
        for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
            // Two digits and the terminator that snprintf adds.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", CFDataGetBytePtr(data)[i]);
            text += hex;
        }
        return text + ">";
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(object);
        std::string text = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            text += (i ? "," : "") + Describe(static_cast<::CFTypeRef>(CFArrayGetValueAtIndex(array, i)));
        return text + "]";
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dictionary = static_cast<CFDictionaryRef>(object);
        // The two arrays are filled in parallel: values[i] belongs to keys[i]. Both need room for
        // the full count before the call.
        std::vector<const void*> keys(size_t(CFDictionaryGetCount(dictionary)));
        std::vector<const void*> values(keys.size());
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        std::string text = "{";
        for (size_t i = 0; i < keys.size(); ++i)
            text += (i ? "," : "") + Describe(static_cast<::CFTypeRef>(keys[i])) + ":" +
                    Describe(static_cast<::CFTypeRef>(values[i]));
        return text + "}";
    }
    // A type without a notation gives a text that no expected value contains, so the comparison
    // fails and shows it.
    return "?";
}

// In this namespace plain CFTypeRef is the holder from Utilities, while ::CFTypeRef is the raw
// reference. This overload unwraps the one for the other.
std::string Describe(const CFTypeRef& object) {
    return Describe(object.get());
}

// Builders of property lists for the reader.
CFTypeRef Str(const std::string& text) {
    return Utilities::MakeCFString(text);
}
// CFNumberCreate reads as many bytes as type calls for, so T has to be the matching C type. The
// result already carries a retain, which is why false goes with it, as with the other Create
// results here; the constants in Bool are not created and go in without it.
template <class T> CFTypeRef Number(CFNumberType type, T value) {
    return CFTypeRef(CFNumberCreate(nullptr, type, &value), false);
}
CFTypeRef Short(short value) {
    return Number(kCFNumberShortType, value);
}
CFTypeRef Int(int value) {
    return Number(kCFNumberIntType, value);
}
CFTypeRef Bool(bool value) {
    return CFTypeRef(value ? kCFBooleanTrue : kCFBooleanFalse);
}
CFTypeRef Array(std::initializer_list<CFTypeRef> items) {
    // The standard callbacks retain what is added, so the items may be temporaries. The
    // const_casts here and in Dict are valid because the containers were created mutable.
    CFTypeRef array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks), false);
    for (const CFTypeRef& item : items)
        CFArrayAppendValue(const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(array.get())), item.get());
    return array;
}
CFTypeRef Dict(std::initializer_list<std::pair<std::string, CFTypeRef>> pairs) {
    CFTypeRef dictionary(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks),
                         false);
    // Setting a name twice would keep the last value, unlike the output archive, where the first
    // one wins.
    for (const auto& pair : pairs)
        CFDictionarySetValue(
            const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(dictionary.get())),
            Str(pair.first).get(), pair.second.get());
    return dictionary;
}

// The condition of the assertion that run fails, or "no assertion".
std::string FailedAssertion(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::logic_error& error) {
        std::string what = error.what();
        const std::string prefix = "Assertion (";
        // "Assertion (pointer) failed in ..." gives "pointer". A logic_error with other wording
        // comes back whole, so that a failed comparison shows it; exceptions of other types pass
        // through.
        size_t end = what.find(") failed in ");
        if (what.compare(0, prefix.size(), prefix) == 0 && end != std::string::npos)
            return what.substr(prefix.size(), end - prefix.size());
        return what;
    }
    return "no assertion";
}

// A class of version 0 whose two members differ in width, so a list shows both as 1s and 2i. The
// one serialize template both saves and loads, since & does either depending on the archive.
struct Point {
    short x = 0;
    int y = 0;
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
    template <class Archive> void serialize(Archive& archive, const unsigned int) {
        archive& make_nvp("x", x) & make_nvp("y", y);
    }
};

// Has no members, yet must still leave a dictionary in the list.
struct Empty {
    template <class Archive> void serialize(Archive&, const unsigned int) {}
};

// Saved as an int, so blue is 7i.
enum class Colour { red = 1, blue = 7 };

// Records the version that serialize was given. The start value 99 matches no version used here,
// so it would still be visible if a load never got that far.
struct Versioned {
    int value = 0;
    unsigned int versionRead = 99;
    template <class Archive> void serialize(Archive& archive, const unsigned int version) {
        versionRead = version;
        archive& make_nvp("value", value);
    }
};

// Holds a member for each kind of value the archives treat differently, and keeps the version it
// was given without saving it.
struct Model {
    bool flag = false;
    short small = 0;
    unsigned short smallUnsigned = 0;
    int integer = 0;
    unsigned int integerUnsigned = 0;
    unsigned long long wide = 0;
    UInt64 platformWide = 0;
    float real = 0;
    Colour colour = Colour::red;
    std::string text;
    std::string withNul;
    std::string notUTF8;
    boost::optional<int> present;
    boost::optional<std::string> absent;
    // The tribools start in states other than the ones the round trip should bring back, so an
    // untouched member cannot pass.
    boost::logic::tribool yes = boost::logic::indeterminate;
    boost::logic::tribool no = boost::logic::indeterminate;
    boost::logic::tribool unknown = false;
    Point origin;
    boost::shared_ptr<Point> shared;
    std::vector<Point> points;
    std::list<std::string> names;
    std::vector<int> first;
    std::vector<int> second; // a second sequence of the same type
    std::vector<boost::optional<int>> optionals;
    std::vector<boost::logic::tribool> tribools;
    std::vector<std::vector<short>> nested;
    std::vector<Point> noPoints;
    Empty empty;
    std::vector<Versioned> versioned;
    unsigned int versionRead = 0;

    // The names become the dictionary keys. The order counts too: classes get their ids as they
    // are first met, and sharing this template keeps saving and loading in step.
    template <class Archive> void serialize(Archive& archive, const unsigned int version) {
        versionRead = version;
        archive& make_nvp("flag", flag) & make_nvp("small", small) & make_nvp("smallUnsigned", smallUnsigned);
        archive& make_nvp("integer", integer) & make_nvp("integerUnsigned", integerUnsigned);
        archive& make_nvp("wide", wide) & make_nvp("platformWide", platformWide) & make_nvp("real", real);
        archive& make_nvp("colour", colour) & make_nvp("text", text) & make_nvp("withNul", withNul);
        archive& make_nvp("notUTF8", notUTF8) & make_nvp("present", present) & make_nvp("absent", absent);
        archive& make_nvp("yes", yes) & make_nvp("no", no) & make_nvp("unknown", unknown);
        archive& make_nvp("origin", origin) & make_nvp("shared", shared) & make_nvp("points", points);
        archive& make_nvp("names", names) & make_nvp("first", first) & make_nvp("second", second);
        archive& make_nvp("optionals", optionals) & make_nvp("tribools", tribools) &
            make_nvp("nested", nested);
        archive& make_nvp("noPoints", noPoints) & make_nvp("empty", empty) & make_nvp("versioned", versioned);
    }
};

// Declared as always tracked below. Tracking would need object ids, which the output archive
// refuses.
struct Tracked {
    int value = 0;
    template <class Archive> void serialize(Archive& archive, const unsigned int) {
        archive& make_nvp("value", value);
    }
};

} // namespace

// These macros specialize templates of Boost, so they stand at global scope, between the two
// halves of the unnamed namespace. They must also precede the first use of the classes in an
// archive. Classes without an entry have version 0.
BOOST_CLASS_VERSION(Model, 3)
BOOST_CLASS_VERSION(Versioned, 2)
BOOST_CLASS_TRACKING(Tracked, boost::serialization::track_always)

namespace {

// Saves a copy of value under name.
template <class T> plist_oarchive& Put(plist_oarchive& archive, const char* name, T value) {
    // make_nvp binds to a modifiable variable; the copy in the parameter lets callers pass
    // literals and temporaries.
    return archive << make_nvp(name, value);
}

// Saves a single value into a fresh archive. The root decides the layout: a dictionary files it
// under name, while an array holds it by position, and a lone scalar then comes out without the
// array.
template <class T>
CFTypeRef SaveOne(const char* name, const T& value, Utilities::serialization::ERepresentation root) {
    plist_oarchive archive(root);
    archive << make_nvp(name, value);
    return archive.GetPropertyList();
}

// value is also the starting content, so a test can tell a member that was left alone from one
// that was overwritten.
template <class T> T LoadOne(const CFTypeRef& list, const char* name, T value = T()) {
    plist_iarchive archive(list);
    archive >> make_nvp(name, value);
    return value;
}

TEST(PlistArchive, AModelSurvivesARoundTrip) {
    Model saved;
    saved.flag = true;
    // The numbers lie at the ends of their ranges, where a wrong width or sign would change them.
    // 65535 is stored as a signed -1 and has to come back unsigned.
    saved.small = -32768;
    saved.smallUnsigned = 65535;
    // Written as a difference because 2147483648 on its own does not fit an int.
    saved.integer = -2147483647 - 1;
    saved.integerUnsigned = 4294967295u;
    saved.wide = 18446744073709551615ull;
    saved.platformWide = 1ull << 40;
    saved.real = 1.5f;
    saved.colour = Colour::blue;
    saved.text = "caf\xc3\xa9 \xe2\x82\xac";
    // The length is given because the constructor would otherwise stop at the NUL.
    saved.withNul = std::string("a\0b", 3);
    // These bytes are not valid UTF-8, so the string travels as data and not as text.
    saved.notUTF8 = "\xff\xfe mac \x8e";
    saved.present = 42;
    saved.yes = true;
    saved.no = false;
    saved.unknown = boost::logic::indeterminate;
    saved.origin = Point{3, -4};
    saved.shared = boost::make_shared<Point>(Point{5, 6});
    saved.points = {Point{1, 2}, Point{7, 8}};
    saved.names = {"one", "", "three"};
    saved.first = {1, 2, 3};
    saved.second = {4};
    saved.optionals = {boost::optional<int>(9), boost::none};
    saved.tribools = {true, false, boost::logic::indeterminate};
    saved.nested = {{1, 2}, {}, {3}};
    saved.versioned = {Versioned{11, 0}, Versioned{12, 0}};

    plist_oarchive out(rep_Dictionary);
    out << make_nvp("model", saved);
    CFTypeRef list = out.GetPropertyList();

    Model loaded;
    loaded.absent = std::string("kept"); // an absent optional is left as it is
    // Starts as true, so the indeterminate value expected below has to come from the load.
    loaded.unknown = true;
    plist_iarchive in(list);
    in >> make_nvp("model", loaded);

    EXPECT_EQ(loaded.versionRead, 3u);
    EXPECT_EQ(loaded.flag, true);
    EXPECT_EQ(loaded.small, -32768);
    EXPECT_EQ(loaded.smallUnsigned, 65535);
    EXPECT_EQ(loaded.integer, saved.integer);
    EXPECT_EQ(loaded.integerUnsigned, 4294967295u);
    EXPECT_EQ(loaded.wide, 18446744073709551615ull);
    EXPECT_EQ(loaded.platformWide, 1ull << 40);
    EXPECT_EQ(loaded.real, 1.5f);
    EXPECT_EQ(loaded.colour, Colour::blue);
    EXPECT_EQ(loaded.text, saved.text);
    EXPECT_EQ(loaded.withNul, saved.withNul);
    EXPECT_EQ(loaded.notUTF8, saved.notUTF8);
    EXPECT_EQ(loaded.present, boost::optional<int>(42));
    EXPECT_EQ(loaded.absent, boost::optional<std::string>("kept"));
    // A tribool converts to true only when it is true, and its negation only when it is false; an
    // indeterminate value would fail both checks.
    EXPECT_TRUE(bool(loaded.yes));
    EXPECT_TRUE(bool(!loaded.no));
    EXPECT_TRUE(boost::logic::indeterminate(loaded.unknown));
    EXPECT_EQ(loaded.origin, saved.origin);
    ASSERT_TRUE(loaded.shared);
    // Loading makes an object of its own with equal contents, and does not share the saved one.
    EXPECT_NE(loaded.shared, saved.shared);
    EXPECT_EQ(*loaded.shared, *saved.shared);
    EXPECT_EQ(loaded.points, saved.points);
    EXPECT_EQ(loaded.names, saved.names);
    EXPECT_EQ(loaded.first, saved.first);
    EXPECT_EQ(loaded.second, saved.second);
    EXPECT_EQ(loaded.optionals, saved.optionals);
    ASSERT_EQ(loaded.tribools.size(), 3u);
    EXPECT_TRUE(bool(loaded.tribools[0]));
    EXPECT_TRUE(bool(!loaded.tribools[1]));
    EXPECT_TRUE(boost::logic::indeterminate(loaded.tribools[2]));
    EXPECT_EQ(loaded.nested, saved.nested);
    EXPECT_TRUE(loaded.noPoints.empty());
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(loaded.versioned.size(), 2u);
    EXPECT_EQ(loaded.versioned[1].value, 12);
    // The class version is stored once, yet the second item must get it as well.
    EXPECT_EQ(loaded.versioned[1].versionRead, 2u);
}

TEST(PlistArchive, TheSavedListHasTheFormatsLayout) {
    struct Case {
        const char* what;
        std::function<CFTypeRef()> save;
        std::string expected;
    };
    // Expected texts use the notation of Describe. Key order is part of the comparison, so they
    // also fix when the metadata is added relative to the values.
    const Case cases[] = {
        {"nothing into a dictionary", [] { return plist_oarchive(rep_Dictionary).GetPropertyList(); }, "{}"},
        {"nothing into an array", [] { return plist_oarchive(rep_Array).GetPropertyList(); }, "[]"},
        {"a single bool into an array comes out bare", [] { return SaveOne("b", true, rep_Array); }, "true"},
        {"a single string into an array comes out bare",
         [] { return SaveOne("s", std::string("x"), rep_Array); }, "\"x\""},
        {"scalars of each kind",
         [] {
             // The unsigned values keep their width and bits but show as signed: 65535 as -1s and
             // 4294967295 as -1i.
             plist_oarchive archive(rep_Dictionary);
             Put(archive, "s", short(-2));
             Put(archive, "us", static_cast<unsigned short>(65535));
             Put(archive, "i", 7);
             Put(archive, "u", 4294967295u);
             Put(archive, "q", 5ull);
             Put(archive, "f", 0.25f);
             Put(archive, "b", false);
             Put(archive, "e", Colour::blue);
             return archive.GetPropertyList();
         },
         "{\"s\":-2s,\"us\":-1s,\"i\":7i,\"u\":-1i,\"q\":5q,\"f\":0.25f,\"b\":false,\"e\":7i}"},
        {"the first value under a name wins",
         [] {
             plist_oarchive archive(rep_Dictionary);
             Put(archive, "a", 1);
             Put(archive, "a", 2);
             return archive.GetPropertyList();
         },
         "{\"a\":1i}"},
        {"classes of version 0 carry no metadata",
         [] {
             return SaveOne("p", Point{1, 2}, rep_Dictionary);
         },
         "{\"p\":{\"x\":1s,\"y\":2i}}"},
        {"a class version goes to the root dictionary",
         [] {
             // Key "0" is the id of Versioned, the first class met, and 2 the version declared
             // above. The metadata is added before the object itself.
             return SaveOne("v", Versioned{5, 0}, rep_Dictionary);
         },
         "{\"__bs_metadata\":{\"0\":{\"version\":2i}},\"v\":{\"value\":5i}}"},
        {"a class version goes to item 0 of a root array",
         [] {
             // An array has no keys, so the metadata takes item 0, marked by the "__bs_metadata"
             // key, and the value moves to item 1. With nothing to record there is no such item,
             // as in the shared pointer case below.
             return SaveOne("v", Versioned{5, 0}, rep_Array);
         },
         "[{\"__bs_metadata\":\"\",\"0\":{\"version\":2i}},{\"value\":5i}]"},
        {"classes are numbered as they first appear",
         [] {
             // Point takes id 0 without leaving a trace, since its version is 0; Versioned is
             // therefore "1". Its second object adds no metadata.
             plist_oarchive archive(rep_Dictionary);
             Put(archive, "p", Point{1, 2});
             Put(archive, "v", Versioned{5, 0});
             Put(archive, "w", Versioned{6, 0});
             return archive.GetPropertyList();
         },
         "{\"p\":{\"x\":1s,\"y\":2i},\"__bs_metadata\":{\"1\":{\"version\":2i}},\"v\":{\"value\":5i},"
         "\"w\":{\"value\":6i}}"},
        {"optional and tribool members: a value or no key",
         [] {
             // An absent key already says that there is no value, so neither a flag nor a version
             // is written.
             plist_oarchive archive(rep_Dictionary);
             Put(archive, "set", boost::optional<int>(3));
             Put(archive, "empty", boost::optional<int>());
             Put(archive, "yes", boost::logic::tribool(true));
             Put(archive, "unknown", boost::logic::tribool(boost::logic::indeterminate));
             return archive.GetPropertyList();
         },
         "{\"set\":3i,\"yes\":true}"},
        {"an optional in an array",
         [] {
             // Items have no names, so absence must be written out: [true,3i] is a flag and a
             // value, [false] a flag alone. The optional also records its class version, 1, under
             // id 0.
             plist_oarchive archive(rep_Array);
             Put(archive, "a", boost::optional<int>(3));
             Put(archive, "b", boost::optional<int>());
             return archive.GetPropertyList();
         },
         "[{\"__bs_metadata\":\"\",\"0\":{\"version\":1i}},[true,3i],[false]]"},
        {"a tribool in an array is an optional bool",
         [] {
             // The inner array is the optional, with its flag first and the bool second. Its
             // version stands under id 1 because the tribool around it came first and took id 0.
             plist_oarchive archive(rep_Array);
             Put(archive, "a", boost::logic::tribool(true));
             Put(archive, "b", boost::logic::tribool(boost::logic::indeterminate));
             return archive.GetPropertyList();
         },
         "[{\"__bs_metadata\":\"\",\"1\":{\"version\":1i}},[[true,true]],[[false]]]"},
        {"sequences without counts; empty sequences and classes stay",
         [] {
             // The ids follow first use: the list is 1, the vector of Points 2, Empty 3 and Point
             // 4. The last vector has the same type as the empty one, so its id is not announced
             // again. An array carries its id in an extra first item, a dictionary in a nested
             // dictionary.
             plist_oarchive archive(rep_Dictionary);
             Put(archive, "v", std::vector<int>{1, 2});
             Put(archive, "l", std::list<std::string>{"a"});
             Put(archive, "none", std::vector<Point>());
             Put(archive, "empty", Empty());
             Put(archive, "points", std::vector<Point>{Point{1, 2}});
             return archive.GetPropertyList();
         },
         // The vector of ints takes class id 0 without announcing it, so the others carry theirs.
         "{\"v\":[1i,2i],\"l\":[{\"class id\":1s,\"__bs_metadata\":\"\"},\"a\"],"
         "\"none\":[{\"class id\":2s,\"__bs_metadata\":\"\"}],\"empty\":{\"__bs_metadata\":{\"class "
         "id\":3s}},"
         "\"points\":[{\"__bs_metadata\":{\"class id\":4s},\"x\":1s,\"y\":2i}]}"},
        {"an empty class object is an empty dictionary", [] { return SaveOne("e", Empty(), rep_Dictionary); },
         "{\"e\":{}}"},
        {"strings keep NUL bytes; bytes that are not UTF-8 are data",
         [] {
             // 0xff cannot occur in UTF-8, so the second string becomes data with both bytes kept,
             // the letter included.
             plist_oarchive archive(rep_Dictionary);
             Put(archive, "nul", std::string("a\0b", 3));
             Put(archive, "bytes", std::string("\xff\x41"));
             return archive.GetPropertyList();
         },
         "{\"nul\":\"a\\0b\",\"bytes\":<ff41>}"},
        {"a shared pointer saves its object",
         [] { return SaveOne("p", boost::make_shared<Point>(), rep_Array); }, "[{\"x\":0s,\"y\":0i}]"},
        {"a class id other than the expected one is written in the object",
         [] {
             // The archive expects ids 0, 1 and 2 in turn. The first two match and stay unwritten;
             // the third is 0 again and has to be stored. save_start and save_end enclose each
             // object by hand, as no class is involved.
             plist_oarchive archive(rep_Array);
             for (int id : {0, 1, 0}) {
                 archive.save_start(rep_Dictionary);
                 archive.vsave(boost::archive::class_id_optional_type(boost::archive::class_id_type(id)));
                 Put(archive, "a", 1);
                 archive.save_end(rep_Dictionary);
             }
             return archive.GetPropertyList();
         },
         "[{\"a\":1i},{\"a\":1i},{\"__bs_metadata\":{\"class id\":0s},\"a\":1i}]"},
    };
    // The saves run here and not while the table is built, so a wrong result is reported with its
    // case's description.
    for (const Case& c : cases)
        EXPECT_EQ(Describe(c.save()), c.expected) << c.what;
}

TEST(PlistArchive, TheOutputArchiveRefusesMisuse) {
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string condition;
    };
    // The conditions are the source text of the assertions, so rewording one of those changes what
    // is expected here. Object ids and references belong to tracking, which is refused as a whole;
    // a version needs a class that is already being written.
    const Case cases[] = {
        {"a root of no representation", [] { plist_oarchive archive(rep_None); },
         "ioElement.get<1>() == rep_Array or ioElement.get<1>() == rep_Dictionary"},
        {"a tracked class", [] { SaveOne("t", Tracked(), rep_Dictionary); }, "inValue == false"},
        {"an object id", [] { plist_oarchive(rep_Array).vsave(boost::archive::object_id_type(size_t(1))); },
         "false"},
        {"an object reference",
         [] {
             plist_oarchive(rep_Array).vsave(
                 boost::archive::object_reference_type(boost::archive::object_id_type(size_t(1))));
         },
         "false"},
        {"class metadata before any class",
         [] { plist_oarchive(rep_Array).vsave(boost::archive::version_type(1)); }, "mCurrentClass"},
        {"a null shared pointer", [] { SaveOne("p", boost::shared_ptr<Point>(), rep_Array); }, "pointer"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailedAssertion(c.run), c.condition) << c.what;
}

TEST(PlistArchive, TheReaderFindsTheRootAndItsMetadata) {
    // Item 0 of a root array is metadata only when it carries the marker.
    EXPECT_TRUE(LoadOne<bool>(Array({Dict({{"__bs_metadata", Str("")}}), Bool(true)}), "b"));
    // Item 0 lacks the marker, so it is the value itself although it is a dictionary.
    EXPECT_EQ(LoadOne<Point>(Array({Dict({{"x", Short(1)}, {"y", Int(2)}})}), "p"), (Point{1, 2}));
    // A bare scalar reads as the one item of an array.
    EXPECT_TRUE(LoadOne<bool>(Bool(true), "b"));
    EXPECT_TRUE(LoadOne<bool>(Array({Bool(true)}), "b"));
    // A number read as a bool is true unless it is 0.
    EXPECT_TRUE(LoadOne<bool>(Int(2), "b"));
    // Starts from true, so that the false must have been read from the list.
    EXPECT_FALSE(LoadOne<bool>(Int(0), "b", true));
    // An absent optional is left as it is; an absent tribool is indeterminate.
    EXPECT_EQ(LoadOne(Dict({}), "o", boost::optional<int>(7)), boost::optional<int>(7));
    // The start value true does not survive, in contrast to the optional above.
    EXPECT_TRUE(boost::logic::indeterminate(LoadOne(Dict({}), "t", boost::logic::tribool(true))));
    // The class versions of the root dictionary reach the serialize function, even a newer one.
    Versioned loaded = LoadOne<Versioned>(Dict({{"__bs_metadata", Dict({{"0", Dict({{"version", Int(7)}})}})},
                                                {"v", Dict({{"value", Int(5)}})}}),
                                          "v");
    // 7 is above the 2 declared for the class and is still handed on unchanged; the decision is
    // left to serialize.
    EXPECT_EQ(loaded.versionRead, 7u);
    EXPECT_EQ(loaded.value, 5);
    // Without metadata the version is 0, which replaces the 99 it starts with.
    EXPECT_EQ(LoadOne<Versioned>(Dict({{"v", Dict({{"value", Int(5)}})}}), "v").versionRead, 0u);
}

TEST(PlistArchive, TheReaderCountsItemsWithoutTheirMetadata) {
    // An array with a per-object metadata item holds one more item than it reports; its sibling
    // without one reports all.
    CFTypeRef list =
        Dict({{"a", Array({Dict({{"__bs_metadata", Str("")}, {"class id", Short(0)}}), Int(1), Int(2)})},
              {"b", Array({Int(3), Int(4), Int(5)})}});
    plist_iarchive archive(list);
    // The array under "a" has three items, the first of them metadata, so the vector must get two.
    // Counting all three would make the load run past the end; dropping one from "b" would lose a
    // number.
    std::vector<int> a, b;
    archive >> make_nvp("a", a) >> make_nvp("b", b);
    EXPECT_EQ(a, (std::vector<int>{1, 2}));
    EXPECT_EQ(b, (std::vector<int>{3, 4, 5}));

    // Without a version the optional asks for an item version, which is 0 and takes no item.
    EXPECT_EQ(LoadOne<boost::optional<int>>(Array({Array({Bool(true), Int(5)})}), "o"),
              boost::optional<int>(5));
}

TEST(PlistArchive, TheReaderReadsAnnouncedClassIDs) {
    // Without a "class id" classes are numbered as they first appear.
    CFTypeRef list = Array({Dict({}), Dict({{"__bs_metadata", Dict({{"class id", Short(4)}})}}), Dict({})});
    // The ids are read directly, without a class, with load_start and load_end stepping through
    // the three dictionaries.
    plist_iarchive archive(list);
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) {
        boost::archive::class_id_optional_type id{boost::archive::class_id_type(0)};
        archive.load_start(rep_Dictionary);
        archive.vload(id);
        ids.push_back(int(boost::archive::class_id_type(id)));
        archive.load_end(rep_Dictionary);
    }
    // The announced 4 does not use up a number: the first dictionary gets 0 and the third, the
    // second without an id, gets 1.
    EXPECT_EQ(ids, (std::vector<int>{0, 4, 1}));
}

TEST(PlistArchive, TheReaderRefusesWhatDoesNotMatch) {
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string condition;
    };
    // As for the output archive, a case is told by the condition of the failed assertion. Types
    // must match, with one exception that works in a single direction: a number reads as a bool,
    // but a bool does not read as a number.
    const Case cases[] = {
        {"a missing member",
         [] {
             // y is missing. A plain member has to be present, whereas an optional or a tribool
             // may be absent.
             LoadOne<Point>(Dict({{"p", Dict({{"x", Short(1)}})}}), "p");
         },
         "newElement.first"},
        {"a missing top-level value", [] { LoadOne<int>(Dict({}), "i"); }, "newElement.first"},
        {"a number too large for a short", [] { LoadOne<short>(Int(70000), "s"); }, "good"},
        {"a number too large for an int", [] { LoadOne<int>(Number(kCFNumberLongLongType, 1ll << 40), "i"); },
         "good"},
        {"a string for a bool", [] { LoadOne<bool>(Str("yes"), "b"); }, "booleanRef"},
        {"a bool for a number", [] { LoadOne<int>(Bool(true), "i"); }, "numberRef"},
        {"a number for a string", [] { LoadOne<std::string>(Int(1), "s"); }, "stringRef"},
        {"a scalar for a class", [] { LoadOne<Point>(Array({Int(1)}), "p"); }, "dict"},
        {"a scalar for a sequence", [] { LoadOne<std::vector<int>>(Array({Int(1)}), "v"); }, "array"},
        {"past the last item",
         [] {
             // The second read asks for position 1 in an array of one item.
             plist_iarchive archive(Array({Int(1)}));
             int a = 0, b = 0;
             archive >> make_nvp("a", a) >> make_nvp("b", b);
         },
         "mCurrentElement.second < ::CFArrayGetCount(arrayRef.get())"},
        {"an object id",
         [] {
             boost::archive::object_id_type id;
             plist_iarchive(Dict({})).vload(id);
         },
         "false"},
    };
    // A load that is wrongly accepted shows up as "no assertion" in place of the condition.
    for (const Case& c : cases)
        EXPECT_EQ(FailedAssertion(c.run), c.condition) << c.what;
}

TEST(PlistArchive, AClassNameTooLongIsTheLibrarysError) {
    // Reads back a class name stored in the metadata of class 0, without any object of that class.
    auto nameOf = [](const std::string& stored) {
        plist_iarchive archive(Dict({{"__bs_metadata", Dict({{"0", Dict({{"class name", Str(stored)}})}})}}));
        boost::archive::class_id_optional_type id{boost::archive::class_id_type(0)};
        // Loading the id comes first because it makes class 0 the current one, whose entry then
        // supplies the name.
        archive.vload(id);
        char buffer[BOOST_SERIALIZATION_MAX_KEY_SIZE + 1] = {};
        // The wrapper only points at buffer, so the name is read from buffer after the load.
        boost::archive::class_name_type name(buffer);
        archive.vload(name);
        return std::string(buffer);
    };
    // The longest name accepted: 127 characters and the terminator make 128. One more character is
    // refused below.
    EXPECT_EQ(nameOf(std::string(127, 'n')), std::string(127, 'n'));
    try {
        nameOf(std::string(128, 'n'));
        FAIL();
    } catch (boost::archive::archive_exception::exception_code code) {
        // The code itself is thrown, not an archive_exception object, so a handler for that class
        // would not catch it.
        EXPECT_EQ(code, boost::archive::archive_exception::invalid_class_name);
    }
}

} // namespace
