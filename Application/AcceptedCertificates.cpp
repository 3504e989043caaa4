#include "Application/AcceptedCertificates.h"

#include <map>
#include <set>

#include "Application/EngineSupport.h"
#include "Application/ProtocolObject.h"
#include "Application/SessionInterface.h"
#include "Application/TransferStatus.h"
#include "Application/TransferWindow.h"
#include "Utilities/SHA256.h"

namespace {

typedef std::map<std::vector<UInt8>, std::set<std::string>> Store;

Store& Accepted() {
    static Store store;
    return store;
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

std::vector<std::vector<UInt8>> accepted_certificate_digests(const std::string& host) {
    std::vector<std::vector<UInt8>> digests;
    for (const Store::value_type& entry : Accepted())
        if (entry.second.count(host))
            digests.push_back(sha256_digest(entry.first));
    return digests;
}

void forget_accepted_certificates() {
    Accepted().clear();
}

void certificate_accept_continuation(TransferWindow* w, const std::vector<UInt8>& certificate) {
    accept_certificate(certificate, w->hostname);
    mark_prompt_answered(w, kNoError);
}

void certificate_cancel_continuation(TransferWindow* w) {
    mark_prompt_answered(w, kUserCanceledError);
    do_disconnect(w, 0, 0, false);
    GetSessionInterface().OpenNewConnectionWindow(w, ItemAccessSpecConstPtr(), kUserCanceledError, false);
}
