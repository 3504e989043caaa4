#include "Application/FileTypes/TransferFormatCommands.h"

#include <algorithm>
#include <iterator>

#include "Application/FileTypes/WellKnownTypes.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"

namespace {

struct TransferFormat {
    OSType command;
    // Null for the formats that send plain data, and for AUTOMATIC_FORMAT, which has no type.
    const LazyType* type;
};

// Indexed by code - 1. The first code of a command is the one the command stands for.
constexpr TransferFormat kFormats[] = {
    {MakeFourCharCode("fTXT"), &kTextType},        // TEXT_FORMAT
    {MakeFourCharCode("fTXT"), nullptr},           // UNTYPED_TEXT_FORMAT
    {MakeFourCharCode("fMBN"), &kMacBinaryType},   // MACBINARY_FORMAT
    {MakeFourCharCode("fBIN"), nullptr},           // BINARY_FORMAT
    {MakeFourCharCode("fHQX"), &kBinHexType},      // BINHEX_FORMAT
    {MakeFourCharCode("fAPS"), &kAppleSingleType}, // APPLESINGLE_FORMAT
    {MakeFourCharCode("fMBN"), nullptr},           // MACHOST_FORMAT
    {MakeFourCharCode("fMBN"), nullptr},           // MACBINARY_I_FORMAT
    {MakeFourCharCode("fAUT"), nullptr},           // AUTOMATIC_FORMAT
    {MakeFourCharCode("fMBN"), nullptr},           // MACBINARY_II_FORMAT
    {MakeFourCharCode("fSTX"), &kStuffItXType},    // STUFFIT_X_FORMAT
    {MakeFourCharCode("fGZP"), &kGzipType},        // GZIP_FORMAT
    {MakeFourCharCode("fZIP"), &kZipType},         // ZIP_FORMAT
    {MakeFourCharCode("fTRG"), &kGzipTarType},     // TAR_GZIP_FORMAT
};
static_assert(std::size(kFormats) == TAR_GZIP_FORMAT, "one entry per format code");

const TransferFormat* FormatOfCommand(OSType command) {
    const auto found =
        std::find_if(std::begin(kFormats), std::end(kFormats),
                     [command](const TransferFormat& format) { return format.command == command; });
    return found == std::end(kFormats) ? nullptr : found;
}

int CodeOf(const TransferFormat& format) {
    return int(&format - kFormats) + 1;
}

} // namespace

bool IsValidFormatCode(int code) {
    return code >= TEXT_FORMAT && code <= TAR_GZIP_FORMAT;
}

bool IsValidFormatCommand(OSType command) {
    return FormatOfCommand(command) != nullptr;
}

OSType FormatCodeToCommand(int code) {
    if (!IsValidFormatCode(code)) {
        tprintf("FormatCodeToCommand(): not IsValidFormatCode(%d)\n", code);
        return MakeFourCharCode("fBIN");
    }
    return kFormats[code - 1].command;
}

int CommandToFormatCode(OSType command) {
    const TransferFormat* format = FormatOfCommand(command);
    if (!format) {
        tprintf("CommandToFormatCode(): not IsValidFormatCommand(0x%lx)\n",
                static_cast<unsigned long>(command));
        return BINARY_FORMAT;
    }
    return CodeOf(*format);
}

AbstractType FormatCodeToAbstractType(int inFormatCode) {
    QUARN_ASSERT(inFormatCode != AUTOMATIC_FORMAT);
    if (IsValidFormatCode(inFormatCode) && kFormats[inFormatCode - 1].type)
        return **kFormats[inFormatCode - 1].type;
    return *kDataType;
}

int AbstractTypeToFormatCode(const AbstractType& type) {
    const std::string identifier = type.GetIdentifier();
    for (const TransferFormat& format : kFormats)
        if (format.type && format.type->GetIdentifier() == identifier)
            return CodeOf(format);
    return BINARY_FORMAT;
}

bool IsArchiveFormatCode(int) {
    return false;
}
