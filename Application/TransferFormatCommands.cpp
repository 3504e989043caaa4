#include "Application/TransferFormatCommands.h"

#include <algorithm>
#include <iterator>

bool IsValidFormatCommand(OSType command) {
    static constexpr OSType kCommands[] = {
        MakeFourCharCode("fAPS"), MakeFourCharCode("fAUT"), MakeFourCharCode("fBIN"),
        MakeFourCharCode("fGZP"), MakeFourCharCode("fHQX"), MakeFourCharCode("fMBN"),
        MakeFourCharCode("fSTX"), MakeFourCharCode("fTRG"), MakeFourCharCode("fTXT"),
        MakeFourCharCode("fZIP"),
    };
    return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}
