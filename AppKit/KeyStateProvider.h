// Whether a modifier key is held, for Platform::IsKeyDown: the window system's modifier state at
// the moment of asking, for the key codes of the keyboard map's modifier keys (Shift 56 and 60,
// Option 58 and 61 as Alt, Control 59 and 62, Command 55 and 54 as Meta). Left and right keys are
// not told apart; every other key reads as up. Main thread, with a QGuiApplication.
#pragma once

namespace AppKit {

// Makes Platform::IsKeyDown ask the window system.
void InstallKeyStateProvider();

} // namespace AppKit
