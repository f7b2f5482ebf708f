#include "filters/adjustments/SketchFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/TextureCache.h"

using namespace ColourKernel;

const char* const SketchFilter::pencilTexturePath = ":/Textures/Images/Filters/PencilSketch.png";

SketchFilter::SketchFilter() : PointFilter(tr("Sketch"))
{
    m_texture = TextureCache::acquire(QString::fromLatin1(pencilTexturePath));
    if (m_texture) m_texture->setWrap(1);
}

SketchFilter::~SketchFilter()
{
    TextureCache::release(m_texture);
}

FilterPassStatePtr SketchFilter::preparePass(int)
{
    return nullptr;
}

void SketchFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    sketchKernel(dst, src, item->region, m_texture, item);
}

namespace {
inline double smooth(double t)
{
    return t * t * (3.0 - 2.0 * t);
}
} // namespace

void sketchWeights(int y, float& light, float& middle, float& dark)
{
    light = y <= 160 ? 0.0f : (y >= 220 ? 1.0f : float(smooth(double(y - 160) / 60.0)));
    const float c = y <= 60 ? 0.0f : (y >= 110 ? 1.0f : float(smooth(double(y - 60) * 0.02)));
    middle = y <= 140 ? c : (y >= 180 ? 0.0f : float(1.0 - smooth(double(y - 140) * 0.025)) * c);
    dark = y <= 20 ? 1.0f : (y >= 90 ? 0.0f : float(1.0 - smooth(double(y - 20) / 70.0)));
}

void sketchKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, const ImageSurface* texture,
                  FilterProcess* item)
{
    if (!texture || texture->isEmpty()) {
        pointWalk(dst, src, region, item, [](quint32 p, int, int) { return p; });
        return;
    }
    float wl[256], wm[256], wd[256];
    for (int y = 0; y < 256; ++y)
        sketchWeights(y, wl[y], wm[y], wd[y]);
    const int tw = texture->width(), th = texture->height();
    const quint32* bits = texture->constBits();
    pointWalk(dst, src, region, item, [&](quint32 p, int x, int y) {
        const int l = lumaOf(red(p), green(p), blue(p));
        int tx = (x - texture->x) % tw, ty = (y - texture->y) % th;
        if (tx < 0) tx += tw;
        if (ty < 0) ty += th;
        const quint32 t = bits[qsizetype(ty) * tw + tx];
        const float v =
            ((float(green(t)) * wm[l] + float(red(t)) * wl[l]) + float(blue(t)) * wd[l]) / ((wm[l] + wl[l]) + wd[l]);
        const int g = std::clamp(int(v), 10, 250);
        return (p & 0xff000000u) | quint32(g) << 16 | quint32(g + 1) << 8 | quint32(g + 3);
    });
}
