/*
 * Holds one memory status and one resource status per thread, so threads never overwrite each
 * other's results.
 */
#include "Platform/ManagerErrors.h"

namespace Platform {

namespace {
thread_local short sMemError = 0;
thread_local short sResError = 0;
} // namespace

short MemError() {
    return sMemError;
}
void SetMemError(short status) {
    sMemError = status;
}
short ResError() {
    return sResError;
}
void SetResError(short status) {
    sResError = status;
}

} // namespace Platform
