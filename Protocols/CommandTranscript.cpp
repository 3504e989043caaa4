#include "Protocols/CommandTranscript.h"

#include "Utilities/Transcript.h"

void CommandTranscript::Connecting() {
    WriteHeld();
    mDue = 1;
}

void CommandTranscript::Sent(const std::string& line) {
    if (mDue == 0)
        tprintf("%s", line.c_str());
    else
        mHeld.push_back(TranscriptMasked(line));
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
