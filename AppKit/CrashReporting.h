// The crash-report start. No crash-report client ships, and nothing is sent anywhere: a crash is
// found at the next start, as the trace file that the backtrace log wrote as the process ended
// through terminate() or an uncaught exception (Utilities/ExceptionLogging.h), and offered once
// for Collect Diagnostics, which gathers that file with the rest for the user to pass on.
//
// Recorded in the user defaults (dates): kLastCrashDateKey, the later of the newest crash found and
// the one stored before (so each crash is offered once), and kLastCrashSentDateKey, the later of
// when the user chose to collect diagnostics for one and the one stored before.
//
// A test crash is a real one, so that the fatal paths and the system's crash handling can be tried
// out. Main thread only.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Utilities/ExceptionLogging.h"

namespace AppKit {
namespace CrashReporting {

// The messages with which the backtrace log's trace file says that the process crashed.
constexpr const char* kTerminateMessage = ExceptionLogging::kTerminateMessage;
constexpr const char* kUncaughtExceptionMessage = ExceptionLogging::kUncaughtExceptionMessage;

constexpr const char* kLastCrashDateKey = "lastCrashDate";
constexpr const char* kLastCrashSentDateKey = "lastCrashSentDate";

// The date stored under the key, in seconds since 1970; 0 when none is.
double StoredDate(const char* key);
// Stores the later of the date (seconds since 1970) and the one stored under the key.
void StoreLaterDate(const char* key, double at);

// The time (seconds since 1970) of the newest trace file in the folder that records a crash and is
// later than since; none when there is none.
boost::optional<double> NewestCrashSince(const std::string& logsFolder, double since);

// At the start of the launch: a crash found in the default logs folder since kLastCrashDateKey's date is
// recorded there, and once launching has ended the user is asked whether to collect diagnostics
// for it ("Collect Diagnostics…" opens the diagnostics window; "Not Now" does nothing more).
void Setup();
// The same for the logs folder given (tests).
void SetupWithLogsFolder(const std::string& logsFolder);

// Ends the process with a segmentation fault, its default action restored first; never returns.
[[noreturn]] void TestCrash();

} // namespace CrashReporting
} // namespace AppKit
