#include "AppKit/IconResolver.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

namespace AppKit {

namespace {

using Utilities::IconDescription;
using Utilities::IconKind;

// The sizes a composite is painted at.
const int kCompositeSizes[] = {16, 32, 64, 128, 256};

bool IsUsable(const QIcon& icon) {
    return !icon.isNull() && !icon.pixmap(QSize(16, 16)).isNull();
}

QIcon StandardIcon(bool folder) {
    return QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
}

QIcon ThemeIcon(const IconDescription& description) {
    QIcon icon = QIcon::fromTheme(QString::fromStdString(description.name));
    if (IsUsable(icon) || description.mimeType.empty())
        return icon;
    const QMimeType mimeType = QMimeDatabase().mimeTypeForName(QString::fromStdString(description.mimeType));
    if (!mimeType.isValid())
        return icon;
    icon = QIcon::fromTheme(mimeType.iconName());
    if (!IsUsable(icon))
        icon = QIcon::fromTheme(mimeType.genericIconName());
    return icon;
}

QPixmap PaintComposite(const IconDescription& description, int size);

QIcon ResolveWithoutFallback(const IconDescription& description) {
    switch (description.kind) {
    case IconKind::theme:
        return ThemeIcon(description);
    case IconKind::file:
        return QFileIconProvider().icon(QFileInfo(QString::fromStdString(description.name)));
    case IconKind::bundleImage:
        return QIcon(QString::fromStdString(description.name));
    case IconKind::composite: {
        QIcon icon;
        for (int size : kCompositeSizes)
            icon.addPixmap(PaintComposite(description, size));
        return icon;
    }
    }
    return QIcon();
}

QIcon Resolve(const IconDescription& description) {
    const QIcon icon = ResolveWithoutFallback(description);
    if (IsUsable(icon))
        return icon;
    const bool folder =
        description.kind == IconKind::file ? description.isFolder : description.mimeType == "inode/directory";
    return StandardIcon(folder);
}

// An icon's image at exactly that size: icons may give a smaller one than asked for.
QPixmap PixmapOfSize(const IconDescription& description, int size) {
    if (description.kind == IconKind::composite)
        return PaintComposite(description, size);
    const QPixmap pixmap = Resolve(description).pixmap(QSize(size, size));
    if (pixmap.width() == size && pixmap.height() == size)
        return pixmap;
    return pixmap.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Icon composites lay the badge over the whole background, at the same size.
QPixmap PaintComposite(const IconDescription& description, int size) {
    QPixmap result(size, size);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, PixmapOfSize(*description.background, size));
    painter.drawPixmap(0, 0, PixmapOfSize(*description.badge, size));
    painter.end();
    return result;
}

} // namespace

QIcon IconToQIcon(const Utilities::Icon& icon) {
    return Resolve(icon.Description());
}

QPixmap IconToPixmap(const Utilities::Icon& icon, int size) {
    return PixmapOfSize(icon.Description(), size);
}

void InstallIconThemeFallback() {
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

} // namespace AppKit
