#include "Platform/AppleEvents.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/FileManager.h"
#include "tests/Platform/DescriptorTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

AEDesc Make(DescType type, const std::string& bytes) {
    AEDesc desc;
    EXPECT_EQ(AECreateDesc(type, bytes.data(), Size(bytes.size()), &desc), noErr);
    return desc;
}

FSRef RefOf(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

// Every test disposes of every descriptor it makes, nested ones included.
class AppleEventsTest : public ::testing::Test {
protected:
    void SetUp() override { mLiveBefore = Platform::LiveAEDescCount(); }
    void TearDown() override { EXPECT_EQ(Platform::LiveAEDescCount(), mLiveBefore); }

private:
    long mLiveBefore = 0;
};

TEST_F(AppleEventsTest, MadeReadAndDisposed) {
    AEDesc desc = Make(typeSInt32, Bytes(int32_t(-7)));
    EXPECT_EQ(desc.descriptorType, typeSInt32);
    ASSERT_NE(desc.dataHandle, nullptr);
    EXPECT_EQ(AEGetDescDataSize(&desc), 4);
    EXPECT_EQ(Data(desc), Bytes(int32_t(-7)));

    // A short buffer gets what fits.
    char first = 0;
    EXPECT_EQ(AEGetDescData(&desc, &first, 1), noErr);
    EXPECT_EQ(first, Bytes(int32_t(-7))[0]);

    EXPECT_EQ(AEDisposeDesc(&desc), noErr);
    EXPECT_EQ(desc.descriptorType, typeNull);
    EXPECT_EQ(desc.dataHandle, nullptr);
    EXPECT_EQ(AEDisposeDesc(&desc), noErr); // the null descriptor: nothing to do

    // No bytes is still a value; the null type is never one.
    AEDesc empty = Make(typeChar, "");
    EXPECT_NE(empty.dataHandle, nullptr);
    EXPECT_EQ(AEGetDescDataSize(&empty), 0);
    AEDisposeDesc(&empty);
    AEDesc null = Make(typeNull, "ignored");
    EXPECT_EQ(null.dataHandle, nullptr);
    EXPECT_EQ(AEGetDescDataSize(&null), 0);
}

TEST_F(AppleEventsTest, BadArgumentsLeaveTheNullDescriptor) {
    AEDesc desc = {typeSInt32, nullptr};
    EXPECT_EQ(AECreateDesc(typeChar, nullptr, 3, &desc), paramErr);
    EXPECT_EQ(desc.descriptorType, typeNull);
    EXPECT_EQ(AECreateDesc(typeChar, "abc", -1, &desc), paramErr);
    EXPECT_EQ(desc.dataHandle, nullptr);
    EXPECT_EQ(AECreateDesc(typeChar, nullptr, 0, &desc), noErr);
    AEDisposeDesc(&desc);
}

TEST_F(AppleEventsTest, DuplicatesAreDeep) {
    AEDescList list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    ASSERT_EQ(AEPutPtr(&list, 0, typeChar, "one", 3), noErr);
    AEDesc copy;
    ASSERT_EQ(AEDuplicateDesc(&list, &copy), noErr);
    ASSERT_EQ(AEPutPtr(&list, 1, typeChar, "changed", 7), noErr);
    AEDisposeDesc(&list);

    long count = 0;
    ASSERT_EQ(AECountItems(&copy, &count), noErr);
    EXPECT_EQ(count, 1);
    AEDesc item;
    ASSERT_EQ(AEGetNthDesc(&copy, 1, typeWildCard, nullptr, &item), noErr);
    EXPECT_EQ(Data(item), "one");
    AEDisposeDesc(&item);
    AEDisposeDesc(&copy);
}

struct CoercionCase {
    const char* name;
    DescType from;
    std::string bytes;
    DescType to;
    OSErr status;
    std::string result; // when status is noErr
};

std::string Utf16(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

TEST_F(AppleEventsTest, CoercionTable) {
    const DescType other = MakeFourCharCode("zzzz");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<CoercionCase> cases = {
        // The own type, '****' and 'best' copy any value, even one of a type nothing knows.
        {"own type", other, "xyz", other, noErr, "xyz"},
        {"wild card", other, "xyz", typeWildCard, noErr, "xyz"},
        {"best", typeLongDateTime, Bytes(int64_t(5)), typeBest, noErr, Bytes(int64_t(5))},
        {"unknown type", other, "xyz", typeChar, errAECoercionFail, ""},
        // Numbers convert when the value fits exactly.
        {"long to shor", typeSInt32, Bytes(int32_t(-5)), typeSInt16, noErr, Bytes(int16_t(-5))},
        {"long to shor, too large", typeSInt32, Bytes(int32_t(40000)), typeSInt16, errAECoercionFail, ""},
        {"shor lowest", typeSInt32, Bytes(int32_t(-32768)), typeSInt16, noErr, Bytes(int16_t(-32768))},
        {"negative to magn", typeSInt32, Bytes(int32_t(-1)), typeUInt32, errAECoercionFail, ""},
        {"magn above long", typeUInt32, Bytes(uint32_t(0xFFFFFFFF)), typeSInt32, errAECoercionFail, ""},
        {"magn to comp", typeUInt32, Bytes(uint32_t(0xFFFFFFFF)), typeSInt64, noErr,
         Bytes(int64_t(0xFFFFFFFF))},
        {"comp lowest to long", typeSInt64, Bytes(std::numeric_limits<int64_t>::min()), typeSInt32,
         errAECoercionFail, ""},
        {"comp to ucom, negative", typeSInt64, Bytes(int64_t(-1)), typeUInt64, errAECoercionFail, ""},
        {"ucom highest to comp", typeUInt64, Bytes(UINT64_MAX), typeSInt64, errAECoercionFail, ""},
        {"ucom highest to doub", typeUInt64, Bytes(UINT64_MAX), typeIEEE64BitFloatingPoint, errAECoercionFail,
         ""},
        {"long to doub", typeSInt32, Bytes(int32_t(-3)), typeIEEE64BitFloatingPoint, noErr, Bytes(-3.0)},
        {"whole doub to long", typeIEEE64BitFloatingPoint, Bytes(2.0), typeSInt32, noErr, Bytes(int32_t(2))},
        {"fraction to long", typeIEEE64BitFloatingPoint, Bytes(2.5), typeSInt32, errAECoercionFail, ""},
        {"NaN to long", typeIEEE64BitFloatingPoint, Bytes(nan), typeSInt32, errAECoercionFail, ""},
        {"bool to long", typeBoolean, Bytes(uint8_t(1)), typeSInt32, noErr, Bytes(int32_t(1))},
        {"0 to bool", typeSInt32, Bytes(int32_t(0)), typeBoolean, noErr, Bytes(uint8_t(0))},
        {"2 to bool", typeSInt32, Bytes(int32_t(2)), typeBoolean, errAECoercionFail, ""},
        {"long of 2 bytes", typeSInt32, Bytes(int16_t(1)), typeSInt16, errAECoercionFail, ""},
        // Numbers and text.
        {"long to text", typeSInt32, Bytes(int32_t(-42)), typeChar, noErr, "-42"},
        {"comp lowest to text", typeSInt64, Bytes(std::numeric_limits<int64_t>::min()), typeUTF8Text, noErr,
         "-9223372036854775808"},
        {"text to long", typeChar, " +17\n", typeSInt32, noErr, Bytes(int32_t(17))},
        {"text to long, trailing letters", typeChar, "17x", typeSInt32, errAECoercionFail, ""},
        {"empty text to long", typeChar, "", typeSInt32, errAECoercionFail, ""},
        {"sign only", typeChar, "-", typeSInt32, errAECoercionFail, ""},
        {"text above long", typeUTF8Text, "99999999999", typeSInt32, errAECoercionFail, ""},
        {"text to comp", typeUTF8Text, "99999999999", typeSInt64, noErr, Bytes(int64_t(99999999999))},
        {"text above 64 bits", typeUTF8Text, "99999999999999999999", typeUInt64, errAECoercionFail, ""},
        {"text to bool", typeChar, "1", typeBoolean, errAECoercionFail, ""},
        {"doub to text", typeIEEE64BitFloatingPoint, Bytes(1.0), typeChar, errAECoercionFail, ""},
        // Text among its kinds.
        {"Mac OS Roman to UTF-8", typeChar, "caf\x8E", typeUTF8Text, noErr, "caf\xC3\xA9"},
        {"UTF-8 to Mac OS Roman", typeUTF8Text, "caf\xC3\xA9", typeChar, noErr, "caf\x8E"},
        {"not in Mac OS Roman", typeUTF8Text, "\xE6\x97\xA5", typeChar, errAECoercionFail, ""},
        {"ill-formed UTF-8", typeUTF8Text, "a\xFF", typeChar, errAECoercionFail, ""},
        {"UTF-8 to UTF-16", typeUTF8Text, "a\xCE\xA9", typeUnicodeText, noErr, Utf16(u"a\u03A9")},
        {"UTF-16 to UTF-8", typeUnicodeText, Utf16(u"\u03A9b"), typeUTF8Text, noErr,
         "\xCE\xA9"
         "b"},
        {"UTF-16 of odd length", typeUnicodeText, "abc", typeUTF8Text, errAECoercionFail, ""},
        {"UTF-8 to itxt", typeUTF8Text, "ab", typeIntlText, noErr, std::string(4, '\0') + "ab"},
        {"itxt to UTF-8", typeIntlText, std::string(4, '\0') + "caf\x8E", typeUTF8Text, noErr, "caf\xC3\xA9"},
        {"itxt of another script", typeIntlText, Bytes(int16_t(1)) + std::string(2, '\0') + "ab",
         typeUTF8Text, errAECoercionFail, ""},
        {"itxt without its header", typeIntlText, "ab", typeUTF8Text, errAECoercionFail, ""},
        // What converts to nothing.
        {"date to long", typeLongDateTime, Bytes(int64_t(5)), typeSInt32, errAECoercionFail, ""},
        {"long to date", typeSInt32, Bytes(int32_t(5)), typeLongDateTime, errAECoercionFail, ""},
        {"object specifier", typeObjectSpecifier, "spec", typeSInt32, errAECoercionFail, ""},
        {"text to file", typeChar, "/tmp", typeFSRef, errAECoercionFail, ""},
        {"short fsrf", typeFSRef, "/tmp", typeAlias, errAECoercionFail, ""},
        {"not an alias record", typeAlias, "junk", typeFSRef, errAECoercionFail, ""},
    };
    for (const CoercionCase& c : cases) {
        AEDesc source = Make(c.from, c.bytes);
        AEDesc result = {typeSInt32, nullptr};
        EXPECT_EQ(AECoerceDesc(&source, c.to, &result), c.status) << c.name;
        if (c.status == noErr) {
            EXPECT_EQ(Type(result.descriptorType),
                      Type(c.to == typeWildCard || c.to == typeBest ? c.from : c.to))
                << c.name;
            EXPECT_EQ(Data(result), c.result) << c.name;
        } else {
            EXPECT_EQ(result.descriptorType, typeNull) << c.name;
            EXPECT_EQ(result.dataHandle, nullptr) << c.name;
        }
        AEDisposeDesc(&result);
        AEDisposeDesc(&source);
    }
}

TEST_F(AppleEventsTest, TheNullDescriptorCoercesOnlyToItself) {
    const AEDesc null = {typeNull, nullptr};
    AEDesc result;
    for (DescType type : {typeSInt32, typeChar, typeAEList, typeFSRef})
        EXPECT_EQ(AECoerceDesc(&null, type, &result), errAECoercionFail) << Type(type);
    EXPECT_EQ(AECoerceDesc(&null, typeNull, &result), noErr);
    EXPECT_EQ(result.dataHandle, nullptr);
    EXPECT_EQ(AECoerceDesc(&null, typeWildCard, &result), noErr);
    EXPECT_EQ(result.descriptorType, typeNull);
}

TEST_F(AppleEventsTest, AValueBecomesAListOfOneAndBack) {
    AEDesc value = Make(typeSInt32, Bytes(int32_t(5)));
    AEDesc list;
    ASSERT_EQ(AECoerceDesc(&value, typeAEList, &list), noErr);
    long count = 0;
    ASSERT_EQ(AECountItems(&list, &count), noErr);
    EXPECT_EQ(count, 1);

    // A list of one coerces as its item does, nested or not.
    AEDesc nested;
    ASSERT_EQ(AECoerceDesc(&list, typeAEList, &nested), noErr); // its own type: a copy
    AEDescList outer;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &outer), noErr);
    ASSERT_EQ(AEPutDesc(&outer, 0, &nested), noErr);
    AEDesc text;
    ASSERT_EQ(AECoerceDesc(&outer, typeChar, &text), noErr);
    EXPECT_EQ(Data(text), "5");

    // Two items are not one value.
    ASSERT_EQ(AEPutDesc(&outer, 0, &value), noErr);
    AEDesc result;
    EXPECT_EQ(AECoerceDesc(&outer, typeSInt32, &result), errAECoercionFail);

    for (AEDesc* desc : {&value, &list, &nested, &outer, &text})
        AEDisposeDesc(desc);
}

TEST_F(AppleEventsTest, ListItemsByIndex) {
    AEDescList list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    EXPECT_EQ(list.descriptorType, typeAEList);
    EXPECT_EQ(AEGetDescDataSize(&list), 0);
    char byte = 0;
    EXPECT_EQ(AEGetDescData(&list, &byte, 1), errAEWrongDataType);

    EXPECT_EQ(AEPutPtr(&list, 0, typeChar, "a", 1), noErr);
    EXPECT_EQ(AEPutPtr(&list, 2, typeChar, "b", 1), noErr); // count + 1 appends
    EXPECT_EQ(AEPutPtr(&list, 4, typeChar, "x", 1), errAEIllegalIndex);
    EXPECT_EQ(AEPutPtr(&list, -1, typeChar, "x", 1), errAEIllegalIndex);
    const int32_t twelve = 12;
    EXPECT_EQ(AEPutPtr(&list, 1, typeSInt32, &twelve, 4), noErr); // replaces
    long count = 0;
    ASSERT_EQ(AECountItems(&list, &count), noErr);
    EXPECT_EQ(count, 2);

    AEDesc item;
    AEKeyword keyword = 0;
    ASSERT_EQ(AEGetNthDesc(&list, 1, typeChar, &keyword, &item), noErr);
    EXPECT_EQ(keyword, typeWildCard);
    EXPECT_EQ(item.descriptorType, typeChar);
    EXPECT_EQ(Data(item), "12");
    AEDisposeDesc(&item);
    EXPECT_EQ(AEGetNthDesc(&list, 2, typeSInt32, nullptr, &item), errAECoercionFail);
    EXPECT_EQ(AEGetNthDesc(&list, 3, typeWildCard, nullptr, &item), errAEIllegalIndex);
    EXPECT_EQ(AEGetNthDesc(&list, 0, typeWildCard, nullptr, &item), errAEIllegalIndex);

    EXPECT_EQ(AEDeleteItem(&list, 1), noErr);
    ASSERT_EQ(AEGetNthDesc(&list, 1, typeWildCard, nullptr, &item), noErr);
    EXPECT_EQ(Data(item), "b");
    EXPECT_EQ(AEDeleteItem(&list, 2), errAEIllegalIndex);

    // A scalar is not a list.
    EXPECT_EQ(AECountItems(&item, &count), errAEWrongDataType);
    EXPECT_EQ(AEPutDesc(&item, 0, &list), errAEWrongDataType);
    AEDesc none;
    EXPECT_EQ(AEGetNthDesc(&item, 1, typeWildCard, nullptr, &none), errAEWrongDataType);
    AEDisposeDesc(&item);
    AEDisposeDesc(&list);
}

TEST_F(AppleEventsTest, RecordItemsByKeyword) {
    const AEKeyword direct = MakeFourCharCode("----"), other = MakeFourCharCode("othr");
    AERecord record;
    ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
    EXPECT_EQ(record.descriptorType, typeAERecord);
    EXPECT_EQ(AEPutKeyPtr(&record, direct, typeChar, "first", 5), noErr);
    EXPECT_EQ(AEPutKeyPtr(&record, other, typeChar, "7", 1), noErr);
    EXPECT_EQ(AEPutKeyPtr(&record, direct, typeChar, "again", 5), noErr); // replaced in place

    long count = 0;
    ASSERT_EQ(AECountItems(&record, &count), noErr);
    EXPECT_EQ(count, 2);
    AEDesc item;
    AEKeyword keyword = 0;
    ASSERT_EQ(AEGetNthDesc(&record, 1, typeWildCard, &keyword, &item), noErr);
    EXPECT_EQ(keyword, direct);
    EXPECT_EQ(Data(item), "again");
    AEDisposeDesc(&item);
    ASSERT_EQ(AEGetKeyDesc(&record, other, typeSInt32, &item), noErr);
    EXPECT_EQ(Data(item), Bytes(int32_t(7)));
    AEDisposeDesc(&item);

    EXPECT_EQ(AEGetKeyDesc(&record, MakeFourCharCode("miss"), typeWildCard, &item), errAEDescNotFound);
    EXPECT_EQ(AEDeleteKeyDesc(&record, other), noErr);
    EXPECT_EQ(AEDeleteKeyDesc(&record, other), errAEDescNotFound);
    // Records take items by keyword only, and coerce to nothing but a list of one.
    EXPECT_EQ(AEPutPtr(&record, 0, typeChar, "x", 1), errAEWrongDataType);
    EXPECT_EQ(AECoerceDesc(&record, typeChar, &item), errAECoercionFail);
    AEDisposeDesc(&record);
}

TEST_F(AppleEventsTest, FilesBetweenReferencesAndAliases) {
    const std::string folder = TestSupport::MakeTemporaryFolder("apple-events");
    const std::string path = folder + "/file.txt";
    TestSupport::WriteWholeFile(path, "x");
    const FSRef ref = RefOf(path);

    AEDesc fsref = Make(typeFSRef, std::string(reinterpret_cast<const char*>(&ref), sizeof ref));
    AEDesc alias;
    ASSERT_EQ(AECoerceDesc(&fsref, typeAlias, &alias), noErr);
    EXPECT_EQ(alias.descriptorType, typeAlias);

    // The alias finds the file after a rename in place; the reference names it by its new path.
    ASSERT_EQ(std::rename(path.c_str(), (folder + "/renamed.txt").c_str()), 0);
    AEDesc back;
    ASSERT_EQ(AECoerceDesc(&alias, typeFSRef, &back), noErr);
    ASSERT_EQ(AEGetDescDataSize(&back), Size(sizeof(FSRef)));
    FSRef found;
    ASSERT_EQ(AEGetDescData(&back, &found, sizeof found), noErr);
    EXPECT_EQ(std::string(found.path), folder + "/renamed.txt");

    // A reference to what is gone has no alias: the File Manager's status.
    ASSERT_EQ(std::remove((folder + "/renamed.txt").c_str()), 0);
    AEDesc none;
    EXPECT_EQ(AECoerceDesc(&fsref, typeAlias, &none), fnfErr);
    EXPECT_EQ(AECoerceDesc(&alias, typeFSRef, &none), fnfErr);
    EXPECT_EQ(none.dataHandle, nullptr);

    for (AEDesc* desc : {&fsref, &alias, &back})
        AEDisposeDesc(desc);
}

TEST_F(AppleEventsTest, AnFSRefWithoutItsTerminatorIsNoFile) {
    FSRef ref;
    std::memset(&ref, 'a', sizeof ref);
    AEDesc fsref = Make(typeFSRef, std::string(reinterpret_cast<const char*>(&ref), sizeof ref));
    AEDesc alias;
    EXPECT_EQ(AECoercePtr(typeFSRef, &ref, sizeof ref, typeAlias, &alias), errAECoercionFail);
    EXPECT_EQ(AECoerceDesc(&fsref, typeAlias, &alias), errAECoercionFail);
    AEDisposeDesc(&fsref);
}

} // namespace
