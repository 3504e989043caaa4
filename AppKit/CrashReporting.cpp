#include "AppKit/CrashReporting.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <QTimer>

#include "AppKit/DiagnosticsViewController.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Platform/CoreFoundation.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Localize.h"
#include "Utilities/PreferenceStorages.h"

namespace AppKit {
namespace CrashReporting {

namespace {

// CFAbsoluteTime counts from 2001-01-01 00:00:00 UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

void OfferDiagnostics() {
    GetSessionInterface().ShowConfirmAlertOnWindow(
        nullptr, Localize("Quarn quit unexpectedly the last time it ran.", "Crash offer: message"),
        Localize("You can collect diagnostics, which include a report of what happened, and send them to "
                 "support yourself. Quarn sends nothing.",
                 "Crash offer: explanation"),
        Localize("Collect Diagnostics…", "Crash offer: OK button"),
        Localize("Not Now", "Crash offer: Cancel button"), boost::none,
        [] {
            StoreLaterDate(kLastCrashSentDateKey, double(std::time(nullptr)));
            ShowDiagnosticsWindow();
        },
        [] {});
}

} // namespace

double StoredDate(const char* key) {
    const CFPropertyListRef value = CFPreferencesCopyAppValue(Utilities::MakeCFString(key).get(),
                                                              Utilities::MakeCFString(kApplicationID).get());
    double at = 0;
    if (value && CFGetTypeID(value) == CFDateGetTypeID())
        at = CFDateGetAbsoluteTime(CFDateRef(value)) + kSecondsFrom1970To2001;
    if (value)
        CFRelease(value);
    return at;
}

void StoreLaterDate(const char* key, double at) {
    const CFDateRef date = CFDateCreate(nullptr, std::max(at, StoredDate(key)) - kSecondsFrom1970To2001);
    CFPreferencesSetAppValue(Utilities::MakeCFString(key).get(), date,
                             Utilities::MakeCFString(kApplicationID).get());
    CFRelease(date);
    CFPreferencesAppSynchronize(Utilities::MakeCFString(kApplicationID).get());
}

boost::optional<double> NewestCrashSince(const std::string& logsFolder, double since) {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(logsFolder.c_str()), closedir);
    if (!folder)
        return boost::none;
    QuarnLogFileManager traces(logsFolder, "trace", "txt");
    boost::optional<double> newest;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (!traces.IsLogFile(name))
            continue;
        const std::string path = logsFolder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const double time = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
        if (time <= since || (newest && time <= *newest) || !ExceptionLogging::TraceFileRecordsACrash(path))
            continue;
        newest = time;
    }
    return newest;
}

void Setup() {
    SetupWithLogsFolder(QuarnLogFileManager::DefaultLogsDirectory());
}

void SetupWithLogsFolder(const std::string& logsFolder) {
    const boost::optional<double> crash = NewestCrashSince(logsFolder, StoredDate(kLastCrashDateKey));
    if (!crash)
        return;
    StoreLaterDate(kLastCrashDateKey, *crash);
    // Once the loop runs: launching has ended and the first window is there.
    QTimer::singleShot(0, [] { OfferDiagnostics(); });
}

void TestCrash() {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort(); // the signal was blocked: end all the same
}

} // namespace CrashReporting
} // namespace AppKit
