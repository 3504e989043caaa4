// The application's own Apple events and the requests from outside that arrive as such: script
// recording on and off, show preferences, open documents, get URL, and the outside editor's
// notices; the postponing of events while the application is launching and their replay.
//
// Requests from outside come from another start of the program (its URLs, documents and droplet,
// handed over by Platform/InstanceChannel.h) or from the desktop's URL handler, which starts the program
// with the URL. They are events without a reply: nobody waits for their outcome, so a command
// they start reports its failures in its window, as one the user gave.
//
// A get-URL's text is taken whole, however long: a URL cut short would name another item.
//
// What a request from outside may do: a URL of a folder opens a transfer window on it; a URL of a
// file is downloaded only once the user has confirmed it, in a confirmation that names the URL and
// the folder it goes to; what it downloads is never opened afterwards (whatever the types' download
// actions say) and carries the URL it came from (user.xdg.origin.url, without user name and
// password).
//
// The handler table is this application's own: InstallAppleEventHandlers fills it, and
// DispatchAppleEvent runs the handler of an event's class and id ('****' as id matches any).
// A handler returns 0 or the event's error; none lets an exception escape.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Application/Documents/UpwardCalls.h"
#include "Platform/AppleEventMessages.h"
#include "Platform/MacTypes.h"

namespace Platform {
class InstanceChannel;
}

constexpr AEEventClassCode kCoreEventClass = MakeFourCharCode("aevt");
constexpr AEEventIDCode kAEOpenDocuments = MakeFourCharCode("odoc");
constexpr AEEventIDCode kAEStartRecording = MakeFourCharCode("rec1");
constexpr AEEventIDCode kAEStopRecording = MakeFourCharCode("rec0");
constexpr AEEventIDCode kAEShowPreferences = MakeFourCharCode("pref");
constexpr AEEventIDCode kAEReopenApplication = MakeFourCharCode("rapp");
constexpr AEEventClassCode kInternetEventClass = MakeFourCharCode("GURL");
constexpr AEEventIDCode kAEGetURL = MakeFourCharCode("GURL");
constexpr AEEventClassCode kEditorEventClass = MakeFourCharCode("R*ch");
constexpr AEEventIDCode kAEEditorFileModified = MakeFourCharCode("FMod");
constexpr AEEventIDCode kAEEditorFileClosed = MakeFourCharCode("FCls");
constexpr AEKeyword keyDestination = MakeFourCharCode("dest");
constexpr AEKeyword keyEditorToken = MakeFourCharCode("Tokn");
constexpr AEKeyword keyEditorSavedElsewhere = MakeFourCharCode("New?");

typedef OSErr (*AppleEventHandlerProc)(const AppleEvent* event, AppleEvent* reply, long refcon);

// Puts the handler of that class and id in the table (replacing one there): 0.
OSErr InstallAppleEventHandler(AEEventClassCode eventClass, AEEventIDCode eventID,
                               AppleEventHandlerProc handler, long refcon);
// The table: 'aevt' 'rec1', 'rec0', 'pref', 'odoc', 'rapp'; 'GURL' any; 'R*ch' any; 'QRNh' 'Drop'
// (Application/Documents/Droplets.h).
void InstallAppleEventHandlers();

// Runs the handler of the event. The event and the reply (null: none) are the dispatch's: they are
// disposed of when the handler returns, unless the handler kept them (PostponeAppleEvent).
// errAEEventNotHandled when no handler is installed for the event.
OSErr DispatchAppleEvent(AppleEvent* event, AppleEvent* reply);

// A request from outside, taken over (disposed of here): postponed while the application is still
// launching (app_launching), dispatched otherwise.
void ReceiveOutsideAppleEvent(AppleEvent& event);

// Keeps the event being handled and its reply for ReplayPostponedAppleEvents, in arrival order,
// in postponed_apple_events; "PostponeAppleEvent\n" goes to the transcript. 0, or memFullErr.
OSErr PostponeAppleEvent(const AppleEvent* event, AppleEvent* reply);
// Called once launching has ended (the application delegate, when launching has finished): each
// postponed event in order is dispatched again (dispatch true) or dropped, and the list goes.
void ReplayPostponedAppleEvents(bool dispatch);

// Hands the documents' paths to the installed routine (SetOpenDocumentsRoutine, UpwardCalls.h,
// with the preferences and reopen routines).
void OpenDocuments(const std::vector<std::string>& paths);

// The events of a start's arguments: a get-URL event for each ftp, ftps or sftp URL (scheme in any
// case), and one open-documents event of every other argument as an absolute path (relative to
// the working folder), in the order given; a file URL of this machine gives its path, any other
// file URL is left out. No arguments give the one reopen event. A start "--droplet <entry>
// <items...>" (a droplet's launcher) gives the one droplet event of the entry and the items, paths
// as above. The caller disposes of them.
std::vector<AppleEvent> OutsideRequestEventsForArguments(const std::vector<std::string>& arguments);

// Overwrites, in place, the password of each ftp, ftps or sftp URL among the count arguments: what
// follows the first ":" of the text before the last "@" of the URL's authority (the part between
// "//" and the next "/") is taken out and the rest of the argument moved up over it, NUL bytes
// filling its end. The process's argument vector is readable by every local user
// (/proc/<pid>/cmdline); once the arguments are copied into the program it no longer shows the
// password, nor its length. Other arguments are left as they are.
void HidePasswordsInArguments(int count, char** arguments);

// The program's start: its count arguments (main's, without the program's name) go to the running
// instance when one listens (true: this start is done and ends), or this start becomes the
// instance, listening in channel, and its own arguments are received as requests from outside
// (postponed while launching). When neither works, the reason goes to the log and the arguments
// are received here. Once the arguments are taken into events, and before they are handed over,
// their passwords are hidden (HidePasswordsInArguments).
bool HandOverOrListen(int count, char** arguments, std::unique_ptr<Platform::InstanceChannel>* channel);
