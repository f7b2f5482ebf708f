/*
 * Fills the region with black and white squares of size pixels, opaque or keeping the source's
 * alpha. preparePass snapshots the parameters, and processTile passes the pass's copy to
 * checkerKernel.
 */
#include "filters/generators/GenerateChecker.h"

#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

GenerateChecker::GenerateChecker() : GeneratorFilter(tr("Checker")) {}

MORVANTA_PARAM_SETTER(GenerateChecker, setSize, int, m_params.size, sizeChanged)
MORVANTA_PARAM_SETTER(GenerateChecker, setKeepAlpha, bool, m_params.keepAlpha, keepAlphaChanged)

QString GenerateChecker::controls() const
{
    return QStringLiteral("FilterDialogs/CheckerControls.qml");
}

FilterPassStatePtr GenerateChecker::preparePass(int)
{
    return makeState(m_params);
}

void GenerateChecker::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    checkerKernel(dst, src, item->region, passParams(item, m_params), item);
}

void checkerKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                   const GenerateChecker::Params& params, FilterProcess* item)
{
    // A size of 0 or below counts as 1, so the divisions never divide by zero.
    const int size = std::max(params.size, 1);
    const bool keepAlpha = params.keepAlpha && src;
    int rowParity = 0, lastY = INT_MIN;
    pointWalk(dst, dst, region, item, [&](quint32, int x, int y) {
        if (y != lastY) {
            lastY = y;
            // The row's parity is worked out again only when y changes from the previous pixel.
            rowParity = (y / size) & 1;
        }
        // Example with size 100: (150, 30) gives 1 against 0, black; (150, 130) gives 1 against 1,
        // white.
        const quint32 colour = ((x / size) & 1) == rowParity ? 0x00ffffffu : 0u;
        // Without a source, keepAlpha is off and every pixel is opaque.
        const quint32 a = keepAlpha ? src->pixel(x, y) & 0xff000000u : 0xff000000u;
        return a | colour;
    });
}
