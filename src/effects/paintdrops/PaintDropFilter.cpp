#include "effects/paintdrops/PaintDropFilter.h"

#include "effects/EffectPixels.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"
#include "imaging/PaintDabRow.h"
#include "imaging/SeedSource.h"
#include "imaging/TextureCache.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {
float saneSize(float v)
{
    return EffectMath::sane(v, 30.0f, 1.0f, 1000.0f);
}
float saneVariation(float v)
{
    return EffectMath::sane(v, 1.0f, 0.0f, 1.0f);
}
int floorDiv(qint64 a, int b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return int(q);
}

// A drop as drawn: centre, size, angle and colour.
struct Drop
{
    int x, y;
    float size, angle;
    quint32 colour;
};

// Drops gathered at most for one work item, and samples of its region, to leave out what later drops
// hide (the scratch memory stays a few megabytes).
constexpr size_t kMaxGatheredDrops = size_t(1) << 18;
constexpr qint64 kMaxCoverSamples = qint64(1) << 22;
// Recording what drops hide costs a tip sample for every sample not yet hidden: it pays when full
// coverage is most of the tip (squares, circles), not when it is a quarter (the splatter's drop).
constexpr double kMinFullShare = 0.5;
// Cells ahead of the one drawn whose drops' source pixels are asked for.
constexpr size_t kPrefetchCells = 6;
} // namespace

PaintDropFilter::PaintDropFilter(const QString& name) : AreaFilter(name) {}

PaintDropFilter::~PaintDropFilter()
{
    TextureCache::release(m_dropTexture);
    TextureCache::release(m_paperTexture);
}

void PaintDropFilter::setSize(float value)
{
    if (!EffectMath::storeChanged(m_size, value)) return;
    Q_EMIT sizeChanged();
    Q_EMIT parameterChanged();
}

void PaintDropFilter::setSizeVariation(float value)
{
    if (!EffectMath::storeChanged(m_sizeVariation, value)) return;
    Q_EMIT sizeVariationChanged();
    Q_EMIT parameterChanged();
}

void PaintDropFilter::setRotVariation(float value)
{
    if (!EffectMath::storeChanged(m_rotVariation, value)) return;
    Q_EMIT rotVariationChanged();
    Q_EMIT parameterChanged();
}

void PaintDropFilter::setBgCol(const QColor& value)
{
    if (value == m_bgCol) return;
    m_bgCol = value;
    Q_EMIT bgColChanged();
    Q_EMIT parameterChanged();
}

void PaintDropFilter::setDropTexture(const QString& path)
{
    TextureCache::release(m_dropTexture);
    m_dropTexture = TextureCache::acquire(path);
    m_packedDrop = m_dropTexture ? std::make_shared<const PackedDabTip>(m_dropTexture) : nullptr;
}

void PaintDropFilter::setPaperTexture(const QString& path)
{
    TextureCache::release(m_paperTexture);
    m_paperTexture = TextureCache::acquire(path);
}

int PaintDropFilter::cellSize(float size)
{
    return int(std::ceil(saneSize(size)));
}

std::int32_t PaintDropFilter::cellKey(int cx, int cy)
{
    KissRandom random;
    random.seed(quint32(cy) * 1268723u + quint32(cx) * 59817u);
    return std::int32_t(random.next());
}

QRect PaintDropFilter::inputRect(const QRect& rect)
{
    const int g = int((1.0f + saneVariation(m_sizeVariation)) * saneSize(m_size));
    return rect.adjusted(-g, -g, g, g);
}

QString PaintDropFilter::controls() const
{
    return QStringLiteral("FilterDialogs/PaintDropControls.qml");
}

void PaintDropFilter::onTargetChanged(Project*, ImageSurface*)
{
    m_seed = nextRandomSeed();
}

std::shared_ptr<PaintDropFilter::State> PaintDropFilter::makeState() const
{
    auto s = std::make_shared<State>();
    s->size = saneSize(m_size);
    s->sizeVariation = saneVariation(m_sizeVariation);
    s->rotVariation = saneVariation(m_rotVariation);
    s->background = m_bgCol.rgba();
    s->seed = m_seed;
    s->dropsPerCell = std::clamp(m_dropsPerCell, 0, 64);
    s->copySource = m_copySource;
    s->dropTexture = m_dropTexture;
    s->packedDrop = m_packedDrop;
    s->paperTexture = m_paperTexture;
    return s;
}

FilterPassStatePtr PaintDropFilter::preparePass(int)
{
    return makeState();
}

quint32 PaintDropFilter::sampleSource(const ImageSurface* surface, int x, int y, const State&) const
{
    return surface->pixel(x, y);
}

void PaintDropFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const State> state = std::dynamic_pointer_cast<const State>(item->passState);
    if (!state) state = makeState();
    paint(dst, src, item, *state);
}

void PaintDropFilter::paint(ImageSurface* dst, const ImageSurface* src, FilterProcess* item, const State& state) const
{
    const int step = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    if (a.isEmpty() || item->stopRequested()) {
        item->beginRows(0);
        return;
    }
    // Background: the source (read with its edge rule where the region leaves it) or the colour.
    const QRect inSource = src->wrapMode() ? QRect() : src->rect();
    for (int y = a.top(); y <= a.bottom(); y += step) {
        quint32* line = dst->scanLine(y);
        const int dx = dst->x;
        int x = a.left();
        if (!state.copySource) {
            for (; x <= a.right(); x += step)
                line[x - dx] = state.background;
            continue;
        }
        if (y >= inSource.top() && y <= inSource.bottom()) {
            // The rows a few steps down are asked for ahead: rows of a tile lie a whole layer row apart.
            const int ahead = y + 4 * step;
            const quint32* next = ahead <= std::min(a.bottom(), inSource.bottom()) ? src->scanLine(ahead) : nullptr;
            const quint32* row = src->scanLine(y);
            const int sx = src->x;
            for (; x <= a.right() && x < inSource.left(); x += step)
                line[x - dx] = src->pixel(x, y);
            const int last = std::min(a.right(), inSource.right());
            for (; x <= last; x += step) {
                if (next && (x & 15) < step) __builtin_prefetch(next + (x - sx)); // once every 64 bytes
                line[x - dx] = row[x - sx];
            }
        }
        for (; x <= a.right(); x += step)
            line[x - dx] = src->pixel(x, y);
    }

    // Every cell whose drops can reach the region: the largest drop's rotated tip spans
    // (1.2 + 0.8 sizeVariation) x size x sqrt(2) across.
    const int d = int(std::ceil(state.size));
    const float largest = state.size * (1.2f + 0.8f * state.sizeVariation);
    const int reach = int(std::ceil(largest * 0.7072f)) + 2;
    const int cx0 = floorDiv(qint64(a.left()) - reach, d), cx1 = floorDiv(qint64(a.right()) + reach, d);
    const int cy0 = floorDiv(qint64(a.top()) - reach, d), cy1 = floorDiv(qint64(a.bottom()) + reach, d);
    struct Cell
    {
        int cx, cy;
        std::int32_t key;
    };
    std::vector<Cell> cells;
    try {
        const size_t count = size_t(cx1 - cx0 + 1) * size_t(cy1 - cy0 + 1);
        if (const size_t limit = kernelScratchLimit(); limit && count * sizeof(Cell) > limit) throw std::bad_alloc();
        cells.reserve(count);
    } catch (const std::bad_alloc&) {
        // Drops missing from a tile would look like a finished result: the run stops and says so.
        item->beginRows(0);
        reportKernelOutOfMemory(const_cast<PaintDropFilter*>(this));
        return;
    }
    for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx)
            cells.push_back({cx, cy, cellKey(cx, cy)});
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& p, const Cell& q) { return p.key < q.key; });

    item->beginRows(cy1 - cy0 + 1);
    PaintDab dab;
    dab.image = state.dropTexture;
    dab.texture = state.paperTexture;
    dab.hardness = 0.0f;
    dab.textureDepth = 0.0f;
    const StepRect region(a, step);
    const double toCell = double(d) * 2.3283064359965952e-10;
    const QRect source = src->rect();
    const auto seedOf = [&](const Cell& cell) {
        return (quint32(cell.cx) * 181u + quint32(cell.cy) * 213773u) * quint32(d) + quint32(state.seed);
    };
    // The source pixels under the drops of a cell ahead, asked for before they are read: drops lie far
    // apart in the layer and each would wait on memory. The places assume that no drop before is
    // transparent (a transparent one shifts the draws after it); a miss costs only the wait.
    const auto prefetchCell = [&](const Cell& cell) {
        KissRandom random;
        random.seed(seedOf(cell));
        for (int k = 0; k < state.dropsPerCell; ++k) {
            const int x = int(qint64(cell.cx) * d + qint64(double(random.next()) * toCell));
            const int y = int(qint64(cell.cy) * d + qint64(double(random.next()) * toCell));
            random.next();
            random.next();
            if (source.contains(x, y)) __builtin_prefetch(src->scanLine(y) + (x - src->x));
        }
    };
    // Every drop in order: the cells by key, each cell's drops by its own draws.
    const auto forEachDrop = [&](auto&& take) {
        for (size_t j = 0; j < cells.size(); ++j) {
            const Cell& cell = cells[j];
            if (cell.cx == cx0 && !take.nextRow()) return false;
            if (j + kPrefetchCells < cells.size()) prefetchCell(cells[j + kPrefetchCells]);
            KissRandom random;
            random.seed(seedOf(cell));
            for (int k = 0; k < state.dropsPerCell; ++k) {
                const int x = int(qint64(cell.cx) * d + qint64(double(random.next()) * toCell));
                const int y = int(qint64(cell.cy) * d + qint64(double(random.next()) * toCell));
                const quint32 c = sampleSource(src, x, y, state);
                if ((c >> 24) == 0) continue;
                const float size = state.size * float(1.2 + (double(random.next()) * 4.6566128719931904e-10 - 1.0) *
                                                                0.8 * state.sizeVariation);
                const float angle =
                    float(state.rotVariation * M_PI * (double(random.next()) * 4.6566128719931904e-10 - 1.0));
                take.drop(Drop{x, y, size, angle, c});
            }
        }
        return true;
    };
    const auto toDab = [&dab](const Drop& drop) {
        dab.x = float(drop.x);
        dab.y = float(drop.y);
        dab.size = drop.size;
        dab.colour = QColor::fromRgba(drop.colour);
        dab.angle = drop.angle;
    };

    // Drops of a tip image with full paint hide what lies under them: gathered first, the samples each
    // later drop paints in full are found from the last drop back, and every drop then paints only where
    // no later one does. The pixels are those of painting every drop in turn.
    const qint64 samples = qint64((a.width() - 1) / step + 1) * qint64((a.height() - 1) / step + 1);
    const size_t dropBound = cells.size() * size_t(std::max(state.dropsPerCell, 1));
    if (dab.image && state.packedDrop && state.packedDrop->fullShare >= kMinFullShare &&
        dropBound <= kMaxGatheredDrops && samples <= kMaxCoverSamples && imageDabCoverSupported()) {
        thread_local std::vector<Drop> drops;
        thread_local std::vector<qsizetype> rowEnds;
        thread_local DabCover cover;
        thread_local DabRowsRecord record;
        drops.clear();
        rowEnds.clear();
        struct Gather
        {
            std::vector<Drop>& drops;
            std::vector<qsizetype>& rowEnds;
            bool nextRow()
            {
                rowEnds.push_back(qsizetype(drops.size()));
                return true;
            }
            void drop(const Drop& drop) { drops.push_back(drop); }
        };
        forEachDrop(Gather{drops, rowEnds});
        if (!cover.reset(region)) return;
        // Each drop's rows are worked out once: kept as the cover is filled, stamped from the record.
        record.reset(qsizetype(drops.size()));
        for (qsizetype i = qsizetype(drops.size()) - 1; i >= 0; --i) {
            if ((drops[size_t(i)].colour >> 24) != 0xff) continue;
            toDab(drops[size_t(i)]);
            coverImageDab(cover, dst, dab, qint32(i), state.packedDrop.get(), record);
        }
        // The progress rows as the cells were drawn.
        size_t tick = 0;
        for (qsizetype i = 0; i < qsizetype(drops.size()); ++i) {
            while (tick < rowEnds.size() && rowEnds[tick] <= i) {
                if (!item->nextRow()) return;
                ++tick;
            }
            toDab(drops[size_t(i)]);
            stampRecordedImageDab(dst, dab, region, state.packedDrop.get(), cover, qint32(i), record);
        }
        for (; tick < rowEnds.size(); ++tick)
            if (!item->nextRow()) return;
        return;
    }

    struct Stamp
    {
        FilterProcess* item;
        ImageSurface* dst;
        PaintDab& dab;
        const StepRect& region;
        const State& state;
        const decltype(toDab)& place;
        bool nextRow() { return item->nextRow(); }
        void drop(const Drop& drop)
        {
            place(drop);
            if (dab.image)
                stampImageDab(dst, dab, region, nullptr, state.packedDrop.get());
            else
                stampRoundDab(dst, dab, region, nullptr);
        }
    };
    forEachDrop(Stamp{item, dst, dab, region, state, toDab});
}
