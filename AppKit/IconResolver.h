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

// Where the desktop names no icon theme of its own (a bare X session), theme icons missing from
// the one in use are looked up in Adwaita, installed with the program. A desktop's theme still
// wins.
void InstallIconThemeFallback();

} // namespace AppKit
