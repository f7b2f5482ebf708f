#include "effects/generate/FilmGrainFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/TextureCache.h"

#include <array>
#include <cmath>

using namespace ColourKernel;

FilmGrainFilter::FilmGrainFilter() : GeneratorFilter(tr("Film Grain"))
{
    m_grain = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/FilmGrain.png"));
    if (m_grain) m_grain->setWrap(1);
}

FilmGrainFilter::~FilmGrainFilter()
{
    TextureCache::release(m_grain);
}

MORVANTA_PARAM_SETTER_FLOAT(FilmGrainFilter, setAmount, m_amount, amountChanged)

QString FilmGrainFilter::controls() const
{
    return QStringLiteral("FilterDialogs/FilmGrainControls.qml");
}

FilterPassStatePtr FilmGrainFilter::preparePass(int)
{
    return makeState(m_amount);
}

int FilmGrainFilter::grainOf(int g, float amount)
{
    if (!(amount == amount)) amount = 0.0f;
    const float u = float(g - 128) * amount + 128.0f;
    // 0 x inf: no grain.
    if (!(u == u)) return 128;
    // Far beyond the byte range the blend saturates anyway; keep the conversion defined.
    return int(std::clamp(u, -1e6f, 1e6f));
}

int FilmGrainFilter::blendChannel(int c, int u)
{
    const qint64 v = c <= 127 ? (qint64(c) * u + 127) >> 7 : 255 - ((qint64(255 - u) * (255 - c) + 127) >> 7);
    return int(std::clamp<qint64>(v, 0, 255));
}

namespace {
// FilmGrainFilter::blendChannel for the levels grainOf gives (|u| <= 10^6): every product and sum fits
// in 32 bits, so the narrower arithmetic gives the same values.
inline int blendLevel(int c, int u)
{
    const int v = c <= 127 ? (c * u + 127) >> 7 : 255 - (((255 - u) * (255 - c) + 127) >> 7);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
} // namespace

void FilmGrainFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const float amount = passParams(item, m_amount);
    const ImageSurface* grain = m_grain;
    if (!grain || grain->width() <= 0 || grain->height() <= 0) {
        pointWalk(dst, src, item->region, item, [](quint32 p, int, int) { return p; });
        return;
    }
    const int gw = grain->width(), gh = grain->height();
    // The grain level of every texel byte, once per tile.
    std::array<int, 256> level;
    for (int g = 0; g < 256; ++g)
        level[size_t(g)] = grainOf(g, amount);
    auto wrapped = [](int c, int origin, int size) { return int(((qint64(c) - origin) % size + size) % size); };
    // The walk goes along rows left to right: the texture row once per row, the column stepped.
    int rowY = 0, lastX = 0, gx = 0;
    bool started = false;
    const quint32* texels = nullptr;
    pointWalk(dst, src, item->region, item, [&](quint32 p, int x, int y) {
        if (!started || y != rowY) {
            rowY = y;
            texels = grain->constBits() + qsizetype(wrapped(y, grain->y, gh)) * gw;
            gx = wrapped(x, grain->x, gw);
            started = true;
        } else if (x > lastX && x - lastX < gw) {
            gx += x - lastX;
            if (gx >= gw) gx -= gw;
        } else {
            gx = wrapped(x, grain->x, gw);
        }
        lastX = x;
        const int u = level[texels[gx] & 0xffu];
        return (p & 0xff000000u) | quint32(blendLevel(red(p), u)) << 16 | quint32(blendLevel(green(p), u)) << 8 |
               quint32(blendLevel(int(p & 0xff), u));
    });
}
