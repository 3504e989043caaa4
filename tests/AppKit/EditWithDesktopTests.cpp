// Edit With on a real X server (Xvfb with openbox), connected to the tests' vsftpd, on a desktop
// where two editors of plain text are installed: the sheet offers both for a text file; choosing
// one with "remember" edits the file with it and makes it the editor of the type, which the sheet
// then shows as its choice the next time. Screenshots of the sheet, at the default look, at
// QT_SCALE_FACTOR=2 and in a dark palette, are kept in the build tree's test-artifacts/edit-with/.
//
// The outer test makes the desktop folders with the two editors, starts the display and runs this
// program again on it, with only the inner test.
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/EditorPickerWindowController.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/TransferWindowActions.h"
#include "AppKit/TransferWindowController.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::TransferWindowCommand;

constexpr const char* kOnDesktop = "QUARN_EDIT_WITH_DESKTOP";
constexpr const char* kLook = "QUARN_EDIT_WITH_LOOK"; // the screenshots' suffix; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/edit-with";

class EditWithOnTheDesktop : public DesktopTransferWindowTest {
protected:
    EditWithOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "EditWithUnderXvfb.RemembersTheChosenEditor") {}

    AppKit::EditorPickerWindowController* OpenPicker(AppKit::TransferWindowController& window) {
        window.Actions().Validate();
        EXPECT_TRUE(window.Actions().Action(TransferWindowCommand::EditWith)->isEnabled());
        window.Actions().Action(TransferWindowCommand::EditWith)->trigger();
        return ShownChild<AppKit::EditorPickerWindowController>(window.Window(), "EditorPickerSheet");
    }
    static std::vector<std::string> Titles(AppKit::PopUpButton& popUp) {
        std::vector<std::string> titles;
        for (QAction* item : popUp.Menu()->actions())
            if (!item->isSeparator())
                titles.push_back(item->text().toStdString());
        return titles;
    }
};

TEST_F(EditWithOnTheDesktop, RemembersTheChosenEditor) {
    const std::string look = ApplyLook(kLook);
    InstallFileTypeRegistry();
    const std::string root = TestSupport::MakeTemporaryFolder("edit-with-root");
    TestSupport::WriteWholeFile(root + "/notes.txt", "What the file says.\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::TransferWindowController* window =
        OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();
    window->Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->Window(), kDesktopWindowWait));
    window->SelectCodedNamesAtIndexes({w->location.file_list->Find("notes.txt", true) - 1}, false);

    // Both editors are offered; none is chosen yet, so Edit waits for one.
    AppKit::EditorPickerWindowController* picker = OpenPicker(*window);
    ASSERT_NE(picker, nullptr);
    auto* popUp = picker->findChild<AppKit::PopUpButton*>("editorPopUpButton");
    ASSERT_NE(popUp, nullptr);
    const std::vector<std::string> offered = Titles(*popUp);
    const auto offers = [&](const std::string& title) {
        for (const std::string& item : offered)
            if (item.find(title) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(offers("Alpha Editor")) << ::testing::PrintToString(offered);
    EXPECT_TRUE(offers("Beta Editor")) << ::testing::PrintToString(offered);
    auto* edit = picker->findChild<QPushButton*>("editButton");
    auto* remember = picker->findChild<QCheckBox*>("rememberEditorCheckBox");
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(remember, nullptr);
    EXPECT_TRUE(remember->isEnabled());
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/picker-" + look + ".png"));

    // Beta, remembered.
    QAction* beta = nullptr;
    for (QAction* item : popUp->Menu()->actions())
        if (item->text().contains(QStringLiteral("Beta Editor")))
            beta = item;
    ASSERT_NE(beta, nullptr);
    beta->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->isEnabled(); }, kDesktopWindowWait));
    remember->setChecked(true);
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/picker-chosen-" + look + ".png"));
    edit->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w); }, kDesktopWindowWait)) << GetTranscriptWindow().Text();
    const boost::optional<Utilities::ApplicationRef> editor =
        AbstractType::ForFileName("notes.txt", kDataType).GetEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->GetName(), "Beta Editor");

    // The next time the remembered editor is the sheet's choice.
    picker = OpenPicker(*window);
    ASSERT_NE(picker, nullptr);
    popUp = picker->findChild<AppKit::PopUpButton*>("editorPopUpButton");
    ASSERT_NE(popUp->SelectedItem(), nullptr);
    EXPECT_NE(popUp->SelectedItem()->text().toStdString().find("Beta Editor"), std::string::npos)
        << popUp->SelectedItem()->text().toStdString();
    EXPECT_TRUE(picker->findChild<QPushButton*>("editButton")->isEnabled());
    picker->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w); }, kDesktopWindowWait));
    SetSessionInterface(mInterface);
}

TEST(EditWithUnderXvfb, RemembersTheChosenEditor) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    DesktopFolders folders;
    ASSERT_TRUE(MakeDesktopFolders(TestSupport::MakeTemporaryFolder("edit-with-desktop-folders"), folders));
    // Installed for the system: the test main gives the inner run a data home of its own.
    const std::string applications = folders.system + "/applications";
    ASSERT_EQ(mkdir(applications.c_str(), 0700), 0);
    for (const char* name : {"Alpha", "Beta"})
        TestSupport::WriteWholeFile(
            applications + "/" + name + "-editor.desktop",
            std::string("[Desktop Entry]\nType=Application\nName=") + name +
                " Editor\nExec=true %F\nMimeType=text/plain;\nCategories=Utility;TextEditor;\n");
    // The index update-desktop-database makes from the MimeType= keys: GIO reads the types there.
    TestSupport::WriteWholeFile(applications + "/mimeinfo.cache",
                                "[MIME Cache]\ntext/plain=Alpha-editor.desktop;Beta-editor.desktop;\n");
    RunTestInEachLook(
        kOnDesktop, kLook, "EditWithOnTheDesktop.RemembersTheChosenEditor", [](const std::string& look) {
            for (const char* shot : {"picker-", "picker-chosen-"})
                EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/" + shot + look + ".png").size(), 1000u);
        });
}

} // namespace
