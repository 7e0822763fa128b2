/*
 * Decodes PNG data held in a module's resources into Qt pixmaps and icons, and cuts a strip of
 * equal images into separate ones with the mask colour made transparent.
 */
#include "ui/images.h"

#include <QImage>

namespace tessaly::ui {
namespace {

QPixmap loadImage(const os::ModuleResources& resources, WORD type, UINT id) {
    const auto resource = resources.find(type, static_cast<WORD>(id));
    QPixmap pixmap;
    // A missing resource or data that is no PNG leaves the pixmap null, and that is the only sign
    // of failure callers get.
    if (resource)
        pixmap.loadFromData(reinterpret_cast<const uchar*>(resource->data.data()),
                            static_cast<uint>(resource->data.size()), "PNG");
    return pixmap;
}

} // namespace

QPixmap loadBitmap(const os::ModuleResources& resources, UINT id) {
    return loadImage(resources, RT_BITMAP, id);
}

QIcon loadIcon(const os::ModuleResources& resources, UINT id) {
    const QPixmap pixmap = loadImage(resources, RT_ICON, id);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

std::vector<QPixmap> splitImageStrip(const QPixmap& strip, int width, int height, QColor mask) {
    std::vector<QPixmap> images;
    if (strip.isNull() || width <= 0 || height <= 0)
        return images;
    QImage image = strip.toImage().convertToFormat(QImage::Format_ARGB32);
    // Alpha is left out on both sides of the comparison, so only red, green and blue decide what
    // becomes transparent.
    const QRgb key = mask.rgb() & 0xFFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = 0;
    }
    // Only whole cells are taken: a strip 50 wide with width 16 gives images at 0, 16 and 32, and
    // the last 2 columns are dropped.
    for (int x = 0; x + width <= image.width(); x += width)
        images.push_back(QPixmap::fromImage(image.copy(x, 0, width, height)));
    return images;
}

} // namespace tessaly::ui
