// The server certificates the user chose to trust although they failed the system's checks, for
// the rest of this run: each certificate (its DER bytes) with the host names it was accepted for.
// Nothing of it is saved; quitting forgets every acceptance.
//
// An accepted certificate is pinned, not a reason to stop checking: the window keeps its
// certificate check on, and its protocol object is given the SHA-256 digests of the certificates
// accepted for its host, which the TLS layer takes in place of a chain that does not validate. Any
// other certificate that host presents, a man in the middle's too, fails again and is asked about
// again.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Platform/MacTypes.h"

struct TransferWindow;

// Whether the certificate was accepted for exactly this host name. An empty certificate (the
// system could not give its bytes) never is.
bool certificate_is_accepted(const std::vector<UInt8>& certificate, const std::string& host);
// Records the pair; an empty certificate is not recorded.
void accept_certificate(const std::vector<UInt8>& certificate, const std::string& host);
// The SHA-256 digests of every certificate accepted for the host, for the protocol object.
std::vector<std::vector<UInt8>> accepted_certificate_digests(const std::string& host);
// Forgets every acceptance, as a new run starts.
void forget_accepted_certificates();

// The trust sheet's Continue: the prompt is answered {2, 0}, the certificate accepted for the
// window's host name and the window woken; its connecting state then connects again.
void certificate_accept_continuation(TransferWindow* w, const std::vector<UInt8>& certificate);
// The trust sheet's Cancel: the prompt is answered userCanceled, the window disconnected and its
// connection sheet shown again with that result.
void certificate_cancel_continuation(TransferWindow* w);
