/*
 * Converts between the plain record and the shared item, derives the name, kind and icon from the
 * raw fields, and orders items. CompareCodedItems walks the descriptors, each of which calls one
 * of the compareBy methods; those for kind, size and date fall back to the name order on a tie.
 * The name is converted anew at each call, while the kind is remembered in the item. The sorting
 * preferences are read at every comparison, so a list sorted before they change has to be sorted
 * again.
 */
#include "Protocols/CodedItem.h"

#include <algorithm>
#include <cstring>

#include "Protocols/ListingKinds.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/StringTable.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

namespace {

// Reducing the result to -1, 0 or 1 lets callers negate it without overflow, which the smallest
// int would cause.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

// Compares instead of subtracting: sizes 4294967296 and 0 differ by a value whose low 32 bits are
// all zero, so an int could report them as equal.
template <typename T> int CompareValues(T a, T b) {
    return a > b ? kOrderedDescending : a < b ? kOrderedAscending : kOrderedSame;
}

} // namespace

int CodedItemSortDescriptor::Compare(const CodedItem& a, const CodedItem& b) const {
    const int order = Sign((a.*comparison)(b));
    return ascending ? order : -order;
}

int CompareCodedItems(const CodedItemSortDescriptors& descriptors, const CodedItem& a, const CodedItem& b) {
    for (const CodedItemSortDescriptor& descriptor : descriptors)
        if (int order = descriptor.Compare(a, b))
            return order;
    return kOrderedSame;
}

CodedItemPtr CodedItem::fromCodedFFname(const CodedFFname& record) {
    CodedItemPtr item(new CodedItem);
    // strnlen stops at the end of the array, so a name without a NUL is not read past its 512
    // bytes.
    item->mRawName.assign(record.name, strnlen(record.name, sizeof record.name));
    item->mLDate = record.ldate;
    item->mSize = record.size;
    item->mPermissions = record.permissions;
    item->mKindIndex = record.kindindex;
    item->mOwnerIndex = record.ownerindex;
    item->mGroupIndex = record.groupindex;
    item->mCode = record.code;
    item->mAuthentication = record.authentication;
    item->mEncrypt = record.encrypt;
    return item;
}

void CodedItem::toCodedFFname(CodedFFname* record) const {
    *record = CodedFFname();
    // Leaves a byte for the NUL. The cut counts bytes, so it can fall inside a multibyte
    // character.
    const size_t length = std::min(mRawName.size(), kCodedNameMaxLength);
    std::memcpy(record->name, mRawName.data(), length);
    record->name[length] = 0;
    record->ldate = mLDate;
    record->size = mSize;
    record->permissions = mPermissions;
    record->kindindex = mKindIndex;
    record->ownerindex = mOwnerIndex;
    record->groupindex = mGroupIndex;
    record->code = mCode;
    record->authentication = mAuthentication;
    record->encrypt = mEncrypt;
}

std::string CodedItem::name() const {
    // The engines store names in UTF-8 already; decoding them once more from a preferred
    // encoding such as ISO Latin 1 would garble every name that is not ASCII.
    const Utilities::TextEncodingList candidates(Utilities::encodingUTF8,
                                                 Utilities::TextEncoding(PreferredEncoding.Get()),
                                                 Utilities::encodingMacRoman);
    return Utilities::ConvertTextEncoding(mRawName, candidates, Utilities::encodingUTF8);
}

Platform::Date CodedItem::date() const {
    return MacSecondsToNSDate(mLDate);
}

// Although const, it stores its finding in the mutable mKindIndex. A failed lookup is stored as -1
// too, so it is not tried again until the index is set back to 0.
std::string CodedItem::kind() const {
    if (mKindIndex == 0) {
        try {
            const SInt32 token =
                mCode == kCodedAlias ? AliasKindToken() : KindTokenForFileName(name(), mCode == kCodedFolder);
            // A token of 0 must not be stored, since 0 means not looked up yet.
            mKindIndex = token > 0 ? token : -1;
        } catch (...) {
            LogCurrentException();
            mKindIndex = -1;
        }
    }
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    const char* text =
        mKindIndex > 0 ? string_table_get(ListingKindsStringTable(), UInt32(mKindIndex)) : nullptr;
    return text ? text : "";
}

boost::optional<Utilities::Icon> CodedItem::icon() const {
    try {
        Utilities::Icon icon = IconForFileName(name(), mCode == kCodedFolder);
        // The alias keeps the icon that its own name gives, with the badge composited onto it.
        if (mCode == kCodedAlias)
            return Utilities::Icon::Composite(icon, AliasBadgeIcon());
        return icon;
    } catch (...) {
        LogCurrentException();
        return boost::none;
    }
}

int CodedItem::compareByName(const CodedItem& other) const {
    // Two folders, or two entries that are not folders, go on to the names. A descending
    // descriptor turns this round as well and puts folders last.
    if (FoldersFirstSorting.Get() && (mCode == kCodedFolder) != (other.mCode == kCodedFolder))
        return mCode == kCodedFolder ? kOrderedAscending : kOrderedDescending;
    return Sign(collate_names(name().c_str(), other.name().c_str(), CaseSensitiveNames.Get()));
}

int CodedItem::reverseCompareByName(const CodedItem& other) const {
    return -compareByName(other);
}

int CodedItem::compareByKind(const CodedItem& other) const {
    // The first comparison of an item may look its kind up, so sorting by kind fills in the kind
    // indexes as it goes.
    if (int order = Sign(collate_names(kind().c_str(), other.kind().c_str(), false)))
        return order;
    return compareByName(other);
}

int CodedItem::compareBySize(const CodedItem& other) const {
    // An absent size of -1 is below an empty file's 0, so such entries come last in the descending
    // order.
    if (int order = CompareValues(mSize, other.mSize))
        return order;
    // Reversed because the descending descriptor reverses it again: for a and b of 10 bytes each,
    // this gives 1, the descriptor makes it -1, and a comes first.
    return reverseCompareByName(other);
}

int CodedItem::compareByDate(const CodedItem& other) const {
    // An absent date is 0 and so sorts as the start of 1904, behind later dates in the descending
    // order.
    if (int order = CompareValues(mLDate, other.mLDate))
        return order;
    return reverseCompareByName(other);
}

CodedItemSortDescriptors CodedItem::sortDescriptorsForSortOrder(int order) {
    switch (order) {
    case 2:
        return {{&CodedItem::compareByDate, false}};
    case 3:
        return {{&CodedItem::compareBySize, false}};
    case 5:
        return {{&CodedItem::compareByKind, true}};
    case 1:
    case 4:
    case 6:
    case 7:
        return {{&CodedItem::compareByName, true}};
    default:
        // Without descriptors, SetSortDescriptors leaves the items where they are and InsertSorted
        // appends.
        return {};
    }
}
