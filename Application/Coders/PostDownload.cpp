#include "Application/Coders/PostDownload.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/format.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Platform/LaunchServices.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Preferences.h"
#include "Utilities/UserAction.h"
#include "Utilities/utility.h"

namespace {

// The MIME types of programs, scripts, packages and launchers: files that run rather than open.
constexpr std::array<const char*, 22> kProgramTypes = {"application/x-executable",
                                                       "application/x-pie-executable",
                                                       "application/x-sharedlib",
                                                       "application/x-elf",
                                                       "application/x-object",
                                                       "application/x-core",
                                                       "application/x-shellscript",
                                                       "application/x-csh",
                                                       "application/x-perl",
                                                       "application/x-ruby",
                                                       "text/x-python",
                                                       "text/x-python3",
                                                       "application/x-desktop",
                                                       "application/x-ms-dos-executable",
                                                       "application/x-msdownload",
                                                       "application/x-msi",
                                                       "application/vnd.microsoft.portable-executable",
                                                       "application/x-deb",
                                                       "application/vnd.debian.binary-package",
                                                       "application/x-rpm",
                                                       "application/vnd.appimage",
                                                       "application/x-java-archive"};

bool EndsWith(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// An ELF header or a "#!" line at the file's start.
bool StartsAsProgram(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    char head[4] = {};
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    return (got >= 4 && std::memcmp(head,
                                    "\x7F"
                                    "ELF",
                                    4) == 0) ||
           (got >= 2 && head[0] == '#' && head[1] == '!');
}

} // namespace

bool DownloadIsUnsafeToOpen(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return true;
    std::string lower = path.substr(path.find_last_of('/') + 1);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (EndsWith(lower, ".desktop"))
        return true;
    const std::string mimeType = Platform::MimeTypeForFile(path);
    for (const char* program : kProgramTypes)
        if (mimeType == program)
            return true;
    return StartsAsProgram(path);
}

std::string MessageWithStatusText(const std::string& first, int status) {
    char message[256];
    copy_cstring(message, first.c_str(), sizeof message);
    const size_t used = std::strlen(message);
    if (used + 1 < sizeof message)
        os_error_text(status, nullptr, message + used, sizeof message - used);
    return message;
}

boost::optional<Utilities::ApplicationRef> ApplicationToOpenDownloadedFile(const std::string& name) {
    const AbstractType type = AbstractType::ForFileName(name, kDataType);
    if (type.GetTransferAction() != AbstractType::kTransferActionSaveAndOpen)
        return boost::none;
    return type.GetApplication();
}

void post_process_download(const FSRef& file, const char* remoteName, bool decode, bool openAfter,
                           FSRefList& finished) {
    char name[kFSRefNameBufferSize];
    if (get_fsref_name(&file, name) != noErr)
        return;
    boost::optional<Utilities::ApplicationRef> application;
    if (openAfter) {
        try {
            application = ApplicationToOpenDownloadedFile(remoteName ? remoteName : name);
        } catch (...) {
            LogCurrentException();
        }
    }
    if (application) {
        OSStatus status = noErr;
        try {
            const Utilities::FileRef local(file, true);
            // A program is saved, never started from here.
            if (!DownloadIsUnsafeToOpen(local.GetPath()))
                status = openFileWithApp64(*application, false, nullptr, local);
        } catch (...) {
            status = ErrorCodeFromCurrentException();
        }
        if (status != noErr) {
            const std::string first =
                (boost::format(
                     Localize("The file \"%1%\" could not be opened with the application \"%2%\".  ",
                              "Post-processing error message; %1% = name of file, %2% = name of app")) %
                 name % application->GetName())
                    .str();
            error_alert(0, MessageWithStatusText(first, int(status)).c_str());
        }
        finished.push_back(file);
        return;
    }
    if (decode && DecodingEnabled.Get()) {
        const UserActionScope scope(
            UserAction((boost::format(Localize("The file \"%1%\" could not be decoded",
                                               "Decoding error message; %1% = name of file")) %
                        name)
                           .str()));
        finished.push_back(file);
        return;
    }
    finished.push_back(file);
}
