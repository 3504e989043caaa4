// The window tests' QApplication, made once before the first test and kept to the end, on the
// offscreen platform unless the environment names another. The shared test entry still makes the
// throw-away home. Alerts are message boxes that each test answers in advance.
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "AppKit/PreferencesWindowController.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtCursorBackend.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/TextWindowController.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "tests/Utilities/TestPreferences.h"

namespace {

// Alerts are message boxes, and one that no test answered fails the test.
void InstallAlerts() {
    AppKit::InstallAlertPresenter();
    AppKit::SetMessageBoxAnswerer([](QMessageBox& box) -> size_t {
        ADD_FAILURE() << "an unanswered alert: " << box.text().toStdString();
        return 0;
    });
}

// What a test may leave behind for the whole process, put back after each: the engine's tests
// end by taking the alert presenter away (or install a headless one); the Preferences window is
// one for the run, which a test that opened it from a menu may leave open; so is the shortcuts
// window, which whatever lists the shortcuts makes (the Preferences window's default shortcut
// pop-up, the menus) and which holds the list of the test's preferences; and what the test's
// windows, or the program it started, stored in the preferences (the windows shown at a quit, a
// sound, an encoding, a web view mapping, which the process's mappings also keep) and in the
// user's shortcuts (a shortcut made, which a later test's first shortcut would be) would be read
// by the next test, or by the program a later test starts. Qt's test key clicks release a modifier
// in an event that still holds it, so the application takes the last one (Shift of a Shift+Tab) for
// held until the next key event: a later test's click would be a Shift-click.
class WindowStateRestorer : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        mPreferences = std::make_unique<ScopedPreferencesDomain>();
        mShortcuts = std::make_unique<ScopedPreferencesDomain>(kShortcutsPreferenceDomain);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        InstallAlerts();
        if (AppKit::PreferencesWindowController* preferences =
                AppKit::PreferencesWindowController::Instance()) {
            preferences->close();
            QApplication::processEvents();
        }
        // A window closed just before the end (by a test's Ctrl+W, say) is deleted now, not when the
        // process ends: what it runs (a diagnostics collection's thread) ends with its test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppKit::DestroyShortcutsBookmarkWindow();
        mShortcuts.reset();
        mPreferences.reset();
        WebViewMappingsController::Get()->ForgetUserMappings();
        if (QGuiApplication::keyboardModifiers() != Qt::NoModifier) {
            QWidget released;
            QTest::keyRelease(&released, Qt::Key_Shift);
        }
    }

    std::unique_ptr<ScopedPreferencesDomain> mPreferences;
    std::unique_ptr<ScopedPreferencesDomain> mShortcuts;
};

class QtApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        mApplication = std::make_unique<QApplication>(mArgc, mArgv);
        AppKit::InstallTextWindowFactory();
        AppKit::InstallCursorBackend();
        // An alert that a test did not answer in advance would wait for a user.
        InstallAlerts();
        testing::UnitTest::GetInstance()->listeners().Append(new WindowStateRestorer);
    }
    void TearDown() override {
        Utilities::SetTextWindowFactory(nullptr);
        Utilities::SetCursorBackend(nullptr);
        AppKit::SetMessageBoxAnswerer(nullptr);
        Utilities::SetAlertPresenter(nullptr);
        mApplication.reset();
    }

private:
    char mName[16] = "quarn_gui_tests";
    char* mArgv[2] = {mName, nullptr};
    int mArgc = 1;
    std::unique_ptr<QApplication> mApplication;
};

testing::Environment* const theEnvironment = testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
