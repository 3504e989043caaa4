// The plain record of one entry of a remote folder, as the protocol engines fill it and the
// engine passes it around (the current item of a window, drag, paste and move lists).
#pragma once

#include "Platform/MacTypes.h"
#include "Utilities/LegacyAuthMethod.h"

// Kind codes of an entry.
enum : SInt16 {
    kCodedFolder = 1,
    kCodedFile = 3,
    kCodedAlias = 4, // an alias or symbolic link
    kCodedUndetermined = -1,
};

// Added to the Unix mode bits when the server gave them.
constexpr UInt32 kPermissionsKnown = 0xFFFFF000;

// The longest name, in bytes, without its NUL.
constexpr size_t kCodedNameMaxLength = 511;

struct CodedFFname {
    // Every field zero.
    CodedFFname();

    // Makes the kind be looked up again.
    void ClearKind() { kindindex = 0; }

    SInt64 ldate;       // seconds since 1904-01-01; 0 when absent
    SInt64 size;        // bytes; -1 when absent (folders, links, undetermined entries)
    UInt32 permissions; // Unix mode bits (low 12) | kPermissionsKnown; 0 when absent
    SInt32 kindindex;   // token in ListingKindsStringTable; 0 not looked up yet, -1 none
    SInt32 ownerindex;  // tokens in ListingNamesStringTable; 0 none
    SInt32 groupindex;
    SInt16 code;                        // the kind codes above
    UInt8 authentication;               // the listing connection's LegacyAuthMethod, as records store it
    UInt8 encrypt;                      // 1 when its control and data connections were both protected
    char name[kCodedNameMaxLength + 1]; // raw name bytes, NUL-terminated
};
