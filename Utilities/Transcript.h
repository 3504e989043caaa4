// The transcript: the running record of every connection's protocol dialogue, written through
// one printf-style function. Each text goes at once to the transcript window and, line by line, to
// the system log, category "transcript".
#pragma once

#include <string>

#include "Utilities/TextWindow.h"

// Main thread only. Formats printf-style into a 4096-byte buffer; output beyond 4094 bytes is cut.
// Every line (LF or CR ends one) whose command word is ACCT, PASS or ADAT, in any letter case and
// after leading blanks, is cut after that word, so that accounts, passwords and security data reach
// neither the window nor the log; so is a line that begins with those exact four bytes, whatever
// follows them. Lines are the ones the successive texts make up: a line written in several calls,
// its command word split among them too, is cut as it would be in one call, from the word on until
// its line end, and no byte is held back for it (the bytes up to the word's end show either way).
// After a text that was cut to fit, the next one starts a line for this rule unless the cut line is
// being masked. Line ends become CR in the window; spaces right before a line end are shown as
// U+25C7, and spaces that end a text are carried to the front of the next one. Each complete line
// goes, without its line end, to the transcript facade of Logging (asynchronously, info flag), and
// bytes after the last line end wait for a later call to complete them. Bytes that are not UTF-8
// reach the log as U+FFFD. Until Logging::Setup has run, the lines go only to the window. The
// window is pruned above 100000 characters to its last 2000.
//
// An exception from the window (a failed decoding, memory) passes to the caller; the carried
// spaces and the line's masking have then been updated and the text has not reached the log.
void tprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text as tprintf cuts it when the text starts a line (line ends become CR), for a line that
// is kept a while before it is written: no secret waits in the clear. tprintf shows the result as
// it would have shown the text.
std::string TranscriptMasked(const std::string& text);

// Main thread only. The transcript window, made on the first call: titled "Quarn Transcript",
// put behind the other windows, shown or hidden by the preference TranscriptVisible and left out
// of the Windows menu. It lives until the program ends.
Utilities::TextWindowRef GetTranscriptWindow();
