// One entry of a remote folder as the window's table shows and sorts it: the fields of a
// CodedFFname, shared between the lists that hold it (CodedFFnameList copies share their items,
// so a kind looked up through one list is seen by the other). Main thread only.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Platform/Dates.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/Icon.h"

class CodedItem;
typedef boost::shared_ptr<CodedItem> CodedItemPtr;

// Comparison results: -1 the receiver sorts first, 0 the same, 1 the receiver sorts last.
enum CodedItemOrder { kOrderedAscending = -1, kOrderedSame = 0, kOrderedDescending = 1 };

// One sort key: a comparison of CodedItem, applied as it is or reversed.
struct CodedItemSortDescriptor {
    typedef int (CodedItem::*Comparison)(const CodedItem& other) const;

    Comparison comparison;
    bool ascending;

    int Compare(const CodedItem& a, const CodedItem& b) const;
    // The same key in the other direction (a table column clicked again).
    CodedItemSortDescriptor Reversed() const { return {comparison, !ascending}; }
    bool operator==(const CodedItemSortDescriptor& other) const {
        return comparison == other.comparison && ascending == other.ascending;
    }
};
typedef std::vector<CodedItemSortDescriptor> CodedItemSortDescriptors;

// The first non-equal result of the descriptors in turn; kOrderedSame when all are equal.
int CompareCodedItems(const CodedItemSortDescriptors& descriptors, const CodedItem& a, const CodedItem& b);

class CodedItem {
public:
    // rawName: the record's name bytes up to its NUL; the other fields copied.
    static CodedItemPtr fromCodedFFname(const CodedFFname& record);
    // Clears the record, then fills it: the raw name cut to 511 bytes, then the fields.
    void toCodedFFname(CodedFFname* record) const;

    // The raw name bytes, without a NUL.
    const std::string& rawName() const { return mRawName; }
    void setRawName(const std::string& bytes) { mRawName = bytes; }
    SInt64 ldate() const { return mLDate; }
    void setLdate(SInt64 value) { mLDate = value; }
    SInt64 size() const { return mSize; }
    void setSize(SInt64 value) { mSize = value; }
    UInt32 permissions() const { return mPermissions; }
    void setPermissions(UInt32 value) { mPermissions = value; }
    SInt32 kindindex() const { return mKindIndex; }
    void setKindindex(SInt32 value) { mKindIndex = value; }
    SInt32 ownerindex() const { return mOwnerIndex; }
    void setOwnerindex(SInt32 value) { mOwnerIndex = value; }
    SInt32 groupindex() const { return mGroupIndex; }
    void setGroupindex(SInt32 value) { mGroupIndex = value; }
    SInt16 code() const { return mCode; }
    void setCode(SInt16 value) { mCode = value; }
    UInt8 authentication() const { return mAuthentication; }
    void setAuthentication(UInt8 value) { mAuthentication = value; }
    UInt8 encrypt() const { return mEncrypt; }
    void setEncrypt(UInt8 value) { mEncrypt = value; }

    // The raw name as text: UTF-8 as the engines store it, else read from the PreferredEncoding
    // encoding, else Mac OS Roman.
    std::string name() const;
    Platform::Date date() const;
    // The kind text, looked up on first use (kindindex 0) and kept as a token of
    // ListingKindsStringTable; "" when there is none (-1).
    std::string kind() const;
    // The icon of the name's type (a folder's for folders), with the alias badge for aliases;
    // none when it cannot be made (logged).
    boost::optional<Utilities::Icon> icon() const;

    // The name order: with FoldersFirstSorting the folder first when only one of the two is a
    // folder; then the names with digits read as numbers, case counting only with the preference
    // CaseSensitiveNames.
    int compareByName(const CodedItem& other) const;
    int reverseCompareByName(const CodedItem& other) const;
    // Kind texts without regard to case, then the name order.
    int compareByKind(const CodedItem& other) const;
    // The larger value is kOrderedDescending; equal values fall back to reverseCompareByName, so
    // under their (descending) descriptors equal values end up in name order.
    int compareBySize(const CodedItem& other) const;
    int compareByDate(const CodedItem& other) const;

    // 2 date (descending), 3 size (descending), 5 kind, 1, 4, 6 and 7 name; others none.
    static CodedItemSortDescriptors sortDescriptorsForSortOrder(int order);

private:
    std::string mRawName;
    SInt64 mLDate = 0;
    SInt64 mSize = 0;
    UInt32 mPermissions = 0;
    // Looked up lazily by kind(), which is a reader.
    mutable SInt32 mKindIndex = 0;
    SInt32 mOwnerIndex = 0;
    SInt32 mGroupIndex = 0;
    SInt16 mCode = 0;
    UInt8 mAuthentication = UInt8(LegacyAuthMethod::None);
    UInt8 mEncrypt = 0;
};
