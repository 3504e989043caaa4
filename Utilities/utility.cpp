#include "Utilities/utility.h"

#include <cstring>

#include "Platform/UTF8.h"

bool IsValidUTF8(const void* bytes, size_t length) {
    return Platform::IsUTF8(bytes, length);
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
