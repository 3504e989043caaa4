// The busy cursor of the transfer windows: while the pointer is over a window whose session is
// working, it is an animated runner, running the other way for uploads; with Control held it is
// the contextual-menu arrow. The cursor is process-wide and the last call wins, so only a window
// that owns the pointer (cursor_owned, set while the pointer is inside it) changes it.
//
// The operations take any window record with the fields `quarn_state` (a 16-bit state) and
// `bool cursor_owned`. The runner frames are the bundle's "runner_cursor_24_1" to
// "runner_cursor_24_5" (png), read the first time a runner is needed and kept for the run; a
// missing one throws OSError -43 from there, leaves the cursor as it was, and is looked for again
// at the next call. A frame lasts 1 / RunnerSpeed seconds, read at each start.
//
// Main thread only.
#pragma once

#include <cstdint>

// Sets the cursor for a session in that state: true when it set one, false when the state is not
// busy (the cursor is then left alone).
bool UpdateBusyCursorForState(int16_t quarn_state);

// Shows the arrow, which also ends any runner.
void RestoreArrowCursor();

// The frame time of the runners, in seconds.
double RunnerFrameTime();

template <class TransferWindow> bool UpdateBusyCursor(TransferWindow* w) {
    return UpdateBusyCursorForState(w->quarn_state);
}

// For the state setter, when the old or the new state is in the idle class: the window that owns
// the pointer shows the arrow once its session is no longer busy.
template <class TransferWindow> void RefreshBusyCursor(TransferWindow* w) {
    if (w->cursor_owned && !UpdateBusyCursor(w))
        RestoreArrowCursor();
}

// The pointer entered the window.
template <class TransferWindow> void TakeBusyCursor(TransferWindow* w) {
    w->cursor_owned = true;
    UpdateBusyCursor(w);
}

// The pointer left the window.
template <class TransferWindow> void ReleaseBusyCursor(TransferWindow* w) {
    w->cursor_owned = false;
    RestoreArrowCursor();
}
