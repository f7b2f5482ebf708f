/*
 * Turns each pixel into grey pencil shading taken from a shared texture. The constructor acquires
 * the texture from TextureCache, and the destructor releases it. Each tile goes straight to
 * sketchKernel, with no pass state. The kernel mixes the texture's red, green and blue strokes
 * using weights from sketchWeights for the pixel's luma.
 */
#include "filters/adjustments/SketchFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/TextureCache.h"

using namespace ColourKernel;

const char* const SketchFilter::pencilTexturePath = ":/Textures/Images/Filters/PencilSketch.png";

SketchFilter::SketchFilter() : PointFilter(tr("Sketch"))
{
    // The texture is set up only when the cache returned one.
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
    // Smoothstep: 0 maps to 0, 0.5 to 0.5 and 1 to 1, with flat ends.
    return t * t * (3.0 - 2.0 * t);
}
} // namespace

void sketchWeights(int y, float& light, float& middle, float& dark)
{
    // Light rises from luma 160 to 220, middle rises from 60 to 110 and falls from 140 to 180, and
    // dark falls from 20 to 90. At every luma at least one weight is above 0, so the kernel's
    // division never has a zero sum. Luma 190, for example, gives light 0.5, middle 0 and dark 0.
    light = y <= 160 ? 0.0f : (y >= 220 ? 1.0f : float(smooth(double(y - 160) / 60.0)));
    const float c = y <= 60 ? 0.0f : (y >= 110 ? 1.0f : float(smooth(double(y - 60) * 0.02)));
    middle = y <= 140 ? c : (y >= 180 ? 0.0f : float(1.0 - smooth(double(y - 140) * 0.025)) * c);
    dark = y <= 20 ? 1.0f : (y >= 90 ? 0.0f : float(1.0 - smooth(double(y - 20) / 70.0)));
}

void sketchKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, const ImageSurface* texture,
                  FilterProcess* item)
{
    // Without a usable texture the pixels are copied unchanged.
    if (!texture || texture->isEmpty()) {
        pointWalk(dst, src, region, item, [](quint32 p, int, int) { return p; });
        return;
    }
    // The weights are tabulated once per call for all 256 lumas.
    float wl[256], wm[256], wd[256];
    for (int y = 0; y < 256; ++y)
        sketchWeights(y, wl[y], wm[y], wd[y]);
    const int tw = texture->width(), th = texture->height();
    const quint32* bits = texture->constBits();
    // The texture repeats: a row's texture row and first column once, then the column moves on by the
    // step modulo the width.
    rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int x0, int y) {
        int tx = (x0 - texture->x) % tw, ty = (y - texture->y) % th;
        // The % operator is negative when the tile lies left of or above the texture origin, so
        // adding the size brings it back into range.
        if (tx < 0) tx += tw;
        if (ty < 0) ty += th;
        const quint32* row = bits + qsizetype(ty) * tw;
        // Both tx and advance are below tw, so one subtraction is enough to wrap the column.
        const int advance = step % tw;
        for (int i = 0; i < count; ++i) {
            const ptrdiff_t k = ptrdiff_t(i) * step;
            const quint32 p = in[k];
            const int l = lumaOf(red(p), green(p), blue(p));
            const quint32 t = row[tx];
            const float v = ((float(green(t)) * wm[l] + float(red(t)) * wl[l]) + float(blue(t)) * wd[l]) /
                            ((wm[l] + wl[l]) + wd[l]);
            // Clamping to 10..250 keeps g + 3 at or below 253, which gives a faint blue cast: 250
            // becomes 250, 251, 253.
            const int g = std::clamp(int(v), 10, 250);
            out[k] = (p & 0xff000000u) | quint32(g) << 16 | quint32(g + 1) << 8 | quint32(g + 3);
            tx += advance;
            if (tx >= tw) tx -= tw;
        }
    });
}
