#pragma once
// Small owners of object-layer values for the Platform tests, which cannot use the Utilities holder.

#include <string>

#include "Platform/CoreFoundation.h"

namespace TestSupport {

// Releases what it holds.
struct Held {
    explicit Held(CFTypeRef object = nullptr) : object(object) {}
    ~Held() { CFRelease(object); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    CFTypeRef object;
};

// A new string of the UTF-8 bytes, NUL included.
inline CFStringRef String(const std::string& text) {
    return CFStringCreateWithBytes(reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingUTF8);
}

} // namespace TestSupport
