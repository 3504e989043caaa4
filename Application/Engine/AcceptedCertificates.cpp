#include "Application/Engine/AcceptedCertificates.h"

#include <cctype>
#include <map>
#include <set>

#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Status/TransferStatus.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/CoreFoundation.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/CFHolders.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/SHA256.h"
#include "Utilities/TextConversions.h"

const char* const kTrustedCertificatesKey = "Trusted Server Certificates";

namespace {

typedef std::map<std::vector<UInt8>, std::set<std::string>> Store;

Store& Accepted() {
    static Store store;
    return store;
}

std::string TrustKey(const std::string& host, UInt16 port) {
    return host + ":" + std::to_string(port);
}

Utilities::CFStringRef SettingsKey() {
    return Utilities::MakeCFString(kTrustedCertificatesKey);
}

Utilities::CFStringRef ApplicationDomain() {
    return Utilities::MakeCFString(kApplicationID);
}

// The stored dictionary, none when there is none or the value is not a dictionary.
Whisper::MCFObject<CFDictionaryRef> TrustedCertificates() {
    const CFPropertyListRef value = CFPreferencesCopyAppValue(SettingsKey().get(), ApplicationDomain().get());
    const Whisper::MCFObject<CFTypeRef> held(value, true);
    if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID())
        return Whisper::MCFObject<CFDictionaryRef>();
    return Whisper::MCFObject<CFDictionaryRef>(static_cast<CFDictionaryRef>(value), false);
}

// The digest a fingerprint shows ("AB:CD:..." of 32 bytes); none for any other text.
boost::optional<std::vector<UInt8>> DigestOf(const std::string& fingerprint) {
    if (fingerprint.size() != kSHA256DigestSize * 3 - 1)
        return boost::none;
    std::vector<UInt8> digest;
    for (size_t at = 0; at < fingerprint.size(); at += 3) {
        if (!std::isxdigit(UInt8(fingerprint[at])) || !std::isxdigit(UInt8(fingerprint[at + 1])) ||
            (at + 2 < fingerprint.size() && fingerprint[at + 2] != ':'))
            return boost::none;
        digest.push_back(UInt8(std::stoi(fingerprint.substr(at, 2), nullptr, 16)));
    }
    return digest;
}

} // namespace

bool certificate_is_accepted(const std::vector<UInt8>& certificate, const std::string& host) {
    if (certificate.empty())
        return false;
    const Store::const_iterator found = Accepted().find(certificate);
    return found != Accepted().end() && found->second.count(host) != 0;
}

void accept_certificate(const std::vector<UInt8>& certificate, const std::string& host) {
    if (!certificate.empty())
        Accepted()[certificate].insert(host);
}

std::vector<std::vector<UInt8>> accepted_certificate_digests(const std::string& host, UInt16 port) {
    std::vector<std::vector<UInt8>> digests;
    for (const Store::value_type& entry : Accepted())
        if (entry.second.count(host))
            digests.push_back(sha256_digest(entry.first));
    if (const boost::optional<std::string> trusted = trusted_certificate_fingerprint(host, port))
        if (const boost::optional<std::vector<UInt8>> digest = DigestOf(*trusted))
            digests.push_back(*digest);
    return digests;
}

void forget_accepted_certificates() {
    Accepted().clear();
}

boost::optional<std::string> trusted_certificate_fingerprint(const std::string& host, UInt16 port) {
    const Whisper::MCFObject<CFDictionaryRef> trusted = TrustedCertificates();
    if (trusted.IsNull())
        return boost::none;
    const auto value = static_cast<CFTypeRef>(
        CFDictionaryGetValue(trusted.Get(), Utilities::MakeCFString(TrustKey(host, port)).get()));
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return boost::none;
    const std::string fingerprint =
        UTF8FromCFString(Utilities::CFStringRef(static_cast<::CFStringRef>(value)));
    if (!DigestOf(fingerprint))
        return boost::none;
    return fingerprint;
}

void trust_certificate_always(const std::vector<UInt8>& certificate, const std::string& host, UInt16 port) {
    if (certificate.empty())
        return;
    const Whisper::MCFObject<CFDictionaryRef> stored = TrustedCertificates();
    const Whisper::MCFObject<CFMutableDictionaryRef> trusted(
        stored.IsNull() ? CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks)
                        : CFDictionaryCreateMutableCopy(nullptr, 0, stored.Get()),
        true);
    CFDictionarySetValue(trusted.Get(), Utilities::MakeCFString(TrustKey(host, port)).get(),
                         Utilities::MakeCFString(sha256_fingerprint(certificate)).get());
    CFPreferencesSetAppValue(SettingsKey().get(), trusted.Get(), ApplicationDomain().get());
    // A failure is logged by the domain, which writes the value again at its next synchronise.
    CFPreferencesAppSynchronize(ApplicationDomain().get());
}

bool trusted_certificate_changed(const std::vector<UInt8>& certificate, const std::string& host,
                                 UInt16 port) {
    const boost::optional<std::string> trusted = trusted_certificate_fingerprint(host, port);
    return trusted && (certificate.empty() || *DigestOf(*trusted) != sha256_digest(certificate));
}

void certificate_accept_continuation(TransferWindow* w, const std::vector<UInt8>& certificate, bool always) {
    accept_certificate(certificate, w->connection.hostname);
    if (always)
        trust_certificate_always(certificate, w->connection.hostname, w->connection.port);
    mark_prompt_answered(w, kNoError);
}

void certificate_cancel_continuation(TransferWindow* w) {
    mark_prompt_answered(w, kUserCanceledError);
    do_disconnect(w, 0, 0, false);
    GetSessionInterface().OpenNewConnectionWindow(w, ItemAccessSpecConstPtr(), kUserCanceledError, false);
}
