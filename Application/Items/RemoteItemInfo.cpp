#include "Application/Items/RemoteItemInfo.h"

#include <ios>
#include <istream>
#include <ostream>
#include <string>

#include <boost/lexical_cast.hpp>

#include "Application/Items/RemoteItemSpec.h"
#include "Protocols/ListingKinds.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LengthPrefixedFields.h"
#include "Utilities/Localize.h"

namespace {

std::string ReadField(std::istream& stream) {
    std::string text;
    if (!ReadLengthPrefixedString(stream, text))
        throw std::ios_base::failure("The stream ended inside a field of the item information");
    return text;
}

bool ReadFlag(std::istream& stream) {
    return boost::lexical_cast<bool>(ReadField(stream));
}

// Digits only: the lexical conversion alone would take "-1" as 65535.
UInt16 ReadPermissions(std::istream& stream) {
    const std::string text = ReadField(stream);
    if (text.find_first_not_of("0123456789") != std::string::npos)
        throw boost::bad_lexical_cast(typeid(std::string), typeid(UInt16));
    return boost::lexical_cast<UInt16>(text);
}

template <class T> void WriteValue(std::ostream& stream, const boost::optional<T>& value) {
    WriteLengthPrefixedString(stream, value ? "1" : "0");
    if (value) {
        if constexpr (std::is_same<T, std::string>::value)
            WriteLengthPrefixedString(stream, *value);
        else
            WriteLengthPrefixedString(stream, std::to_string(*value));
    }
}

void WriteKind(std::ostream& stream, boost::logic::tribool kind) {
    const bool known = !boost::logic::indeterminate(kind);
    WriteLengthPrefixedString(stream, known ? "1" : "0");
    if (known)
        WriteLengthPrefixedString(stream, kind ? "1" : "0");
}

boost::logic::tribool ReadKind(std::istream& stream) {
    if (!ReadFlag(stream))
        return boost::logic::indeterminate;
    return ReadFlag(stream);
}

bool IsOctalDigit(char c) {
    return c >= '0' && c <= '7';
}

bool KindUnknown(boost::logic::tribool folder, boost::logic::tribool file) {
    return boost::logic::indeterminate(folder) && boost::logic::indeterminate(file);
}

} // namespace

RemoteItemInfo::RemoteItemInfo()
    : mFolder(boost::logic::indeterminate), mAlias(boost::logic::indeterminate),
      mFile(boost::logic::indeterminate) {}

RemoteItemInfo::RemoteItemInfo(std::istream& stream) : RemoteItemInfo() {
    if (ReadFlag(stream))
        mSize = std::stoull(ReadField(stream));
    if (ReadFlag(stream))
        mOwner = ReadField(stream);
    if (ReadFlag(stream))
        mGroup = ReadField(stream);
    if (ReadFlag(stream))
        SetPermissions(ReadPermissions(stream));
    if (ReadFlag(stream))
        mModificationTime = std::stoull(ReadField(stream));
    mFolder = ReadKind(stream);
    mAlias = ReadKind(stream);
    mFile = ReadKind(stream);
}

void RemoteItemInfo::SetName(const RemoteItemSpec& owner) {
    mName = owner.GetName();
}

void RemoteItemInfo::SetFolder(bool folder) {
    mFolder = folder;
    if (folder)
        mAlias = mFile = false;
}

void RemoteItemInfo::SetAlias(bool alias) {
    mAlias = alias;
    if (alias)
        mFolder = mFile = false;
}

void RemoteItemInfo::SetFile(bool file) {
    mFile = file;
    if (file)
        mFolder = mAlias = false;
}

void RemoteItemInfo::ClearKind() {
    mFolder = mAlias = mFile = boost::logic::indeterminate;
}

std::string RemoteItemInfo::GetKindString() const {
    if (mAlias)
        return AliasKindText();
    if (KindUnknown(mFolder, mFile))
        return Localize("Unknown", "Kind string for item that is not a file, not a folder, not an alias");
    return KindTextForFileName(mName, bool(mFolder));
}

Utilities::Icon RemoteItemInfo::GetIcon() const {
    if (KindUnknown(mFolder, mFile)) {
        static const Utilities::Icon placeholder = Utilities::Icon::FromBundleResource(
            MakeFourCharCode("QRNh"), MakeFourCharCode("Unkn"), "mysteryitem");
        return placeholder;
    }
    const Utilities::Icon icon = IconForFileName(mName, bool(mFolder));
    if (mAlias)
        return Utilities::Icon::Composite(icon, AliasBadgeIcon());
    return icon;
}

boost::optional<UInt16> RemoteItemInfo::ParsePermissions(const std::string& text) {
    size_t start = 0;
    if (text.size() == 4 && text[0] == '0')
        start = 1;
    else if (text.size() != 3)
        return boost::none;
    unsigned value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (!IsOctalDigit(text[i]))
            return boost::none;
        value = value * 8 + unsigned(text[i] - '0');
    }
    return UInt16(value);
}

void RemoteItemInfo::WriteToStream(std::ostream& stream) const {
    WriteValue(stream, mSize);
    WriteValue(stream, mOwner);
    WriteValue(stream, mGroup);
    WriteValue(stream, mPermissions);
    WriteValue(stream, mModificationTime);
    WriteKind(stream, mFolder);
    WriteKind(stream, mAlias);
    WriteKind(stream, mFile);
}
