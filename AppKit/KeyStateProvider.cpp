#include "AppKit/KeyStateProvider.h"

#include <QGuiApplication>

#include "Platform/Keyboard.h"

namespace AppKit {

namespace {

Qt::KeyboardModifier ModifierOfKey(int keyCode) {
    switch (keyCode) {
    case 56:
    case 60:
        return Qt::ShiftModifier;
    case 58:
    case 61:
        return Qt::AltModifier;
    case 59:
    case 62:
        return Qt::ControlModifier;
    case 55:
    case 54:
        return Qt::MetaModifier;
    default:
        return Qt::NoModifier;
    }
}

} // namespace

void InstallKeyStateProvider() {
    Platform::SetKeyStateProvider([](int keyCode) {
        const Qt::KeyboardModifier modifier = ModifierOfKey(keyCode);
        return modifier != Qt::NoModifier && QGuiApplication::queryKeyboardModifiers().testFlag(modifier);
    });
}

} // namespace AppKit
