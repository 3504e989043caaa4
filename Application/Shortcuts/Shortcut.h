// One saved connection: a display name, the access spec it opens and an identifier that stays with
// it through renames and edits. Two shortcuts are the same shortcut when their IDs are equal.
//
// The access spec is shared, not copied: a change made through one holder is seen by every holder.
// Its location may carry a password in memory; no stored form written here holds it (the stream
// and archive forms write the URL without it).
//
// Stream form: the access spec's stream form, then the name as one length-prefixed field
// (Utilities/LengthPrefixedFields.h). The ID is not part of it: reading one yields a new ID.
//
// Main thread only.
#pragma once

#include <iosfwd>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Utilities/Pointers.h"

class Shortcut {
public:
    // Keeps the three values as they are; an empty access spec is an assertion failure.
    Shortcut(const std::string& name, const ItemAccessSpecPtr& accessSpec, const std::string& id);
    // Named after the location's item, or its host for a server's root folder.
    Shortcut(const ItemAccessSpecPtr& accessSpec, const std::string& id);
    // Reads the stream form and takes a new ID. Throws what the access spec's stream form throws,
    // and std::ios_base::failure when the stream ends inside the name.
    explicit Shortcut(std::istream& stream);

    const std::string& Name() const { return mName; }
    void SetName(const std::string& name) { mName = name; }
    const std::string& ID() const { return mID; }

    ItemAccessSpecPtr AccessSpec() { return mAccessSpec.get_shared(); }
    Utilities::required_ptr<const ItemAccessSpec> AccessSpec() const { return mAccessSpec; }

    // Whether the password its location holds was typed by the user in Quarn (set by whoever puts
    // it there: the shortcut editor, a password prompt), rather than read from a list, an import
    // or a pasted URL. Only a typed password replaces another one that the keychain holds for the
    // same server and account; saving the list into the keychain clears the mark once the
    // keychain holds the password. Never stored: a shortcut read back is unmarked.
    bool IsPasswordTyped() const { return mPasswordTyped; }
    void SetPasswordTyped(bool typed) { mPasswordTyped = typed; }

    // Equal IDs, byte for byte.
    bool HasSameID(const Shortcut& other) const { return mID == other.mID; }

private:
    std::string mName;
    Utilities::required_ptr<ItemAccessSpec> mAccessSpec;
    std::string mID;
    bool mPasswordTyped = false;
};

typedef boost::shared_ptr<Shortcut> ShortcutPtr;
typedef boost::shared_ptr<const Shortcut> ShortcutConstPtr;

std::ostream& operator<<(std::ostream& stream, const Shortcut& shortcut);

// A new identifier: a new UUID as 36 characters, upper-case hexadecimal in groups of 8, 4, 4, 4
// and 12 joined by hyphens.
std::string NewShortcutID();

// The orders of shortcut lists, each a strict less-than. Every order ends in the ID order, except
// that two unknown sizes (or two unknown modification times) are equivalent.
typedef Utilities::required_ptr<const Shortcut> ShortcutRef;
// Byte-wise; a prefix before the longer ID.
bool CompareShortcutIDs(const ShortcutRef& a, const ShortcutRef& b);
// The name, case-insensitive with numbers by value (compare_names).
bool CompareShortcutsByName(const ShortcutRef& a, const ShortcutRef& b);
// The item's size; unknown before every known size.
bool CompareShortcutsBySize(const ShortcutRef& a, const ShortcutRef& b);
// The item's modification time; unknown before every known time.
bool CompareShortcutsByModificationTime(const ShortcutRef& a, const ShortcutRef& b);
// "host", or "host:port" when the port is not the protocol's default, as names compare.
bool CompareShortcutsByHost(const ShortcutRef& a, const ShortcutRef& b);
// ShortcutSecurityRank, as unsigned numbers.
bool CompareShortcutsBySecurity(const ShortcutRef& a, const ShortcutRef& b);
// The user name, as names compare.
bool CompareShortcutsByUser(const ShortcutRef& a, const ShortcutRef& b);
// The path, as names compare.
bool CompareShortcutsByPath(const ShortcutRef& a, const ShortcutRef& b);

// The protection level, plus 25 for SFTP, otherwise plus 5 times the authentication type: plain
// FTP ranks 0, FTPS with TLS and private protection 23, SFTP 29.
UInt32 ShortcutSecurityRank(const Shortcut& shortcut);
