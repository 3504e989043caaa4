// The strays a destructive mirror does not delete on its own word: those of a folder whose listing
// came back empty while its counterpart holds items. vsftpd lists a folder the user may not read
// with 226 and no entries, exactly as an empty one, so such a listing may name every item of the
// counterpart a stray although the folder is full. The run collects these folders (and their
// strays) as it goes and deletes nothing of them; at its end it asks the user once, naming the
// folders: "Delete" deletes their strays, "Don't Delete" (the default, also Return and Escape)
// keeps them. A run without questions (kNoQuestionsFlag: a mirror document that runs as soon as
// it is opened) keeps them and says so in the transcript and in a notice at its end. A run that
// fails before its end deletes none of them (do_command_now forgets what the last run collected).
//
// The doubts live in the annex of the window whose side holds the strays: the download's own
// (local strays), the upload's (remote strays), the destination's of a server-to-server mirror.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Application/Status/QuarnState.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"

class CodedFFnameList;
struct TransferWindow;

struct StrayDoubts {
    struct Folder {
        std::string where;               // the folder as the question names it
        std::string path;                // remote strays: the folder's path on the server
        std::vector<CodedFFname> remote; // remote strays, as the destination listed them
        std::vector<FSRef> local;        // local strays
    };
    std::vector<Folder> folders;
    // After "Delete": the remote folders still to empty of their strays with the delete walk that
    // begins in start, the folder to return to after the last one, and what ends the walk then.
    bool deleting = false;
    bool returning = false;
    QuarnState start = NOT_CONNECTED;
    std::string returnTo;
    void (*finish)(TransferWindow* w) = nullptr;
};

// The run keeps, for its question, the local strays of the local folder (the download's window).
void doubt_local_strays(TransferWindow* w, const FSRef& folder, const std::vector<FSRef>& strays);
// The run keeps, for its question, the strays of the remote folder of a walk level: the items of
// strays but links (on the window that deletes them). level is the level's path; an empty one is
// the window's working folder.
void doubt_remote_strays(TransferWindow* w, const std::string& level, const CodedFFnameList& strays);

// At the end of the walk of w, whose side holds the strays. False when there is nothing to ask:
// no doubted folder, or a run without questions, which has kept their strays and said so; the
// caller ends the walk as it would. True when the question is asked and w waits for the answer in
// MIRROR_ASK_STRAYS: "Delete" trashes the local strays at once and then calls finish(w), or empties
// the remote folders one by one from MIRROR_STRAYS_FOLDER with the delete walk that begins in
// start, returns to the working folder and then calls finish(w); "Don't Delete", or a window that
// cannot ask, calls finish(w) at once. finish runs on a later pass, with w still in the command.
bool ask_about_doubted_strays(TransferWindow* w, QuarnState start, void (*finish)(TransferWindow* w));

// In a stray delete walk's end: true when w goes on to its next doubted folder (the state set).
bool next_doubted_folder(TransferWindow* w);

// Forgets what the last run of w collected.
void forget_stray_doubts(TransferWindow* w);
