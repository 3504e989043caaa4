// The transcript lines of one control connection's commands, in the order of its dialogue: each
// command's line comes after the replies to the commands before it and before its own. Commands
// go out ahead of the replies still due (MDTM, SIZE and the data connection's PASV back to back,
// an upload's time whose reply the next operation reads), and the transcript is the one stream of
// every connection: a line written as its command went out would stand before replies that
// answer earlier commands. So a command sent while replies are due has its line held and written
// once the reply before it has been. Every line, held or not, is cut as the transcript cuts
// secrets at a line's start before it is written, so that what the transcript wrote before it (a
// line left open) never decides whether its secret shows.
//
// Main thread only, as the transcript. The replies counted are the final ones (not 1xx), the
// greeting included.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

class CommandTranscript {
public:
    // A connection is being made: its greeting is the first reply due. Lines still held from an
    // earlier one are written first.
    void Connecting();
    // A command that goes out now, its line as the transcript shows it (LF-ended): written at once
    // when no reply is due, else held.
    void Sent(const std::string& line);
    // A final reply has been written: the line held next is written when its reply comes next.
    void Answered();
    // No reply will come for the lines held (the connection ends, or a command could not go out):
    // they are written now, in the order their commands went, and no reply is due any more.
    void WriteHeld();

    // The lines held.
    size_t Held() const { return mHeld.size(); }

private:
    std::deque<std::string> mHeld;
    size_t mDue = 0;
};
