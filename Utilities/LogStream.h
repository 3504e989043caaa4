// Named debug log streams: a module's own debugging output, written unchanged into the buffer of
// an output (standard error's, for the program's streams), with a switch that callers test before
// formatting anything. The program's streams are built switched off and stay so.
#pragma once

#include <ostream>
#include <string>

#include <boost/format.hpp>

namespace Utilities {

// An output that log streams write through.
class LogOutput : public std::ostream {
public:
    explicit LogOutput(std::streambuf* buffer) : std::ostream(buffer) {}
    ~LogOutput() override;
};

// An output over the stream buffer of another stream: what is written lands in that buffer.
class StreamLogOutput : public LogOutput {
public:
    explicit StreamLogOutput(std::ostream& stream) : LogOutput(stream.rdbuf()) {}
    ~StreamLogOutput() override;
};

class LogStream : public std::ostream {
public:
    // The output must outlive the stream. The switch never changes.
    LogStream(const std::string& name, LogOutput& output, bool enabled);
    ~LogStream() override;

    bool IsEnabled() const { return mEnabled; }
    const std::string& Name() const { return mName; }

private:
    std::string mName;
    bool mEnabled;
};

// Writes one line formatted with numbered placeholders ("%1%", "%2$X" for hexadecimal) when the
// stream is switched on; nothing is formatted otherwise.
template <class... Arguments>
void LogFormat(LogStream& stream, const char* format, const Arguments&... arguments) {
    if (!stream.IsEnabled())
        return;
    boost::format formatter(format);
    (void)std::initializer_list<int>{((void)(formatter % arguments), 0)...};
    stream << formatter << std::flush;
}

} // namespace Utilities

// The process-wide output over standard error's stream buffer, made on the first call (from any
// thread) and destroyed at exit.
Utilities::StreamLogOutput& GetStandardErrorLogOutput();
