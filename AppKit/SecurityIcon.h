// The lock that shows how a connection is secured: on a transfer window and on each side of the
// mirror window. Main thread only, with a QApplication.
#pragma once

#include <QIcon>

class IProtocol;
class QLabel;

namespace AppKit {

// The bundle's lock of a security level (SecurityOptions::GetSecurityLevel): 1 the open lock
// "lock-open-fill-plain", 2 the closed "lock-fill-plain", none for 0.
QIcon SecurityLevelIcon(int level);

// From the security level of the authentication type and protection level (SecurityOptions):
// none hides the label; an open lock ("lock-open-fill-plain") or a closed one ("lock-fill-plain")
// shows it, the image's name kept as the label's property "securityImage". The tool tip says what
// protects the connection: TLS/SSL for FTP and FTPS with TLS authentication (encrypted or not by
// the protection level), SFTP for SFTP; empty otherwise.
void UpdateSecurityIcon(QLabel* label, const IProtocol& protocol, int authentication, int protection);

} // namespace AppKit
