#include "Utilities/CertificateSummary.h"

#include <ctime>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include "Utilities/MacTime.h"
#include "Utilities/SHA256.h"

namespace {

std::string NameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return std::string();
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, size_t(length)) : std::string();
}

boost::optional<SInt64> MacSeconds(const ASN1_TIME* time) {
    struct tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return boost::none;
    return SInt64(timegm(&parts)) + kMacSecondsOfUnixEpoch;
}

} // namespace

boost::optional<CertificateSummary> SummarizeCertificate(const std::vector<UInt8>& der) {
    if (der.empty())
        return boost::none;
    const unsigned char* at = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &at, long(der.size())),
                                                            X509_free);
    if (!certificate || at != der.data() + der.size())
        return boost::none;
    const boost::optional<SInt64> notBefore = MacSeconds(X509_get0_notBefore(certificate.get()));
    const boost::optional<SInt64> notAfter = MacSeconds(X509_get0_notAfter(certificate.get()));
    if (!notBefore || !notAfter)
        return boost::none;
    CertificateSummary summary;
    summary.subject = NameText(X509_get_subject_name(certificate.get()));
    summary.issuer = NameText(X509_get_issuer_name(certificate.get()));
    summary.notBefore = *notBefore;
    summary.notAfter = *notAfter;
    summary.fingerprint = sha256_fingerprint(der);
    return summary;
}
