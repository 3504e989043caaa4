// The question whether to go on with a TLS server whose certificate failed verification: a warning
// sheet on the transfer window ("Quarn can not verify the identity of server ..."), Continue,
// Cancel and Help, and a Show Certificate button that unfolds the certificate's subject, issuer,
// validity and SHA-256 fingerprint together with the check box "Always trust this certificate for
// HOST" (object name "alwaysTrustCheckBox"), which Continue reports. When another certificate was
// always trusted for the server, the question says first that the certificate has changed. It is
// a box of the one alert helper (QtAlertPresenter.h), so tests answer it in advance as any alert.
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Application/TransferWindows/SessionInterface.h"
#include "Platform/MacTypes.h"

class QWidget;

namespace AppKit {

// The certificate as the sheet unfolds it, one fact a line; a line saying it cannot be read for
// bytes that are not a certificate.
std::string CertificateDetailsText(const std::vector<UInt8>& certificate);

// The sheet on the parent window (none: application-modal), for the host and the question;
// returns at once. Exactly one handler runs, once, from the event loop after the sheet has
// closed: accept for Continue (with whether the box to always trust it was ticked), cancel
// otherwise. Either may be empty.
void RunCertificateTrustSheet(QWidget* parent, const std::string& host, const CertificateQuestion& question,
                              std::function<void(bool always)> accept, std::function<void()> cancel);

} // namespace AppKit
