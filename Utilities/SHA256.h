// The SHA-256 digest (FIPS 180-4) of a block of bytes, computed by OpenSSL: how a certificate the
// user accepted is pinned and how its fingerprint is shown; and its HMAC (RFC 2104), with which the
// program signs the documents it writes for itself.
#pragma once

#include <string>
#include <vector>

#include "Platform/MacTypes.h"

constexpr size_t kSHA256DigestSize = 32;

// The 32-byte digest. Throws OSError -108 when OpenSSL has no memory for it.
std::vector<UInt8> sha256_digest(const std::vector<UInt8>& bytes);
// The digest as a fingerprint is shown: upper-case hexadecimal pairs separated by colons.
std::string sha256_fingerprint(const std::vector<UInt8>& bytes);

// The 32-byte HMAC-SHA256 of the bytes under the key. Throws OSError -108 when OpenSSL fails.
std::vector<UInt8> hmac_sha256(const std::string& key, const std::string& bytes);
// count bytes from the system's random source (OpenSSL's); OSError -108 when it has none.
std::string random_bytes(size_t count);
