#include "AppKit/QtCursorBackend.h"

#include <cmath>
#include <memory>
#include <utility>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

namespace AppKit {

namespace {

class QtImageCursor : public Utilities::PlatformCursor {
public:
    QtImageCursor(QtCursorBackend& backend, QCursor cursor) : mBackend(backend), mCursor(std::move(cursor)) {}
    void Set() override { mBackend.ShowOverride(mCursor); }

private:
    // The backend outlives its cursors: each image cursor holds the backend that made it.
    QtCursorBackend& mBackend;
    QCursor mCursor;
};

} // namespace

Qt::CursorShape ThemeCursorShape(Utilities::ThemeCursor number) {
    using namespace Utilities;
    switch (number) {
    case kThemeCopyArrowCursor:
        return Qt::DragCopyCursor;
    case kThemeAliasArrowCursor:
        return Qt::DragLinkCursor;
    case kThemeIBeamCursor:
        return Qt::IBeamCursor;
    case kThemeCrossCursor:
        return Qt::CrossCursor;
    case kThemeClosedHandCursor:
        return Qt::ClosedHandCursor;
    case kThemeOpenHandCursor:
        return Qt::OpenHandCursor;
    case kThemePointingHandCursor:
        return Qt::PointingHandCursor;
    case kThemeResizeLeftCursor:
    case kThemeResizeRightCursor:
    case kThemeResizeLeftRightCursor:
        return Qt::SizeHorCursor;
    case kThemeNotAllowedCursor:
        return Qt::ForbiddenCursor;
    case kThemeResizeUpCursor:
    case kThemeResizeDownCursor:
    case kThemeResizeUpDownCursor:
        return Qt::SizeVerCursor;
    // Qt has no contextual-menu arrow and no disappearing-item cursor.
    case kThemeContextualMenuArrowCursor:
    case kThemePoofCursor:
    default:
        return Qt::ArrowCursor;
    }
}

QPixmap TransformedCursorImage(const Utilities::FileRef& image, const Utilities::AffineTransform& transform) {
    const QImage loaded(QString::fromStdString(image.GetPath()));
    QImage drawn(loaded.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setTransform(QTransform(transform.m11, transform.m12, transform.m21, transform.m22,
                                        transform.tX, transform.tY));
        painter.drawImage(QPointF(0, 0), loaded);
    }
    return QPixmap::fromImage(drawn);
}

void QtCursorBackend::SetThemeCursor(Utilities::ThemeCursor number) {
    const Qt::CursorShape shape = ThemeCursorShape(number);
    if (shape == Qt::ArrowCursor && number != Utilities::kThemeContextualMenuArrowCursor)
        RemoveOverride();
    else
        ShowOverride(QCursor(shape));
}

std::unique_ptr<Utilities::PlatformCursor>
QtCursorBackend::MakeImageCursor(const Utilities::FileRef& image, const Utilities::AffineTransform& transform,
                                 double hotSpotX, double hotSpotY) {
    const QCursor cursor(TransformedCursorImage(image, transform), static_cast<int>(std::lround(hotSpotX)),
                         static_cast<int>(std::lround(hotSpotY)));
    return std::make_unique<QtImageCursor>(*this, cursor);
}

void QtCursorBackend::ShowOverride(const QCursor& cursor) {
    if (mOverriding && QGuiApplication::overrideCursor()) {
        QGuiApplication::changeOverrideCursor(cursor);
        return;
    }
    QGuiApplication::setOverrideCursor(cursor);
    mOverriding = true;
}

void QtCursorBackend::RemoveOverride() {
    if (!mOverriding)
        return;
    mOverriding = false;
    if (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void InstallCursorBackend() {
    Utilities::SetCursorBackend(std::make_shared<QtCursorBackend>());
}

} // namespace AppKit
