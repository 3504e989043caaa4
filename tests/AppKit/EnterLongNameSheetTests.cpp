// The long-name sheet as a person uses it: OK stays disabled while the name is empty, the initial
// text comes with its part selected (a selection past the end is cut there), Help shows only with
// an anchor, and exactly one handler runs once the sheet has closed; the application-modal form
// asks again while its check refuses the name; a sheet that asks for one item's name (a new
// folder's) refuses a "/" at OK and stays open, while a path's sheet takes it.
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppKit/EnterLongNameWindowController.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/TypedNameCases.h"

namespace {

using AppKit::EnterLongNameWindowController;

EnterLongNameWindowController* OpenSheet(QWidget& parent) {
    EnterLongNameWindowController* found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            found = parent.findChild<EnterLongNameWindowController*>("EnterLongNameSheet");
            return found && found->isVisible();
        },
        5000));
    return found;
}

QLineEdit* Field(QWidget* sheet) {
    return sheet->findChild<QLineEdit*>("nameTextField");
}
QPushButton* Button(QWidget* sheet, const char* name) {
    return sheet->findChild<QPushButton*>(name);
}

TEST(LongNameSheet, TheInitialTextComesWithItsPartSelected) {
    const struct {
        const char* text;
        int start, length;
        const char* selected;
    } cases[] = {
        {"index.html", 0, 5, "index"},
        {"index.html", 0, 32767, "index.html"},
        {"[.]", 2, 2, "]"}, // runs past the end: cut there
        {"abc", 7, 3, ""},
    };
    for (const auto& c : cases) {
        EnterLongNameWindowController sheet;
        sheet.Seed("Name:", c.text, c.start, c.length, boost::none, boost::none);
        EXPECT_EQ(Field(&sheet)->text().toStdString(), c.text);
        EXPECT_EQ(Field(&sheet)->selectedText().toStdString(), c.selected) << c.text << " " << c.start;
    }
}

TEST(LongNameSheet, OKWaitsForANameAndOneHandlerRunsAfterTheSheetCloses) {
    QMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<std::string> answers;
    bool closedFirst = false;
    AppKit::RunLongNameSheet(
        &window, "Enter a name for the new folder:", "", 0, 32767, std::string("Create"), boost::none,
        [&](const std::string& name) {
            closedFirst =
                !window.findChild<EnterLongNameWindowController*>("EnterLongNameSheet") ||
                !window.findChild<EnterLongNameWindowController*>("EnterLongNameSheet")->isVisible();
            answers.push_back("ok " + name);
        },
        [&] { answers.push_back("cancel"); });
    EnterLongNameWindowController* sheet = OpenSheet(window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(Button(sheet, "okButton")->text().toStdString(), "Create");
    EXPECT_FALSE(Button(sheet, "helpButton")->isVisible());
    EXPECT_FALSE(Button(sheet, "okButton")->isEnabled());
    QTest::keyClicks(Field(sheet), "n");
    EXPECT_TRUE(Button(sheet, "okButton")->isEnabled());
    QTest::keyClick(Field(sheet), Qt::Key_Backspace);
    EXPECT_FALSE(Button(sheet, "okButton")->isEnabled());
    QTest::keyClicks(Field(sheet), "caf");
    QTest::sendKeyEvent(QTest::Click, Field(sheet), Qt::Key_unknown, QString::fromUtf8("\xC3\xA9"),
                        Qt::NoModifier);
    QTest::mouseClick(Button(sheet, "okButton"), Qt::LeftButton);
    QTRY_VERIFY(!answers.empty());
    QTest::qWait(0);
    EXPECT_EQ(answers, std::vector<std::string>{"ok caf\xC3\xA9"});
    EXPECT_TRUE(closedFirst);

    // Cancel, with a help anchor: Help shows, and only cancel runs.
    answers.clear();
    AppKit::RunLongNameSheet(
        &window, "Go to the folder:", "pub", 0, 32767, boost::none, std::string("Commands:GoToFolder"),
        [&](const std::string& name) { answers.push_back("ok " + name); },
        [&] { answers.push_back("cancel"); });
    sheet = OpenSheet(window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Button(sheet, "helpButton")->isVisible());
    EXPECT_TRUE(Button(sheet, "okButton")->isEnabled());
    QTest::mouseClick(Button(sheet, "cancelButton"), Qt::LeftButton);
    QTRY_VERIFY(!answers.empty());
    EXPECT_EQ(answers, std::vector<std::string>{"cancel"});
}

TEST(LongNameSheet, TheModalFormAsksAgainWhileTheNameIsRefused) {
    std::vector<std::string> checked;
    const char* const typed[] = {"ftp://bad", "ftp://ftp.example.org/pub/a.txt"};
    int round = 0;
    // Each time the dialog shows, the person types the next address and presses OK.
    std::function<void()> answer = [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != "EnterLongNameDialog" || !dialog->isVisible()) {
            QTimer::singleShot(10, answer);
            return;
        }
        Field(dialog)->setText(QString::fromUtf8(typed[round++]));
        QTest::mouseClick(Button(dialog, "okButton"), Qt::LeftButton);
    };
    QTimer::singleShot(0, answer);
    bool cancelled = false;
    AppKit::RunLongNameModal(
        "Get items at URL:",
        [&](const std::string& name) {
            checked.push_back(name);
            if (round < 2)
                QTimer::singleShot(0, answer);
            return name != "ftp://bad";
        },
        [&] { cancelled = true; });
    EXPECT_EQ(checked, (std::vector<std::string>{"ftp://bad", "ftp://ftp.example.org/pub/a.txt"}));
    EXPECT_FALSE(cancelled);
}

} // namespace

// A name typed on the sheet and Return pressed: taken, or refused with the reason while the sheet
// stays open on it (Escape then cancels it).
static void TypeOnTheSheet(QMainWindow& window, MessageBoxRecorder& boxes, const char* text, bool oneName,
                           ServerType server, bool taken, const char* refusal) {
    boxes.seen.clear();
    std::vector<std::string> entered;
    int cancels = 0;
    AppKit::RunLongNameSheet(
        &window, "Enter a name for the new folder:", "", 0, 0, boost::none, boost::none,
        [&](const std::string& name) { entered.push_back(name); }, [&] { ++cancels; }, oneName, server);
    EnterLongNameWindowController* sheet = OpenSheet(window);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(Field(sheet), text);
    QTest::keyClick(Field(sheet), Qt::Key_Return);
    if (taken) {
        QTRY_COMPARE(entered, std::vector<std::string>{text});
        EXPECT_TRUE(boxes.seen.empty());
    } else {
        QTRY_COMPARE(boxes.seen.size(), size_t(1));
        EXPECT_EQ(boxes.seen[0].text, refusal);
        EXPECT_NE(boxes.seen[0].informative.find("separates the folders"), std::string::npos);
        EXPECT_EQ(boxes.seen[0].modality, Qt::WindowModal);
        // Still open on the name, to mend it.
        QTRY_VERIFY(sheet->isVisible());
        EXPECT_EQ(Field(sheet)->text().toStdString(), text);
        EXPECT_TRUE(entered.empty());
        QTest::keyClick(Field(sheet), Qt::Key_Escape);
        QTRY_COMPARE(cancels, 1);
    }
    QTRY_VERIFY(!window.findChild<EnterLongNameWindowController*>("EnterLongNameSheet"));
}

// A name's "/" is refused at OK, and so is its "\" where the server's type separates folders with
// it; the paths sheet takes both.
TEST(LongNameSheet, ANameWithASlashIsRefusedAtOKAndThePathsSheetTakesIt) {
    MessageBoxRecorder boxes;
    QMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const bool oneName : {true, false}) {
        for (const TypedNameCase& c : TypedNameCases()) {
            SCOPED_TRACE(std::string(c.text) + (oneName ? " as a name" : " as a path"));
            TypeOnTheSheet(window, boxes, c.text, oneName, ServerType::Unix, c.taken || !oneName,
                           kSlashRefusal);
        }
        for (const BackslashNameCase& c : BackslashNameCases()) {
            SCOPED_TRACE(testing::Message()
                         << c.text << " on type " << c.server << (oneName ? " as a name" : " as a path"));
            TypeOnTheSheet(window, boxes, c.text, oneName, c.server, c.taken || !oneName, kBackslashRefusal);
        }
    }
}
