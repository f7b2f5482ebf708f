// A batch of dabs stamped patch by patch: the dabs are sorted into tiles of the surface (each keeping
// its place in the batch within its tile) and every tile's dabs are stamped one after the other, each
// cut to the tile, while the tile sits in cache. A pixel lies in one tile only, so it sees the same dabs
// in the same order as when they are stamped one by one, and a dab's pixels do not depend on the
// rectangle it is stamped through: the batch gives the same bits.

#include "imaging/PaintDab.h"
#include "imaging/PaintDabRow.h"

#include <algorithm>
#include <vector>

namespace {

QRect visitedRect(const ImageSurface* target, const ImageSurface* low, const QRect& region, const QRect& box)
{
    QRect r = target->rect() & region & box;
    if (low) r &= low->rect();
    return r;
}

// One dab of the batch with the pixels it visits (step 1).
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
    out.vis = visitedRect(target, low, region, box);
    return !out.vis.isEmpty();
}

void stampPiece(ImageSurface* target, ImageSurface* low, const BatchDab& d, const QRect& piece,
                RoundDabRowKernel rows, DabRowPrefetcher* prefetcher)
{
    if (d.round.dab->image) {
        stampImageDab(target, *d.round.dab, StepRect(piece, 1), low);
        if (prefetcher) prefetcher->advance(piece.height());
    } else {
        const bool vectorRows = rows && !d.round.texture; // the rows that advance the prefetcher
        stampPreparedRoundDab(target, low, d.round, piece, 1, rows, prefetcher);
        if (prefetcher && !vectorRows) prefetcher->advance(piece.height());
    }
}

// Stamps a run in batch order, the rows prefetched across the dabs.
void stampRunInOrder(ImageSurface* target, ImageSurface* low, const std::vector<BatchDab>& run,
                     const DabBatchLayout& layout, RoundDabRowKernel rows)
{
    std::vector<QRect> rects(run.size());
    for (size_t i = 0; i < run.size(); ++i)
        rects[i] = run[i].vis;
    DabRowPrefetcher prefetcher(target, low, rects.data(), qsizetype(rects.size()), rows ? layout.leadRows : 0);
    for (const BatchDab& d : run)
        stampPiece(target, low, d, d.vis, rows, rows ? &prefetcher : nullptr);
}

// Bounds on one sorted run, which keep the piece and tile numbers in 32 bits.
constexpr size_t kMaxRun = size_t(1) << 20;
constexpr qsizetype kMaxTiles = qsizetype(1) << 24;

inline int floorDiv(qint64 a, int b)
{
    return int(a >= 0 ? a / b : -((-a + b - 1) / b));
}

// Stamps a run of dabs (each visiting few pixels) tile by tile.
void stampRunByTiles(ImageSurface* target, ImageSurface* low, const std::vector<BatchDab>& run, const QRect& runBox,
                     const DabBatchLayout& layout, RoundDabRowKernel rows)
{
    const int tw = layout.tileWidth, th = layout.tileHeight;
    const qint64 ox = target->x, oy = target->y;
    const int tx0 = floorDiv(runBox.left() - ox, tw), tx1 = floorDiv(runBox.right() - ox, tw);
    const int ty0 = floorDiv(runBox.top() - oy, th), ty1 = floorDiv(runBox.bottom() - oy, th);
    const int nx = tx1 - tx0 + 1, ny = ty1 - ty0 + 1;
    const qsizetype tiles = qsizetype(nx) * ny;
    if (tiles > kMaxTiles) {
        // Tiles far smaller than the dabs' spread: no gain in sorting.
        stampRunInOrder(target, low, run, layout, rows);
        return;
    }

    // Counting sort of the (dab, tile) pieces by tile; the dabs stay in batch order within each tile.
    std::vector<qint64> start(size_t(tiles) + 1, 0);
    auto tileRange = [&](const QRect& vis, int& ax, int& bx, int& ay, int& by) {
        ax = floorDiv(vis.left() - ox, tw) - tx0;
        bx = floorDiv(vis.right() - ox, tw) - tx0;
        ay = floorDiv(vis.top() - oy, th) - ty0;
        by = floorDiv(vis.bottom() - oy, th) - ty0;
    };
    for (const BatchDab& d : run) {
        int ax, bx, ay, by;
        tileRange(d.vis, ax, bx, ay, by);
        for (int ty = ay; ty <= by; ++ty)
            for (int tx = ax; tx <= bx; ++tx)
                ++start[size_t(qsizetype(ty) * nx + tx) + 1];
    }
    for (qsizetype t = 0; t < tiles; ++t)
        start[size_t(t) + 1] += start[size_t(t)];
    struct Piece
    {
        qint32 dab;
        qint32 tile;
    };
    std::vector<Piece> pieces(size_t(start[size_t(tiles)]));
    {
        std::vector<qint64> next(start.begin(), start.end() - 1);
        for (qsizetype i = 0; i < qsizetype(run.size()); ++i) {
            int ax, bx, ay, by;
            tileRange(run[size_t(i)].vis, ax, bx, ay, by);
            for (int ty = ay; ty <= by; ++ty)
                for (int tx = ax; tx <= bx; ++tx) {
                    const qint32 t = ty * nx + tx;
                    pieces[size_t(next[size_t(t)]++)] = Piece{qint32(i), t};
                }
        }
    }

    std::vector<QRect> rects(pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) {
        const int tx = tx0 + pieces[k].tile % nx, ty = ty0 + pieces[k].tile / nx;
        const QRect tile(int(ox + qint64(tx) * tw), int(oy + qint64(ty) * th), tw, th);
        rects[k] = run[size_t(pieces[k].dab)].vis & tile;
    }
    DabRowPrefetcher prefetcher(target, low, rects.data(), qsizetype(rects.size()), rows ? layout.leadRows : 0);
    for (size_t k = 0; k < pieces.size(); ++k)
        stampPiece(target, low, run[size_t(pieces[k].dab)], rects[k], rows, rows ? &prefetcher : nullptr);
}

} // namespace

void stampDabsWithLayout(ImageSurface* target, const PaintDab* const* dabs, qsizetype count, const StepRect& region,
                         ImageSurface* low, const DabBatchLayout& layout, RoundDabRowKernel rows)
{
    if (!target || !dabs || count <= 0) return;
    const int step = region.effectiveStep();
    if (step != 1 || count == 1) {
        // Stepped regions (cells must not straddle tiles) and single dabs go one by one.
        for (qsizetype i = 0; i < count; ++i) {
            if (!dabs[i]) continue;
            if (dabs[i]->image)
                stampImageDab(target, *dabs[i], region, low);
            else
                stampRoundDabWithRows(target, *dabs[i], region, low, rows);
        }
        return;
    }

    std::vector<BatchDab> run;
    QRect runBox;
    const bool tiled = layout.tileWidth > 0 && layout.tileHeight > 0;
    auto flush = [&]() {
        if (run.size() == 1 || (!tiled && !run.empty()))
            stampRunInOrder(target, low, run, layout, rows);
        else if (!run.empty())
            stampRunByTiles(target, low, run, runBox, layout, rows);
        run.clear();
        runBox = QRect();
    };
    for (qsizetype i = 0; i < count; ++i) {
        BatchDab d;
        if (!prepareBatchDab(target, low, region.rect, dabs[i], d)) continue;
        if (qint64(d.vis.width()) * d.vis.height() > layout.directArea) {
            // A large dab: the dabs before it first, then the whole dab in its turn.
            flush();
            DabRowPrefetcher prefetcher(target, low, &d.vis, 1, rows ? layout.leadRows : 0);
            stampPiece(target, low, d, d.vis, rows, rows ? &prefetcher : nullptr);
            continue;
        }
        runBox |= d.vis;
        run.push_back(d);
        if (run.size() >= kMaxRun) flush();
    }
    flush();
}

void stampDabs(ImageSurface* target, const PaintDab* const* dabs, qsizetype count, const StepRect& region,
               ImageSurface* low)
{
    static const DabBatchLayout layout;
    stampDabsWithLayout(target, dabs, count, region, low, layout, simdRoundDabRow(low != nullptr));
}
