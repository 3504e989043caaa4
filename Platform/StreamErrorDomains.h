// Stands in for the platform's stream-error domains. Domains 1 (POSIX errno) and 2 (Mac OS status)
// are the program's own; the other eight are read from here at run time.
#pragma once

#include <cstdint>

extern const int32_t kCFStreamErrorDomainNetDB;
extern const int32_t kCFStreamErrorDomainNetServices;
extern const int32_t kCFStreamErrorDomainMach;
extern const int32_t kCFStreamErrorDomainFTP;
extern const int32_t kCFStreamErrorDomainHTTP;
extern const int32_t kCFStreamErrorDomainSOCKS;
extern const int32_t kCFStreamErrorDomainSystemConfiguration;
extern const int32_t kCFStreamErrorDomainSSL;

// The Net DB domain's codes, numbered as the platform's resolver numbers them (glibc's EAI_ values
// differ, and are never carried): the look-ups report these, and the "ErrorMessages" table has
// their texts.
constexpr int32_t kNetDBTryAgain = 2;     // the name servers did not answer in time
constexpr int32_t kNetDBFailure = 4;      // the name servers failed for good
constexpr int32_t kNetDBNoMemory = 6;     // the resolver ran out of memory
constexpr int32_t kNetDBNoAddress = 7;    // the name has no address the program can use (IPv4)
constexpr int32_t kNetDBHostNotFound = 8; // no such name
