#include "Utilities/MD5.h"

#include <openssl/evp.h>

#include "Utilities/Exceptions64.h"

void md5_context::Free::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

void md5_init(md5_context* context) {
    if (!context->digest)
        context->digest.reset(EVP_MD_CTX_new());
    if (!context->digest)
        ThrowOSError(OSError(memFullErr));
    QUARN_ASSERT(EVP_DigestInit_ex(context->digest.get(), EVP_md5(), nullptr) == 1);
}

void md5_update(md5_context* context, const void* bytes, UInt32 count) {
    QUARN_ASSERT(context->digest);
    QUARN_ASSERT(EVP_DigestUpdate(context->digest.get(), bytes, count) == 1);
}

void md5_final(unsigned char digest[kMD5DigestSize], md5_context* context) {
    QUARN_ASSERT(context->digest);
    unsigned int size = 0;
    const int done = EVP_DigestFinal_ex(context->digest.get(), digest, &size);
    context->digest.reset();
    QUARN_ASSERT(done == 1 && size == kMD5DigestSize);
}
