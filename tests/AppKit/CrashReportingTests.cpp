// The crash-report start: a trace file the backtrace log wrote as the program ended through
// terminate() or an uncaught exception is found at the next start and offered once for Collect
// Diagnostics; ordinary trace files (a logged exception, a normal exit) and files that are no
// trace files are not crashes, and a crash already offered is not offered again.
#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <string>

#include <boost/optional/optional_io.hpp>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "tests/AppKit/GuiTestWait.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/support/TestSupport.h"

#include "AppKit/CrashReporting.h"
#include "AppKit/RunLoopBridge.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/CFHolders.h"
#include "Utilities/PreferenceStorages.h"

namespace {

namespace Crash = AppKit::CrashReporting;

// A trace file as the backtrace log writes it, with its message, dated at the time.
void WriteTrace(const std::string& path, const std::string& message, time_t time) {
    TestSupport::WriteWholeFile(
        path, "Process:               quarn [42]\nIdentifier:            com.ostrel.Quarn\n \n"
              "Message:               " +
                  message + "\nExplanation:           <none>\n \nStack 0:: ...\n");
    const utimbuf times{time, time};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class CrashReportingStart : public ::testing::Test {
protected:
    void SetUp() override {
        mFolder = TestSupport::MakeTemporaryFolder("crash-logs");
        mInterface = std::make_shared<HeadlessSessionInterface>();
        SetSessionInterface(mInterface);
        Forget();
    }
    void TearDown() override {
        SetSessionInterface(nullptr);
        Forget();
    }
    static void Forget() {
        for (const char* key : {Crash::kLastCrashDateKey, Crash::kLastCrashSentDateKey})
            CFPreferencesSetAppValue(Utilities::MakeCFString(key).get(), nullptr,
                                     Utilities::MakeCFString(kApplicationID).get());
    }

    // The interface answers its alerts on the engine's run loop, which Qt's loop serves through it.
    AppKit::RunLoopBridge mBridge;
    std::string mFolder;
    std::shared_ptr<HeadlessSessionInterface> mInterface;
};

TEST_F(CrashReportingStart, OnlyTraceFilesOfACrashAreCrashes) {
    WriteTrace(mFolder + "/Quarn 2026-12-01--10-00-00-000 trace.txt", "Exiting due to exit()", 1000);
    WriteTrace(mFolder + "/Quarn 2026-12-01--11-00-00-000 trace.txt", "A logged exception", 2000);
    WriteTrace(mFolder + "/notes.txt", Crash::kTerminateMessage, 3000);
    EXPECT_FALSE(Crash::NewestCrashSince(mFolder, 0));

    WriteTrace(mFolder + "/Quarn 2026-12-02--10-00-00-000 trace.txt", Crash::kTerminateMessage, 4000);
    WriteTrace(mFolder + "/Quarn 2026-12-03--10-00-00-000 trace.txt",
               std::string(Crash::kUncaughtExceptionMessage) + " (std::runtime_error)", 5000);
    EXPECT_EQ(Crash::NewestCrashSince(mFolder, 0), boost::optional<double>(5000));
    EXPECT_EQ(Crash::NewestCrashSince(mFolder, 4500), boost::optional<double>(5000));
    EXPECT_FALSE(Crash::NewestCrashSince(mFolder, 5000));
    EXPECT_FALSE(Crash::NewestCrashSince(mFolder + "/missing", 0));
}

TEST_F(CrashReportingStart, ACrashIsOfferedOnceAndCollectingRecordsWhen) {
    WriteTrace(mFolder + "/Quarn 2026-12-02--10-00-00-000 trace.txt", Crash::kTerminateMessage, 4000);

    // Not Now: recorded as found, and not offered at the next start.
    mInterface->AnswerNext(boost::none);
    Crash::SetupWithLogsFolder(mFolder);
    EXPECT_EQ(Crash::StoredDate(Crash::kLastCrashDateKey), 4000);
    QTRY_COMPARE_WITH_TIMEOUT(mInterface->Texts("confirm").size(), size_t(1), 20000);
    EXPECT_EQ(mInterface->calls.back().text, "Quarn quit unexpectedly the last time it ran.");
    EXPECT_EQ(mInterface->calls.back().buttons, "Collect Diagnostics…/Not Now");
    EXPECT_EQ(Crash::StoredDate(Crash::kLastCrashSentDateKey), 0);
    Crash::SetupWithLogsFolder(mFolder);
    QTest::qWait(100);
    EXPECT_EQ(mInterface->Texts("confirm").size(), 1u);

    // A later crash: Collect Diagnostics opens the diagnostics window and records when.
    WriteTrace(mFolder + "/Quarn 2026-12-05--10-00-00-000 trace.txt", Crash::kTerminateMessage, 8000);
    mInterface->AnswerNext(std::string());
    const double before = double(std::time(nullptr));
    Crash::SetupWithLogsFolder(mFolder);
    QTRY_COMPARE_WITH_TIMEOUT(mInterface->Texts("confirm").size(), size_t(2), 20000);
    EXPECT_EQ(Crash::StoredDate(Crash::kLastCrashDateKey), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(Crash::StoredDate(Crash::kLastCrashSentDateKey) >= before, 20000);
    QWidget* diagnostics = nullptr;
    const auto find = [&diagnostics] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == QStringLiteral("DiagnosticsViewController") && window->isVisible())
                diagnostics = window;
        return diagnostics != nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(find(), 20000);
    diagnostics->close();
}

} // namespace
