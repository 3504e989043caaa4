// Command files: short text files (file type 'AURL', at most 32000 bytes) whose lines name remote
// items by URL behind a four-byte keyword, each line ending in CR, LF or CR LF:
//
//   "GET " and "TXT "  the item joins the file's download list, as a file; the list is downloaded
//                      in one get command after the last line, in the parent folder of its first
//                      item, the first entry named by its own name, the later ones by their URLs
//   "DIR "             at once: the item's folder is listed (change folder)
//   "QRN "             at once: in the item's parent folder, the item is opened when it is a folder
//                      and downloaded when it is a file (change folder or get); at a server's root
//                      the root itself
//   "MPT "             at once: the mirror window opens set up to upload the local folder that the
//                      file's own resource 'SORC' 128 (an alias record) names to the item, deleting
//                      strays; the mirror waits for the user
//
// The keyword is compared exactly; the URL is every byte after it up to the line's end. A line
// right after a keyword line may be an AUTH line (ParseCurlAuthLine), which sets the item's
// security. A line without a keyword, or whose URL parses neither as UTF-8 nor in the preferred
// encoding (PreferredEncoding), is skipped without a message. Every command goes through
// do_command without a window of its own: it finds or opens the window for the item's server.
//
// A failure (a refused command, a missing 'SORC' 128, an alias that does not resolve, a conversion
// that throws) stops the file at that line: later lines and the download list are not run;
// commands that earlier lines started go on.
//
// A command file that arrives from outside (opened in the file manager, by a script, dropped) is
// opened with open_command_file, which shows what the file will do and runs it only when the user
// confirms. read_command_file and do_command_file are its two halves for callers that have asked
// already.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Application/Items/ItemAccessSpec.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/FileRef.h"

// The most bytes a command file holds.
constexpr SInt64 kCommandFileMaxSize = 32000;

// What a command file's text asks for, in the order it is run. The steps of the lines come in
// line order; a download step, when any "GET " or "TXT " line was understood, comes last. A stop
// step ends the plan: it carries the status of the failure that stops the file there.
struct CommandFileStep {
    enum Kind {
        kDownload,     // command 4 (get) of names in the folder of item
        kChangeFolder, // command 2 of names (one entry, no name) at item
        kOpenOrGet,    // command 3 of names (one entry) in the folder of item
        kMirrorUpload, // the mirror window for item and folder
        kStop,         // the file stops with status
    };
    Kind kind = kStop;
    ItemAccessSpecConstPtr item; // what do_command or the mirror window is given
    CodedFFnameList names;
    FSRef folder{};                // kMirrorUpload: the local folder
    std::vector<std::string> urls; // the items the step names, as shown (GetDisplayURL)
    OSStatus status = noErr;       // kStop
};
typedef std::vector<CommandFileStep> CommandFilePlan;

// Appends the bytes of the file's data fork and a CR to text (a memory handle, usually empty):
// 0; -108 when the fork holds more than kCommandFileMaxSize bytes (nothing is read) or the handle
// cannot grow; else the File Manager's status, the handle as it was.
OSStatus read_command_file(const FSRef* file, Handle text);

// Runs the text that read_command_file filled, at once; file is the command file, whose resource
// fork "MPT " lines read. The handle is locked while it runs and unlocked on return. 0, or the
// status of the failure that stopped the file.
OSStatus do_command_file(const FSRef* file, Handle text);

// Reads the text's lines (bytes, without the terminating NUL) into the plan that do_command_file
// runs; asks no server and opens no window. Never throws: a failure is the plan's stop step.
CommandFilePlan plan_command_file(const FSRef* file, const std::string& text);
// Runs the plan's steps in order until its end or its stop step: 0, or the status of the stop
// step or of the first command refused.
OSStatus run_command_file_plan(const CommandFilePlan& plan);
// For the confirmation: one line per item of each step ("Download ..." and so on), URLs without
// passwords; a stop step says that the file stops there and why.
std::vector<std::string> describe_command_file_plan(const CommandFilePlan& plan);

// The entry for a command file opened from outside: reads it, and when it asks for anything, shows
// one application-modal confirmation that lists what it will do; OK runs it, Cancel does nothing.
// Every failure is shown in an error alert here (one found while reading at once, one of running
// after the confirmation); the status returned is that of reading (0 while the user is asked).
OSStatus open_command_file(const Utilities::FileRef& file);

// Whether the file is a command file: by its file type where it has one ('AURL'), else by its
// content: its first line that is not empty begins with one of the five keywords.
bool is_command_file(const Utilities::FileRef& file);
