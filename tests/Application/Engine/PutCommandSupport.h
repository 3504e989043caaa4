// The put of one local file as the windows give it, for the tests of the session's uploads.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"

// The upload formats of text and of raw data.
constexpr short kRaw = 4;
constexpr short kText = 1;

// The put of one local file under a remote name, as a window gives it.
inline OSStatus PutOne(TransferWindow* w, const ItemAccessSpecConstOptionalPtr& location,
                       const std::string& local, const std::string& remote, UInt64 flags) {
    FSRef file;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(local.c_str()), &file, nullptr) != noErr)
        return fnfErr;
    Handle refs = NewHandle(sizeof file);
    std::memcpy(*refs, &file, sizeof file);
    CodedFFnameList names;
    CodedFFname item;
    std::snprintf(item.name, sizeof item.name, "%s", remote.c_str());
    item.code = kCodedFile;
    names.Append(item);
    ItemAccessSpecConstOptionalPtr target = location;
    TransferWindow* chosen = nullptr;
    const OSStatus status = do_command(
        CommandRequest(CMD_PUT_ONE, w).WithItem(target).WithNames(&names).WithFiles(refs).WithFlags(flags),
        &chosen);
    DisposeHandle(refs);
    return status;
}

// The command's flags: the formats of text and of other files, a name the server makes unique, a
// resume.
inline UInt64 Formats(short text, short binary, bool unique = false, bool resume = false) {
    return encode_upload_args({text, binary, unique, false, false, false, false, resume, false});
}
