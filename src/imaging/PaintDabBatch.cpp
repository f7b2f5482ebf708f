// A batch of dabs stamped in order, each exactly as stampImageDab or stampRoundDab would stamp it, with
// the rows of the dabs ahead asked for while the current one is stamped. Scattered dabs land on rows a
// whole surface row apart in two planes, which the hardware prefetchers do not follow; a small dab has
// fewer rows than the prefetch lead needs, so the lead runs on into the next dabs of the batch.
//
// Stamping the batch tile by tile instead (the dabs binned into 64 x 64 to 512 x 256 tiles of the
// surface, each cut to its tile, batch order kept within a tile) was measured with bench_dabs and was no
// faster than this order at sizes 10, 64 and 300, scattered or along a stroke, once the prefetch lead
// crosses dabs: the memory traffic then overlaps the arithmetic, and cutting dabs at tile edges only adds
// rows. MORVANTA_DAB_SWEEP=1 bench_dabs sweeps the lead.

#include "imaging/PaintDab.h"
#include "imaging/PaintDabRow.h"

#include <vector>

namespace {

// Dabs prepared (and their rows prefetched) at a time: bounds the scratch memory of a large batch.
constexpr qsizetype kChunk = 256;

// One dab of the batch with the pixels it visits.
struct BatchDab
{
    QRect vis;
    PreparedRoundDab round; // round.dab is the dab, for a tip image too
};

bool prepareBatchDab(const ImageSurface* target, const ImageSurface* low, const QRect& region, const PaintDab* dab,
                     BatchDab& out)
{
    if (!dab) return false;
    QRect box;
    if (dab->image) {
        box = imageDabBounds(*dab);
        out.round.dab = dab;
    } else {
        if (!prepareRoundDab(*dab, out.round)) return false;
        box = out.round.box;
    }
    out.vis = target->rect() & region & box;
    if (low) out.vis &= low->rect();
    return !out.vis.isEmpty();
}

} // namespace

void stampDabsWithRows(ImageSurface* target, const PaintDab* const* dabs, qsizetype count, const StepRect& region,
                       ImageSurface* low, RoundDabRowKernel rows, int leadRows)
{
    if (!target || !dabs || count <= 0) return;
    if (region.effectiveStep() != 1 || !rows) {
        // Stepped regions and the one-pixel rows do not prefetch: one dab after the other.
        for (qsizetype i = 0; i < count; ++i) {
            if (!dabs[i]) continue;
            if (dabs[i]->image)
                stampImageDab(target, *dabs[i], region, low);
            else
                stampRoundDabWithRows(target, *dabs[i], region, low, rows);
        }
        return;
    }

    std::vector<BatchDab> chunk;
    std::vector<QRect> rects;
    chunk.reserve(size_t(std::min(count, kChunk)));
    rects.reserve(chunk.capacity());
    for (qsizetype first = 0; first < count; first += kChunk) {
        chunk.clear();
        rects.clear();
        const qsizetype end = std::min(count, first + kChunk);
        for (qsizetype i = first; i < end; ++i) {
            BatchDab d;
            if (!prepareBatchDab(target, low, region.rect, dabs[i], d)) continue;
            chunk.push_back(d);
            rects.push_back(d.vis);
        }
        // The round stamper advances the prefetcher by each row it visits; the others by their height.
        DabRowPrefetcher prefetcher(target, low, rects.data(), qsizetype(rects.size()), leadRows);
        for (const BatchDab& d : chunk) {
            if (d.round.dab->image) {
                prefetcher.advance(d.vis.height());
                stampImageDab(target, *d.round.dab, StepRect(d.vis, 1), low);
            } else if (d.round.texture) {
                prefetcher.advance(d.vis.height());
                stampPreparedRoundDab(target, low, d.round, d.vis, 1, rows, nullptr);
            } else {
                stampPreparedRoundDab(target, low, d.round, d.vis, 1, rows, &prefetcher);
            }
        }
    }
}

void stampDabs(ImageSurface* target, const PaintDab* const* dabs, qsizetype count, const StepRect& region,
               ImageSurface* low)
{
    stampDabsWithRows(target, dabs, count, region, low, simdRoundDabRow(low != nullptr), DabRowPrefetcher::kLeadRows);
}
