#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <boost/optional.hpp>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>

#include "AppKit/TextWindowController.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextWindow.h"
#include "Utilities/Transcript.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

using AppKit::TextWindowController;
using Utilities::TextWindowRef;

TextWindowController& Controller(const TextWindowRef& window) {
    auto* controller = dynamic_cast<TextWindowController*>(&window.GetWindow());
    if (!controller)
        throw std::logic_error("not a window of the window layer");
    return *controller;
}

void AppendText(TextWindowRef& window, const std::string& bytes) {
    window.Append(bytes.data(), bytes.size());
}

// The transcript is one for the process: earlier tests may have written to it and shown it. This
// gives it back as the program starts with it, empty and hidden.
TextWindowRef FreshTranscript() {
    TextWindowRef window = GetTranscriptWindow();
    window.SetVisible(false);
    window.GetWindow().EraseFront(window.GetWindow().Length());
    return window;
}

TEST(TextWindowController, TheTranscriptCollectsTextWhileHidden) {
    TextWindowRef window = FreshTranscript();
    TextWindowController& controller = Controller(window);
    EXPECT_FALSE(window.IsVisible());
    EXPECT_TRUE(window.GetWindow().IsExcludedFromWindowsMenu());
    EXPECT_TRUE(controller.textView()->isReadOnly());
    EXPECT_EQ(controller.textView()->document()->defaultFont().pointSize(), 9);

    tprintf("USER %s\n", "anonymous");
    // Not UTF-8: shown through the fallback encodings, the preferred one (here ISO Latin 1) first.
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    tprintf("331 caf\xE9\n");
    EXPECT_FALSE(window.IsVisible());
    EXPECT_EQ(controller.textView()->toPlainText().toStdString(), "USER anonymous\n331 caf\xC3\xA9\n");

    window.Show();
    EXPECT_TRUE(window.IsVisible());
    EXPECT_EQ(window.Text(), "USER anonymous\n331 caf\xC3\xA9\n");
    // Hidden again, as the program starts with it: a later test counts the windows shown.
    window.SetVisible(false);
}

TEST(TextWindowController, TheTranscriptStaysBoundedOverAMillionLines) {
    TextWindowRef window = GetTranscriptWindow();
    const int linesPerCall = 100;
    std::string chunk;
    size_t longest = 0;
    for (int line = 0; line < 1000000;) {
        chunk.clear();
        for (int end = line + linesPerCall; line < end; ++line)
            chunk += "200 line " + std::to_string(line) + "\n";
        tprintf("%s", chunk.c_str());
        longest = std::max(longest, window.Length());
    }
    EXPECT_LE(longest, 100000u + linesPerCall * 20);
    // The text still begins at a line and ends with the last one written.
    const std::string text = window.Text();
    EXPECT_EQ(text.compare(0, 4, "200 "), 0) << text.substr(0, 40);
    const std::string last = "200 line 999999\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST(TextWindowController, PruningOneEndlessLineKeepsItsTail) {
    TextWindowRef window("Output", true);
    AppendText(window, std::string(3000, 'a') + "bcd");
    window.Prune(2000, 3);
    EXPECT_EQ(window.Text(), "bcd");
    AppendText(window, "\rx\r\ry");
    EXPECT_EQ(window.Length(), 8u);
    window.Prune(5, 3);
    EXPECT_EQ(window.Text(), "\ny"); // through the first line end of the kept tail; CR reads as LF
}

TEST(TextWindowController, AppendsFollowTheEndOnlyWhenTheViewIsThere) {
    TextWindowRef window("Output", false);
    TextWindowController& controller = Controller(window);
    controller.window()->resize(300, 200);
    std::string lines;
    for (int line = 0; line < 500; ++line)
        lines += "line " + std::to_string(line) + "\r";
    AppendText(window, lines);
    QScrollBar* bar = controller.textView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    controller.AppendText(u"more\n");
    EXPECT_EQ(bar->value(), bar->maximum());

    window.ScrollToBeginning();
    EXPECT_EQ(bar->value(), 0);
    controller.AppendText(u"and more\n");
    EXPECT_EQ(bar->value(), 0);

    window.ScrollToEnd();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(controller.textView()->textCursor().position(), static_cast<int>(window.Length()));
}

} // namespace

namespace {

// Closing the window runs its close action once the close event is over, with the window; the
// action may release the last reference, which deletes the window.
TEST(TextWindowController, ClosingTheWindowRunsItsCloseActionAfterTheCloseEvent) {
    boost::optional<TextWindowRef> held = TextWindowRef("host messages", false);
    int runs = 0;
    held->SetCloseAction([&](const TextWindowRef& window) -> OSStatus {
        ++runs;
        EXPECT_TRUE(held && window == *held);
        held = boost::none;
        return noErr;
    });
    QPointer<QWidget> widget = Controller(*held).window();
    ASSERT_TRUE(widget->close());
    EXPECT_EQ(runs, 0);
    for (int pass = 0; pass < 100 && runs == 0; ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(held);
    EXPECT_TRUE(widget.isNull());

    // Without an action a close does nothing more than hide the window.
    TextWindowRef plain("plain", false);
    Controller(plain).window()->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(plain.IsVisible());
}

} // namespace
