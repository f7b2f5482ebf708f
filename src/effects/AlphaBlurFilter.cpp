#include "effects/AlphaBlurFilter.h"

#include "effects/EffectMath.h"
#include "filters/BlurFilter.h"
#include "filters/FilterProcess.h"
#include "filters/PixelLanes.h"
#include "filters/TentBlurRows.h"
#include "imaging/BlendOp.h"
#include "imaging/blocks/EvenPixelsAvx512.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
class AlphaBlurPassState : public FilterPassState
{
public:
    AlphaBlurPassState(float r, float o, QPoint d) : radius(r), opacity(o), offset(d) {}
    const float radius;
    const float opacity;
    const QPoint offset;
};

// The shadow pixels of count samples (a multiple of sixteen) step pixels apart (1 or 2): in[k x step]
// to out[k x step], sixteen a vector (AVX-512): the alpha's float times opacity truncated, as the
// table below holds it (for 2 the even pixels of two loads, stored to the even places under masks).
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void
shadowRun16(const quint32* in, quint32* out, int step, int count, float opacity)
{
    const __m512 o = _mm512_set1_ps(opacity);
    for (int k = 0; k < count; k += 16) {
        const __m512i v = loadSpread16(in + ptrdiff_t(k) * step, step);
        const __m512 alpha = _mm512_cvtepi32_ps(_mm512_srli_epi32(v, 24));
        storeSpread16(out + ptrdiff_t(k) * step, step,
                      _mm512_slli_epi32(_mm512_cvttps_epu32(_mm512_mul_ps(alpha, o)), 24));
    }
}

// conv[k] = alpha x 255 of pixels[k x step] for k < count (a multiple of sixteen), step 1 or 2 (for 2
// the even pixels of two loads); returns the OR of the pixels read, so a caller sees any colour bits.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) quint32
alphaRun16(const quint32* pixels, int step, int count, int32_t* conv)
{
    const __m512i full = _mm512_set1_epi32(255);
    __m512i any = _mm512_setzero_si512();
    for (int k = 0; k < count; k += 16) {
        const __m512i v = loadSpread16(pixels + ptrdiff_t(k) * step, step);
        any = _mm512_or_si512(any, v);
        _mm512_storeu_si512(conv + k, _mm512_mullo_epi32(_mm512_srli_epi32(v, 24), full));
    }
    return quint32(_mm512_reduce_or_epi32(any));
}

// out[i] = the tent blur's pixel of alpha sum e2[i] and colour sums 0 for i < count (a multiple of
// eight): alpha = the sum / (255 weight) clamped to 0..255 and rounded to nearest, colours 0, the
// double operations of the four-channel kernel.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void
alphaOutput8(const int64_t* e2, double weight, int count, quint32* out)
{
    const __m512d scale = _mm512_set1_pd(255.0 * weight);
    for (int i = 0; i < count; i += 8) {
        const __m512d a = _mm512_div_pd(_mm512_cvtepi64_pd(_mm512_loadu_si512(e2 + i)), scale);
        const __m512d c = _mm512_min_pd(_mm512_max_pd(a, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
        const __m256i alpha =
            _mm512_cvttpd_epi32(_mm512_roundscale_pd(c, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_slli_epi32(alpha, 24));
    }
}

// The tent blur of a shadow (tentBlur with both radii the same) carrying only the alpha: where every
// pixel read has colour bits 0, each colour sum of the four-channel kernel is 0 and its pixel is the
// alpha alone, computed here from the same integer alpha sums and the same double rounding. Returns
// false, having written only pixels the four-channel kernel rewrites, at the first pixel read with
// colour bits (or without AVX-512, or in place), and the caller runs tentBlur instead.
bool shadowTentBlur(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float radius,
                    const QSize& canvasSize, FilterProcess* item)
{
    static const TentBlurRows* const rows = tentBlurRowsAvx512();
    if (!rows || dst == src || (src->outsideColour() & 0x00ffffffu)) return false;
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect, s);
    const int nx = r.isEmpty() ? 0 : r.width() / s;
    const int ny = r.isEmpty() ? 0 : r.height() / s;
    const int n = std::max(1, tentBlurRadius(radius, s) / s);
    const int columnsRead = nx + 2 * n - 2;
    const int rowsRead = ny + 2 * n - 2;
    if (item) item->beginRows(nx > 0 && ny > 0 ? rowsRead + ny : 0);
    if (nx <= 0 || ny <= 0) return true;

    const bool wrap = src->wrapMode() == 1;
    std::vector<int32_t> alphas; // 2n + columnsRead, the first 2n zero
    std::vector<int64_t> ring;   // slotCount x nx horizontal tents of source rows
    std::vector<int64_t> sums;   // 2 x nx: vertical first and second running sums
    std::vector<quint32> out;
    const int slotCount = std::min(2 * n + 1, rowsRead);
    try {
        alphas.assign(size_t(2 * n + columnsRead), 0);
        ring.resize(size_t(slotCount) * nx);
        sums.assign(size_t(2) * nx, 0);
        out.resize(size_t(nx));
    } catch (const std::bad_alloc&) {
        return true;
    }
    const quint32* const bits = src->constBits();
    const int width = src->width();
    const bool empty = src->isEmpty();
    const quint32 outside = src->outsideColour();
    const PixelLanes::AxisMap xMap(r.left() - (n - 1) * s, s, columnsRead, src->x, width, wrap,
                                   canvasSize.width());
    const PixelLanes::AxisMap yMap(r.top() - (n - 1) * s, s, rowsRead, src->y, src->height(), wrap,
                                   canvasSize.height());
    const double weight = double(n) * n * double(n) * n;
    int32_t* const conv = alphas.data() + 2 * n;
    int64_t* const d2 = sums.data();
    int64_t* const e2 = sums.data() + nx;

    for (int j = 0; j < rowsRead; ++j) {
        if (item && !item->nextRow()) return true;
        const int row = yMap.index(j);
        quint32 any = 0;
        int done = 0;
        if (xMap.direct && row >= 0 && !empty && s <= 2) {
            done = columnsRead & ~15;
            any = alphaRun16(bits + ptrdiff_t(row) * width + xMap.first, s, done, conv);
        }
        for (int k = done; k < columnsRead; ++k) {
            const int column = xMap.index(k);
            const quint32 p = empty ? 0 : row < 0 || column < 0 ? outside : bits[ptrdiff_t(row) * width + column];
            any |= p;
            conv[k] = int32_t(p >> 24) * 255;
        }
        if (any & 0x00ffffffu) return false;

        int64_t* const slot = ring.data() + size_t(j % slotCount) * nx;
        int32_t d = 0;
        int64_t e = 0;
        for (int k = 0; k < columnsRead; ++k) {
            d += conv[k] - 2 * conv[k - n] + conv[k - 2 * n];
            e += d;
            if (k >= 2 * n - 2) slot[k - (2 * n - 2)] = e;
        }
        const int64_t* const back1 = j >= n ? ring.data() + size_t((j - n) % slotCount) * nx : nullptr;
        const int64_t* const back2 = j >= 2 * n ? ring.data() + size_t((j - 2 * n) % slotCount) * nx : nullptr;
        rows->vertical(slot, back1, back2, d2, e2, nx);
        if (j < 2 * n - 2) continue;

        if (item && !item->nextRow()) return true;
        const int y = r.top() + (j - (2 * n - 2)) * s;
        if (y < dst->y || y >= dst->y + dst->height()) continue;
        const int vectorCount = nx & ~7;
        alphaOutput8(e2, weight, vectorCount, out.data());
        for (int i = vectorCount; i < nx; ++i) {
            const double a = std::clamp(double(e2[i]) / (255.0 * weight), 0.0, 255.0);
            out[size_t(i)] = quint32(int(std::nearbyint(a))) << 24;
        }
        const int x0 = r.left();
        if (x0 >= dst->x && x0 + (nx - 1) * s < dst->x + dst->width()) {
            quint32* line = dst->pixelAddress(x0, y);
            if (s <= 2)
                rows->store(out.data(), nx, s, line);
            else
                for (int i = 0; i < nx; ++i)
                    line[ptrdiff_t(i) * s] = out[size_t(i)];
        } else {
            for (int i = 0; i < nx; ++i)
                dst->setPixel(x0 + i * s, y, out[size_t(i)]);
        }
    }
    return true;
}

bool hasAvx512()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return has;
}

float saneRadius(float v)
{
    return EffectMath::sane(v, 4.0f, 0.0f, 100.0f);
}
float saneOpacity(float v)
{
    return EffectMath::sane(v, 0.75f, 0.0f, 1.0f);
}
} // namespace

AlphaBlurFilter::AlphaBlurFilter(const QString& name) : AreaFilter(name) {}

void AlphaBlurFilter::setRadius(float value)
{
    if (!EffectMath::storeChanged(m_radius, value)) return;
    Q_EMIT radiusChanged();
    Q_EMIT parameterChanged();
}

void AlphaBlurFilter::setOpacity(float value)
{
    if (!EffectMath::storeChanged(m_opacity, value)) return;
    Q_EMIT opacityChanged();
    Q_EMIT parameterChanged();
}

void AlphaBlurFilter::setDistance(float value)
{
    if (!EffectMath::storeChanged(m_distance, value)) return;
    Q_EMIT distanceChanged();
    Q_EMIT parameterChanged();
}

void AlphaBlurFilter::setAngle(float value)
{
    if (!EffectMath::storeChanged(m_angle, value)) return;
    Q_EMIT angleChanged();
    Q_EMIT parameterChanged();
}

QPoint AlphaBlurFilter::shadowOffset(float distance, float angle)
{
    const float d = EffectMath::sane(distance, 4.0f, 0.0f, 100.0f);
    const float a = std::isfinite(angle) ? angle : 45.0f;
    const float radians = a * float(M_PI / 180.0);
    return QPoint(int(d * std::cos(radians)), int(d * std::sin(radians)));
}

QRect AlphaBlurFilter::inputRect(const QRect& rect)
{
    const QPoint d = shadowOffset(m_distance, m_angle);
    const int g = int(std::ceil(saneRadius(m_radius))) + std::max(std::abs(d.x()), std::abs(d.y()));
    return rect.adjusted(-g, -g, g, g);
}

int AlphaBlurFilter::passCount(int)
{
    return 3;
}

FilterPassStatePtr AlphaBlurFilter::preparePass(int)
{
    return std::make_shared<AlphaBlurPassState>(saneRadius(m_radius), saneOpacity(m_opacity),
                                                shadowOffset(m_distance, m_angle));
}

void AlphaBlurFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const AlphaBlurPassState> local;
    const auto* state = dynamic_cast<const AlphaBlurPassState*>(item->passState.get());
    if (!state) {
        local = std::static_pointer_cast<const AlphaBlurPassState>(preparePass(item->pass));
        state = local.get();
    }
    const int step = item->region.effectiveStep();
    if (item->pass == 1) {
        const QSize canvas = EffectMath::canvasSize(item);
        if (!shadowTentBlur(dst, src, item->region, state->radius, canvas, item))
            tentBlur(dst, src, item->region, state->radius, state->radius, canvas, item);
        return;
    }
    if (item->pass >= 2) {
        item->beginRows(1);
        if (!item->nextRow()) return;
        // The layer (the run's source) over the blurred shadow.
        BlendNormal normal;
        normal.composite(dst, src, item->source ? item->source : src, item->region, 1.0f);
        return;
    }
    // The next pass blurs this output beyond the work area by its reach, and past the canvas edge
    // reads the edge pixel (off the step grid at some steps): where it may, an item on a side of the
    // work area writes that far too (every cell whose sample lies in dst) and the edge column and row.
    const QRect& r = item->region.rect;
    const QRect& w = item->work;
    const int reach = std::max(step, tentBlurRadius(state->radius, step)) - step;
    const QRect c = item->writable.isNull() ? item->region.alignToStep() & dst->rect()
                                            : r.adjusted(r.left() - w.left() < step ? -reach : 0,
                                                         r.top() - w.top() < step ? -reach : 0,
                                                         w.right() - r.right() < step ? reach : 0,
                                                         w.bottom() - r.bottom() < step ? reach : 0) &
                                                  item->writable & dst->rect();
    const QRect a =
        StepRect::alignToStep(item->writable.isNull() ? c : c.adjusted(0, 0, step - 1, step - 1), step);
    const QSize canvas = EffectMath::canvasSize(item);
    const int edgeX = canvas.width() - 1, edgeY = canvas.height() - 1;
    const bool edgeColumn = !item->writable.isNull() && c.right() >= edgeX && edgeX > a.right() + 1 - step;
    const bool edgeRow = !item->writable.isNull() && c.bottom() >= edgeY && edgeY > a.bottom() + 1 - step;
    const int gridRows = std::max(0, a.height() / step);
    const int rows = gridRows + (edgeRow ? 1 : 0);
    item->beginRows(rows);
    if (a.isEmpty()) return;
    const int dx = state->offset.x(), dy = state->offset.y();
    const float opacity = state->opacity;
    // The shadow pixel of each alpha, as the loop below would compute it.
    quint32 shadow[256];
    for (unsigned alpha = 0; alpha < 256; ++alpha)
        shadow[alpha] = unsigned(float(alpha) * opacity) << 24;
    const bool wraps = src->wrapMode() != 0;
    const quint32 outside = shadow[src->outsideColour() >> 24];
    // Rows read from another surface at the view's steps 1 and 2 go sixteen samples a vector.
    const bool vectors = dst != src && (step == 1 || step == 2) && hasAvx512();
    for (int k = 0; k < rows; ++k) {
        if (!item->nextRow()) return;
        const int y = k < gridRows ? a.top() + k * step : edgeY;
        quint32* line = dst->scanLine(y);
        if (edgeColumn) line[edgeX - dst->x] = shadow[src->pixel(edgeX - dx, y - dy) >> 24];
        if (wraps) {
            for (int x = a.left(); x <= a.right(); x += step)
                line[x - dst->x] = shadow[src->pixel(x - dx, y - dy) >> 24];
            continue;
        }
        // Outside the surface the outside colour's alpha, else the source row read directly.
        const int row = y - dy - src->y;
        if (unsigned(row) >= unsigned(src->height())) {
            for (int x = a.left(); x <= a.right(); x += step)
                line[x - dst->x] = outside;
            continue;
        }
        const quint32* in = src->scanLine(y - dy);
        const int width = src->width();
        int x = a.left();
        if (vectors) {
            // The samples whose columns lie inside the source row: those before them one at a time,
            // then sixteen a vector, the rest one at a time below.
            const int samples = (a.right() - a.left()) / step + 1;
            const int firstInside = std::clamp(PixelLanes::ceilDiv(src->x + dx - a.left(), step), 0, samples);
            const int endInside = std::clamp(
                PixelLanes::floorDiv(src->x + dx + width - 1 - a.left(), step) + 1, firstInside, samples);
            const int vectorEnd = firstInside + (endInside - firstInside) / 16 * 16;
            for (; x < a.left() + firstInside * step; x += step)
                line[x - dst->x] = outside;
            shadowRun16(in + (x - dx - src->x), line + (x - dst->x), step, vectorEnd - firstInside, opacity);
            x = a.left() + vectorEnd * step;
        }
        for (; x <= a.right(); x += step) {
            const int column = x - dx - src->x;
            line[x - dst->x] = unsigned(column) < unsigned(width) ? shadow[in[column] >> 24] : outside;
        }
    }
}
