#include "Application/FileTypes/LegacyFileTypes.h"

#include <string>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Protocols/ListingKinds.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/StringTable.h"
#include "Utilities/utility.h"

bool file_type_transfer_flags(const char* name, bool* isBinary, bool* isBinHex) {
    try {
        const AbstractType type = AbstractType::ForFileName(name, kDataType);
        const bool binary = type.GetTransferMode() == TransferMode::Binary;
        const bool binHex = type.ConformsTo(*kBinHexType);
        *isBinary = binary;
        *isBinHex = binHex;
        return true;
    } catch (...) {
        LogCurrentException();
        return false;
    }
}

bool file_kind_token(const char* name, UInt32* result, bool isFolder) {
    try {
        // The legacy records hold names of at most 255 bytes.
        char copy[256];
        copy_cstring(copy, name, sizeof copy);
        const AbstractType type =
            AbstractType::ForFileName(NameWithoutVersion(copy), isFolder ? kDirectoryType : kDataType);
        *result = string_table_intern(ListingKindsStringTable(), type.GetDescription().c_str());
    } catch (...) {
        LogCurrentException();
    }
    return true;
}

boost::optional<Utilities::ApplicationRef> file_open_application(const char* name) {
    const AbstractType type = AbstractType::ForFileName(name, kDataType);
    if (type.GetTransferAction() != AbstractType::kTransferActionSaveAndOpen)
        return boost::none;
    return type.GetApplication();
}
