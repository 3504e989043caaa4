#include "Application/Engine/SendFTPCommands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/TransferWindows/CommandRequest.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/utility.h"

namespace {

void ThrowIfRefused(OSStatus status) {
    if (status)
        ThrowOSError(OSError(status));
}

// A command record of the window: its login method, and whether its data connection is protected.
CodedFFname WindowRecord(TransferWindow* w) {
    CodedFFname record;
    record.authentication = UInt8(w->connection.auth_code);
    record.encrypt = DataConnectionIsProtected(w) ? 1 : 0;
    return record;
}

OSStatus SendRecords(TransferWindow* w, int command, CodedFFnameList& records) {
    return do_window_command(CommandRequest(command, w).WithNames(&records), nullptr);
}

// The word at the start of the line, in any case, followed by the end or white space.
bool IsListingLine(const std::string& line) {
    for (const char* word : {"LIST", "NLST"}) {
        if (line.size() < 4)
            continue;
        bool same = true;
        for (size_t i = 0; i < 4; ++i)
            same = same && std::toupper(static_cast<unsigned char>(line[i])) == word[i];
        if (same && (line.size() == 4 || std::isspace(static_cast<unsigned char>(line[4]))))
            return true;
    }
    return false;
}

bool IsUserLine(const std::string& line) {
    return line.size() >= 5 && std::toupper(static_cast<unsigned char>(line[0])) == 'U' &&
           std::toupper(static_cast<unsigned char>(line[1])) == 'S' &&
           std::toupper(static_cast<unsigned char>(line[2])) == 'E' &&
           std::toupper(static_cast<unsigned char>(line[3])) == 'R' && line[4] == ' ';
}

} // namespace

boost::optional<std::string> UmaskCommandForPermissions(const std::string& text) {
    const boost::optional<UInt16> permissions = RemoteItemInfo::ParsePermissions(text);
    if (!permissions)
        return boost::none;
    const unsigned mask = *permissions ^ 0x1FFu;
    char command[32];
    std::snprintf(command, sizeof command, "SITE UMASK %u%u%u", mask >> 6 & 7, mask >> 3 & 7, mask & 7);
    return std::string(command);
}

std::vector<std::string> TypedCommandLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line.size() <= kCodedNameMaxLength)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void ShowSendFTPCommandSheet(TransferWindow* w) {
    const UInt32 serial = w->serial;
    GetSessionInterface().RunSendFTPCommandSheet(
        GetSheetParentWindow(w),
        [serial](int kind, const std::string& text) {
            if (TransferWindow* window = TransferWindowFromSerial(serial))
                SendFTPCommandHandler(window, kind, text);
        },
        [] {});
}

void SendFTPCommandHandler(TransferWindow* w, int kind, const std::string& text) {
    CodedFFnameList records;
    switch (kind) {
    case kSendFTPUploadPermissions: {
        const boost::optional<std::string> command = UmaskCommandForPermissions(text);
        if (!command)
            return;
        CodedFFname record;
        copy_cstring(record.name, command->c_str(), sizeof record.name);
        records.Append(record);
        ThrowIfRefused(SendRecords(w, CMD_QUOTE, records));
        return;
    }
    case kSendFTPSearch: {
        if (text.find('\0') != std::string::npos)
            ThrowOSError(OSError(paramErr));
        CodedFFname record = WindowRecord(w);
        copy_cstring(record.name, text.c_str(), sizeof record.name);
        records.Append(record);
        ThrowIfRefused(SendRecords(w, CMD_SEARCH, records));
        return;
    }
    case kSendFTPOtherCommands: {
        const std::vector<std::string> lines = TypedCommandLines(text);
        // A NUL would cut the command short of what was typed.
        for (const std::string& line : lines)
            if (line.find('\0') != std::string::npos)
                ThrowOSError(OSError(paramErr));
        if (lines.empty())
            return;
        if (lines.size() == 1 && IsUserLine(lines[0])) {
            const UInt32 serial = w->serial;
            const std::string userLine = lines[0];
            ask_for_text(
                w, "",
                [serial, userLine](const std::string& password) {
                    if (TransferWindow* window = TransferWindowFromSerial(serial))
                        SendUserAndPassCommands(window, password, userLine);
                },
                [] {});
            return;
        }
        CodedFFname record = WindowRecord(w);
        for (const std::string& line : lines) {
            copy_cstring(record.name, line.c_str(), sizeof record.name);
            records.Append(record);
        }
        ThrowIfRefused(SendRecords(
            w, lines.size() == 1 && IsListingLine(lines[0]) ? CMD_VERBOSE_LIST : CMD_QUOTE, records));
        return;
    }
    default:
        return;
    }
}

void SendUserAndPassCommands(TransferWindow* w, const std::string& password, const std::string& userLine) {
    // A line break would end PASS early and send the rest as a command of its own.
    if (password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return;
    CodedFFnameList records;
    CodedFFname user;
    copy_cstring(user.name, userLine.c_str(), sizeof user.name);
    records.Append(user);
    CodedFFname pass;
    copy_cstring(pass.name, ("PASS " + password).c_str(), sizeof pass.name);
    records.Append(pass);
    SendRecords(w, CMD_QUOTE, records);
}
