/*
 * Keeps files and folders findable through alias records held in handles, and moves such records
 * and integers through a stream. Each object owns at most one handle: copying duplicates the
 * record, moving empties the source, and destruction disposes of what is left. Equality resolves
 * both sides on every call, so its answer follows the files on disk and not the record bytes. The
 * alias reader and writer are built on the integer ones, which carry the record's size ahead of
 * its bytes.
 */
#include "Utilities/Alias.h"
#include "Platform/ByteOrder.h"

#include <istream>
#include <ostream>
#include <string>
#include <typeinfo>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "Platform/MemoryManager.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Handle.h"
#include "Utilities/LengthPrefixedFields.h"

namespace Utilities {

namespace {

AliasHandle NewAlias(const FileRef& item) {
    AliasHandle alias = nullptr;
    if (OSErr status = FSNewAlias(item.Get(), &alias))
        ThrowOSError(OSError(status));
    return alias;
}

AliasHandle CopyAlias(AliasHandle alias) {
    if (!alias)
        return nullptr;
    // HandToHand replaces the handle in this by-value parameter with that of a new copy, so the
    // caller's handle stays as it was.
    if (OSErr status = HandToHand(&alias))
        ThrowOSError(OSError(status));
    return alias;
}

} // namespace

Alias::Alias() : mAlias(nullptr) {}

Alias::Alias(const FileRef& item) : mAlias(NewAlias(item)) {}

Alias::Alias(AliasHandle alias) : mAlias(alias) {
    if (!Get())
        Assert("Get()", "Utilities::Alias::Alias(AliasHandle)", "Utilities/Alias", __LINE__);
}

Alias::Alias(SInt16 domainOrVolume, OSType folderType, bool create) : mAlias(nullptr) {
    if (boost::optional<FileRef> folder = TryFindFolder(domainOrVolume, folderType, create))
        mAlias = NewAlias(*folder);
}

Alias::Alias(const Alias& other) : mAlias(CopyAlias(other.mAlias)) {}

Alias::Alias(Alias&& other) noexcept : mAlias(other.mAlias) {
    other.mAlias = nullptr;
}

Alias& Alias::operator=(const Alias& other) {
    // Copying before disposing makes self-assignment work, and if the copy throws, this object
    // still holds its old record.
    AliasHandle copy = CopyAlias(other.mAlias);
    if (mAlias)
        DisposeHandle(mAlias);
    mAlias = copy;
    return *this;
}

Alias& Alias::operator=(Alias&& other) noexcept {
    if (this != &other) {
        if (mAlias)
            DisposeHandle(mAlias);
        mAlias = other.mAlias;
        other.mAlias = nullptr;
    }
    return *this;
}

Alias::~Alias() {
    if (mAlias)
        DisposeHandle(mAlias);
}

boost::optional<FileRef> Alias::Resolve() const {
    if (!mAlias)
        return boost::none;
    FSRef target;
    if (FSResolveAlias(mAlias, &target) != noErr)
        return boost::none;
    // FileRef can throw OSError for a target that did resolve; that counts as not found, so
    // callers test only for an empty result.
    try {
        return FileRef(target, true);
    } catch (const OSError&) {
        return boost::none;
    }
}

bool operator==(const Alias& a, const Alias& b) {
    const boost::optional<FileRef> first = a.Resolve();
    const boost::optional<FileRef> second = b.Resolve();
    // Two aliases that both fail to resolve compare equal, so a null alias equals one whose item
    // is gone.
    if (!first || !second)
        return !first && !second;
    return *first == *second;
}

bool operator!=(const Alias& a, const Alias& b) {
    return !(a == b);
}

} // namespace Utilities

namespace {

// No 64-bit number has a longer decimal text.
constexpr UInt64 kMaxIntegerFieldSize = 20;

[[noreturn]] void ThrowNotANumber() {
    RecordCurrentBacktrace();
    throw boost::bad_lexical_cast(typeid(std::string), typeid(UInt32));
}

} // namespace

// A negative value is written with its minus sign, which ReadStreamUnsigned rejects.
void WriteStreamInt(std::ostream& stream, SInt32 value) {
    const std::string text = std::to_string(value);
    WriteLengthPrefixedString(stream, text);
}

UInt32 ReadStreamUnsigned(std::istream& stream) {
    uint64_t count;
    if (!ReadLengthPrefixedCount(stream, &count))
        return 0;
    if (count > kMaxIntegerFieldSize) {
        // The field is not read, so the stream is no longer at a field's start.
        stream.setstate(std::ios::failbit);
        ThrowNotANumber();
    }
    char text[kMaxIntegerFieldSize];
    if (!stream.read(text, std::streamsize(count)))
        return 0;
    if (count == 0)
        ThrowNotANumber();
    // Digits only: a conversion that took a sign would read "-1" as 4294967295.
    UInt64 value = 0;
    for (UInt64 i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            ThrowNotANumber();
        value = value * 10 + UInt64(text[i] - '0');
        // Testing after each digit keeps the 64-bit value from overflowing: it is at most
        // 4294967295 before the next multiplication. "4294967296" throws at its last digit, when
        // 429496729 * 10 + 6 passes the limit.
        if (value > UInt64(UINT32_MAX))
            ThrowNotANumber();
    }
    return UInt32(value);
}

Utilities::Alias ReadStreamAlias(std::istream& stream) {
    const UInt32 size = ReadStreamUnsigned(stream);
    // A failed read also yields 0, so the stream's state is what tells a damaged field from a
    // stored null alias.
    if (!stream || size == 0)
        return Utilities::Alias();
    if (Size(size) > Platform::kAliasRecordMaxSize) {
        stream.setstate(std::ios::failbit);
        return Utilities::Alias();
    }
    Utilities::Handle record{Size(size)};
    if (!stream.read(*record.Get(), std::streamsize(size)))
        return Utilities::Alias();
    AliasHandle copy = record.Get();
    // The returned Alias adopts its handle, so it gets a duplicate and the local record keeps its
    // own.
    if (OSErr status = HandToHand(&copy))
        ThrowOSError(OSError(status));
    return Utilities::Alias(copy);
}

void WriteStreamAlias(std::ostream& stream, const Utilities::Alias& alias) {
    if (!alias.Get()) {
        WriteStreamInt(stream, 0);
        return;
    }
    const Size size = GetHandleSize(alias.Get());
    WriteStreamInt(stream, SInt32(size));
    stream.write(*alias.Get(), std::streamsize(size));
}
