// The pointer of the application: what Utilities::Cursor shows once InstallCursorBackend has run.
// A cursor other than the arrow is the application's override cursor, so it shows over every
// window; the arrow takes the override away again, so that each widget shows its own cursor.
// Theme numbers map to Qt's standard shapes (the arrow where Qt has none of that meaning); image
// cursors are drawn from their file through their transform.
//
// Main thread only, with a QGuiApplication.
#pragma once

#include <QCursor>

#include "Utilities/Cursor.h"

namespace AppKit {

// The shape that stands for a theme cursor number.
Qt::CursorShape ThemeCursorShape(Utilities::ThemeCursor number);

// The image file drawn through the transform into a transparent image of its size.
QPixmap TransformedCursorImage(const Utilities::FileRef& image, const Utilities::AffineTransform& transform);

class QtCursorBackend : public Utilities::CursorBackend {
public:
    void SetThemeCursor(Utilities::ThemeCursor number) override;
    std::unique_ptr<Utilities::PlatformCursor> MakeImageCursor(const Utilities::FileRef& image,
                                                               const Utilities::AffineTransform& transform,
                                                               double hotSpotX, double hotSpotY) override;

    // Makes the cursor the override cursor, or changes the one this backend set.
    void ShowOverride(const QCursor& cursor);
    // Takes away the override cursor that this backend set, if any.
    void RemoveOverride();

private:
    bool mOverriding = false;
};

// Makes every later cursor a Qt one.
void InstallCursorBackend();

} // namespace AppKit
