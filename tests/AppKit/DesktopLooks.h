// What the desktop tests share to work a window as a person does: the keys and the text typed
// through xdotool on the test's display, and the dark palette in which they look at it.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QPalette>
#include <gtest/gtest.h>

#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/support/TestSupport.h"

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
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, disabled);
    return dark;
}

// Runs the one test of the filter on a display of its own in each look, named in the variable
// ("default", "scale2" with QT_SCALE_FACTOR=2, "dark"), and then the check with the look's name.
inline void RunTestInEachLook(const char* lookVariable, const char* onDesktop, const std::string& filter,
                              const std::function<void(const std::string& look)>& check) {
    const struct {
        const char* look;
        const char* scale;
    } looks[] = {{"default", nullptr}, {"scale2", "2"}, {"dark", nullptr}};
    for (const auto& l : looks) {
        SCOPED_TRACE(l.look);
        setenv(lookVariable, l.look, 1);
        if (l.scale)
            setenv("QT_SCALE_FACTOR", l.scale, 1);
        RunTestsOnADisplay(onDesktop, filter, {"xdotool"}, 1);
        unsetenv("QT_SCALE_FACTOR");
        unsetenv(lookVariable);
        check(l.look);
    }
}
