/*
 * Keeps the process's one prompt in a function-local static; callers share its ownership, and get
 * null until one is set.
 */
#include "Protocols/ChallengePrompt.h"

#include <utility>

namespace {

std::shared_ptr<ChallengePrompt>& Prompt() {
    static std::shared_ptr<ChallengePrompt> prompt;
    return prompt;
}

} // namespace

ChallengePrompt::~ChallengePrompt() = default;

void SetChallengePrompt(std::shared_ptr<ChallengePrompt> prompt) {
    Prompt() = std::move(prompt);
}

std::shared_ptr<ChallengePrompt> GetChallengePrompt() {
    return Prompt();
}
