#include "effects/generate/TextureSplatFilter.h"

#include "effects/generate/SteppedBlend.h"
#include "filters/FilterProcess.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/BlendOp.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"
#include "imaging/SeedSource.h"
#include "imaging/blocks/ThreadScratch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {

// An item's splat layer over memory it does not own.
class SplatLayer : public ImageSurface
{
public:
    SplatLayer(quint32* pixels, const QRect& r) : ImageSurface(ViewTag{}, pixels, r) {}
};

// The canvas bounds of the run's first pass, whose input is the run's source: the project's canvas
// (every pass has it), else that source's rectangle.
QRect firstPassCanvas(const FilterProcess& item)
{
    if (item.project) return item.canvasBounds;
    return item.source ? item.source->rect() : QRect();
}

} // namespace

TextureSplatFilter::TextureSplatFilter(const QString& name) : GeneratorFilter(name)
{
    setSeed(nextRandomSeed());
}

MORVANTA_PARAM_SETTER_FLOAT(TextureSplatFilter, setDensity, m_density, densityChanged)
MORVANTA_PARAM_SETTER_FLOAT(TextureSplatFilter, setOpacity, m_opacity, opacityChanged)
MORVANTA_PARAM_SETTER(TextureSplatFilter, setSeed, int, m_seed, seedChanged)

void TextureSplatFilter::randomiseSeed()
{
    setSeed(nextRandomSeed());
}

int TextureSplatFilter::passCount(int)
{
    return 2;
}

void TextureSplatFilter::onTargetChanged(Project*, ImageSurface*)
{
    randomiseSeed();
}

std::shared_ptr<TextureSplatFilter::SplatState> TextureSplatFilter::makeState() const
{
    auto state = std::make_shared<SplatState>();
    fillBase(*state);
    return state;
}

void TextureSplatFilter::fillBase(SplatState& state) const
{
    state.density = m_density;
    state.opacity = m_opacity;
    state.seed = m_seed;
    state.packedTips = m_packedTips;
}

void TextureSplatFilter::packTips(const std::vector<const ImageSurface*>& tips)
{
    if (!m_packedTips.empty()) return;
    for (const ImageSurface* tip : tips)
        if (tip && std::none_of(m_packedTips.begin(), m_packedTips.end(),
                                [tip](const auto& p) { return p->image == tip; }))
            m_packedTips.push_back(std::make_shared<const PackedDabTip>(tip));
}

FilterPassStatePtr TextureSplatFilter::preparePass(int)
{
    return makeState();
}

void TextureSplatFilter::splitCount(double n, int* count, double* fraction)
{
    if (!(n > 0.0)) {
        *count = 0;
        *fraction = 0.0;
        return;
    }
    if (n >= double(maxSplats)) {
        *count = maxSplats;
        *fraction = 0.0;
        return;
    }
    *count = int(n);
    *fraction = n - double(*count);
}

void TextureSplatFilter::processTile(ImageSurface* dst, const ImageSurface*, FilterProcess* item)
{
    // Pass 0 writes nothing: each work item of pass 1 stamps the splats over its own samples.
    if (item->pass != 1) {
        item->beginRows(0);
        return;
    }
    std::shared_ptr<const SplatState> own;
    const auto* state = dynamic_cast<const SplatState*>(item->passState.get());
    if (!state) {
        own = makeState();
        state = own.get();
    }
    const StepRect& region = item->region;
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & dst->rect(), step);
    item->beginRows(r.isEmpty() ? 0 : r.height() / step);
    if (r.isEmpty() || item->stopRequested()) return;

    // The splat layer of the item's samples, in memory kept by the thread: a layer the size of the
    // canvas would be written and read back through memory for every sample. Every sample is stamped
    // on its own, so the item's layer holds the canvas layer's samples.
    ThreadScratch memory(size_t(r.width()) * size_t(r.height()) * sizeof(quint32));
    std::unique_ptr<ImageSurface> ownLayer;
    std::optional<SplatLayer> kept;
    ImageSurface* layer = nullptr;
    if (memory.data()) {
        kept.emplace(reinterpret_cast<quint32*>(memory.data()), r);
        layer = &*kept;
    } else {
        ownLayer = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, r);
        if (ownLayer->isEmpty()) return;
        layer = ownLayer.get();
    }
    if (!stampSplats(layer, *state, item, r, step)) return;

    // The splat layer over the run's source. Bands of rows, counted before each is blended: within a
    // band the blend walk reads its rows ahead of the row it blends (a band of one row leaves every
    // row's reads waiting on memory). Every pixel is blended on its own, so the bands give the bits of
    // single rows.
    const BlendOp* op = blendOp();
    // The operator's kernel, for the step-2 rows that read and write their samples sixteen at a time.
    int kernelId = -1;
    for (int k = 0; k < BlendIndex_Count && kernelId < 0; ++k)
        if (createBlendOp(k) == op) kernelId = k;
    constexpr int kBandRows = 32;
    for (int y = r.top(); y <= r.bottom();) {
        const int rows = std::min(kBandRows, (r.bottom() - y) / step + 1);
        for (int k = 0; k < rows; ++k)
            if (!item->nextRow()) return;
        // Whole cells: at a step above 1 the band's height is a multiple of the step.
        const StepRect bandRect(QRect(r.left(), y, r.width(), rows * step), step);
        if (kernelId < 0 || !blendStep2Rows(kernelId, dst, item->source, layer, bandRect, state->opacity))
            op->composite(dst, item->source, layer, bandRect, state->opacity);
        y += rows * step;
    }
}

bool TextureSplatFilter::stampSplats(ImageSurface* layer, const SplatState& state, FilterProcess* item,
                                     const QRect& r, int step) const
{
    // The splats are drawn for the canvas of the run's first pass.
    const QSize canvas = firstPassCanvas(*item).size();
    int count = 0;
    double fraction = 0.0;
    splitCount(splatCount(state, canvas.width(), canvas.height()), &count, &fraction);
    // Transparent at the samples (at steps 1 and 2 the whole row span: whole cache lines; only the
    // samples are read).
    for (int y = r.top(); y <= r.bottom(); y += step) {
        quint32* row = layer->pixelAddress(r.left(), y);
        if (step <= 2) {
            std::fill(row, row + r.width(), 0u);
        } else {
            for (int x = 0; x <= r.right() - r.left(); x += step)
                row[x] = 0u;
        }
    }
    KissRandom random(state.seed);
    auto stamp = [&](PaintDab& dab) {
        if (dab.image) {
            // The packed form gives the unpacked tip's pixels.
            const PackedDabTip* packed = nullptr;
            for (const auto& p : state.packedTips)
                if (p->image == dab.image) packed = p.get();
            stampImageDab(layer, dab, StepRect(r, step), nullptr, packed);
        } else {
            stampRoundDab(layer, dab, StepRect(r, step), nullptr);
        }
    };
    auto freshDab = [] {
        PaintDab dab;
        dab.colour = QColor(255, 255, 100, 255);
        return dab;
    };
    for (int i = 0; i < count; ++i) {
        if (item->stopRequested()) return false;
        PaintDab dab = freshDab();
        drawSplat(state, random, dab, canvas, item->source);
        stamp(dab);
    }
    // The fractional splat.
    PaintDab dab = freshDab();
    drawSplat(state, random, dab, canvas, item->source);
    dab.colour.setAlphaF(float(dab.colour.alphaF() * fraction));
    stamp(dab);
    return true;
}
