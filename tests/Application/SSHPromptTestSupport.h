// What the tests of the SSH prompt receiver and of Askpass Relay share: a receiver on a loop of the
// test's own that keeps every request it is handed, and waits on that loop for conditions.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/SSHPromptHelper.h"
#include "Platform/RunLoop.h"

struct ReceivedPrompt {
    MessageSender sender;
    std::string prompt;
    int sshPid;
};

class RecordingReceiver {
public:
    // answer, when set, answers each request at once with what it returns; otherwise the requests
    // are kept, unanswered, until the test answers them.
    explicit RecordingReceiver(std::function<std::string(const std::string& prompt)> answer = nullptr)
        : mAnswer(std::move(answer)),
          mHelper(std::make_unique<SSHPromptHelper>(
              [this](MessageSender& sender, const std::string& prompt, int sshPid) {
                  if (mAnswer)
                      sender.Send(mAnswer(prompt));
                  mReceived.push_back(ReceivedPrompt{sender, prompt, sshPid});
              },
              mLoop)) {}

    Platform::RunLoop& Loop() { return mLoop; }
    SSHPromptHelper& Helper() { return *mHelper; }
    std::vector<ReceivedPrompt>& Received() { return mReceived; }

    // Runs the loop until condition holds; false when ten seconds pass first (a hung test, not a
    // timing the test relies on).
    bool RunUntil(const std::function<bool()>& condition) {
        return mLoop.RunUntil(condition, std::chrono::seconds(10));
    }

private:
    Platform::RunLoop mLoop;
    std::function<std::string(const std::string&)> mAnswer;
    std::vector<ReceivedPrompt> mReceived;
    std::unique_ptr<SSHPromptHelper> mHelper;
};

inline bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}
