#pragma once

#include <QList>
#include <QReadWriteLock>
#include <QObject>
#include <QPointF>
#include <QVariant>

class QReadWriteLock;

// One control point of a Spline1D.
struct SplinePoint
{
    float y = 0.0f;
    float x = 0.0f;
    bool smooth = true; // the segment starting here is a cubic, else a straight line
};

// A one-dimensional curve y = f(x) through an ordered list of control points: Catmull-Rom cubics
// between the points, straight lines where a point is not smooth or there are only two points.
// The callers keep the points in increasing x; the curve neither sorts nor checks. An owner that
// reads the curve on worker threads sets its lock with setOwnerLock: every insert, move and removal
// then happens under that lock (taken inside the call, released before shapeChanged is emitted, so
// never call a mutator with the owner lock held). Without an owner lock there is no locking.
class Spline1D : public QObject
{
    Q_OBJECT
public:
    Spline1D();
    ~Spline1D() override;

    int count() const { return int(points.size()); }
    const SplinePoint& point(int index) const { return *points.at(index); }

    void addPoint(float x, float y);
    // index 0..count()
    void insertPoint(int index, float x, float y);
    // A valid index.
    void movePoint(int index, float x, float y);
    void setPointSmooth(int index, bool smooth);
    // Removes the point at a valid index; emits shapeChanged in any case.
    void removePoint(int index);

    float evaluate(float x) const;

    // The lock of the curve's owner (a filter whose pass reads the curve), not owned; null for none.
    // addPoint, insertPoint, movePoint, setPointSmooth and removePoint take it for writing around their
    // change of the list and release it before shapeChanged(), so they must not be called with it held.
    QReadWriteLock* ownerLock() const { return m_ownerLock; }
    void setOwnerLock(QReadWriteLock* lock) { m_ownerLock = lock; }

    // A QVariantList of QPointF(x, y), one per point in order.
    QVariant toVariant() const;
    // Replaces the points by the list's items (each smooth); a variant that is not a list gives no
    // points. Emits nothing (parameter loading signals for itself).
    void fromVariant(const QVariant& v);

Q_SIGNALS:
    void shapeChanged();

private:
    void deleteAll();

    QList<SplinePoint*> points;
    QReadWriteLock* m_ownerLock = nullptr;
};

// The point at t (clamped to 0..1) of the uniform Catmull-Rom curve through the points: it runs
// from point 1 (t = 0) to point m-2 (t = 1); the first and last points only steer it. With fewer
// than four points the polyline through them is used instead (none: the origin).
void catmullRomPoint(QPointF& out, const QList<QPointF>& points, float t);
