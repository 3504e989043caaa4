// Stands in for the last-error states of the Memory Manager and the Resource Manager: the status
// of the most recent memory or resource call on this thread, 0 after a call that succeeded.
#pragma once

namespace Platform {

short MemError();
void SetMemError(short status);

short ResError();
void SetResError(short status);

} // namespace Platform
