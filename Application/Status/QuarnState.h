// The states of a transfer window's session: the whole state of its state machine is one 16-bit
// number, the record's quarn_state. The values are fixed, one per row of the table of states
// (SessionStateTable.h); values not listed are never set.
#pragma once

#include "Application/Status/SessionStateTable.h"

#define QUARN_STATE_ENUMERATOR(name, number, ...) name = number,
enum QuarnState : short { QUARN_SESSION_STATES(QUARN_STATE_ENUMERATOR) };
#undef QUARN_STATE_ENUMERATOR

// The state's name, as the debug dump and the state trace write it; "UNKNOWN_STATE_<n>" for a
// value not listed. Main thread only.
const char* quarn_state_name(short state);
