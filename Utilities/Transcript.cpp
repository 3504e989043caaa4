#include "Utilities/Transcript.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/LogFramework.h"
#include "Platform/UTF8.h"
#include "Utilities/Logging.h"

namespace {

const size_t kBufferSize = 4096;
// The format's limit, its terminator included: at most 4094 formatted bytes.
const size_t kFormatLimit = kBufferSize - 1;

// Text written since the last line end. Never destroyed, so that exit handlers can still write.
std::string& PendingLine() {
    static std::string* pending = new std::string;
    return *pending;
}

} // namespace

void tprintf(const char* format, ...) {
    char buffer[kBufferSize];
    va_list arguments;
    va_start(arguments, format);
    const int formatted = vsnprintf(buffer, kFormatLimit, format, arguments);
    va_end(arguments);
    if (formatted < 0)
        return;
    size_t length = std::min(size_t(formatted), kFormatLimit - 1);

    // The command word alone: its argument and anything after it in this call are dropped.
    if (length >= 4 && (memcmp(buffer, "ACCT", 4) == 0 || memcmp(buffer, "PASS", 4) == 0 ||
                        memcmp(buffer, "ADAT", 4) == 0)) {
        buffer[4] = '\n';
        length = 5;
    }

    std::string& pending = PendingLine();
    pending.append(buffer, length);
    Platform::Log* log = Logging::Shared().TranscriptLog();
    size_t start = 0;
    for (size_t end; (end = pending.find_first_of("\r\n", start)) != std::string::npos; start = end + 1)
        if (log)
            QUARN_LOG(*log, true, Platform::LogFlag::Info,
                      Platform::RepairedUTF8(pending.substr(start, end - start)));
    pending.erase(0, start);
}
