#pragma once
// Whether a screenshot shows TurnedJpeg::Quarters the right way up: inside
// `area`, the red pixels lie left of the green and above the blue, and the
// yellow below the green and right of the blue.

#include <QImage>
#include <QPointF>
#include <QRect>

#include <cstdlib>

namespace UprightQuarters {

inline bool Near(QRgb a, int r, int g, int b) {
    return std::abs(qRed(a) - r) < 50 && std::abs(qGreen(a) - g) < 50 && std::abs(qBlue(a) - b) < 50;
}

// The centre of the pixels near (r, g, b); (-1, -1) when there are none.
inline QPointF Centre(const QImage& shot, QRect area, int r, int g, int b) {
    double sx = 0, sy = 0;
    int n = 0;
    area &= shot.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (Near(shot.pixel(x, y), r, g, b))
                sx += x, sy += y, ++n;
    return n > 20 ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

inline bool Upright(const QImage& shot, QRect area) {
    const QPointF red = Centre(shot, area, 220, 30, 20), green = Centre(shot, area, 20, 200, 40);
    const QPointF blue = Centre(shot, area, 20, 30, 220), yellow = Centre(shot, area, 230, 220, 20);
    for (const QPointF& p : {red, green, blue, yellow})
        if (p.x() < 0)
            return false;
    return red.x() < green.x() && red.y() < blue.y() && blue.x() < yellow.x() && green.y() < yellow.y() &&
           // Wider than tall, as the photo is shown.
           green.x() - red.x() > blue.y() - red.y();
}

}  // namespace UprightQuarters
