// What is known about one remote file or folder apart from its address: name, size, owner, group,
// permission bits, modification time and its kind. Every value but the name may be absent, and
// absence stays distinct from false or zero in memory, in the stream form and in the archive.
//
// At most one of folder, alias and file is true: setting one true makes the other two false,
// setting one false leaves the others alone.
//
// Stream form (WriteToStream and the stream constructor): sixteen fields of the length-prefixed
// framing (Utilities/LengthPrefixedFields.h), flags "1" or "0", numbers as unsigned decimal text:
// for each of size, owner, group, permissions and modification time a present flag and, after a
// "1", the value; then for each of folder, alias and file a known flag and, after a "1", its
// value. The name is not written. A flag other than "0" or "1", or permissions that are not a plain
// decimal number of 16 bits, throw boost::bad_lexical_cast; a size or time that does not begin with
// a decimal number throws std::invalid_argument or std::out_of_range; a stream that ends inside a
// field throws std::ios_base::failure without reading past its end.

#pragma once

#include <iosfwd>
#include <string>

#include <boost/logic/tribool.hpp>
#include <boost/optional.hpp>
#include <boost/serialization/access.hpp>
#include <boost/serialization/nvp.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/Icon.h"

class RemoteItemSpec;

class RemoteItemInfo {
public:
    // No values, every kind indeterminate.
    RemoteItemInfo();
    explicit RemoteItemInfo(std::istream& stream);

    // Copies the name of the address that owns this object.
    void SetName(const RemoteItemSpec& owner);
    const std::string& GetName() const { return mName; }

    boost::optional<UInt64> GetSize() const { return mSize; }
    void SetSize(UInt64 size) { mSize = size; }
    boost::optional<std::string> GetOwner() const { return mOwner; }
    void SetOwner(const std::string& owner) { mOwner = owner; }
    boost::optional<std::string> GetGroup() const { return mGroup; }
    void SetGroup(const std::string& group) { mGroup = group; }
    // The nine Unix permission bits; bits above them are dropped.
    boost::optional<UInt16> GetPermissions() const { return mPermissions; }
    void SetPermissions(unsigned int permissions) { mPermissions = UInt16(permissions & 0x1FF); }
    // Seconds since 1970-01-01 00:00:00 UTC.
    boost::optional<UInt64> GetModificationTime() const { return mModificationTime; }
    void SetModificationTime(UInt64 seconds) { mModificationTime = seconds; }

    boost::logic::tribool IsFolder() const { return mFolder; }
    void SetFolder(bool folder);
    boost::logic::tribool IsAlias() const { return mAlias; }
    void SetAlias(bool alias);
    boost::logic::tribool IsFile() const { return mFile; }
    void SetFile(bool file);
    // Makes all three kinds indeterminate.
    void ClearKind();

    // The kind text: the alias kind for an alias; "Unknown" (localized) while neither folder nor
    // file is known; otherwise the kind of the name's type, a folder's when it is a folder.
    std::string GetKindString() const;
    // The icon of the name's type (a folder's for a folder), with the alias badge for an alias; the
    // bundle's placeholder "mysteryitem" while neither folder nor file is known. Badge and
    // placeholder are made once; an icon that cannot be made throws the icon services' error.
    Utilities::Icon GetIcon() const;

    // Three octal digits, or "0" and three octal digits, and nothing else: 755 and 0755 give 493.
    static boost::optional<UInt16> ParsePermissions(const std::string& text);

    void WriteToStream(std::ostream& stream) const;

private:
    friend class boost::serialization::access;
    // The archive form: "Size", "Modification time", "Folder", "Alias", "File", then "Size" again
    // with the same value. Name, owner, group and permissions are not archived.
    template <class Archive> void serialize(Archive& archive, const unsigned int) {
        archive& boost::serialization::make_nvp("Size", mSize);
        archive& boost::serialization::make_nvp("Modification time", mModificationTime);
        archive& boost::serialization::make_nvp("Folder", mFolder);
        archive& boost::serialization::make_nvp("Alias", mAlias);
        archive& boost::serialization::make_nvp("File", mFile);
        archive& boost::serialization::make_nvp("Size", mSize);
    }

    std::string mName;
    boost::optional<UInt64> mSize;
    boost::optional<std::string> mOwner;
    boost::optional<std::string> mGroup;
    boost::optional<UInt16> mPermissions;
    boost::optional<UInt64> mModificationTime;
    boost::logic::tribool mFolder;
    boost::logic::tribool mAlias;
    boost::logic::tribool mFile;
};
