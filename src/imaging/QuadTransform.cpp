#include "imaging/QuadTransform.h"

#include "imaging/transform/QuadSampling.h"

#include <algorithm>
#include <cmath>

namespace {

// Inverse of the square-to-quadrilateral mapping's matrix, composed with the rectangle-to-square
// mapping, in QTransform order (row vectors: [x y 1] x M).
struct Matrix3
{
    double m[3][3];
};

Matrix3 adjugate(const Matrix3& a)
{
    const auto& m = a.m;
    Matrix3 r;
    r.m[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    r.m[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    r.m[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    r.m[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    r.m[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    r.m[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    r.m[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    r.m[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    r.m[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    return r;
}

inline bool allFinite(const Quad& quad)
{
    for (const QPointF& p : quad)
        if (!std::isfinite(float(p.x())) || !std::isfinite(float(p.y()))) return false;
    return true;
}

} // namespace

QTransform quadToRectTransform(const Quad& quad, const QRect& rect)
{
    const double rw = double(rect.right()) - rect.left() + 1, rh = double(rect.bottom()) - rect.top() + 1;
    if (rw <= 0 || rh <= 0) return QTransform();
    // Corners in single precision, as the quadrilateral is specified.
    const double x0 = float(quad[0].x()), y0 = float(quad[0].y());
    const double x1 = float(quad[1].x()), y1 = float(quad[1].y());
    const double x2 = float(quad[2].x()), y2 = float(quad[2].y());
    const double x3 = float(quad[3].x()), y3 = float(quad[3].y());

    // Unit square (s, t) to the quadrilateral: ((a s + b t + c) / (g s + h t + 1), (d s + e t + f) / ...).
    double a, b, c = x0, d, e, f = y0, g, h;
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    if (std::fabs(sx) < 0.01 && std::fabs(sy) < 0.01) {
        a = x1 - x0;
        b = x2 - x1;
        d = y1 - y0;
        e = y2 - y1;
        g = h = 0;
    } else {
        const double den = (y3 - y2) * (x1 - x2) - (x3 - x2) * (y1 - y2);
        if (den == 0) return QTransform();
        g = ((y3 - y2) * sx - (x3 - x2) * sy) / den;
        h = (sy * (x1 - x2) - sx * (y1 - y2)) / den;
        a = x1 - x0 + g * x1;
        b = x3 - x0 + h * x3;
        d = y1 - y0 + g * y1;
        e = y3 - y0 + h * y3;
    }

    // Rectangle to square first: s = (x - x1) / rw, t = (y - y1) / rh. Divided rather than multiplied by
    // reciprocals so that a quadrilateral equal to the rectangle gives exactly the identity.
    const double rx = rect.left(), ry = rect.top();
    Matrix3 m;
    m.m[0][0] = a / rw, m.m[0][1] = d / rw, m.m[0][2] = g / rw;
    m.m[1][0] = b / rh, m.m[1][1] = e / rh, m.m[1][2] = h / rh;
    m.m[2][0] = c - rx * a / rw - ry * b / rh;
    m.m[2][1] = f - rx * d / rw - ry * e / rh;
    m.m[2][2] = 1 - rx * g / rw - ry * h / rh;
    const Matrix3 r = adjugate(m);
    return QTransform(r.m[0][0], r.m[0][1], r.m[0][2], r.m[1][0], r.m[1][1], r.m[1][2], r.m[2][0], r.m[2][1],
                      r.m[2][2]);
}

bool isDegenerateQuad(const Quad& quad)
{
    // Twice the areas of the four triangles of three corners: all (nearly) zero when the corners lie on
    // one line or coincide.
    static constexpr int triangles[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    for (const auto& t : triangles) {
        const QPointF& p = quad[size_t(t[0])];
        const QPointF a = quad[size_t(t[1])] - p, b = quad[size_t(t[2])] - p;
        const double cross = a.x() * b.y() - a.y() * b.x();
        if (!std::isfinite(cross)) return true;
        if (std::fabs(cross) >= 1e-4) return false;
    }
    return true;
}

QRectF quadBoundingRect(const Quad& quad)
{
    float minX = float(quad[0].x()), maxX = minX, minY = float(quad[0].y()), maxY = minY;
    for (int i = 1; i < 4; ++i) {
        const float px = float(quad[i].x()), py = float(quad[i].y());
        minX = std::min(minX, px), maxX = std::max(maxX, px);
        minY = std::min(minY, py), maxY = std::max(maxY, py);
    }
    return QRectF(minX, minY, maxX - minX, maxY - minY);
}

bool prepareQuadSampling(QuadSampling& q, QRect& vis, const QRect& clip, int step, const QRect& sourceRect,
                         const Quad& quad)
{
    if (sourceRect.isEmpty() || clip.isEmpty() || !allFinite(quad)) return false;
    if (isDegenerateQuad(quad)) return false;
    const QTransform T = quadToRectTransform(quad, sourceRect);
    q.m11 = float(T.m11()), q.m12 = float(T.m12()), q.m13 = float(T.m13());
    q.m21 = float(T.m21()), q.m22 = float(T.m22()), q.m23 = float(T.m23());
    q.m31 = float(T.m31()), q.m32 = float(T.m32()), q.m33 = float(T.m33());

    // The bounding box with each of x, y, width and height rounded, clamped in float first so that the
    // conversions stay in range.
    const QRectF boxF = quadBoundingRect(quad);
    constexpr double limit = 1 << 29;
    auto roundClamped = [](double v, double lo, double hi) { return qRound(std::clamp(v, lo, hi)); };
    const QRect box(roundClamped(boxF.x(), -limit, limit), roundClamped(boxF.y(), -limit, limit),
                    roundClamped(boxF.width(), 0, limit), roundClamped(boxF.height(), 0, limit));
    vis = clip & box;
    if (vis.isEmpty()) return false;
    vis = StepRect::alignToStep(vis, step);
    if (vis.isEmpty()) return false;

    q.source = nullptr;
    q.sx1 = sourceRect.left(), q.sy1 = sourceRect.top();
    q.sx2 = sourceRect.right(), q.sy2 = sourceRect.bottom();
    q.loX = float(q.sx1) - 1.0f, q.hiX = float(q.sx2) + 1.0f;
    q.loY = float(q.sy1) - 1.0f, q.hiY = float(q.sy2) + 1.0f;
    return true;
}

namespace {

// The sampling set up for drawing source onto quad: the matrix and the visited range, the stepped range
// of clip (already within the destination) and the quadrilateral's rounded bounding box.
bool prepareSampling(QuadSampling& q, QRect& vis, const QRect& clip, int step, const ImageSurface* source,
                     const Quad& quad)
{
    if (!source || source->isEmpty()) return false;
    if (!prepareQuadSampling(q, vis, clip, step, source->rect(), quad)) return false;
    q.source = source;
    return true;
}

} // namespace

void drawTransformedWorker(ImageSurface* destination, const ImageSurface* source, const Quad& quad,
                           const StepRect& region)
{
    if (!destination || destination->isEmpty()) return;
    QuadSampling q;
    QRect vis;
    const int step = region.effectiveStep();
    if (!prepareSampling(q, vis, region.rect & destination->rect(), step, source, quad)) return;
    const int count = (vis.right() - vis.left()) / step + 1;
    for (int py = vis.top(); py <= vis.bottom(); py += step)
        q.drawRow(destination->scanLine(py) + (vis.left() - destination->x), vis.left(), py, count, step, step);
}

void drawTransformedFromLevel(ImageSurface* destination, const ImageSurface* level, const Quad& quad,
                              const StepRect& region)
{
    const int step = region.effectiveStep();
    if (!destination || destination->isEmpty() || step < 2 || (step & (step - 1))) return;
    const QRect r = StepRect::alignToStep(region.rect & destination->rect(), step);
    if (r.isEmpty()) return;
    // Everything in units of the step: the samples become whole pixels and the quadrilateral shrinks
    // with them; the level's own rectangle gives the source's scale.
    Quad scaled;
    for (size_t k = 0; k < 4; ++k) scaled[k] = quad[k] / double(step);
    const QRect clip(QPoint(r.left() / step, r.top() / step), QPoint(r.right() / step, r.bottom() / step));
    QuadSampling q;
    QRect vis;
    if (!prepareSampling(q, vis, clip, 1, level, scaled)) return;
    const int count = vis.right() - vis.left() + 1;
    for (int ly = vis.top(); ly <= vis.bottom(); ++ly)
        q.drawRow(destination->pixelAddress(vis.left() * step, ly * step), vis.left(), ly, count, 1, step);
}

template <>
void ImageSurfaceBase<unsigned int>::drawTransformed(const ImageSurfaceBase* src, const Quad& quad,
                                                     const StepRect& region)
{
    drawTransformedWorker(this, src, quad, region);
}
