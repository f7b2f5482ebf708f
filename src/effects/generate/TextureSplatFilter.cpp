#include "effects/generate/TextureSplatFilter.h"

#include "filters/FilterProcess.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/BlendOp.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"
#include "imaging/SeedSource.h"

#include <algorithm>
#include <cmath>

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

void TextureSplatFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const SplatState> own;
    const auto* state = dynamic_cast<const SplatState*>(item->passState.get());
    if (!state) {
        own = makeState();
        state = own.get();
    }
    const StepRect& region = item->region;
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & dst->rect(), step);
    if (item->pass == 1) {
        // The splat layer of pass 0 over the run's source, one row at a time.
        const BlendOp* op = blendOp();
        item->beginRows(r.isEmpty() ? 0 : r.height() / step);
        if (r.isEmpty()) return;
        // Bands of rows, counted before each is blended: within a band the blend walk reads its rows
        // ahead of the row it blends (a band of one row leaves every row's reads waiting on memory).
        // Every pixel is blended on its own, so the bands give the bits of single rows.
        constexpr int kBandRows = 32;
        for (int y = r.top(); y <= r.bottom();) {
            const int rows = std::min(kBandRows, (r.bottom() - y) / step + 1);
            for (int k = 0; k < rows; ++k)
                if (!item->nextRow()) return;
            // Whole cells: at a step above 1 the band's height is a multiple of the step.
            op->composite(dst, item->source, src, StepRect(QRect(r.left(), y, r.width(), rows * step), step),
                          state->opacity);
            y += rows * step;
        }
        return;
    }
    const QSize canvas = item->canvasBounds.size();
    int count = 0;
    double fraction = 0.0;
    splitCount(splatCount(*state, canvas.width(), canvas.height()), &count, &fraction);
    item->beginRows(count);
    if (item->stopRequested()) return;
    // The splats are stamped and read at the step's samples only.
    dst->fillRect(0u, StepRect(r, step));
    KissRandom random(state->seed);
    auto stamp = [&](PaintDab& dab) {
        if (dab.image) {
            // The packed form gives the unpacked tip's pixels.
            const PackedDabTip* packed = nullptr;
            for (const auto& p : state->packedTips)
                if (p->image == dab.image) packed = p.get();
            stampImageDab(dst, dab, StepRect(r, step), nullptr, packed);
        } else {
            stampRoundDab(dst, dab, StepRect(r, step), nullptr);
        }
    };
    auto freshDab = [] {
        PaintDab dab;
        dab.colour = QColor(255, 255, 100, 255);
        return dab;
    };
    bool stopped = r.isEmpty();
    for (int i = 0; i < count && !stopped; ++i) {
        if (!item->nextRow()) {
            stopped = true;
            break;
        }
        PaintDab dab = freshDab();
        drawSplat(*state, random, dab, canvas, src);
        stamp(dab);
    }
    if (r.isEmpty()) return;
    // The fractional splat, also after a stop.
    PaintDab dab = freshDab();
    drawSplat(*state, random, dab, canvas, src);
    dab.colour.setAlphaF(float(dab.colour.alphaF() * fraction));
    stamp(dab);
}
