// Quarn's own preview window, as it shows where no previewer answers on the session bus (the test
// main names none): what it shows of each kind of file, the keys that close it and move between
// files, and when the preview counts as showing.
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/QuickLookController.h"
#include "Utilities/FileRef.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::QuickLookController;

class QuickLookControllerTest : public ::testing::Test {
protected:
    void SetUp() override { mFolder = TestSupport::MakeTemporaryFolder("quick-look-controller"); }
    void TearDown() override { AppKit::CloseQuickLookPanel(); }

    Utilities::FileRef File(const std::string& name, const std::string& contents) {
        TestSupport::WriteWholeFile(mFolder + "/" + name, contents);
        return Utilities::FileRef(mFolder + "/" + name, false);
    }
    static QWidget* Window() { return QuickLookController::Shared().PreviewWindow(); }
    static std::string Page() {
        QWidget* window = Window();
        auto* pages = window ? window->findChild<QStackedWidget*>() : nullptr;
        return pages && pages->currentWidget() ? pages->currentWidget()->objectName().toStdString() : "";
    }
    static std::string LabelText(const char* name) {
        return Window()->findChild<QLabel*>(name)->text().toStdString();
    }

    std::string mFolder;
};

TEST_F(QuickLookControllerTest, ClosingWhatDoesNotShowChangesNothing) {
    EXPECT_TRUE(AppKit::IsQuickLookAvailable());
    EXPECT_FALSE(AppKit::IsQuickLookPanelShowing());
    AppKit::CloseQuickLookPanel();
    EXPECT_FALSE(AppKit::IsQuickLookPanelShowing());
    EXPECT_EQ(Window(), nullptr);
}

TEST_F(QuickLookControllerTest, EachFileShowsAsItsKindAsksAndTheKeysMoveAndClose) {
    const Utilities::FileRef archive = File("archive.bin", std::string(2048, '\x01'));
    const Utilities::FileRef text = File("notes.txt", "line one\nline two\n");
    AppKit::OpenQuickLookPanelForFiles({archive, text});
    ASSERT_TRUE(QTest::qWaitFor([] { return Window() != nullptr; }, 10000));
    EXPECT_TRUE(AppKit::IsQuickLookPanelShowing());
    EXPECT_EQ(QuickLookController::Shared().Urls().size(), 2u);

    // Anything but a picture or text: its icon, name, kind, size and date.
    EXPECT_EQ(Page(), "previewInfo");
    EXPECT_EQ(Window()->windowTitle().toStdString(), "archive.bin");
    EXPECT_EQ(LabelText("previewName"), "archive.bin");
    const std::string details = LabelText("previewDetails");
    EXPECT_NE(details.find(QLocale().formattedDataSize(2048).toStdString()), std::string::npos) << details;
    EXPECT_NE(details.find("Modified"), std::string::npos) << details;
    EXPECT_FALSE(Window()->findChild<QLabel*>("previewIcon")->pixmap().isNull());
    EXPECT_EQ(LabelText("previewPosition"), "1 of 2");

    // Right moves to the next file, the text, and round again.
    QTest::keyClick(Window(), Qt::Key_Right);
    EXPECT_EQ(Page(), "previewText");
    EXPECT_EQ(Window()->findChild<QPlainTextEdit*>("previewText")->toPlainText().toStdString(),
              "line one\nline two\n");
    EXPECT_TRUE(Window()->findChild<QPlainTextEdit*>("previewText")->isReadOnly());
    QTest::keyClick(Window(), Qt::Key_Right);
    EXPECT_EQ(Page(), "previewInfo");

    // Opening again while it shows reloads the same window.
    QWidget* before = Window();
    AppKit::OpenQuickLookPanelForFiles({text});
    EXPECT_EQ(Window(), before);
    EXPECT_EQ(Page(), "previewText");
    EXPECT_FALSE(Window()->findChild<QLabel*>("previewPosition")->isVisible());

    // Escape closes it, as the user does: it no longer shows, and the files stay.
    QTest::keyClick(Window(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return Window() == nullptr; }, 10000));
    EXPECT_FALSE(AppKit::IsQuickLookPanelShowing());
    EXPECT_EQ(QuickLookController::Shared().Urls().size(), 1u);
}

TEST_F(QuickLookControllerTest, TextShowsItsFirstMegabyteAndAnEmptyListShowsNothing) {
    AppKit::OpenQuickLookPanelForFiles({File("big.txt", std::string(1536 * 1024, 'a'))});
    ASSERT_TRUE(QTest::qWaitFor([] { return Page() == "previewText"; }, 10000));
    EXPECT_EQ(Window()->findChild<QPlainTextEdit*>("previewText")->toPlainText().size(), 1024 * 1024);
    AppKit::CloseQuickLookPanel();
    ASSERT_TRUE(QTest::qWaitFor([] { return Window() == nullptr; }, 10000));
    EXPECT_TRUE(QuickLookController::Shared().Urls().empty());

    AppKit::OpenQuickLookPanelForFiles({});
    ASSERT_TRUE(QTest::qWaitFor([] { return Window() != nullptr; }, 10000));
    EXPECT_TRUE(AppKit::IsQuickLookPanelShowing());
    EXPECT_EQ(Window()->windowTitle().toStdString(), "Quick Look");
}

} // namespace
