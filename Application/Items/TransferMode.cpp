#include "Application/Items/TransferMode.h"

#include <algorithm>

#include "Utilities/Exceptions64.h"

const std::vector<TransferMode>& GetTransferModes() {
    static const std::vector<TransferMode> modes{
        TransferMode("Automatic", 1, MakeFourCharCode("tAut")),
        TransferMode("Text", 2, MakeFourCharCode("tTxt")),
        TransferMode("Binary", 3, MakeFourCharCode("tBin")),
        TransferMode("AutomaticFromQuarn4", 0, MakeFourCharCode("tAut")),
    };
    return modes;
}

TransferMode::TransferMode(const std::string& identifier, UInt32 code, OSType tag)
    : mIdentifier(identifier), mCode(code), mTag(tag) {}

const TransferMode& TransferMode::WithIdentifier(const std::string& identifier) {
    const auto found =
        std::find_if(GetTransferModes().begin(), GetTransferModes().end(),
                     [&identifier](const TransferMode& mode) { return mode.mIdentifier == identifier; });
    QUARN_ASSERT(found != GetTransferModes().end());
    return *found;
}

const TransferMode& TransferMode::WithCode(UInt32 code) {
    const auto found = std::find_if(GetTransferModes().begin(), GetTransferModes().end(),
                                    [code](const TransferMode& mode) { return mode.mCode == code; });
    QUARN_ASSERT(found != GetTransferModes().end());
    return *found;
}

const TransferMode& TransferMode::Automatic = TransferMode::WithIdentifier("Automatic");
const TransferMode& TransferMode::Binary = TransferMode::WithIdentifier("Binary");
const TransferMode& TransferMode::Text = TransferMode::WithIdentifier("Text");
