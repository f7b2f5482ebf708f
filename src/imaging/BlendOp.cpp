#include "imaging/BlendOp.h"

#include "imaging/BlendRow.h"
#include "imaging/BlendTerms.h"

#include <algorithm>
#include <cstring>

namespace {

template <class Op, bool Masked>
void scalarRow(uint32_t* out, const uint32_t* bottom, const uint32_t* top, const uint32_t* mask, int count,
               int o)
{
    const uint32_t uo = uint32_t(o);
    for (int i = 0; i < count; ++i) {
        const uint32_t dst = bottom[i], src = top[i];
        const uint32_t c = Masked ? maskedCoverage(uo, src, mask[i]) : coverage(uo, src);
        out[i] = c ? Op::template apply<ScalarLane>(dst, src, c) : dst;
    }
}

struct KernelTable
{
    BlendRowKernel plain[BlendKernel_Count];
    BlendRowKernel masked[BlendKernel_Count];
};

KernelTable makeScalarTable()
{
    KernelTable t{};
    for (int id = 0; id < BlendKernel_Count; ++id) {
        withKernelOp(id, [&]<class Op>() {
            t.plain[id] = &scalarRow<Op, false>;
            t.masked[id] = &scalarRow<Op, true>;
        });
    }
    return t;
}

const KernelTable& scalarTable()
{
    static const KernelTable table = makeScalarTable();
    return table;
}

KernelTable makeActiveTable()
{
    KernelTable t = scalarTable();
    for (int id = 0; id < BlendKernel_Count; ++id) {
        if (BlendRowKernel k = simdBlendRow(id, false)) t.plain[id] = k;
        if (BlendRowKernel k = simdBlendRow(id, true)) t.masked[id] = k;
    }
    return t;
}

int validId(int kernelId)
{
    return kernelId >= 0 && kernelId < BlendKernel_Count ? kernelId : int(BlendIndex_Normal);
}

int floorMod(qint64 a, int m)
{
    const qint64 r = a % m;
    return int(r < 0 ? r + m : r);
}

// Asks the cache for the lines of s holding its row y from column x0 to x0 + span, as far as they lie
// in s. The walk jumps from the end of one row to the start of the next (step rows down at a reduced
// view scale), a pattern the hardware prefetchers pick up only after several misses per row.
void prefetchRow(const ImageSurface* s, qint64 y, qint64 x0, qint64 span)
{
    const qint64 ly = y - s->y;
    if (s->wrap || ly < 0 || ly >= s->h) return;
    const qint64 first = std::max<qint64>(0, x0 - s->x);
    const qint64 last = std::min<qint64>(s->w - 1, x0 - s->x + span);
    if (last < first) return;
    const uint32_t* row = s->data + qsizetype(ly) * s->w;
    const char* p = reinterpret_cast<const char*>(row + first);
    const char* end = reinterpret_cast<const char*>(row + last);
    for (; p < end; p += 64)
        __builtin_prefetch(p);
    __builtin_prefetch(end);
}

// buf[i] = p[i * step] for i < count (step = Step when Step is not 0). With next above 0 the same
// pixels next elements further on are prefetched: one prefetch per cache line (a group spans at most
// 64 bytes), issued beside the loads so the two share the memory queue evenly.
template <int Step>
inline void gatherStrided(uint32_t* buf, const uint32_t* p, int count, int runtimeStep, qsizetype next)
{
    const int step = Step ? Step : runtimeStep;
    if (next <= 0) {
        for (int i = 0; i < count; ++i)
            buf[i] = p[qsizetype(i) * step];
        return;
    }
    const int group = std::max(1, 16 / step);
    for (int i = 0; i < count; i += group) {
        __builtin_prefetch(p + qsizetype(i) * step + next);
        const int end = std::min(count, i + group);
        for (int j = i; j < end; ++j)
            buf[j] = p[qsizetype(j) * step];
    }
}

// Returns the count pixels of s at (x0 + i step, y) read with s's edge rule: a pointer into s when they
// are contiguous there, else buf filled with them. When ahead is above 0 the same pixels of row
// y + ahead are prefetched.
const uint32_t* fetchRow(const ImageSurface* s, int y, int x0, int step, int count, uint32_t* buf,
                         qint64 ahead)
{
    const qint64 ly = qint64(y) - s->y;
    const qint64 lx = qint64(x0) - s->x;
    if (s->wrap) {
        if (s->w <= 0 || s->h <= 0) {
            std::fill(buf, buf + count, s->outside);
            return buf;
        }
        const uint32_t* row = s->data + qsizetype(floorMod(ly, s->h)) * s->w;
        int px = floorMod(lx, s->w);
        if (step == 1) {
            for (int i = 0; i < count;) {
                const int run = std::min(count - i, s->w - px);
                std::memcpy(buf + i, row + px, size_t(run) * sizeof(uint32_t));
                i += run;
                px = 0;
            }
        } else {
            const int wrapStep = step % s->w;
            for (int i = 0; i < count; ++i) {
                buf[i] = row[px];
                px += wrapStep;
                if (px >= s->w) px -= s->w;
            }
        }
        return buf;
    }
    const qint64 span = qint64(count - 1) * step;
    if (ly < 0 || ly >= s->h || lx + span < 0 || lx >= s->w) {
        std::fill(buf, buf + count, s->outside);
        return buf;
    }
    const uint32_t* row = s->data + qsizetype(ly) * s->w;
    if (step == 1) {
        if (lx >= 0 && lx + span < s->w) {
            if (ahead > 0) prefetchRow(s, ly + s->y + ahead, x0, span);
            return row + lx;
        }
        // Partly outside: the outside colour around the part that lies inside.
        const int first = int(std::max<qint64>(0, -lx));
        const int last = int(std::min<qint64>(count - 1, s->w - 1 - lx));
        std::fill(buf, buf + first, s->outside);
        std::memcpy(buf + first, row + lx + first, size_t(last - first + 1) * sizeof(uint32_t));
        std::fill(buf + last + 1, buf + count, s->outside);
        return buf;
    }
    if (lx >= 0 && lx + span < s->w) {
        // Wholly inside: a plain strided copy, no edge test per pixel.
        const uint32_t* p = row + lx;
        const qsizetype next = ahead > 0 && ly + ahead < s->h ? qsizetype(ahead) * s->w : 0;
        if (step == 2)
            gatherStrided<2>(buf, p, count, 2, next); // the common reduced view: copied in vectors
        else
            gatherStrided<0>(buf, p, count, step, next);
        return buf;
    }
    for (int i = 0; i < count; ++i) {
        const qint64 px = lx + qint64(i) * step;
        buf[i] = px >= 0 && px < s->w ? row[px] : s->outside;
    }
    return buf;
}

// Pixels per batch of the region walk: small enough for the stack buffers to stay in L1.
constexpr int kBatch = 512;
// How far ahead of the blended row the walk prefetches, in bytes of each surface's row: whole rows,
// at least this much.
constexpr qint64 kPrefetchBytes = 2048;

} // namespace

BlendRowKernel scalarBlendRow(int kernelId, bool masked)
{
    const int id = validId(kernelId);
    return masked ? scalarTable().masked[id] : scalarTable().plain[id];
}

BlendRowKernel simdBlendRow(int kernelId, bool masked)
{
    if (BlendRowKernel k = avx512BlendRow(kernelId, masked)) return k;
    return avx2BlendRow(kernelId, masked);
}

BlendRowKernel blendRow(int kernelId, bool masked)
{
    static const KernelTable table = makeActiveTable();
    const int id = validId(kernelId);
    return masked ? table.masked[id] : table.plain[id];
}

std::uint32_t blendPixelFixed(int kernelId, std::uint32_t dst, std::uint32_t src, int o)
{
    const uint32_t c = coverage(uint32_t(std::clamp(o, 0, 256)), src);
    if (!c) return dst;
    return withKernelOp(validId(kernelId),
                        [&]<class Op>() -> uint32_t { return Op::template apply<ScalarLane>(dst, src, c); });
}

void walkBlendRegion(BlendRowKernel kernel, ImageSurface* out, const ImageSurface* bottom,
                     const ImageSurface* top, const ImageSurface* mask, const StepRect& rect, float opacity)
{
    if (!out || !bottom || !top || !out->data) return;
    const int step = rect.effectiveStep();
    // Clipped by hand: QRect's intersection would normalise an inverted rectangle instead of
    // treating it as empty.
    const QRect& q = rect.rect;
    const int x1 = std::max(q.left(), out->x), y1 = std::max(q.top(), out->y);
    const int x2 = int(std::min<qint64>(q.right(), qint64(out->x) + out->w - 1));
    const int y2 = int(std::min<qint64>(q.bottom(), qint64(out->y) + out->h - 1));
    if (x2 < x1 || y2 < y1) return;
    const QRect r = StepRect::alignToStep(QRect(QPoint(x1, y1), QPoint(x2, y2)), step);
    if (r.right() < r.left() || r.bottom() < r.top()) return;
    const int o = blendOpacityToFixed(opacity);
    const int columns = (r.right() - r.left()) / step + 1;

    // Rows ahead to prefetch: enough for kPrefetchBytes of each surface (one row at a reduced view scale).
    const qint64 rowBytes = qint64(columns) * step * qint64(sizeof(uint32_t));
    const int rowsAhead = int(std::min<qint64>(8, (kPrefetchBytes + rowBytes - 1) / rowBytes));
    const ImageSurface* const inputs[] = {bottom, top, mask};
    const bool outApart = out != bottom;

    uint32_t bottomBuf[kBatch], topBuf[kBatch], maskBuf[kBatch], outBuf[kBatch];
    for (int y = r.top(); y <= r.bottom(); y += step) {
        uint32_t* outRow = out->pixelAddress(r.left(), y);
        const qint64 ahead =
            step > 1 && qint64(y) + qint64(rowsAhead) * step <= r.bottom() ? qint64(rowsAhead) * step : 0;
        for (int done = 0; done < columns; done += kBatch) {
            const int n = std::min(kBatch, columns - done);
            const int x0 = r.left() + done * step;
            const qint64 span = qint64(n - 1) * step;
            // The first row also starts the rows between it and the first row prefetched ahead.
            for (int k = 1; y == r.top() && k < rowsAhead && qint64(y) + qint64(k) * step <= r.bottom(); ++k)
                for (const ImageSurface* s : inputs)
                    if (s) prefetchRow(s, qint64(y) + qint64(k) * step, x0, span);
            if (outApart && ahead > 0) prefetchRow(out, qint64(y) + ahead, x0, span);
            const uint32_t* b = fetchRow(bottom, y, x0, step, n, bottomBuf, ahead);
            const uint32_t* t = fetchRow(top, y, x0, step, n, topBuf, ahead);
            const uint32_t* m = mask ? fetchRow(mask, y, x0, step, n, maskBuf, ahead) : nullptr;
            uint32_t* dst = outRow + qsizetype(done) * step;
            if (step == 1) {
                kernel(dst, b, t, m, n, o);
            } else {
                kernel(outBuf, b, t, m, n, o);
                for (int i = 0; i < n; ++i)
                    dst[qsizetype(i) * step] = outBuf[i];
            }
        }
    }
}

const BlendOp* createBlendOp(int index)
{
    // Shared for the whole process and never destroyed, so a pool thread may keep compositing with an
    // operator while its layer switches to another one, even during shutdown.
    static const BlendOp* const ops[BlendIndex_Count] = {
        new BlendNormal,      new BlendMultiply,  new BlendScreen,     new BlendOverlay,
        new BlendSoftLight,   new BlendHardLight, new BlendColourBurn, new BlendColourDodge,
        new BlendLinearBurn,  new BlendAdd,       new BlendSubtract,   new BlendDifference,
        new BlendLighten,     new BlendDarken,    new BlendLuminance,  new BlendColour,
        new BlendLinearLight, new BlendPinLight,  new BlendVividLight, new BlendExclusion,
    };
    return index >= 0 && index < BlendIndex_Count ? ops[index] : ops[BlendIndex_Normal];
}

MORVANTA_DEFINE_BLEND_OP(BlendNormal, BlendIndex_Normal)
MORVANTA_DEFINE_BLEND_OP(BlendMultiply, BlendIndex_Multiply)
MORVANTA_DEFINE_BLEND_OP(BlendScreen, BlendIndex_Screen)
MORVANTA_DEFINE_BLEND_OP(BlendOverlay, BlendIndex_Overlay)
MORVANTA_DEFINE_BLEND_OP(BlendSoftLight, BlendIndex_SoftLight)
MORVANTA_DEFINE_BLEND_OP(BlendHardLight, BlendIndex_HardLight)
MORVANTA_DEFINE_BLEND_OP(BlendColourBurn, BlendIndex_ColourBurn)
MORVANTA_DEFINE_BLEND_OP(BlendColourDodge, BlendIndex_ColourDodge)
MORVANTA_DEFINE_BLEND_OP(BlendLinearBurn, BlendIndex_LinearBurn)
MORVANTA_DEFINE_BLEND_OP(BlendAdd, BlendIndex_Add)
MORVANTA_DEFINE_BLEND_OP(BlendSubtract, BlendIndex_Subtract)
MORVANTA_DEFINE_BLEND_OP(BlendDifference, BlendIndex_Difference)
MORVANTA_DEFINE_BLEND_OP(BlendLighten, BlendIndex_Lighten)
MORVANTA_DEFINE_BLEND_OP(BlendDarken, BlendIndex_Darken)
MORVANTA_DEFINE_BLEND_OP(BlendLuminance, BlendIndex_Luminance)
MORVANTA_DEFINE_BLEND_OP(BlendColour, BlendIndex_Colour)
MORVANTA_DEFINE_BLEND_OP(BlendLinearLight, BlendIndex_LinearLight)
MORVANTA_DEFINE_BLEND_OP(BlendPinLight, BlendIndex_PinLight)
MORVANTA_DEFINE_BLEND_OP(BlendVividLight, BlendIndex_VividLight)
MORVANTA_DEFINE_BLEND_OP(BlendExclusion, BlendIndex_Exclusion)
