/*
 * Sends failed boost checks to the installed routine, or throws when there is none. Both boost
 * entry points go through Report, which reads the routine atomically, so it can be set while other
 * threads run.
 */
#include "Platform/AssertionHandler.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace Platform {

namespace {

std::atomic<AssertionRoutine> sRoutine{nullptr};

[[noreturn]] void Report(const char* condition, const char* function, const char* file, long line) {
    if (AssertionRoutine routine = sRoutine.load())
        routine(condition, function, file, line);
    // Also reached when the routine returns, so a failed check does not continue.
    throw std::logic_error("Assertion (" + std::string(condition) + ") failed in \"" + file +
                           "\", function \"" + function + "\", line " + std::to_string(line));
}

} // namespace

void SetAssertionRoutine(AssertionRoutine routine) {
    sRoutine.store(routine);
}

} // namespace Platform

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    Platform::Report(expr, function, file, line);
}

void assertion_failed_msg(char const* expr, char const*, char const* function, char const* file, long line) {
    Platform::Report(expr, function, file, line);
}

} // namespace boost
