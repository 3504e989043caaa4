// What a person is shown of a server's certificate before trusting it: who it names, who signed
// it, when it is valid and its SHA-256 fingerprint, read by OpenSSL from the DER bytes the TLS
// layer received.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"

struct CertificateSummary {
    std::string subject; // the distinguished names, RFC 2253 ("CN=ftp.example.org,O=Example")
    std::string issuer;
    SInt64 notBefore = 0; // Mac seconds
    SInt64 notAfter = 0;
    std::string fingerprint; // sha256_fingerprint of the DER bytes
};

// None when the bytes are not one DER certificate (empty, cut, or followed by more bytes).
boost::optional<CertificateSummary> SummarizeCertificate(const std::vector<UInt8>& der);
