#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

#include "AppKit/QtAlertPresenter.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/ProtocolErrors.h"
#include "tests/AppKit/MessageBoxRecorder.h"

namespace {

TEST(QtAlertPresenterTest, TheSecurityAlertIsAModalWarningBoxWithItsTexts) {
    struct Case {
        DomainError error;
        size_t answer;
        bool disconnect;
        std::string text;
        bool help;
    };
    const Case cases[] = {
        {kDataReceivedUnprotectedError, 1, false,
         "The data received from the server was not secure. This could mean that the server, or your "
         "connection to "
         "it, has been compromised.",
         true},
        {kDataCannotBeProtectedError, 0, true,
         "The data to be sent to the server could not be transmitted securely.", false},
        {DomainError::POSIX(60), 1, false, "The connection timed out.", false},
    };
    auto presenter = std::make_shared<AppKit::QtAlertPresenter>();
    std::vector<std::string> anchors;
    presenter->SetHelpHandler([&](const std::string& anchor) { anchors.push_back(anchor); });
    Utilities::SetAlertPresenter(presenter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MessageBoxRecorder recorder;
        recorder.answers = {c.answer};
        EXPECT_EQ(security_alert(c.error, "The connection timed out."), c.disconnect);
        ASSERT_EQ(recorder.seen.size(), 1u);
        const SeenBox& seen = recorder.seen[0];
        EXPECT_TRUE(seen.visible);
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.informative, "");
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Disconnect", "Ignore"}));
        EXPECT_EQ(seen.help, c.help);
        EXPECT_EQ(seen.openAfterHelp, c.help); // Help leaves the alert open
    }
    EXPECT_EQ(anchors, std::vector<std::string>{"Messages:DataReceivedNotSecure"});
    AppKit::InstallAlertPresenter();
}

TEST(QtAlertPresenterTest, AnExceptionOnAWindowIsASheetUnlessTheWindowShowsOne) {
    QWidget window;
    window.show();
    const Utilities::AlertWindowRef ref = AppKit::AlertWindowOf(&window);
    EXPECT_TRUE(Utilities::WindowCanShowSheet(ref));

    // The first sheet is answered while a second exception comes: the window shows a sheet then,
    // so the second falls back to a modal alert.
    bool canShowWhileOpen = true;
    MessageBoxRecorder recorder;
    recorder.whileOpen = [&](QMessageBox&) {
        if (recorder.seen.size() == 1) {
            canShowWhileOpen = Utilities::WindowCanShowSheet(ref);
            try {
                throw std::runtime_error("nested");
            } catch (...) {
                exception_alert_for_window(ref);
            }
        }
    };
    try {
        ThrowOSError(OSError(-43));
    } catch (...) {
        exception_alert_for_window(ref);
    }
    EXPECT_FALSE(canShowWhileOpen);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0].modality, Qt::WindowModal);
    EXPECT_EQ(recorder.seen[0].parent, &window);
    EXPECT_EQ(recorder.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(recorder.seen[0].text.rfind("The action could not be completed because ", 0), 0u)
        << recorder.seen[0].text;
    EXPECT_EQ(recorder.seen[1].modality, Qt::ApplicationModal);
    EXPECT_EQ(recorder.seen[1].parent, nullptr);
    EXPECT_TRUE(Utilities::WindowCanShowSheet(ref)); // the answered sheet has closed
}

} // namespace
