// The prompt through which the FTP login asks the user to type the response to a server's
// challenge (the password "***CHALLENGE***"). The engine cannot reach the windows: the application
// sets one prompt for the process, which speaks to the window of a serial (the protocol object's
// refcon), and the login polls it for the answer as it polls the connection.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "Platform/FileManagerTypes.h"
#include "Protocols/UpwardCalls.h"
#include "Utilities/DomainError.h"

// The user cancelled the prompt: userCanceledErr.
constexpr DomainError kPromptCancelledError = DomainError::MacOS(userCanceledErr);

// The user's answer: no error and the text typed, or kPromptCancelledError (text empty).
struct PromptReply {
    DomainError error;
    std::string text;
};

class ChallengePrompt {
public:
    virtual ~ChallengePrompt();

    // Shows the prompt "Enter response to challenge "%s":" with the challenge (the server's reply
    // to USER) on the window whose serial is refcon, and returns at once. A new question for that
    // window: the answer to an earlier one is forgotten. Once the user answers, the window is woken
    // through its protocol object's callbacks (notify_ready), so that the login polls Answer again.
    // Neither the challenge nor the answer is logged.
    virtual void Ask(long refcon, const std::string& challenge) = 0;
    // The answer to the last question for the window refcon; none while it is unanswered (also
    // for a window that was never asked, or has gone).
    virtual boost::optional<PromptReply> Answer(long refcon) = 0;
};

// The process's prompt, set with SetChallengePrompt (UpwardCalls.h).
std::shared_ptr<ChallengePrompt> GetChallengePrompt();
