#include "AppKit/KeyStateProvider.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "Platform/Keyboard.h"

namespace {

TEST(KeyStateProvider, TheModifierKeysReadTheWindowSystemsState) {
    AppKit::InstallKeyStateProvider();
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWindow* handle = window.windowHandle();

    EXPECT_FALSE(Platform::IsKeyDown(59));
    QTest::keyPress(handle, Qt::Key_Control, Qt::ControlModifier);
    for (int code : {59, 62})
        EXPECT_TRUE(Platform::IsKeyDown(code)) << code;
    for (int code : {56, 58, 55, 0, 36})
        EXPECT_FALSE(Platform::IsKeyDown(code)) << code;
    QTest::keyRelease(handle, Qt::Key_Control, Qt::NoModifier);
    EXPECT_FALSE(Platform::IsKeyDown(59));
    Platform::SetKeyStateProvider(nullptr);
}

} // namespace
