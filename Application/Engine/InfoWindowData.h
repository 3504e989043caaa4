// What the information window shows of a selection of remote items, without the window: the counts
// of the selection and its size, the texts that describe them, the permissions, owner and group the
// items share, and the three text forms of permission bits.
//
// Permission bits are the nine Unix bits (0x100 owner read down to 0x01 others execute); a mask
// has the same layout, a set bit meaning the bit is the same on every item (definite), a clear one
// that the items disagree (mixed). kAllPermissionBits (511) means the whole value is definite.
//
// Main thread only (the texts are looked up in the strings tables).
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Platform/MacTypes.h"

constexpr UInt16 kAllPermissionBits = 0x1FF;

// Counts of remote items; total counts every item, also those neither file, folder nor alias.
struct InfoItemCount {
    UInt64 files = 0;
    UInt64 folders = 0;
    UInt64 aliases = 0;
    UInt64 total = 0;
};
bool operator==(const InfoItemCount& a, const InfoItemCount& b);

struct InfoItemCounting {
    InfoItemCount count;
    // Empty for good from the first item whose size is unknown.
    boost::optional<UInt64> totalSize;
};
// Indeterminate kinds count only in total.
InfoItemCounting CountInfoItems(const std::vector<ItemAccessSpecPtr>& items);

// The key formatted with the count, preferring a translation of the text so formatted (so "1
// files" may have a wording of its own); placeholders beyond the first stay as their own text for
// that look-up only.
std::string FormatCount(const std::string& key, UInt64 count);
// "3 files and 2 folders", up to four parts (files, folders, aliases, other items), those that are
// not 0. All counts 0 is a programming error: std::logic_error.
std::string FilesFoldersEtc(const InfoItemCount& count);
// The size field's text: the long size text of the total, with "across" and the description of
// the total counts when the size covers folders' contents beyond the selection. Empty when the
// size is not known (the Calculate button is offered instead).
boost::optional<std::string> InfoSizeText(const InfoItemCount& selection,
                                          const boost::optional<UInt64>& totalSize,
                                          const InfoItemCount& totalCount);

// Permission bits with their valid mask.
struct InfoPermissions {
    UInt16 bits = 0;
    UInt16 mask = 0;
};
bool operator==(const InfoPermissions& a, const InfoPermissions& b);
bool operator!=(const InfoPermissions& a, const InfoPermissions& b);

// What the items share, walking them in order: bits on which they disagree are cleared from the
// mask, and an item whose permissions are unknown makes the whole mask 0 and ends the walk (later
// items are not looked at, for owner and group neither). Owner and group hold the text to show:
// the shared name, "multiple owners" / "multiple groups" when the items disagree (an unknown owner
// after a known one disagrees), "unknown" when none is known.
struct InfoOwnership {
    InfoPermissions permissions;
    std::string owner;
    std::string group;
};
InfoOwnership MergeInfoOwnership(const std::vector<ItemAccessSpecPtr>& items);
// The localized "unknown" of an owner or group that is not known.
std::string UnknownOwnerText();

// The new bits of an item: where the mask is set the chosen bits, elsewhere the item's own (0
// when they are not known).
UInt16 AppliedPermissions(const boost::optional<UInt16>& old, const InfoPermissions& chosen);

// The permission field's three text forms.
enum class PermissionsStyle { Octal = 0, Ls = 1, Symbolic = 2 };
// 755, rwxr-xr-x or u=rwx,g=rx,o=rx; empty when the mask is not whole.
std::string PermissionsText(const InfoPermissions& value, PermissionsStyle style);
// Exactly nine characters r/w/x or '-' in their places.
boost::optional<UInt16> ParseLsPermissions(const std::string& text);
// Exactly "u=", ",g=", ",o=" each followed by r, w, x (each optional, in that order).
boost::optional<UInt16> ParseSymbolicPermissions(const std::string& text);
struct ParsedPermissions {
    UInt16 bits;
    PermissionsStyle style;
};
// Tried as octal (RemoteItemInfo::ParsePermissions), then ls form, then symbolic.
boost::optional<ParsedPermissions> ParseAnyPermissions(const std::string& text);
