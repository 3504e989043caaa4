// The MD5 message digest (RFC 1321), for the short names of temporary items and the one-time
// password responses of the FTP client. The digest is computed by OpenSSL.
#pragma once

#include <cstddef>
#include <memory>

#include <openssl/types.h>

#include "Platform/MacTypes.h"

struct md5_context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, Free> digest; // empty before md5_init and after md5_final
};

constexpr size_t kMD5DigestSize = 16;

// Starts a digest; a context already started starts over. Throws OSError -108 when OpenSSL has
// no memory for it.
void md5_init(md5_context* context);
// Adds count bytes; the context must have been started.
void md5_update(md5_context* context, const void* bytes, UInt32 count);
// Writes the 16-byte digest and clears the context (start it again for another digest).
void md5_final(unsigned char digest[kMD5DigestSize], md5_context* context);
