// A certificate summarized as a person is shown it before trusting it: its names, its validity
// and the fingerprint that the openssl program gives for the same bytes; bytes that are not one
// certificate give none.
#include "Utilities/CertificateSummary.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "Utilities/MacTime.h"
#include "tests/support/TestSupport.h"

namespace {

// The lengths of -1 let OpenSSL measure the value up to its terminating zero and append the entry
// at the end of the name; the final 0 gives the entry a component of its own. The order of the
// calls is therefore the order of the components. A failed ASSERT_EQ leaves only this helper, and
// the caller carries on.
void AddName(X509_NAME* name, const char* field, const char* value) {
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value), -1, -1, 0),
              1);
}

// A certificate for "ftp.example.org" of "Exämple Ltd", issued by "Test CA", valid in 2026.
std::vector<UInt8> MakeCertificate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    EXPECT_TRUE(key && certificate);
    if (!key || !certificate)
        return {};
    // The encoded version counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    ASN1_TIME_set_string(X509_getm_notBefore(certificate.get()), "20260101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), "20261231235959Z");
    // The name still belongs to the certificate: entries are added to it in place, and it must not
    // be freed here.
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    AddName(subject, "CN", "ftp.example.org");
    AddName(subject, "O", "Ex\xC3\xA4mple Ltd");
    X509_NAME* issuer = X509_get_issuer_name(certificate.get());
    AddName(issuer, "CN", "Test CA");
    X509_set_pubkey(certificate.get(), key.get());
    // The signature covers all the fields set above, so signing has to come last.
    EXPECT_GT(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);
    // Starting from a null pointer makes i2d_X509 allocate the buffer itself, which is why it is
    // released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    // A failed encoding gives a length below zero; the range is then empty, and the tests stop at
    // their check for empty bytes.
    std::vector<UInt8> bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return bytes;
}

// "AB:CD:..." as the openssl program prints the SHA-256 fingerprint of the DER file.
std::string OpensslFingerprint(const std::vector<UInt8>& der) {
    const std::string path = TestSupport::MakeTemporaryFolder("certificate-summary") + "/server.der";
    TestSupport::WriteWholeFile(path, std::string(der.begin(), der.end()));
    const std::string command = "openssl x509 -inform DER -noout -fingerprint -sha256 -in " + path;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::string();
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string text = read ? line : "";
    // Only what follows the equals sign counts: "sha256 Fingerprint=AB:CD" and its line end become
    // "AB:CD". Output without an equals sign gives an empty string, as does a program that could
    // not be run.
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return std::string();
    text = text.substr(equals + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

SInt64 MacSecondsOf(time_t unixTime) {
    return SInt64(unixTime) + kMacSecondsOfUnixEpoch;
}

TEST(CertificateSummary, NamesValidityAndFingerprintAreThoseOfTheCertificate) {
    const std::vector<UInt8> der = MakeCertificate();
    ASSERT_FALSE(der.empty());
    const boost::optional<CertificateSummary> summary = SummarizeCertificate(der);
    ASSERT_TRUE(summary);
    // The components come out last added first: CN was added before O, yet O leads here.
    EXPECT_EQ(summary->subject, "O=Ex\xC3\xA4mple Ltd,CN=ftp.example.org");
    EXPECT_EQ(summary->issuer, "CN=Test CA");
    EXPECT_EQ(summary->notBefore, MacSecondsOf(1767225600)); // 2026-01-01 00:00:00 UTC
    EXPECT_EQ(summary->notAfter, MacSecondsOf(1798761599));  // 2026-12-31 23:59:59 UTC
    // Each run makes a new key and so a new fingerprint, which rules out a constant here.
    const std::string expected = OpensslFingerprint(der);
    // SHA-256 gives 32 bytes: 64 hexadecimal digits and 31 colons make 95 characters.
    ASSERT_EQ(expected.size(), 95u) << expected;
    EXPECT_EQ(summary->fingerprint, expected);
}

TEST(CertificateSummary, BytesThatAreNotOneCertificateGiveNone) {
    const std::vector<UInt8> der = MakeCertificate();
    ASSERT_FALSE(der.empty());
    // One byte too few and one too many are the closest misses. The check above also keeps end() -
    // 1 valid.
    std::vector<UInt8> cut(der.begin(), der.end() - 1);
    std::vector<UInt8> followed = der;
    followed.push_back(0);
    for (const std::vector<UInt8>& bytes :
         {std::vector<UInt8>(), cut, followed, std::vector<UInt8>{'h', 'i'}})
        EXPECT_FALSE(SummarizeCertificate(bytes)) << bytes.size();
}

} // namespace
