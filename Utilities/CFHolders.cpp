#include "Utilities/CFHolders.h"

#include <memory>

namespace Utilities {

CFStringRef MakeCFString(const std::string& text) {
    return AdoptCFString(CFStringCreateWithBytes(reinterpret_cast<const UInt8*>(text.data()),
                                                 CFIndex(text.size()), kCFStringEncodingUTF8));
}

} // namespace Utilities

std::ostream& operator<<(std::ostream& out, ::CFStringRef string) {
    if (!string)
        return out;
    CFIndex length = CFStringGetLength(string);
    CFIndex size = CFStringGetMaximumSizeForEncoding(length + 1, kCFStringEncodingUTF8);
    std::unique_ptr<UInt8[]> buffer(new UInt8[size_t(size)]);
    CFIndex used = 0;
    CFStringGetBytes(string, CFRange{0, length}, kCFStringEncodingUTF8, 0, false, buffer.get(), size, &used);
    out.write(reinterpret_cast<const char*>(buffer.get()), used);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Whisper::MCFObject<::CFStringRef>& string) {
    return out << string.Get();
}

Whisper::MCFObject<CFBooleanRef> MakeCFBoolean(CFTypeRef value) {
    if (!value)
        return Whisper::MCFObject<CFBooleanRef>();
    if (CFGetTypeID(value) == CFBooleanGetTypeID())
        return Whisper::MCFObject<CFBooleanRef>(static_cast<CFBooleanRef>(value), false);
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        int32_t number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        return Whisper::MCFObject<CFBooleanRef>(number != 0 ? kCFBooleanTrue : kCFBooleanFalse, false);
    }
    return Whisper::MCFObject<CFBooleanRef>();
}
