#include "filters/blurs/DirectionalBlurFilter.h"

#include "filters/FilterComputeHost.h"
#include "filters/ImageCanvas.h"
#include "filters/PixelLanes.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/blurs/PathBlurRows.h"

#include <QPainter>

#include <limits>
#include <vector>

using namespace ColourKernel;

DirectionalBlurFilter::DirectionalBlurFilter(const QString& name)
    : AreaFilter(name), m_handle(QStringLiteral(":/UI/Qml/Images/Target.png"))
{
}

void DirectionalBlurFilter::setCentre(const QPoint& c)
{
    if (c == m_centre) return;
    m_centre = c;
    Q_EMIT centreChanged();
    Q_EMIT parameterChanged();
}

float DirectionalBlurFilter::Path::length(const float position[2]) const
{
    const float dx = position[0] - cx, dy = position[1] - cy;
    const float r = std::sqrt(dx * dx + dy * dy);
    return kind == 0 ? r * amount : r * amount * 0.2f;
}

void DirectionalBlurFilter::Path::point(const float position[2], float t, float out[2]) const
{
    const float dx = position[0] - cx, dy = position[1] - cy;
    if (kind == 0) {
        const float a = t * amount;
        const float c = std::cos(a), s = std::sin(a);
        out[0] = cx + c * dx - s * dy;
        out[1] = cy + s * dx + c * dy;
    } else {
        const float k = t * amount * 0.1f;
        out[0] = position[0] + dx * k;
        out[1] = position[1] + dy * k;
    }
}

QRect DirectionalBlurFilter::inputRect(const QRect& rect)
{
    const float corners[4][2] = {{float(rect.left()), float(rect.top())},
                                 {float(rect.right() + 1), float(rect.top())},
                                 {float(rect.right() + 1), float(rect.bottom() + 1)},
                                 {float(rect.left()), float(rect.bottom() + 1)}};
    float minX = corners[0][0], maxX = minX, minY = corners[0][1], maxY = minY;
    for (const auto& c : corners)
        for (float t : {2.0f, -2.0f}) {
            float p[2];
            pathPoint(c, t, p);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
            minX = std::min(minX, p[0]);
            maxX = std::max(maxX, p[0]);
            minY = std::min(minY, p[1]);
            maxY = std::max(maxY, p[1]);
        }
    // Far beyond any canvas: limited so the rectangle stays representable.
    const float lim = 1.0e8f;
    minX = clampF(minX, -lim, lim), maxX = clampF(maxX, -lim, lim);
    minY = clampF(minY, -lim, lim), maxY = clampF(maxY, -lim, lim);
    const QRect box(int(std::floor(minX)), int(std::floor(minY)), int(std::ceil(maxX - minX)),
                    int(std::ceil(maxY - minY)));
    return rect | box;
}

int DirectionalBlurFilter::passCount(int runMode)
{
    return runMode == 1 ? 3 : 1;
}

void DirectionalBlurFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    QSize canvas;
    if (FilterComputeHost* host = filterComputeHost(); host && project) canvas = host->canvasSize(project);
    if (canvas.isEmpty() && target) canvas = target->size();
    m_centre = QPoint((canvas.width() - 1) / 2, (canvas.height() - 1) / 2);
}

void DirectionalBlurFilter::onMousePressed(ImageCanvas* canvas, Project*, const float position[2], float)
{
    if (!std::isfinite(position[0]) || !std::isfinite(position[1])) return;
    setCentre(QPoint(int(clampF(position[0], -1.0e9f, 1.0e9f)), int(clampF(position[1], -1.0e9f, 1.0e9f))));
    if (canvas) canvas->redrawAll();
}

void DirectionalBlurFilter::onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2],
                                         float pressure)
{
    if (pressure > 0.0f) onMousePressed(canvas, project, position, pressure);
}

void DirectionalBlurFilter::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || m_handle.isNull()) return;
    const QPointF view = canvas->imageToView(float(m_centre.x()), float(m_centre.y()));
    painter->drawImage(QPoint(int(view.x()) - m_handle.width() / 2, int(view.y()) - m_handle.height() / 2), m_handle);
}

FilterPassStatePtr DirectionalBlurFilter::preparePass(int)
{
    return makeState(path());
}

void DirectionalBlurFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const Path current = path();
    const Path& p = item->passState ? passParams(item, current) : current;
    directionalBlurKernel(dst, src, item->region, p, item->pass, item->canvasBounds.size(), item);
}

void directionalBlurKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                           const DirectionalBlurFilter::Path& path, int pass, const QSize& canvas,
                           FilterProcess* item)
{
    static const PathBlurRowFn rows = [] {
        const PathBlurRowFn wide = pathBlurRowAvx512();
        return wide ? wide : pathBlurRowAvx2();
    }();
    directionalBlurKernelWith(rows, dst, src, region, path, pass, canvas, item);
}

namespace {

// The box of the region's reads at the step's grid points (every path shorter than the limit): for
// each sample the corners' positions bound the rest, a rotation and a zoom being affine. A read the
// box misses is taken from the surface, so the box only has to be right for speed.
void packGrid(PathBlurRowSource& source, std::vector<quint32>& grid, const QRect& r,
              const DirectionalBlurFilter::Path& path, const PathBlurRowPass& pass)
{
    const int s = 1 << pass.stepShift;
    const int lastX = r.left() + (r.width() / s - 1) * s, lastY = r.top() + (r.height() / s - 1) * s;
    const float corners[4][2] = {{float(r.left()), float(r.top())},
                                 {float(lastX), float(r.top())},
                                 {float(r.left()), float(lastY)},
                                 {float(lastX), float(lastY)}};
    qint64 minX = std::numeric_limits<qint64>::max(), minY = minX, maxX = std::numeric_limits<qint64>::min(),
           maxY = maxX;
    for (const auto& c : corners) {
        if (!(path.length(c) < pass.limit)) return;
        const float dx = c[0] - path.cx, dy = c[1] - path.cy;
        for (int i = 0; i <= 2 * pass.n; ++i) {
            float p[2];
            if (path.kind == 0) {
                p[0] = path.cx + pass.cosT[i] * dx - pass.sinT[i] * dy;
                p[1] = path.cy + pass.sinT[i] * dx + pass.cosT[i] * dy;
            } else {
                p[0] = c[0] + dx * pass.zoomT[i];
                p[1] = c[1] + dy * pass.zoomT[i];
            }
            const qint64 x = PixelLanes::ceilDiv(truncClamped(p[0], -1000000000, 1000000000), s) * qint64(s);
            const qint64 y = PixelLanes::ceilDiv(truncClamped(p[1], -1000000000, 1000000000), s) * qint64(s);
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    // A step of margin for the rounding between the corners.
    minX -= s, minY -= s, maxX += s, maxY += s;
    const qint64 columns = (maxX - minX) / s + 1, rows = (maxY - minY) / s + 1;
    const auto within = [](qint64 v) { return v > -(qint64(1) << 30) && v < (qint64(1) << 30); };
    // Worth it only where the box is not much larger than what the region reads.
    const qint64 outputs = qint64(r.width() / s) * (r.height() / s);
    if (!within(minX) || !within(minY) || !within(maxX) || !within(maxY) || columns * rows > qint64(16) << 20 ||
        columns * rows > outputs * 8)
        return;
    grid.resize(size_t(columns * rows));
    const ImageSurface* src = source.surface;
    for (qint64 j = 0; j < rows; ++j) {
        const int y = int(minY + j * s);
        quint32* out = grid.data() + j * columns;
        // The columns whose reads lie inside the surface straight from its row, the rest by the rules.
        const bool rowInside = y >= src->y && y < src->y + src->height();
        const quint32* line = rowInside ? src->constBits() + qsizetype(y - src->y) * src->width() : nullptr;
        // Columns [first, last) read inside the surface.
        qint64 first = columns, last = columns;
        if (rowInside) {
            first = std::clamp<qint64>((src->x - minX + s - 1) / s, 0, columns);
            last = std::clamp<qint64>((qint64(src->x) + src->width() - minX + s - 1) / s, first, columns);
        }
        for (qint64 i = 0; i < first; ++i)
            out[i] = AreaFilter::samplePixel(src, int(minX + i * s), y, source.canvasWidth, source.canvasHeight);
        if (first < last) {
            const quint32* in = line + (minX + first * s - src->x);
            for (qint64 i = first; i < last; ++i, in += s)
                out[i] = *in;
        }
        for (qint64 i = last; i < columns; ++i)
            out[i] = AreaFilter::samplePixel(src, int(minX + i * s), y, source.canvasWidth, source.canvasHeight);
    }
    source.grid = grid.data();
    source.gridX = int(minX);
    source.gridY = int(minY);
    source.gridColumns = int(columns);
    source.gridRows = int(rows);
}

} // namespace

void directionalBlurKernelWith(PathBlurRowFn vectorRow, ImageSurface* dst, const ImageSurface* src,
                               const StepRect& region, const DirectionalBlurFilter::Path& path, int pass,
                               const QSize& canvas, FilterProcess* item)
{
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & dst->rect(), s);
    if (item) item->beginRows(r.isEmpty() ? 0 : r.height() / s);
    if (r.isEmpty()) return;
    pass = std::clamp(pass, 0, 2);
    const float limit = pass == 0 ? 100000.0f : 16.0f;
    const float base = 1.0f / float(1 << pass);
    const int n = 7 - 2 * pass;
    const __m128 norm = _mm_set1_ps(1.0f / float(2 * n + 1));
    const int W = canvas.width(), H = canvas.height();
    // The rotations (or zoom factors) at the pass's base scale, the same for every pixel whose path is
    // shorter than the limit; computed with exactly the expressions of Path::point.
    float cosT[15], sinT[15], zoomT[15];
    for (int i = -n; i <= n; ++i) {
        const float t = float(i) * base / float(n);
        const float a = t * path.amount;
        cosT[i + n] = std::cos(a);
        sinT[i + n] = std::sin(a);
        zoomT[i + n] = t * path.amount * 0.1f;
    }
    // Vector rows where they can read the surface: a plain one, its pixel offsets within 32 bits, its
    // corners well inside the int range, the step a power of two.
    const auto within = [](qint64 v) { return v > -(qint64(1) << 30) && v < (qint64(1) << 30); };
    const bool vector = vectorRow && src->wrapMode() != 1 && !src->isEmpty() && (s & (s - 1)) == 0 &&
                        s <= (1 << 20) && src->pixelCount() < (qint64(1) << 31) && within(src->x) &&
                        within(src->y) && within(qint64(src->x) + src->width()) &&
                        within(qint64(src->y) + src->height());
    PathBlurRowPass rowPass{path, n, base, limit, 0, cosT, sinT, zoomT};
    while ((1 << rowPass.stepShift) < s)
        ++rowPass.stepShift;
    // No clamp or NaN rule where every position is provably finite and well within +-10^9: a rotation
    // moves no coordinate further from the centre than |dx| + |dy|, a zoom by at most a tenth of the
    // amount times that (|t| <= 1).
    {
        const double lastX = r.left() + double(r.width() / s - 1) * s, lastY = r.top() + double(r.height() / s - 1) * s;
        const double dx = std::max(std::abs(r.left() - double(path.cx)), std::abs(lastX - double(path.cx)));
        const double dy = std::max(std::abs(r.top() - double(path.cy)), std::abs(lastY - double(path.cy)));
        const double far = std::max({std::abs(double(r.left())), std::abs(lastX), std::abs(double(r.top())), std::abs(lastY)});
        const double reach = path.kind == 0
                                 ? std::max(std::abs(double(path.cx)), std::abs(double(path.cy))) + dx + dy
                                 : far + (dx + dy) * std::abs(double(path.amount)) * 0.1;
        rowPass.guarded = !(std::isfinite(path.cx) && std::isfinite(path.cy) && std::isfinite(path.amount) &&
                            reach * 1.001 + 16.0 < 1.0e9);
    }
    // The edge rule repeats the edge pixels when the surface reaches the canvas border on every side.
    PathBlurRowSource source{src, src->constBits(), src->x, src->y, src->width(), src->height(), W, H,
                             src->x <= 0 && src->y <= 0 && qint64(src->x) + src->width() >= W &&
                                 qint64(src->y) + src->height() >= H};
    // Above step 1 the reads are grid points only: copied once into a packed box, the vectors' reads
    // come from a quarter (or less) of the memory, the neighbouring rows' reads from the same lines.
    // Kept by the thread for the next block when small (a preview block's is at most 2 MiB).
    thread_local std::vector<quint32> grid;
    struct Release
    {
        ~Release()
        {
            if (grid.capacity() > (size_t(1) << 19)) std::vector<quint32>().swap(grid);
        }
    } release;
    if (vector && s > 1) packGrid(source, grid, r, path, rowPass);
    for (int y = r.top(); y <= r.bottom(); y += s) {
        if (item && !item->nextRow()) return;
        quint32* out = dst->pixelAddress(r.left(), y);
        if (vector) {
            vectorRow(rowPass, source, y, r.left(), (r.width() + s - 1) / s, out);
            continue;
        }
        for (int x = r.left(); x <= r.right(); x += s) {
            const float pos[2] = {float(x), float(y)};
            const float L = path.length(pos);
            float scale = base;
            if (L >= limit) scale = std::min(base, limit / L);
            __m128 sum = _mm_setzero_ps();
            const bool atBase = scale == base;
            const float dx = pos[0] - path.cx, dy = pos[1] - path.cy;
            for (int i = -n; i <= n; ++i) {
                float p[2];
                if (!atBase) {
                    path.point(pos, float(i) * scale / float(n), p);
                } else if (path.kind == 0) {
                    const float c = cosT[i + n], sn = sinT[i + n];
                    p[0] = path.cx + c * dx - sn * dy;
                    p[1] = path.cy + sn * dx + c * dy;
                } else {
                    p[0] = pos[0] + dx * zoomT[i + n];
                    p[1] = pos[1] + dy * zoomT[i + n];
                }
                const int px = PixelLanes::ceilDiv(truncClamped(p[0], -1000000000, 1000000000), s) * s;
                const int py = PixelLanes::ceilDiv(truncClamped(p[1], -1000000000, 1000000000), s) * s;
                sum = _mm_add_ps(sum, loadLanes(AreaFilter::samplePixel(src, px, py, W, H)));
            }
            out[x - r.left()] = storeLanes(_mm_mul_ps(sum, norm));
        }
    }
}
