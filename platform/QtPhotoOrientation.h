#pragma once
// PhotoOrientation.h for pictures decoded by Qt, header-only so the platform
// library itself stays free of Qt. Qt's readers are left with their automatic
// turn off (setAutoTransform(false)) and turned here instead: the tag is read
// in one place for the engine, Formgate and the browser alike, so no road
// turns a photo twice or not at all.

#include <QColorSpace>
#include <QImage>
#include <QSize>

#include <string>

#include "PhotoOrientation.h"

namespace Platform {

inline QSize ShownSize(int orientation, QSize stored) {
    return OrientationSwapsSides(orientation) ? stored.transposed() : stored;
}

// The picture as shown; pictures of less than 8 bits a pixel go through 32-bit colour.
inline QImage ShownImage(const QImage& stored, int orientation) {
    if (stored.isNull() || orientation < 2 || orientation > 8)
        return stored;
    const QImage source = stored.depth() >= 8 ? stored : stored.convertToFormat(QImage::Format_RGB32);
    const QSize shown = ShownSize(orientation, source.size());
    QImage target(shown, source.format());
    if (target.isNull())
        return {};
    target.setColorTable(source.colorTable());
    target.setColorSpace(source.colorSpace());
    target.setDotsPerMeterX(OrientationSwapsSides(orientation) ? source.dotsPerMeterY()
                                                               : source.dotsPerMeterX());
    target.setDotsPerMeterY(OrientationSwapsSides(orientation) ? source.dotsPerMeterX()
                                                               : source.dotsPerMeterY());
    TurnPixels(orientation, source.constBits(), static_cast<std::size_t>(source.bytesPerLine()),
               source.width(), source.height(), source.depth() / 8, target.bits(),
               static_cast<std::size_t>(target.bytesPerLine()));
    return target;
}

}  // namespace Platform
