// The step-2 region composite with AVX-512 even-pixel loads and stores around the operator's row kernel.

#include "effects/generate/SteppedBlend.h"

#include "imaging/BlendOp.h"
#include "imaging/BlendRow.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f")
// GCC 12's masked load intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "imaging/blocks/EvenPixelsAvx512.h"

namespace {

// Samples per batch: the four compact rows stay in L1.
constexpr int kBatch = 512;
// Rows ahead of the blended one whose samples are asked for (the bottom is the image, from memory).
constexpr int kRowsAhead = 4;

// Any surface that fails these checks makes blendStep2Rows return before writing anything.
bool inside(const ImageSurface* s, const QRect& r)
{
    return s && s->constBits() && !s->wrapMode() && s->rect().contains(r);
}

// count samples of row p (pixels 0, 2, ..) into buf.
void loadSamples(const quint32* p, int count, quint32* buf)
{
    int i = 0;
    // Each full group takes 16 samples from 32 pixels. A tail of n samples stores under mask (1 <<
    // n) − 1, so n = 5 writes only five entries of buf.
    for (; i + 16 <= count; i += 16)
        _mm512_storeu_si512(buf + i, loadEvenPixels(p + 2 * i, EvenPixels16(16)));
    if (i < count) {
        const int n = count - i;
        _mm512_mask_storeu_epi32(buf + i, __mmask16((1u << n) - 1u), loadEvenPixels(p + 2 * i, EvenPixels16(n)));
    }
}

void storeSamples(quint32* p, int count, const quint32* buf)
{
    int i = 0;
    for (; i + 16 <= count; i += 16)
        storeEvenPixels(p + 2 * i, EvenPixels16(16), _mm512_loadu_si512(buf + i));
    if (i < count) {
        const int n = count - i;
        // The zero-masked load leaves the lanes past n defined. EvenPixels16(n) gets the tail
        // length.
        storeEvenPixels(p + 2 * i, EvenPixels16(n), _mm512_maskz_loadu_epi32(__mmask16((1u << n) - 1u), buf + i));
    }
}

} // namespace

bool blendStep2Rows(int kernelId, ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                    const StepRect& rect, float opacity)
{
    // The CPU check runs once per process, through a function-local static.
    static const bool supported = __builtin_cpu_supports("avx512f");
    if (!supported || rect.effectiveStep() != 2) return false;
    const QRect r = StepRect::alignToStep(rect.rect, 2);
    if (r.isEmpty() || !inside(out, r) || !inside(bottom, r) || !inside(top, r)) return false;
    const BlendRowKernel kernel = blendRow(kernelId, false);
    if (!kernel) return false;
    const int o = blendOpacityToFixed(opacity);
    // For example, left 10 and right 20 give six samples: 10, 12, …, 20.
    const int columns = (r.right() - r.left()) / 2 + 1;
    alignas(64) quint32 b[kBatch], t[kBatch], result[kBatch];
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        // Prefetching looks eight pixel rows (four sample rows) ahead, and only while that row is
        // still inside r.
        if (const int ahead = y + 2 * kRowsAhead; ahead <= r.bottom()) {
            // The span runs from the first sample's start to the last sample's end: six columns
            // give 44 bytes. One prefetch per 64 bytes, plus the last byte, covers every cache
            // line touched.
            const qsizetype bytes = qsizetype(columns - 1) * 8 + 4;
            const char* p = reinterpret_cast<const char*>(bottom->pixelAddress(r.left(), ahead));
            for (qsizetype k = 0; k < bytes; k += 64)
                __builtin_prefetch(p + k);
            __builtin_prefetch(p + bytes - 1);
            // The output is prefetched for writing only when it is a separate surface from bottom.
            if (out != bottom) {
                const char* q = reinterpret_cast<const char*>(out->pixelAddress(r.left(), ahead));
                for (qsizetype k = 0; k < bytes; k += 64)
                    __builtin_prefetch(q + k, 1);
                __builtin_prefetch(q + bytes - 1, 1);
            }
        }
        // Batches of kBatch samples keep the stack buffers at a fixed size. Only the last batch
        // can be shorter.
        for (int done = 0; done < columns; done += kBatch) {
            const int n = std::min(kBatch, columns - done);
            const int x = r.left() + 2 * done;
            loadSamples(bottom->pixelAddress(x, y), n, b);
            loadSamples(top->pixelAddress(x, y), n, t);
            kernel(result, b, t, nullptr, n, o);
            storeSamples(out->pixelAddress(x, y), n, result);
        }
    }
    return true;
}

MORVANTA_VECTOR_TARGET_END

#else

bool blendStep2Rows(int, ImageSurface*, const ImageSurface*, const ImageSurface*, const StepRect&, float)
{
    // Without this vector path, the caller always composites through the operator.
    return false;
}

#endif
