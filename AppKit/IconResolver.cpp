#include "AppKit/IconResolver.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIconEngine>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace AppKit {

namespace {

using Utilities::IconDescription;
using Utilities::IconKind;

// The sizes a composite is listed at; it is painted at any size asked for.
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

// A composite is drawn from its two icons at the size asked for, in the pixels of the screen it is
// shown on: at twice the density the badge is as sharp as the icon under it.
class CompositeIconEngine : public QIconEngine {
public:
    explicit CompositeIconEngine(IconDescription description) : mDescription(std::move(description)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap drawn = pixmap(rect.size() * scale, mode, state);
        drawn.setDevicePixelRatio(scale);
        painter->drawPixmap(rect, drawn);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // Qt asks for a screen of higher density with the size in its pixels.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const QPixmap drawn = PaintComposite(mDescription, std::min(size.width(), size.height()));
        if (mode == QIcon::Normal || mode == QIcon::Active)
            return drawn;
        QStyleOption option;
        option.palette = QApplication::palette();
        return QApplication::style()->generatedIconPixmap(mode, drawn, &option);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : kCompositeSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }
    QString key() const override { return QStringLiteral("quarnComposite"); }
    QIconEngine* clone() const override { return new CompositeIconEngine(mDescription); }

private:
    IconDescription mDescription;
};

// The bundle's image, with its form for screens at twice the density (name@2x.png beside it) when
// there is one, whatever the density of the screen the program started on.
QIcon BundleImage(const QString& path) {
    QIcon icon(path);
    const QFileInfo file(path);
    const QString dense =
        file.path() + QLatin1Char('/') + file.completeBaseName() + QStringLiteral("@2x.") + file.suffix();
    QPixmap pixmap;
    if (QFileInfo::exists(dense) && pixmap.load(dense)) {
        pixmap.setDevicePixelRatio(2);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon ResolveWithoutFallback(const IconDescription& description) {
    switch (description.kind) {
    case IconKind::theme:
        return ThemeIcon(description);
    case IconKind::file:
        return QFileIconProvider().icon(QFileInfo(QString::fromStdString(description.name)));
    case IconKind::bundleImage:
        return BundleImage(QString::fromStdString(description.name));
    case IconKind::composite:
        return QIcon(new CompositeIconEngine(description));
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
    // In pixels, whatever the screen's density: a composite draws its parts at the pixels it has.
    QPixmap pixmap = Resolve(description).pixmap(QSize(size, size), 1.0);
    if (pixmap.width() != size || pixmap.height() != size)
        pixmap = pixmap.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(1.0);
    return pixmap;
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
