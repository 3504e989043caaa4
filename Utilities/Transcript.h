// The transcript: the running record of every connection's protocol dialogue, written through
// one printf-style function. Every complete line goes to the system log, category "transcript".
#pragma once

// Main thread only. Formats printf-style into a 4096-byte buffer; output beyond 4094 bytes is
// cut. A text that begins "ACCT", "PASS" or "ADAT" is cut after that word, so that accounts,
// passwords and security data never reach the log. LF and CR end a line; each complete line
// goes, without its line end, to the transcript facade of Logging (asynchronously, info flag),
// and bytes after the last line end wait for the next call to complete them. Bytes that are not
// UTF-8 reach the log as U+FFFD. Until Logging::Setup has run, the lines go nowhere.
void tprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
