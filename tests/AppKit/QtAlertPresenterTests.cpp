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

namespace {

// What a box showed when it was answered.
struct Seen {
    bool visible = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::string text;
    std::string informative;
    std::vector<std::string> buttons;
    bool help = false;
    bool openAfterHelp = false;
};

class QtAlertPresenterTest : public testing::Test {
protected:
    void TearDown() override {
        AppKit::SetMessageBoxAnswerer([](QMessageBox& box) -> size_t {
            ADD_FAILURE() << "an unanswered alert: " << box.text().toStdString();
            return 0;
        });
    }
    // Answers every later box with the button of that index, and records what it showed.
    void AnswerWith(size_t index) {
        AppKit::SetMessageBoxAnswerer([this, index](QMessageBox& box) -> size_t {
            Seen seen;
            seen.visible = box.isVisible();
            seen.modality = box.windowModality();
            seen.parent = box.parentWidget();
            seen.icon = box.icon();
            seen.text = box.text().toStdString();
            seen.informative = box.informativeText().toStdString();
            for (QAbstractButton* button : AppKit::AlertButtons(box))
                seen.buttons.push_back(button->text().toStdString());
            if (auto* help = box.findChild<QAbstractButton*>("helpButton")) {
                seen.help = true;
                help->click();
                seen.openAfterHelp = box.isVisible();
            }
            mSeen.push_back(seen);
            return index;
        });
    }
    std::vector<Seen> mSeen;
};

TEST_F(QtAlertPresenterTest, TheSecurityAlertIsAModalWarningBoxWithItsTexts) {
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
        mSeen.clear();
        AnswerWith(c.answer);
        EXPECT_EQ(security_alert(c.error, "The connection timed out."), c.disconnect);
        ASSERT_EQ(mSeen.size(), 1u);
        const Seen& seen = mSeen[0];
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

TEST_F(QtAlertPresenterTest, AnExceptionOnAWindowIsASheetUnlessTheWindowShowsOne) {
    QWidget window;
    window.show();
    const Utilities::AlertWindowRef ref = AppKit::AlertWindowOf(&window);
    EXPECT_TRUE(Utilities::WindowCanShowSheet(ref));

    // The first sheet is answered while a second exception comes: the window shows a sheet then,
    // so the second falls back to a modal alert.
    bool canShowWhileOpen = true;
    AppKit::SetMessageBoxAnswerer([&](QMessageBox& box) -> size_t {
        mSeen.push_back({box.isVisible(),
                         box.windowModality(),
                         box.parentWidget(),
                         box.icon(),
                         box.text().toStdString(),
                         box.informativeText().toStdString(),
                         {},
                         false});
        if (mSeen.size() == 1) {
            canShowWhileOpen = Utilities::WindowCanShowSheet(ref);
            try {
                throw std::runtime_error("nested");
            } catch (...) {
                exception_alert_for_window(ref);
            }
        }
        return 0;
    });
    try {
        ThrowOSError(OSError(-43));
    } catch (...) {
        exception_alert_for_window(ref);
    }
    EXPECT_FALSE(canShowWhileOpen);
    ASSERT_EQ(mSeen.size(), 2u);
    EXPECT_EQ(mSeen[0].modality, Qt::WindowModal);
    EXPECT_EQ(mSeen[0].parent, &window);
    EXPECT_EQ(mSeen[0].icon, QMessageBox::Information);
    EXPECT_EQ(mSeen[0].text.rfind("The action could not be completed because ", 0), 0u) << mSeen[0].text;
    EXPECT_EQ(mSeen[1].modality, Qt::ApplicationModal);
    EXPECT_EQ(mSeen[1].parent, nullptr);
    EXPECT_TRUE(Utilities::WindowCanShowSheet(ref)); // the answered sheet has closed
}

} // namespace
