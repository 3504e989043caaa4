// The server certificates the user chose to trust although they failed the system's checks: for
// the rest of this run, each certificate (its DER bytes) with the host names it was accepted for;
// and for good, when the user chose to always trust it, its SHA-256 fingerprint for its host and
// port in the application's settings.
//
// The settings keep, under "Trusted Server Certificates", a dictionary from "host:port" to the
// fingerprint as the trust sheet shows it ("AB:CD:...", sha256_fingerprint): one certificate per
// host and port, the one last chosen. A certificate is public: nothing secret is kept, neither
// the certificate's key (which the server alone has) nor anything of the user's. Entries that are
// not a fingerprint text are passed over and kept as they are.
//
// An accepted certificate is pinned, not a reason to stop checking: the window keeps its
// certificate check on, and its protocol object is given the SHA-256 digests of the certificates
// accepted for its host and trusted for its host and port, which the TLS layer takes in place of
// a chain that does not validate. Any other certificate that host presents, a man in the middle's
// too, fails again and is asked about again.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"

struct TransferWindow;

// Whether the certificate was accepted for exactly this host name this run. An empty certificate
// (the system could not give its bytes) never is.
bool certificate_is_accepted(const std::vector<UInt8>& certificate, const std::string& host);
// Records the pair for this run; an empty certificate is not recorded.
void accept_certificate(const std::vector<UInt8>& certificate, const std::string& host);
// The SHA-256 digests of every certificate accepted for the host this run and of the one always
// trusted for the host and port, for the protocol object.
std::vector<std::vector<UInt8>> accepted_certificate_digests(const std::string& host, UInt16 port);
// Forgets every acceptance of this run, as a new run starts; the settings stay.
void forget_accepted_certificates();

// The settings key of the certificates always trusted.
extern const char* const kTrustedCertificatesKey;
// The fingerprint of the certificate always trusted for the host and port, if any.
boost::optional<std::string> trusted_certificate_fingerprint(const std::string& host, UInt16 port);
// Keeps the certificate's fingerprint for the host and port in the settings, in place of an
// earlier one, and writes them; an empty certificate is not kept.
void trust_certificate_always(const std::vector<UInt8>& certificate, const std::string& host, UInt16 port);
// Whether another certificate than this one is always trusted for the host and port.
bool trusted_certificate_changed(const std::vector<UInt8>& certificate, const std::string& host, UInt16 port);

// The trust sheet's Continue: the prompt is answered {2, 0}, the certificate accepted for the
// window's host name (and, always, trusted for its host and port for good) and the window woken;
// its connecting state then connects again.
void certificate_accept_continuation(TransferWindow* w, const std::vector<UInt8>& certificate,
                                     bool always = false);
// The trust sheet's Cancel: the prompt is answered userCanceled, the window disconnected and its
// connection sheet shown again with that result.
void certificate_cancel_continuation(TransferWindow* w);
