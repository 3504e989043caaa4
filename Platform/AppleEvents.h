// Stands in for the Apple Event Manager's descriptors: a typed value of our own, with no event
// manager behind it. Requests from outside (a second start of the program handing over a URL or
// documents, a script, an editor's notice) reach the application as descriptors, and the engine
// answers in them; nothing here sends or receives anything.
//
// How it behaves here:
// - A descriptor is a plain record: its type and a data storage that the descriptor owns. The null
//   descriptor has type 'null' and no storage. Every other descriptor has a storage, even one of
//   no bytes, and must be disposed of (AEDisposeDesc) exactly once; a copy of the record is not a
//   copy of the value (AEDuplicateDesc makes one).
// - Scalar kinds hold bytes in host order: 'shor' 2, 'long' and 'magn' 4, 'comp', 'ucom' and
//   'ldt ' 8 (seconds since 1904, signed), 'doub' 8, 'bool' 1; 'TEXT' Mac OS Roman, 'utf8' UTF-8,
//   'utxt' UTF-16 in host order (a byte-order mark is allowed), 'itxt' a 2-byte script code and a
//   2-byte language code before the text; 'fsrf' one FSRef, 'alis' an alias record
//   (Platform/AliasRecords.h). Any other type is kept as bytes and coerces only to itself.
// - A list ('list') holds descriptors by 1-based index; a record ('reco') holds descriptors by
//   keyword, each keyword at most once, in the order they were first put. A list or record has no
//   bytes of its own: its data size is 0 and AEGetDescData answers errAEWrongDataType.
// - Every call that fills a result descriptor first makes it the null descriptor without
//   releasing what it held, so a result must not hold a value; on failure it stays null.
// - Coercion (AECoerceDesc) to the descriptor's own type, '****' or 'best' duplicates it. Else:
//   - numbers ('shor', 'long', 'magn', 'comp', 'ucom', 'doub', 'bool') convert among themselves
//     when the value fits the target exactly (no rounding; 'bool' only 0 and 1);
//   - text ('TEXT', 'utf8', 'utxt', 'itxt' of script 0) converts among its kinds when every
//     character exists in the target (Mac OS Roman for 'TEXT' and 'itxt'); 'utf8' that is not
//     valid UTF-8 converts to nothing;
//   - text to a number kind but 'bool' reads a decimal integer, optionally signed, white space
//     around it allowed; integer kinds ('shor', 'long', 'magn', 'comp', 'ucom') convert to text in
//     decimal;
//   - 'fsrf' to 'alis' makes an alias record of the item (FSNewAlias); 'alis' to 'fsrf' resolves
//     it (FSResolveAlias); a missing item answers the File Manager's status (fnfErr); bytes that
//     are not one FSRef with its path terminated, or not an alias record, convert to nothing;
//   - anything but the null descriptor to 'list' makes a list of one item, and a list of one item
//     coerces as that item does;
//   - 'ldt ', object specifiers ('obj ') and records convert to nothing else but such a list; the
//     null descriptor converts to nothing.
//   Every other pair, and a value that does not fit, answers errAECoercionFail.
// - Main thread only, like the callers.
#pragma once

#include "Platform/MacTypes.h"

typedef FourCharCode DescType;
typedef FourCharCode AEKeyword;

typedef struct OpaqueAEDataStorageType* AEDataStorage;

struct AEDesc {
    DescType descriptorType;
    AEDataStorage dataHandle;
};

typedef AEDesc AEDescList;
typedef AEDesc AERecord;

constexpr DescType typeNull = MakeFourCharCode("null");
constexpr DescType typeWildCard = MakeFourCharCode("****");
constexpr DescType typeBest = MakeFourCharCode("best");
constexpr DescType typeSInt16 = MakeFourCharCode("shor");
constexpr DescType typeSInt32 = MakeFourCharCode("long");
constexpr DescType typeUInt32 = MakeFourCharCode("magn");
constexpr DescType typeSInt64 = MakeFourCharCode("comp");
constexpr DescType typeUInt64 = MakeFourCharCode("ucom");
constexpr DescType typeIEEE64BitFloatingPoint = MakeFourCharCode("doub");
constexpr DescType typeBoolean = MakeFourCharCode("bool");
constexpr DescType typeLongDateTime = MakeFourCharCode("ldt ");
constexpr DescType typeChar = MakeFourCharCode("TEXT");
constexpr DescType typeUTF8Text = MakeFourCharCode("utf8");
constexpr DescType typeUnicodeText = MakeFourCharCode("utxt");
constexpr DescType typeIntlText = MakeFourCharCode("itxt");
constexpr DescType typeFSRef = MakeFourCharCode("fsrf");
constexpr DescType typeAlias = MakeFourCharCode("alis");
constexpr DescType typeAEList = MakeFourCharCode("list");
constexpr DescType typeAERecord = MakeFourCharCode("reco");
constexpr DescType typeObjectSpecifier = MakeFourCharCode("obj ");

// The Apple Event Manager's statuses; constants, so that they mix with OSErr values.
constexpr OSErr errAECoercionFail = -1700;
constexpr OSErr errAEDescNotFound = -1701;
constexpr OSErr errAECorruptData = -1702;
constexpr OSErr errAEWrongDataType = -1703;
constexpr OSErr errAENotAEDesc = -1704;
constexpr OSErr errAEIllegalIndex = -1719;
constexpr OSErr errAEEventFailed = -10000;
constexpr OSErr errAETypeError = -10001;
constexpr OSErr errAECantSupplyType = -10009;

// Making, copying and disposing of descriptors. AECreateDesc with typeNull makes the null
// descriptor whatever the bytes; a negative size or null bytes with a positive size answer
// paramErr; memFullErr when the bytes cannot be had. AEDisposeDesc of the null descriptor does
// nothing; either way the descriptor is then null.
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);
OSErr AEDuplicateDesc(const AEDesc* source, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* desc);

// A new descriptor of the source's value as toType (the rules above). AECoercePtr coerces bytes
// of a type as though they were a descriptor.
OSErr AECoerceDesc(const AEDesc* source, DescType toType, AEDesc* result);
OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType, AEDesc* result);

// The bytes of a scalar descriptor: AEGetDescData copies as many as fit into maximumSize.
Size AEGetDescDataSize(const AEDesc* desc);
OSErr AEGetDescData(const AEDesc* desc, void* dataPtr, Size maximumSize);

// Lists and records. The factoring arguments of AECreateList are accepted and ignored: nothing is
// shared between items here. On a descriptor that is neither a list nor a record the calls answer
// errAEWrongDataType.
OSErr AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord, AEDescList* resultList);
OSErr AECountItems(const AEDescList* list, long* count);
// Index 1 to count replaces that item; 0 or count + 1 appends; any other index answers
// errAEIllegalIndex. Lists only (records take AEPutKeyDesc). The item is copied.
OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc);
OSErr AEPutPtr(AEDescList* list, long index, DescType typeCode, const void* dataPtr, Size dataSize);
// A copy of the item at a 1-based index, coerced to desiredType ('****' for as it is); keyword,
// when not null, receives the item's keyword in a record and '****' in a list.
OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                   AEDesc* result);
OSErr AEDeleteItem(AEDescList* list, long index);
// Records by keyword: putting replaces an item of that keyword in place or appends; getting or
// deleting a keyword that is not there answers errAEDescNotFound.
OSErr AEPutKeyDesc(AERecord* record, AEKeyword keyword, const AEDesc* desc);
OSErr AEPutKeyPtr(AERecord* record, AEKeyword keyword, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEGetKeyDesc(const AERecord* record, AEKeyword keyword, DescType desiredType, AEDesc* result);
OSErr AEDeleteKeyDesc(AERecord* record, AEKeyword keyword);

namespace Platform {

// How many descriptor storages are alive, for tests that check that every descriptor made is
// disposed of.
long LiveAEDescCount();

} // namespace Platform
