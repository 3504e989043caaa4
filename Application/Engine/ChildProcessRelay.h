// What the session does when one of its child processes ends: the child-signal relay hands the
// process id to child_died on the main run loop. The window whose ssh it was is told: while it is
// still connecting the connection fails with {2,24107} (ssh has gone), otherwise its protocol
// object closes its side and the next poll finds the connection lost. A child of no window (an
// ssh-keygen, a window closed meanwhile) changes nothing. The ssh task learns of the end too.
//
// Main thread only.
#pragma once

// Sets child_died as the relay's handler and installs the relay (once; the program's entry calls
// it at start-up, the tests in their set-up).
void InstallChildProcessRelay();

void child_died(int pid);
