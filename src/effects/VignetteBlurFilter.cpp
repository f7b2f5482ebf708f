/*
 * Blurs with a Gaussian whose table index grows with the squared distance from a centre that the
 * user sets by clicking or dragging. preparePass keeps a shared table, rebuilt only when the
 * clamped radius changes, and puts the radius, table and centre into a pass state. processTile
 * reads that state back as i0 and i1, or builds its own, and hands a VignetteIndex to the variable
 * Gaussian pass, rows in pass 0 and columns afterwards. VignetteIndex::fill computes the same
 * indices as vignetteIndex along one row or column, using AVX-512 where available, then SSE2
 * groups of four, then single samples.
 */
#include "effects/VignetteBlurFilter.h"

#include "document/Project.h"
#include "effects/EffectPixels.h"
#include "effects/VariableGaussianRows.h"
#include "filters/FilterProcess.h"
#include "filters/ImageCanvas.h"

#include <QPainter>

#include <cmath>

#include <emmintrin.h>

VignetteBlurFilter::VignetteBlurFilter() : m_handle(QStringLiteral(":/UI/Qml/Images/Target.png"))
{
    setName(tr("Vignette Blur"));
    setRadius(20.0f);
}

void VignetteBlurFilter::setCentre(const QPoint& centre)
{
    // An unchanged centre emits no signals, so repeated clicks on one point cause no re-render.
    if (centre == m_centre) return;
    m_centre = centre;
    Q_EMIT centreChanged();
    Q_EMIT parameterChanged();
}

QString VignetteBlurFilter::controls() const
{
    return QStringLiteral("FilterDialogs/VignetteBlurControls.qml");
}

void VignetteBlurFilter::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || m_handle.isNull()) return;
    const QPointF v = canvas->imageToView(float(m_centre.x()), float(m_centre.y()));
    // Centres the handle image on the centre point in view coordinates; int() truncates toward
    // zero.
    const QPoint topLeft(int(v.x()) - m_handle.width() / 2, int(v.y()) - m_handle.height() / 2);
    painter->drawImage(topLeft, m_handle);
}

namespace {
int truncToInt(float v)
{
    // NaN becomes 0, and the clamp keeps the conversion within int's range; 3.7 becomes 3 and -0.5
    // becomes 0.
    if (std::isnan(v)) return 0;
    return int(std::clamp(v, -2147483520.0f, 2147483520.0f));
}
} // namespace

void VignetteBlurFilter::onMousePressed(ImageCanvas* canvas, Project*, const float position[2], float)
{
    setCentre(QPoint(truncToInt(position[0]), truncToInt(position[1])));
    if (canvas) canvas->redrawAll();
}

void VignetteBlurFilter::onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2],
                                      float pressure)
{
    // Only drags with pressure move the centre.
    if (pressure > 0.0f) onMousePressed(canvas, project, position, pressure);
}

void VignetteBlurFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    int w = 0, h = 0;
    if (project) {
        w = project->width();
        h = project->height();
    } else if (target) {
        w = target->width();
        h = target->height();
    }
    // The middle pixel, rounding down: a width of 101 gives 50, and a width of 0 gives 0.
    m_centre = QPoint((w - 1) / 2, (h - 1) / 2);
}

FilterPassStatePtr VignetteBlurFilter::preparePass(int)
{
    const float r = clampGaussianRadius(radius());
    // The table is kept across passes and rebuilt only when the clamped radius differs from the
    // cached one.
    if (!m_table || !(m_table->radius() == r)) m_table = std::make_shared<GaussianTable>(r);
    // The centre's x and y become the state's i0 and i1, which processTile reads as the centre.
    return std::make_shared<VariableBlurPassState>(radius(), m_table, 0.0f, 0.0f, m_centre.x(), m_centre.y());
}

int vignetteIndex(int x, int y, int cx, int cy, int w, int h, int step)
{
    const int s = std::max(1, step);
    const qint64 hw = w / 2, hh = h / 2;
    qint64 halfDiagonal = hw * hw + hh * hh;
    // A canvas smaller than 2 x 2 has a half diagonal of 0; raising it to 1 keeps the division
    // finite.
    if (halfDiagonal < 1) halfDiagonal = 1;
    // Example: 200 x 100 gives hw 100, hh 50 and a half diagonal of 12500, so at step 1 k = 4096 /
    // 12500; a sample at squared distance 12500 scales to 4096 before the cap.
    const float k = 4096.0f / (float(halfDiagonal) * float(s));
    const qint64 dx = qint64(cx) - x, dy = qint64(cy) - y;
    const float d2 = float(double(dx) * double(dx) + double(dy) * double(dy));
    return tableIndex(d2 * k, (GaussianTable::Size - 1) / s);
}

namespace {
class VignetteIndex : public VariableIndex
{
public:
    VignetteIndex(int cx, int cy, int w, int h) : cx(cx), cy(cy), w(w), h(h) {}
    // vignetteIndex along a row or column, its constants taken once.
    void fill(bool rows, int across, int alongStart, int step, int count, int* out) const override
    {
        const int s = std::max(1, step);
        const qint64 hw = w / 2, hh = h / 2;
        qint64 halfDiagonal = hw * hw + hh * hh;
        if (halfDiagonal < 1) halfDiagonal = 1;
        const float k = 4096.0f / (float(halfDiagonal) * float(s));
        const int cap = (GaussianTable::Size - 1) / s;
        // across is the fixed coordinate of the line, so its squared distance from the centre is
        // computed once as dd.
        const double d = double(qint64(rows ? cy : cx) - across);
        const double dd = d * d;
        const qint64 c = rows ? cx : cy;
        // Four samples a step: c - position is a whole number below 2^33, so the difference of the two
        // doubles is the scalar's exact difference; the sum (either order gives the same bits), the
        // rounding to float and the product are the scalar's; the clamp keeps NaN and v <= 0 at 0.
        const __m128d cd = _mm_set1_pd(double(c)), ddv = _mm_set1_pd(dd);
        const __m128 kv = _mm_set1_ps(k), capv = _mm_set1_ps(float(cap));
        const __m128i offsets = _mm_setr_epi32(0, step, 2 * step, 3 * step);
        int i = 0;
        // static, so the processor check runs once.
        static const VignetteIndexRow row16 = vignetteIndexRowAvx512();
        if (row16) {
            // AVX-512 takes the largest multiple of sixteen, SSE2 takes groups of four, and the
            // scalar loop takes the rest; count 37 splits into 32, 4 and 1.
            i = count & ~15;
            row16(double(c), dd, k, float(cap), alongStart, step, i, out);
        }
        for (; i + 4 <= count; i += 4) {
            const __m128i pos = _mm_add_epi32(_mm_set1_epi32(alongStart + i * step), offsets);
            const __m128d e0 = _mm_sub_pd(cd, _mm_cvtepi32_pd(pos));
            // Swaps the halves so that lanes 2 and 3 become the low pair that the second
            // conversion reads.
            const __m128d e1 = _mm_sub_pd(cd, _mm_cvtepi32_pd(_mm_shuffle_epi32(pos, _MM_SHUFFLE(1, 0, 3, 2))));
            const __m128 d2 = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(e0, e0), ddv)),
                                            _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(e1, e1), ddv)));
            __m128 v = _mm_mul_ps(d2, kv);
            v = _mm_min_ps(_mm_and_ps(v, _mm_cmpgt_ps(v, _mm_setzero_ps())), capv);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_cvttps_epi32(v));
        }
        for (; i < count; ++i) {
            const double e = double(c - (alongStart + i * step));
            // The sum in vignetteIndex's order: x's square first.
            const float d2 = rows ? float(e * e + dd) : float(dd + e * e);
            const float v = d2 * k;
            // Matches the vector clamp: NaN and non-positive values give 0, and values at or above
            // the cap give the cap.
            out[i] = !(v > 0.0f) ? 0 : v >= float(cap) ? cap : std::min(int(v), cap);
        }
    }
    int cx, cy, w, h;
};
} // namespace

void VignetteBlurFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const VariableBlurPassState*>(item->passState.get());
    FilterPassStatePtr own;
    if (!state) {
        // A tile run without a prepared pass: its own snapshot, leaving the cached table alone.
        own = std::make_shared<VariableBlurPassState>(radius(), std::make_shared<GaussianTable>(radius()), 0.0f, 0.0f, m_centre.x(), m_centre.y());
        state = static_cast<const VariableBlurPassState*>(own.get());
    }
    // The canvas size comes from the item's canvas bounds, not from the tile.
    const VignetteIndex index(state->i0, state->i1, item->canvasBounds.width(), item->canvasBounds.height());
    QRect grid;
    const bool compact = compactIntermediate(item, passCount(item->runMode), dst, src, &grid);
    // Pass 0 blurs rows and any later pass blurs columns; a false return is reported as running
    // out of memory.
    if (!variableGaussianPass(dst, src, item->region, *state->table, index,
                              item->pass == 0 ? GaussianDirection::Rows : GaussianDirection::Columns, item,
                              compact ? &grid : nullptr))
        reportKernelOutOfMemory(this);
}
