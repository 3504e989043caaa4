// The ends of a command. command_done is the hub the state machine returns to after every
// connection step and every command: it makes sure the window knows its server, its working folder
// and a current listing (moving to GETTING_INFO, GETTING_WD or GETTING_LIST, each of which comes
// back here), then starts the command waiting in request.cmd, or else brings the window to IDLE and
// answers the request that issued the command. command_failed ends the command with an error: the
// failure callback runs, the status record closes with the error, and the error goes either to the
// request that issued the command (its error text, no alert) or, when none waits, to the window's
// error handler as a TransferWindowError, which shows the error sheet.
//
// A suspended Apple event (SuspendedAppleEvent) stands for a command issued from outside, by a
// script: it waits for the command's end and is answered with a result code, the error text and
// the downloaded files. One event may wait for several windows (both windows of a server-to-server
// transfer): it is answered when the last of them ends, or at once by the first one that fails
// when it expects a reply.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"
#include "Utilities/ErrorMessages.h"

struct TransferWindow;
class TransferWindowError;

class SuspendedAppleEvent {
public:
    // 'R*ch' is the class of the outside-editor notices, whose failures are still shown.
    static constexpr OSType kEditorEventClass = 0x522A6368;

    // expectsReply: the issuer reads a reply (the error text, the downloaded files). resumed is
    // called once, when the request is answered.
    SuspendedAppleEvent(bool expectsReply, std::function<void(const SuspendedAppleEvent&)> resumed,
                        OSType eventClass = 0x61657674 /* 'aevt' */);

    bool ExpectsReply() const { return mExpectsReply; }
    OSType EventClass() const { return mEventClass; }

    void SetErrorText(const std::string& text) { mErrorText = text; }
    const boost::optional<std::string>& ErrorText() const { return mErrorText; }
    // file:// URLs of the downloaded files, in order.
    void SetDownloadedFiles(const std::vector<std::string>& urls) { mDownloadedFiles = urls; }
    const boost::optional<std::vector<std::string>>& DownloadedFiles() const { return mDownloadedFiles; }

    // Answers the request with the result code; a second call does nothing.
    void Resume(OSStatus result);
    bool Resumed() const { return mResumed; }
    OSStatus Result() const { return mResult; }

private:
    bool mExpectsReply;
    std::function<void(const SuspendedAppleEvent&)> mResumedCallback;
    OSType mEventClass;
    boost::optional<std::string> mErrorText;
    boost::optional<std::vector<std::string>> mDownloadedFiles;
    bool mResumed = false;
    OSStatus mResult = noErr;
};

// The request a window's running command answers, or null.
SuspendedAppleEvent* SuspendedRequest(TransferWindow* w);

// See above; notify asks for the end-of-task notification, which is given only while the
// application is inactive, the queue is empty and no request waits.
void command_done(TransferWindow* w, bool notify);
// Ends the command with err and the server's reply (may be null). disconnect: the window is
// disconnected after the report (a request's window is also closed). partner: the partner
// window's request is answered too.
void command_failed(TransferWindow* w, DomainError err, const char* reply_text, bool disconnect,
                    bool partner);

// Take both completion callbacks out of the window's request and run one of them with the window
// (none without a window).
void run_success_callback(TransferWindow* w);
void run_failure_callback(TransferWindow* w);

// A download command has its last item: a waiting request that expects a reply gets the files,
// otherwise the success callback runs.
void reply_downloaded_files(TransferWindow* w);
// Answers and forgets the window's request, a failure with its text; the request is resumed only
// when no other window still holds it.
void answer_apple_event(TransferWindow* w, DomainError err);

// A failed step of a server-to-server transfer: the status records end with err, the location is
// forgotten, the partner is aborted too, and the window goes to ABORTING or back to command_done.
void abort_command_chain(TransferWindow* w, bool to_aborting, DomainError err);

// The localized text of a failed command as its error sheet shows it: "%1% because %2%." with the
// command's failure description, and the server's reply on a line of its own when there is one.
std::string TransferWindowErrorText(const DomainError& err, const std::string& reply);
// What the error sheet of a failed command shows: the failure's description (empty for code 0),
// its explanation followed by the server's reply ("%1%\rServer responded: \"%2%\""), or the
// reply alone when the description has no explanation.
ErrorDescription TransferWindowErrorDescription(const DomainError& err, const std::string& reply);

// The window's error handler's report of a failed command: the transcript gets the sheet's message
// and explanation as "message (explanation)", the window comes to the front and shows the error
// sheet; once the sheet is dismissed, an error that asks for it disconnects the window and reopens
// the connection dialogue.
void ShowTransferWindowFailure(TransferWindow* w, const TransferWindowError& error);
