#include "effects/generate/FilmGrainFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/TextureCache.h"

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

void FilmGrainFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const float amount = passParams(item, m_amount);
    const ImageSurface* grain = m_grain;
    const bool usable = grain && grain->width() > 0 && grain->height() > 0;
    pointWalk(dst, src, item->region, item, [&](quint32 p, int x, int y) {
        if (!usable) return p;
        const int gx = int(((qint64(x) - grain->x) % grain->width() + grain->width()) % grain->width());
        const int gy = int(((qint64(y) - grain->y) % grain->height() + grain->height()) % grain->height());
        const int u = grainOf(int(grain->pixel(grain->x + gx, grain->y + gy) & 0xff), amount);
        return (p & 0xff000000u) | quint32(blendChannel(red(p), u)) << 16 |
               quint32(blendChannel(green(p), u)) << 8 | quint32(blendChannel(int(p & 0xff), u));
    });
}
