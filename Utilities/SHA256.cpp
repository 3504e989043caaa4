#include "Utilities/SHA256.h"

#include <cstdio>

#include <openssl/evp.h>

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
        if (!text.empty())
            text += ':';
        text += pair;
    }
    return text;
}
