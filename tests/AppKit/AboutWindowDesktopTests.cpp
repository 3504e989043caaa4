// The About window on a real X server (Xvfb with openbox), used with the keyboard alone: it shows
// the bundle's version and build, the copyright line and the libraries with the versions the loaded
// copies report; Tab goes through the buttons, Return closes it; shown again it is the same window,
// filled again. Screenshots at the default look, at QT_SCALE_FACTOR=2 and in a dark palette are kept
// in the build tree's test-artifacts/about-window/.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "AppKit/AboutWindowController.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_ABOUT_DESKTOP";
constexpr const char* kLook = "QUARN_ABOUT_LOOK";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/about-window";

void Xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int status = -1;
    const std::string output = TestSupport::RunProgram(command, "", &status);
    ASSERT_EQ(status, 0) << output;
}

TEST(AboutWindowOnTheDesktop, ShowsVersionsAndClosesByKeyboard) {
    if (!std::getenv(kOnDesktop))
        GTEST_SKIP() << "runs on the display of AboutWindowUnderXvfb.ShowsVersionsAndClosesByKeyboard";
    const std::string look = ApplyLook(kLook);
    AppKit::AboutWindowController* about = AppKit::ShowAboutWindow();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(about, 20000));

    auto* version = about->findChild<QLabel*>("versionTextField");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text().toStdString(), "Version 1.0 (100)");
    EXPECT_FALSE(about->findChild<QLabel*>("copyrightTextField")->text().isEmpty());
    auto* libraries = about->findChild<QTreeWidget*>("librariesTable");
    ASSERT_NE(libraries, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < libraries->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = libraries->topLevelItem(i);
        names.push_back(item->text(0).toStdString());
        EXPECT_FALSE(item->text(1).isEmpty()) << names.back();
        EXPECT_NE(item->text(1).toStdString(), "unknown") << names.back();
        EXPECT_FALSE(item->text(2).isEmpty()) << names.back();
        if (names.back() == "Qt") {
            EXPECT_EQ(item->text(1), QString::fromLatin1(qVersion()));
        }
        if (names.back() == "OpenSSL") {
            EXPECT_EQ("OpenSSL " + item->text(1).toStdString(), OpenSSL_version(OPENSSL_VERSION));
        }
    }
    for (const char* wanted : {"Qt", "OpenSSL", "GLib and GIO", "libsecret", "libplist", "ICU", "c-ares",
                               "Boost", "libzip", "libsystemd"})
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
    for (const char* name : {"creditsButton", "emailSupportButton", "visitWebsiteButton", "closeButton"}) {
        auto* button = about->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->accessibleName().isEmpty()) << name;
        EXPECT_GE(button->width(), button->sizeHint().width()) << name; // not clipped
    }
    EXPECT_FALSE(libraries->accessibleName().isEmpty());

    // Tab order as the eye reads: the list, then the buttons left to right.
    libraries->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return libraries->hasFocus(); }, kDesktopWindowWait));
    for (const char* name : {"creditsButton", "emailSupportButton", "visitWebsiteButton", "closeButton"}) {
        Xdotool({"key", "Tab"});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QApplication::focusWidget() == about->findChild<QPushButton*>(name); },
            kDesktopWindowWait))
            << name;
    }
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/about-" + look + ".png"));

    // Return closes it (Close is the default); shown again it is the same window.
    libraries->setFocus();
    Xdotool({"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !about->isVisible(); }, kDesktopWindowWait));
    EXPECT_EQ(AppKit::ShowAboutWindow(), about);
    ASSERT_TRUE(QTest::qWaitForWindowActive(about, 20000));
    EXPECT_EQ(version->text().toStdString(), "Version 1.0 (100)");
    Xdotool({"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !about->isVisible(); }, kDesktopWindowWait));
}

TEST(AboutWindowUnderXvfb, ShowsVersionsAndClosesByKeyboard) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestInEachLook(kOnDesktop, kLook, "AboutWindowOnTheDesktop.ShowsVersionsAndClosesByKeyboard",
                      [](const std::string& look) {
                          EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/about-" + look + ".png").size(),
                                    1000u);
                      });
}

} // namespace
