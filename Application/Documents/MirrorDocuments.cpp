#include "Application/Documents/MirrorDocuments.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "Application/Documents/DocumentSignatures.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Shortcuts/CurlRecord.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Handle.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

namespace {

const char kSignatureKey[] = "SIGNATURE ";

// Where the text's last line starts when it is a signature line; the line may end in one CR, LF
// or CR LF.
boost::optional<size_t> SignatureLineStart(const std::string& text) {
    size_t stop = text.size();
    if (stop && text[stop - 1] == '\n')
        --stop;
    if (stop && text[stop - 1] == '\r')
        --stop;
    if (!stop)
        return boost::none;
    const size_t previous = text.find_last_of("\r\n", stop - 1);
    const size_t start = previous == std::string::npos ? 0 : previous + 1;
    if (text.compare(start, std::strlen(kSignatureKey), kSignatureKey) != 0)
        return boost::none;
    return start;
}

bool SignatureIsTheUsers(const std::string& body, const std::string& line) {
    std::string hex = line.substr(std::strlen(kSignatureKey));
    while (!hex.empty() && (hex.back() == '\r' || hex.back() == '\n'))
        hex.pop_back();
    return is_users_signature(body, hex);
}

// A "URL " or "URL2 " line's text into the side; a URL that does not parse leaves the side open.
OSStatus TakeURL(const std::string& text, MirrorSide& side) {
    const Utilities::TextEncodingList encodings(Utilities::encodingUTF8,
                                                Utilities::TextEncoding(PreferredEncoding.Get()));
    RemoteItemSpecPtr item =
        RemoteItemSpec::TryCreateFromURL(text, encodings, SecurityOptionsOptionalPtr(), {});
    if (!item)
        return noErr;
    char url[kMirrorURLCapacity];
    copy_cstring(
        url,
        item->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets)
            .c_str(),
        sizeof url);
    if (const OSStatus status = xor_high_chars_c(url))
        return status;
    side.url = url;
    side.item = item;
    Deprecated::LegacyAuthForSecurityOptions(item->GetSecurityOptions(), side.method, side.protect);
    return noErr;
}

// The decimal number after an AUTHMETHOD key: from its first digit to the first non-digit after it;
// no digit gives 0; the low eight bits.
UInt8 MethodNumber(const std::string& rest) {
    const size_t first = rest.find_first_of("0123456789");
    unsigned value = 0;
    for (size_t i = first; i != std::string::npos && i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
        value = value * 10 + unsigned(rest[i] - '0');
    return UInt8(value & 0xFF);
}

bool StartsWith(const std::string& line, const char* key) {
    return line.compare(0, std::strlen(key), key) == 0;
}

// The text of a side for the user.
std::string DisplayURL(const MirrorSide& side) {
    return side.item->GetDisplayURL();
}

ItemAccessSpecPtr AccessSpecOf(const MirrorSide& side) {
    curl record;
    record.SetURL(side.url.c_str());
    record.method = side.method;
    record.protect = side.protect;
    return Deprecated::ItemAccessSpecForCurl(record);
}

// The one-entry list of a side's record: a folder, date 0, size -1, the side's method and
// protection, no name.
CodedFFnameList SideList(const MirrorSide& side) {
    CodedFFname record;
    record.ldate = 0;
    record.size = -1;
    record.code = 1;
    record.authentication = side.method;
    record.encrypt = side.protect;
    CodedFFnameList list;
    list.Append(record);
    return list;
}

// The confirmation of a document that does not run by itself.
void ConfirmMirror(const std::shared_ptr<MirrorDocument>& document) {
    std::string source, destination;
    if (document->HasLocalSide()) {
        source = document->upload ? document->folderPath : DisplayURL(document->a);
        destination = document->upload ? DisplayURL(document->a) : document->folderPath;
    } else {
        source = DisplayURL(document->upload ? document->a : document->b);
        destination = DisplayURL(document->upload ? document->b : document->a);
    }
    std::string explanation =
        Format2("From: %1%\rTo: %2%", "Mirror document confirmation: the two sides", source, destination);
    explanation += "\r";
    explanation += document->deleteStrays
                       ? Localize("Items at the destination that are not at the source will be deleted.",
                                  "Mirror document confirmation: stray deletion")
                       : Localize("Nothing at the destination will be deleted.",
                                  "Mirror document confirmation: no stray deletion");
    GetSessionInterface().ShowConfirmAlertOnWindow(
        nullptr,
        Localize("Do you want to run the mirror that this document describes?",
                 "Mirror document confirmation message"),
        explanation, Localize("Mirror", "Mirror document confirmation OK button"),
        Localize("Cancel", "Cancel button"), boost::none,
        [document] {
            const OSStatus status = start_mirror(*document);
            if (status)
                error_alert(status, nullptr);
        },
        [] {});
}

// The mirror window set up from the document, or where there is none, the confirmation.
OSStatus PresentMirror(const MirrorDocument& document) {
    SessionInterface& windows = GetSessionInterface();
    const ItemAccessSpecPtr a = AccessSpecOf(document.a);
    bool shown = false;
    if (document.b.item)
        shown = windows.ShowMirrorWindowForAccessSpecs(a, AccessSpecOf(document.b), document.upload,
                                                       document.deleteStrays);
    else if (document.folder)
        shown = windows.ShowMirrorWindowForFolder(a, document.upload, document.deleteStrays,
                                                  *document.folder->Get());
    else
        shown = windows.ShowMirrorWindowForAccessSpec(a, document.upload, document.deleteStrays);
    if (shown)
        return noErr;
    // Only the mirror window lets the user choose a folder in place of the missing one.
    if (document.folderFailed)
        return fnfErr;
    ConfirmMirror(std::make_shared<MirrorDocument>(document));
    return noErr;
}

} // namespace

bool MirrorDocument::IsComplete() const {
    return (folder || folderFailed || b.item) && directionGiven && a.item;
}

std::string posix_path_for_hfs_path(const std::string& hfsPath) {
    if (hfsPath.empty() || hfsPath[0] == ':')
        return std::string();
    std::vector<std::string> components;
    size_t start = hfsPath.find(':');
    if (start == std::string::npos)
        return "/";
    ++start;
    while (start < hfsPath.size()) {
        size_t end = hfsPath.find(':', start);
        const bool last = end == std::string::npos;
        if (last)
            end = hfsPath.size();
        std::string name = hfsPath.substr(start, end - start);
        if (name.empty() || name == "." || name == "..")
            return std::string();
        std::replace(name.begin(), name.end(), '/', ':');
        components.push_back(name);
        start = end + 1;
    }
    std::string path;
    for (const std::string& name : components)
        path += "/" + name;
    return path.empty() ? "/" : path;
}

std::string hfs_path_for_posix_path(const std::string& posixPath) {
    std::string path = "Macintosh HD:";
    size_t start = 0;
    while (start < posixPath.size()) {
        size_t end = posixPath.find('/', start);
        if (end == std::string::npos)
            end = posixPath.size();
        std::string name = posixPath.substr(start, end - start);
        if (!name.empty()) {
            std::replace(name.begin(), name.end(), ':', '/');
            path += name + ":";
        }
        start = end + 1;
    }
    return path;
}

OSStatus read_mirror_document(const std::string& whole, MirrorDocument* document) {
    *document = MirrorDocument();
    std::string text = whole.substr(0, kMirrorDocumentLimit);
    if (const boost::optional<size_t> signature = SignatureLineStart(text)) {
        const std::string body = text.substr(0, *signature);
        document->signedByUser = SignatureIsTheUsers(body, text.substr(*signature));
        text = body;
    }

    bool folderTaken = false;
    size_t start = 0;
    size_t number = 0;
    const auto unread = [document, &number] {
        if (!document->unreadLine)
            document->unreadLine = number;
    };
    while (start < text.size()) {
        ++number;
        size_t end = text.find('\r', start);
        if (end == std::string::npos)
            end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // The reader's text is a C string line by line.
        line = line.substr(0, line.find('\0'));

        if (StartsWith(line, "PATH ")) {
            if (folderTaken || document->b.item)
                continue;
            folderTaken = true;
            document->folderPath = posix_path_for_hfs_path(line.substr(5));
            try {
                if (document->folderPath.empty())
                    ThrowOSError(OSError(fnfErr));
                document->folder = Utilities::FileRef(document->folderPath, true);
            } catch (...) {
                document->folderFailed = true;
            }
        } else if (StartsWith(line, "URL ")) {
            if (document->a.item)
                continue;
            if (const OSStatus status = TakeURL(line.substr(4), document->a))
                return status;
            if (!document->a.item)
                unread();
        } else if (StartsWith(line, "URL2 ")) {
            if (folderTaken || document->b.item)
                continue;
            if (const OSStatus status = TakeURL(line.substr(5), document->b))
                return status;
            if (!document->b.item)
                unread();
        } else if (StartsWith(line, "UPLOAD") || StartsWith(line, "DOWNLOAD")) {
            if (document->directionGiven)
                continue;
            document->directionGiven = true;
            document->upload = StartsWith(line, "UPLOAD");
        } else if (StartsWith(line, "DELETESTRAYS")) {
            document->deleteStrays = true;
        } else if (StartsWith(line, "NOPROMPT")) {
            document->noPrompt = true;
        } else if (StartsWith(line, "AUTHMETHOD2 ")) {
            document->b.method = MethodNumber(line.substr(12));
        } else if (StartsWith(line, "ENCRYPT2")) {
            document->b.protect = 1;
        } else if (StartsWith(line, "AUTHMETHOD ")) {
            document->a.method = MethodNumber(line.substr(11));
        } else if (StartsWith(line, "ENCRYPT")) {
            document->a.protect = 1;
        } else if (!line.empty()) {
            unread();
        }
    }
    return noErr;
}

std::string describe_mirror_document_damage(const MirrorDocument& document) {
    if (document.unreadLine)
        return Format1("Line %1% of the document cannot be read.", "Damaged mirror document: the line",
                       std::to_string(document.unreadLine));
    if (!document.a.item)
        return Localize("The document names no remote folder (no line begins with “URL ”).",
                        "Damaged mirror document: no remote side");
    if (!document.directionGiven)
        return Localize("The document gives no direction (no line is “UPLOAD” or “DOWNLOAD”).",
                        "Damaged mirror document: no direction");
    return Localize("The document names no local folder and no second remote folder (no line begins with "
                    "“PATH ” or “URL2 ”).",
                    "Damaged mirror document: no second side");
}

std::string sign_mirror_document(const std::string& text) {
    std::string body = text;
    if (const boost::optional<size_t> signature = SignatureLineStart(body))
        body.erase(*signature);
    if (!body.empty() && body.back() != '\r' && body.back() != '\n')
        body += '\r';
    std::string signedText = body + kSignatureKey + sign_with_users_key(body) + "\r";
    if (signedText.size() > kMirrorDocumentLimit)
        ThrowOSError(OSError(paramErr));
    return signedText;
}

bool is_mirror_document(const Utilities::FileRef& file) {
    if (file.GetType() == kMirrorDocumentType)
        return true;
    const std::string extension = GetExtension(file.GetName());
    return extension.size() == std::strlen(kMirrorDocumentExtension) &&
           std::equal(extension.begin(), extension.end(), kMirrorDocumentExtension,
                      [](char x, char y) { return std::tolower(UInt8(x)) == std::tolower(UInt8(y)); });
}

OSStatus start_mirror(const MirrorDocument& document) {
    // A document that runs when opened asks nothing while it runs.
    const UInt64 questions = document.noPrompt ? kNoQuestionsFlag : 0;
    try {
        if (document.HasLocalSide()) {
            if (!document.folder)
                return fnfErr;
            CodedFFnameList names = SideList(document.a);
            const UInt64 flags =
                questions |
                (document.upload
                     ? kMirrorUploadFlag | (document.deleteStrays ? kDeleteStraysUploadFlag : 0)
                     : kMirrorDownloadFlag | (document.deleteStrays ? kDestructiveDownloadFlag : 0));
            // An upload's local item is the folder; a download saves into it.
            CommandRequest request(document.upload ? CMD_PUT : CMD_GET);
            request.WithNames(&names).WithFlags(flags);
            Utilities::Handle folder(document.folder->Get(), Size(sizeof(FSRef)));
            if (document.upload)
                request.WithFiles(folder.Get());
            else
                request.WithDestination(*document.folder->Get());
            return do_window_command(request, document.a.url.c_str());
        }
        const MirrorSide& source = document.upload ? document.a : document.b;
        const MirrorSide& destination = document.upload ? document.b : document.a;
        const UInt64 flags =
            questions | kMirrorDownloadFlag | (document.deleteStrays ? kDestructiveDownloadFlag : 0);
        CodedFFnameList destinationNames = SideList(destination);
        TransferWindow* writing = nullptr;
        OSStatus status = do_window_command(
            CommandRequest(CMD_XFER_DESTINATION).WithNames(&destinationNames).WithFlags(flags),
            destination.url.c_str(), &writing);
        if (status)
            return status;
        CodedFFnameList sourceNames = SideList(source);
        TransferWindow* reading = nullptr;
        status = do_window_command(CommandRequest(CMD_XFER_SOURCE).WithNames(&sourceNames).WithFlags(flags),
                                   source.url.c_str(), &reading);
        if (status == noErr && reading && writing) {
            reading->partner.xfer_partner = writing;
            writing->partner.xfer_partner = reading;
        }
        return status;
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

OSStatus do_mirror_file(const FSRef* file) {
    return do_mirror_file(file, nullptr);
}

OSStatus do_mirror_file(const FSRef* file, std::string* damage) {
    if (damage)
        damage->clear();
    try {
        std::string text;
        {
            Utilities::OpenFork fork(Utilities::FileRef(*file, false), fsRdPerm, false);
            text.resize(size_t(std::min<SInt64>(fork.GetSize(), SInt64(kMirrorDocumentLimit))));
            if (!text.empty())
                fork.Read(&text[0], ByteCount(text.size()));
        }
        MirrorDocument document;
        if (const OSStatus status = read_mirror_document(text, &document))
            return status;
        if (!document.IsComplete()) {
            if (damage)
                *damage = describe_mirror_document_damage(document);
            return paramErr;
        }
        // A run that deletes strays deletes the user's files on one side: the signature never spares
        // its question.
        if (document.noPrompt && document.signedByUser && !document.deleteStrays && !option_key_down() &&
            !document.folderFailed)
            return start_mirror(document);
        return PresentMirror(document);
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}
