// The size of the transfer-window record's path fields and of the callers' path buffers, NUL
// included: on its own, so that the record's parts hold paths without the path operations.
#pragma once

#include <cstddef>

#include "Utilities/DomainError.h"

constexpr size_t kRemotePathSize = 512;
// A server's folder path longer than those fields hold: it is refused, never cut (a cut path names
// another folder).
constexpr DomainError kRemotePathTooLongError{2, -21029};
