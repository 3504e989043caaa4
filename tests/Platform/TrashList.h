// What Debian's trash-cli says of the freedesktop Trash: whether its trash-list runs here, and
// where the items in the Trash (the one XDG_DATA_HOME names) came from.
#pragma once

#include <algorithm>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

inline bool HasTrashList() {
    try {
        int status = -1;
        TestSupport::RunProgram({"trash-list", "--version"}, "", &status);
        return status == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The original paths of the trashed items below root, relative to it and sorted.
inline std::vector<std::string> TrashedBelow(const std::string& root) {
    int status = -1;
    std::istringstream lines(TestSupport::RunProgram({"trash-list"}, "", &status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> trashed;
    const std::string prefix = root + "/";
    // "YYYY-MM-DD HH:MM:SS /path"
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 20 && line.compare(20, prefix.size(), prefix) == 0)
            trashed.push_back(line.substr(20 + prefix.size()));
    std::sort(trashed.begin(), trashed.end());
    return trashed;
}
