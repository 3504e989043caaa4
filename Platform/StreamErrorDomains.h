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
