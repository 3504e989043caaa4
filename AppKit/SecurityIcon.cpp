#include "AppKit/SecurityIcon.h"

#include <string>

#include <QIcon>
#include <QLabel>
#include <QStyle>

#include "Application/SecurityOptions.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Localize.h"

namespace AppKit {

namespace {

// The icon theme's locks; the style's own images where no theme has them.
QIcon LockIcon(bool closed, const QStyle* style) {
    const char* const names[2][2] = {{"changes-allow", "security-low"}, {"changes-prevent", "security-high"}};
    for (const char* name : names[closed])
        if (QIcon::hasThemeIcon(QString::fromLatin1(name)))
            return QIcon::fromTheme(QString::fromLatin1(name));
    return style->standardIcon(closed ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxWarning);
}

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
        label->setPixmap(LockIcon(closed, label->style()).pixmap(size, size));
        label->setProperty("securityImage", closed ? "lock-fill-plain" : "lock-open-fill-plain");
        label->show();
    }
    label->setToolTip(QString::fromStdString(ToolTip(protocol, authentication, protection)));
}

} // namespace AppKit
