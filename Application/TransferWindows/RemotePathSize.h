// The size of the transfer-window record's path fields and of the callers' path buffers, NUL
// included: on its own, so that the record's parts hold paths without the path operations.
#pragma once

#include <cstddef>

constexpr size_t kRemotePathSize = 512;
