// What the GUI tests of the engine's questions share: records of the tests' servers whose
// questions the Qt window interface asks on a window of the test's own (the New Connection sheet
// of a refused login only recorded), and the run of a program's own tests on a display of their
// own (Xvfb with a window manager).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "AppKit/IconResolver.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/RunLoopBridge.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"

// How long a desktop test waits for what it needs (a window shown or activated, a widget, a
// reply), in milliseconds: a window manager on a busy machine can take many seconds, and a wait
// costs nothing when its condition comes early.
constexpr int kDesktopWindowWait = 60000;

class QtSessionServerTest : public ServerSessionTestBase {
protected:
    // The Qt interface, with the New Connection sheet of a refused login recorded.
    class Interface : public AppKit::QtSessionInterface {
    public:
        void OpenNewConnectionWindow(TransferWindow*, const ItemAccessSpecConstPtr&, const DomainError& error,
                                     bool) override {
            connectSheets.push_back(error);
        }
        std::vector<DomainError> connectSheets;
    };

    void SetUp() override {
        ServerSessionTestBase::SetUp();
        mQt = std::make_shared<Interface>();
        SetSessionInterface(mQt);
        AppKit::InstallAlertPresenter();
        mWindow.show();
    }
    void TearDown() override {
        ServerSessionTestBase::TearDown();
        AppKit::InstallAlertPresenter();
    }
    // A record whose sheets show on the test's window.
    TransferWindow* Window(int index, SInt32 method = 0) {
        TransferWindow* w = NewWindow(index, method);
        static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller).alertWindow =
            AppKit::AlertWindowOf(&mWindow);
        return w;
    }

    AppKit::RunLoopBridge mBridge;
    std::shared_ptr<Interface> mQt;
    QWidget mWindow;
    MessageBoxRecorder mBoxes;
};

// A connected record listing the entries (at that index of the table), shown by a Qt controller;
// the record is added to records, for the test to close.
inline AppKit::TransferWindowController& OpenQtTransferWindow(const std::vector<CodedFFname>& entries,
                                                              int index,
                                                              std::vector<TransferWindow*>& records) {
    TransferWindow* w = OpenHeadlessTransferWindow(index, entries);
    records.push_back(w);
    auto controller = std::make_unique<AppKit::TransferWindowController>();
    controller->SetTw(w);
    controller->SetTwSerial(w->serial);
    AppKit::TransferWindowController& made = *controller;
    w->mAnnex->controller = std::move(controller);
    made.ShowWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(made.Window(), kDesktopWindowWait));
    return made;
}

// Transfer windows with the Qt controller, opened on the tests' servers as a typed URL opens them.
class QtTransferWindowTest : public ServerSessionTestBase {
protected:
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        // As the program does at its start.
        AppKit::InstallIconThemeFallback();
        AppKit::InstallTransferWindowControllerFactory();
        mBridge = std::make_unique<AppKit::RunLoopBridge>();
    }
    void TearDown() override {
        for (TransferWindow* w : mWindows)
            if (TransferWindowHasWindow(w)) {
                if (w->connection.gftp)
                    do_disconnect(w, 0, 0, false);
                CloseTransferWindowRecord(w);
            }
        ServerSessionTestBase::TearDown();
        SetTransferWindowControllerFactory(nullptr);
        mBridge.reset();
    }

    static bool Idle(const TransferWindow* w) {
        return w->quarn_state == IDLE && !w->command.request.cmd && w->location.file_list_valid;
    }
    // The window's menu-bar action of that object name; null when it has none.
    static QAction* MenuBarAction(const AppKit::TransferWindowController& window, const char* name) {
        for (QAction* menu : window.Window()->menuBar()->actions())
            if (menu->menu())
                for (QAction* item : menu->menu()->actions())
                    if (item->objectName() == name)
                        return item;
        return nullptr;
    }
    // The row of the name becomes the table's selection, as a click on it makes it.
    static void SelectRow(AppKit::TransferWindowController& window, const std::string& name) {
        QTableView& table = *window.Window()->findChild<QTableView*>("fileListTableView");
        QAbstractItemModel& model = *table.model();
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.data(model.index(row, 0)).toString().toStdString() == name) {
                table.setFocus();
                table.selectionModel()->select(model.index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                        QItemSelectionModel::Rows);
                return;
            }
        ADD_FAILURE() << name << " is not listed";
    }
    // A new window on the folder's url, as a typed URL opens one, once its listing has come.
    AppKit::TransferWindowController* OpenWindow(const std::string& url) {
        std::set<TransferWindow*> before;
        for (int index = 0; index < kTransferWindowCount; ++index)
            if (TransferWindowHasWindow(GetTransferWindowTable() + index))
                before.insert(GetTransferWindowTable() + index);
        do_change_dir(nullptr, url.c_str(), false, false, true);
        TransferWindow* w = nullptr;
        for (int index = 0; index < kTransferWindowCount && !w; ++index) {
            TransferWindow* record = GetTransferWindowTable() + index;
            if (TransferWindowHasWindow(record) && !before.count(record))
                w = record;
        }
        EXPECT_NE(w, nullptr);
        if (!w)
            return nullptr;
        mWindows.push_back(w);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(w); }, kDesktopWindowWait))
            << quarn_state_name(w->quarn_state);
        // A window that closed while its listing came (a failed connection closes it) has no
        // controller left to hand back.
        if (!w->mAnnex) {
            ADD_FAILURE() << "the window on " << url << " closed before its listing came";
            return nullptr;
        }
        auto* controller = dynamic_cast<AppKit::TransferWindowController*>(w->mAnnex->controller.get());
        EXPECT_NE(controller, nullptr);
        if (controller) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->Window(), kDesktopWindowWait));
        }
        return controller;
    }

    // OpenWindow on the FTP server's login folder, then made the active window.
    AppKit::TransferWindowController* OpenActiveWindow(const Server& server) {
        AppKit::TransferWindowController* window =
            OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
        if (window) {
            window->Window()->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window->Window(), kDesktopWindowWait));
        }
        return window;
    }

    std::vector<TransferWindow*> mWindows;
    std::unique_ptr<AppKit::RunLoopBridge> mBridge;
};

// The same on a real display: the tests run only on the display that their outer test starts (the
// variable marks that run); elsewhere they skip.
class DesktopTransferWindowTest : public QtTransferWindowTest {
protected:
    DesktopTransferWindowTest(const char* variable, const char* outerTest)
        : mVariable(variable), mOuterTest(outerTest) {}

    bool OnTheDisplay() const { return std::getenv(mVariable) != nullptr; }
    void SetUp() override {
        if (!OnTheDisplay())
            GTEST_SKIP() << "runs on the display of " << mOuterTest;
        QtTransferWindowTest::SetUp();
    }
    void TearDown() override {
        if (OnTheDisplay())
            QtTransferWindowTest::TearDown();
    }

private:
    const char* mVariable;
    const char* mOuterTest;
};

// The window's child of that type and object name once it is shown (a sheet on it); null when none
// is shown within kDesktopWindowWait.
template <typename Child> Child* ShownChild(QWidget* window, const char* name) {
    Child* child = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            child = window->findChild<Child*>(name);
            return child && child->isVisible();
        },
        kDesktopWindowWait);
    return shown ? child : nullptr;
}

// The keys pressed in turn ("ctrl+i", "Return"), modifiers held by the user cleared first.
inline ::testing::AssertionResult PressKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> command = {"xdotool", "key", "--clearmodifiers"};
    command.insert(command.end(), keys.begin(), keys.end());
    int status = -1;
    const std::string output = TestSupport::RunProgram(command, "", &status);
    return status == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << output;
}

// The text typed key by key.
inline ::testing::AssertionResult TypeText(const std::string& text) {
    int status = -1;
    const std::string output =
        TestSupport::RunProgram({"xdotool", "type", "--delay", "20", text}, "", &status);
    return status == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << output;
}

// Another program (xclip, as a file manager's Copy leaves it) owns the clipboard with the file's URL
// until the process ends; null (with a failure added) when the clipboard does not have it in time.
inline std::unique_ptr<QProcess> CopyFileInAnotherProgram(const std::string& path) {
    auto owner = std::make_unique<QProcess>();
    owner->start("xclip", {"-i", "-quiet", "-selection", "clipboard", "-t", "text/uri-list"});
    if (!owner->waitForStarted(5000)) {
        ADD_FAILURE() << "xclip did not start";
        return nullptr;
    }
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    owner->write(QByteArray::fromStdString("file://" + path + "\r\n"));
    owner->closeWriteChannel();
    if (!QTest::qWaitFor(
            [&] {
                const QMimeData* data = QApplication::clipboard()->mimeData();
                return data && data->formats().contains("text/uri-list") && data->urls().contains(url);
            },
            kDesktopWindowWait)) {
        ADD_FAILURE() << "the clipboard did not get " << path;
        owner->kill();
        owner->waitForFinished(5000);
        return nullptr;
    }
    return owner;
}

// Ends a clipboard owner of CopyFileInAnotherProgram.
inline void EndClipboardOwner(std::unique_ptr<QProcess>& owner) {
    if (owner) {
        owner->kill();
        owner->waitForFinished(5000);
    }
    owner.reset();
}

// A desktop test of a paste onto a name the window lists: another program owns the clipboard with
// the file, Ctrl+V in the list asks what becomes of the file there.
class PasteOntoANameDesktopTest : public DesktopTransferWindowTest {
protected:
    using DesktopTransferWindowTest::DesktopTransferWindowTest;
    void TearDown() override {
        EndClipboardOwner(mOwner);
        DesktopTransferWindowTest::TearDown();
    }

    // Ctrl+V in the list with the file on the clipboard; the question it asks, once it is active
    // (null when none is).
    QMessageBox* PasteAsked(QWidget* window, const std::string& path) {
        EndClipboardOwner(mOwner);
        mOwner = CopyFileInAnotherProgram(path);
        if (!mOwner)
            return nullptr;
        QTableView* list = window->findChild<QTableView*>("fileListTableView");
        if (!list)
            return nullptr;
        list->setFocus();
        if (!QTest::qWaitFor([&] { return list->hasFocus(); }, kDesktopWindowWait) || !PressKeys({"ctrl+v"}))
            return nullptr;
        return Question(window);
    }
    // The question about the name there once shown and active.
    static QMessageBox* Question(QWidget* window) {
        QMessageBox* question = ShownChild<QMessageBox>(window, "existingNamesQuestion");
        if (question && !QTest::qWaitFor([&] { return question->isActiveWindow(); }, kDesktopWindowWait))
            return nullptr;
        return question;
    }
    // The titles of the box's buttons but Help, sorted; each has an accessible name and shows its
    // whole title.
    static std::vector<std::string> Titles(const QMessageBox& box) {
        std::vector<std::string> titles;
        for (QAbstractButton* button : box.buttons()) {
            if (button->objectName() == "helpButton")
                continue;
            titles.push_back(button->text().toStdString());
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->text().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
        std::sort(titles.begin(), titles.end());
        return titles;
    }

    std::unique_ptr<QProcess> mOwner;
};

// A dark palette, as a desktop in dark mode gives the program (with the Fusion style).
inline QPalette DarkPalette() {
    QPalette dark;
    const QColor window(45, 45, 48), base(30, 30, 30), text(230, 230, 230), disabled(130, 130, 130);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, disabled);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, disabled);
    return dark;
}

// Whether every window of this program that is shown is exposed, and framed by the window manager
// where it has a frame (menus, tool tips and frameless windows have none).
inline bool WindowsShownAndFramed() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        QWindow* window = widget->windowHandle();
        if (!window || !window->isExposed())
            return false;
        const Qt::WindowType type = widget->windowType();
        const bool framed =
            type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
            !(widget->windowFlags() & (Qt::FramelessWindowHint | Qt::BypassWindowManagerHint));
        if (framed && window->frameMargins().isNull())
            return false;
    }
    return true;
}

// Waits until the X server has the top-level window's contents where and as large as Qt has
// them (as xwininfo tells it: xdotool's position of a window in a frame counts the frame twice): a
// window manager moves and resizes a window some time after it is asked to, and until then a click
// that xdotool sends to a point Qt maps to the screen lands somewhere else.
inline ::testing::AssertionResult PlacedOnTheScreen(const QWidget& window) {
    std::string told;
    const auto placed = [&] {
        int status = -1;
        told = TestSupport::RunProgram({"xwininfo", "-id", std::to_string(window.winId())}, "", &status);
        const auto value = [&](const char* field) {
            const size_t at = told.find(field);
            return at == std::string::npos ? -1 : std::atoi(told.c_str() + at + std::strlen(field));
        };
        const qreal ratio = window.devicePixelRatioF();
        const QPoint origin = window.mapToGlobal(QPoint(0, 0));
        return status == 0 && value("Absolute upper-left X:") == qRound(origin.x() * ratio) &&
               value("Absolute upper-left Y:") == qRound(origin.y() * ratio) &&
               value("Width:") == qRound(window.width() * ratio) &&
               value("Height:") == qRound(window.height() * ratio);
    };
    if (QTest::qWaitFor(placed, kDesktopWindowWait))
        return ::testing::AssertionSuccess();
    const QRect geometry(window.mapToGlobal(QPoint(0, 0)), window.size());
    return ::testing::AssertionFailure()
           << "Qt has the window at " << geometry.x() << "," << geometry.y() << " " << geometry.width() << "x"
           << geometry.height() << " (device pixel ratio " << window.devicePixelRatioF()
           << "); xwininfo tells\n"
           << told;
}

// Saves the whole screen at path once every window of this program on it is shown and framed
// (waiting up to kDesktopWindowWait), and drawn as it stands: each is painted again here, and the
// picture is asked for on the same connection to the X server after the paint, so it shows what
// was painted, whatever else moves on the screen. False when a window is not shown in time or the
// picture cannot be saved.
inline bool KeepSettledScreenshot(const std::string& path) {
    if (!QTest::qWaitFor(WindowsShownAndFramed, kDesktopWindowWait))
        return false;
    QCoreApplication::sendPostedEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            widget->repaint();
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return !picture.isNull() && picture.save(QString::fromStdString(path));
}

// Runs this test program again on a display of its own (scripts/fixtures/desktop-session.py), with
// the variable set and only the tests of the filter; they must all pass, and be that many when a
// count is given. Skips when Xvfb, openbox or one of the programs the tests need is missing.
inline void RunTestsOnADisplay(const char* variable, const std::string& filter,
                               const std::vector<std::string>& programs = {"xdotool"}, int count = 0) {
    std::vector<std::string> needed = {"Xvfb", "openbox"};
    needed.insert(needed.end(), programs.begin(), programs.end());
    for (const std::string& program : needed)
        if (TestSupport::FindProgram(program).empty())
            GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
    if (!TestSupport::MayStartServer("Xvfb"))
        return;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    int status = -1;
    const std::string output = TestSupport::RunProgram(
        {"python3", std::string(QUARN_SOURCE_DIR) + "/scripts/fixtures/desktop-session.py", "--display", "--",
         "env", std::string(variable) + "=1", self, "--gtest_filter=" + filter},
        "", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("[  FAILED  ]"), std::string::npos) << output;
    if (count > 0)
        EXPECT_NE(output.find("[  PASSED  ] " + std::to_string(count) + (count == 1 ? " test." : " tests.")),
                  std::string::npos)
            << output;
    else
        EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
}

// RunTestsOnADisplay (programs, count) once in each look a window must read well in: "default",
// "scale2" (QT_SCALE_FACTOR=2) and "dark", the look's name in lookVariable for the inner tests;
// after each run, checked is given the look's name, for the screenshots that look must have left.
inline void RunTestsInEachLook(const char* variable, const char* lookVariable, const std::string& filter,
                               const std::vector<std::string>& programs, int count,
                               const std::function<void(const std::string& look)>& checked) {
    const struct {
        const char* look;
        const char* scale;
    } looks[] = {{"default", nullptr}, {"scale2", "2"}, {"dark", nullptr}};
    for (const auto& l : looks) {
        SCOPED_TRACE(l.look);
        setenv(lookVariable, l.look, 1);
        if (l.scale)
            setenv("QT_SCALE_FACTOR", l.scale, 1);
        RunTestsOnADisplay(variable, filter, programs, count);
        unsetenv("QT_SCALE_FACTOR");
        unsetenv(lookVariable);
        checked(l.look);
    }
}

// The same with xdotool, once per look.
inline void RunTestInEachLook(const char* variable, const char* lookVariable, const std::string& filter,
                              const std::function<void(const std::string& look)>& checked) {
    RunTestsInEachLook(variable, lookVariable, filter, {"xdotool"}, 1, checked);
}

// A check for RunTestsInEachLook: the screenshot that screenshot names for the look was kept.
template <typename Screenshot> std::function<void(const std::string&)> ScreenshotKept(Screenshot screenshot) {
    return [screenshot](const std::string& look) {
        EXPECT_GT(TestSupport::ReadWholeFile(screenshot(look)).size(), 1000u);
    };
}

// In the inner test: the look that lookVariable names ("default" when none); "dark" is applied
// (the Fusion style with DarkPalette), the others need nothing here.
inline std::string ApplyLook(const char* lookVariable) {
    const std::string look = std::getenv(lookVariable) ? std::getenv(lookVariable) : "default";
    if (look == "dark") {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    }
    return look;
}
