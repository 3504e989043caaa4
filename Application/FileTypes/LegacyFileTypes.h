// What the legacy engine asks the file-type registry about a file name, in its own terms: C
// strings, flags through pointers and tokens of the listing code's kind table. Each name is typed
// by AbstractType::ForFileName, a file's with "public.data" as the fallback.
//
// Main thread only, like the registry.
#pragma once

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"

// Sets isBinary when the name's type is transferred in the mode "Binary", and isBinHex when the type
// conforms to "com.apple.binhex-archive". True; false when the look-up threw, which is written to
// the backtrace log (LogCurrentException), the flags then left as they were.
bool file_type_transfer_flags(const char* name, bool* isBinary, bool* isBinHex);

// Stores in result the token, in ListingKindsStringTable, of the kind text of the name's type (a
// folder's, "public.directory" the fallback, when isFolder is set). Only the name's first 255
// bytes count, and a trailing VMS version (";" and digits) is no part of it: "README.TXT;12" is
// typed as "README.TXT", "A;B1" and "REPORT;" as they stand. Always true: a look-up that threw is
// logged as above and leaves result as it was.
bool file_kind_token(const char* name, UInt32* result, bool isFolder);

// The application that opens the name's type when the type's own transfer action is save-and-open;
// none otherwise. Throws what the look-ups throw.
boost::optional<Utilities::ApplicationRef> file_open_application(const char* name);
