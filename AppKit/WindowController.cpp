#include "AppKit/WindowController.h"

#include <QApplication>
#include <QVariant>

namespace AppKit {

namespace {

// The window's property that points back to its controller.
const char* const kControllerProperty = "quarnWindowController";

} // namespace

WindowController::~WindowController() {
    SetControlledWindow(nullptr);
}

void WindowController::SetControlledWindow(QWidget* window) {
    if (mControlled && ControllerOfWindow(mControlled) == this)
        mControlled->setProperty(kControllerProperty, QVariant());
    mControlled = window;
    if (window)
        window->setProperty(kControllerProperty, QVariant::fromValue(static_cast<void*>(this)));
}

WindowController* ControllerOfWindow(const QWidget* widget) {
    if (!widget)
        return nullptr;
    const QVariant value = widget->window()->property(kControllerProperty);
    return value.isValid() ? static_cast<WindowController*>(value.value<void*>()) : nullptr;
}

namespace {

bool Passes(const QWidget* window, const ControllerTest& test) {
    const WindowController* controller = ControllerOfWindow(window);
    return controller && test(*controller);
}

} // namespace

QWidget* FindWindowWithController(const ControllerTest& test) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (Passes(window, test))
            return window;
    return nullptr;
}

QWidget* FrontWindowWithController(const ControllerTest& test) {
    QWidget* key = QApplication::activeWindow();
    if (!key)
        return nullptr;
    if (Passes(key, test))
        return key;
    QWidget* main = key->parentWidget() ? key->parentWidget()->window() : key;
    return main != key && Passes(main, test) ? main : nullptr;
}

} // namespace AppKit
