#include "Utilities/LogStream.h"

#include <iostream>

namespace Utilities {

LogOutput::~LogOutput() = default;

StreamLogOutput::~StreamLogOutput() = default;

LogStream::LogStream(const std::string& name, LogOutput& output, bool enabled)
    : std::ostream(output.rdbuf()), mName(name), mEnabled(enabled) {}

LogStream::~LogStream() = default;

} // namespace Utilities

Utilities::StreamLogOutput& GetStandardErrorLogOutput() {
    // The static log streams of other files are made with this output, possibly before this
    // file's own static set-up has made std::cerr: the Init object makes it first.
    static std::ios_base::Init streams;
    static Utilities::StreamLogOutput output(std::cerr);
    return output;
}
