// The upload's calls of an engine with the request's and the block's parts as arguments of their
// own, for the tests that vary them one by one: each builds the request or block, and hands back
// what the result tells.
#pragma once

#include <cstring>

#include "Protocols/GFTP.h"
#include "Utilities/utility.h"

namespace StoreCalls {

// ftp_store_setup; *offset: the caller's across the setup's calls.
inline DomainError SetUp(GFTP& engine, const char* path, bool binary, bool macbinary, bool unique,
                         bool resume, SInt64 local_size, const LocalBytes& local_bytes, SInt64* offset) {
    StoreRequest request;
    request.path = path;
    request.binary = binary;
    request.macbinary = macbinary;
    request.unique = unique;
    request.resume = resume;
    request.local_size = local_size;
    request.local_bytes = local_bytes;
    StoreSetupResult told;
    told.offset = *offset;
    const DomainError result = engine.ftp_store_setup(request, &told);
    *offset = told.offset;
    return result;
}

// ftp_store; name (length bytes) gets the stored name.
inline DomainError Store(GFTP& engine, char* data, long length, UInt32 permissions, bool final, char* name,
                         size_t name_length, UInt32* permissions_out, SInt64 modtime, SInt64* modtime_out) {
    StoreBlock block;
    block.data = data;
    block.length = length;
    block.permissions = permissions;
    block.final = final;
    block.modtime = modtime;
    StoreResult told;
    const DomainError result = engine.ftp_store(block, &told);
    if (name && name_length > 0)
        copy_cstring(name, told.stored_name.c_str(), name_length);
    if (permissions_out)
        *permissions_out = told.permissions;
    if (modtime_out)
        *modtime_out = told.modtime;
    return result;
}

} // namespace StoreCalls
