/*
 * Checks the conversions between Apple event descriptors and plain values: integers, text, file
 * references and lists of files. The tests make a descriptor from known bytes, pass it through one
 * operation, then compare the status and the resulting type, bytes or value, often from a table of
 * cases. The fixture counts the live descriptors before and after each test, so one that is leaked
 * by the operation or by the test itself fails it. Failures are checked for their effect on the
 * output as well, since that differs by operation: an integer stays as it was, while a string is
 * cleared.
 */
#include "Utilities/AppleEventDescriptors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"
#include "Utilities/FileRef.h"
#include "tests/Platform/DescriptorTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using Utilities::FileRef;

// A descriptor that disposes of itself; made of bytes, it holds them as they are.
struct ScopedDesc {
    ScopedDesc() { ae_null_desc(&desc); }
    // The creation is checked with EXPECT because a fatal gtest assertion returns from the
    // function, which a constructor does not allow.
    ScopedDesc(DescType type, const std::string& bytes) {
        EXPECT_EQ(AECreateDesc(type, bytes.data(), Size(bytes.size()), &desc), noErr);
    }
    ~ScopedDesc() { ae_dispose_desc(&desc); }
    // Copying is ruled out because both copies would hold the same data handle and dispose of it
    // twice.
    ScopedDesc(const ScopedDesc&) = delete;
    ScopedDesc& operator=(const ScopedDesc&) = delete;
    AEDesc* get() { return &desc; }
    AEDesc desc;
};

// The layout of international text: a 2-byte script code, two zero bytes, then the text.
// IntlText(0, "xyz") is 7 bytes, and the header alone is 4.
std::string IntlText(int16_t script, const std::string& text) {
    return Bytes(script) + std::string(2, '\0') + text;
}

// Every test disposes of every descriptor it makes, and so must the operations.
class AppleEventDescriptorsTest : public ::testing::Test {
protected:
    void SetUp() override { mLiveBefore = Platform::LiveAEDescCount(); }
    // Runs after the test body has returned, so its ScopedDesc locals are already destroyed. Any
    // difference is a descriptor that nobody disposed of, or one disposed of twice.
    void TearDown() override { EXPECT_EQ(Platform::LiveAEDescCount(), mLiveBefore); }

    // The folder is made on first use, so tests without files create none. Each file holds its own
    // name as its contents.
    std::string NewFile(const std::string& name) {
        if (mFolder.empty())
            mFolder = TestSupport::MakeTemporaryFolder("descriptors");
        const std::string path = mFolder + "/" + name;
        TestSupport::WriteWholeFile(path, name);
        return path;
    }

    // Tests use it directly to build the paths they rename to. It is empty until NewFile has been
    // called.
    std::string mFolder;

private:
    long mLiveBefore = 0;
};

TEST_F(AppleEventDescriptorsTest, NullAndDispose) {
    AEDesc desc;
    ae_desc_from_c_string("text", typeChar, &desc);
    ASSERT_NE(desc.dataHandle, nullptr);
    // Counted after the descriptor is made, so that making it null must keep this number and
    // disposing must lower it by one.
    const long live = Platform::LiveAEDescCount();

    // Making it null releases nothing: the value lives on in the copy of the record.
    AEDesc record = desc;
    ae_null_desc(&desc);
    EXPECT_EQ(desc.descriptorType, typeNull);
    EXPECT_EQ(desc.dataHandle, nullptr);
    EXPECT_EQ(Platform::LiveAEDescCount(), live);
    EXPECT_EQ(Data(record), "text");

    // The copied record is now the sole holder of the handle, so it is the one that has to be
    // disposed of.
    ae_dispose_desc(&record);
    EXPECT_EQ(record.descriptorType, typeNull);
    EXPECT_EQ(record.dataHandle, nullptr);
    EXPECT_EQ(Platform::LiveAEDescCount(), live - 1);
    ae_dispose_desc(&record); // the null descriptor: nothing happens
}

TEST_F(AppleEventDescriptorsTest, CoercionToTheFirstTypeThatWorks) {
    const std::string missing = NewFile("gone");
    const FileRef file(missing, false);
    ScopedDesc reference;
    // The reference is made while the file exists and the file is then removed. What is left is a
    // descriptor whose coercion to an alias fails with fnfErr instead of an unsupported type.
    ae_desc_from_fsref(file.Get(), typeFSRef, reference.get());
    ASSERT_EQ(std::remove(missing.c_str()), 0);

    // The table below keeps plain pointers to these descriptors, so they have to live until the
    // loop has finished.
    ScopedDesc seven(typeSInt32, Bytes(int32_t(7)));
    ScopedDesc spec(typeObjectSpecifier, "spec");
    const DescType other = MakeFourCharCode("zzzz");
    struct Case {
        const char* name;
        AEDesc* source;
        std::vector<DescType> types;
        OSErr status;
        DescType type;
        std::string data;
    };
    // The types are tried in order and the first success ends the search. For the number 7, a date
    // and an unknown type fail, typeSInt16 works, and typeChar after it is not used. When all fail
    // the status is that of the last attempt, so a missing file followed by a failed coercion
    // gives errAECantSupplyType.
    const std::vector<Case> cases = {
        {"no types", seven.get(), {}, noErr, typeNull, ""},
        {"wild card", spec.get(), {typeWildCard}, noErr, typeObjectSpecifier, "spec"},
        {"best", spec.get(), {typeBest}, noErr, typeObjectSpecifier, "spec"},
        {"own type", seven.get(), {typeSInt32}, noErr, typeSInt32, Bytes(int32_t(7))},
        {"coerced", seven.get(), {typeChar}, noErr, typeChar, "7"},
        {"the first that works",
         seven.get(),
         {typeLongDateTime, other, typeSInt16, typeChar},
         noErr,
         typeSInt16,
         Bytes(int16_t(7))},
        {"none works", seven.get(), {typeLongDateTime, other}, errAECantSupplyType, typeNull, ""},
        {"an object specifier", spec.get(), {typeSInt32}, errAECantSupplyType, typeNull, ""},
        // A failure other than a failed coercion is answered as it is.
        {"a file that is gone", reference.get(), {typeAlias}, fnfErr, typeNull, ""},
        {"the last failure counts",
         reference.get(),
         {typeAlias, typeChar},
         errAECantSupplyType,
         typeNull,
         ""},
    };
    for (const Case& c : cases) {
        // The type is preset to something other than typeNull, so a call that failed without
        // resetting the output would show in the type check.
        AEDesc out = {typeSInt32, nullptr};
        EXPECT_EQ(ae_coerce_to_first_type(c.source, &out, int(c.types.size()), c.types.data()), c.status)
            << c.name;
        EXPECT_EQ(Type(out.descriptorType), Type(c.type)) << c.name;
        // A null descriptor has no handle to read, so for those cases the type check alone
        // decides.
        if (out.dataHandle) {
            EXPECT_EQ(Data(out), c.data) << c.name;
        }
        ae_dispose_desc(&out);
    }
    AEDesc out;
    // A negative count acts as an empty list: the null type pointer is not read and the result is
    // the null descriptor.
    EXPECT_EQ(ae_coerce_to_first_type(seven.get(), &out, -1, nullptr), noErr);
    EXPECT_EQ(out.dataHandle, nullptr);
}

TEST_F(AppleEventDescriptorsTest, ADescriptorOfAWantedTypeIsReadInPlace) {
    ScopedDesc text(typeChar, "abc");
    const long live = Platform::LiveAEDescCount();
    {
        AEDescCursor cursor(&text.desc);
        // typeChar is second in the list, yet the text is not coerced to the first type. A
        // descriptor that already has one of the wanted types is used as it is, and the live count
        // shows that no copy was made.
        EXPECT_EQ(ae_coerce_resolving(cursor, typeUTF8Text, typeChar, typeIntlText), noErr);
        EXPECT_EQ(cursor.current, &text.desc);
        EXPECT_FALSE(cursor.OnStorage());
        EXPECT_EQ(Platform::LiveAEDescCount(), live);
    }
    // A null descriptor passes a list shorter than four, not a full one.
    const AEDesc null = {typeNull, nullptr};
    AEDescCursor cursor(&null);
    EXPECT_EQ(ae_coerce_resolving(cursor, typeFSRef, typeAlias), noErr);
    EXPECT_EQ(cursor.current, &null);
    // All four places are taken here, so the null descriptor is refused, and the cursor still
    // points at it.
    EXPECT_EQ(ae_coerce_resolving(cursor, typeSInt32, typeUInt32, typeLongDateTime, typeSInt16),
              errAECantSupplyType);
    EXPECT_EQ(cursor.current, &null);
}

TEST_F(AppleEventDescriptorsTest, ACoercedCopyMovesIntoTheCursorsStorage) {
    ScopedDesc number(typeSInt32, Bytes(int32_t(300)));
    const long live = Platform::LiveAEDescCount();
    {
        // The cursor lives in its own block because leaving the block destroys it, and with it the
        // coerced copy it owns. The count after the block checks this.
        AEDescCursor cursor(&number.desc);
        ASSERT_EQ(ae_coerce_resolving(cursor, typeChar), noErr);
        EXPECT_TRUE(cursor.OnStorage());
        EXPECT_EQ(Data(*cursor.current), "300");
        EXPECT_EQ(Platform::LiveAEDescCount(), live + 1);
        // Coercing again replaces the storage: still one descriptor of the reader's.
        ASSERT_EQ(ae_coerce_resolving(cursor, typeSInt16), noErr);
        // The second coercion starts from the text "300" made by the first, not from the caller's
        // number.
        EXPECT_EQ(Data(*cursor.current), Bytes(int16_t(300)));
        EXPECT_EQ(Platform::LiveAEDescCount(), live + 1);
        // A failure leaves the cursor where it was.
        EXPECT_EQ(ae_coerce_resolving(cursor, typeLongDateTime), errAECantSupplyType);
        EXPECT_EQ(cursor.current->descriptorType, typeSInt16);
    }
    EXPECT_EQ(Platform::LiveAEDescCount(), live);
    EXPECT_EQ(Data(number.desc), Bytes(int32_t(300))); // the caller's is untouched
}

TEST_F(AppleEventDescriptorsTest, ObjectSpecifiersAreNotResolved) {
    ScopedDesc spec(typeObjectSpecifier, "spec");
    // The outputs start with known values to show what a refusal does to each: the number keeps
    // its 3, while the string is emptied.
    SInt32 number = 3;
    EXPECT_EQ(ae_desc_to_long(spec.get(), &number), paramErr);
    EXPECT_EQ(number, 3);
    std::string text = "unchanged";
    EXPECT_EQ(ae_desc_to_string(spec.get(), &text), paramErr);
    EXPECT_EQ(text, "");
    FSRef ref;
    EXPECT_EQ(ae_desc_to_alias_handle(spec.get(), &ref), paramErr);
}

TEST_F(AppleEventDescriptorsTest, ReadingIntegers) {
    struct Case {
        const char* name;
        DescType type;
        std::string bytes;
        OSErr status;
        SInt32 value;
    };
    // Unsigned values and dates keep their 32 bits when they are stored in a signed result:
    // 0xFFFFFFFE reads as -2, and 3061152000 as 3061152000 - 4294967296 = -1233815296. A date that
    // does not fit in 32 unsigned bits gives -1 with noErr. The date 4294967295 also gives -1, so
    // a caller cannot tell it from one out of range.
    const std::vector<Case> cases = {
        {"long", typeSInt32, Bytes(int32_t(-5)), noErr, -5},
        {"magn", typeUInt32, Bytes(uint32_t(0xFFFFFFFE)), noErr, SInt32(0xFFFFFFFE)},
        {"shor, sign-extended", typeSInt16, Bytes(int16_t(-3)), noErr, -3},
        {"comp, coerced", typeSInt64, Bytes(int64_t(123456)), noErr, 123456},
        {"comp above 32 bits", typeSInt64, Bytes(int64_t(1) << 40), errAECantSupplyType, 0},
        {"text, coerced", typeChar, "  42 ", noErr, 42},
        {"not a number", typeChar, "forty-two", errAECantSupplyType, 0},
        {"a fraction", typeIEEE64BitFloatingPoint, Bytes(1.5), errAECantSupplyType, 0},
        {"date", typeLongDateTime, Bytes(int64_t(3061152000)), noErr, SInt32(3061152000U)},
        {"date 4294967294", typeLongDateTime, Bytes(int64_t(4294967294)), noErr, SInt32(4294967294U)},
        {"date 4294967295", typeLongDateTime, Bytes(int64_t(4294967295)), noErr, -1},
        {"date above 32 bits", typeLongDateTime, Bytes(int64_t(1) << 40), noErr, -1},
        {"date before 1904", typeLongDateTime, Bytes(int64_t(-1)), noErr, -1},
        {"date 0", typeLongDateTime, Bytes(int64_t(0)), noErr, 0},
        // A descriptor shorter than its type reads as what it holds, the rest zero.
        {"long of 1 byte", typeSInt32, std::string(1, '\x05'), noErr, 5},
    };
    for (const Case& c : cases) {
        ScopedDesc desc(c.type, c.bytes);
        // 99 is not the expected value of any case, so finding it afterwards means that the failed
        // call wrote nothing.
        SInt32 value = 99;
        EXPECT_EQ(ae_desc_to_long(desc.get(), &value), c.status) << c.name;
        EXPECT_EQ(value, c.status == noErr ? c.value : 99) << c.name;
    }
    const AEDesc null = {typeNull, nullptr};
    SInt32 value = 99;
    // For integers the null descriptor gives the same status as a failed coercion; reading text
    // from one gives errAETypeError instead.
    EXPECT_EQ(ae_desc_to_long(&null, &value), errAECantSupplyType);
    EXPECT_EQ(value, 99);
}

TEST_F(AppleEventDescriptorsTest, ReadingText) {
    struct Case {
        const char* name;
        DescType type;
        std::string bytes;
        OSErr status;
        std::string text;
    };
    // Two UTF-16 units in the byte order of the machine, 4 bytes in all. The length is passed
    // because the unit for x contains a zero byte.
    const std::string omega16(reinterpret_cast<const char*>(u"\u03A9x"), 4);
    // The result is UTF-8 whatever the source. Bytes that are valid UTF-8 are kept; otherwise they
    // are read as Mac OS Roman, even when the type says UTF-8. A lone 0x8E is not valid UTF-8 and
    // is e acute in Mac OS Roman, so it becomes C3 A9. International text is accepted for script 0
    // and refused for script 1.
    const std::vector<Case> cases = {
        {"utf8", typeUTF8Text, "h\xC3\xA9llo", noErr, "h\xC3\xA9llo"},
        {"TEXT that is UTF-8", typeChar, "h\xC3\xA9llo", noErr, "h\xC3\xA9llo"},
        {"TEXT in Mac OS Roman", typeChar, "caf\x8E", noErr, "caf\xC3\xA9"},
        {"utf8 that is not UTF-8", typeUTF8Text, "caf\x8E", noErr, "caf\xC3\xA9"},
        {"up to the first NUL", typeChar, std::string("ab\0cd", 5), noErr, "ab"},
        {"empty", typeChar, "", noErr, ""},
        {"itxt", typeIntlText, IntlText(0, "xyz"), noErr, "xyz"},
        {"itxt of only its header", typeIntlText, IntlText(0, ""), noErr, ""},
        {"itxt shorter than its header", typeIntlText, std::string(1, '\0'), noErr, ""},
        {"itxt of another script", typeIntlText, IntlText(1, "xyz"), errAEEventFailed, ""},
        {"utxt, coerced", typeUnicodeText, omega16, noErr, "\xCE\xA9x"},
        {"a number, coerced", typeSInt32, Bytes(int32_t(-42)), noErr, "-42"},
        {"a date", typeLongDateTime, Bytes(int64_t(0)), errAECantSupplyType, ""},
    };
    for (const Case& c : cases) {
        ScopedDesc desc(c.type, c.bytes);
        // The string starts out filled because a failure must empty it; text from an earlier call
        // must not pass for a result.
        std::string text = "left over";
        EXPECT_EQ(ae_desc_to_string(desc.get(), &text), c.status) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    const AEDesc null = {typeNull, nullptr};
    std::string text = "left over";
    EXPECT_EQ(ae_desc_to_string(&null, &text), errAETypeError);
    EXPECT_EQ(text, "");
}

TEST_F(AppleEventDescriptorsTest, LongTextIsReadWholeAndCutForACBuffer) {
    std::string long_text;
    // A running alphabet is used instead of a single letter, so that text put together in the
    // wrong order would also show.
    for (int i = 0; long_text.size() < 40000; ++i)
        long_text += char('a' + i % 26);
    ScopedDesc desc(typeChar, long_text);
    std::string text;
    ASSERT_EQ(ae_desc_to_string(desc.get(), &text), noErr);
    EXPECT_EQ(text, long_text);

    char buffer[300];
    // The buffer is larger than the operation may use, and the filler shows how far it wrote.
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(ae_desc_to_c_string(desc.get(), buffer), noErr);
    // The text is cut to 255 characters, with the terminating NUL at index 255. Index 256 must
    // therefore still hold the filler, and a caller's buffer needs room for 256 bytes.
    EXPECT_EQ(std::string(buffer), long_text.substr(0, 255));
    EXPECT_EQ(buffer[256], '#');

    ScopedDesc shorter(typeUTF8Text, "short");
    ASSERT_EQ(ae_desc_to_c_string(shorter.get(), buffer), noErr);
    EXPECT_STREQ(buffer, "short");

    // A failure leaves the buffer as it was.
    ScopedDesc other(typeIntlText, IntlText(2, "x"));
    EXPECT_EQ(ae_desc_to_c_string(other.get(), buffer), errAEEventFailed);
    EXPECT_STREQ(buffer, "short");
}

TEST_F(AppleEventDescriptorsTest, ReadingAFile) {
    const std::string path = NewFile("one.txt");
    const FileRef file(path, false);

    FSRef out;
    ScopedDesc reference;
    ae_desc_from_fsref(file.Get(), typeFSRef, reference.get());
    ASSERT_EQ(reference.desc.descriptorType, typeFSRef);
    // The status is asserted because the output is only worth reading after noErr.
    ASSERT_EQ(ae_desc_to_alias_handle(reference.get(), &out), noErr);
    EXPECT_EQ(FileRef(out, false).GetPath(), path);

    // An alias is resolved, and so finds the file after it was renamed.
    ScopedDesc alias;
    // The alias has to be made before the rename, since it is the record of the original file that
    // is expected to find it again.
    ae_desc_from_fsref(file.Get(), typeAlias, alias.get());
    ASSERT_EQ(alias.desc.descriptorType, typeAlias);
    ASSERT_EQ(std::rename(path.c_str(), (mFolder + "/moved.txt").c_str()), 0);
    ASSERT_EQ(ae_desc_to_alias_handle(alias.get(), &out), noErr);
    EXPECT_EQ(FileRef(out, false).GetPath(), mFolder + "/moved.txt");
    ASSERT_EQ(std::remove((mFolder + "/moved.txt").c_str()), 0);
    // With the file removed the alias has nothing to resolve to, and the caller sees that error
    // and not one about the type.
    EXPECT_EQ(ae_desc_to_alias_handle(alias.get(), &out), fnfErr);

    const AEDesc null = {typeNull, nullptr};
    EXPECT_EQ(ae_desc_to_alias_handle(&null, &out), errAETypeError);
    ScopedDesc text(typeChar, path);
    // Text is not taken as a path: the refusal is about its type, not about a file that was not
    // found.
    EXPECT_EQ(ae_desc_to_alias_handle(text.get(), &out), errAECantSupplyType);
}

TEST_F(AppleEventDescriptorsTest, AMalformedFSRefIsRefused) {
    FSRef out;
    // Cleared first so that the last check can tell whether either refused descriptor wrote to it.
    std::memset(&out, 0, sizeof out);
    ScopedDesc tooShort(typeFSRef, "/tmp");
    EXPECT_EQ(ae_desc_to_alias_handle(tooShort.get(), &out), errAECorruptData);

    FSRef unterminated;
    // This one has the right size but no terminating NUL, so using its path as a C string would
    // run past the end. The size check alone would let it through.
    std::memset(&unterminated, 'a', sizeof unterminated);
    ScopedDesc noEnd(typeFSRef,
                     std::string(reinterpret_cast<const char*>(&unterminated), sizeof unterminated));
    EXPECT_EQ(ae_desc_to_alias_handle(noEnd.get(), &out), errAECorruptData);
    EXPECT_EQ(out.path[0], '\0'); // nothing was copied
}

// The handle holds FSRef records packed one after another, so the count is its size divided by the
// size of one. Each record is copied out before its path is used, and the handle is dereferenced
// again on every pass.
std::vector<std::string> PathsIn(Handle list) {
    std::vector<std::string> paths;
    const Size count = GetHandleSize(list) / Size(sizeof(FSRef));
    for (Size i = 0; i < count; ++i) {
        FSRef ref;
        std::memcpy(&ref, *list + i * Size(sizeof(FSRef)), sizeof ref);
        paths.push_back(ref.path);
    }
    return paths;
}

TEST_F(AppleEventDescriptorsTest, AListOfFilesNestedOrNot) {
    const std::string a = NewFile("a"), b = NewFile("b"), c = NewFile("c");
    ScopedDesc aRef, bAlias, cRef;
    ae_desc_from_fsref(FileRef(a, false).Get(), typeFSRef, aRef.get());
    ae_desc_from_fsref(FileRef(b, false).Get(), typeAlias, bAlias.get());
    ae_desc_from_fsref(FileRef(c, false).Get(), typeFSRef, cRef.get());

    // The inner list is filled before it is put into the outer one, because AEPutDesc stores a
    // copy and later additions would not show. Index 0 appends, which makes the outer list a, [b],
    // c.
    ScopedDesc inner, outer;
    ASSERT_EQ(AECreateList(nullptr, 0, false, inner.get()), noErr);
    ASSERT_EQ(AEPutDesc(inner.get(), 0, bAlias.get()), noErr);
    ASSERT_EQ(AECreateList(nullptr, 0, false, outer.get()), noErr);
    ASSERT_EQ(AEPutDesc(outer.get(), 0, aRef.get()), noErr);
    ASSERT_EQ(AEPutDesc(outer.get(), 0, inner.get()), noErr);
    ASSERT_EQ(AEPutDesc(outer.get(), 0, cRef.get()), noErr);

    // Seven bytes are not a whole number of records, so anything kept from the old contents would
    // spoil the size checked below.
    Handle list = NewHandle(7); // what it held goes
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ae_desc_to_alias_list(outer.get(), list), noErr);
    // Nesting is flattened in reading order, and the alias to b arrives as an FSRef like the other
    // two.
    EXPECT_EQ(GetHandleSize(list), Size(3 * sizeof(FSRef)));
    EXPECT_EQ(PathsIn(list), (std::vector<std::string>{a, b, c}));

    // One file alone is a list of one; an empty list gives none.
    EXPECT_EQ(ae_desc_to_alias_list(cRef.get(), list), noErr);
    // The same handle is used again without being emptied, so each call has to replace the earlier
    // result and not add to it.
    EXPECT_EQ(PathsIn(list), std::vector<std::string>{c});
    ScopedDesc empty;
    ASSERT_EQ(AECreateList(nullptr, 0, false, empty.get()), noErr);
    EXPECT_EQ(ae_desc_to_alias_list(empty.get(), list), noErr);
    EXPECT_EQ(GetHandleSize(list), 0);

    // The first item that is not a file ends the reading; the files before it stay.
    ASSERT_EQ(AEPutPtr(outer.get(), 2, typeChar, "no file", 7), noErr);
    // Index 2 replaced the inner list, so the outer list is now a, text, c. Reading stops at the
    // text and c is not reached. The list is not emptied on this failure, so callers must look at
    // the status and not only at the size.
    EXPECT_EQ(ae_desc_to_alias_list(outer.get(), list), errAECantSupplyType);
    EXPECT_EQ(PathsIn(list), std::vector<std::string>{a});
    DisposeHandle(list);
}

TEST_F(AppleEventDescriptorsTest, MakingIntegers) {
    struct Case {
        const char* name;
        SInt32 value;
        DescType type;
        std::string bytes;
    };
    // For the 8-byte types the value is sign-extended, so -1 as typeUInt64 is eight FF bytes.
    // Other types get the 4 bytes of the value under the type asked for, even typeSInt16, whose
    // own values take 2.
    const std::vector<Case> cases = {
        {"ucom of -1", -1, typeUInt64, std::string(8, '\xFF')},
        {"comp", -2, typeSInt64, Bytes(int64_t(-2))},
        {"ldt ", 5, typeLongDateTime, Bytes(int64_t(5))},
        {"long", -2, typeSInt32, Bytes(int32_t(-2))},
        {"any other type: 4 bytes", 7, typeSInt16, Bytes(int32_t(7))},
    };
    for (const Case& c : cases) {
        ScopedDesc desc;
        ae_desc_from_integer(c.value, c.type, desc.get());
        EXPECT_EQ(Type(desc.desc.descriptorType), Type(c.type)) << c.name;
        EXPECT_EQ(Data(desc.desc), c.bytes) << c.name;
    }
    ScopedDesc desc;
    // The value does not fit a signed long but keeps its bits: it is stored as FFFFFFFE and reads
    // back below as -2.
    ae_desc_from_long(0xFFFFFFFE, typeUInt32, desc.get());
    EXPECT_EQ(Data(desc.desc), Bytes(uint32_t(0xFFFFFFFE)));
    SInt32 value = 0;
    EXPECT_EQ(ae_desc_to_long(desc.get(), &value), noErr);
    EXPECT_EQ(value, -2);
}

TEST_F(AppleEventDescriptorsTest, MakingText) {
    // The type asked for and the type made are separate because the text can change the type.
    struct Case {
        const char* name;
        const char* text;
        DescType asked;
        DescType made;
        std::string bytes;
    };
    // A request for typeChar is kept for ASCII. Text that is valid UTF-8 beyond ASCII is marked
    // typeUTF8Text instead, and bytes that are neither stay typeChar. The bytes themselves are
    // stored unchanged in each of these cases.
    const std::vector<Case> cases = {
        {"ASCII", "plain", typeChar, typeChar, "plain"},
        {"UTF-8 asked as TEXT", "caf\xC3\xA9", typeChar, typeUTF8Text, "caf\xC3\xA9"},
        {"neither ASCII nor UTF-8", "caf\x8E", typeChar, typeChar, "caf\x8E"},
        {"utf8 asked", "caf\xC3\xA9", typeUTF8Text, typeUTF8Text, "caf\xC3\xA9"},
        {"itxt", "abc", typeIntlText, typeIntlText, IntlText(0, "abc")},
        {"empty", "", typeChar, typeChar, ""},
    };
    for (const Case& c : cases) {
        ScopedDesc desc;
        ae_desc_from_c_string(c.text, c.asked, desc.get());
        EXPECT_EQ(Type(desc.desc.descriptorType), Type(c.made)) << c.name;
        EXPECT_EQ(Data(desc.desc), c.bytes) << c.name;
        // What is made reads back as the text, in UTF-8.
        std::string text;
        EXPECT_EQ(ae_desc_to_string(desc.get(), &text), noErr) << c.name;
        // The one case that reads back differently is the lone 0x8E, which is read as Mac OS Roman
        // and comes out as the two bytes C3 A9.
        EXPECT_EQ(text, c.bytes == "caf\x8E" ? "caf\xC3\xA9" : std::string(c.text)) << c.name;
    }
    ScopedDesc none;
    // A null pointer gives the null descriptor, unlike the empty string above, which gives a
    // typeChar descriptor of no bytes.
    ae_desc_from_c_string(nullptr, typeChar, none.get());
    EXPECT_EQ(none.desc.dataHandle, nullptr);
}

TEST_F(AppleEventDescriptorsTest, MakingFromAHandleLeavesItAsItWas) {
    // Both states are tried because the operation must restore the one it found. Simply unlocking
    // at the end would pass for the unlocked handle and break the locked one.
    for (const bool locked : {false, true}) {
        Handle handle = nullptr;
        ASSERT_EQ(PtrToHand("bytes", &handle, 5), noErr);
        if (locked)
            HLock(handle);
        // Taken after the optional lock, so it is the state the caller would expect to find again.
        const SInt8 state = HGetState(handle);

        ScopedDesc plain, intl;
        ae_desc_from_handle(handle, typeChar, plain.get());
        ae_desc_from_handle(handle, typeIntlText, intl.get());
        EXPECT_EQ(Data(plain.desc), "bytes") << locked;
        EXPECT_EQ(Data(intl.desc), IntlText(0, "bytes")) << locked;
        EXPECT_EQ(HGetState(handle), state) << locked;
        EXPECT_EQ(std::string(*handle, GetHandleSize(handle)), "bytes") << locked;
        // The handle still belongs to the test, since the descriptors were made from copies of its
        // bytes.
        DisposeHandle(handle);
    }
    ScopedDesc none;
    ae_desc_from_handle(nullptr, typeChar, none.get());
    EXPECT_EQ(none.desc.dataHandle, nullptr);
}

TEST_F(AppleEventDescriptorsTest, MakingAFileLeavesTheNullDescriptorWhenItCannot) {
    const std::string path = NewFile("f");
    const FileRef file(path, false);
    ScopedDesc other;
    // A file cannot be expressed as typeChar. The operation gives no status here, so a caller
    // learns of the failure from the null descriptor.
    ae_desc_from_fsref(file.Get(), typeChar, other.get());
    EXPECT_EQ(other.desc.descriptorType, typeNull);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    ScopedDesc alias, reference;
    // An alias has to look the file up, so making it fails once the file is gone, even though the
    // FileRef taken earlier is still there.
    ae_desc_from_fsref(file.Get(), typeAlias, alias.get());
    EXPECT_EQ(alias.desc.descriptorType, typeNull);
    EXPECT_EQ(alias.desc.dataHandle, nullptr);
    // A reference is only bytes: it is made, and reading it finds nothing wrong with it.
    ae_desc_from_fsref(file.Get(), typeFSRef, reference.get());
    EXPECT_EQ(AEGetDescDataSize(&reference.desc), Size(sizeof(FSRef)));
}

} // namespace
