// The mirror window without servers: the entry points seed the whole setup, Mirror and Save follow
// the sides, the stray-deletion box asks first, the Transfer Windows menu says when there is none,
// a drag over the left side shows the tab that takes it, the window is one for the whole run and
// can be worked with the keyboard; every control has an accessible name.
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "AppKit/MirrorWindowController.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/RemoteItemPasteboard.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Utilities/FileRef.h"
#include "Utilities/TextEncoding.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::MirrorWindowController;

MirrorWindowController& Mirror() {
    return MirrorWindowController::Shared();
}

template <typename Widget> Widget* Named(const char* name) {
    Widget* widget = Mirror().Window()->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

ItemAccessSpecConstPtr Location(const std::string& url) {
    const RemoteItemSpecPtr item = RemoteItemSpec::TryCreateFromURL(
        url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    EXPECT_TRUE(item) << url;
    return boost::make_shared<ItemAccessSpec>(item, SessionOptions());
}

bool ButtonsEnabled() {
    const bool mirror = Named<QPushButton>("mirrorButton")->isEnabled();
    EXPECT_EQ(Named<QPushButton>("saveButton")->isEnabled(), mirror) << "Mirror and Save go together";
    return mirror;
}

std::string FieldText(const char* name) {
    return Named<QLineEdit>(name)->text().toStdString();
}

class MirrorWindow : public testing::Test {
protected:
    // The window is one for the run. Hidden, it stays the platform's focus window on the offscreen
    // platform, so that the next test's activation would change nothing and give no widget the
    // focus: another window takes the activation before it goes, as a desktop gives it on.
    void TearDown() override {
        Mirror().Window()->hide();
        QWidget next;
        next.show();
        next.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&next));
    }
};

} // namespace

TEST_F(MirrorWindow, EachEntryPointSeedsTheWholeSetup) {
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-seed");
    const ItemAccessSpecConstPtr right = Location("ftp://u@b.example/pub/");
    AppKit::ShowMirrorWindowForAccessSpecs(Location("sftp://me@a.example/site/"), right, false, true);
    EXPECT_TRUE(AppKit::IsMirrorWindowVisible());
    EXPECT_FALSE(Mirror().LeftIsLocal());
    EXPECT_EQ(Named<QTabWidget>("leftTabView")->currentWidget()->property("identifier").toString(), "Remote");
    EXPECT_FALSE(Mirror().MirrorLeftToRight());
    EXPECT_TRUE(Named<QRadioButton>("mirrorRightToLeftButton")->isChecked());
    EXPECT_TRUE(Mirror().DeleteStrays());
    EXPECT_EQ(FieldText("leftRemoteHostTextField"), "a.example");
    EXPECT_EQ(FieldText("leftRemoteUserTextField"), "me");
    EXPECT_EQ(FieldText("leftRemotePathTextField"), "site/");
    EXPECT_EQ(FieldText("rightRemoteHostTextField"), "b.example");
    EXPECT_TRUE(ButtonsEnabled());
    // Seeded again from its own sides, as a caller that read them does, it keeps them.
    AppKit::ShowMirrorWindowForAccessSpecs(Mirror().LeftAccessSpec(), Mirror().RightAccessSpec(), true,
                                           false);
    EXPECT_EQ(FieldText("leftRemoteHostTextField"), "a.example");
    EXPECT_EQ(Mirror().RightAccessSpec(), right);
    EXPECT_TRUE(ButtonsEnabled());

    // The application's Mirror command after that: both sides empty, the Local tab, left to right,
    // no stray deletion.
    AppKit::ShowMirrorWindow(true, false);
    EXPECT_TRUE(Mirror().LeftIsLocal());
    EXPECT_TRUE(Mirror().MirrorLeftToRight());
    EXPECT_FALSE(Mirror().DeleteStrays());
    EXPECT_FALSE(Mirror().LeftFolder());
    EXPECT_FALSE(Mirror().LeftAccessSpec());
    EXPECT_FALSE(Mirror().RightAccessSpec());
    for (const char* name : {"leftLocalPathTextField", "leftRemoteHostTextField", "rightRemoteHostTextField",
                             "rightRemoteUserTextField", "rightRemotePathTextField"}) {
        EXPECT_FALSE(Named<QLineEdit>(name)->isEnabled()) << name;
        EXPECT_EQ(FieldText(name), "None") << name;
    }
    EXPECT_FALSE(ButtonsEnabled());

    AppKit::ShowMirrorWindowForFolder(right, false, false, Utilities::FileRef(folder, true));
    EXPECT_TRUE(Mirror().LeftIsLocal());
    EXPECT_EQ(FieldText("leftLocalPathTextField"), folder);
    EXPECT_FALSE(Mirror().MirrorLeftToRight());
    EXPECT_TRUE(ButtonsEnabled());
    AppKit::ShowMirrorWindowForAccessSpec(right, true, false);
    EXPECT_FALSE(Mirror().LeftFolder());
    EXPECT_TRUE(Mirror().RightAccessSpec());
    EXPECT_FALSE(ButtonsEnabled());
}

TEST_F(MirrorWindow, MirrorAndSaveNeedBothSidesAndTwoDifferentFolders) {
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-buttons");
    const struct {
        const char* left;  // a URL, "folder", or "" for none
        const char* right; // "" for none
        bool local;        // the Local tab shows
        bool enabled;
    } cases[] = {
        {"folder", "", true, false},
        {"", "ftp://h.example/a/", true, false},
        {"folder", "ftp://h.example/a/", true, true},
        {"folder", "ftp://h.example/a/", false, false}, // the Remote tab has no location
        {"ftp://h.example/a/", "ftp://h.example/a/", false, false},
        {"ftp://u:one@h.example/a/", "ftp://u:two@h.example/a/", false, false}, // passwords do not count
        {"ftp://h.example/a/", "ftp://h.example/a", false, true},
        {"ftp://h.example/a/", "ftp://other@h.example/a/", false, true},
        {"ftp://h.example/a/", "ftp://h.example/b/", false, true},
        {"ftp://h.example/a/", "sftp://h.example/a/", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " | " + c.right);
        Mirror().SeedWithUpload(true, false);
        if (std::string(c.left) == "folder")
            Mirror().SetupLocalTab(Utilities::FileRef(folder, true));
        else if (*c.left)
            Mirror().SetupLeftRemoteTab(Location(c.left));
        if (*c.right)
            Mirror().SetRightAccessSpec(Location(c.right));
        // Switching the tab by hand counts at once.
        Named<QTabWidget>("leftTabView")->setCurrentIndex(c.local ? 0 : 1);
        EXPECT_EQ(ButtonsEnabled(), c.enabled);
    }
}

TEST_F(MirrorWindow, DeletingStraysIsAskedFirstAndStaysOnOnlyOnDelete) {
    MessageBoxRecorder boxes;
    AppKit::ShowMirrorWindow(true, false);
    QCheckBox* strays = Named<QCheckBox>("deleteStrayItemsCheckbox");
    EXPECT_FALSE(strays->toolTip().isEmpty()) << "the box says what it deletes";
    for (const size_t answer : {size_t(1), size_t(0)}) {
        boxes.answers.push_back(answer);
        const size_t before = boxes.seen.size();
        strays->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.seen.size() > before; }, 5000));
        const SeenBox& seen = boxes.seen.back();
        EXPECT_EQ(seen.text, "Deleting stray items at destination permanently deletes files and folders.");
        EXPECT_EQ(seen.informative, "Please see the Quarn help for more information if you are not sure "
                                    "whether to use this option.");
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Delete", "Cancel"}));
        EXPECT_EQ(seen.parent, Mirror().Window());
        EXPECT_TRUE(seen.help);
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        // The answer reaches the box once the sheet has closed: a task posted after that runs later.
        bool settled = false;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Mirror().Window()->findChild<QMessageBox*>(); }, 5000));
        AppKit::RunLater([&settled] { settled = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled; }, 5000));
        EXPECT_EQ(strays->isChecked(), answer == 0) << answer;
    }
    // Turning it off asks nothing.
    const size_t before = boxes.seen.size();
    strays->click();
    QTest::qWait(100);
    EXPECT_FALSE(strays->isChecked());
    EXPECT_EQ(boxes.seen.size(), before);
}

TEST_F(MirrorWindow, TheTransferWindowsMenuSaysWhenThereIsNone) {
    AppKit::ShowMirrorWindow(true, false);
    for (const char* name : {"leftRemotePopUpMenu", "rightRemotePopUpMenu"}) {
        QMenu* menu = Named<QMenu>(name);
        emit menu->aboutToShow();
        ASSERT_EQ(menu->actions().size(), 1) << name;
        EXPECT_EQ(menu->actions()[0]->text().toStdString(), "No open transfer windows");
        EXPECT_FALSE(menu->actions()[0]->isEnabled());
        // Filling it again does not add a second one.
        emit menu->aboutToShow();
        EXPECT_EQ(menu->actions().size(), 1) << name;
    }
    // A window's item gives its folder, without password.
    Mirror().RemotePopUpChosen(false, "ftp://u@h.example:2121/pub/");
    EXPECT_EQ(FieldText("rightRemoteHostTextField"), "h.example");
    EXPECT_EQ(FieldText("rightRemotePathTextField"), "pub/");
    Mirror().RemotePopUpChosen(true, "not a URL");
    EXPECT_FALSE(Mirror().LeftAccessSpec());
    Mirror().RemotePopUpChosen(true, "sftp://u@h.example/home/");
    EXPECT_FALSE(Mirror().LeftIsLocal());
    EXPECT_EQ(FieldText("leftRemotePathTextField"), "home/");
}

TEST_F(MirrorWindow, ADragOverTheLeftSideShowsTheTabThatTakesIt) {
    AppKit::ShowMirrorWindow(true, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Mirror().Window()));
    auto* local = Named<AppKit::MirrorSetupView>("leftLocalView");
    auto* remote = Named<AppKit::MirrorSetupView>("leftRemoteView");
    auto* right = Named<AppKit::MirrorSetupView>("rightRemoteView");
    EXPECT_TRUE(local->AcceptLocalItems());
    EXPECT_FALSE(remote->AcceptLocalItems());
    EXPECT_FALSE(right->AcceptLocalItems());

    // A shortcut's records, as the shortcuts window drags them.
    const ShortcutPtr shortcut = boost::make_shared<Shortcut>(
        "Site", boost::const_pointer_cast<ItemAccessSpec>(Location("ftp://me@h.example/www/")), "id-1");
    QMimeData shortcutData;
    shortcutData.setData(AppKit::kShortcutMimeType, AppKit::ShortcutRecords({shortcut}));
    const auto enter = [](AppKit::MirrorSetupView* view, QMimeData* data) {
        QDragEnterEvent event(QPoint(5, 5), Qt::LinkAction | Qt::CopyAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(view, &event);
        return event.isAccepted();
    };
    const auto leave = [](AppKit::MirrorSetupView* view) {
        QDragLeaveEvent event;
        QApplication::sendEvent(view, &event);
    };
    ASSERT_TRUE(enter(local, &shortcutData));
    EXPECT_TRUE(local->InDrag());
    EXPECT_FALSE(Mirror().LeftIsLocal()) << "the Remote tab shows while the drag lasts";
    leave(local);
    EXPECT_FALSE(local->InDrag());
    EXPECT_TRUE(Mirror().LeftIsLocal()) << "and the Local tab comes back when it leaves";

    // A folder onto the right side, or two items anywhere, are refused.
    const std::string folder = TestSupport::MakeTemporaryFolder("mirror-drag");
    QMimeData folderData;
    folderData.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder))});
    EXPECT_FALSE(enter(right, &folderData));
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder)), QUrl::fromLocalFile("/tmp")});
    EXPECT_FALSE(enter(local, &two));

    // Dropped, the folder fills the Local tab and the shortcut the right side.
    ASSERT_TRUE(enter(local, &folderData));
    QDropEvent dropFolder(QPointF(5, 5), Qt::LinkAction, &folderData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(local, &dropFolder);
    EXPECT_EQ(FieldText("leftLocalPathTextField"), folder);
    ASSERT_TRUE(enter(right, &shortcutData));
    QDropEvent dropShortcut(QPointF(5, 5), Qt::LinkAction, &shortcutData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(right, &dropShortcut);
    EXPECT_EQ(FieldText("rightRemoteHostTextField"), "h.example");
    EXPECT_EQ(FieldText("rightRemoteUserTextField"), "me");
    EXPECT_TRUE(Mirror().LeftIsLocal());
    EXPECT_TRUE(ButtonsEnabled());
}

TEST_F(MirrorWindow, ItCanBeWorkedWithTheKeyboardAndEveryControlIsNamed) {
    AppKit::ShowMirrorWindow(true, false);
    QDialog* window = Mirror().Window();
    EXPECT_EQ(&MirrorWindowController::Shared(), &Mirror()) << "one window for the whole run";
    EXPECT_TRUE(Named<QPushButton>("mirrorButton")->isDefault());
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
            !qobject_cast<QTabWidget*>(widget))
            continue;
        if (widget->objectName().startsWith("qt_"))
            continue;
        EXPECT_FALSE(widget->accessibleName().isEmpty() &&
                     (!qobject_cast<QAbstractButton*>(widget) ||
                      qobject_cast<QAbstractButton*>(widget)->text().isEmpty()))
            << widget->objectName().toStdString();
    }
    // Tab goes as the eye reads: the left side, the direction, the right side, then the buttons
    // (Mirror and Save are disabled while nothing is chosen).
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Named<QTabWidget>("leftTabView")->setFocus(Qt::TabFocusReason);
    std::vector<std::string> seen;
    for (int step = 0; step < 12; ++step) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The tab bar stands for its tab widget.
        QWidget* named = focus->objectName().startsWith("qt_") ? focus->parentWidget() : focus;
        seen.push_back(named->objectName().toStdString());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    const std::vector<std::string> expected = {"leftTabView",
                                               "leftChooseLocalFolderButton",
                                               "mirrorLeftToRightButton",
                                               "rightTabView",
                                               "rightChooseRemoteButton",
                                               "rightRemotePopUpButton",
                                               "deleteStrayItemsCheckbox",
                                               "helpButton",
                                               "leftTabView",
                                               "leftChooseLocalFolderButton",
                                               "mirrorLeftToRightButton",
                                               "rightTabView"};
    EXPECT_EQ(seen, expected);
    // Escape closes it, as Cancel would.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// A remote side's Folder field takes typing and paste once the side has a server, its line breaks
// left out, and the side's location follows it; its server and user fields only show them, and a
// side without a server takes nothing.
TEST_F(MirrorWindow, TheServersFolderTakesTypingAndPaste) {
    AppKit::ShowMirrorWindow(true, false);
    QLineEdit* folder = Named<QLineEdit>("rightRemotePathTextField");
    EXPECT_TRUE(folder->isReadOnly()) << "no server yet";
    AppKit::ShowMirrorWindowForFolder(
        Location("ftp://u@b.example"), true, false,
        Utilities::FileRef(TestSupport::MakeTemporaryFolder("mirror-typed"), true));
    EXPECT_EQ(Mirror().RightAccessSpec()->GetLocation()->GetPath(), "");
    EXPECT_FALSE(folder->isReadOnly());
    EXPECT_EQ(folder->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(Named<QLineEdit>("rightRemoteHostTextField")->isReadOnly());
    EXPECT_TRUE(Named<QLineEdit>("rightRemoteUserTextField")->isReadOnly());
    Mirror().Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Mirror().Window()));
    QTest::mouseClick(folder, Qt::LeftButton);
    QTest::keyClicks(folder, "/mirror-dst");
    EXPECT_EQ(FieldText("rightRemotePathTextField"), "/mirror-dst");
    EXPECT_EQ(Mirror().RightAccessSpec()->GetLocation()->GetPath(), "/mirror-dst");
    EXPECT_EQ(Mirror().RightAccessSpec()->GetLocation()->GetUser(), "u");
    EXPECT_EQ(Mirror().RightAccessSpec()->GetLocation()->GetHost(), "b.example");
    folder->selectAll();
    QApplication::clipboard()->setText("/srv/www\r\n");
    QTest::keySequence(folder, QKeySequence::Paste);
    EXPECT_EQ(FieldText("rightRemotePathTextField"), "/srv/www");
    EXPECT_EQ(Mirror().RightAccessSpec()->GetLocation()->GetPath(), "/srv/www");
    EXPECT_TRUE(ButtonsEnabled());
}
