// The end of a connection attempt that failed outside the poll step (the user stopped it, ssh
// ended, a prompt was cancelled): the server side's last words go to standard error, the error is
// kept as the window's last error and the window moves to CONNECTING_FAILED, whose step reports it.
//
// Main thread only.
#pragma once

#include "Utilities/DomainError.h"

struct TransferWindow;

void do_poll_connect_error(TransferWindow* w, const DomainError& error);
