// The controller of a top-level window, the look-ups of windows by the kind of their controller,
// and the placing of a window's sheets. A controller names its window with SetControlledWindow; the window
// keeps a pointer back to it until either of them goes. The kind of a controller is its C++ class: a look-up
// takes a type test, which FindWindowWithControllerClass and FrontWindowWithControllerClass make from a class
// (subclasses match too).
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <type_traits>

#include <QPointer>
#include <QWidget>

namespace AppKit {

class WindowController {
public:
    WindowController() = default;
    // Forgets its window's pointer back to it; the window itself is the deriving class's.
    virtual ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    QWidget* ControlledWindow() const { return mControlled; }

protected:
    // The top-level widget this controller controls (null: none); a window has one controller.
    void SetControlledWindow(QWidget* window);

private:
    QPointer<QWidget> mControlled;
};

// The controller of the window (or of the window the widget is in); null when it has none.
WindowController* ControllerOfWindow(const QWidget* widget);

using ControllerTest = std::function<bool(const WindowController& controller)>;

// The first of the application's top-level windows whose controller passes the test; null when
// none does.
QWidget* FindWindowWithController(const ControllerTest& test);
// The key (active) window when its controller passes the test; else the main window, the window
// the key window belongs to (the parent of a panel or dialog, the key window itself otherwise),
// when its controller does; else null.
QWidget* FrontWindowWithController(const ControllerTest& test);

// Makes the widget, a window with a parent, a sheet of its parent's window: whenever it is shown,
// and as long as it is visible while that window moves or changes size, it is placed over the
// window, its frame centred on the window's top edge (just below the window's title bar), and kept
// on the window's screen. Calling it again for the same sheet changes nothing.
void AttachSheet(QWidget& sheet);

// From now on every window opens within the available area of its screen: a window whose size (with
// room for the window manager's frame) would not fit is made smaller, down to its minimum size, as
// it is first shown, and one that is not a sheet is moved into the area. Calling it again changes
// nothing.
void FitNewWindowsOnTheirScreens();

// Makes Escape close the panel, as it closes a dialog: for a window that is not a QDialog (which
// closes on Escape itself), such as the text viewer and the diagnostics window.
void CloseOnEscape(QWidget& panel);

template <class Controller> bool IsControllerOfClass(const WindowController& controller) {
    if constexpr (std::is_base_of_v<Controller, WindowController>)
        return true; // every controller is one
    else
        return dynamic_cast<const Controller*>(&controller) != nullptr;
}

template <class Controller> QWidget* FindWindowWithControllerClass() {
    return FindWindowWithController(&IsControllerOfClass<Controller>);
}

template <class Controller> QWidget* FrontWindowWithControllerClass() {
    return FrontWindowWithController(&IsControllerOfClass<Controller>);
}

} // namespace AppKit
