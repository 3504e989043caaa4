// Logging::Setup takes over descriptor 2 of its process, so the tests that call it run their body
// in a death-test child: a fresh run of the test program for the one test. The body returns what
// went wrong, or nothing; the child reports it on the death test's own standard error, which
// Setup replaces.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

inline void RunInChild(const std::function<std::string()>& body) {
    const int report = dup(STDERR_FILENO);
    std::string problem;
    try {
        problem = body();
    } catch (const std::exception& e) {
        problem = std::string("exception: ") + e.what();
    }
    if (problem.empty())
        _exit(0);
    problem += "\n";
    if (write(report, problem.data(), problem.size()) < 0)
        _exit(2);
    _exit(1);
}

#define EXPECT_IN_CHILD(body) EXPECT_EXIT(RunInChild(body), testing::ExitedWithCode(0), "")
