/*
 * Hashes, signs and draws random bytes through OpenSSL, writing each result into a buffer that
 * already has its final size. A failed call, or a digest or MAC length other than 32, goes to
 * ThrowOSError instead of returning a partly filled buffer.
 */
#include "Utilities/SHA256.h"

#include <cstdio>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "Utilities/Exceptions64.h"

std::vector<UInt8> sha256_digest(const std::vector<UInt8>& bytes) {
    std::vector<UInt8> digest(kSHA256DigestSize);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != kSHA256DigestSize)
        ThrowOSError(OSError(-108));
    return digest;
}

std::string sha256_fingerprint(const std::vector<UInt8>& bytes) {
    std::string text;
    for (const UInt8 byte : sha256_digest(bytes)) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", unsigned(byte));
        // The colon goes in front of each pair but the first, so 32 bytes give 64 digits and 31
        // colons, 95 characters.
        if (!text.empty())
            text += ':';
        text += pair;
    }
    return text;
}

std::vector<UInt8> hmac_sha256(const std::string& key, const std::string& bytes) {
    std::vector<UInt8> mac(kSHA256DigestSize);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
              bytes.size(), mac.data(), &length) ||
        length != kSHA256DigestSize)
        ThrowOSError(OSError(-108));
    return mac;
}

std::string random_bytes(size_t count) {
    std::string bytes(count, '\0');
    // A count of 0 skips the call and gives an empty string.
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), int(count)) != 1)
        ThrowOSError(OSError(-108));
    return bytes;
}
