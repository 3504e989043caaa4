// Makes the images of Utilities::Icon values: theme icons from the icon theme (by name, then by the
// icon names of their MIME type), files through QFileIconProvider, bundle images from their files,
// and composites painted badge over background. Whatever cannot be found in the theme or read
// falls back to the style's standard file or folder icon, so every icon gives an image, even where
// no icon theme is installed. Main thread, with a QApplication.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "Utilities/Icon.h"

namespace AppKit {

QIcon IconToQIcon(const Utilities::Icon& icon);
// The image of the icon, size by size pixels.
QPixmap IconToPixmap(const Utilities::Icon& icon, int size);

} // namespace AppKit
