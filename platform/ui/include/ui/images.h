// Bitmaps and icons of a module's resources (PNG images, resource types BITMAP and ICON).
#pragma once

#include <vector>

#include <QIcon>
#include <QPixmap>

#include "os/language_module.h"

namespace tessaly::ui {

// The image of that id; a null pixmap or icon when there is none or it is no image.
QPixmap loadBitmap(const os::ModuleResources& resources, UINT id);
QIcon loadIcon(const os::ModuleResources& resources, UINT id);

// The images of a strip of equal images side by side (an image list), with the mask colour made transparent.
std::vector<QPixmap> splitImageStrip(const QPixmap& strip, int width, int height, QColor mask);

} // namespace tessaly::ui
