/*
 * Stores a curve's control points as heap-allocated SplinePoint objects that the curve frees. Each
 * of the five editing methods changes the list inside an OwnerLocker scope, which takes the
 * owner's write lock only when one is set, and emits shapeChanged after that scope ends. evaluate
 * finds the segment around x and returns a straight interpolation or a Catmull-Rom cubic whose
 * outer values come from neighbouring points, or are invented at the ends. catmullRomPoint is a
 * separate uniform Catmull-Rom along a list of 2D points.
 */
#include "imaging/Spline1D.h"

#include <algorithm>
#include <cmath>

Spline1D::Spline1D() : QObject(nullptr) {}

Spline1D::~Spline1D()
{
    deleteAll();
}

void Spline1D::deleteAll()
{
    qDeleteAll(points);
    points.clear();
}

namespace {

// Holds the owner's lock, when there is one, for one change of the point list.
class OwnerLocker
{
public:
    // A null lock makes the guard do nothing.
    explicit OwnerLocker(QReadWriteLock* lock) : m_lock(lock)
    {
        if (m_lock) m_lock->lockForWrite();
    }
    ~OwnerLocker()
    {
        if (m_lock) m_lock->unlock();
    }
    OwnerLocker(const OwnerLocker&) = delete;
    OwnerLocker& operator=(const OwnerLocker&) = delete;

private:
    QReadWriteLock* m_lock;
};

} // namespace

void Spline1D::addPoint(float x, float y)
{
    {
        OwnerLocker locker(m_ownerLock);
        // Braces follow SplinePoint's field order, y before x.
        points.append(new SplinePoint{y, x, true});
    }
    Q_EMIT shapeChanged();
}

void Spline1D::insertPoint(int index, float x, float y)
{
    {
        OwnerLocker locker(m_ownerLock);
        points.insert(std::clamp(index, 0, count()), new SplinePoint{y, x, true});
    }
    Q_EMIT shapeChanged();
}

void Spline1D::movePoint(int index, float x, float y)
{
    if (index >= 0 && index < count()) {
        OwnerLocker locker(m_ownerLock);
        points[index]->x = x;
        points[index]->y = y;
    }
    Q_EMIT shapeChanged();
}

void Spline1D::setPointSmooth(int index, bool smooth)
{
    if (index >= 0 && index < count()) {
        OwnerLocker locker(m_ownerLock);
        points[index]->smooth = smooth;
    }
    Q_EMIT shapeChanged();
}

void Spline1D::removePoint(int index)
{
    if (index >= 0 && index < count()) {
        SplinePoint* removed;
        {
            OwnerLocker locker(m_ownerLock);
            removed = points.takeAt(index);
        }
        delete removed;
    }
    Q_EMIT shapeChanged();
}

float Spline1D::evaluate(float x) const
{
    const int n = count();
    if (n == 0) return 0.0f;
    if (n == 1 || !(x > points[0]->x)) return points[0]->y; // NaN too
    if (x >= points[n - 1]->x) return points[n - 1]->y;

    int i = 1;
    // i stops at the first point whose x is not below x, at most n - 1: for points at 0, 10, 20
    // and x = 15 the segment is points 1 and 2 with t = 0.5.
    while (i < n - 1 && points[i]->x < x)
        ++i;
    const SplinePoint& a = *points[i - 1];
    const SplinePoint& b = *points[i];
    const float y0 = a.y, y1 = b.y;
    const float dx = b.x - a.x;
    if (!(dx > 0.0f)) return y1; // points out of order
    const float t = (x - a.x) / dx;
    const float linear = y0 + (y1 - y0) * t;
    // Whether the segment curves is decided by its starting point's flag.
    if (n == 2 || !a.smooth) return linear;

    float p0, p3;
    // At the first segment p3 is the next point's value rescaled to this segment's width and p0 is
    // mirrored from it (the last segment the reverse); for evenly spaced y 0, 1, 2, p3 = 2 and p0
    // = -1 and the cubic reduces to y = t, so a straight run stays straight.
    if (i == 1) {
        const float width = points[2]->x - points[1]->x;
        if (!(width > 0.0f)) return linear; // no neighbour slope to borrow
        p3 = y1 + (points[2]->y - y1) * dx / width;
        p0 = y0 - 2.0f * ((y1 - y0) + 0.25f * (y0 - p3));
    } else if (i == n - 1) {
        const float width = points[i - 1]->x - points[i - 2]->x;
        if (!(width > 0.0f)) return linear;
        p0 = y0 + (points[i - 2]->y - y0) * dx / width;
        p3 = y1 - 2.0f * ((y0 - y1) + 0.25f * (y1 - p0));
    } else {
        // Interior segments rescale the outer neighbours' differences to this segment's width,
        // dividing by their own width, taken as at least 0.1.
        p0 = y0 + (points[i - 2]->y - y0) * dx / std::max(0.1f, points[i - 1]->x - points[i - 2]->x);
        p3 = y1 + (points[i + 1]->y - y1) * dx / std::max(0.1f, points[i + 1]->x - points[i]->x);
    }
    // Catmull-Rom coefficients in Horner form: t = 0 gives y0 and t = 1 gives y1.
    const float ca = float(0.5 * (double(p3) - double(p0)) + 1.5 * (double(y0) - double(y1)));
    const float cb = float(2.0 * y1 + double(p0) - 2.5 * y0 - 0.5 * p3);
    const float cc = 0.5f * (y1 - p0);
    return ((ca * t + cb) * t + cc) * t + y0;
}

QVariant Spline1D::toVariant() const
{
    QVariantList list;
    list.reserve(points.size());
    for (const SplinePoint* p : points)
        list.append(QPointF(p->x, p->y));
    return list;
}

void Spline1D::fromVariant(const QVariant& v)
{
    deleteAll();
    if (v.typeId() != QMetaType::QVariantList) return;
    const QVariantList list = v.toList();
    for (const QVariant& item : list) {
        const QPointF p = item.toPointF();
        // Every loaded point is smooth, since toVariant stores no flag; items that do not convert
        // to a point become (0, 0).
        points.append(new SplinePoint{float(p.y()), float(p.x()), true});
    }
}

void catmullRomPoint(QPointF& out, const QList<QPointF>& points, float t)
{
    const int m = int(points.size());
    if (!(t > 0.0f)) t = 0.0f; // NaN too
    if (t > 1.0f) t = 1.0f;
    if (m == 0) {
        out = QPointF();
        return;
    }
    if (m < 4) {
        if (m == 1) {
            out = points[0];
            return;
        }
        const float u = t * float(m - 1);
        // Polyline over m - 1 equal parts of t: with three points, t = 0.75 gives u = 1.5, the
        // midpoint of points 1 and 2.
        const int k = std::min(int(u), m - 2);
        const float f = u - float(k);
        out = QPointF(float(points[k].x()) + (float(points[k + 1].x()) - float(points[k].x())) * f,
                      float(points[k].y()) + (float(points[k + 1].y()) - float(points[k].y())) * f);
        return;
    }
    const float u = t * float(m - 3);
    // Capping k at m - 4 makes t = 1 land on f = 1 of the last segment, which gives point m - 2;
    // with five points t = 0.5 gives k = 1, f = 0 and returns point 2.
    const int k = std::min(int(u), m - 4);
    const float f = std::clamp(u - float(k), 0.0f, 1.0f);
    auto coordinate = [f](float p0, float p1, float p2, float p3) {
        return (((2.0f * p2 + p0 - 2.5f * p1 - 0.5f * p3) + (0.5f * (p3 - p0) + 1.5f * (p1 - p2)) * f) * f +
                0.5f * (p2 - p0)) *
                   f +
               p1;
    };
    const QPointF &a = points[k], &b = points[k + 1], &c = points[k + 2], &d = points[k + 3];
    out = QPointF(coordinate(float(a.x()), float(b.x()), float(c.x()), float(d.x())),
                  coordinate(float(a.y()), float(b.y()), float(c.y()), float(d.y())));
}
