// How a file's bytes are carried: decided from the file's type, as text (line ends and characters
// converted), or unchanged. The modes form one fixed list; holders keep a reference to an entry or
// a copy of one, and modes compare by identifier.
#pragma once

#include <string>
#include <vector>

#include "Platform/MacTypes.h"

class TransferMode {
public:
    // The process-wide entries "Automatic", "Binary" and "Text", set during static initialisation.
    static const TransferMode& Automatic;
    static const TransferMode& Binary;
    static const TransferMode& Text;

    // The entry with exactly that identifier (case-sensitive), or with that code. Anything else
    // is an assertion failure (std::logic_error): callers pass only values taken from the list or
    // from settings written from it.
    static const TransferMode& WithIdentifier(const std::string& identifier);
    static const TransferMode& WithCode(UInt32 code);

    TransferMode(const std::string& identifier, UInt32 code, OSType tag);

    std::string GetIdentifier() const { return mIdentifier; }
    UInt32 GetCode() const { return mCode; }
    OSType GetTag() const { return mTag; }

    // By identifier only: "AutomaticFromQuarn4" shares its tag with "Automatic" and still differs.
    bool operator==(const TransferMode& other) const { return mIdentifier == other.mIdentifier; }
    bool operator!=(const TransferMode& other) const { return !(*this == other); }

private:
    std::string mIdentifier; // the name in stored settings and look-ups
    UInt32 mCode;            // the number in records and menus
    OSType mTag;
};

// Every mode, in list order: "Automatic" (1), "Text" (2), "Binary" (3) and "AutomaticFromQuarn4"
// (0), the mode that file-type settings carried over from the previous major version hold. Made
// on first use, safe against concurrent first use; the entries never move, so references to them
// stay valid for the whole run.
const std::vector<TransferMode>& GetTransferModes();
