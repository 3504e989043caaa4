#include "Utilities/utility.h"

#include <cstdint>
#include <cstring>

bool IsValidUTF8(const void* bytes, size_t length) {
    auto s = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length;) {
        unsigned char c = s[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
            return false;
        i += extra + 1;
    }
    return true;
}

size_t copy_cstring(char* destination, const char* source, size_t size) {
    size_t copied = 0;
    while (copied + 1 < size && source[copied] != '\0') {
        destination[copied] = source[copied];
        ++copied;
    }
    destination[copied] = '\0';
    if (source[copied] == '\0')
        return 0;
    size_t sourceLength = copied + std::strlen(source + copied);
    if (IsValidUTF8(source, sourceLength)) {
        while (copied > 0 && !IsValidUTF8(destination, copied))
            destination[--copied] = '\0';
    }
    return sourceLength - copied;
}
