/*
 * Implements Enhance Clarity as a tent blur, a high pass and a blend. onTargetChanged sizes the
 * blur from the canvas. preparePass captures the radii, blend mode, amount and an opacity derived
 * from the amount. processTile has two paths. With a separate destination, it streams the high
 * pass out of the blur row by row. In place, it blurs first and then rewrites each row. Both paths
 * end by compositing the result over the source. clarityHighPassPixel is the per-pixel form.
 */
#include "effects/ClarityFilter.h"

#include "effects/DetailRows.h"
#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"
#include "imaging/BlendOp.h"
#include "document/Project.h"

#include <algorithm>
#include <cmath>

using namespace EffectPixels;

ClarityFilter::ClarityFilter()
{
    setName(tr("Enhance Clarity"));
}

void ClarityFilter::setAmount(float value)
{
    if (!(value < m_amount || value > m_amount)) return;
    m_amount = value;
    Q_EMIT amountChanged();
    Q_EMIT parameterChanged();
}

QString ClarityFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ClarityControls.qml");
}

QString ClarityFilter::canvasControls() const
{
    return QStringLiteral("FilterControls/Clarity.qml");
}

void ClarityFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    // With neither a project nor a target, both sizes stay 0 and the blur size is 0. A 1000 x 800
    // canvas with factor 2 gives 0.005 x 2 x 1800 = 18.
    int w = 0, h = 0;
    if (project) {
        w = project->width();
        h = project->height();
    } else if (target) {
        w = target->width();
        h = target->height();
    }
    setBlurSize(0.005f * m_blurFactor * float(w + h));
}

FilterPassStatePtr ClarityFilter::preparePass(int)
{
    // The opacity scales the amount's magnitude with a separate factor for each sign. An amount of
    // 0.25 gives 0.0875, -0.5 gives 0.09, and 0 gives 0.
    const float opacity =
        m_amount > 0.0f ? m_amount * m_positiveOpacityScale : -m_amount * m_negativeOpacityScale;
    return std::make_shared<ClarityPassState>(blurX(), blurY(), m_blendMode, m_amount, opacity);
}

quint32 clarityHighPassPixel(quint32 s, quint32 q, float amount)
{
    // The top byte of s is kept as it is, and only the lower three bytes are high-passed.
    quint32 out = s & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        float d = float((s >> shift) & 0xff) / 255.0f - float((q >> shift) & 0xff) / 255.0f;
        if (amount < 0.0f) d = -d;
        // Equal samples give d = 0, so 0.5 x 255 = 127.5, which rounds to 128 under the default
        // rounding mode.
        const float v = std::nearbyint(std::clamp((d + 0.5f) * 255.0f, 0.0f, 255.0f));
        out |= quint32(v) << shift;
    }
    return out;
}

namespace {
// The high pass of each blurred row as the tent blur makes it, written to dst once: the samples of the
// row inside dst against the source's samples at the same places.
class ClarityRows : public TentRowSink
{
public:
    ClarityRows(ImageSurface* dst, const ImageSurface* src, bool negative) : m_dst(dst), m_src(src), m_negative(negative)
    {
    }
    void row(int y, int x0, int step, quint32* pixels, int count) override
    {
        // i0 is the ceiling of (dst->x - x0) / step, the first sample at or right of dst's left
        // edge, and i1 is one past the last sample inside it. For x0 = 0, step 2, dst->x = 5 and
        // width 10, this gives i0 = 3 (x = 6) and i1 = 8 (last x = 14).
        const int i0 = std::max(0, (m_dst->x - x0 + step - 1) / step);
        const int i1 = std::min(count, (m_dst->x + m_dst->width() - x0 + step - 1) / step);
        if (i0 >= i1) return;
        const int x = x0 + i0 * step, n = i1 - i0;
        uint32_t* sv = detailRowBuffer(0, n);
        loadDetailRow(m_src, y, x, step, n, sv);
        // pixels is the blur's own row, so the high pass overwrites it in place before it is
        // stored.
        detailRowKernels().clarityRow(sv, pixels + i0, n, m_negative, pixels + i0);
        storeDetailRow(pixels + i0, n, step, m_dst, y, x);
    }

private:
    ImageSurface* const m_dst;
    const ImageSurface* const m_src;
    const bool m_negative;
};
} // namespace

void ClarityFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    int mode = m_blendMode;
    float amount = m_amount;
    float opacity = m_amount > 0.0f ? m_amount * m_positiveOpacityScale : -m_amount * m_negativeOpacityScale;
    // Values captured in the pass state take precedence over the members, as in preparePass.
    if (const auto* state = dynamic_cast<const ClarityPassState*>(item->passState.get())) {
        mode = state->blendMode;
        amount = state->amount;
        opacity = state->opacity;
    }
    if (dst != src) {
        // The high pass made row by row as the blur gives them, each row written once.
        const Radii radii = passRadii(item);
        // The canvas size is taken from inclusive bounds, so it is right + 1 by bottom + 1.
        const QSize canvas(item->canvasBounds.right() + 1, item->canvasBounds.bottom() + 1);
        ClarityRows rows(dst, src, amount < 0.0f);
        tentBlur(dst, src, item->region, radii.x, radii.y, canvas, item, true, &rows);
        if (item->stopRequested()) return;
        // The high pass now in dst is composited over src back into dst, using the region, blend
        // mode and opacity.
        createBlendOp(mode)->composite(dst, src, dst, item->region, opacity);
        return;
    }
    // In place: the blur first, then the high pass of its rows.
    BlurFilter::processTile(dst, src, item);
    if (item->stopRequested()) return;
    const RegionWalk w = regionWalk(item->region, dst->rect());
    // The high-pass rows are added to the progress total on top of the rows the blur already
    // counted.
    item->rowsTotal.fetch_add(w.rows, std::memory_order_relaxed);
    const DetailRowKernels& k = detailRowKernels();
    const int s = w.step;
    // count is the number of samples in a row. For x0 = 0, x1 = 10 and step 4, it is 3 (x = 0, 4,
    // 8), and it is 0 when the walk is empty in x.
    const int count = w.x1 < w.x0 ? 0 : (w.x1 - w.x0) / s + 1;
    for (int y = w.y0; y <= w.y1; y += s) {
        if (!item->nextRow()) return;
        if (count == 0) continue;
        uint32_t* sv = detailRowBuffer(0, count);
        uint32_t* qv = detailRowBuffer(1, count);
        loadDetailRow(src, y, w.x0, s, count, sv);
        k.loadRow(dst->scanLine(y) + (w.x0 - dst->x), s, count, qv);
        k.clarityRow(sv, qv, count, amount < 0.0f, qv);
        storeDetailRow(qv, count, s, dst, y, w.x0);
    }
    createBlendOp(mode)->composite(dst, src, dst, item->region, opacity);
}
