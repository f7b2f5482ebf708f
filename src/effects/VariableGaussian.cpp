/*
 * Blurs along rows or columns with a recursive Gaussian whose coefficients change from sample to
 * sample. GaussianTable precomputes 4096 coefficient sets for sigmas from 0 up to just under the
 * radius, and a VariableIndex picks one set per sample. variableGaussianPass gathers groups of
 * lanes into per-thread scratch. It then runs either the sixteen-lane kernel or
 * filterVariableLanes four or one lane at a time, and scatters the results into dst. Each kernel
 * adds a forward causal run to a backward anti-causal run.
 */
#include "effects/VariableGaussian.h"

#include "effects/VariableGaussianRows.h"

#include "filters/FilterProcess.h"
#include "filters/PixelLanes.h"
#include "imaging/blocks/ThreadScratch.h"

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace PixelLanes;

VariableCoefficients variableCoefficients(const GaussianCoefficients& g)
{
    VariableCoefficients v;
    v.a0 = float(g.a0);
    v.a1 = float(g.a1);
    v.a2 = float(g.a2);
    v.a3 = float(g.a3);
    v.b1 = float(g.b1);
    v.b2 = float(g.b2);
    // For a constant input x the causal recursion settles where y(1 + b1 + b2) = (a0 + a1)x. The
    // gains are computed in double from the float-rounded weights, so they agree with the weights
    // the kernels use.
    const double denominator = 1.0 + double(v.b1) + double(v.b2);
    v.causalStart = float((double(v.a0) + double(v.a1)) / denominator);
    v.antiCausalStart = float((double(v.a2) + double(v.a3)) / denominator);
    return v;
}

GaussianTable::GaussianTable(float radius) : m_radius(clampGaussianRadius(radius))
{
    m_exact.resize(Size);
    m_entries.resize(Size);
    for (int i = 0; i < Size; ++i) {
        // Sigma for entry i is i/4096 of the clamped radius. With radius 20, entry 0 is sigma 0,
        // entry 2048 is 10 and entry 4095 is about 19.995.
        m_exact[size_t(i)] = gaussianCoefficients(double(i) * (1.0 / 4096.0) * double(m_radius));
        m_entries[size_t(i)] = variableCoefficients(m_exact[size_t(i)]);
    }
}

int tableIndex(float v, int cap)
{
    // The negated test also sends NaN and negatives to 0. The cap test comes before the int
    // conversion, so huge or infinite values never overflow it. With cap 4095, 37.9 gives 37 and
    // 5000 gives 4095.
    if (!(v > 0.0f)) return 0;
    if (v >= float(cap)) return cap;
    return std::min(int(v), cap);
}

namespace {

// Accessed with relaxed ordering: it only chooses between kernels, and nothing else is published
// through it.
std::atomic<bool> g_useVectors{true};

struct Vec4
{
    __m128 v;
};

// R lanes side by side: in[r] holds n gathered pixels, idx[r] their table indices, out[r] receives n.
template <int R>
void filterVariableLanes(const quint32* const* in, const int* const* idx, quint32* const* out, int n,
                         const GaussianTable& table, __m128* buf)
{
    // Forward (causal) run: each lane starts from the steady state of its first sample under that
    // sample's entry, so a constant edge gives no ramp. xp, y1 and y2 hold the previous input and
    // the two previous outputs.
    __m128 xp[R], y1[R], y2[R];
    for (int r = 0; r < R; ++r) {
        const VariableCoefficients& c = table.entry(idx[r][0]);
        const __m128 x0 = loadPremultiplied(in[r][0]);
        xp[r] = x0;
        y1[r] = y2[r] = _mm_mul_ps(x0, _mm_set1_ps(c.causalStart));
    }
    for (int i = 0; i < n; ++i) {
        // The R lanes' recursions are interleaved sample by sample, so their independent
        // dependency chains overlap. buf keeps lane r's causal output for sample i at i x R + r.
        __m128* b = buf + ptrdiff_t(i) * R;
        for (int r = 0; r < R; ++r) {
            const VariableCoefficients& c = table.entry(idx[r][i]);
            const __m128 x = loadPremultiplied(in[r][i]);
            __m128 y = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.a0), x), _mm_mul_ps(_mm_set1_ps(c.a1), xp[r]));
            y = _mm_sub_ps(y, _mm_mul_ps(_mm_set1_ps(c.b1), y1[r]));
            y = _mm_sub_ps(y, _mm_mul_ps(_mm_set1_ps(c.b2), y2[r]));
            b[r] = y;
            y2[r] = y1[r];
            y1[r] = y;
            xp[r] = x;
        }
    }
    __m128 x1[R], x2[R];
    for (int r = 0; r < R; ++r) {
        // Backward (anti-causal) run: it starts from the last sample's steady state, with both
        // later inputs set to that same sample, so the edge is repeated.
        const VariableCoefficients& c = table.entry(idx[r][n - 1]);
        const __m128 xn = loadPremultiplied(in[r][n - 1]);
        x1[r] = x2[r] = xn;
        y1[r] = y2[r] = _mm_mul_ps(xn, _mm_set1_ps(c.antiCausalStart));
    }
    for (int i = n - 1; i >= 0; --i) {
        const __m128* b = buf + ptrdiff_t(i) * R;
        for (int r = 0; r < R; ++r) {
            const VariableCoefficients& c = table.entry(idx[r][i]);
            const __m128 x = loadPremultiplied(in[r][i]);
            __m128 y = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.a2), x1[r]), _mm_mul_ps(_mm_set1_ps(c.a3), x2[r]));
            y = _mm_sub_ps(y, _mm_mul_ps(_mm_set1_ps(c.b1), y1[r]));
            y = _mm_sub_ps(y, _mm_mul_ps(_mm_set1_ps(c.b2), y2[r]));
            // Each output is the causal part from buf plus this anti-causal part, converted back
            // from premultiplied floats.
            out[r][i] = storeUnpremultiplied(_mm_add_ps(b[r], y));
            y2[r] = y1[r];
            y1[r] = y;
            x2[r] = x1[r];
            x1[r] = x;
        }
    }
}

} // namespace

void setVariableGaussianVectors(bool on)
{
    g_useVectors.store(on, std::memory_order_relaxed);
}

bool variableGaussianPass(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                          const GaussianTable& table, const VariableIndex& index, GaussianDirection direction,
                          FilterProcess* item, const QRect* compact)
{
    // samples counts the outputs along each lane and laneCount the lanes across. Step 2 and a 100
    // x 40 aligned rect in the Rows direction give 50 samples in each of 20 lanes.
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect, s);
    const bool rows = direction == GaussianDirection::Rows;
    const int samples = r.isEmpty() ? 0 : (rows ? r.width() : r.height()) / s;
    const int laneCount = r.isEmpty() ? 0 : (rows ? r.height() : r.width()) / s;
    // beginRows is told the lane count even when nothing will be filtered, before an empty region
    // returns success.
    if (item) item->beginRows(laneCount);
    if (samples <= 0 || laneCount <= 0) return true;

    // Four rows hide the recursion's latency; sixteen neighbouring columns share cache lines. The
    // sixteen-lane kernel takes sixteen lanes in either direction, their samples interleaved (lane j's
    // sample i at i x 16 + j), the last lane repeated in a short group's unused lanes.
    static const VariableLanes16 lanes16Avx512 = variableLanes16Avx512();
    // Resolved once on first use; a null kernel, or the switch turned off, selects the four-lane
    // path.
    const VariableLanes16 lanes16 = g_useVectors.load(std::memory_order_relaxed) ? lanes16Avx512 : nullptr;
    // Whole groups of lanes whose pixels lie one or two apart (the view's step 2) move sixteen pixels
    // a vector between the surfaces and the kernel's interleaved samples.
    static const VariableMoves16* const moves16Avx512 = variableMoves16Avx512();
    const VariableMoves16* const moves16 = lanes16 && (s == 1 || s == 2) ? moves16Avx512 : nullptr;
    constexpr int MaxGroup = 16;
    // Only rows without the sixteen-lane kernel take groups of four. Columns always take sixteen,
    // which the four-lane kernel then handles four at a time.
    const int group = rows && !lanes16 ? 4 : MaxGroup;
    // The four-lane kernel uses a lane-major layout, with lane j's sample i at j x samples + i;
    // the sixteen-lane kernel uses the interleaved layout i x 16 + j.
    const size_t laneStride = lanes16 ? 1 : size_t(samples), sampleStride = lanes16 ? MaxGroup : 1;
    // Working memory from this thread's kept block, left uninitialised: every element is written
    // before it is read.
    const size_t cells = size_t(samples) * size_t(group);
    // Each sub-array is padded to a multiple of 64 bytes, so each starts a multiple of 64 bytes
    // into the block. For 1000 samples in sixteen-lane groups: buf takes 256000 bytes, gathered
    // and results 64000 each, and each index array 64000.
    const auto rounded = [](size_t bytes) { return (bytes + 63) / 64 * 64; };
    const size_t bufBytes = rounded(sizeof(Vec4) * size_t(samples) * (lanes16 ? MaxGroup : 4));
    const size_t wordBytes = rounded(sizeof(quint32) * cells), indexBytes = rounded(sizeof(int) * cells);
    const ThreadScratch scratch(bufBytes + 2 * wordBytes + (lanes16 ? 2 : 1) * indexBytes);
    uint8_t* const block = scratch.data();
    // An allocation failure is reported as false and nothing is filtered.
    if (!block) return false;
    Vec4* const buf = reinterpret_cast<Vec4*>(block);
    quint32* const gathered = reinterpret_cast<quint32*>(block + bufBytes);
    quint32* const results = reinterpret_cast<quint32*>(block + bufBytes + wordBytes);
    int* const indices = reinterpret_cast<int*>(block + bufBytes + 2 * wordBytes);
    int* const interleavedIndices = lanes16 ? reinterpret_cast<int*>(block + bufBytes + 2 * wordBytes + indexBytes) : nullptr;

    // A compact intermediate: sample (x, y) at the corner c + ((x, y) - c) / s, read by the column
    // pass (its samples one apart both ways) and written by the row pass.
    const auto compactX = [&](int x) { return compact->left() + (x - compact->left()) / s; };
    const auto compactY = [&](int y) { return compact->top() + (y - compact->top()) / s; };
    const bool compactIn = compact && !rows, compactOut = compact && rows;
    const int inSpread = compactIn ? 1 : s, outSpread = compactOut ? 1 : s;
    // A compact source is mapped from its compact corner with step 1. A negative index from either
    // map marks a position outside the source.
    const AxisMap alongMap =
        compactIn ? AxisMap(compactY(r.top()), 1, samples, src->y, src->height(), false)
                  : AxisMap(rows ? r.left() : r.top(), s, samples, rows ? src->x : src->y,
                            rows ? src->width() : src->height(), src->wrapMode() == 1);
    const AxisMap acrossMap =
        compactIn ? AxisMap(compactX(r.left()), 1, laneCount, src->x, src->width(), false)
                  : AxisMap(rows ? r.top() : r.left(), s, laneCount, rows ? src->y : src->x,
                            rows ? src->height() : src->width(), src->wrapMode() == 1);
    const bool srcEmpty = src->isEmpty();
    const int alongStart = rows ? r.left() : r.top();
    const int dstAlongOrigin = rows ? dst->x : dst->y, dstAlongSize = rows ? dst->width() : dst->height();
    // firstOut..lastOut are the samples whose along coordinate falls inside dst. For lanes
    // starting at 0 with step 2 and dst spanning 5..14 along, they are ceil(5/2) = 3 and
    // floor(14/2) = 7, which are pixels 6 to 14.
    const int firstOut = std::max(0, ceilDiv(dstAlongOrigin - alongStart, s));
    const int lastOut = std::min(samples - 1, floorDiv(dstAlongOrigin + dstAlongSize - 1 - alongStart, s));

    const quint32* in[MaxGroup];
    const int* idx[MaxGroup];
    quint32* out[MaxGroup];
    for (int l0 = 0; l0 < laneCount; l0 += group) {
        const int count = std::min(group, laneCount - l0);
        // Every lane of the group is counted before any work is done; a false nextRow ends the
        // pass as a success, leaving the remaining lanes unwritten.
        for (int j = 0; j < count; ++j)
            if (item && !item->nextRow()) return true;
        // Gather sample by sample across the lanes, so that neighbouring columns read whole cache lines.
        for (int j = 0; j < count; ++j) {
            const int across = (rows ? r.top() : r.left()) + (l0 + j) * s;
            int* ix = indices + size_t(j) * samples;
            index.fill(rows, across, alongStart, s, samples, ix);
            in[j] = gathered + size_t(j) * samples;
            idx[j] = ix;
            out[j] = results + size_t(j) * samples;
        }
        if (lanes16) {
            for (int i = 0; i < samples; ++i) {
                int* ii = interleavedIndices + size_t(i) * MaxGroup;
                // A short group repeats its last lane's indices in the unused lanes, matching the
                // pixel padding applied after the gather.
                for (int j = 0; j < MaxGroup; ++j) ii[j] = indices[size_t(std::min(j, count - 1)) * samples + size_t(i)];
            }
        }
        int acrossIndices[MaxGroup];
        bool acrossInside = !srcEmpty;
        for (int j = 0; j < count; ++j) {
            acrossIndices[j] = acrossMap.index(l0 + j);
            // acrossInside stays true only if the source has pixels and every lane of the group
            // maps inside it; only then do the block gathers skip per-pixel checks.
            acrossInside = acrossInside && acrossIndices[j] >= 0;
        }
        // The vector gathers need a full group whose lanes sit at evenly spaced source positions,
        // inSpread apart.
        bool spreadAcross = moves16 && count == MaxGroup && acrossInside;
        for (int j = 1; j < count && spreadAcross; ++j)
            spreadAcross = acrossIndices[j] == acrossIndices[0] + j * inSpread;
        if (spreadAcross && !rows) {
            moves16->gatherColumns(src->constBits(), src->width(), alongMap, acrossIndices[0], inSpread, samples,
                                   src->outsideColour(), gathered);
        } else if (spreadAcross && alongMap.direct && alongMap.step == s) {
            const quint32* lines[MaxGroup];
            for (int j = 0; j < MaxGroup; ++j)
                lines[j] = src->constBits() + ptrdiff_t(acrossIndices[j]) * src->width() + alongMap.first;
            moves16->gatherRows(lines, s, samples, gathered);
        } else if (!rows && acrossInside) {
            // The group's columns of one source row lie on a few cache lines, and every sample a new row:
            // the rows PrefetchRows samples ahead are asked for while this one is read.
            constexpr int PrefetchRows = 12;
            const quint32* const bits = src->constBits();
            const ptrdiff_t width = src->width();
            const char* const firstColumn = reinterpret_cast<const char*>(bits + acrossIndices[0]);
            const ptrdiff_t spanBytes = ptrdiff_t(acrossIndices[count - 1] - acrossIndices[0]) * 4;
            for (int i = 0; i < samples; ++i) {
                // The row PrefetchRows samples ahead is prefetched in 64-byte steps over the
                // group's span, plus the last pixel, whose cache line those steps may miss. Rows
                // outside the source are skipped.
                if (i + PrefetchRows < samples) {
                    const int ahead = alongMap.index(i + PrefetchRows);
                    if (ahead >= 0) {
                        const char* p = firstColumn + ahead * width * 4;
                        for (ptrdiff_t b = 0; b <= spanBytes; b += 64) _mm_prefetch(p + b, _MM_HINT_T0);
                        _mm_prefetch(p + spanBytes, _MM_HINT_T0);
                    }
                }
                const int alongIndex = alongMap.index(i);
                // Writes go through the layout's strides, so the same loop fills either the
                // lane-major or the interleaved layout.
                quint32* g = gathered + size_t(i) * sampleStride;
                if (alongIndex < 0) {
                    for (int j = 0; j < count; ++j) g[size_t(j) * laneStride] = src->outsideColour();
                    continue;
                }
                const quint32* line = bits + alongIndex * width;
                for (int j = 0; j < count; ++j) g[size_t(j) * laneStride] = line[acrossIndices[j]];
            }
        } else if (rows && acrossInside && alongMap.direct) {
            // Each row's samples in place, one row after the other.
            const quint32* const bits = src->constBits();
            const ptrdiff_t width = src->width();
            for (int j = 0; j < count; ++j) {
                const quint32* line = bits + acrossIndices[j] * width + alongMap.first;
                quint32* g = gathered + size_t(j) * laneStride;
                for (int i = 0; i < samples; ++i) g[size_t(i) * sampleStride] = line[i * s];
            }
        } else {
            // The general case checks every pixel and substitutes the outside colour for an empty
            // source or for any position a map puts outside.
            for (int i = 0; i < samples; ++i) {
                const int alongIndex = alongMap.index(i);
                for (int j = 0; j < count; ++j) {
                    const int acrossIndex = acrossIndices[j];
                    quint32 p;
                    if (srcEmpty || acrossIndex < 0 || alongIndex < 0)
                        p = src->outsideColour();
                    else
                        p = rows ? src->constBits()[ptrdiff_t(acrossIndex) * src->width() + alongIndex]
                                 : src->constBits()[ptrdiff_t(alongIndex) * src->width() + acrossIndex];
                    gathered[size_t(j) * laneStride + size_t(i) * sampleStride] = p;
                }
            }
        }
        if (lanes16) {
            for (int i = 0; i < samples; ++i) {
                quint32* g = gathered + size_t(i) * MaxGroup;
                // Unused lanes copy the last lane's pixel, so all sixteen of the kernel's lanes
                // run on defined data.
                for (int j = count; j < MaxGroup; ++j) g[j] = g[count - 1];
            }
            // The table's entries are passed as one contiguous array starting at entry 0.
            lanes16(gathered, interleavedIndices, results, samples, &table.entry(0),
                    reinterpret_cast<float*>(buf));
        } else {
            int j0 = 0;
            // Four-lane batches reuse the first samples x 4 vectors of buf; any remaining lanes
            // run one by one in the same buffer.
            for (; j0 + 4 <= count; j0 += 4)
                filterVariableLanes<4>(in + j0, idx + j0, out + j0, samples, table, &buf->v);
            for (; j0 < count; ++j0)
                filterVariableLanes<1>(in + j0, idx + j0, out + j0, samples, table, &buf->v);
        }
        // Only pixels inside dst are written: the lanes jFirst..jLast lie inside it across, and
        // firstOut..lastOut keeps the along coordinate inside.
        const int acrossFirst = rows ? r.top() : r.left();
        const int dstAcrossOrigin = rows ? dst->y : dst->x, dstAcrossSize = rows ? dst->height() : dst->width();
        // jFirst..jLast are the group's lanes that lie inside dst across. For lanes from 0 with
        // step 1, a group at l0 = 16 and dst spanning 20..27, they are 4 and 11.
        const int jFirst = std::max(0, ceilDiv(dstAcrossOrigin - acrossFirst - l0 * s, s));
        const int jLast = std::min(count - 1, floorDiv(dstAcrossOrigin + dstAcrossSize - 1 - acrossFirst - l0 * s, s));
        if (jFirst > jLast || firstOut > lastOut) continue;
        // A full group lying wholly inside dst across goes through the vector scatters; the along
        // range is still limited to firstOut..lastOut.
        if (moves16 && count == MaxGroup && jFirst == 0 && jLast == MaxGroup - 1) {
            if (rows) {
                quint32* lines[MaxGroup];
                for (int j = 0; j < MaxGroup; ++j)
                    lines[j] = compactOut ? dst->scanLine(compactY(acrossFirst + (l0 + j) * s)) +
                                                (compactX(alongStart) - dst->x)
                                          : dst->scanLine(acrossFirst + (l0 + j) * s) + (alongStart - dst->x);
                moves16->scatterRows(results, lines, outSpread, firstOut, lastOut);
            } else {
                const ptrdiff_t columnOffset = acrossFirst + l0 * s - dst->x;
                // results is already interleaved, so the sixteen outputs of the first written
                // sample start at firstOut x 16; consecutive samples are width x s pixels apart in
                // dst.
                moves16->scatterColumns(results + size_t(firstOut) * MaxGroup,
                                        dst->scanLine(alongStart + firstOut * s) + columnOffset,
                                        ptrdiff_t(dst->width()) * s, lastOut - firstOut + 1, s);
            }
            continue;
        }
        if (rows) {
            for (int j = jFirst; j <= jLast; ++j) {
                quint32* line = compactOut ? dst->scanLine(compactY(acrossFirst + (l0 + j) * s)) +
                                                 (compactX(alongStart) - dst->x)
                                           : dst->scanLine(acrossFirst + (l0 + j) * s) + (alongStart - dst->x);
                const quint32* o = results + size_t(j) * laneStride;
                for (int i = firstOut; i <= lastOut; ++i) line[i * outSpread] = o[size_t(i) * sampleStride];
            }
        } else {
            // Every sample writes a new row: its lines are asked for PrefetchRows samples ahead.
            constexpr int PrefetchRows = 12;
            const ptrdiff_t columnOffset = acrossFirst + (l0 + jFirst) * s - dst->x;
            const ptrdiff_t spanBytes = ptrdiff_t(jLast - jFirst) * s * 4;
            for (int i = firstOut; i <= lastOut; ++i) {
                if (i + PrefetchRows <= lastOut) {
                    const char* p = reinterpret_cast<const char*>(dst->scanLine(alongStart + (i + PrefetchRows) * s) + columnOffset);
                    for (ptrdiff_t b = 0; b <= spanBytes; b += 64) _mm_prefetch(p + b, _MM_HINT_T0);
                    _mm_prefetch(p + spanBytes, _MM_HINT_T0);
                }
                quint32* line = dst->scanLine(alongStart + i * s) + columnOffset;
                const quint32* o = results + size_t(i) * sampleStride + size_t(jFirst) * laneStride;
                for (int j = 0; j <= jLast - jFirst; ++j) line[j * s] = o[size_t(j) * laneStride];
            }
        }
    }
    return true;
}
