// The program's side of the platform's object layer: objects held through boost::intrusive_ptr,
// strings written as UTF-8, and the boolean of a property-list value.
#pragma once

#include <ostream>

#include <boost/intrusive_ptr.hpp>

#include "Platform/CoreFoundation.h"
#include "Utilities/MCFObject.h"

// The hooks of boost::intrusive_ptr: retain and release.
inline void intrusive_ptr_add_ref(const __CFType* object) {
    CFRetain(object);
}
inline void intrusive_ptr_release(const __CFType* object) {
    CFRelease(object);
}

namespace Utilities {

// The program's usual string holder.
typedef boost::intrusive_ptr<const __CFString> CFStringRef;

// Holds a string that the caller owns (a Create or Copy result) without retaining it again.
inline CFStringRef AdoptCFString(::CFStringRef string) {
    return CFStringRef(string, false);
}
// A string holder of UTF-8 text; empty when the text is not UTF-8.
CFStringRef MakeCFString(const std::string& text);

} // namespace Utilities

// Writes the string's UTF-8 bytes; a null string writes nothing.
std::ostream& operator<<(std::ostream& out, ::CFStringRef string);
// Writes the held string's UTF-8 bytes; an empty holder is an assertion failure.
std::ostream& operator<<(std::ostream& out, const Whisper::MCFObject<::CFStringRef>& string);

// The boolean of a property-list value: a boolean as it is, a number as true when its value as a
// signed 32-bit integer is not 0; anything else (and null) gives an empty holder.
Whisper::MCFObject<CFBooleanRef> MakeCFBoolean(CFTypeRef value);
