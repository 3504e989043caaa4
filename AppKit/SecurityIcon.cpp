#include "AppKit/SecurityIcon.h"

#include <string>

#include <QIcon>
#include <QLabel>
#include <QStyle>

#include "AppKit/IconResolver.h"
#include "Application/Items/SecurityOptions.h"
#include "Platform/MacTypes.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Icon.h"
#include "Utilities/Localize.h"

namespace AppKit {

namespace {

std::string ToolTip(const IProtocol& protocol, int authentication, int protection) {
    if (&protocol == &IProtocol::FTP || &protocol == &IProtocol::FTPS) {
        if (authentication != SecurityOptions::auth_TLS)
            return std::string();
        if (protection == SecurityOptions::prot_Private)
            return Localize("This connection is secure and protected by encryption using TLS/SSL.",
                            "Transfer window lock icon long help tag for TLS/SSL w/ encryption");
        return Localize("This connection uses TLS/SSL authentication but file transfers are not protected by "
                        "encryption.",
                        "Transfer window lock icon long help tag for TLS/SSL w/o encryption");
    }
    // Either SFTP descriptor: the plain SSH one is SFTP advertised under another service name.
    if (protocol.IsSFTP())
        return Localize("This connection is secure and protected by encryption using SFTP.",
                        "Transfer window lock icon long help tag for SFTP");
    return std::string();
}

} // namespace

QIcon SecurityLevelIcon(int level) {
    if (level != 1 && level != 2)
        return QIcon();
    return IconToQIcon(Utilities::Icon::FromBundleResource(
        MakeFourCharCode("QRNh"), MakeFourCharCode(level == 2 ? "LkCl" : "LkOp"),
        level == 2 ? "lock-fill-plain" : "lock-open-fill-plain"));
}

void UpdateSecurityIcon(QLabel* label, const IProtocol& protocol, int authentication, int protection) {
    const SecurityOptions options(static_cast<SecurityOptions::AuthenticationType>(authentication),
                                  static_cast<SecurityOptions::ProtectionType>(protection));
    const int level = options.GetSecurityLevel();
    if (level == 0) {
        label->hide();
        label->setProperty("securityImage", QString());
    } else {
        const bool closed = level == 2;
        const int size = label->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, label);
        label->setPixmap(SecurityLevelIcon(level).pixmap(size, size));
        label->setProperty("securityImage", closed ? "lock-fill-plain" : "lock-open-fill-plain");
        label->show();
    }
    label->setToolTip(QString::fromStdString(ToolTip(protocol, authentication, protection)));
}

} // namespace AppKit
