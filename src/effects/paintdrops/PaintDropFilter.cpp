#include "effects/paintdrops/PaintDropFilter.h"

#include "effects/EffectPixels.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"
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
    // Background.
    for (int y = a.top(); y <= a.bottom(); y += step) {
        quint32* line = dst->scanLine(y);
        for (int x = a.left(); x <= a.right(); x += step)
            line[x - dst->x] = state.copySource ? src->pixel(x, y) : state.background;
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
    for (const Cell& cell : cells) {
        if (cell.cx == cx0 && !item->nextRow()) return;
        KissRandom random;
        random.seed((quint32(cell.cx) * 181u + quint32(cell.cy) * 213773u) * quint32(d) + quint32(state.seed));
        for (int k = 0; k < state.dropsPerCell; ++k) {
            const int x = int(qint64(cell.cx) * d + qint64(double(random.next()) * toCell));
            const int y = int(qint64(cell.cy) * d + qint64(double(random.next()) * toCell));
            const quint32 c = sampleSource(src, x, y, state);
            if ((c >> 24) == 0) continue;
            dab.x = float(x);
            dab.y = float(y);
            dab.size = state.size *
                       float(1.2 + (double(random.next()) * 4.6566128719931904e-10 - 1.0) * 0.8 * state.sizeVariation);
            dab.colour = QColor::fromRgba(c);
            dab.angle = float(state.rotVariation * M_PI * (double(random.next()) * 4.6566128719931904e-10 - 1.0));
            if (dab.image)
                stampImageDab(dst, dab, region, nullptr, state.packedDrop.get());
            else
                stampRoundDab(dst, dab, region, nullptr);
        }
    }
}
