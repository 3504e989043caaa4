/*
 * Turns the text of a command file into a list of steps and carries them out. The data fork is
 * read into a handle, its keyword lines become a plan, and the plan is either run at once
 * (do_command_file) or first put into words and confirmed by the user (open_command_file).
 * Planning does no transfer: it parses URLs and, for a mirror line, resolves the local folder from
 * the file's resource fork. Whatever goes wrong while planning becomes a stop step at the plan's
 * end, so the steps before it can still be described and run. Running goes through the steps in
 * order and ends at the first failure.
 */
#include "Application/Documents/CommandFiles.h"

#include <cstring>
#include <exception>

#include <boost/make_shared.hpp>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Platform/AliasRecords.h"
#include "Platform/Forks.h"
#include "Platform/ManagerErrors.h"
#include "Platform/MemoryManager.h"
#include "Platform/ResourceFile.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/utility.h"

namespace {

constexpr ResType kMirrorSourceType = MakeFourCharCode("SORC");
constexpr ResID kMirrorSourceID = 128;
constexpr OSType kCommandFileType = MakeFourCharCode("AURL");

// The keywords in the order they are tried, with the step each line makes; "TXT " is "GET ".
const struct {
    const char* word;
    CommandFileStep::Kind kind;
} kKeywords[] = {{"GET ", CommandFileStep::kDownload},
                 {"TXT ", CommandFileStep::kDownload},
                 {"DIR ", CommandFileStep::kChangeFolder},
                 {"QRN ", CommandFileStep::kOpenOrGet},
                 {"MPT ", CommandFileStep::kMirrorUpload}};
// The length of each word in kKeywords, its space included. Both the comparison in KeywordOf and
// the cut in URLOfLine rely on it, so a keyword of another length needs both changed.
constexpr size_t kKeywordLength = 4;

// The keyword line's step kind; false for a line without a keyword.
bool KeywordOf(const std::string& line, CommandFileStep::Kind* kind) {
    for (const auto& keyword : kKeywords) {
        // The case and the space count: "get " is no keyword, and neither is a line of just "GET",
        // which is shorter than the word and so compares unequal.
        if (line.compare(0, kKeywordLength, keyword.word) == 0) {
            *kind = keyword.kind;
            return true;
        }
    }
    return false;
}

// The lines of the text. A line ends at its first CR or LF, a CR followed by an LF ending it
// together, or at the end of the text; a last line end ends no further line. Files come with any
// of the three line ends, and the CR that reading appends ends the last line of any of them.
std::vector<std::string> SplitLines(const std::string& text) {
    // An empty line is kept as an empty string, because the planner hands the line right after a
    // keyword line to ParseCurlAuthLine and must not get a later one instead.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // Only a CR with an LF behind it counts as one line end: "a\r\nb" gives "a" and "b", while
        // "a\n\rb" gives "a", an empty line and "b".
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

// The URL of a keyword line: its bytes after the keyword up to the line's end, or to a NUL
// before it, which ends the text of the line as it ends a C string.
std::string URLOfLine(const std::string& line) {
    const std::string url = line.substr(kKeywordLength);
    return url.substr(0, url.find('\0'));
}

// The preferred encoding is tried only when reading the URL as UTF-8 gives no spec. Null when both
// fail, upon which the planner skips the line.
RemoteItemSpecPtr ParseLineURL(const std::string& url) {
    if (RemoteItemSpecPtr spec = RemoteItemSpec::TryCreateFromURL(
            url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {}))
        return spec;
    return RemoteItemSpec::TryCreateFromURL(
        url, Utilities::TextEncodingList(Utilities::TextEncoding(PreferredEncoding.Get())),
        SecurityOptionsOptionalPtr(), {});
}

// The local folder of the file's resource 'SORC' 128, an alias record: 0, or the Resource
// Manager's status of opening the fork or finding the resource, or that of resolving the alias.
OSStatus ReadMirrorSource(const FSRef* file, FSRef* folder) {
    // Opening a resource file makes it the current one, so the file that was current is put back
    // on both ways out.
    const ResFileRefNum previous = CurResFile();
    const ResFileRefNum resources = FSOpenResFile(file, fsRdPerm);
    if (resources == kResFileNotOpened) {
        // The status is fetched before UseResFile, which sets ResError anew. Should it be zero,
        // resFNotFound stands in, as the caller takes 0 to mean that folder has been filled in.
        const OSErr status = Platform::ResError();
        UseResFile(previous);
        return status ? status : resFNotFound;
    }
    OSStatus status = noErr;
    // Get1Resource searches the current file alone, so a like-numbered resource of another open
    // file is not found. It can return null with ResError at noErr, hence the fallback to
    // resNotFound.
    if (Handle alias = Get1Resource(kMirrorSourceType, kMirrorSourceID))
        status = FSResolveAlias(alias, folder);
    else
        status = Platform::ResError() ? Platform::ResError() : resNotFound;
    // The alias handle belongs to the open resource file and goes with it, so the alias has to be
    // resolved before this.
    CloseResFile(resources);
    UseResFile(previous);
    return status;
}

// The planner adds such a step only as the last one. It carries no item, names or URLs, so code
// that goes through a plan must look at the kind before reading those.
CommandFileStep StopStep(OSStatus status) {
    CommandFileStep step;
    step.kind = CommandFileStep::kStop;
    step.status = status;
    return step;
}

// The download of the file's "GET " and "TXT " items: in the folder of the first, which is named
// by its own name; the others stay named by their whole URLs. current gives the session options.
CommandFileStep DownloadStep(CodedFFnameList names, const ItemAccessSpec& current,
                             const std::vector<std::string>& urls) {
    CodedFFname first;
    names.Remove(1, &first);
    const RemoteItemSpecPtr location(new RemoteItemSpec(
        first.name, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {}));
    copy_cstring(first.name, location->GetName().c_str(), sizeof first.name);
    names.Insert(1, first);

    CommandFileStep step;
    step.kind = CommandFileStep::kDownload;
    const RemoteItemSpecPtr parent = location->GetParent();
    // A location without a parent serves as the folder itself.
    step.item = boost::make_shared<ItemAccessSpec>(parent ? parent : location, current.GetOptions());
    step.names = names;
    step.urls = urls;
    return step;
}

} // namespace

// Appends to what the handle already holds, and adds a CR so that the last line cannot run into
// text appended later. With 10 bytes in the handle and a fork of 5, the handle grows to 16 and the
// CR lands at offset 15. After a failure the handle has its old length.
OSStatus read_command_file(const FSRef* file, Handle text) {
    HFSUniStr255 dataFork;
    FSGetDataForkName(&dataFork);
    FSIORefNum fork = 0;
    if (const OSErr status = FSOpenFork(file, dataFork.length, dataFork.unicode, fsRdPerm, &fork))
        return status;
    // Closes the fork on every return below, the early ones included.
    struct CloseFork {
        FSIORefNum fork;
        ~CloseFork() { FSCloseFork(fork); }
    } closeFork{fork};

    const Size old = GetHandleSize(text);
    SInt64 size = 0;
    if (const OSErr status = FSGetForkSize(fork, &size))
        return status;
    // Checked while the size is still 64 bits wide, before it is narrowed to a Size and memory is
    // asked for.
    if (size > kCommandFileMaxSize)
        return memFullErr;
    SetHandleSize(text, old + Size(size) + 1);
    if (const OSErr status = Platform::MemError())
        return status;
    // The read writes through a pointer into the block, so the block must not move until it is
    // done.
    HLock(text);
    ByteCount read = 0;
    if (const OSErr status = FSReadFork(fork, fsFromStart, 0, ByteCount(size), *text + old, &read)) {
        SetHandleSize(text, old);
        HUnlock(text);
        return status;
    }
    (*text)[old + Size(read)] = '\r';
    // Trims the handle to the bytes really read plus the CR, in case the read delivered fewer than
    // the fork's size.
    SetHandleSize(text, old + Size(read) + 1);
    HUnlock(text);
    return noErr;
}

// Runs the text without asking the user. The handle is lengthened by a NUL for the duration and
// gets its length back afterwards, whether or not a step failed; the planner works on a copy that
// leaves the NUL out.
OSStatus do_command_file(const FSRef* file, Handle text) {
    const Size length = GetHandleSize(text);
    SetHandleSize(text, length + 1);
    if (const OSErr status = Platform::MemError())
        return status;
    (*text)[length] = '\0';
    HLock(text);
    const OSStatus status =
        run_command_file_plan(plan_command_file(file, std::string(*text, size_t(length))));
    HUnlock(text);
    SetHandleSize(text, length);
    return status;
}

// Steps follow the order of their lines, except that all GET and TXT lines are gathered into a
// single download step at the end: GET, DIR, GET gives the DIR step and then one download of two
// items. Lines without a keyword, or with a URL that cannot be parsed, are passed over.
CommandFilePlan plan_command_file(const FSRef* file, const std::string& text) {
    CommandFilePlan plan;
    CodedFFnameList downloads;
    std::vector<std::string> downloadURLs;
    // The access spec of the last keyword line whose URL was understood.
    ItemAccessSpecConstPtr current;
    try {
        const std::vector<std::string> lines = SplitLines(text);
        for (size_t index = 0; index < lines.size(); ++index) {
            CommandFileStep::Kind kind;
            if (!KeywordOf(lines[index], &kind))
                continue;
            const RemoteItemSpecPtr location = ParseLineURL(URLOfLine(lines[index]));
            if (!location)
                continue;
            // The password is carried into the record, so that a login written in the URL survives
            // the conversion to an access spec.
            curl record = Deprecated::CurlForRemoteItemSpec(location, RemoteItemSpec::kIncludePassword);
            // The following line is offered as the login line whatever it holds, and the loop
            // still visits it afterwards as a line of its own.
            if (index + 1 < lines.size())
                ParseCurlAuthLine(lines[index + 1], record);
            current = Deprecated::ItemAccessSpecForCurl(record);

            CommandFileStep step;
            step.kind = kind;
            step.urls.push_back(current->GetLocation()->GetDisplayURL());
            switch (kind) {
            case CommandFileStep::kDownload: {
                CodedFFname entry = Deprecated::CodedFFnameForItemAccessSpec(*current, true);
                entry.code = kCodedFile;
                downloads.Append(entry);
                downloadURLs.push_back(step.urls.front());
                // Goes on with the next line, so this step itself never enters the plan; only its
                // name and URL were collected.
                continue;
            }
            case CommandFileStep::kChangeFolder: {
                CodedFFname entry = Deprecated::CodedFFnameForItemAccessSpec(*current, false);
                // The folder itself is the step's item, so the entry names nothing inside it.
                entry.name[0] = '\0';
                step.names.Append(entry);
                break;
            }
            case CommandFileStep::kOpenOrGet: {
                // The entry is made from the item before current moves up to the parent, since the
                // step consists of the folder and the name in it. An item without a parent stays
                // the step's item, with an empty name.
                CodedFFname entry = Deprecated::CodedFFnameForItemAccessSpec(*current, false);
                if (const RemoteItemSpecPtr parent = current->GetLocation()->GetParent())
                    current = boost::make_shared<ItemAccessSpec>(parent, current->GetOptions());
                else
                    entry.name[0] = '\0';
                step.names.Append(entry);
                break;
            }
            case CommandFileStep::kMirrorUpload:
                // The folder is resolved now rather than at the run, so the confirmation can show
                // it. On failure planning ends here, and downloads collected up to this line are
                // not added.
                if (const OSStatus status = ReadMirrorSource(file, &step.folder)) {
                    plan.push_back(StopStep(status));
                    return plan;
                }
                break;
            case CommandFileStep::kStop:
                break;
            }
            step.item = current;
            plan.push_back(step);
        }
        // current is set whenever something was collected, because each entry is made from it. The
        // download thus takes its session options from the last keyword line understood, which
        // need not be a GET line.
        if (downloads.Count() > 0)
            plan.push_back(DownloadStep(downloads, *current, downloadURLs));
    } catch (...) {
        // Steps already planned stay in front of the stop; collected downloads are left out.
        plan.push_back(StopStep(ErrorCodeFromCurrentException()));
    }
    return plan;
}

// Returns 0 once all steps were started, or the status of the first one that failed. Steps before
// it are not undone.
OSStatus run_command_file_plan(const CommandFilePlan& plan) {
    for (const CommandFileStep& step : plan) {
        // These defaults suit a download, which only adds its flag; the other commands replace the
        // command and keep the flags at 0.
        int command = CMD_GET;
        UInt64 flags = 0;
        switch (step.kind) {
        case CommandFileStep::kStop:
            return step.status;
        case CommandFileStep::kMirrorUpload:
            try {
                GetSessionInterface().ShowMirrorWindowForFolder(step.item, true, true, step.folder);
            } catch (...) {
                return ErrorCodeFromCurrentException();
            }
            // A mirror opens its own window and needs no do_command.
            continue;
        case CommandFileStep::kDownload:
            flags = kGetDownloadFlag;
            break;
        case CommandFileStep::kChangeFolder:
            command = CMD_OPEN_FOLDER;
            break;
        case CommandFileStep::kOpenOrGet:
            command = CMD_OPEN_OR_GET;
            break;
        }
        ItemAccessSpecConstOptionalPtr item = step.item;
        // do_command takes the names by a pointer it may write through, so it gets a copy and the
        // plan stays unchanged.
        CodedFFnameList names = step.names;
        TransferWindow* chosen = nullptr;
        if (const OSStatus status = do_command(
                CommandRequest(command).WithItem(item).WithNames(&names).WithFlags(flags), &chosen))
            return status;
    }
    return noErr;
}

// One line for each step in plan order, but one for each URL of a download. Kinds that read
// urls[0] rely on the planner having stored the line's URL there.
std::vector<std::string> describe_command_file_plan(const CommandFilePlan& plan) {
    std::vector<std::string> lines;
    for (const CommandFileStep& step : plan) {
        switch (step.kind) {
        case CommandFileStep::kDownload:
            for (const std::string& url : step.urls)
                lines.push_back(
                    Format1("Download %1%", "Command file confirmation: a file to download", url));
            break;
        case CommandFileStep::kChangeFolder:
            lines.push_back(
                Format1("List the folder %1%", "Command file confirmation: a folder to list", step.urls[0]));
            break;
        case CommandFileStep::kOpenOrGet:
            lines.push_back(Format1("Open the folder or download the file %1%",
                                    "Command file confirmation: an item to open or download", step.urls[0]));
            break;
        case CommandFileStep::kMirrorUpload: {
            std::string folder;
            // A folder whose path cannot be had is shown as "?", so that the rest of the plan can
            // still be described.
            try {
                folder = Utilities::FileRef(step.folder, false).GetPath();
            } catch (...) {
                folder = "?";
            }
            lines.push_back(Format2("Set up a mirror upload of the local folder \"%1%\" to %2%, deleting "
                                    "items there that the local folder lacks",
                                    "Command file confirmation: a mirror to set up; %1% = local folder, "
                                    "%2% = remote folder",
                                    folder, step.urls[0]));
            break;
        }
        case CommandFileStep::kStop: {
            char text[256];
            os_error_text(int(step.status), nullptr, text, sizeof text);
            lines.push_back(
                Format1("Then stop: %1%", "Command file confirmation: the error that stops the file", text));
            break;
        }
        }
    }
    return lines;
}

OSStatus open_command_file(const Utilities::FileRef& file) {
    Handle text = NewHandle(0);
    if (!text) {
        error_alert(memFullErr, nullptr);
        return memFullErr;
    }
    OSStatus status = read_command_file(file.Get(), text);
    std::string bytes;
    if (!status)
        bytes.assign(*text, size_t(GetHandleSize(text)));
    // The text has been copied by now, so the handle goes before any alert or planning, on success
    // and failure alike.
    DisposeHandle(text);
    if (status) {
        error_alert(status, nullptr);
        return status;
    }

    const auto plan = std::make_shared<const CommandFilePlan>(plan_command_file(file.Get(), bytes));
    // A file that starts nothing is not worth a question: its failure, if any, is all it does.
    if (plan->empty() || plan->front().kind == CommandFileStep::kStop) {
        // A stop step is last in its plan, so one in front means there is nothing else to run.
        status = plan->empty() ? noErr : plan->front().status;
        error_alert(status, nullptr);
        return status;
    }
    std::string explanation;
    for (const std::string& line : describe_command_file_plan(*plan))
        explanation += (explanation.empty() ? "" : "\n") + line;
    // The OK routine shares ownership of the plan, which therefore outlives this function if the
    // answer comes later. What runs is the very plan that was described; the file is not read
    // again.
    GetSessionInterface().ShowConfirmAlertOnWindow(
        nullptr,
        Format1("Run the commands of the command file \"%1%\"?",
                "Command file confirmation: message; %1% = the file's name", file.GetDisplayName()),
        explanation, Localize("Run", "Command file confirmation: OK button"),
        Localize("Cancel", "Command file confirmation: Cancel button"), boost::none,
        [plan] { error_alert(run_command_file_plan(*plan), nullptr); }, [] {});
    // Says only that the question was put: a failure of the run is reported by the OK routine's
    // own alert.
    return noErr;
}

bool is_command_file(const Utilities::FileRef& file) {
    try {
        // A file that has a type is judged by it alone, and its contents are looked at only when
        // the type is zero.
        if (const OSType type = file.GetType())
            return type == kCommandFileType;
        if (!file.IsFile())
            return false;
        // The first line that is not empty is enough; it lies in the file's first bytes.
        HFSUniStr255 dataFork;
        FSGetDataForkName(&dataFork);
        FSIORefNum fork = 0;
        if (FSOpenFork(file.Get(), dataFork.length, dataFork.unicode, fsRdPerm, &fork) != noErr)
            return false;
        std::string start(kCommandFileMaxSize, '\0');
        ByteCount read = 0;
        // The status is not needed: a fork shorter than the buffer ends in eofErr though its bytes
        // were delivered, and read tells how many there are. With none, the answer is false.
        FSReadFork(fork, fsFromStart, 0, start.size(), &start[0], &read);
        FSCloseFork(fork);
        start.resize(read);
        for (const std::string& line : SplitLines(start)) {
            CommandFileStep::Kind kind;
            // The first line with text decides. A file that opens with a remark is not recognized
            // here, even though the planner would find keyword lines further down.
            if (!line.empty())
                return KeywordOf(line, &kind);
        }
        return false;
    } catch (...) {
        return false;
    }
}
