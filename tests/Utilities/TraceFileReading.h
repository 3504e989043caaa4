#pragma once

// Reading the trace files a BacktraceLog writes, for the tests of the log and of the handlers
// that write through it.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ApplicationBundle.h"
#include "tests/support/TestSupport.h"

namespace TraceFileReading {

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The names of a folder's trace files, oldest first: the names sort by creation.
inline std::vector<std::string> TraceFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& name : TestSupport::FolderEntries(folder))
        if (name.size() > 10 && name.compare(name.size() - 10, 10, " trace.txt") == 0)
            names.push_back(name);
    return names;
}

// The trace files of a folder in the order they were written, but for those named in skipped.
inline std::vector<std::vector<std::string>> ReadTraceFiles(const std::string& folder,
                                                            const std::vector<std::string>& skipped = {}) {
    std::vector<std::vector<std::string>> files;
    for (auto& name : TraceFiles(folder))
        if (std::find(skipped.begin(), skipped.end(), name) == skipped.end())
            files.push_back(Lines(TestSupport::ReadWholeFile(folder + "/" + name)));
    return files;
}

// The stacks of a trace file: the lines after each "Stack N:: Recorded at" line, whose N counts
// from 0.
inline std::vector<std::vector<std::string>> Stacks(const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> stacks;
    bool inStack = false;
    for (auto& line : lines) {
        if (line.compare(0, 6, "Stack ") == 0) {
            const std::string heading = "Stack " + std::to_string(stacks.size()) + ":: Recorded at ";
            EXPECT_EQ(line.compare(0, heading.size(), heading), 0) << line;
            stacks.emplace_back();
            inStack = true;
        } else if (line == " ") {
            inStack = false;
        } else if (inStack) {
            stacks.back().push_back(line);
        }
    }
    return stacks;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The name a trace file's header gives this program.
inline std::string ProcessName() {
    const std::string path = Platform::Bundle::ProcessExecutablePath();
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace TraceFileReading
