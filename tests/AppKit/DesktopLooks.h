// The three looks a window is read in on the tests' display: the default, QT_SCALE_FACTOR=2
// ("scale2") and a dark palette ("dark"). The outer test runs the inner one once per look, the
// look named in a variable of the test's own; the inner one applies it before it makes windows.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyleFactory>

#include "tests/AppKit/QtSessionTestSupport.h"

// Light text on dark grounds, disabled text a mid grey.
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

// The inner test's look, as the variable names it ("default" when unset); "dark" is applied here.
inline std::string ApplyLook(const char* lookVariable) {
    const std::string look = std::getenv(lookVariable) ? std::getenv(lookVariable) : "default";
    if (look == "dark") {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    }
    return look;
}

// Runs the one test of the filter on a display once per look; check then looks at what it left.
inline void RunTestOnADisplayInEachLook(const char* variable, const char* lookVariable,
                                        const std::string& filter,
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
        RunTestsOnADisplay(variable, filter, {"xdotool"}, 1);
        unsetenv("QT_SCALE_FACTOR");
        unsetenv(lookVariable);
        check(l.look);
    }
}
