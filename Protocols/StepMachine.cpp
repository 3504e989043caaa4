/*
 * Holds the state behind step tracing: the trace stream, an optional sink, and the source position
 * in force. Step::Set calls Changed, which formats a change once and gives the same text to both
 * outputs. Sites nest by saving the position they replace, so they must be destroyed in reverse
 * order of creation.
 */
#include "Protocols/StepMachine.h"

#include <cstring>

#include "Utilities/LogStream.h"

namespace StepTrace {
namespace {

Utilities::LogStream sTrace("Protocol steps log", GetStandardErrorLogOutput(), false);
Sink* sSink = nullptr;
const char* sSiteFile = "?";
int sSiteLine = 0;

} // namespace

void SetSink(Sink* sink) {
    // The sink is borrowed: clear it with null before destroying it.
    sSink = sink;
}

Site::Site(const char* file, int line) : mOuterFile(sSiteFile), mOuterLine(sSiteLine) {
    sSiteFile = file;
    sSiteLine = line;
}

Site::~Site() {
    sSiteFile = mOuterFile;
    sSiteLine = mOuterLine;
}

const char* Site::File() {
    return sSiteFile;
}

int Site::Line() {
    return sSiteLine;
}

std::string FormatChange(const char* from, const char* to, const char* file, int line) {
    const char* slash = std::strrchr(file, '/');
    std::string text = "[";
    text += from;
    text += "] -> [";
    text += to;
    text += "] (";
    text += slash ? slash + 1 : file;
    text += ':';
    text += std::to_string(line);
    text += ')';
    return text;
}

void Changed(const char* machine, const char* from, const char* to, const char* file, int line) {
    // With nobody listening, no string is built.
    if (!sSink && !sTrace.IsEnabled())
        return;
    const std::string text = FormatChange(from, to, file, line);
    if (sTrace.IsEnabled())
        sTrace << machine << ' ' << text << std::endl;
    if (sSink)
        sSink->StepChanged(machine, text);
}

} // namespace StepTrace
