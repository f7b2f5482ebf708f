/*
 * Lightens or darkens pixels outside a rounded rectangle centred on the canvas, fading in across a
 * soft band. Each pass snapshots the parameters, with a tone table rebuilt from the amount. The
 * kernel takes a signed distance to the rectangle and scales it by the larger half-axis. A
 * smoothstep over ±softness turns that distance into a weight, which blends each pixel towards its
 * toned colour. AVX-512 rows are used when available; a scalar walk is used otherwise.
 */
#include "filters/adjustments/VignetteFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"

using namespace ColourKernel;

VignetteFilter::VignetteFilter() : PointFilter(tr("Vignette"))
{
    // Gives m_params a tone table that matches the default amount before any pass is prepared.
    m_params.tone = toneTable(m_params.amount);
}

MORVANTA_PARAM_SETTER_FLOAT(VignetteFilter, setSize, m_params.size, sizeChanged)
MORVANTA_PARAM_SETTER_FLOAT(VignetteFilter, setShape, m_params.shape, shapeChanged)
MORVANTA_PARAM_SETTER_FLOAT(VignetteFilter, setSoftness, m_params.softness, softnessChanged)
MORVANTA_PARAM_SETTER_FLOAT(VignetteFilter, setAmount, m_params.amount, amountChanged)

QString VignetteFilter::controls() const
{
    return QStringLiteral("FilterDialogs/VignetteControls.qml");
}

ChannelTable VignetteFilter::toneTable(float a)
{
    // Example: amount -0.75 gives the points (0, 0), (0.5, 0.125) and (1, 0.5), which darken.
    // Amount 0.5 gives (0, 0), (0.5, 0.75) and (1, 1), which lighten.
    return curveChannelTable({{0, std::max(2.0f * a - 1.0f, 0.0f)}, {0.5, (1.0f + a) * 0.5f},
                              {1, std::min(2.0f * (1.0f + a), 1.0f)}});
}

FilterPassStatePtr VignetteFilter::preparePass(int)
{
    Params p = m_params;
    // Recomputed here so that the snapshot's table always belongs to the amount it carries.
    p.tone = toneTable(p.amount);
    return makeState(p);
}

void VignetteFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    vignetteKernel(dst, src, item->region, passParams(item, m_params), item->canvasBounds.size(), item);
}

void vignetteKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                    const VignetteFilter::Params& params, const QSize& canvas, FilterProcess* item)
{
    const float W = float(canvas.width()), H = float(canvas.height());
    const float h = params.size * 0.5f;
    // Example: on a 1000×600 canvas with size 0.9, rx is 450, ry is 270 and M is 450. With shape 1
    // and softness 0.5, e is 450, ix and iy are 0, kx is 1 and ky is about 1.667.
    const float rx = W * h, ry = H * h, cx = W * 0.5f, cy = H * 0.5f;
    const float M = std::max(rx, ry);
    const float soft = params.softness;
    const float e = std::max(params.shape, soft) * M;
    const float ix = std::max(rx - e, 0.0f), iy = std::max(ry - e, 0.0f);
    const bool finite = std::isfinite(rx) && std::isfinite(ry) && std::isfinite(e) && std::isfinite(soft);
    // A zero run while e is nonzero would make kx or ky divide by zero.
    const bool degenerate = !finite || !(M > 0.0f) || (e != 0.0f && (rx - ix == 0.0f || ry - iy == 0.0f));
    if (degenerate) {
        pointWalk(dst, src, region, item, [](quint32 p, int, int) { return p; });
        return;
    }
    const float kx = e == 0.0f ? 1.0f : e / (rx - ix);
    const float ky = e == 0.0f ? 1.0f : e / (ry - iy);
    const float invM = 1.0f / M;
    const double s = double(soft);
    const int* tone = params.tone.data();
    static const VignetteRowFn vectorRowAvx512 = vignetteRowAvx512();
    const VignetteRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr;
    if (vectorRow) {
        const VignetteRowParams p{cx, cy, rx, ry, ix, iy, kx, ky, e, invM, s, tone};
        rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int x, int y) {
            vectorRow(p, in, out, count, step, x, y);
        });
        return;
    }
    float dy = 0.0f;
    int lastY = INT_MIN;
    pointWalk(dst, src, region, item, [&](quint32 p, int x, int y) {
        // dy is worked out again only when the row changes.
        if (y != lastY) {
            lastY = y;
            dy = std::abs(float(y) - cy);
        }
        const float dx = std::abs(float(x) - cx);
        float dist;
        // Beside a straight edge the nearer axis decides the distance; in a corner it is the
        // Euclidean distance to the corner's arc.
        if (ix > dx || iy > dy) {
            dist = std::max((dx - rx) * kx, (dy - ry) * ky);
        } else {
            const double ax = double((dx - ix) * kx), ay = double((dy - iy) * ky);
            dist = float(std::sqrt(ax * ax + ay * ay) - double(e));
        }
        const double n = double(dist * invM);
        float f;
        // With softness 0 these two tests alone cover every n, so the division below never sees
        // zero. In the 1000×600 example the centre gets n = -1 and f = 0, and pixel (0, 0) gets n
        // ≈ 0.571 and f = 1.
        if (n <= -s)
            f = 0.0f;
        else if (n >= s)
            f = 1.0f;
        else {
            const double t = (n + s) / (2.0 * s);
            f = float(t * t * (3.0 - 2.0 * t));
        }
        if (f == 0.0f) return p;
        const quint32 toned = (p & 0xff000000u) | quint32(tone[red(p)]) << 16 | quint32(tone[green(p)]) << 8 |
                              quint32(tone[blue(p)]);
        const __m128 v = _mm_add_ps(_mm_mul_ps(loadLanes(p), _mm_set1_ps(1.0f - f)),
                                    _mm_mul_ps(loadLanes(toned), _mm_set1_ps(f)));
        // The blend runs on all four lanes, so alpha is restored from the source pixel.
        return (storeLanes(v) & 0x00ffffffu) | (p & 0xff000000u);
    });
}
