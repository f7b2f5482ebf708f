#include "imaging/PaintDab.h"

#include "imaging/PaintDabRow.h"

#include <algorithm>
#include <cmath>

namespace {

// Dabs beyond this distance or size are not meaningful canvas input; skipping them keeps every
// float-to-int conversion below in range.
constexpr float kMaxDabCoordinate = 1.0e8f;

bool dabIsValid(const PaintDab& dab)
{
    return std::isfinite(dab.x) && std::isfinite(dab.y) && std::isfinite(dab.size) && dab.size > 0.0f &&
           std::fabs(dab.x) < kMaxDabCoordinate && std::fabs(dab.y) < kMaxDabCoordinate &&
           dab.size < kMaxDabCoordinate;
}

inline float clampUnit(float v)
{
    if (!(v > 0.0f)) return 0.0f; // NaN too
    return v > 1.0f ? 1.0f : v;
}

// n / d in integers, exact: a double reciprocal gives the quotient to within one, then one correction.
// Cheaper than three integer divisions per pixel.
inline quint32 divideExact(quint64 n, quint32 d, double inv)
{
    quint32 q = quint32(double(n) * inv);
    if (quint64(q) * d > n)
        --q;
    else if (quint64(q + 1) * d <= n)
        ++q;
    return q;
}

// 16-bit straight-alpha "over" of the dab colour with coverage c16 (0..65535). A null lowPx makes the
// target's bytes stand for both halves (an 8-bit "over").
inline void compositeDab(quint32* targetPx, quint32* lowPx, const DabPaint& p, quint32 c16)
{
    const quint32 sa = quint32((quint64(c16) * p.scale) >> 16);
    if (sa == 0) return;
    if (sa >= 65535) {
        if (lowPx) *lowPx = p.opaqueLow;
        *targetPx = p.opaqueHigh;
        return;
    }
    const quint32 t = *targetPx;
    quint32 da, dr, dg, db;
    if (lowPx) {
        const quint32 l = *lowPx;
        da = (t >> 24) << 8 | (l >> 24);
        dr = ((t >> 16) & 0xff) << 8 | ((l >> 16) & 0xff);
        dg = ((t >> 8) & 0xff) << 8 | ((l >> 8) & 0xff);
        db = (t & 0xff) << 8 | (l & 0xff);
    } else {
        da = (t >> 24) * 257;
        dr = ((t >> 16) & 0xff) * 257;
        dg = ((t >> 8) & 0xff) * 257;
        db = (t & 0xff) * 257;
    }
    const quint32 hi = quint32((quint64(65535 - sa) * da) >> 16);
    const quint32 outA = sa + hi; // < 65535, and > 0 since sa > 0
    const double inv = 1.0 / double(outA);
    const quint32 outR = divideExact(quint64(sa) * p.r16 + quint64(hi) * dr, outA, inv);
    const quint32 outG = divideExact(quint64(sa) * p.g16 + quint64(hi) * dg, outA, inv);
    const quint32 outB = divideExact(quint64(sa) * p.b16 + quint64(hi) * db, outA, inv);
    if (lowPx) *lowPx = (outA & 0xff) << 24 | (outR & 0xff) << 16 | (outG & 0xff) << 8 | (outB & 0xff);
    *targetPx = (outA >> 8) << 24 | (outR >> 8) << 16 | (outG >> 8) << 8 | (outB >> 8);
}

// Paper texture: partial coverage shrinks where the paper is low; full coverage stays full.
inline float applyTexture(float f, const ImageSurface* texture, float depth, int px, int py)
{
    const float v = float(texture->pixel(px, py) & 0xff);
    f = (f - 1.0f) / (((v + 1.0f) * (1.0f / 256.0f) - 1.0f) * depth + 1.0f) + 1.0f;
    return f > 0.0f ? f : 0.0f;
}

inline quint32 coverageToC16(float f)
{
    if (!(f > 0.0f)) return 0; // NaN too
    if (f >= 1.0f) return 65535;
    return quint32(f * 65535.0f);
}

// region ∩ target ∩ low plane ∩ box, snapped to the step grid.
QRect visitedRange(const ImageSurface* target, const ImageSurface* low, const StepRect& region,
                   const QRect& box)
{
    QRect r = target->rect() & region.rect & box;
    if (low) r &= low->rect();
    if (r.isEmpty()) return QRect();
    return StepRect::alignToStep(r, region.effectiveStep());
}

inline quint32* lowRow(ImageSurface* low, int py)
{
    return low ? low->scanLine(py) : nullptr;
}

} // namespace

bool prepareRoundDab(const PaintDab& dab, PreparedRoundDab& out)
{
    if (!dabIsValid(dab)) return false;
    const float r = 0.5f * dab.size;
    const float R = std::ceil(r);
    const int x1 = int(dab.x - R), y1 = int(dab.y - R);
    const int span = int(R + R + 1.0f);
    const float h = clampUnit(dab.hardness);
    const float q = std::min(0.5f, 1.0f / (r / (2.0f - h)));
    const float m = std::min(1.0f - q, h);
    out.dab = &dab;
    out.box = QRect(x1, y1, span, span);
    out.r = r;
    out.core = ((1.0f / (2.0f - m) - 1.0f) * 2.0f + 1.0f) * 1.5f - 0.5f;
    out.edge = 1.0f / (1.0f - out.core);
    out.inv = 1.0f / r;
    out.depth = clampUnit(dab.textureDepth);
    out.texture = out.depth > 0.0f ? dab.texture : nullptr;
    out.paint = DabPaint(dab.colour);
    return out.paint.scale != 0;
}

void prefetchDabRows(ImageSurface* target, ImageSurface* low, const QRect& vis, int fromRow, int rows)
{
    const int last = std::min(vis.bottom(), fromRow + rows - 1);
    const qsizetype bytes = qsizetype(vis.width() - 1) * 4;
    for (int py = std::max(fromRow, vis.top()); py <= last; ++py)
        for (ImageSurface* s : {target, low}) {
            if (!s) continue;
            const char* p = reinterpret_cast<const char*>(s->scanLine(py) + (vis.left() - s->x));
            for (qsizetype b = 0; b < bytes; b += 64)
                __builtin_prefetch(p + b, 1);
            __builtin_prefetch(p + bytes, 1);
        }
}

void stampPreparedRoundDab(ImageSurface* target, ImageSurface* low, const PreparedRoundDab& prepared,
                           const QRect& vis, int step, RoundDabRowKernel rows, DabRowPrefetcher* prefetcher)
{
    if (vis.isEmpty()) return;
    const PaintDab& dab = *prepared.dab;
    const float r = prepared.r, inv = prepared.inv, core = prepared.core, edge = prepared.edge;
    const float depth = prepared.depth;
    const ImageSurface* texture = prepared.texture;
    const DabPaint& paint = prepared.paint;
    const RoundDabRowKernel rowKernel = step == 1 && !texture ? rows : nullptr;
    if (!rowKernel) prefetcher = nullptr;

    for (int py = vis.top(); py <= vis.bottom(); py += step) {
        // Every row of vis counts, painted or not, so that the prefetcher keeps its lead over a batch.
        if (prefetcher) prefetcher->advance(1);
        const float dy = (float(py) - dab.y) * inv;
        const float dy2 = dy * dy;
        if (dy2 > 1.0f) continue; // every pixel of the row lies beyond the rim
        // Columns that can lie inside the rim, widened so that float rounding cannot cut any off.
        const float halfChord = std::sqrt(1.0f - dy2) * r * 1.0001f + 2.0f + std::fabs(dab.x) * 1.0e-6f;
        int from = vis.left(), to = vis.right();
        const float lo = dab.x - halfChord, hi = dab.x + halfChord;
        if (float(from) < lo)
            from = vis.left() + int(std::ceil((lo - float(vis.left())) / float(step))) * step;
        if (float(to) > hi) to = int(std::floor(hi));
        quint32* trow = target->scanLine(py);
        quint32* lrow = lowRow(low, py);
        if (rowKernel) {
            if (to >= from)
                rowKernel(trow + (from - target->x), lrow ? lrow + (from - low->x) : nullptr, from, to - from + 1,
                          RoundDabRow{dab.x, inv, dy2, core, edge, &paint});
            continue;
        }
        for (int px = from; px <= to; px += step) {
            const float dx = (float(px) - dab.x) * inv;
            const float d = std::sqrt(dx * dx + dy2);
            float f;
            if (d < core) {
                f = 1.0f;
            } else if (d > 1.0f) {
                continue;
            } else {
                const float t = (d - core) * edge;
                f = 1.0f - t * t * (3.0f - 2.0f * t);
            }
            if (texture) f = applyTexture(f, texture, depth, px, py);
            const quint32 c16 = coverageToC16(f);
            if (c16 == 0) continue;
            compositeDab(trow + (px - target->x), lrow ? lrow + (px - low->x) : nullptr, paint, c16);
        }
    }
}

// The round stamper; rows (of the target's kind) serves unit steps without texture.
void stampRoundDabWithRows(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                           RoundDabRowKernel rows)
{
    if (!target) return;
    PreparedRoundDab prepared;
    if (!prepareRoundDab(dab, prepared)) return;
    const QRect vis = visitedRange(target, low, region, prepared.box);
    if (vis.isEmpty()) return;
    const int step = region.effectiveStep();
    if (step == 1 && !prepared.texture && rows) {
        // The vector rows ask for the rows ahead, the first ones all at once.
        DabRowPrefetcher prefetcher(target, low, &vis, 1);
        stampPreparedRoundDab(target, low, prepared, vis, step, rows, &prefetcher);
    } else {
        stampPreparedRoundDab(target, low, prepared, vis, step, rows, nullptr);
    }
}

RoundDabRowKernel simdRoundDabRow(bool withLow)
{
    static const RoundDabRowKernel kernels[2] = {
        avx512RoundDabRow(false) ? avx512RoundDabRow(false) : avx2RoundDabRow(false),
        avx512RoundDabRow(true) ? avx512RoundDabRow(true) : avx2RoundDabRow(true)};
    return kernels[withLow ? 1 : 0];
}

void stampRoundDab(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low)
{
    stampRoundDabWithRows(target, dab, region, low, simdRoundDabRow(low != nullptr));
}

void stampRoundDabPortable(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low)
{
    stampRoundDabWithRows(target, dab, region, low, nullptr);
}

namespace {

// The box of a valid tip-image dab without bounds of its own, from the sine and cosine of its angle.
QRect rotatedTipBox(const PaintDab& dab, float s, float c)
{
    const float e = float(std::max(std::fabs(double(c) - double(s)), std::fabs(double(s) + double(c)))) * dab.size;
    const float half = 0.5f * e;
    const int span = int(e + 1.0f);
    return QRect(int(dab.x - half), int(dab.y - half), span, span);
}

} // namespace

QRect imageDabBounds(const PaintDab& dab)
{
    if (!dab.image || !dabIsValid(dab) || dab.image->width() <= 0 || dab.image->height() <= 0) return QRect();
    if (!dab.bounds.isNull()) return dab.bounds;
    const float s = std::sin(dab.angle), c = std::cos(dab.angle);
    if (!std::isfinite(s) || !std::isfinite(c)) return QRect();
    return rotatedTipBox(dab, s, c);
}

namespace {

// floor(n / a) and the remainder n - q a (0 or of a's sign), a != 0.
inline void floorDivMod(qint64 n, qint64 a, qint64& q, qint64& r)
{
    q = n / a;
    r = n % a;
    if (r != 0 && ((r < 0) != (a < 0))) {
        --q;
        r += a;
    }
}

// floor(n / a) as n moves by a fixed delta from row to row: the quotient and remainder of the delta are
// added and one carry corrects the sum, so a row costs no division.
struct FloorSteps
{
    qint64 q = 0, r = 0, a = 1, dq = 0, dr = 0;
    void start(qint64 n, qint64 divisor, qint64 delta)
    {
        a = divisor;
        floorDivMod(n, a, q, r);
        floorDivMod(delta, a, dq, dr);
    }
    void next()
    {
        q += dq;
        r += dr;
        // The carry comes as often as the remainder's step asks, with no pattern a branch could follow.
        const qint64 carry = a > 0 ? qint64(r >= a) : qint64(r <= a);
        q += carry;
        r -= a & -carry;
    }
};

// The k with lo <= p + k a <= hi, row after row as p moves by dp: for a > 0 from ceil((lo - p) / a) to
// floor((hi - p) / a), a < 0 swapping the bounds; for a = 0 every k or none.
class SampleBounds
{
public:
    SampleBounds(qint64 p, qint64 a, qint64 dp, qint64 lo, qint64 hi) : m_p(p), m_a(a), m_dp(dp), m_lo(lo), m_hi(hi)
    {
        if (a == 0) return;
        m_from.start(p - (a > 0 ? lo : hi), a, dp);
        m_to.start((a > 0 ? hi : lo) - p, a, -dp);
    }
    // Narrows [k0, k1] to the row's k (left empty, k0 > k1, when there are none).
    void clip(qint64& k0, qint64& k1) const
    {
        if (m_a == 0) {
            if (m_p < m_lo || m_p > m_hi) k1 = k0 - 1;
            return;
        }
        k0 = std::max(k0, -m_from.q);
        k1 = std::min(k1, m_to.q);
    }
    void nextRow()
    {
        m_p += m_dp;
        if (m_a == 0) return;
        m_from.next();
        m_to.next();
    }

private:
    qint64 m_p, m_a, m_dp, m_lo, m_hi;
    FloorSteps m_from, m_to;
};

// The tip sample at a 16.16 position inside the tip: 0..65535, 65535 = no paint.
inline quint32 sampleTip(const quint32* tipBits, int W, int H, qint64 L, qint64 M)
{
    const int ix = int(L >> 16), iy = int(M >> 16);
    const quint32 fx = quint32(L & 0xffff), fy = quint32(M & 0xffff);
    const quint32* r0 = tipBits + qsizetype(iy) * W;
    if (fx == 0 && fy == 0) return (r0[ix] & 0xff) * 257;
    // A neighbour beyond the last column or row has weight 0; read the edge instead.
    const int ix1 = ix + 1 < W ? ix + 1 : ix;
    const quint32* r1 = iy + 1 < H ? r0 + W : r0;
    const quint64 g00 = (r0[ix] & 0xff) * 257, g10 = (r0[ix1] & 0xff) * 257;
    const quint64 g01 = (r1[ix] & 0xff) * 257, g11 = (r1[ix1] & 0xff) * 257;
    const quint64 top = (g00 * (65535 - fx) + g10 * fx) >> 16;
    const quint64 bottom = (g01 * (65535 - fx) + g11 * fx) >> 16;
    return quint32((top * (65535 - fy) + bottom * fy) >> 16);
}

ImageDabRowKernel simdImageDabRow(bool withLow)
{
    static const ImageDabRowKernel kernels[2] = {
        avx512ImageDabRow(false) ? avx512ImageDabRow(false) : avx2ImageDabRow(false),
        avx512ImageDabRow(true) ? avx512ImageDabRow(true) : avx2ImageDabRow(true)};
    return kernels[withLow ? 1 : 0];
}

} // namespace

void stampImageDab(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low)
{
    stampImageDabWithRows(target, dab, region, low, simdImageDabRow(low != nullptr));
}

void stampImageDab(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                   const PackedDabTip* packed)
{
    stampImageDabWithRows(target, dab, region, low, simdImageDabRow(low != nullptr), packed);
}

void stampImageDab(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                   const PackedDabTip* packed, const DabCover* cover, qint32 index)
{
    stampImageDabWithRows(target, dab, region, low, simdImageDabRow(low != nullptr), packed,
                          const_cast<DabCover*>(cover), index, false);
}

bool DabCover::reset(const StepRect& region)
{
    step = region.effectiveStep();
    rect = StepRect::alignToStep(region.rect, step);
    if (rect.isEmpty()) {
        columns = 0;
        cells.clear();
        return false;
    }
    columns = (rect.width() - 1) / step + 1;
    const int rows = (rect.height() - 1) / step + 1;
    cells.assign(size_t(columns) * size_t(rows), -1);
    return true;
}

bool imageDabCoverSupported()
{
    return imageDabRowTakesCover(simdImageDabRow(false));
}

void coverImageDab(DabCover& cover, const ImageSurface* target, const PaintDab& dab, qint32 index,
                   const PackedDabTip* packed)
{
    if (cover.columns <= 0) return;
    stampImageDabWithRows(const_cast<ImageSurface*>(target), dab, StepRect(cover.rect, cover.step), nullptr,
                          simdImageDabRow(false), packed, &cover, index, true);
}

void coverImageDab(DabCover& cover, const ImageSurface* target, const PaintDab& dab, qint32 index,
                   const PackedDabTip* packed, DabRowsRecord& record)
{
    if (cover.columns <= 0) return;
    stampImageDabWithRows(const_cast<ImageSurface*>(target), dab, StepRect(cover.rect, cover.step), nullptr,
                          simdImageDabRow(false), packed, &cover, index, true, &record);
}

void stampRecordedImageDab(ImageSurface* target, const PaintDab& dab, const StepRect& region,
                           const PackedDabTip* packed, const DabCover& cover, qint32 index,
                           const DabRowsRecord& record)
{
    const ImageDabRowKernel kernel = simdImageDabRow(false);
    const DabRowsRecord::Entry* entry =
        index >= 0 && size_t(index) < record.dabs.size() ? &record.dabs[size_t(index)] : nullptr;
    if (!entry || entry->rows < 0 || !kernel || !imageDabRowTakesCover(kernel)) {
        stampImageDab(target, dab, region, nullptr, packed, &cover, index);
        return;
    }
    if (entry->rows == 0) return;
    // The rows as the cover's pass gave them to the kernel, now painting where no later dab covers.
    const ImageSurface* tip = dab.image;
    const DabPaint paint(dab.colour);
    const quint16* pairs = packed && packed->image == tip && !packed->pairs.empty() ? packed->pairs.data() : nullptr;
    const int step = cover.step;
    const ImageDabRows rows{entry->dL, entry->dM, step, tip->constBits(), tip->width(), tip->height(),
                            &paint, pairs, 2, index};
    constexpr int kBatch = 32;
    ImageDabSpan spans[kBatch];
    int pending = 0;
    const DabRowsRecord::Run* run = record.runs.data() + entry->first;
    // Row to row the tip position turns by a quarter: L by -dM, M by +dL.
    qint64 rowL = entry->L, rowM = entry->M;
    for (qsizetype r = 0; r < entry->rows; ++r, ++run, rowL -= entry->dM, rowM += entry->dL) {
        if (run->count <= 0) continue;
        const qint64 k0 = run->from;
        spans[pending++] = ImageDabSpan{entry->target + r * entry->targetRows + k0 * step, nullptr,
                                        rowL + k0 * entry->dL, rowM + k0 * entry->dM, run->count,
                                        entry->cover + r * entry->coverRows + k0};
        if (pending == kBatch) {
            kernel(spans, pending, rows);
            pending = 0;
        }
    }
    if (pending > 0) kernel(spans, pending, rows);
}

PackedDabTip::PackedDabTip(const ImageSurface* tipImage) : image(tipImage)
{
    if (!tipImage) return;
    const int W = tipImage->width(), H = tipImage->height();
    if (W <= 0 || H <= 0 || W > 32768 || H > 32768) return;
    const qsizetype stride = qsizetype(W) + 1;
    pairs.resize(size_t(stride) * size_t(H));
    const quint32* bits = tipImage->constBits();
    for (int y = 0; y < H; ++y) {
        const quint32* r0 = bits + qsizetype(y) * W;
        const quint32* r1 = y + 1 < H ? r0 + W : r0;
        quint16* out = pairs.data() + qsizetype(y) * stride;
        for (int x = 0; x < W; ++x) {
            out[x] = quint16((r0[x] & 0xff) | (r1[x] & 0xff) << 8);
            if ((r0[x] & 0xff) == 0) fullShare += 1.0;
        }
        out[W] = out[W - 1];
    }
    fullShare /= double(qsizetype(W) * H);
}

void stampImageDabWithRows(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                           ImageDabRowKernel rows, const PackedDabTip* packed, DabCover* cover, qint32 index,
                           bool recordCover, DabRowsRecord* record)
{
    if (!target || !dab.image || !dabIsValid(dab)) return;
    const ImageSurface* tip = dab.image;
    const int W = tip->width(), H = tip->height();
    if (W <= 0 || H <= 0) return;

    const float s = std::sin(dab.angle), c = std::cos(dab.angle);
    if (!std::isfinite(s) || !std::isfinite(c)) return;
    const QRect bounds = dab.bounds.isNull() ? rotatedTipBox(dab, s, c) : dab.bounds;
    const QRect vis = visitedRange(target, low, region, bounds);
    if (vis.isEmpty()) return;
    const int step = region.effectiveStep();

    // 16.16 fixed point tip positions, in 64 bits.
    const float scale = float(double(W) / double(dab.size)) * 65536.0f;
    if (!(scale < 2147483648.0f)) return; // a dab far smaller than one tip pixel
    const qint64 A = qint64(c * scale), B = qint64(s * scale);
    const qint64 hw = (qint64(bounds.right()) - bounds.left() + 1) / 2;
    const qint64 hh = (qint64(bounds.bottom()) - bounds.top() + 1) / 2;
    const qint64 u = qint64(vis.left()) - bounds.left() - hw;
    const qint64 w = qint64(vis.top()) - bounds.top() - hh;
    const qint64 centre = qint64(W / 2) << 16;
    qint64 rowL = centre + u * A - w * B;
    qint64 rowM = centre + w * A + u * B;
    // A tip that is not square is treated as W x W but read only within its real height.
    const qint64 maxL = qint64(W - 1) << 16, maxM = qint64(H - 1) << 16;
    const quint32* tipBits = tip->constBits();

    const float depth = clampUnit(dab.textureDepth);
    const ImageSurface* texture = depth > 0.0f ? dab.texture : nullptr;
    const DabPaint paint(dab.colour);
    if (paint.scale == 0) return;
    // Only an opaque colour without texture paints in full anywhere.
    if (recordCover && (paint.scale != 65536 || texture)) return;
    if (cover && !cover->rect.contains(vis)) cover = nullptr; // not the cover's region: every sample counts
    if (recordCover && !cover) return;

    // Along a row the tip position moves linearly, so the samples inside the tip form one run: each row
    // visits only that run.
    const qint64 stepA = qint64(step) * A, stepB = qint64(step) * B;
    const qint64 samples = (qint64(vis.right()) - vis.left()) / step + 1;
    ImageDabRowKernel kernel = !texture && W <= 32768 && H <= 32768 ? rows : nullptr;
    if (cover && !imageDabRowTakesCover(kernel)) kernel = nullptr;
    // The vector rows take the runs in batches.
    const quint16* pairs = packed && packed->image == tip && !packed->pairs.empty() ? packed->pairs.data() : nullptr;
    const ImageDabRows rowsOfDab{stepA, stepB, step, tipBits, W, H, &paint, pairs,
                                 cover ? (recordCover ? 1 : 2) : 0, index};
    constexpr int kBatch = 32;
    ImageDabSpan spans[kBatch];
    int pending = 0;
    // The cover's sample at the row's first column of vis; a row further down is a cover row further.
    qsizetype coverRow = cover ? qsizetype((vis.top() - cover->rect.top()) / step) * cover->columns +
                                     (vis.left() - cover->rect.left()) / step
                               : 0;
    const qsizetype coverColumns = cover ? cover->columns : 0;
    // The cover's pass keeps the rows for stamping the dab later (the same spans, another cover mode).
    DabRowsRecord::Entry* entry = nullptr;
    if (record && recordCover && kernel && cover && !low && index >= 0 && size_t(index) < record->dabs.size()) {
        entry = &record->dabs[size_t(index)];
        *entry = DabRowsRecord::Entry{qsizetype(record->runs.size()),
                                      0,
                                      stepA,
                                      stepB,
                                      rowL,
                                      rowM,
                                      target->scanLine(vis.top()) + (vis.left() - target->x),
                                      cover->cells.data() + coverRow,
                                      qsizetype(step) * target->width(),
                                      cover->columns};
    }
    SampleBounds insideL(rowL, stepA, -stepB, 0, maxL), insideM(rowM, stepB, stepA, 0, maxM);
    for (int py = vis.top(); py <= vis.bottom(); py += step, rowL -= stepB, rowM += stepA,
             coverRow += coverColumns, insideL.nextRow(), insideM.nextRow()) {
        qint64 k0 = 0, k1 = samples - 1;
        insideL.clip(k0, k1);
        insideM.clip(k0, k1);
        if (entry) {
            record->runs.push_back(DabRowsRecord::Run{qint32(k0), k0 > k1 ? 0 : qint32(k1 - k0 + 1)});
            ++entry->rows;
        }
        if (k0 > k1) continue;
        qint64 L = rowL + k0 * stepA, M = rowM + k0 * stepB;
        const int from = vis.left() + int(k0) * step, count = int(k1 - k0 + 1);
        quint32* trow = target->scanLine(py) + (from - target->x);
        quint32* lrow = low ? low->scanLine(py) + (from - low->x) : nullptr;
        qint32* crow = cover ? cover->cells.data() + coverRow + k0 : nullptr;
        if (kernel) {
            spans[pending++] = ImageDabSpan{trow, lrow, L, M, count, crow};
            if (pending == kBatch) {
                kernel(spans, pending, rowsOfDab);
                pending = 0;
            }
            continue;
        }
        if (recordCover) {
            for (int k = 0; k < count; ++k, L += stepA, M += stepB)
                if (crow[k] < 0 && sampleTip(tipBits, W, H, L, M) == 0) crow[k] = index;
            continue;
        }
        for (int k = 0; k < count; ++k, L += stepA, M += stepB) {
            if (crow && crow[k] > index) continue; // a later dab paints it in full
            quint32 c16 = 65535 - sampleTip(tipBits, W, H, L, M);
            if (texture)
                c16 = coverageToC16(
                    applyTexture(float(c16) * (1.0f / 65535.0f), texture, depth, from + k * step, py));
            if (c16 == 0) continue;
            compositeDab(trow + qsizetype(k) * step, lrow ? lrow + qsizetype(k) * step : nullptr, paint, c16);
        }
    }
    if (pending > 0) kernel(spans, pending, rowsOfDab);
}
