#include "Application/Engine/TransferWindowDrops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <boost/make_shared.hpp>

#include "Application/Coders/Uploader.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ItemCommands.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Handle.h"
#include "Utilities/IProtocol.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/TransferNames.h"
#include "Utilities/utility.h"

namespace {

DropCommandRoutine& CommandRoutine() {
    static DropCommandRoutine routine;
    return routine;
}

OSStatus RunCommand(const CommandRequest& request, const char* url, TransferWindow** outWindow) {
    if (const DropCommandRoutine& routine = CommandRoutine())
        return routine(request, url, outWindow);
    return do_window_command(request, url, outWindow);
}

// Confirmation lists name at most this many items, then how many more there are.
constexpr size_t kListedItems = 10;

std::string ItemList(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < kListedItems; ++i)
        text += (i ? "\n" : "") + names[i];
    if (names.size() > kListedItems)
        text += "\n" + Format1("and %1% more", "Drop confirmation: items not listed; %1% = count",
                               std::to_string(names.size() - kListedItems));
    return text;
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string DisplayURL(const RemoteItemSpec& spec) {
    return spec.GetDisplayURL();
}

// Runs then once the user has confirmed on the window's sheet; nothing when the window has gone.
void AskThen(TransferWindow* w, const std::string& message, const std::string& explanation,
             const std::function<void(TransferWindow*)>& then) {
    const UInt32 serial = w->serial;
    ShowTransferWindowAlert(
        w, message, explanation,
        [serial, then] {
            if (TransferWindow* window = TransferWindowFromSerial(serial))
                then(window);
        },
        nullptr);
}

bool WindowAcceptsDrops(TransferWindow* w) {
    if (!w || !w->location.file_list)
        return false;
    if (w->quarn_state == IDLE_DISC || w->quarn_state == IDLE)
        return true;
    return PowerUserAsync.Get() && w->quarn_state != NOT_CONNECTED;
}

RemoteItemSpecPtr LocationOf(const ShortcutPtr& shortcut) {
    return shortcut ? shortcut->AccessSpec()->GetLocation() : RemoteItemSpecPtr();
}

// The destination folder of a drop (empty, "..", or an entry's name); empty when there is none.
ItemAccessSpecPtr DestinationFolder(TransferWindow* w, const std::string& destination,
                                    RemoteItemSpec::EIncludePassword includePassword, bool* intoSubfolder) {
    *intoSubfolder = false;
    if (destination.empty())
        return Deprecated::ItemAccessSpecForTransferWindowLocation(w, includePassword, true);
    if (destination == "..") {
        const ItemAccessSpecPtr listed =
            Deprecated::ItemAccessSpecForTransferWindowLocation(w, includePassword, true);
        const RemoteItemSpecPtr parent = listed->GetLocation()->GetParent();
        if (!parent)
            return ItemAccessSpecPtr();
        return boost::make_shared<ItemAccessSpec>(parent, listed->GetOptions());
    }
    *intoSubfolder = true;
    ItemAccessSpecPtr item = Deprecated::ItemAccessSpecForTransferWindowItem(w, destination, true, true);
    if (item && includePassword == RemoteItemSpec::kOmitPassword)
        item = boost::make_shared<ItemAccessSpec>(item->GetLocation()->WithoutPassword(), item->GetOptions());
    return item;
}

std::string FolderURL(const ItemAccessSpecPtr& folder, RemoteItemSpec::EIncludePassword includePassword) {
    return folder->GetLocation()->GetURL(Utilities::encodingUTF8, includePassword,
                                         RemoteItemSpec::kNoBrackets);
}

// Every readable remote item as a URL-form entry (whole URL, password included when the item has
// one); unreadable ones are logged and left out.
void AppendURLEntries(const std::vector<ShortcutPtr>& items, CodedFFnameList& list) {
    for (const ShortcutPtr& item : items) {
        try {
            const RemoteItemSpecPtr location = LocationOf(item);
            if (!location)
                ThrowOSError(OSError(paramErr));
            list.Append(Deprecated::CodedFFnameForRemoteItemSpec(location, true));
        } catch (...) {
            LogCurrentException();
        }
    }
}

// An item of a paste or drop whose remote name the listed folder already holds.
struct ItemThere {
    size_t index = 0; // into the references
    std::string remoteName;
    bool file = false;
    bool raw = false; // a file that goes up as raw binary, so that its upload can resume
};

// The items whose remote names, as a put with the window's formats gives them, the window's
// listing holds.
std::vector<ItemThere> ItemsAlreadyListed(TransferWindow* w, const std::vector<Utilities::FileRef>& refs) {
    std::vector<ItemThere> there;
    if (!w->location.file_list)
        return there;
    const UploadArgs args = decode_upload_args(w, 0);
    const ServerType serverType = GetServerType(w);
    for (size_t i = 0; i < refs.size(); ++i) {
        try {
            ItemThere item;
            item.index = i;
            item.file = refs[i].IsFile();
            if (item.file) {
                short format = 0;
                char binary = 0, macbinary = 0;
                // A name the put refuses is reported by the put.
                if (UploadFileNameAndFormat(*refs[i].Get(), refs[i].GetName(), args.text_format,
                                            args.binary_format, short(serverType), &format, &binary,
                                            &macbinary, &item.remoteName))
                    continue;
                item.raw = format == BINARY_FORMAT;
            } else {
                item.remoteName = make_remote_name(refs[i].GetName(), serverType);
            }
            if (!item.remoteName.empty() && w->location.file_list->Find(item.remoteName.c_str(), true) > 0)
                there.push_back(item);
        } catch (...) {
            LogCurrentException();
        }
    }
    return there;
}

// The put of the items with the upload options; OSError with the command's status.
void PutItems(TransferWindow* w, const std::string& destinationURL,
              const std::vector<Utilities::FileRef>& refs, const UploadArgs& args) {
    std::vector<FSRef> raw = FSRefsInUploadOrder(refs);
    Utilities::Handle files(raw.data(), Size(raw.size() * sizeof(FSRef)));
    if (const OSStatus status =
            RunCommand(CommandRequest(CMD_PUT, w).WithFiles(files.Get()).WithFlags(encode_upload_args(args)),
                       destinationURL.c_str(), nullptr))
        ThrowOSError(OSError(status));
}

// The put of one file under the remote name; OSError with the command's status.
void PutFileAs(TransferWindow* w, const std::string& destinationURL, const Utilities::FileRef& ref,
               const std::string& name, const UploadArgs& args = UploadArgs()) {
    Utilities::Handle file(ref.Get(), Size(sizeof(FSRef)));
    CodedFFname entry;
    copy_cstring(entry.name, name.c_str(), sizeof entry.name);
    entry.code = kCodedFile;
    CodedFFnameList names;
    names.Append(entry);
    if (const OSStatus status = RunCommand(CommandRequest(CMD_PUT_ONE, w)
                                               .WithNames(&names)
                                               .WithFiles(file.Get())
                                               .WithFlags(encode_upload_args(args)),
                                           destinationURL.c_str(), nullptr))
        ThrowOSError(OSError(status));
}

// The upload as the user answered the question of the names already there: the other items go up
// as they are; those there are replaced, resumed, or sent under names of their own (the server's
// choice where it makes unique names, else the first free "name N.ext" of the listing).
void UploadAsChosen(TransferWindow* w, const std::string& url, bool intoSubfolder,
                    const std::vector<Utilities::FileRef>& refs, const std::vector<ItemThere>& there,
                    ExistingNamesChoice choice) {
    if (choice == ExistingNamesChoice::Replace) {
        UploadLocalItemsToTransferWindow(w, url, intoSubfolder, refs, false);
        return;
    }
    std::vector<bool> isThere(refs.size(), false);
    std::vector<Utilities::FileRef> existing;
    for (const ItemThere& item : there) {
        isThere[item.index] = true;
        existing.push_back(refs[item.index]);
    }
    std::vector<Utilities::FileRef> fresh;
    std::set<std::string> taken;
    for (size_t i = 0; i < refs.size(); ++i) {
        taken.insert(make_remote_name(refs[i].GetName(), GetServerType(w)));
        if (!isThere[i])
            fresh.push_back(refs[i]);
    }
    if (!fresh.empty())
        UploadLocalItemsToTransferWindow(w, url, intoSubfolder, fresh, false);
    UploadArgs args;
    args.up_after = intoSubfolder;
    if (choice == ExistingNamesChoice::Resume) {
        args.resume = true;
        PutItems(w, url, existing, args);
    } else if (WindowUsesUniqueUploadNames(w)) {
        args.use_stou = true;
        PutItems(w, url, existing, args);
    } else {
        for (const ItemThere& item : there)
            PutFileAs(w, url, refs[item.index], free_listed_name(w, item.remoteName, taken));
    }
}

// The question of the names already there, for the confirmation's message and item list.
ExistingNamesQuestion QuestionOfItemsThere(TransferWindow* w, const std::string& message,
                                           const std::string& items, const std::vector<ItemThere>& there) {
    ExistingNamesQuestion question;
    question.message = message;
    const bool unique = WindowUsesUniqueUploadNames(w);
    std::vector<std::string> names;
    for (const ItemThere& item : there) {
        names.push_back(item.remoteName);
        question.keepBoth = question.keepBoth && (item.file || unique);
        question.resume = question.resume && item.raw;
    }
    std::string said;
    if (there.size() == 1) {
        said = Format1("An item named \"%1%\" is already there.",
                       "Drop or paste question: one name already there; %1% = name", names[0]);
        if (question.keepBoth && !unique) {
            std::set<std::string> taken;
            said += " " + Format1("Keep both puts the new one up as \"%1%\".",
                                  "Drop or paste question: the name Keep both gives; %1% = name",
                                  free_listed_name(w, names[0], taken));
        }
    } else {
        said = Localize("Items of these names are already there:",
                        "Drop or paste question: several names already there") +
               "\n" + ItemList(names);
    }
    question.explanation = items + "\n\n" + said;
    return question;
}

// The confirmation's message for the items going into the folder.
std::string UploadMessage(const std::vector<Utilities::FileRef>& refs, const std::string& shown) {
    return refs.size() == 1
               ? Format1("Upload this item to %1%?", "Drop or paste confirmation; %1% = folder URL", shown)
               : Format2("Upload these %1% items to %2%?",
                         "Drop or paste confirmation; %1% = count, %2% = folder URL",
                         std::to_string(refs.size()), shown);
}

// Runs the upload of an answer on the window, when it is still there; a failure to start it is
// told on the window.
void UploadOnWindow(UInt32 serial, const std::function<void(TransferWindow*)>& run) {
    TransferWindow* window = TransferWindowFromSerial(serial);
    if (!window)
        return;
    try {
        run(window);
    } catch (...) {
        const int status = ErrorCodeFromCurrentException();
        RunCommandWithPolling(window, SInt16(status), nullptr);
    }
}

bool UploadConfirmed(TransferWindow* w, const std::vector<Utilities::FileRef>& refs,
                     const std::string& destination, bool intoSubfolder, bool fromThisProgram) {
    bool ignored = false;
    const ItemAccessSpecPtr folder =
        DestinationFolder(w, destination, RemoteItemSpec::kOmitPassword, &ignored);
    if (!folder)
        return false;
    const std::string url = FolderURL(folder, RemoteItemSpec::kOmitPassword);
    // Only the listed folder's names are known here: a drop on a folder row goes into a folder the
    // window has not listed.
    const std::vector<ItemThere> there =
        destination.empty() ? ItemsAlreadyListed(w, refs) : std::vector<ItemThere>();
    if (fromThisProgram && there.empty()) {
        UploadLocalItemsToTransferWindow(w, url, intoSubfolder, refs, false);
        return true;
    }
    std::vector<std::string> paths;
    for (const Utilities::FileRef& ref : refs)
        paths.push_back(ref.GetPath());
    const std::string message = UploadMessage(refs, DisplayURL(*folder->GetLocation()));
    const UInt32 serial = w->serial;
    const auto upload = [serial](const std::function<void(TransferWindow*)>& run) {
        UploadOnWindow(serial, run);
    };
    if (there.empty()) {
        // The person is told before anything there can be replaced.
        const std::string explanation =
            destination.empty() ? ItemList(paths)
                                : ItemList(paths) + "\n\n" +
                                      Localize("Items of the same names in that folder are replaced.",
                                               "Drop confirmation: into a folder the window has not listed");
        AskThen(w, message, explanation, [upload, url, intoSubfolder, refs](TransferWindow*) {
            upload([&](TransferWindow* window) {
                UploadLocalItemsToTransferWindow(window, url, intoSubfolder, refs, false);
            });
        });
        return true;
    }
    GetSessionInterface().AskAboutExistingNames(
        w, QuestionOfItemsThere(w, message, ItemList(paths), there),
        [upload, url, intoSubfolder, refs, there](ExistingNamesChoice choice) {
            upload([&](TransferWindow* window) {
                UploadAsChosen(window, url, intoSubfolder, refs, there, choice);
            });
        },
        nullptr);
    return true;
}

void RunRemoteConfirmed(TransferWindow* w, const std::vector<ShortcutPtr>& items, bool fromThisProgram,
                        const std::function<void(TransferWindow*)>& run) {
    if (fromThisProgram) {
        run(w);
        return;
    }
    std::vector<std::string> urls;
    std::string source;
    for (const ShortcutPtr& item : items)
        if (const RemoteItemSpecPtr location = LocationOf(item)) {
            urls.push_back(DisplayURL(*location));
            if (source.empty()) {
                const RemoteItemSpecPtr server = location->GetServerSpec();
                source = DisplayURL(server ? *server : *location);
            }
        }
    const std::string message =
        urls.size() == 1
            ? Format1("Transfer this item from %1%?", "Drop or paste confirmation; %1% = server URL", source)
            : Format2("Transfer these %1% items from %2%?",
                      "Drop or paste confirmation; %1% = count, %2% = server URL",
                      std::to_string(urls.size()), source);
    AskThen(w, message, ItemList(urls), run);
}

} // namespace

void AskAgainWithoutResume(TransferWindow* w, const RefusedResume& refused) {
    if (!w || !w->location.file_list)
        return;
    try {
        bool ignored = false;
        const ItemAccessSpecPtr folder = DestinationFolder(w, "", RemoteItemSpec::kOmitPassword, &ignored);
        if (!folder)
            return;
        const std::string url = FolderURL(folder, RemoteItemSpec::kOmitPassword);
        const std::vector<Utilities::FileRef> refs = {Utilities::FileRef(refused.file, false)};
        // The file alone, and not as one that may resume.
        ItemThere item;
        item.remoteName = refused.remote_name;
        item.file = true;
        const ExistingNamesQuestion question =
            QuestionOfItemsThere(w, UploadMessage(refs, DisplayURL(*folder->GetLocation())),
                                 ItemList({refs[0].GetPath()}), {item});
        // The formats the refused upload had, without its other options.
        const UploadArgs had = decode_upload_args(w, refused.flags);
        UploadArgs args;
        args.text_format = had.text_format;
        args.binary_format = had.binary_format;
        const UInt32 serial = w->serial;
        GetSessionInterface().AskAboutExistingNames(
            w, question,
            [serial, url, refs, item, args](ExistingNamesChoice choice) {
                UploadOnWindow(serial, [&](TransferWindow* window) {
                    if (choice == ExistingNamesChoice::Replace) {
                        PutFileAs(window, url, refs[0], item.remoteName, args);
                    } else if (WindowUsesUniqueUploadNames(window)) {
                        UploadArgs unique = args;
                        unique.use_stou = true;
                        PutItems(window, url, refs, unique);
                    } else {
                        std::set<std::string> taken;
                        PutFileAs(window, url, refs[0], free_listed_name(window, item.remoteName, taken),
                                  args);
                    }
                });
            },
            nullptr);
    } catch (...) {
        LogCurrentException();
    }
}

void SetDropCommandRoutine(DropCommandRoutine routine) {
    CommandRoutine() = std::move(routine);
}

std::vector<ShortcutPtr> ShortcutsForCopy(TransferWindow* w, const std::set<int>& items, bool wholeFolder) {
    std::vector<ShortcutPtr> shortcuts;
    if (!w || w->quarn_state == NOT_CONNECTED)
        return shortcuts;
    try {
        std::vector<ItemAccessSpecPtr> specs;
        if (wholeFolder || items.empty()) {
            if (const ItemAccessSpecPtr folder =
                    Deprecated::OptionalItemAccessSpecForTransferWindowLocation(w, true))
                specs.push_back(folder);
        } else
            specs = Deprecated::ItemAccessSpecsForSelectedTransferWindowItems(w, items, true);
        for (const ItemAccessSpecPtr& spec : specs)
            shortcuts.push_back(boost::make_shared<Shortcut>(spec, NewShortcutID()));
    } catch (...) {
        LogCurrentException();
        shortcuts.clear();
    }
    return shortcuts;
}

ShortcutPtr ShortcutForWindowItem(TransferWindow* w, int index) {
    try {
        const std::vector<ItemAccessSpecPtr> specs =
            Deprecated::ItemAccessSpecsForSelectedTransferWindowItems(w, {index}, true);
        if (!specs.empty())
            return boost::make_shared<Shortcut>(specs.front(), NewShortcutID());
    } catch (...) {
        LogCurrentException();
    }
    return ShortcutPtr();
}

bool ItemIsOnWindowServer(TransferWindow* w, const RemoteItemSpec& item) {
    return &item.GetProtocol() == &IProtocol::ForLegacyAuthMethod(w->connection.auth_code) &&
           compare_nocase(item.GetHost().c_str(), w->connection.hostname) == 0 &&
           item.GetPort() == UInt16(w->connection.port) &&
           compare_nocase(item.GetUser().c_str(), w->connection.user) == 0;
}

DropOperation ValidateDropOnTransferWindow(TransferWindow* w, const DropContents& contents) {
    if (!WindowAcceptsDrops(w))
        return DropOperation::None;
    if (!contents.fileURLs.empty())
        return DropOperation::Copy;
    if (contents.remoteItems.empty())
        return DropOperation::None;
    size_t sameServer = 0;
    for (const ShortcutPtr& item : contents.remoteItems)
        try {
            const RemoteItemSpecPtr location = LocationOf(item);
            if (location && w->location.home_dir[0] && ItemIsOnWindowServer(w, *location))
                ++sameServer;
        } catch (...) {
            LogCurrentException();
        }
    // Moves on VMS servers name folders through their directory files, which these pairs do not
    // know: such items are copied instead.
    const bool movable = GetServerType(w) != ServerType::VMS;
    if (movable && contents.moveAllowed && sameServer == contents.remoteItems.size())
        return DropOperation::Move;
    return DropOperation::Copy;
}

std::string DropDestinationName(TransferWindow* w, int index) {
    CodedFFname entry;
    if (index < 0 || !w || !w->location.file_list || !w->location.file_list->Get(index + 1, &entry))
        return std::string();
    if (entry.code == kCodedFolder || entry.code == kCodedAlias)
        return entry.name;
    return std::string();
}

std::vector<Utilities::FileRef> FileRefsForURLs(const std::vector<std::string>& urls) {
    std::vector<Utilities::FileRef> refs;
    for (const std::string& url : urls)
        try {
            refs.push_back(Utilities::FileRef::FromURLString(url, true));
        } catch (...) {
            LogCurrentException();
        }
    return refs;
}

std::vector<Utilities::FileRef> TopLevelFileRefs(const std::vector<Utilities::FileRef>& refs) {
    std::vector<Utilities::FileRef> top;
    for (const Utilities::FileRef& ref : refs) {
        bool inside = false;
        for (const Utilities::FileRef& other : refs)
            if (&other != &ref && !other.IsFile() && ref.IsInside(other) &&
                !(other.GetNodeID() == ref.GetNodeID() && other.GetVolume() == ref.GetVolume()))
                inside = true;
        if (!inside)
            top.push_back(ref);
    }
    return top;
}

std::vector<FSRef> FSRefsInUploadOrder(const std::vector<Utilities::FileRef>& refs) {
    std::vector<FSRef> raw;
    for (const Utilities::FileRef& ref : refs)
        raw.push_back(*ref.Get());
    if (!raw.empty())
        std::qsort(raw.data(), raw.size(), sizeof(FSRef), compare_fsrefs_by_name);
    return raw;
}

void UploadLocalItemsToTransferWindow(TransferWindow* w, const std::string& destinationURL,
                                      bool intoSubfolder, const std::vector<Utilities::FileRef>& refs,
                                      bool temporaryItems) {
    UploadArgs args;
    args.delete_local = temporaryItems;
    args.up_after = intoSubfolder;
    PutItems(w, destinationURL, refs, args);
}

bool CopyRemoteItemsToTransferWindow(TransferWindow* w, CodedFFnameList& items,
                                     const std::string& destination) {
    try {
        CodedFFname first;
        if (!items.Get(1, &first))
            return false;
        std::string destinationURL;
        if (!destination.empty()) {
            bool ignored = false;
            const ItemAccessSpecPtr folder =
                DestinationFolder(w, destination, RemoteItemSpec::kIncludePassword, &ignored);
            if (!folder)
                return false;
            destinationURL = FolderURL(folder, RemoteItemSpec::kIncludePassword);
        }
        CodedFFnameList none;
        TransferWindow* writing = nullptr;
        if (const OSStatus status =
                RunCommand(CommandRequest(CMD_XFER_DESTINATION, w)
                               .WithNames(&none)
                               .WithFlags(encode_download_args(false, false, false, false, false)),
                           destinationURL.empty() ? nullptr : destinationURL.c_str(), &writing))
            ThrowOSError(OSError(status));

        // The reading side lists the folder of the first item; the first entry names it within.
        const RemoteItemSpec item(first.name, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                  SecurityOptionsOptionalPtr(), {});
        const RemoteItemSpecPtr parent = item.GetParent();
        const std::string sourceURL =
            parent ? parent->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                                    RemoteItemSpec::kNoBrackets)
                   : item.GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                                 RemoteItemSpec::kNoBrackets);
        items.Remove(1, nullptr);
        copy_cstring(first.name, item.GetName().c_str(), sizeof first.name);
        items.Insert(1, first);
        TransferWindow* reading = nullptr;
        if (const OSStatus status =
                RunCommand(CommandRequest(CMD_XFER_SOURCE).WithNames(&items).WithFlags(kDoNotShowFlag),
                           sourceURL.c_str(), &reading))
            ThrowOSError(OSError(status));
        if (writing) {
            BringTransferWindowToFront(writing->mAnnex);
            if (reading) {
                writing->partner.xfer_partner = reading;
                reading->partner.xfer_partner = writing;
            }
        }
        return true;
    } catch (...) {
        LogCurrentException();
        return false;
    }
}

void SameWindowMovePairs(TransferWindow*, const std::vector<ShortcutPtr>& items,
                         const std::string& destination, CodedFFnameList& pairs) {
    pairs.Clear();
    for (const ShortcutPtr& item : items) {
        const RemoteItemSpecPtr location = LocationOf(item);
        if (!location)
            continue;
        const std::string name = location->GetName();
        if (name == destination)
            continue;
        CodedFFname entry = Deprecated::CodedFFnameForRemoteItemSpec(location, false);
        copy_cstring(entry.name, name.c_str(), sizeof entry.name);
        pairs.Append(entry);
        copy_cstring(entry.name, (destination + "/" + name).c_str(), sizeof entry.name);
        pairs.Append(entry);
    }
}

void CrossWindowMovePairs(TransferWindow* w, const std::vector<ShortcutPtr>& items,
                          const std::string& destination, CodedFFnameList& pairs) {
    pairs.Clear();
    for (const ShortcutPtr& item : items) {
        const RemoteItemSpecPtr location = LocationOf(item);
        if (!location)
            continue;
        const std::string name = location->GetName();
        CodedFFname entry = Deprecated::CodedFFnameForRemoteItemSpec(location, false);
        const std::string path = WithoutTrailingSlash(ResolveRemotePath(w, location->GetPath(), true));
        copy_cstring(entry.name, path.c_str(), sizeof entry.name);
        pairs.Append(entry);
        const std::string target = destination.empty() ? name : destination + "/" + name;
        copy_cstring(entry.name, target.c_str(), sizeof entry.name);
        pairs.Append(entry);
    }
}

bool PerformDropOnTransferWindow(TransferWindow* w, const DropContents& contents, DropOperation operation,
                                 const std::string& destination) {
    if (operation == DropOperation::None || !WindowAcceptsDrops(w))
        return false;
    try {
        if (destination == "..") {
            bool ignored = false;
            if (!DestinationFolder(w, destination, RemoteItemSpec::kOmitPassword, &ignored))
                return false; // the window lists the server's root
        }
        if (!contents.fileURLs.empty()) {
            const std::vector<Utilities::FileRef> refs = TopLevelFileRefs(FileRefsForURLs(contents.fileURLs));
            if (refs.empty())
                ThrowOSError(OSError(-1857));
            return UploadConfirmed(w, refs, destination, !destination.empty() && destination != "..",
                                   contents.fromThisProgram);
        }
        if (contents.remoteItems.empty())
            return false;
        if (operation == DropOperation::Move) {
            // Items of this window's own folder move within it; others come by their full paths.
            bool sameFolder = true;
            const ItemAccessSpecPtr listed =
                Deprecated::ItemAccessSpecForTransferWindowLocation(w, RemoteItemSpec::kOmitPassword, true);
            for (const ShortcutPtr& item : contents.remoteItems) {
                const RemoteItemSpecPtr location = LocationOf(item);
                const RemoteItemSpecPtr parent = location ? location->GetParent() : RemoteItemSpecPtr();
                if (!parent ||
                    WithoutTrailingSlash(ResolveRemotePath(w, parent->GetPath(), true)) !=
                        WithoutTrailingSlash(ResolveRemotePath(w, listed->GetLocation()->GetPath(), true)))
                    sameFolder = false;
            }
            if (sameFolder && destination.empty())
                return false; // dropped where they already are
            const std::vector<ShortcutPtr> items = contents.remoteItems;
            RunRemoteConfirmed(
                w, items, contents.fromThisProgram, [items, destination, sameFolder](TransferWindow* window) {
                    CodedFFnameList pairs;
                    if (sameFolder)
                        SameWindowMovePairs(window, items, destination, pairs);
                    else
                        CrossWindowMovePairs(window, items, destination, pairs);
                    if (pairs.Count() == 0)
                        return;
                    if (const OSStatus status =
                            RunCommand(CommandRequest(CMD_MOVE, window).WithNames(&pairs), nullptr, nullptr))
                        RunCommandWithPolling(window, SInt16(status), nullptr);
                });
            return true;
        }
        const std::vector<ShortcutPtr> items = contents.remoteItems;
        CodedFFnameList probe;
        AppendURLEntries(items, probe);
        if (probe.Count() == 0)
            return false;
        RunRemoteConfirmed(w, items, contents.fromThisProgram, [items, destination](TransferWindow* window) {
            CodedFFnameList list;
            AppendURLEntries(items, list);
            CopyRemoteItemsToTransferWindow(window, list, destination);
        });
        return true;
    } catch (...) {
        LogCurrentException();
        return false;
    }
}

bool PasteOnTransferWindow(TransferWindow* w, const DropContents& contents) {
    if (!w || !w->location.file_list)
        return false;
    try {
        if (!contents.fileURLs.empty()) {
            const std::vector<Utilities::FileRef> refs = FileRefsForURLs(contents.fileURLs);
            if (refs.empty())
                return false;
            return UploadConfirmed(w, refs, std::string(), false, false);
        }
        const std::vector<ShortcutPtr> items = contents.remoteItems;
        CodedFFnameList probe;
        AppendURLEntries(items, probe);
        if (probe.Count() == 0)
            return false;
        RunRemoteConfirmed(w, items, false, [items](TransferWindow* window) {
            CodedFFnameList list;
            AppendURLEntries(items, list);
            CopyRemoteItemsToTransferWindow(window, list, std::string());
        });
        return true;
    } catch (...) {
        LogCurrentException();
        return false;
    }
}

void DeleteDraggedItems(TransferWindow* w, const std::vector<CodedFFname>& entries) {
    if (!w || entries.empty())
        return;
    const UInt32 serial = w->serial;
    confirm_delete(w, short(std::min<size_t>(entries.size(), 32767)), entries.front().code,
                   entries.front().name, [serial, entries] {
                       TransferWindow* window = TransferWindowFromSerial(serial);
                       if (!window)
                           return;
                       CodedFFnameList names;
                       for (const CodedFFname& entry : entries)
                           names.Append(entry);
                       if (const OSStatus status = RunCommand(
                               CommandRequest(CMD_DELETE, window).WithNames(&names).WithFlags(kConfirmedFlag),
                               nullptr, nullptr))
                           RunCommandWithPolling(window, SInt16(status), nullptr);
                   });
}

OSStatus DownloadDraggedItems(TransferWindow* w, const std::vector<CodedFFname>& entries,
                              const Utilities::FileRef& folder) {
    if (!w || entries.empty())
        return paramErr;
    try {
        CodedFFnameList names;
        for (const CodedFFname& entry : entries)
            names.Append(entry);
        return RunCommand(CommandRequest(CMD_GET, w)
                              .WithNames(&names)
                              .WithDestination(*folder.Get())
                              .WithFlags(encode_download_args(false, false, false, false, false)),
                          nullptr, nullptr);
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}
