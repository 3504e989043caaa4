// What this library calls above itself: each routine or object here is set by a higher library
// and called from this one, which includes nothing of the library that sets it. Each says first
// who sets it, then what it does and what runs until it is set. The headers of the parts that
// call them include this one.
//
// Main thread only.
#pragma once

#include <memory>

#include "Utilities/TextWindow.h"

class ChallengePrompt;

// Set by Application/Engine/SessionEngine.cpp (InstallSessionEngine) at start-up.
// The close action that the reply reader gives every server-messages window it opens (FTP.h): the
// engine's server_messages_window_closed, which makes the window's record let go of it; none
// until it is set.
void SetServerMessagesWindowCloseAction(Utilities::TextWindowCloseAction action);

// Set by Application/Engine/ConnectionSetUp.cpp (InstallChallengePrompt) at start-up.
// The process's challenge prompt (ChallengePrompt.h), on the windows of the session interface;
// null (the start, or set so) means that no challenge can be asked, and a login with the password
// "***CHALLENGE***" fails as it always did (kFTPNotYetError).
void SetChallengePrompt(std::shared_ptr<ChallengePrompt> prompt);
