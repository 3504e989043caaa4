/*
 * Receives requests as Apple events and carries them out: opening documents, fetching URLs,
 * sending back edited files, running droplets. A start packs its arguments into events and offers
 * them to an instance already running; if none takes them, they go through
 * ReceiveOutsideAppleEvent here. DispatchAppleEvent finds the handler in a table that
 * InstallAppleEventHandlers must have filled first, and disposes of the event unless the handler
 * had it postponed. Outside events and editor notices that come while app_launching is set wait in
 * postponed_apple_events, first in first out, until ReplayPostponedAppleEvents runs.
 */
#include "Application/Documents/AppleEventHandlers.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>

#include "Application/Documents/Droplets.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/EditedFiles.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/LaunchValues.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/SessionOptions.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/FileManager.h"
#include "Platform/InstanceChannel.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/AppleEventDescriptors.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TemporaryItems.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

struct HandlerEntry {
    AppleEventHandlerProc handler;
    long refcon;
};

// The key is class and ID; an ID of typeWildCard stands for the whole class. The table is made at
// its first use, so a registration does not depend on the order in which static objects are set
// up.
std::map<std::pair<AEEventClassCode, AEEventIDCode>, HandlerEntry>& HandlerTable() {
    static std::map<std::pair<AEEventClassCode, AEEventIDCode>, HandlerEntry> table;
    return table;
}

// One postponed event, as postponed_apple_events holds them.
struct PostponedAppleEvent {
    // The record is copied byte by byte into and out of the handle, so it must stay plain data.
    // While it is in the list, the list owns both descriptors; a reply of typeNull means the event
    // came without one.
    AppleEvent event;
    AppleEvent reply;
};

// Set by PostponeAppleEvent while a dispatch runs: the handler kept the event.
bool sCurrentEventKept = false;

// This slot and the two below start as empty functions, which throw when called, so every caller
// tests the slot first.
OpenDocumentsRoutine& OpenDocumentsRoutineSlot() {
    static OpenDocumentsRoutine routine;
    return routine;
}

std::function<void()>& ShowPreferencesRoutineSlot() {
    static std::function<void()> routine;
    return routine;
}

std::function<void()>& ReopenRoutineSlot() {
    static std::function<void()> routine;
    return routine;
}

AEDesc NullDesc() {
    return AEDesc{typeNull, nullptr};
}

OSErr RecordingStarted(const AppleEvent*, AppleEvent*, long) {
    tprintf("AppleScript recording started\n");
    return noErr;
}

OSErr RecordingStopped(const AppleEvent*, AppleEvent*, long) {
    tprintf("AppleScript recording stopped\n");
    return noErr;
}

// Succeeds even when the routine throws or none is set, unlike Reopen, which gives the exception's
// code back to the sender.
OSErr ShowPreferences(const AppleEvent*, AppleEvent*, long) {
    try {
        if (ShowPreferencesRoutineSlot())
            ShowPreferencesRoutineSlot()();
    } catch (...) {
        (void)ErrorCodeFromCurrentException();
    }
    return noErr;
}

OSErr Reopen(const AppleEvent*, AppleEvent*, long) {
    try {
        if (ReopenRoutineSlot())
            ReopenRoutineSlot()();
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
    return noErr;
}

// The path of one document item: a file reference or alias, else its text.
bool DocumentPath(const AEDesc* item, std::string* path) {
    FSRef ref;
    // A reference or alias is tried first. When it does not resolve, or its path does not fit the
    // buffer, the descriptor's text is taken as it stands, without a look at whether a file is
    // there.
    if (ae_desc_to_alias_handle(item, &ref) == noErr) {
        UInt8 bytes[PATH_MAX];
        if (FSRefMakePath(&ref, bytes, sizeof bytes) == noErr) {
            *path = reinterpret_cast<const char*>(bytes);
            return true;
        }
    }
    return ae_desc_to_string(item, path) == noErr && !path->empty();
}

// Collects all paths before it opens anything: an item that cannot be fetched from the list ends
// the event with its status and nothing is opened, while an item that merely yields no path is
// left out.
OSErr OpenDocumentsEvent(const AppleEvent* event, AppleEvent*, long) {
    AEDesc direct = NullDesc();
    if (OSErr status = AEGetKeyDesc(event, keyDirectObject, typeAEList, &direct))
        return status;
    long count = 0;
    OSErr status = AECountItems(&direct, &count);
    std::vector<std::string> paths;
    // Apple event lists count from 1. A failed AECountItems leaves status set, so the loop is not
    // entered.
    for (long index = 1; !status && index <= count; ++index) {
        AEDesc item = NullDesc();
        status = AEGetNthDesc(&direct, index, typeWildCard, nullptr, &item);
        std::string path;
        if (!status && DocumentPath(&item, &path))
            paths.push_back(path);
        ae_dispose_desc(&item);
    }
    ae_dispose_desc(&direct);
    if (status)
        return status;
    try {
        OpenDocuments(paths);
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
    return noErr;
}

std::string PathOfFolder(const FSRef& folder) {
    // The result is text for the confirmation, so a failure costs the folder's name and not the
    // question itself.
    try {
        return Utilities::FileRef(folder, false).GetPath();
    } catch (...) {
        LogCurrentException();
        return "?";
    }
}

// Marks what the command downloaded with the URL it came from.
void MarkOrigin(TransferWindow* w, const std::string& url) {
    // The try block is inside the loop so that one file that refuses the marks does not keep the
    // others from getting theirs.
    for (const FSRef& file : downloaded_files(w)) {
        try {
            Utilities::SetQuarantineAttributes(Utilities::FileRef(file, false), url, boost::none);
        } catch (...) {
            // A file system without user attributes keeps no marks.
            LogCurrentException();
        }
    }
}

// The download of a file that a request from outside named, once the user has confirmed it.
void DownloadConfirmed(const RemoteItemSpecPtr& folder, const CodedFFname& entry,
                       const std::vector<FSRef>& destination, const std::string& shownURL) {
    CodedFFnameList names;
    names.Append(entry);
    ItemAccessSpecConstOptionalPtr item = boost::make_shared<ItemAccessSpec>(folder, SessionOptions());
    CommandRequest request(CMD_OPEN_OR_GET);
    // The success routine holds its own copy of the URL, so it does not depend on this function
    // still running when the download ends.
    request.WithItem(item)
        .WithNames(&names)
        .WithFlags(kGetURLDownloadFlag)
        .OnSuccess([shownURL](TransferWindow* w) { MarkOrigin(w, shownURL); });
    // The first folder is the one used. With none given the request carries no destination, which
    // matches the confirmation's sentence that the user will be asked.
    if (!destination.empty())
        request.WithDestination(destination.front());
    TransferWindow* chosen = nullptr;
    OSStatus status = noErr;
    try {
        status = do_command(request, &chosen);
    } catch (...) {
        status = ErrorCodeFromCurrentException();
    }
    // GetURLEvent answers noErr once the question is put, whatever becomes of the download, so a
    // failure is shown to the user here instead of being returned to the sender.
    if (status)
        error_alert(status, nullptr);
}

// The confirmation of a download that a request from outside asks for: it names the URL (without
// the password) and the folder it will go to.
void ConfirmDownload(const RemoteItemSpecPtr& spec, const RemoteItemSpecPtr& folder, const CodedFFname& entry,
                     std::vector<FSRef> destination) {
    // This text also becomes the origin mark on the downloaded files, which is a further reason to
    // leave the password out.
    const std::string shownURL = spec->WithoutPassword()->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
    // Where it goes is fixed now, so that it is the folder the user agreed to.
    if (destination.empty() && UseDownloadFolder.Get()) {
        FSRef downloads;
        if (ResolveDownloadFolder(&downloads))
            destination.push_back(downloads);
    }
    const std::string where =
        destination.empty()
            ? Localize("You will be asked where to save it.",
                       "Outside download confirmation: explanation when the folder is asked for")
            : Format1("It will be saved in the folder \"%1%\".",
                      "Outside download confirmation: explanation; %1% = the local folder",
                      PathOfFolder(destination.front()));
    // The OK routine captures copies of the folder, entry, destination and URL, so it needs
    // nothing of this call when the user answers. Cancel does nothing, and the request ends there.
    GetSessionInterface().ShowConfirmAlertOnWindow(
        nullptr,
        Format1("Do you want to download \"%1%\"?",
                "Outside download confirmation: message; %1% = the file's name", spec->GetName()),
        Format2("Another program asked Quarn to download %1%. %2%",
                "Outside download confirmation: explanation; %1% = the URL, %2% = where it goes",
                spec->GetDisplayURL(), where),
        Localize("Download", "Outside download confirmation: OK button"),
        Localize("Cancel", "Outside download confirmation: Cancel button"), boost::none,
        [folder, entry, destination, shownURL] { DownloadConfirmed(folder, entry, destination, shownURL); },
        [] {});
}

// Registered for the whole event class, so it checks the ID itself. A folder's URL goes straight
// to do_command, whose status becomes the event's; a file's URL goes through ConfirmDownload, and
// nothing is fetched before the user agrees.
OSErr GetURLEvent(const AppleEvent* event, AppleEvent*, long) {
    OSType id = 0;
    if (OSErr status = Platform::GetAppleEventCode(event, keyEventIDAttr, &id))
        return status;
    if (id != kAEGetURL)
        return errAEEventNotHandled;
    AEDesc direct = NullDesc();
    if (OSErr status = AEGetKeyDesc(event, keyDirectObject, typeWildCard, &direct))
        return status;
    // The whole text: a URL cut short would name another item.
    std::string text;
    const OSErr read = ae_desc_to_string(&direct, &text);
    ae_dispose_desc(&direct);
    if (read)
        return read;

    RemoteItemSpecPtr spec;
    bool folder = false;
    CodedFFname entry;
    try {
        spec = RemoteItemSpec::TryCreateFromURL(
            text, Utilities::TextEncodingList(Utilities::TextEncoding(PreferredEncoding.Get())),
            SecurityOptionsOptionalPtr(), {});
        if (!spec)
            return errAEEventNotHandled;
        Deprecated::LegacyAuthForSecurityOptions(spec->GetSecurityOptions(), entry.authentication,
                                                 entry.encrypt);
        // Read before the spec may be rebuilt below, because the new one is made from the
        // connection's parts and the path alone. An answer other than a definite yes counts as a
        // file, which takes the way with the confirmation.
        folder = bool(spec->GetConstInfo()->IsFolder() == true);
        // An empty password asks for one, as no password does.
        if (spec->GetPassword() && spec->GetPassword()->empty())
            spec = boost::make_shared<RemoteItemSpec>(spec->GetProtocol(), spec->GetHost(), spec->GetPort(),
                                                      spec->GetUser(), boost::none, spec->GetPath(),
                                                      spec->GetSecurityOptions());
        if (!folder)
            copy_cstring(entry.name, spec->GetName().c_str(), sizeof entry.name);
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }

    std::vector<FSRef> destination;
    AEDesc dest = NullDesc();
    // The destination is optional, and its absence is no error. One that is present but cannot be
    // resolved fails the event, so that the file does not land in a folder the sender did not
    // name.
    if (AEGetKeyDesc(event, keyDestination, typeWildCard, &dest) == noErr) {
        Handle list = NewHandle(0);
        OSErr status = list ? ae_desc_to_alias_list(&dest, list) : OSErr(memFullErr);
        ae_dispose_desc(&dest);
        if (!status) {
            // The handle holds FSRefs packed one after another, so its size divided by that of one
            // FSRef gives their number. An empty list leaves destination empty, as if none had
            // been given.
            const Size count = GetHandleSize(list) / Size(sizeof(FSRef));
            destination.resize(size_t(count));
            if (count)
                std::memcpy(destination.data(), *list, size_t(count) * sizeof(FSRef));
        }
        if (list)
            DisposeHandle(list);
        if (status)
            return status;
    }

    try {
        if (folder) {
            CodedFFnameList names;
            names.Append(entry);
            ItemAccessSpecConstOptionalPtr item = boost::make_shared<ItemAccessSpec>(spec, SessionOptions());
            TransferWindow* chosen = nullptr;
            return OSErr(do_command(CommandRequest(CMD_OPEN_FOLDER)
                                        .WithItem(item)
                                        .WithNames(&names)
                                        .WithFlags(kGetURLDownloadFlag),
                                    &chosen));
        }
        // A spec without a parent serves as its own folder, so ConfirmDownload gets a folder in
        // either case.
        const RemoteItemSpecPtr parent = spec->GetParent();
        ConfirmDownload(spec, parent ? parent : spec, entry, destination);
        return noErr;
    } catch (...) {
        return OSErr(ErrorCodeFromCurrentException());
    }
}

// Tells the upload side that an external editor saved or closed a file. The file is known by the
// token the editor sends back, or by its path when there is no readable token; a save in place
// uploads it, anything else ends the link.
OSErr EditorNoticeEvent(const AppleEvent* event, AppleEvent* reply, long) {
    // Tested before anything is read: the whole event goes to the list unchanged and comes through
    // here again at the replay.
    if (app_launching)
        return PostponeAppleEvent(event, reply);
    OSType id = 0;
    if (OSErr status = Platform::GetAppleEventCode(event, keyEventIDAttr, &id))
        return status;
    if (id != kAEEditorFileModified && id != kAEEditorFileClosed)
        return errAEEventNotHandled;
    AEDesc direct = NullDesc();
    if (OSErr status = AEGetKeyDesc(event, keyDirectObject, typeWildCard, &direct))
        return status;
    FSRef file;
    const OSErr read = ae_desc_to_alias_handle(&direct, &file);
    ae_dispose_desc(&direct);
    if (read)
        return read;
    std::string key;
    bool byToken = false;
    try {
        // The path is the key to fall back on; a token that can be read replaces it below.
        key = Utilities::FileRef(file, true).GetPath();
        AEDesc token = NullDesc();
        if (AEGetKeyDesc(event, keyEditorToken, typeWildCard, &token) == noErr) {
            AEDesc first = NullDesc();
            const AEDesc* text = &token;
            // The token may come wrapped in a list, in which case its first item is the text. That
            // item must outlive the reading of text, so both descriptors are disposed of
            // afterwards; first is still a null descriptor when there was no list.
            if (token.descriptorType == typeAEList &&
                AEGetNthDesc(&token, 1, typeWildCard, nullptr, &first) == noErr)
                text = &first;
            std::string value;
            if (ae_desc_to_string(text, &value) == noErr) {
                key = value;
                byToken = true;
            }
            ae_dispose_desc(&first);
            ae_dispose_desc(&token);
        }
    } catch (...) {
        if (const OSErr status = OSErr(ErrorCodeFromCurrentException()))
            return status;
    }
    AEDesc elsewhere = NullDesc();
    // The presence of the parameter is what counts; its value is not looked at.
    const bool savedElsewhere =
        AEGetKeyDesc(event, keyEditorSavedElsewhere, typeWildCard, &elsewhere) == noErr;
    ae_dispose_desc(&elsewhere);
    if (id == kAEEditorFileModified && !savedElsewhere) {
        const OSStatus status =
            byToken ? UploadFileBeingEdited(key, nullptr) : UploadEditedCopy(key, nullptr);
        return OSErr(status);
    }
    // Saved to another place, or closed: the editing link ends.
    if (!byToken) {
        // forget_edited_file works with tokens, so a path is first turned into its record's token.
        // A file without a record has no link to end, and that is a success.
        const EditedFile* record = find_edited_file(key);
        if (!record)
            return noErr;
        key = record->token;
    }
    forget_edited_file(key);
    return noErr;
}

bool IsTransferURL(const std::string& argument) {
    for (const char* scheme : {"ftp://", "ftps://", "sftp://"})
        if (strncasecmp(argument.c_str(), scheme, std::strlen(scheme)) == 0)
            return true;
    return false;
}

// A local file's URL (as the desktop's %U gives documents) as its path: "file://", an empty host
// or "localhost", and the path decoded; none for another host, a broken escape or a NUL.
boost::optional<std::string> PathOfFileURL(const std::string& url) {
    if (strncasecmp(url.c_str(), "file://", 7) != 0)
        return boost::none;
    std::string rest = url.substr(7);
    if (strncasecmp(rest.c_str(), "localhost/", 10) == 0)
        rest = rest.substr(9);
    if (rest.empty() || rest[0] != '/')
        return boost::none;
    try {
        // The query and fragment are cut off before decoding. The other order would cut names that
        // hold these characters in encoded form: "/a%23b?x" must give "/a#b".
        const std::string path = PercentDecode(rest.substr(0, rest.find_first_of("?#")));
        if (path.find('\0') != std::string::npos)
            return boost::none;
        return path;
    } catch (const std::runtime_error&) {
        return boost::none;
    }
}

// Needed because the path may be handed to an instance with another working folder. Nothing is
// normalised: "../a" in "/home/x" gives "/home/x/../a". If the working folder cannot be had, the
// path comes back as it was.
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char folder[PATH_MAX];
    if (!getcwd(folder, sizeof folder))
        return path;
    return std::string(folder) + "/" + path;
}

} // namespace

// A second registration for the same class and ID replaces the first.
OSErr InstallAppleEventHandler(AEEventClassCode eventClass, AEEventIDCode eventID,
                               AppleEventHandlerProc handler, long refcon) {
    HandlerTable()[{eventClass, eventID}] = HandlerEntry{handler, refcon};
    return noErr;
}

// Must run before the first dispatch, since an event without an entry is refused with
// errAEEventNotHandled. The two wildcard entries get every ID of their class, and their handlers
// refuse the ones they do not know.
void InstallAppleEventHandlers() {
    InstallAppleEventHandler(kCoreEventClass, kAEStartRecording, RecordingStarted, 0);
    InstallAppleEventHandler(kCoreEventClass, kAEStopRecording, RecordingStopped, 0);
    InstallAppleEventHandler(kCoreEventClass, kAEShowPreferences, ShowPreferences, 0);
    InstallAppleEventHandler(kCoreEventClass, kAEOpenDocuments, OpenDocumentsEvent, 0);
    InstallAppleEventHandler(kCoreEventClass, kAEReopenApplication, Reopen, 0);
    InstallAppleEventHandler(kInternetEventClass, typeWildCard, GetURLEvent, 0);
    InstallAppleEventHandler(kEditorEventClass, typeWildCard, EditorNoticeEvent, 0);
    InstallAppleEventHandler(kDropletEventClass, kDropletEventID, handle_droplet_event, 0);
}

// Takes over the event and the reply: they are disposed of here on success, on failure and when no
// handler is found, unless the handler postponed them. A caller must not dispose of them again.
OSErr DispatchAppleEvent(AppleEvent* event, AppleEvent* reply) {
    OSType eventClass = 0, eventID = 0;
    OSErr status = Platform::GetAppleEventCode(event, keyEventClassAttr, &eventClass);
    if (!status)
        status = Platform::GetAppleEventCode(event, keyEventIDAttr, &eventID);
    const HandlerEntry* entry = nullptr;
    if (!status) {
        auto& table = HandlerTable();
        // An exact entry goes before the wildcard of its class. The pointer kept to the entry
        // stays valid even if the handler installs others, because a std::map does not move its
        // elements.
        auto found = table.find({eventClass, eventID});
        if (found == table.end())
            found = table.find({eventClass, typeWildCard});
        if (found != table.end())
            entry = &found->second;
        else
            status = errAEEventNotHandled;
    }
    // A handler may itself dispatch another event. The flag is therefore saved, cleared for this
    // event and put back afterwards, so that an inner event that was postponed does not pass for
    // the outer one.
    const bool outer = sCurrentEventKept;
    sCurrentEventKept = false;
    if (entry) {
        try {
            status = entry->handler(event, reply, entry->refcon);
        } catch (...) {
            status = OSErr(ErrorCodeFromCurrentException());
        }
    }
    const bool kept = sCurrentEventKept;
    sCurrentEventKept = outer;
    if (!kept) {
        AEDisposeDesc(event);
        if (reply)
            AEDisposeDesc(reply);
    }
    return status;
}

// Consumes the event on every path: the list keeps it, the dispatch disposes of it, or it is
// disposed of here when the list could not grow. There is no reply to carry a failure, so that
// goes to standard error.
void ReceiveOutsideAppleEvent(AppleEvent& event) {
    if (app_launching) {
        // This postponement is not made by a handler. Without the restore, a dispatch that happens
        // to be running would take its own event for kept and would not dispose of it.
        const bool outer = sCurrentEventKept;
        const OSErr status = PostponeAppleEvent(&event, nullptr);
        sCurrentEventKept = outer;
        if (status)
            AEDisposeDesc(&event);
        return;
    }
    if (const OSErr status = DispatchAppleEvent(&event, nullptr))
        std::fprintf(stderr, "A request from outside failed with %d\n", int(status));
}

// On success the list takes over the descriptors themselves, not copies of their data. On failure
// the flag stays as it was and the event remains the caller's.
OSErr PostponeAppleEvent(const AppleEvent* event, AppleEvent* reply) {
    tprintf("PostponeAppleEvent\n");
    if (!postponed_apple_events) {
        postponed_apple_events = NewHandle(0);
        if (!postponed_apple_events)
            return memFullErr;
    }
    const Size size = GetHandleSize(postponed_apple_events);
    SetHandleSize(postponed_apple_events, size + Size(sizeof(PostponedAppleEvent)));
    // SetHandleSize gives no result here, so the size is read back to learn whether the handle
    // grew.
    if (GetHandleSize(postponed_apple_events) != size + Size(sizeof(PostponedAppleEvent)))
        return memFullErr;
    const PostponedAppleEvent record = {*event, reply ? *reply : NullDesc()};
    std::memcpy(*postponed_apple_events + size, &record, sizeof record);
    // The list holds them now: the dispatch leaves them alone.
    sCurrentEventKept = true;
    return noErr;
}

// With dispatch false the waiting events are thrown away. With dispatch true app_launching must
// already be false: an editor notice would otherwise be postponed again, land at the end of the
// list and come round in this same loop without end.
void ReplayPostponedAppleEvents(bool dispatch) {
    if (!postponed_apple_events)
        return;
    // The size is read anew at each pass because a handler may add records. Each record is taken
    // out and the rest moved to the front before its event is handled, so the list is consistent
    // while the handler runs.
    while (GetHandleSize(postponed_apple_events) >= Size(sizeof(PostponedAppleEvent))) {
        PostponedAppleEvent record;
        std::memcpy(&record, *postponed_apple_events, sizeof record);
        const Size rest = GetHandleSize(postponed_apple_events) - Size(sizeof record);
        std::memmove(*postponed_apple_events, *postponed_apple_events + sizeof record, size_t(rest));
        SetHandleSize(postponed_apple_events, rest);
        AppleEvent* reply = record.reply.descriptorType == typeNull ? nullptr : &record.reply;
        if (dispatch) {
            if (const OSErr status = DispatchAppleEvent(&record.event, reply))
                std::fprintf(stderr, "A postponed request failed with %d\n", int(status));
        } else {
            AEDisposeDesc(&record.event);
            AEDisposeDesc(&record.reply);
        }
    }
    DisposeHandle(postponed_apple_events);
    // Cleared so that a later PostponeAppleEvent makes a new handle instead of using the one
    // disposed of.
    postponed_apple_events = nullptr;
}

void SetOpenDocumentsRoutine(OpenDocumentsRoutine routine) {
    OpenDocumentsRoutineSlot() = std::move(routine);
}

// Without a routine the paths are named on standard error and the call returns normally, so the
// event that brought them still counts as handled.
void OpenDocuments(const std::vector<std::string>& paths) {
    if (OpenDocumentsRoutineSlot()) {
        OpenDocumentsRoutineSlot()(paths);
        return;
    }
    for (const std::string& path : paths)
        std::fprintf(stderr, "No one opens documents yet; not opened: %s\n", path.c_str());
}

void SetShowPreferencesRoutine(std::function<void()> routine) {
    ShowPreferencesRoutineSlot() = std::move(routine);
}

void SetReopenRoutine(std::function<void()> routine) {
    ReopenRoutineSlot() = std::move(routine);
}

namespace {

// The local path of an argument the desktop gives for a file: a file URL of this machine, or a path
// (relative to the working folder); none for any other URL.
boost::optional<std::string> LocalPathOfArgument(const std::string& argument) {
    if (boost::optional<std::string> local = PathOfFileURL(argument))
        return local;
    // What begins with "file:" but was refused above must stop here; AbsolutePath would otherwise
    // make it a name inside the working folder.
    if (strncasecmp(argument.c_str(), "file:", 5) == 0) {
        std::fprintf(stderr, "Not a local file's URL; not opened: %s\n", argument.c_str());
        return boost::none;
    }
    return AbsolutePath(argument);
}

// The droplet event of a start "--droplet <entry> <items...>": none without an entry.
std::vector<AppleEvent> DropletEventForArguments(const std::vector<std::string>& arguments) {
    // The first argument is the droplet option itself, the second the droplet, and the items start
    // at the third.
    const boost::optional<std::string> droplet =
        arguments.size() > 1 ? LocalPathOfArgument(arguments[1]) : boost::none;
    if (!droplet) {
        std::fprintf(stderr, "A droplet start names no droplet; nothing done\n");
        return {};
    }
    AppleEvent event = NullDesc();
    if (Platform::MakeAppleEvent(kDropletEventClass, kDropletEventID, &event) != noErr)
        return {};
    AEPutKeyPtr(&event, keyDirectObject, typeUTF8Text, droplet->data(), Size(droplet->size()));
    AEDescList items = NullDesc();
    if (arguments.size() > 2 && AECreateList(nullptr, 0, false, &items) == noErr) {
        // Index 0 appends to the list. An item without a local path is left out and the others
        // still go.
        for (size_t i = 2; i < arguments.size(); ++i)
            if (const boost::optional<std::string> item = LocalPathOfArgument(arguments[i]))
                AEPutPtr(&items, 0, typeUTF8Text, item->data(), Size(item->size()));
        AEPutKeyDesc(&event, keyDropletItems, &items);
        AEDisposeDesc(&items);
    }
    return {event};
}

} // namespace

std::vector<AppleEvent> OutsideRequestEventsForArguments(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments.front() == kDropletArgument)
        return DropletEventForArguments(arguments);
    std::vector<AppleEvent> events;
    AEDescList documents = NullDesc();
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        if (IsTransferURL(argument)) {
            AppleEvent event = NullDesc();
            if (Platform::MakeAppleEvent(kInternetEventClass, kAEGetURL, &event) == noErr) {
                AEPutKeyPtr(&event, keyDirectObject, typeUTF8Text, argument.data(), Size(argument.size()));
                events.push_back(event);
            }
            continue;
        }
        if (documents.descriptorType == typeNull && AECreateList(nullptr, 0, false, &documents) != noErr)
            continue;
        if (const boost::optional<std::string> path = LocalPathOfArgument(argument))
            AEPutPtr(&documents, 0, typeUTF8Text, path->data(), Size(path->size()));
    }
    if (documents.descriptorType != typeNull) {
        AppleEvent event = NullDesc();
        if (Platform::MakeAppleEvent(kCoreEventClass, kAEOpenDocuments, &event) == noErr) {
            AEPutKeyDesc(&event, keyDirectObject, &documents);
            events.push_back(event);
        }
        AEDisposeDesc(&documents);
    }
    if (arguments.empty()) {
        AppleEvent event = NullDesc();
        if (Platform::MakeAppleEvent(kCoreEventClass, kAEReopenApplication, &event) == noErr)
            events.push_back(event);
    }
    return events;
}

void HidePasswordsInArguments(int count, char** arguments) {
    for (int index = 0; index < count; ++index) {
        char* const argument = arguments[index];
        if (!argument || !IsTransferURL(argument))
            continue;
        // strstr finds its text here because IsTransferURL has already matched a scheme that ends
        // in "://".
        char* const authority = std::strstr(argument, "://") + 3;
        const size_t authorityLength = std::strcspn(authority, "/");
        // The host holds no "@" and the user no ":": the password lies between them.
        char* at = nullptr;
        // The search runs to the last "@" before the path, so a password that holds an "@" itself
        // is covered whole.
        for (char* c = authority; c < authority + authorityLength; ++c)
            if (*c == '@')
                at = c;
        if (!at)
            continue;
        char* const colon = static_cast<char*>(std::memchr(authority, ':', size_t(at - authority)));
        // Without a colon there is no password, and with the colon right before the "@" it is
        // empty; both leave the argument as it is.
        if (!colon || colon + 1 == at)
            continue;
        char* const password = colon + 1;
        const size_t length = size_t(at - password);
        const size_t rest = std::strlen(at);
        std::memmove(password, at, rest);
        std::memset(password + rest, '\0', length);
    }
}

// Answers true when a running instance took the requests and this start has nothing left to do.
// The arguments must not include the program's name, since a count of 0 is what marks a plain
// start, whose reopen event brings the other instance forward.
bool HandOverOrListen(int count, char** arguments, std::unique_ptr<Platform::InstanceChannel>* channel) {
    std::vector<AppleEvent> events =
        OutsideRequestEventsForArguments(std::vector<std::string>(arguments, arguments + count));
    // The events hold the arguments now: other users no longer read the passwords in them.
    HidePasswordsInArguments(count, arguments);
    // These pointers go into events, which must not grow or shrink until SendOrListen has
    // returned.
    std::vector<const AppleEvent*> offered;
    for (const AppleEvent& event : events)
        offered.push_back(&event);
    std::string problem;
    bool delivered = false;
    // An empty path or an exception leaves the channel empty and the reason in problem. This start
    // then still handles its own requests but cannot be reached by later ones.
    const std::string path = Platform::InstanceChannel::DefaultSocketPath(&problem);
    if (!path.empty()) {
        try {
            *channel = Platform::InstanceChannel::SendOrListen(
                path, offered, [](AppleEvent& event) { ReceiveOutsideAppleEvent(event); }, &delivered,
                &problem);
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    if (delivered) {
        // The other instance received the contents; the descriptors here still belong to this
        // process.
        for (AppleEvent& event : events)
            AEDisposeDesc(&event);
        return true;
    }
    if (!*channel)
        std::fprintf(stderr, "Requests from other starts of Quarn will not reach this one: %s\n",
                     problem.c_str());
    // ReceiveOutsideAppleEvent takes over each event, and during launch it puts them in the list
    // for the replay.
    for (AppleEvent& event : events) {
        // This start is the instance: it has nothing to bring forward.
        if (count == 0)
            AEDisposeDesc(&event);
        else
            ReceiveOutsideAppleEvent(event);
    }
    return false;
}
