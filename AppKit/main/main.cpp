// Quarn's entry: brings the process-wide services up in their fixed order, opens the stores that
// must exist before any window does, writes the banner to the transcript and runs the event loop.
// Quarn takes one option of its own, "--droplet" (a droplet's launcher starts it); Qt's are Qt's.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>

#include "AppKit/IconResolver.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtCursorBackend.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/QuarnController.h"
#include "AppKit/RunLoopBridge.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/TextWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Documents/AppleEventHandlers.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Engine/SSHPromptHandling.h"
#include "Application/Engine/SSHPromptHelper.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/Items/LaunchValues.h"
#include "Application/Shortcuts/LegacyPreferences.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/InstanceChannel.h"
#include "Platform/LaunchServices.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/ExceptionLogging.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Logging.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/StringTable.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// The action of the application-wide error handler, inside the catch block of a run-loop callback
// that has no handler of its own: the exception's alert, then its log entry.
void application_error_action() {
    exception_alert();
    LogCurrentException();
}

// The status of a start-up that could not finish.
constexpr int kStartupFailed = 1;

} // namespace

int main(int argc, char* argv[]) {
    Logging::Shared().Setup();
    try {
        InitializeExceptionLogging();
    } catch (...) {
        LogCurrentException();
    }
    std::fputs("=== Quarn launching ===\n", stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::fputs("App starting\n", stderr);
    std::fflush(stderr);

    ScopedErrorHandler handler{ErrorHandler(&application_error_action)};
    try {
        // The toolkit first: the windows made below need it. Its loop runs the engine's.
        QApplication application(argc, argv);
        QApplication::setApplicationName("Quarn");
        QGuiApplication::setDesktopFileName("quarn");
        AppKit::InstallIconThemeFallback();
        AppKit::InstallAlertPresenter();
        AppKit::InstallTextWindowFactory();
        AppKit::InstallCursorBackend();
        AppKit::InstallHelpViewer();
        AppKit::InstallSessionInterface();
        AppKit::InstallTransferWindowControllerFactory();
        AppKit::RunLoopBridge bridge;
        // The application's menus exist before the first window, which shows them.
        AppKit::QuarnAppDelegate delegate;

        const std::shared_ptr<const Platform::Bundle> bundle = Platform::Bundle::Main();
        copy_cstring(long_app_name,
                     bundle->InfoString("com.ostrel.Quarn.LongAppName").value_or("Quarn").c_str(),
                     sizeof long_app_name);
        app_launching = true;
        postponed_apple_events = nullptr;
        // One instance per user: a running one takes this start's URLs and documents (Qt has
        // taken its own options out of argv).
        std::unique_ptr<Platform::InstanceChannel> instance;
        if (HandOverOrListen(argc - 1, argv + 1, &instance))
            return 0;
        app_in_background = QGuiApplication::applicationState() != Qt::ApplicationActive;
        launch_time = GetCurrentMacSeconds();
        ListingNamesStringTable();
        ListingKindsStringTable();
        const SystemVersion version = ReadSystemVersion();
        std::locale::global(macos_number_locale());
        SetSystemVersionValues(version);

        SSHPromptHelper prompts(&handle_ssh_prompt);
        InstallAppleEventHandlers();
        open_legacy_preferences();
        // The file types' settings (the add-extension boxes of the preferences, a type's transfer
        // options and editor) are stored in the domain and read from it from here on; the
        // built-in ones take the legacy file's values loaded just now.
        InstallFileTypeRegistry();
        // What the desktop says of applications is kept per type until the registry reloads: an
        // editor installed while Quarn runs is found at once.
        Platform::WatchApplicationChanges([] { AbstractType::Registry::Refresh(); });
        AllocateTransferWindows();
        InstallSessionEngine();
        AppKit::CreateShortcutsBookmarkWindow();
        LoadRecentFolders();
        LoadRestartInfosAtLaunch();
        if (ShortcutListVisible.Get())
            AppKit::ShowBookmarkWindow(AppKit::GetShortcutsBookmarkWindow());

        const std::vector<std::string> languages = bundle->PreferredLocalizations();
        tprintf("%s", LaunchBanner(languages.empty() ? "en" : languages.front()).c_str());
        tprintf("%s", LaunchedAtLine(launch_time).c_str());
        InstallChildDiedSignalHandler();

        // The delegate goes on from here: launching ends once the loop runs, and what the run
        // changed is written when it ends.
        delegate.ApplicationWillFinishLaunching();
        delegate.ScheduleDidFinishLaunching();
        const int status = QApplication::exec();
        AppKit::DestroyShortcutsBookmarkWindow();
        return status;
    } catch (...) {
        LogCurrentException();
        return kStartupFailed;
    }
}
