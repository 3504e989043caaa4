// Aliases: records that find a chosen file or folder again after it was moved or renamed
// (Platform/AliasRecords.h), and the stream form in which old settings carry them and model
// objects carry integers.
//
// The stream form: a field is an 8-byte big-endian byte count followed by that many bytes; an
// integer is a field holding its decimal text; an alias is an integer field holding its record's
// size n, followed by the n bytes of the record (nothing when n is 0, the null alias).
//
// Reading guards against outside data: a field count above 20 bytes (more than any 64-bit
// number's text) fails the stream and throws boost::bad_lexical_cast without reading the field,
// and an alias size above Platform::kAliasRecordMaxSize fails the stream without reading or
// allocating. A stream that ends early is left failed, and the value read is 0 or the null
// alias, never a partly read one. Main thread only.
#pragma once

#include <iosfwd>

#include <boost/optional.hpp>

#include "Platform/AliasRecords.h"
#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"

namespace Utilities {

// Owns one alias handle, or none (the null alias). Creating and copying throw OSError with the
// platform's status.
class Alias {
public:
    Alias();
    explicit Alias(const FileRef& item);
    // Adopts the handle, which must not be null.
    explicit Alias(AliasHandle alias);
    // The system folder found by TryFindFolder; the null alias when there is none.
    Alias(SInt16 domainOrVolume, OSType folderType, bool create);
    Alias(const Alias& other);
    Alias(Alias&& other) noexcept;
    // Copies first, then disposes of the old handle.
    Alias& operator=(const Alias& other);
    Alias& operator=(Alias&& other) noexcept;
    ~Alias();

    // The handle; null for the null alias.
    AliasHandle Get() const { return mAlias; }

    // The item, alias files resolved; empty for the null alias and when the item is not found.
    // Never changes the record.
    boost::optional<FileRef> Resolve() const;

private:
    AliasHandle mAlias;
};

// Equal when both resolve to the same item, or when neither resolves.
bool operator==(const Alias& a, const Alias& b);
bool operator!=(const Alias& a, const Alias& b);

} // namespace Utilities

void WriteStreamInt(std::ostream& stream, SInt32 value);
// Throws boost::bad_lexical_cast unless the field's text is a complete unsigned decimal number
// that fits 32 bits.
UInt32 ReadStreamUnsigned(std::istream& stream);

Utilities::Alias ReadStreamAlias(std::istream& stream);
void WriteStreamAlias(std::ostream& stream, const Utilities::Alias& alias);
