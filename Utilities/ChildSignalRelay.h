// Tells the main run loop when one of the program's own child processes (ssh) has ended.
//
// The SIGCHLD handler reaps only the children registered here, never with waitpid(-1), so children
// that Qt or GLib start are left to them; a SIGCHLD handler that was installed before ours is still
// called. Each reaped process id goes through the process-wide SocketMessageDepot to
// ChildDiedHandler on the main run loop.
//
// A child is registered by whoever starts it, right after fork: RegisterChildProcess reaps it at
// once when it has already ended, so an early exit is not missed. Up to kMaxChildProcesses
// children are registered at a time. A reaped child is forgotten by the handler; ForgetChildProcess
// is for a child that its starter reaps itself (and it may have been reaped already).
#pragma once

#include <cstddef>
#include <functional>
#include <sys/types.h>

#include "Utilities/UpwardCalls.h"

constexpr std::size_t kMaxChildProcesses = 256;

// Main thread, once, after the transfer windows exist: makes the depot on the current run loop and
// installs the SIGCHLD handler. Later calls do nothing. The depot's failure to be made throws; a
// failure to install the handler is an assertion, logged and not thrown.
void InstallChildDiedSignalHandler();

// Any thread, outside signal handlers. False when the registry is full (the child is then not
// watched), or pid is not greater than 0. A child already registered stays registered once.
bool RegisterChildProcess(pid_t pid);
void ForgetChildProcess(pid_t pid);

// Main thread: the handler of every ended child, with its process id. It first calls the watcher
// of that child (WatchChildProcess), which is then forgotten, then passes the id to the function
// set with SetChildDiedHandler (UpwardCalls.h); without either the id is ignored.
void ChildDiedHandler(int processID);

// Main thread: registers the child (RegisterChildProcess) and calls watcher once, on the main run
// loop, when it has ended; the handler set with SetChildDiedHandler still hears of it too. A
// second watch of the same child replaces the first. False when the child cannot be registered
// (the watcher is then dropped). UnwatchChildProcess drops the watcher only: the child stays
// registered, so that it is still reaped.
bool WatchChildProcess(pid_t pid, std::function<void(int processID)> watcher);
void UnwatchChildProcess(pid_t pid);
