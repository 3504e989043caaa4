// The idle class of the session states: NOT_CONNECTED (0), IDLE_DISC (1), IDLE (106) and
// TICKLING (137, the keep-alive). The state setter refreshes the busy cursor and the sleep
// prevention when a change enters or leaves it. It is narrower than what the busy test of a
// window counts as not busy.
#pragma once

#include <cstdint>

inline bool IsIdleClassState(int16_t quarn_state) {
    return quarn_state == 0 || quarn_state == 1 || quarn_state == 106 || quarn_state == 137;
}
