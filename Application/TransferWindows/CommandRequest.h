// A command as its issuer starts it and as its window runs it: one value that a window's action, a
// sheet, a menu, a script, a command file, a mirror document, a droplet or an edited-file upload
// makes once and hands to the command entry (do_command, or do_window_command for a location
// given as URL text), and that the chosen window keeps as its running request (CommandPart.h)
// until the command ends.
//
// Its parts: the command code (0 in a window's request: none waiting to be started); the window
// to run it on (none: the entry picks or makes one); the item it names, whose location the
// command runs at (do_window_command's: the window's own location); the names of the items, as a list the
// command may read and change; the local items, a handle of 80-byte FSRefs; the folder a Get
// saves its items in (none: the download folder); the command's flags (CommandFlags.h, made in
// CommandArguments.h; the functions below read its options from them); the application to open
// the items with; the suspended Apple event that issued the command (answered at the command's
// end; none for a command started inside the program); whether to force a new window, and whether
// to append to the chosen window's queue rather than start at once; and the three callbacks, run
// with the window when the command starts, succeeds or fails.
//
// The issuer's value owns none of what its pointers name: names, files and the Apple event must
// outlive the call that takes the value. The window's request and a queued one point to copies of
// the names and the local items of their own. Built with the setters below, each of which returns
// the value, so a call site reads as what it asks for:
//     do_command(CommandRequest(CMD_GET, window).WithNames(&names).WithFlags(flags));
#pragma once

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/TransferWindows/CommandFlags.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"

class CodedFFnameList;
class SuspendedAppleEvent;
struct TransferWindow;

typedef boost::function<void(TransferWindow*)> CommandCallback;

struct CommandRequest {
    CommandRequest() = default;
    explicit CommandRequest(int command, TransferWindow* on = nullptr) : cmd(command), window(on) {}

    CommandRequest& WithItem(const ItemAccessSpecConstOptionalPtr& value) {
        item = value;
        return *this;
    }
    CommandRequest& WithNames(CodedFFnameList* value) {
        names = value;
        return *this;
    }
    CommandRequest& WithFiles(Handle value) {
        files = value;
        return *this;
    }
    CommandRequest& WithDestination(const FSRef& folder) {
        destination = folder;
        return *this;
    }
    CommandRequest& WithFlags(UInt64 value) {
        flags = value;
        return *this;
    }
    CommandRequest& WithApp(const boost::optional<Utilities::ApplicationRef>& value) {
        app = value;
        return *this;
    }
    CommandRequest& WithEvent(SuspendedAppleEvent* value) {
        event = value;
        return *this;
    }
    CommandRequest& InNewWindow(bool value = true) {
        new_window = value;
        return *this;
    }
    CommandRequest& Queued(bool value = true) {
        queue = value;
        return *this;
    }
    CommandRequest& OnStart(const CommandCallback& value) {
        start_callback = value;
        return *this;
    }
    CommandRequest& OnSuccess(const CommandCallback& value) {
        success_callback = value;
        return *this;
    }
    CommandRequest& OnFailure(const CommandCallback& value) {
        failure_callback = value;
        return *this;
    }

    // The options of the flag word. A command is a download or an upload, so a mirror is the one
    // or the other.
    bool Mirrors() const { return (flags & (kMirrorDownloadFlag | kMirrorUploadFlag)) != 0; }
    bool Destructive() const { return (flags & kDestructiveDownloadFlag) != 0; } // deletes local strays
    bool OpenedFromListing() const { return (flags & kDoubleClickDownloadFlag) != 0; }
    bool FromGetCommand() const { return (flags & kGetDownloadFlag) != 0; }
    bool UsesStou() const { return (flags & kUniqueNameUploadFlag) != 0; }
    bool DeletesStrays() const { return (flags & kDeleteStraysUploadFlag) != 0; } // remote ones
    bool DeletesLocal() const { return (flags & kDeleteLocalUploadFlag) != 0; }
    bool UpAfter() const { return (flags & kUpAfterUploadFlag) != 0; }
    bool ResumesUpload() const { return (flags & kResumeUploadFlag) != 0; }
    bool QuitsAfter() const { return (flags & kQuitAfterUploadFlag) != 0; }
    // A running command's states change an option as they go: an upload's items each store under
    // a unique name or not, and a server-to-server destination neither resumes nor stores under
    // unique names unless it shares its source's folder.
    void SetFlag(UInt64 bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

    int cmd = 0;
    TransferWindow* window = nullptr;
    ItemAccessSpecConstOptionalPtr item;
    CodedFFnameList* names = nullptr;
    Handle files = nullptr;
    FSRef destination = {}; // null: none named
    UInt64 flags = 0;
    boost::optional<Utilities::ApplicationRef> app;
    SuspendedAppleEvent* event = nullptr;
    bool new_window = false;
    bool queue = false;
    CommandCallback start_callback;
    CommandCallback success_callback;
    CommandCallback failure_callback;
};
