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
    static Utilities::StreamLogOutput output(std::cerr);
    return output;
}
