#include "effects/generate/TextureOverlayFilter.h"

#include "filters/FilterProcess.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/BlendOp.h"
#include "imaging/BlendRow.h"
#include "imaging/SeedSource.h"
#include "imaging/Spline1D.h"
#include "imaging/TextureCache.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
class BokehState : public FilterPassState
{
public:
    BokehState(const std::array<quint8, 256>& t, float o) : tones(t), opacity(o) {}
    const std::array<quint8, 256> tones;
    const float opacity;
};
} // namespace

TextureOverlayFilter::TextureOverlayFilter() : GeneratorFilter(tr("Lens Bokeh"))
{
    m_texture = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/Bokeh/Bokeh1.jpg"));
    setSeed(nextRandomSeed());
}

TextureOverlayFilter::~TextureOverlayFilter()
{
    TextureCache::release(m_texture);
}

MORVANTA_PARAM_SETTER_FLOAT(TextureOverlayFilter, setDensity, m_density, densityChanged)
MORVANTA_PARAM_SETTER_FLOAT(TextureOverlayFilter, setOpacity, m_opacity, opacityChanged)
MORVANTA_PARAM_SETTER(TextureOverlayFilter, setSeed, int, m_seed, seedChanged)

void TextureOverlayFilter::randomiseSeed()
{
    setSeed(nextRandomSeed());
}

QString TextureOverlayFilter::controls() const
{
    return QStringLiteral("FilterDialogs/BokehControls.qml");
}

void TextureOverlayFilter::onTargetChanged(Project*, ImageSurface*)
{
    randomiseSeed();
}

std::array<quint8, 256> TextureOverlayFilter::toneTable(float density)
{
    // Past +-1e30 the tones have long saturated, and the curve's arithmetic would overflow to NaN: an
    // infinite density acts as the largest finite one of its sign.
    if (density > 1e30f) density = 1e30f;
    if (density < -1e30f) density = -1e30f;
    Spline1D curve;
    curve.addPoint(0.0f, 0.0f);
    curve.addPoint(0.5f, 0.75f * density);
    curve.addPoint(1.0f, std::min(4.0f * density, 1.0f));
    std::array<quint8, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const float v = curve.evaluate(float(i) * 0.003921568859368563f) * 255.0f;
        // NaN and anything below 0 give 0; the conversion stays in range.
        table[size_t(i)] = quint8(v > 0.0f ? (v >= 255.0f ? 255 : int(v)) : 0);
    }
    return table;
}

TextureOverlayFilter::Mapping TextureOverlayFilter::mapping(int canvasWidth, int canvasHeight, int textureWidth,
                                                            int textureHeight)
{
    Mapping m;
    if (canvasWidth <= 0 || canvasHeight <= 0 || textureWidth <= 0 || textureHeight <= 0) return m;
    const float ca = float(canvasWidth) / float(canvasHeight);
    const float ta = float(textureWidth) / float(textureHeight);
    if (ca > ta) {
        const float w = ta / ca;
        m.a = (1.0f - w) * 0.5f;
        m.su = 1.0f / float(canvasWidth);
        m.sv = w / float(canvasHeight);
    } else {
        m.a = 0.0f;
        m.su = (1.0f / float(canvasWidth)) * (ca / ta);
        m.sv = 1.0f / float(canvasHeight);
    }
    return m;
}

FilterPassStatePtr TextureOverlayFilter::preparePass(int)
{
    return std::make_shared<BokehState>(toneTable(m_density), m_opacity);
}

void TextureOverlayFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const BokehState*>(item->passState.get());
    const std::array<quint8, 256> tones = state ? state->tones : toneTable(m_density);
    const float opacity = state ? state->opacity : m_opacity;
    const ImageSurface* texture = m_texture;
    const int tw = texture ? texture->width() : 0, th = texture ? texture->height() : 0;
    const QRect canvas = item->canvasBounds;
    const Mapping m = mapping(canvas.width(), canvas.height(), tw, th);
    // Texture coordinates of a canvas coordinate; out-of-range values (and NaN) give -1.
    auto toTexel = [](float v, int size) {
        return v >= 0.0f && v < float(size) ? int(v) : -1;
    };
    const ImageSurface* in = src ? src : dst;
    const StepRect& region = item->region;
    const int s = region.effectiveStep();
    const QRect r = ColourKernel::pointRegion(dst, in, region);
    item->beginRows(r.isEmpty() ? 0 : r.height() / s);
    if (r.isEmpty()) return;
    const int count = r.width() / s;
    // Per sample of a row: its texture column (the same for every row of the tile), then the mapped
    // texels and the Screen of the source under them, a row at a time through the row kernel (the
    // same bits as the one-pixel blend).
    std::vector<int> columns(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        columns[size_t(i)] = tw > 0 ? toTexel(float(r.left() + i * s) * m.su * float(tw), tw) : -1;
    std::vector<quint32> bottom(static_cast<size_t>(count)), top(static_cast<size_t>(count)),
        out(static_cast<size_t>(count));
    const BlendRowKernel screen = blendRow(BlendIndex_Screen, false);
    const int o = blendOpacityToFixed(opacity);
    // Samples whose column falls outside the texture keep their source pixel; usually there are none.
    const bool allInside = std::all_of(columns.begin(), columns.end(), [](int tx) { return tx >= 0; });
    // Rows of samples that map to one texture row share their toned texels.
    int tonedRow = -1;
    for (int y = r.top(); y <= r.bottom(); y += s) {
        if (!item->nextRow()) return;
        const quint32* from = in->pixelAddress(r.left(), y);
        quint32* to = dst->pixelAddress(r.left(), y);
        const int ty = th > 0 ? toTexel((float(y) * m.sv + m.a) * float(th), th) : -1;
        if (tw <= 0 || ty < 0) {
            if (from != to)
                for (int i = 0; i < count; ++i)
                    to[ptrdiff_t(i) * s] = from[ptrdiff_t(i) * s];
            continue;
        }
        if (ty != tonedRow) {
            const quint32* texels = texture->constBits() + qsizetype(ty) * tw;
            for (int i = 0; i < count; ++i) {
                const int tx = columns[size_t(i)];
                const quint32 t = texels[tx < 0 ? 0 : tx];
                top[size_t(i)] = (t & 0xff000000u) | quint32(tones[(t >> 16) & 255]) << 16 |
                                 quint32(tones[(t >> 8) & 255]) << 8 | quint32(tones[t & 255]);
            }
            tonedRow = ty;
        }
        quint32* under = bottom.data();
        for (int i = 0; i < count; ++i)
            under[i] = from[ptrdiff_t(i) * s];
        screen(out.data(), under, top.data(), nullptr, count, o);
        const quint32* blended = out.data();
        if (allInside) {
            for (int i = 0; i < count; ++i)
                to[ptrdiff_t(i) * s] = blended[i];
        } else {
            for (int i = 0; i < count; ++i)
                to[ptrdiff_t(i) * s] = columns[size_t(i)] < 0 ? under[i] : blended[i];
        }
    }
}
