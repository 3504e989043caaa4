#include "Platform/StreamErrorDomains.h"

// Distinct numbers other than 1 and 2; the same everywhere in the program.
const int32_t kCFStreamErrorDomainSSL = 3;
const int32_t kCFStreamErrorDomainHTTP = 4;
const int32_t kCFStreamErrorDomainFTP = 5;
const int32_t kCFStreamErrorDomainNetServices = 10;
const int32_t kCFStreamErrorDomainMach = 11;
const int32_t kCFStreamErrorDomainNetDB = 12;
const int32_t kCFStreamErrorDomainSystemConfiguration = 13;
const int32_t kCFStreamErrorDomainSOCKS = 14;
