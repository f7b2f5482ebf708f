#pragma once

#include <QList>
#include <QPointF>

#include <algorithm>

// The curve formula of Spline1D in double precision, written out from its definition, as an oracle
// for the filters that build tables from curves. All points smooth.
inline double referenceSpline(const QList<QPointF>& p, double x)
{
    const QList<bool> smooth(p.size(), true);
    const int n = int(p.size());
    if (n == 0) return 0;
    if (n == 1 || x <= p[0].x()) return p[0].y();
    if (x >= p[n - 1].x()) return p[n - 1].y();
    int i = 1;
    while (p[i].x() < x)
        ++i;
    const double y0 = p[i - 1].y(), y1 = p[i].y(), dx = p[i].x() - p[i - 1].x();
    const double t = (x - p[i - 1].x()) / dx;
    if (n == 2 || !smooth[i - 1]) return y0 + (y1 - y0) * t;
    double p0, p3;
    if (i == 1) {
        p3 = y1 + (p[2].y() - y1) * dx / (p[2].x() - p[1].x());
        p0 = y0 - 2 * ((y1 - y0) + 0.25 * (y0 - p3));
    } else if (i == n - 1) {
        p0 = y0 + (p[i - 2].y() - y0) * dx / (p[i - 1].x() - p[i - 2].x());
        p3 = y1 - 2 * ((y0 - y1) + 0.25 * (y1 - p0));
    } else {
        p0 = y0 + (p[i - 2].y() - y0) * dx / std::max(0.1, p[i - 1].x() - p[i - 2].x());
        p3 = y1 + (p[i + 1].y() - y1) * dx / std::max(0.1, p[i + 1].x() - p[i].x());
    }
    // Uniform Catmull-Rom through p0, y0, y1, p3.
    return 0.5 * ((2 * y0) + (-p0 + y1) * t + (2 * p0 - 5 * y0 + 4 * y1 - p3) * t * t +
                  (-p0 + 3 * y0 - 3 * y1 + p3) * t * t * t);
}
