/*
 * Implements the Photo Filter adjustment: each channel byte becomes itself times (1 - strength)
 * plus itself times the colour's lane times strength. Because every lane depends only on its own
 * byte, photoFilterKernel precomputes all 256 results per lane for each call. It then either runs
 * a vector row function that keeps luma, or walks pixels assembling each byte from those results.
 * With preserveLum on, the scalar walk keeps the source alpha and luma and takes only the chroma
 * from the filtered colour.
 */
#include "filters/adjustments/PhotoFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"

using namespace ColourKernel;

PhotoFilter::PhotoFilter() : PointFilter(tr("Photo Filter")) {}

MORVANTA_PARAM_SETTER(PhotoFilter, setColour, const QColor&, m_params.colour, colourChanged)
MORVANTA_PARAM_SETTER_FLOAT(PhotoFilter, setStrength, m_params.strength, strengthChanged)
MORVANTA_PARAM_SETTER(PhotoFilter, setPreserveLum, bool, m_params.preserveLum, preserveLumChanged)

QString PhotoFilter::controls() const
{
    return QStringLiteral("FilterDialogs/PhotoFilterControls.qml");
}

bool PhotoFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr PhotoFilter::preparePass(int)
{
    return makeState(m_params);
}

void PhotoFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    photoFilterKernel(dst, src, item->region, passParams(item, m_params), item);
}

void photoFilterKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                       const PhotoFilter::Params& params, FilterProcess* item)
{
    // An invalid colour counts as black.
    const QColor colour = params.colour.isValid() ? params.colour.toRgb() : QColor(0, 0, 0);
    const float s = clampUnit(params.strength);
    const __m128 c = colourLanes(colour), strength = _mm_set1_ps(s);
    const __m128 keep = _mm_set1_ps(1.0f - s);
    const bool preserve = params.preserveLum;
    // Each lane's result depends on that lane's byte alone: the four lanes of every byte value are
    // worked out once (entry v holds lane k's result for byte v in byte k).
    quint32 lanesOf[256];
    for (quint32 v = 0; v < 256; ++v) {
        // Multiplying by 0x01010101 repeats v in all four bytes, so one conversion yields every
        // lane's result for byte v.
        const __m128 lanes = loadLanes(v * 0x01010101u);
        lanesOf[v] = storeLanes(_mm_add_ps(_mm_mul_ps(lanes, keep), _mm_mul_ps(_mm_mul_ps(lanes, c), strength)));
    }
    static const PhotoPreserveRowFn preserveRowAvx512 = photoPreserveRowAvx512();
    const PhotoPreserveRowFn preserveRow = colourVectorRows() ? preserveRowAvx512 : nullptr;
    if (preserve && preserveRow) {
        // Holds lane k's result for byte v at index k*256+v, for the three colour lanes only.
        qint32 lanes[768];
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 3; ++k)
                lanes[k * 256 + v] = qint32((lanesOf[v] >> (8 * k)) & 0xff);
        rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int, int) {
            preserveRow(lanes, in, out, count, step);
        });
        return;
    }
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        // Each output byte comes from the entry of that byte's own value, masked to that byte's
        // lane.
        const quint32 q = (lanesOf[p >> 24] & 0xff000000u) | (lanesOf[(p >> 16) & 0xff] & 0x00ff0000u) |
                          (lanesOf[(p >> 8) & 0xff] & 0x0000ff00u) | (lanesOf[p & 0xff] & 0x000000ffu);
        if (!preserve) return q;
        const int r = red(q), g = green(q), b = blue(q);
        // Keeps the source alpha and luma, taking only the blue and red chroma from the filtered
        // pixel.
        return fromLumaChroma(p >> 24, lumaOf(red(p), green(p), blue(p)), cbOf(r, g, b), crOf(r, g, b));
    });
}
