#include "Application/TransferFormatCommands.h"

#include <algorithm>
#include <iterator>

#include "Utilities/Transcript.h"

bool IsValidFormatCommand(OSType command) {
    static constexpr OSType kCommands[] = {
        MakeFourCharCode("fAPS"), MakeFourCharCode("fAUT"), MakeFourCharCode("fBIN"),
        MakeFourCharCode("fGZP"), MakeFourCharCode("fHQX"), MakeFourCharCode("fMBN"),
        MakeFourCharCode("fSTX"), MakeFourCharCode("fTRG"), MakeFourCharCode("fTXT"),
        MakeFourCharCode("fZIP"),
    };
    return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

OSType FormatCodeToCommand(int code) {
    static constexpr OSType kCommands[] = {
        MakeFourCharCode("fTXT"), MakeFourCharCode("fTXT"), MakeFourCharCode("fMBN"),
        MakeFourCharCode("fBIN"), MakeFourCharCode("fHQX"), MakeFourCharCode("fAPS"),
        MakeFourCharCode("fMBN"), MakeFourCharCode("fMBN"), MakeFourCharCode("fAUT"),
        MakeFourCharCode("fMBN"), MakeFourCharCode("fSTX"), MakeFourCharCode("fGZP"),
        MakeFourCharCode("fZIP"), MakeFourCharCode("fTRG"),
    };
    if (code < 1 || code > int(std::size(kCommands))) {
        tprintf("FormatCodeToCommand(): not IsValidFormatCode(%d)\n", code);
        return MakeFourCharCode("fBIN");
    }
    return kCommands[code - 1];
}
