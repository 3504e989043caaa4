/*
 * Writes, reads and runs droplets: desktop entry files that hold an upload destination and a
 * signature over it. create_droplet builds the signed text and saves it. An incoming event goes
 * through handle_droplet_event to open_droplet, which parses the file with read_droplet and then
 * either uploads the dropped items or, without items, opens the folder. The signature decides
 * whether that happens at once or after a question, and both ways end in the same Upload or
 * OpenFolder. No state is kept between calls; what a question needs later travels in its callback.
 */
#include "Application/Documents/Droplets.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include <boost/make_shared.hpp>

#include "Application/Documents/DocumentSignatures.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/DesktopEntries.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/Forks.h"
#include "Platform/Trash.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/AppleEventDescriptors.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "Utilities/Localize.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/Transcript.h"

namespace {

const char kDestinationKey[] = "X-Quarn-Destination";
const char kFormatKey[] = "X-Quarn-UploadFormat";
const char kQuitKey[] = "X-Quarn-QuitAfterUpload";
const char kSignatureKey[] = "X-Quarn-Signature";
// A droplet is a few hundred bytes: a longer file is no droplet of ours.
constexpr size_t kDropletLimit = 65536;

// Both the writing and the reading side build the signed bytes here, so they cannot drift apart.
// They cover the URL, the format and the quit flag but not the entry's name, so a changed name
// leaves the signature valid.
std::string SignedBytes(const DropletDestination& destination) {
    return kDropletSignaturePrefix + droplet_destination_text(destination);
}

// The decimal number of the whole text; none for anything else.
boost::optional<unsigned long> Decimal(const std::string& text) {
    // Nine digits reach at most 999999999, which fits a 32-bit integer, so stoul cannot throw and
    // the caller's cast to int loses nothing. The digit check refuses the signs and leading spaces
    // that stoul would accept.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return boost::none;
    return std::stoul(text);
}

// The destination's address. A droplet is saved without a password, and its URL's user without one
// reads as an empty password, which the login would send as it is: the address has none, and the
// login takes the keyring's for its server, as a shortcut's does.
RemoteItemSpecPtr DestinationItem(const std::string& url) {
    const RemoteItemSpecPtr parsed = RemoteItemSpec::TryCreateFromURL(
        url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    // An address that did not parse, has no password at all or has one with characters in it is
    // returned as it is. What remains is the empty password, which is replaced by none below.
    if (!parsed || !parsed->GetPassword() || !parsed->GetPassword()->empty())
        return parsed;
    return boost::make_shared<RemoteItemSpec>(parsed->GetProtocol(), parsed->GetHost(), parsed->GetPort(),
                                              parsed->GetUser(), boost::none, parsed->GetPath(),
                                              parsed->GetSecurityOptions());
}

// A droplet's command runs in a window idle on its very folder, else in a new window of its own:
// never in a window on another folder of the server or a busy one, which it would move away from
// what the user is doing there (or end, to log in again).
OSStatus RunInDropletsWindow(CommandRequest request, const RemoteItemSpecPtr& item) {
    const ItemAccessSpecConstOptionalPtr spec = boost::make_shared<ItemAccessSpec>(item, SessionOptions());
    UInt8 method = 0;
    UInt8 protect = 0;
    Deprecated::LegacyAuthForSecurityOptions(item->GetSecurityOptions(), method, protect);
    // The method and protection derived from the item take part in the search together with the
    // address. A null result means that no window fits, and the same null then asks for a new
    // window on the next line.
    request.window = IdleWindowAtFolder(*spec, method, protect);
    return do_command(request.WithItem(spec).InNewWindow(request.window == nullptr), nullptr);
}

// The one-entry list of the destination folder: a folder without a name, the authentication and
// protection of the address's security options.
CodedFFnameList FolderList(const RemoteItemSpecPtr& item) {
    CodedFFname record;
    record.code = 1;
    // The same derivation as in RunInDropletsWindow, so the entry carries the values with which
    // the window was looked for.
    Deprecated::LegacyAuthForSecurityOptions(item->GetSecurityOptions(), record.authentication,
                                             record.encrypt);
    CodedFFnameList list;
    list.Append(record);
    return list;
}

// Reached directly for a signed droplet and from the question's first button for others. The
// target is the item, already parsed from the destination's URL; from the destination itself come
// just the format and the quit flag.
OSStatus Upload(const std::string& path, const DropletDestination& destination, const RemoteItemSpecPtr& item,
                const std::vector<Utilities::FileRef>& refs) {
    tprintf("Upload from droplet %s\n", path.c_str());
    CodedFFnameList names = FolderList(item);
    std::vector<FSRef> raw = FSRefsInUploadOrder(refs);
    // The handle holds the FSRefs back to back without a count: three files make 3 * sizeof(FSRef)
    // bytes. The order is that of FSRefsInUploadOrder, not that of the drop.
    Utilities::Handle files(raw.data(), Size(raw.size() * sizeof(FSRef)));
    UploadArgs args;
    // The droplet has a single format, so it is set for text and binary files alike.
    args.text_format = short(destination.format);
    args.binary_format = short(destination.format);
    args.quit_after = destination.quit;
    // The person dropped onto the droplet: its window comes forward and takes the keyboard.
    return RunInDropletsWindow(CommandRequest(CMD_PUT)
                                   .WithNames(&names)
                                   .WithFiles(files.Get())
                                   .WithFlags(encode_upload_args(args) | kBringToFrontFlag)
                                   .Queued(),
                               item);
}

// The folder as the questions name it.
std::string ShownFolder(const RemoteItemSpecPtr& item) {
    // An item with an empty path would otherwise show as an empty pair of quotation marks in the
    // question.
    return item->GetPath().empty() ? std::string("/") : item->GetPath();
}

// The question that a droplet not signed by this user asks before it connects at all; go runs on
// its first button, and nothing on Cancel or a close.
void AskAboutUnsigned(const std::string& message, const std::string& explanation, const std::string& okTitle,
                      const std::function<void()>& go) {
    GetSessionInterface().ShowConfirmAlertOnWindow(
        nullptr, message, explanation, okTitle,
        Localize("Cancel", "Unsigned droplet confirmation: Cancel button"), boost::none, go, [] {});
}

void ConfirmUpload(const std::string& path, const DropletDestination& destination,
                   const RemoteItemSpecPtr& item, const std::vector<Utilities::FileRef>& refs) {
    // The callback holds copies of its values, because the references given to this function need
    // not outlive the call that put the question.
    AskAboutUnsigned(
        Format2("Do you want to upload to the folder \"%1%\" on the server \"%2%\"?",
                "Unsigned droplet confirmation: message; %1% = the folder, %2% = the server",
                ShownFolder(item), item->GetHost()),
        Format2(
            "The droplet \"%1%\" was not saved by Quarn for you, or it was changed since. Its files would "
            "go to %2%.",
            "Unsigned droplet confirmation: explanation; %1% = the droplet's file, %2% = the URL", path,
            item->GetDisplayURL()),
        Localize("Upload", "Unsigned droplet confirmation: OK button"), [path, destination, item, refs] {
            // open_droplet reports noErr once the question is put, so a refusal of the later
            // upload has no caller to go to and is shown here.
            if (const OSStatus status = Upload(path, destination, item, refs))
                error_alert(status, nullptr);
        });
}

OSStatus OpenFolder(const std::string& path, const RemoteItemSpecPtr& item) {
    tprintf("Opening droplet %s\n", path.c_str());
    CodedFFnameList names = FolderList(item);
    // Unlike an upload, this command carries no file handle and is not queued.
    return RunInDropletsWindow(CommandRequest(CMD_OPEN_FOLDER).WithNames(&names).WithFlags(kBringToFrontFlag),
                               item);
}

void ConfirmOpen(const std::string& path, const RemoteItemSpecPtr& item) {
    AskAboutUnsigned(
        Format2("Do you want to open the folder \"%1%\" on the server \"%2%\"?",
                "Unsigned droplet opened: message; %1% = the folder, %2% = the server", ShownFolder(item),
                item->GetHost()),
        Format2("The droplet \"%1%\" was not saved by Quarn for you, or it was changed since. Opening it "
                "would connect to %2%.",
                "Unsigned droplet opened: explanation; %1% = the droplet's file, %2% = the URL", path,
                item->GetDisplayURL()),
        Localize("Connect", "Unsigned droplet opened: OK button"), [path, item] {
            // As with a confirmed upload, the status comes too late for open_droplet to return it.
            if (const OSStatus status = OpenFolder(path, item))
                error_alert(status, nullptr);
        });
}

} // namespace

// One field per line, each ended by a line feed: format 1 with quitting set gives the URL, "1" and
// "1" on three lines. read_droplet refuses a URL with a line break, so one field cannot pose as
// the next. Changing this layout makes existing droplets count as unsigned.
std::string droplet_destination_text(const DropletDestination& destination) {
    return destination.url + "\n" + std::to_string(destination.format) + "\n" +
           (destination.quit ? "1" : "0") + "\n";
}

std::string droplet_entry_text(const std::string& name, const DropletDestination& destination) {
    // Parsing first means that a URL which could not be opened later is refused now, before
    // anything is signed or written.
    const RemoteItemSpecPtr item = DestinationItem(destination.url);
    if (!item)
        ThrowOSError(OSError(paramErr));
    DropletDestination stored = destination;
    // The URL must get its final, passwordless form before the signing below. The signature is
    // checked against the URL as the file holds it, so signing the caller's spelling would fail
    // whenever the two differ.
    stored.url = item->WithoutPassword()->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                                                 RemoteItemSpec::kNoBrackets);
    // In a desktop entry %k stands for the entry file's own location and %F for the list of
    // dropped files, so the program learns which droplet was used and what was dropped on it.
    const std::string exec = Platform::DesktopExecArgument(Platform::Bundle::ProcessExecutablePath()) + " " +
                             kDropletArgument + " %k %F";
    return Platform::DesktopEntryText({{"Type", "Application"},
                                       {"Name", name},
                                       {"Exec", exec},
                                       {"Icon", kDropletIconName},
                                       {kDestinationKey, stored.url},
                                       {kFormatKey, std::to_string(stored.format)},
                                       {kQuitKey, stored.quit ? "1" : "0"},
                                       {kSignatureKey, sign_with_users_key(SignedBytes(stored))}});
}

// Returns paramErr for text that is no droplet, with the result reset to its defaults. A bad
// signature is no error here: it gives noErr with signedByUser false, and the caller has to look
// at that flag before acting.
OSStatus read_droplet(const std::string& text, Droplet* droplet) {
    *droplet = Droplet();
    std::map<std::string, std::string> keys;
    std::string problem;
    // Text beyond the limit is cut off before parsing, whatever the caller passes in.
    if (!Platform::ReadDesktopEntryText(text.substr(0, kDropletLimit), &keys, &problem)) {
        std::fprintf(stderr, "Not a droplet: %s\n", problem.c_str());
        return paramErr;
    }
    // Looking up a missing key yields an empty string, so a missing and an empty destination are
    // refused alike.
    const std::string url = keys[kDestinationKey];
    if (url.empty() || url.find_first_of("\r\n") != std::string::npos)
        return paramErr;
    droplet->name = keys["Name"];
    droplet->destination.url = url;
    // A missing, malformed or invalid format is no failure: the default of DropletDestination
    // stays in place.
    if (const boost::optional<unsigned long> format = Decimal(keys[kFormatKey]))
        if (IsValidFormatCode(int(*format)))
            droplet->destination.format = int(*format);
    if (const boost::optional<unsigned long> quit = Decimal(keys[kQuitKey]))
        droplet->destination.quit = *quit != 0;
    // Must come after the fields are filled in. The check covers the values that will be used,
    // with defaults where a key was unusable, not the raw text of the file.
    droplet->signedByUser = is_users_signature(SignedBytes(droplet->destination), keys[kSignatureKey]);
    return noErr;
}

std::string create_droplet(const std::string& name, bool replace, const std::string& url, int format,
                           bool quit, const std::string& folderPath) {
    // A name that already has the extension is kept, so it is not added twice; the entry's Name is
    // the same name without it.
    const std::string fileName =
        GetExtension(name) == kDropletExtension ? name : AddExtension(name, kDropletExtension);
    const Utilities::FileRef folder(folderPath, true);
    DropletDestination destination;
    destination.url = url;
    destination.format = format;
    destination.quit = quit;
    // The text is made before the folder is touched. When the URL is refused or the keyring does
    // not give a key, this throws while a droplet of the same name is still in its place.
    const std::string text = droplet_entry_text(RemoveExtension(fileName), destination);
    std::string chosen = fileName;
    if (const boost::optional<Utilities::FileRef> taken = folder.FindChild(fileName)) {
        if (replace) {
            if (const OSStatus status = FSPathMoveObjectToTrashSync(taken->GetPath().c_str(), nullptr,
                                                                    kFSFileOperationDefaultOptions))
                ThrowOSError(OSError(status));
        } else {
            // Just the file gets the unique name; the Name inside the entry stays the one that was
            // asked for.
            chosen = folder.UniqueChildName(fileName);
        }
    }
    const std::string path = folder.GetPath() + "/" + chosen;
    std::string problem;
    if (!Platform::WriteDesktopEntry(path, text, &problem)) {
        // errno is saved at once, since the fprintf that follows may change it. When it is 0,
        // ioErr stands in, so that a failed save cannot be thrown as success.
        const int error = errno;
        std::fprintf(stderr, "Cannot save the droplet: %s\n", problem.c_str());
        ThrowOSError(OSError(error ? FSStatusFromErrno(error) : OSErr(ioErr)));
    }
    return path;
}

// Returns 0 also when a question was merely put, so 0 does not mean that something was uploaded or
// opened. Exceptions from the steps inside are turned into a status, so callers need no handler of
// their own.
OSStatus open_droplet(const std::string& path, const std::vector<std::string>& items) {
    try {
        std::string text;
        {
            // The inner block closes the fork before a command or a question starts.
            Utilities::OpenFork fork(Utilities::FileRef(path, true), fsRdPerm, false);
            text.resize(size_t(std::min<SInt64>(fork.GetSize(), SInt64(kDropletLimit))));
            if (!text.empty())
                fork.Read(&text[0], ByteCount(text.size()));
        }
        Droplet droplet;
        if (const OSStatus status = read_droplet(text, &droplet))
            return status;
        const RemoteItemSpecPtr item = DestinationItem(droplet.destination.url);
        if (!item)
            return paramErr;
        // No items means that the droplet itself was opened, so its folder is shown instead.
        if (items.empty()) {
            if (droplet.signedByUser)
                return OpenFolder(path, item);
            ConfirmOpen(path, item);
            return noErr;
        }
        std::vector<Utilities::FileRef> refs;
        for (const std::string& dropped : items)
            try {
                // An item that cannot be resolved, such as one deleted since the drop, is logged
                // and left out while the others go on.
                refs.push_back(Utilities::FileRef(dropped, true));
            } catch (...) {
                LogCurrentException();
            }
        refs = TopLevelFileRefs(refs);
        // Items were dropped but none is left: this is an error, and must not be taken for the
        // case without items above, which would open the folder.
        if (refs.empty())
            return fnfErr;
        if (droplet.signedByUser)
            return Upload(path, droplet.destination, item, refs);
        ConfirmUpload(path, droplet.destination, item, refs);
        return noErr;
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

// Expects the droplet's path as the direct object and the dropped items as an optional list. A
// failure to read either is returned without an alert; one from open_droplet is shown here as well
// as returned.
OSErr handle_droplet_event(const AppleEvent* event, AppleEvent*, long) {
    AEDesc direct{typeNull, nullptr};
    if (const OSErr status = AEGetKeyDesc(event, keyDirectObject, typeWildCard, &direct))
        return status;
    std::string path;
    OSErr status = ae_desc_to_string(&direct, &path);
    ae_dispose_desc(&direct);
    if (status)
        return status;
    std::vector<std::string> items;
    AEDesc list{typeNull, nullptr};
    // An event without the list leaves items empty, which open_droplet takes as a request to open
    // the folder.
    if (AEGetKeyDesc(event, keyDropletItems, typeAEList, &list) == noErr) {
        long count = 0;
        status = AECountItems(&list, &count);
        // Apple event lists count from 1, hence the start and the inclusive end. The first item
        // that cannot be read stops the loop, and the event is then refused as a whole rather than
        // uploaded in part.
        for (long index = 1; !status && index <= count; ++index) {
            AEDesc one{typeNull, nullptr};
            std::string item;
            status = AEGetNthDesc(&list, index, typeWildCard, nullptr, &one);
            if (!status)
                status = ae_desc_to_string(&one, &item);
            if (!status)
                items.push_back(item);
            // Runs after a failed step too; the descriptor starts out as a null one, so there is a
            // defined value to dispose of even when AEGetNthDesc gave nothing.
            ae_dispose_desc(&one);
        }
        ae_dispose_desc(&list);
        if (status)
            return status;
    }
    const OSStatus opened = open_droplet(path, items);
    if (opened)
        error_alert(int(opened), nullptr);
    return OSErr(opened);
}
