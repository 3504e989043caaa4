#include "Protocols/CommandTranscript.h"

#include <utility>

#include "Utilities/Transcript.h"

void CommandTranscript::Connecting() {
    WriteHeld();
    mDue = 1;
}

void CommandTranscript::Sent(const std::string& line) {
    // Masked as a line of its own whether written now or later: the transcript's own masking goes
    // on from the line before, which may have left a line open.
    std::string masked = TranscriptMasked(line);
    if (mDue == 0)
        tprintf("%s", masked.c_str());
    else
        mHeld.push_back(std::move(masked));
    ++mDue;
}

void CommandTranscript::Answered() {
    if (mDue > 0)
        --mDue;
    // The replies to the lines written have all come: the next held line's reply is the next.
    if (!mHeld.empty() && mDue <= mHeld.size()) {
        tprintf("%s", mHeld.front().c_str());
        mHeld.pop_front();
    }
}

void CommandTranscript::WriteHeld() {
    for (; !mHeld.empty(); mHeld.pop_front())
        tprintf("%s", mHeld.front().c_str());
    mDue = 0;
}
