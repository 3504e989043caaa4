// Values of the application's information property list that are not texts (dictionaries,
// arrays): Platform::Bundle keeps only the texts. Here the look-up of the bundle that holds a key
// ends at the main bundle: there are no companion bundles.
#pragma once

#include <string>

#include "Platform/CoreFoundation.h"
#include "Utilities/MCFObject.h"

// The value of the key in the main bundle's Info.plist, read now; empty when the file, the key
// or the list cannot be read.
Whisper::MCFObject<CFTypeRef> CopyMainBundleInfoValue(const std::string& key);

// The dictionary under the key in the main bundle's Info.plist. A key that is missing or holds
// something else is a warning in the log, and the result is then empty: the caller's default
// holds, never a failure.
Whisper::MCFObject<CFTypeRef> CopyMainBundleInfoDictionary(const std::string& key);
