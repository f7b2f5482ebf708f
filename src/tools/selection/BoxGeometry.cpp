/*
 * Turns pointer positions into pixel corners, and two corners into an inclusive pixel box. The box
 * arithmetic is done in 64 bits so differences and sums of ints cannot overflow.
 */
#include "tools/selection/BoxGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

QPoint pixelCorner(const Vec2f& pos)
{
    auto t = [](float v) {
        // For example 2.6 gives 3, 2.4 gives 2, and -0.7 gives 0; the result is clamped to plus or
        // minus 2^30.
        const double c = std::trunc(double(v) + 0.5);
        if (!std::isfinite(c)) return 0;
        return int(std::clamp(c, -1073741824.0, 1073741824.0));
    };
    return QPoint(t(pos.x), t(pos.y));
}

QRect boxFromCorners(QPoint anchor, QPoint current, QPoint centre, bool square, bool fromCentre)
{
    const qint64 ax = anchor.x(), ay = anchor.y();
    qint64 cx = current.x(), cy = current.y();
    if (square) {
        const qint64 dx = cx - ax, dy = cy - ay;
        // The dragged corner is pulled in to the shorter side, keeping its direction: anchor (0,
        // 0) and current (5, -3) give (3, -3), a 3 by 3 box.
        const qint64 m = std::min(std::llabs(dx), std::llabs(dy));
        cx = dx > 0 ? ax + m : ax - m;
        cy = dy > 0 ? ay + m : ay - m;
    }
    qint64 left, right, top, bottom;
    if (fromCentre) {
        const qint64 mx = centre.x(), my = centre.y();
        const qint64 hx = std::llabs(cx - mx), hy = std::llabs(cy - my);
        left = mx - hx;
        right = mx + hx;
        top = my - hy;
        bottom = my + hy;
    } else {
        left = std::min(ax, cx);
        right = std::max(ax, cx);
        top = std::min(ay, cy);
        bottom = std::max(ay, cy);
    }
    auto clampInt = [](qint64 v) { return int(std::clamp<qint64>(v, -2147483000LL, 2147483000LL)); };
    // Corners are exclusive, so 1 comes off right and bottom; equal corners give an empty box
    // whose right and bottom are one less than its left and top.
    return QRect(QPoint(clampInt(left), clampInt(top)), QPoint(clampInt(right - 1), clampInt(bottom - 1)));
}
